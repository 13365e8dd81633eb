"""Names and modes through the library's two calls, against the peers: UTF-8
names that Compress writes as the peers list them, names from the peers and
from DOS-era archives as UnCompress writes them to disk, and Unix modes in
both directions.

    python3 NamesAndModesTest.py LIBRARY
"""
import os
import stat
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

import ExportsPythonTest as host
from ExportsPythonTest import Scratch, compress, have, raw_name, uncompress

UTF8_LOCALE = dict(os.environ, LC_ALL="C.UTF-8")


def peer_listing(tool, archive: bytes):
    """The entry names a peer lists, as bytes, in archive order."""
    if tool == "python":
        with zipfile.ZipFile(archive.decode()) as z:
            return [raw_name(i) for i in z.infolist()]
    commands = {
        "unzip": [b"unzip", b"-Z1", archive],
        "bsdtar": [b"bsdtar", b"-tf", archive],
        "7z": [b"7z", b"l", b"-ba", b"-slt", archive],
    }
    run = subprocess.run(commands[tool], capture_output=True, env=UTF8_LOCALE, check=True)
    lines = run.stdout.splitlines()
    if tool == "7z":
        return [line[len(b"Path = "):] for line in lines if line.startswith(b"Path = ")]
    return lines


def crafted_zip(path: bytes, entries):
    """A stored archive whose entries (raw name, host, flags, data) carry
    exactly the bytes given, as a DOS-era tool would have written them."""
    local, central = b"", b""
    for name, host_system, flags, data in entries:
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, 0, 0x00210000, crc, len(data), len(data),
                             len(name), 0) + name + data
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, (host_system << 8) | 20, 20, flags, 0, 0x00210000,
                               crc, len(data), len(data), len(name), 0, 0, 0, 0, 0x20, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def mode_of(path: bytes):
    return stat.S_IMODE(os.lstat(path).st_mode)


class Names(Scratch):
    UTF8_NAMES = [
        "gr\u00fc\u00dfe.txt".encode(),          # in code page 437 too
        "\u65e5\u672c\u8a9e.txt".encode(),      # not in code page 437
        "\u20acuro \U0001F4C1.txt".encode(),    # four-byte character
    ]

    def test_utf8_names_reach_every_peer(self):
        names = [b"plain.txt"] + self.UTF8_NAMES
        archive = self.path(b"names.zip")
        self.assertTrue(compress(archive, [self.write(name, name) for name in names])[0])
        with zipfile.ZipFile(archive.decode()) as z:
            for info in z.infolist():
                with self.subTest(entry=info.filename):
                    self.assertEqual(bool(info.flag_bits & 0x800), info.filename != "plain.txt")
                    self.assertEqual((info.create_system, info.create_version), (3, 45))
        for tool in ("python", "unzip", "bsdtar", "7z"):
            with self.subTest(peer=tool):
                if tool != "python" and not have(tool):
                    self.skipTest(tool + " is not installed")
                self.assertEqual(peer_listing(tool, archive), names)

    def test_names_round_trip_byte_for_byte(self):
        # A name that is not UTF-8 (Latin-1 here) is stored as it is, unflagged.
        names = [b"plain.txt", b"caf\xe9.txt"] + self.UTF8_NAMES
        archive = self.path(b"round.zip")
        self.assertTrue(compress(archive, [self.write(b"in/" + name, name) for name in names])[0])
        with zipfile.ZipFile(archive.decode()) as z:
            self.assertEqual([raw_name(i) for i in z.infolist()], names)
            self.assertEqual(z.getinfo(b"caf\xe9.txt".decode("cp437")).flag_bits & 0x800, 0)
        result, rewritten = uncompress(archive, self.path(b"out"))
        self.assertTrue(result, rewritten)
        self.assertEqual(sorted(os.listdir(self.path(b"out"))), sorted(names))
        for name in names:
            with open(self.path(b"out", name), "rb") as f:
                self.assertEqual(f.read(), name)

    def test_peer_and_dos_names_land_under_their_utf8_names(self):
        high = bytes(range(0x80, 0x100))
        rows = [
            # stored name, host, flags, name on disk
            (b"caf\x82.txt", 0, 0, "caf\u00e9.txt".encode()),
            (high[:64], 0, 0, high[:64].decode("cp437").encode()),
            (high[64:], 0, 0, high[64:].decode("cp437").encode()),
            (b"\x9curo.txt", 10, 0, "\u00a3uro.txt".encode()),  # NTFS host
            ("gr\u00fc\u00dfe.txt".encode(), 0, 0x800, "gr\u00fc\u00dfe.txt".encode()),
            (b"raw\x82.txt", 3, 0, b"raw\x82.txt"),  # a Unix host's bytes as they are
        ]
        archive = self.path(b"dos.zip")
        crafted_zip(archive, [(stored, host_system, flags, on_disk) for stored, host_system, flags, on_disk in rows])
        with zipfile.ZipFile(archive.decode()) as z:  # Python agrees where the archive says what the name is
            for info, (stored, host_system, flags, on_disk) in zip(z.infolist(), rows):
                if host_system != 3:
                    self.assertEqual(info.filename.encode(), on_disk)
        self.assert_extracted(archive, [on_disk for *_, on_disk in rows])

        names = ["gr\u00fc\u00dfe.txt", "\u65e5\u672c\u8a9e.txt", "\u20acuro.txt", "plain.txt"]
        archive = self.path(b"python.zip")
        with zipfile.ZipFile(archive.decode(), "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                z.writestr("d/" + name, name)
        self.assert_extracted(archive, [name.encode() for name in names])

    def assert_extracted(self, archive, names):
        dest = self.path(os.path.basename(archive) + b".out")
        result, rewritten = uncompress(archive, dest)
        self.assertTrue(result, rewritten)
        self.assertEqual(sorted(os.listdir(dest)), sorted(names))
        self.assertIn(host.escape(os.path.join(dest, names[0])) + b"\r\n", rewritten)


class Modes(Scratch):
    FILE_MODES = {b"tool.sh": 0o755, b"text.txt": 0o644, b"secret.key": 0o600, b"frozen.txt": 0o444}

    def make_sources(self):
        sources = []
        for name, mode in self.FILE_MODES.items():
            sources.append(self.write(b"src/" + name, name))
            os.chmod(sources[-1], mode)
        os.makedirs(self.path(b"src", b"shared"))
        os.chmod(self.path(b"src", b"shared"), 0o750)
        return sources + [self.path(b"src", b"shared") + b"/"]

    def test_modes_reach_the_peers_and_come_back(self):
        archive = self.path(b"modes.zip")
        self.assertTrue(compress(archive, self.make_sources())[0])
        expected = {name: stat.S_IFREG | mode for name, mode in self.FILE_MODES.items()}
        expected[b"shared/"] = stat.S_IFDIR | 0o750

        with zipfile.ZipFile(archive.decode()) as z:
            stored = {raw_name(i): i for i in z.infolist()}
        self.assertEqual(sorted(stored), sorted(expected))
        for name, mode in expected.items():
            with self.subTest(entry=name):
                info = stored[name]
                self.assertEqual(info.create_system, 3)
                self.assertEqual(info.external_attr >> 16, mode)
                dos = 0x10 if stat.S_ISDIR(mode) else 0x20 | (0 if mode & stat.S_IWUSR else 0x01)
                self.assertEqual(info.external_attr & 0xFF, dos)

        listing = subprocess.run([b"zipinfo", archive], capture_output=True, check=True).stdout.splitlines()
        for name, mode in expected.items():
            with self.subTest(zipinfo=name):
                line = next(line for line in listing if line.endswith(b" " + name))
                self.assertTrue(line.startswith(stat.filemode(mode).encode() + b" "), line)
                self.assertIn(b" unx ", line)

        unzipped = self.path(b"unzip")
        os.makedirs(unzipped)
        subprocess.run([b"unzip", b"-q", archive, b"-d", unzipped], check=True)
        ours = self.path(b"ours")
        result, rewritten = uncompress(archive, ours)
        self.assertTrue(result, rewritten)
        for name, mode in expected.items():
            with self.subTest(restored=name):
                self.assertEqual(mode_of(os.path.join(unzipped, name)), stat.S_IMODE(mode))
                if not stat.S_ISDIR(mode):  # UnCompress writes files only, flat
                    self.assertEqual(mode_of(os.path.join(ours, name)), stat.S_IMODE(mode))


if __name__ == "__main__":
    host.LIBRARY = host.load_library(sys.argv[1])
    unittest.main(argv=sys.argv[:1])
