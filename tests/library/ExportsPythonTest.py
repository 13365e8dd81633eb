"""A Python host of liborvuzip.so through ctypes: round trips between the
library's two calls and the independent zip tools, and the result messages
derived here from their Chinese texts.

    python3 ExportsPythonTest.py LIBRARY
"""
import ctypes
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

LIBRARY = None


def load_library(path):
    lib = ctypes.CDLL(path)
    for name in ("Compress", "UnCompress"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
        fn.restype = ctypes.c_bool
    return lib


def escape(text: bytes) -> bytes:
    return text.replace(b"=", b"&eq%").replace(b";", b"&lim%")


def call(name, params: bytes, room=1 << 20):
    """Calls the export on params in a buffer of ample room; returns the
    result and the rewritten string."""
    buffer = ctypes.create_string_buffer(params, len(params) + room)
    pointer = ctypes.cast(buffer, ctypes.c_char_p)
    result = getattr(LIBRARY, name)(ctypes.byref(pointer))
    return result, buffer.value


def compress(target: bytes, sources):
    return call("Compress", b"SourceFiles=" + escape(b"\r\n".join(sources)) + b";TargetFile=" + escape(target))


def uncompress(archive: bytes, dest: bytes):
    return call("UnCompress", b"SourceFile=" + escape(archive) + b";TargetFiles=" + escape(dest))


def raw_name(info: zipfile.ZipInfo) -> bytes:
    """The entry's name as stored: names without the UTF-8 flag come back
    from zipfile as code page 437."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def have(tool):
    return shutil.which(tool) is not None


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvuzip-py-").encode()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts: bytes) -> bytes:
        return os.path.join(self.dir, *parts)

    def write(self, relative: bytes, data: bytes) -> bytes:
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def make_tree(self):
        """A tree of files with distinct names: empty, small, incompressible,
        compressible, and a name outside ASCII. Returns {name: content}."""
        rng = random.Random(7)
        files = {
            b"empty.txt": b"",
            b"small.txt": b"a few bytes\n",
            b"random.bin": bytes(rng.getrandbits(8) for _ in range(1 << 20)),
            b"text.log": b"".join(b"line %d of a log that repeats itself\n" % (i % 97) for i in range(80000)),
            "na\u00efve-\u6587\u4ef6.txt".encode(): b"utf-8 name\n",
        }
        layout = [b"tree/", b"tree/one/", b"tree/one/two/", b"tree/three/", b"tree/"]
        for (name, data), where in zip(files.items(), layout):
            self.write(where + name, data)
        return files

    def assert_unpacked(self, dest: bytes, files):
        self.assertEqual(sorted(os.listdir(dest)), sorted(files))
        for name, data in files.items():
            with open(os.path.join(dest, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


class RoundTrips(Scratch):
    def test_compress_then_uncompress(self):
        files = self.make_tree()
        archive = self.path(b"packed", b"tree.zip")
        params = b"SourceFiles=" + escape(b">" + self.path(b"tree", b"*")) + b";TargetFile=" + escape(archive)
        self.assertEqual(call("Compress", params), (True, params))

        result, rewritten = uncompress(archive, self.path(b"out"))
        self.assertTrue(result, rewritten)
        listed = rewritten.split(b";TargetFiles=")[1].split(b"\r\n")
        self.assertEqual(listed[-1], b"")
        self.assertEqual(sorted(listed[:-1]), sorted(self.path(b"out", name) for name in files))
        self.assert_unpacked(self.path(b"out"), files)

    def test_our_archive_passes_the_peers(self):
        files = self.make_tree()
        sources = [os.path.join(dirpath, name) for dirpath, _, names in os.walk(self.path(b"tree")) for name in names]
        archive = self.path(b"ours.zip")
        self.assertEqual(compress(archive, sources)[0], True)

        with zipfile.ZipFile(archive.decode("utf-8", "surrogateescape")) as z:
            self.assertIsNone(z.testzip())
            contents = {}
            for info in z.infolist():
                contents[os.path.basename(raw_name(info))] = z.read(info)
            self.assertEqual(contents, files)
        if have("unzip"):
            run = subprocess.run(["unzip", "-tq", archive], capture_output=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    @unittest.skipUnless(have("zip"), "Info-ZIP zip is not installed")
    def test_info_zip_archives_unpack(self):
        files = self.make_tree()
        for options in ([b"-r"], [b"-r", b"-0"], [b"-r", b"-9"], [b"-r", b"-D", b"-X"]):
            with self.subTest(options=options):
                archive = self.path(b"info" + b"".join(options) + b".zip")
                subprocess.run([b"zip", b"-q", *options, archive, b"."], cwd=self.path(b"tree"), check=True)
                dest = self.path(b"out" + b"".join(options))
                result, rewritten = uncompress(archive, dest)
                self.assertTrue(result, rewritten)
                # one line per entry in archive order; a directory entry lists the directory itself
                with zipfile.ZipFile(archive.decode()) as z:
                    names = [b"" if i.is_dir() else os.path.basename(raw_name(i)) for i in z.infolist()]
                expected = b"".join(os.path.join(dest, name) + b"\r\n" for name in names)
                self.assertEqual(rewritten, b"SourceFile=" + escape(archive) + b";TargetFiles=" + escape(expected))
                self.assert_unpacked(dest, files)

    def test_python_zipfile_archives_unpack(self):
        files = {b"a.txt": b"alpha " * 1000, b"b.bin": os.urandom(5000)}
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            with self.subTest(method=method):
                archive = self.path(b"py%d.zip" % method)
                with zipfile.ZipFile(archive.decode(), "w", method) as z:
                    for name, data in files.items():
                        z.writestr("d/" + name.decode(), data)
                dest = self.path(b"pyout%d" % method)
                self.assertTrue(uncompress(archive, dest)[0])
                self.assert_unpacked(dest, files)


class ResultBuffer(Scratch):
    """A host that says how large its buffer is, as the README's example does."""

    def sized_uncompress(self, archive: bytes, dest: bytes, size: int):
        params = b"SourceFile=" + escape(archive) + b";TargetFiles=" + escape(dest) + b";BufferSize=%d" % size
        buffer = ctypes.create_string_buffer(params, size)
        pointer = ctypes.cast(buffer, ctypes.c_char_p)
        return LIBRARY.UnCompress(ctypes.byref(pointer)), buffer.value, params

    def test_a_path_list_longer_than_the_buffer(self):
        # 6000 entries with long names: a path list of more than 1 MiB
        archive = self.path(b"long-names.zip")
        names = ["%04d-" % i + "n" * 180 for i in range(6000)]
        with zipfile.ZipFile(archive.decode(), "w") as z:
            for name in names:
                z.writestr(name, b"")
        dest = self.path(b"out")
        result, rewritten, params = self.sized_uncompress(archive, dest, 1 << 20)
        self.assertFalse(result)
        prefix = params + b";ResultMsgStr=" + "解压缩文件发生异常：".encode("gbk") + b"BufferSize too small: the result needs "
        self.assertTrue(rewritten.startswith(prefix) and rewritten.endswith(b" bytes"), rewritten[:300])
        self.assertFalse(os.path.exists(dest))  # nothing made, nothing extracted

        # as much room as the message asked for (and a little for the digits of BufferSize)
        needed = int(rewritten[len(prefix):-len(b" bytes")])
        result, rewritten, params = self.sized_uncompress(archive, dest, needed + 8)
        self.assertTrue(result, rewritten[:300])
        listed = rewritten.split(b";TargetFiles=")[1].split(b";BufferSize=")[0]
        self.assertEqual(listed, b"".join(os.path.join(dest, n.encode()) + b"\r\n" for n in names))
        self.assertEqual(len(os.listdir(dest)), len(names))


class ResultMessages(Scratch):
    """Each of the five messages, as GBK bytes derived from its Chinese text."""

    def test_messages(self):
        self.write(b"a.txt", b"a")
        self.write(b"text.zip", b"not an archive")
        compress_exception = "压缩文件发生异常：".encode("gbk")
        uncompress_exception = "解压缩文件发生异常：".encode("gbk")
        self.assertEqual(compress_exception.hex(), "d1b9cbf5cec4bcfeb7a2c9fad2ecb3a3a3ba")
        rows = [
            (compress(b"x.zip", [self.path(b"a.txt")]), compress_exception + b"Unable to create directory"),
            (compress(self.path(b"t", b"x.zip"), [self.path(b"none")]), "压缩文件失败。".encode("gbk")),
            (uncompress(self.path(b"text.zip"), self.path(b"o")), uncompress_exception + b"Incomplete Zip File"),
            (uncompress(self.path(b"x;y=z.zip"), self.path(b"o")),
             uncompress_exception + escape(b'Cannot open file "' + self.path(b"x;y=z.zip") + b'". No such file or directory')),
        ]
        for (result, rewritten), message in rows:
            self.assertFalse(result)
            self.assertTrue(rewritten.endswith(b";ResultMsgStr=" + message), rewritten)

        os.makedirs(self.path(b"dir.zip"))
        result, rewritten = compress(self.path(b"dir.zip"), [self.path(b"a.txt")])
        self.assertFalse(result)
        self.assertIn(b";ResultMsgStr=" + "压缩文件失败：目标文件名有误。".encode("gbk") + b"sName:", rewritten)
        self.assertTrue(rewritten.endswith(b"  sDstName:" + self.path(b"dir.zip")))

        zipfile.ZipFile(self.path(b"e.zip").decode(), "w").close()  # no entries
        result, rewritten = uncompress(self.path(b"e.zip"), self.path(b"o"))
        self.assertEqual((result, rewritten.split(b";ResultMsgStr=")[1]), (False, "解压缩文件失败。".encode("gbk")))


if __name__ == "__main__":
    LIBRARY = load_library(sys.argv[1])
    unittest.main(argv=sys.argv[:1])
