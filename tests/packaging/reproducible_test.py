#!/usr/bin/env python3
"""The same commit makes the same bytes: tarnidx.dll built a second time, from
a copy of the sources in another folder, in another build folder, later, in
another time zone and with another umask, is byte for byte the DLL of this
build, and so is the ZIP made from each. Only the nested build of the loaded
modules is made again, and of it only the DLL.

usage: reproducible_test.py --source DIR --binary DIR --toolchain FILE
           --build-type TYPE --generator NAME --cmake CMAKE --cpack CPACK
           --version X.Y.Z --dll tarnidx.dll
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest
import zipfile

import release_files

OPTIONS = None
# POSIX time zones far apart, which need no time zone data: UTC+14 and UTC-10.
FAR_EAST = "TST-14"
FAR_WEST = "TST+10"


def copy_sources(source, binary, to):
    """The sources as they are, without their history and without any build."""
    skipped = {os.path.realpath(binary), os.path.realpath(os.path.join(source, "build"))}

    def ignore(folder, names):
        return [n for n in names if n in (".git", "__pycache__")
                or os.path.realpath(os.path.join(folder, n)) in skipped]

    shutil.copytree(source, to, ignore=ignore, symlinks=True)


class SecondBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tarnidx-rebuild-")
        # Deeper and longer than any preset's folder: a path that made it
        # into the image would shift what follows it.
        cls.sources = os.path.join(cls.work.name, "another", "copy of the sources")
        cls.build = os.path.join(cls.work.name, "another", "build folder, elsewhere")
        copy_sources(OPTIONS.source, OPTIONS.binary, cls.sources)
        with open(os.path.join(OPTIONS.binary, "loaded_modules", "source_date_epoch.txt")) as f:
            cls.epoch = int(f.read())
        # The copy has no history: it is given the time that this build took
        # from it, as a builder of a release does.
        env = release_files.environment(SOURCE_DATE_EPOCH=str(cls.epoch), TZ=FAR_EAST)
        toolchain = os.path.join(cls.sources, "cmake", os.path.basename(OPTIONS.toolchain))
        old_umask = os.umask(0o077)
        try:
            release_files.run([OPTIONS.cmake, "-S", cls.sources, "-B", cls.build,
                               "-G", OPTIONS.generator, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                               "-DCMAKE_BUILD_TYPE=" + OPTIONS.build_type,
                               "-DTARNIDX_LOADED_MODULES_ONLY=ON",
                               "-DTARNIDX_OUTPUT_DIR=" + os.path.join(cls.build, "bin")], env=env)
            release_files.run([OPTIONS.cmake, "--build", cls.build, "--target", "tarnidx",
                               "--parallel", "4"], env=env)
            cls.second_zip, _ = release_files.make_package(
                OPTIONS.cpack, os.path.join(cls.build, "CPackConfig.cmake"),
                os.path.join(cls.work.name, "second package"), OPTIONS.version, env)
        finally:
            os.umask(old_umask)
        cls.first_zip, _ = release_files.make_package(
            OPTIONS.cpack, os.path.join(OPTIONS.binary, "CPackConfig.cmake"),
            os.path.join(cls.work.name, "first package"), OPTIONS.version,
            release_files.environment(TZ=FAR_WEST))
        cls.first_dll = release_files.read(OPTIONS.dll)
        cls.second_dll = release_files.read(os.path.join(cls.build, "bin", "tarnidx.dll"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_dll_is_byte_for_byte_this_builds(self):
        if self.first_dll != self.second_dll:
            self.fail("%d bytes differ; this build's header %s, the second's %s" % (
                release_files.differing_bytes(self.first_dll, self.second_dll),
                release_files.header_fields(self.first_dll),
                release_files.header_fields(self.second_dll)))

    def test_dll_is_stamped_with_the_commit_time(self):
        self.assertEqual(release_files.header_fields(self.first_dll)["time stamp"], self.epoch)

    def test_dll_holds_no_folder_of_either_build(self):
        for folder in (OPTIONS.source, OPTIONS.binary, self.sources, self.build):
            for encoding in ("ascii", "utf-16-le"):
                for spelling in (folder, folder.replace("/", "\\")):
                    self.assertNotIn(spelling.encode(encoding), self.first_dll + self.second_dll)

    def test_zip_is_byte_for_byte_this_builds(self):
        first, second = release_files.read(self.first_zip), release_files.read(self.second_zip)
        if first != second:
            self.fail("%d bytes differ" % release_files.differing_bytes(first, second))

    def test_zip_members_carry_the_commit_time_in_the_order_of_their_names(self):
        # ZIP times count in two-second steps, in no time zone.
        expected = time.gmtime(self.epoch - self.epoch % 2)[:6]
        with zipfile.ZipFile(self.first_zip) as package:
            members = package.infolist()
        self.assertEqual([m.filename for m in members], sorted(m.filename for m in members))
        for member in members:
            self.assertEqual(member.date_time, expected, member.filename)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--source", "--binary", "--toolchain", "--build-type", "--generator",
                   "--cmake", "--cpack", "--version", "--dll"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
