#!/usr/bin/env python3
"""The release package as a user gets it: made afresh by CPack from this
build, unpacked, its sums checked, and its DLL the very file that the other
tests ran, carrying the package's version in its version resource.

usage: package_test.py --cpack CPACK --config CPackConfig.cmake --dll tarnidx.dll --version X.Y.Z
"""

import argparse
import os
import struct
import sys
import tempfile
import unittest
import zipfile

import release_files
from release_files import sha256_of

OPTIONS = None
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def fixed_version(dll_bytes):
    """File and product version of the resource's fixed part, as 4-tuples."""
    at = dll_bytes.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0:
        return None
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", dll_bytes, at)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls)


class ReleasePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tarnidx-package-")
        # Without a certificate: the package that any build of the commit makes.
        cls.zip_path, cls.said = release_files.make_package(
            OPTIONS.cpack, OPTIONS.config, cls.work.name, OPTIONS.version,
            release_files.environment())
        cls.top = "tarnidx-%s-win32" % OPTIONS.version
        cls.unpacked = os.path.join(cls.work.name, "unpacked")
        with zipfile.ZipFile(cls.zip_path) as package:
            cls.names = sorted(package.namelist())
            package.extractall(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, cls.top)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_says_in_one_line_that_the_dll_is_not_signed(self):
        lines = [line for line in self.said.splitlines() if "signed" in line]
        self.assertEqual(lines, ["tarnidx.dll: not signed (set TARNIDX_SIGNING_CERT and "
                                 "TARNIDX_SIGNING_KEY to sign it)"])

    def test_holds_the_dll_the_guide_and_their_sums_in_one_folder(self):
        self.assertEqual(self.names, [self.top + "/" + n
                                      for n in ("README.txt", "SHA256SUMS.txt", "tarnidx.dll")])

    def test_sums_file_covers_every_other_file_and_each_sum_matches(self):
        with open(os.path.join(self.folder, "SHA256SUMS.txt"), "rb") as f:
            lines = f.read().decode("ascii").split("\r\n")
        self.assertEqual(lines[-1], "", "the last line ends with CRLF")
        sums = {}
        for line in lines[:-1]:
            digest, name = line.split(" *")
            sums[name] = digest
        self.assertEqual(sorted(sums), ["README.txt", "tarnidx.dll"])
        for name, digest in sums.items():
            self.assertEqual(digest, sha256_of(os.path.join(self.folder, name)), name)

    def test_checksum_beside_the_zip_matches_it(self):
        with open(self.zip_path + ".sha256") as f:
            digest, name = f.read().split()
        self.assertEqual((digest, name), (sha256_of(self.zip_path), self.top + ".zip"))

    def test_dll_is_the_tested_one_and_carries_the_package_version(self):
        with open(os.path.join(self.folder, "tarnidx.dll"), "rb") as f:
            packaged = f.read()
        with open(OPTIONS.dll, "rb") as f:
            self.assertTrue(packaged == f.read(), "the packaged DLL differs from " + OPTIONS.dll)
        parts = tuple(int(p) for p in OPTIONS.version.split("."))
        parts += (0,) * (4 - len(parts))
        self.assertEqual(fixed_version(packaged), (parts, parts))

    def test_guide_is_for_notepad_and_names_its_version(self):
        with open(os.path.join(self.folder, "README.txt"), "rb") as f:
            guide = f.read().decode("ascii")
        self.assertEqual(guide.count("\n"), guide.count("\r\n"), "every line ends with CRLF")
        self.assertTrue(guide.startswith("Tarnwick Indexing Plugin for Google Desktop, version "
                                         + OPTIONS.version + "\r\n"))
        self.assertNotIn("@", guide, "a placeholder was left unfilled")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--cpack", "--config", "--dll", "--version"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
