"""What the packaging tests share: running a tool, making the package with
CPack in a folder of the test's own, and reading the PE header fields that a
build can get wrong."""

import hashlib
import os
import struct
import subprocess
import zipfile

# The settings that make the package target sign the DLL (packaging/sign_dll.cmake).
SIGNING_SETTINGS = ("TARNIDX_SIGNING_CERT", "TARNIDX_SIGNING_KEY",
                    "TARNIDX_SIGNING_PASSPHRASE_FILE", "TARNIDX_SIGNING_TIMESTAMP_URL")


def environment(signing=None, **extra):
    """The caller's environment without any signing setting of its own, with
    `signing` (a dict of settings) and the other variables in `extra`."""
    env = {k: v for k, v in os.environ.items() if k not in SIGNING_SETTINGS}
    env.update(signing or {})
    env.update(extra)
    return env


def run(command, env=None, cwd=None):
    """Runs a command to its end; its output, or an AssertionError with it."""
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed with %d:\n%s%s" % (" ".join(command), done.returncode,
                                                           done.stdout, done.stderr))
    return done.stdout + done.stderr


def make_package(cpack, config, folder, version, env=None):
    """Makes the ZIP with CPack into `folder`: its path and what CPack said."""
    said = run([cpack, "--config", config, "-B", folder], env=env)
    return os.path.join(folder, "tarnidx-%s-win32.zip" % version), said


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256_of(path):
    return hashlib.sha256(read(path)).hexdigest()


def member_of(zip_path, name):
    """The bytes of the one member whose name ends with /name."""
    with zipfile.ZipFile(zip_path) as package:
        (member,) = [m for m in package.namelist() if m.endswith("/" + name)]
        return package.read(member)


# Signing pads the file with zero bytes to a multiple of 8, where the
# certificate table must start, and removing the signature keeps the padding
# and sets the checksum for the longer file. So removing a signature gives the
# unsigned file back byte for byte only when its length is a multiple of 8. A
# linked image is (a whole number of its file alignment, 512 bytes); a DLL
# with its symbol table still appended, as a Debug build's, need not be.
SIGNATURE_ALIGNMENT = 8


def signing_padding(image):
    """How many zero bytes signing puts between `image` and its signature."""
    return -len(image) % SIGNATURE_ALIGNMENT


def file_alignment(image):
    nt = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<I", image, nt + 24 + 36)[0]


def without_checksum(image):
    """The image with its checksum field zero."""
    checksum_at, _ = _layout(image)
    return image[:checksum_at] + bytes(4) + image[checksum_at + 4:]


def _layout(image):
    """Offsets of the checksum and of the certificate table's directory entry."""
    nt = struct.unpack_from("<I", image, 0x3C)[0]
    optional = nt + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        raise AssertionError("not a PE32 image")
    return optional + 64, optional + 96 + 4 * 8


def header_fields(image):
    """The header fields that tell two builds apart, for a failure message."""
    nt = struct.unpack_from("<I", image, 0x3C)[0]
    checksum_at, _ = _layout(image)
    return {
        "time stamp": struct.unpack_from("<I", image, nt + 8)[0],
        "image base": hex(struct.unpack_from("<I", image, nt + 24 + 28)[0]),
        "checksum": hex(struct.unpack_from("<I", image, checksum_at)[0]),
        "size": len(image),
    }


def certificate_table(image):
    """(file offset, size) of the Authenticode signature; size 0 when unsigned."""
    _, entry = _layout(image)
    return struct.unpack_from("<II", image, entry)


def authenticode_sha256(image):
    """The Authenticode digest of a PE image: every byte but the checksum, the
    certificate table's directory entry and the table itself. (The rule hashes
    the sections in file order; the linker lays them out in that order, one
    after the other, so this is the same.)"""
    checksum_at, entry = _layout(image)
    offset, size = certificate_table(image)
    end = offset if size else len(image)
    digest = hashlib.sha256()
    digest.update(image[:checksum_at])
    digest.update(image[checksum_at + 4:entry])
    digest.update(image[entry + 8:end])
    return digest.hexdigest()


def differing_bytes(a, b):
    """How many bytes differ, counting a difference in length as bytes too."""
    return sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))
