// The exports called in this process, where the platform's message pump hook
// can raise a failure that is not one of the engine's exceptions: it passes
// the job's handler, and the export returns false with the buffer as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/orvuzip.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"
#include "support/ExtractTestSupport.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::TempDir;

// Sets the message pump hook for the life of the object.
class ScopedPumpHook {
public:
    explicit ScopedPumpHook(MessagePumpHook hook) { SetMessagePumpHook(std::move(hook)); }
    ~ScopedPumpHook() { SetMessagePumpHook(nullptr); }
    ScopedPumpHook(const ScopedPumpHook&) = delete;
    ScopedPumpHook& operator=(const ScopedPumpHook&) = delete;
};

struct CallResult {
    bool result;
    std::string buffer;  // the whole buffer, terminator and canaries included
};

CallResult CallExport(bool (*fn)(char**), const std::string& params) {
    std::vector<char> buffer(params.size() + 4096, '\xA5');
    std::copy(params.begin(), params.end(), buffer.begin());
    buffer[params.size()] = '\0';
    char* pointer = buffer.data();
    const bool result = fn(&pointer);
    return {result, std::string(buffer.begin(), buffer.end())};
}

int TempNamesIn(const std::string& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".tmp") ++count;
    return count;
}

std::string Untouched(const std::string& params) {
    std::string buffer = params + '\0';
    buffer.append(4096 - 1, '\xA5');
    return buffer;
}

TEST(Exports, ForeignFailureInCompressLeavesTheBuffer) {
    TempDir dir;
    test::WriteFileBytes(dir / "a.txt", test::RandomBytes(1 << 16, 3));
    const std::string params = "SourceFiles=" + dir / "a.txt" + ";TargetFile=" + dir / "out/x.zip";
    const ScopedPumpHook hook([]() -> bool { throw std::runtime_error("not the engine's"); });
    const CallResult call = CallExport(&Compress, params);
    EXPECT_FALSE(call.result);
    EXPECT_TRUE(call.buffer == Untouched(params)) << call.buffer.c_str();
    EXPECT_FALSE(FileExists(dir / "out/x.zip"));
    EXPECT_EQ(TempNamesIn(dir / "out"), 0);  // the build removed its archive
}

TEST(Exports, ForeignFailureInUnCompressMovesTheArchiveBack) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    test::WriteFileBytes(dir / "inner/a.zip", test::RandomBytes(1 << 18, 5));
    ASSERT_EQ(test::RunCommand("cd " + test::ShellQuote(dir / "inner") + " && zip -q -X ../a.zip a.zip").exitCode, 0);
    const std::string archive = test::ReadFileBytes(dir / "a.zip");

    // The entry a.zip would land on its archive, which is moved aside before
    // extraction; the hook fails as soon as it has gone.
    const std::string first = dir / "a.zip";
    const ScopedPumpHook hook([&first]() -> bool {
        if (!PathExists(first)) throw std::runtime_error("not the engine's");
        return false;
    });
    const std::string params = "SourceFile=" + first + ";TargetFiles=";
    const CallResult call = CallExport(&UnCompress, params);
    EXPECT_FALSE(call.result);
    EXPECT_TRUE(call.buffer == Untouched(params)) << call.buffer.c_str();
    EXPECT_EQ(test::ReadFileBytes(first), archive);
    EXPECT_EQ(TempNamesIn(dir.Path()), 0);
}

// The result messages, in GBK: "压缩文件发生异常：" and "解压缩文件发生异常：".
constexpr const char* kCompressException = "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA";
constexpr const char* kUnCompressException =
    "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA";

// The rewritten string, up to its terminating zero.
std::string Rewritten(const CallResult& call) { return call.buffer.c_str(); }

TEST(Exports, ASourceThatFailsToReadFailsCompressAndLeavesNoArchive) {
    TempDir dir;
    test::WriteFileBytes(dir / "a.txt", "a");
    const std::string params = "SourceFiles=" + dir / "a.txt" + "\r\n/proc/self/mem;TargetFile=" + dir / "out/x.zip";
    const CallResult call = CallExport(&Compress, params);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kCompressException +
                                   "Cannot read file \"/proc/self/mem\". Input/output error");
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
}

// Entries that the archive's temporary names would be: the archive is moved
// aside only under a name that no entry writes and that is free, and when
// there is none the call fails before anything is moved or written.
TEST(Exports, TheArchiveMovedAsideTakesNoNameOfItsEntries) {
    TempDir dir;
    for (int n = 0; n < 9998; ++n) test::WriteFileBytes(dir / (std::to_string(n) + ".tmp"), "");
    struct Case {
        std::vector<std::string> entries;
        bool fails;
    };
    for (const Case& c : {Case{{"a.zip", "9998.tmp", "9999.tmp"}, true}, Case{{"a.zip", "9998.tmp"}, false}}) {
        SCOPED_TRACE(c.entries.size());
        std::vector<test::TPyEntry> entries;
        for (const std::string& name : c.entries) entries.push_back({name, "entry " + name, 0});
        ASSERT_TRUE(test::ZipWithPython(dir / "a.zip", entries));
        const std::string archive = test::ReadFileBytes(dir / "a.zip");
        const std::string params = "SourceFile=" + dir / "a.zip" + ";TargetFiles=";
        const CallResult call = CallExport(&UnCompress, params);
        EXPECT_EQ(call.result, !c.fails) << Rewritten(call);
        if (c.fails) {
            EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kUnCompressException + "No free temporary name in \"" +
                                           dir.Path() + "\": 0.tmp to 9999.tmp all exist or are written by the archive's entries");
            EXPECT_EQ(test::ReadFileBytes(dir / "a.zip"), archive);
            EXPECT_FALSE(PathExists(dir / "9998.tmp"));
        } else {
            EXPECT_EQ(test::ReadFileBytes(dir / "9999.tmp"), archive);  // moved aside, whole
            EXPECT_EQ(test::ReadFileBytes(dir / "9998.tmp"), "entry 9998.tmp");
            EXPECT_EQ(test::ReadFileBytes(dir / "a.zip"), "entry a.zip");
            ASSERT_EQ(::unlink((dir / "9998.tmp").c_str()), 0);
            ASSERT_EQ(::unlink((dir / "9999.tmp").c_str()), 0);
        }
        EXPECT_EQ(TempNamesIn(dir.Path()), 9998);
    }
}

// The archive is moved aside when an entry lands on its name, also through
// another spelling of its directory; never for entries written into another
// directory, whatever their names.
TEST(Exports, TheArchiveIsMovedAsideOnlyForAnEntryOnItsName) {
    TempDir dir;
    test::MakeDirs(dir / "in");
    test::MakeDirs(dir / "other");
    ASSERT_EQ(::symlink("in", (dir / "link").c_str()), 0);
    struct Case {
        const char* Entry;
        const char* Dest;
        bool MovedAside;
    };
    for (const Case& c : {Case{"a.zip", "link", true}, Case{"a.zip", "other", false}, Case{"A.ZIP", "other", false}}) {
        SCOPED_TRACE(std::string(c.Entry) + " into " + c.Dest);
        ASSERT_TRUE(test::ZipWithPython(dir / "in/a.zip", {{c.Entry, "the entry", 0}}));
        const std::string archive = test::ReadFileBytes(dir / "in/a.zip");
        const std::string first = dir / "in/a.zip";
        bool wentAway = false;
        const ScopedPumpHook hook([&]() -> bool {
            wentAway = wentAway || !PathExists(first) || test::ReadFileBytes(first) != archive;
            return false;
        });
        const CallResult call = CallExport(&UnCompress, "SourceFile=" + first + ";TargetFiles=" + dir / c.Dest);
        EXPECT_TRUE(call.result) << Rewritten(call);
        EXPECT_EQ(wentAway, c.MovedAside);
        EXPECT_EQ(test::ReadFileBytes(dir / (std::string(c.Dest) + "/" + c.Entry)), "the entry");
        EXPECT_EQ(TempNamesIn(dir / "in"), c.MovedAside ? 1 : 0);  // a moved archive whose name was taken
        for (const auto& entry : std::filesystem::directory_iterator(dir / "in")) {
            if (entry.path().extension() != ".tmp") continue;
            EXPECT_EQ(test::ReadFileBytes(entry.path().string()), archive);
        }
        std::filesystem::remove_all(dir / "in");
        std::filesystem::remove_all(dir / "other");
        test::MakeDirs(dir / "in");
        test::MakeDirs(dir / "other");
    }
}

// Only an empty "TargetFiles" means the archive's directory: one that cannot
// be made fails the call, and nothing is extracted anywhere.
TEST(Exports, ATargetDirectoryThatCannotBeMadeFailsUnCompress) {
    TempDir dir;
    ASSERT_TRUE(test::ZipWithPython(dir / "in/a.zip", {{"x.txt", "x", 0}}));
    test::WriteFileBytes(dir / "afile", "a file");
    for (const std::string& dest : {dir / "afile/sub", dir / std::string(300, 'n') + "/sub"}) {
        const std::string params = "SourceFile=" + dir / "in/a.zip" + ";TargetFiles=" + dest;
        const CallResult call = CallExport(&UnCompress, params);
        EXPECT_FALSE(call.result);
        EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kUnCompressException + "Unable to create directory");
    }
    EXPECT_EQ(test::ListTree(dir / "in"), std::vector<std::string>{"a.zip"});
}

// A name holding CR, LF or another control byte makes no file, and is listed
// with "_" in place of each such byte: one line per entry.
TEST(Exports, ThePathListShowsControlBytesAsUnderscores) {
    TempDir dir;
    ASSERT_TRUE(test::ZipWithPython(dir / "a.zip", {{"cr\rlf\n.txt", "1", 0}, {"tab\t", "2", 0}, {"ok.txt", "3", 0}}));
    const std::string params = "SourceFile=" + dir / "a.zip" + ";TargetFiles=" + dir / "out";
    const CallResult call = CallExport(&UnCompress, params);
    EXPECT_TRUE(call.result);
    const std::string out = dir / "out/";
    EXPECT_EQ(Rewritten(call), "SourceFile=" + dir / "a.zip" + ";TargetFiles=" + out + "cr_lf_.txt\r\n" + out + "tab_\r\n" +
                                   out + "ok.txt\r\n");
    EXPECT_EQ(test::ListTree(out), std::vector<std::string>{"ok.txt"});
}

// "解压缩文件失败。"
constexpr const char* kUnCompressFailed = "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA1\xA3";

// A directory entry makes nothing in flat extraction: beside entries that
// all fail, it is no extracted entry, and the call fails.
TEST(Exports, ADirectoryEntryBesideFailingEntriesIsNoSuccess) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    test::WriteFileBytes(dir / "src/d/a.txt", "alpha");
    test::WriteFileBytes(dir / "src/d/b.txt", "beta");
    ASSERT_TRUE(test::ZipWithInfoZip(dir / "src", dir / "encrypted.zip", "-r -P pw", {"d"}));
    ASSERT_TRUE(test::ZipWithPython(dir / "crc.zip", {{"d/", "", 0, 3, (040755 << 16) | 0x10}, {"d/bad.txt", "payload", 0}}));
    std::string damaged = test::ReadFileBytes(dir / "crc.zip");
    damaged[test::EntryDataOffset(damaged, test::LocalHeaderOffset(damaged, 1))] ^= 0x20;
    test::WriteFileBytes(dir / "crc.zip", damaged);

    for (const char* archive : {"encrypted.zip", "crc.zip"}) {
        SCOPED_TRACE(archive);
        const std::string out = dir / (std::string(archive) + ".out");
        const std::string params = "SourceFile=" + dir / archive + ";TargetFiles=" + out;
        const CallResult call = CallExport(&UnCompress, params);
        EXPECT_FALSE(call.result);
        EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kUnCompressFailed);
        EXPECT_EQ(test::ListTree(out), std::vector<std::string>{});
    }
}

// Named through a link, the archive is the file the link leads to: it is
// moved aside when an entry would take that file's own name, wherever the
// link stands, and not for an entry on the link's name, which replaces only
// the link. A moved archive goes back to its own name when that is free.
TEST(Exports, AnArchiveNamedThroughALinkIsMovedAsTheFileItself) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    struct Case {
        std::string Link;     // the name the call is given
        std::string Target;   // what it leads to
        std::string Entry;    // the entry beside other.txt
        std::string Options;  // of zip
        bool Result;
        bool EntryOnArchive;  // store/real.zip ends up holding the entry
        bool KeptAside;       // the archive stays under a temporary name in store
    };
    const Case cases[] = {
        {"store/link.zip", "real.zip", "real.zip", "", true, true, true},
        {"in/link.zip", "../store/real.zip", "real.zip", "", true, true, true},
        {"store/link.zip", "real.zip", "link.zip", "", true, false, false},
        {"store/link.zip", "real.zip", "real.zip", "-P pw", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Link + " -> " + c.Target + ", entry " + c.Entry + " " + c.Options);
        TempDir dir;
        test::WriteFileBytes(dir / "src/other.txt", "other");
        test::WriteFileBytes(dir / ("src/" + c.Entry), "the entry");
        test::MakeDirs(dir / "store");
        ASSERT_TRUE(test::ZipWithInfoZip(dir / "src", dir / "store/real.zip", c.Options, {"other.txt", c.Entry}));
        const std::string archive = test::ReadFileBytes(dir / "store/real.zip");
        const std::string real = std::filesystem::canonical(dir / "store/real.zip").string();
        test::MakeDirs(dir / "in");
        ASSERT_EQ(::symlink(c.Target.c_str(), (dir / c.Link).c_str()), 0);

        const CallResult call = CallExport(&UnCompress, "SourceFile=" + dir / c.Link + ";TargetFiles=" + dir / "store");
        EXPECT_EQ(call.result, c.Result) << Rewritten(call);
        EXPECT_EQ(test::ReadFileBytes(dir / "store/real.zip"), c.EntryOnArchive ? "the entry" : archive);
        if (c.Entry == ExtractFileName(c.Link)) {
            EXPECT_EQ(test::ReadFileBytes(dir / c.Link), "the entry");  // the link, and only the link, replaced
        } else {
            EXPECT_EQ(ResolveLink(dir / c.Link), real);
        }
        EXPECT_EQ(TempNamesIn(dir / "store"), c.KeptAside ? 1 : 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir / "store")) {
            if (entry.path().extension() != ".tmp") continue;
            EXPECT_EQ(test::ReadFileBytes(entry.path().string()), archive);
        }
    }
}

// A split set is read part by part under the parts' names while it is
// extracted: an entry that would replace any of them, the last included,
// refuses the call before anything is moved or written. Elsewhere the set
// extracts as usual.
TEST(Exports, ASplitSetIsNotExtractedOverItsOwnParts) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    const std::string big = test::RandomBytes(150000, 9);
    test::WriteFileBytes(dir / "src/big.bin", big);
    test::WriteFileBytes(dir / "src/a.zip.z01", "named like the first part");
    test::WriteFileBytes(dir / "src/a.zip", "named like the last part");
    struct Case {
        const char* Entry;
        const char* Dest;
        bool Refused;
    };
    for (const Case& c : {Case{"a.zip.z01", "set", true}, Case{"a.zip", "set", true}, Case{"a.zip", "out", false}}) {
        SCOPED_TRACE(std::string(c.Entry) + " into " + c.Dest);
        std::filesystem::remove_all(dir / "set");
        std::filesystem::remove_all(dir / "out");
        test::MakeDirs(dir / "set");
        // Info-ZIP's a.z01, a.z02 under the library's names a.zip.z01, a.zip.z02.
        ASSERT_TRUE(test::ZipWithInfoZip(dir / "src", dir / "set/a.zip", "-s 64k", {"big.bin", c.Entry}));
        std::vector<std::string> parts;
        for (int n = 1; FileExists(dir / ("set/a.z0" + std::to_string(n))); ++n) {
            parts.push_back(dir / ("set/a.zip.z0" + std::to_string(n)));
            ASSERT_TRUE(RenameFile(dir / ("set/a.z0" + std::to_string(n)), parts.back()));
        }
        ASSERT_GE(parts.size(), 2u);
        parts.push_back(dir / "set/a.zip");
        std::vector<std::string> before;
        for (const std::string& part : parts) before.push_back(test::ReadFileBytes(part));

        const std::string params = "SourceFile=" + dir / "set/a.zip" + ";TargetFiles=" + dir / c.Dest;
        const CallResult call = CallExport(&UnCompress, params);
        EXPECT_EQ(call.result, !c.Refused) << Rewritten(call);
        for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(test::ReadFileBytes(parts[i]), before[i]) << parts[i];
        if (c.Refused) {
            EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kUnCompressException + "An entry would overwrite \"" +
                                           dir / c.Dest + "/" + c.Entry + "\", a part of the archive");
            EXPECT_EQ(test::ListTree(dir / "set").size(), parts.size());
        } else {
            EXPECT_EQ(test::ReadFileBytes(dir / "out/big.bin"), big);
            EXPECT_EQ(test::ReadFileBytes(dir / "out/a.zip"), "named like the last part");
        }
    }
}

// A split set is read whole before anything is made: a part that is missing
// (here Info-ZIP's a.z01, which the library looks for as a.zip.z01) fails
// the call as it would fail the extraction, and the destination is not made.
TEST(Exports, ASplitSetWithAMissingPartMakesNoDestination) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    test::WriteFileBytes(dir / "src/big.bin", test::RandomBytes(150000, 4));
    test::MakeDirs(dir / "set");
    ASSERT_TRUE(test::ZipWithInfoZip(dir / "src", dir / "set/a.zip", "-s 64k", {"big.bin"}));
    ASSERT_TRUE(FileExists(dir / "set/a.z01"));

    const std::string params = "SourceFile=" + dir / "set/a.zip" + ";TargetFiles=" + dir / "out";
    const CallResult call = CallExport(&UnCompress, params);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(Rewritten(call), params + ";ResultMsgStr=" + kUnCompressException + "Cannot open file \"" + dir /
                                   "set/a.zip.z01" + "\". No such file or directory");
    EXPECT_FALSE(FileExists(dir / "out") || DirectoryExists(dir / "out"));
}

}  // namespace
}  // namespace orvuzip
