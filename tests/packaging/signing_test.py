#!/usr/bin/env python3
"""The package target signing tarnidx.dll: with a throwaway certificate
authority and code-signing certificate made by openssl, its key behind a
passphrase, the package holds a DLL whose signature osslsigncode accepts
against that authority and no other, that still has the shape a host expects
and loads under Wine, whose signed digest is the Authenticode digest of this
build's unsigned DLL, and from which removing the signature gives this build's
DLL back byte for byte. That last holds for a DLL whose length is a multiple
of 8 (release_files.SIGNATURE_ALIGNMENT), as the build that ships always is
and the test requires of it; for another build, such as the coverage run's,
whose DLL keeps its symbols, the test says so and compares the DLL apart from
the padding and the checksum that signing adds.

usage: signing_test.py --cpack CPACK --config CPackConfig.cmake --binary DIR
           --bin DIR --version X.Y.Z --osslsigncode PATH --wine-run wine-run.sh
           --shipped yes|no
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

import release_files

OPTIONS = None
PASSPHRASE = "not a real secret"

SIGNER_EXTENSIONS = """
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def openssl(*arguments):
    release_files.run(["openssl"] + list(arguments))


def make_authority(folder, name):
    """A self-signed certificate authority: (certificate, key)."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-noenc", "-keyout", key, "-out", cert,
            "-days", "2", "-subj", "/CN=" + name, "-addext",
            "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign")
    return cert, key


def make_signer(folder, authority, extensions, passphrase_file):
    """A code-signing certificate from the authority, its key encrypted."""
    cert, key = os.path.join(folder, "signer.pem"), os.path.join(folder, "signer.key")
    request = os.path.join(folder, "signer.csr")
    openssl("req", "-newkey", "rsa:2048", "-keyout", key, "-passout", "file:" + passphrase_file,
            "-out", request, "-subj", "/CN=tarnidx throwaway signer")
    openssl("x509", "-req", "-in", request, "-CA", authority[0], "-CAkey", authority[1],
            "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", extensions, "-extensions", "signer")
    return cert, key


def osslsigncode(*arguments):
    return release_files.run([OPTIONS.osslsigncode] + list(arguments))


class SignedPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tarnidx-signing-")
        keys = os.path.join(cls.work.name, "keys")
        os.mkdir(keys, 0o700)
        extensions = os.path.join(keys, "extensions.cnf")
        passphrase_file = os.path.join(keys, "passphrase")
        for path, text in ((extensions, SIGNER_EXTENSIONS), (passphrase_file, PASSPHRASE)):
            with open(path, "w") as f:
                f.write(text)
        cls.authority = make_authority(keys, "Throwaway Test CA")
        cls.stranger = make_authority(keys, "Another Test CA")
        cert, key = make_signer(keys, cls.authority, extensions, passphrase_file)
        cls.signing = {"TARNIDX_SIGNING_CERT": cert, "TARNIDX_SIGNING_KEY": key,
                       "TARNIDX_SIGNING_PASSPHRASE_FILE": passphrase_file}

        zip_path, cls.said = release_files.make_package(
            OPTIONS.cpack, OPTIONS.config, os.path.join(cls.work.name, "package"),
            OPTIONS.version, release_files.environment(cls.signing))
        # The DLL with the programs that look at it, as a user's folder has it.
        cls.folder = os.path.join(cls.work.name, "signed")
        os.mkdir(cls.folder)
        cls.signed = os.path.join(cls.folder, "tarnidx.dll")
        with open(cls.signed, "wb") as f:
            f.write(release_files.member_of(zip_path, "tarnidx.dll"))
        cls.sums = release_files.member_of(zip_path, "SHA256SUMS.txt").decode("ascii")
        cls.unsigned = os.path.join(OPTIONS.bin, "tarnidx.dll")
        cls.padding = release_files.signing_padding(release_files.read(cls.unsigned))

    def say_padding(self, compared):
        """Says, for a DLL whose length is not a multiple of 8, what signing
        adds to it, and so what the case compares."""
        unsigned = release_files.read(self.unsigned)
        print("\n%s: this build's tarnidx.dll is %d bytes, not a multiple of %d (its file "
              "alignment is %d): signing pads it with %d zero bytes, which removing the "
              "signature keeps, with the checksum of the longer file; %s." %
              (self.id().split(".")[-1], len(unsigned), release_files.SIGNATURE_ALIGNMENT,
               release_files.file_alignment(unsigned), self.padding, compared))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_package_says_it_signed_and_shows_nothing_of_the_key(self):
        self.assertIn("tarnidx.dll: signed with " + self.signing["TARNIDX_SIGNING_CERT"],
                      self.said)
        self.assertNotIn(PASSPHRASE, self.said)
        self.assertNotIn("PRIVATE KEY", self.said)

    def test_signature_is_accepted_against_its_authority_and_no_other(self):
        said = osslsigncode("verify", "-CAfile", self.authority[0], "-in", self.signed)
        print("\nosslsigncode verify against the test authority:\n" + said)
        self.assertIn("Signature verification: ok", said)
        self.assertIn("Subject: /CN=tarnidx throwaway signer", said)
        with self.assertRaises(AssertionError):
            osslsigncode("verify", "-CAfile", self.stranger[0], "-in", self.signed)

    def test_signed_digest_is_the_authenticode_digest_of_the_unsigned_build(self):
        said = osslsigncode("verify", "-CAfile", self.authority[0], "-in", self.signed)
        signed_digest = re.search(r"Current message digest\s*:\s*([0-9A-Fa-f]+)", said).group(1)
        unsigned = release_files.read(self.unsigned)
        if self.padding:
            self.say_padding("the digest compared is of the padded file")
        self.assertEqual(signed_digest.lower(),
                         release_files.authenticode_sha256(unsigned + bytes(self.padding)))
        self.assertEqual(release_files.certificate_table(unsigned)[1], 0, "the build is unsigned")

    def test_removing_the_signature_gives_the_build_back_byte_for_byte(self):
        stripped = os.path.join(self.work.name, "stripped.dll")
        osslsigncode("remove-signature", "-in", self.signed, "-out", stripped)
        unsigned, back = release_files.read(self.unsigned), release_files.read(stripped)
        self.assertNotEqual(release_files.read(self.signed), unsigned)
        if self.padding and not OPTIONS.shipped:
            self.say_padding("compared apart from those")
            self.assertEqual(back[len(unsigned):], bytes(self.padding))
            back = back[:len(unsigned)]
            self.assertTrue(release_files.without_checksum(back) ==
                            release_files.without_checksum(unsigned),
                            "%d bytes differ" % release_files.differing_bytes(back, unsigned))
            return
        self.assertTrue(back == unsigned,
                        "%d bytes differ; the unsigned DLL is %d bytes, which signing pads to a "
                        "multiple of %d" % (release_files.differing_bytes(back, unsigned),
                                            len(unsigned), release_files.SIGNATURE_ALIGNMENT))

    def test_sums_in_the_package_are_of_the_signed_dll(self):
        self.assertIn(release_files.sha256_of(self.signed) + " *tarnidx.dll\r\n", self.sums)

    def test_signed_dll_keeps_its_shape_and_loads_under_wine(self):
        # The programs look for tarnidx.dll beside themselves; the shape
        # test's stack-guard cases bring their child process, the DLL it
        # smashes and GCC's shared runtime. The shape test runs without its
        # thousands of loads: one load by the replay host, as the chat client
        # makes it, shows that the signed file loads.
        for program in ("tarnidx_dll_shape_test.exe", "tarnidx_replay.exe",
                        "tarnidx_stack_guard_probe.exe", "tarnidx_stack_smash.dll",
                        "libgcc_s_dw2-1.dll"):
            shutil.copy(os.path.join(OPTIONS.bin, program), self.folder)
        release_files.run([OPTIONS.wine_run, os.path.join(self.folder, "tarnidx_dll_shape_test.exe"),
                           "--gtest_filter=-DllLoading.*"])
        transcript = os.path.join(self.work.name, "nothing.transcript")
        with open(transcript, "w") as f:
            f.write("# no message: the host loads the plug-in and unloads it\n")
        said = release_files.run([OPTIONS.wine_run, os.path.join(self.folder, "tarnidx_replay.exe"),
                                  transcript])
        self.assertIn('"kind":"load"', said)
        self.assertIn('"unloaded":true', said)


class GuardedKey(unittest.TestCase):
    def test_key_inside_the_build_tree_is_refused(self):
        with tempfile.TemporaryDirectory(dir=OPTIONS.binary) as inside, \
                tempfile.TemporaryDirectory(prefix="tarnidx-signing-") as work:
            key = os.path.join(inside, "signer.key")
            open(key, "w").close()
            signing = {"TARNIDX_SIGNING_CERT": key, "TARNIDX_SIGNING_KEY": key}
            with self.assertRaisesRegex(AssertionError, "keep the key out of"):
                release_files.make_package(OPTIONS.cpack, OPTIONS.config, work, OPTIONS.version,
                                           release_files.environment(signing))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--cpack", "--config", "--binary", "--bin", "--version", "--osslsigncode",
                   "--wine-run"):
        parser.add_argument(option, required=True)
    parser.add_argument("--shipped", required=True, choices=("yes", "no"),
                        help="whether this is the build that ships (Release, no coverage)")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.shipped = OPTIONS.shipped == "yes"
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
