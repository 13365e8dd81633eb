/*
 * Checks how the lines of FilesList become the files to pack. A fixture builds a real directory
 * tree. Select runs each set of lines through ExpandFilesList on a new writer, and the tests
 * compare the rewritten list, the reported events and the byte total. Events pile up in the
 * fixture across Select calls within a test, while the total is replaced by each call. The last
 * tests need no tree: they check the path stored for a name, and the matching of names against
 * pattern lists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/ZipSelection.h"
#include "components/ZipWriter.h"
#include "components/WriterTestSupport.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

// Shows the run's byte total, which the reader keeps to itself.
struct TTotalsWriter : TZipWriter {
    using TZipWriter::TZipWriter;
    int64_t Total() const { return TotalBytes; }
};

// A tree with the awkward members a real disk has:
//   a/x.txt (5 bytes)  a/1.log  a/2.log  a/old.bak  a/.hidden  a/sub/y.txt
//   a/sub/3.log  a/fifo (a FIFO)  a/up -> .. (a link to a directory)
//   a/loop1 -> loop2 -> loop1 (a link loop)
class SelectionTree : public ::testing::Test {
protected:
    // The regular files come first because neither mkfifo nor the symlink calls create a missing
    // parent directory. A fatal failure here keeps the test body from running.
    void SetUp() override {
        WriteFileBytes(a("x.txt"), "xxxxx");
        WriteFileBytes(a("1.log"), "1");
        WriteFileBytes(a("2.log"), "22");
        WriteFileBytes(a("old.bak"), "old");
        WriteFileBytes(a(".hidden"), "h");
        WriteFileBytes(a("sub/y.txt"), "y");
        WriteFileBytes(a("sub/3.log"), "333");
        ASSERT_EQ(::mkfifo(a("fifo").c_str(), 0644), 0);
        // A link's target is resolved from the directory holding the link, so this one leads to
        // the parent of a/. A walk that followed it would meet a/ again without end.
        fs::create_directory_symlink("..", a("up"));
        // loop2 does not exist yet, which is fine: a symlink may name a missing target. Once both
        // exist, resolving either fails instead of reaching a file.
        fs::create_symlink("loop2", a("loop1"));
        fs::create_symlink("loop1", a("loop2"));
    }

    // Without a name this gives the tree's directory with its trailing '/', the form the tests
    // pass to SetRootDir.
    std::string a(const std::string& name = "") const { return dir_ / ("a/" + name); }

    struct Events {
        std::vector<std::string> noSuchFile;
        std::vector<std::pair<TSkipReason, std::string>> skipped;
        std::vector<std::string> recursing;
    };

    // FilesList after the selection of lines.
    std::vector<std::string> Select(const std::vector<std::string>& lines,
                                    const std::function<void(TZipWriter&)>& setup = {}) {
        // A new writer for each call keeps masks, exclusions and actions of one case from leaking
        // into the next.
        TTotalsWriter writer(nullptr);
        for (const std::string& line : lines) writer.FilesList().Add(line);
        writer.OnNoSuchFile = [this](TObject*, const std::string& name) { events_.noSuchFile.push_back(name); };
        // No archive entry is involved during selection, so each skip is expected to carry -1 as
        // its index. The bool is left as the writer set it.
        writer.OnSkippingFile = [this](TObject*, TSkipReason reason, const std::string& name, int index, bool&) {
            EXPECT_EQ(index, -1);
            events_.skipped.emplace_back(reason, name);
        };
        writer.OnRecursingFile = [this](TObject*, const std::string& name) { events_.recursing.push_back(name); };
        // Runs after the lines and handlers are in place and before the expansion, so a case can
        // change any setting that selection reads.
        if (setup) setup(writer);
        // Expansion rewrites FilesList in place, so the total and the list are read only
        // afterwards.
        writer.ExpandFilesList();
        totalBytes_ = writer.Total();
        std::vector<std::string> result;
        for (int i = 0; i < writer.FilesList().Count(); ++i) result.push_back(writer.FilesList().Get(i));
        return result;
    }

    TempDir dir_;
    // Not reset by Select. A test that checks events after a second call must clear them first or
    // count both runs.
    Events events_;
    int64_t totalBytes_ = 0;
};

TEST_F(SelectionTree, LineForms) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::function<void(TZipWriter&)> setup;
        std::vector<std::string> expected;
    };
    // The expected lists fix the order too: in the first case the search line stands first, yet
    // 1.log and 2.log come last. Search results are sorted by full path, so a/sub/y.txt precedes
    // a/x.txt. Duplicates stay: .hidden, named once plainly and found once by a search, is listed
    // twice. Exclusion ignores case, as *.BAK drops old.bak, and it covers plain lines as well as
    // search results.
    const std::vector<Case> cases = {
        {"plain lines, then directory lines in place, then searches", {a("*.log"), a("x.txt"), a("sub/")}, {},
         {a("x.txt"), a("sub/"), a("1.log"), a("2.log")}},
        {"a relative plain line takes RootDir", {"x.txt"}, [&](TZipWriter& w) { w.SetRootDir(a()); }, {a("x.txt")}},
        {"'>' recurses", {">" + a("*.log")}, {}, {a("1.log"), a("2.log"), a("sub/3.log")}},
        {"'|' does not, whatever Recurse says", {"|" + a("*.log")}, [](TZipWriter& w) { w.Recurse = true; },
         {a("1.log"), a("2.log")}},
        {"Recurse alone recurses", {a("*.log")}, [](TZipWriter& w) { w.Recurse = true; },
         {a("1.log"), a("2.log"), a("sub/3.log")}},
        {"a recursive plain-looking name is a search", {">" + a("y.txt")}, {}, {a("sub/y.txt")}},
        {"sub-directories join only when asked", {">" + a("*.txt")},
         [](TZipWriter& w) { w.AddDirEntriesOnRecurse = true; }, {a("sub/"), a("sub/y.txt"), a("x.txt")}},
        {"*.* is everything", {a("*.*")}, {}, {a("1.log"), a("2.log"), a("old.bak"), a("x.txt")}},
        {"exclude by name part", {a("*"), a("old.bak")}, [](TZipWriter& w) { w.ExcludeList().Add("*.BAK"); },
         {a("1.log"), a("2.log"), a("x.txt")}},
        {"exclude by whole path", {">" + a("*.txt")}, [&](TZipWriter& w) { w.ExcludeList().Add(a("sub/*")); },
         {a("x.txt")}},
        {"hidden files with the default mask", {a(".hidden"), a(".*")}, {}, {}},
        {"hidden files when included", {a(".hidden"), a(".*")},
         [](TZipWriter& w) { w.SetIncludeHiddenFiles(true); }, {a(".hidden"), a(".hidden")}},
        {"a FIFO and links to directories are system files", {a("fifo"), ">" + a("*")}, {},
         {a("1.log"), a("2.log"), a("old.bak"), a("sub/3.log"), a("sub/y.txt"), a("x.txt")}},
        {"with system files, links are listed but never walked", {">" + a("*")},
         [](TZipWriter& w) { w.SetIncludeSysFiles(true); },
         {a("1.log"), a("2.log"), a("fifo"), a("loop1"), a("loop2"), a("old.bak"), a("sub/3.log"), a("sub/y.txt"),
          a("up"), a("x.txt")}},
        {"a directory named without '/' passes as a file", {a("sub")}, {}, {a("sub")}},
    };
    // An empty setup leaves the writer's defaults. The check is non-fatal, so one failing form
    // does not hide the others.
    for (const Case& c : cases) {
        EXPECT_EQ(Select(c.lines, c.setup), c.expected) << c.what;
    }
}

TEST_F(SelectionTree, EventsAndTotals) {
    const std::vector<std::string> kept =
        Select({a("missing.txt"), "*.txt", a("none/*.txt"), a("x.txt"), a("old.bak"), ">" + a("*.log")},
               [](TZipWriter& w) { w.ExcludeList().Add("*.bak"); });
    EXPECT_EQ(kept, (std::vector<std::string>{a("x.txt"), a("1.log"), a("2.log"), a("sub/3.log")}));
    // x.txt, 1.log, 2.log and sub/3.log make 11 bytes. The 3 bytes of the excluded old.bak are not
    // counted.
    EXPECT_EQ(totalBytes_, 5 + 1 + 2 + 3);
    // A wildcard line without a directory finds nothing: no root is set.
    EXPECT_EQ(events_.noSuchFile, (std::vector<std::string>{a("missing.txt"), "*.txt", a("none/*.txt")}));
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(events_.skipped.size(), 1u);
    EXPECT_EQ(events_.skipped[0], std::make_pair(srExcludeList, a("old.bak")));
    // Every search result is reported, sub-directories included.
    EXPECT_NE(std::find(events_.recursing.begin(), events_.recursing.end(), a("sub/")), events_.recursing.end());
}

TEST_F(SelectionTree, TheArchiveBeingWrittenIsPassedOverBySearches) {
    WriteFileBytes(a("archive.zip"), "zip");
    // The second spelling names the same file through sub/.., so comparing the strings alone would
    // not recognise it. If the search did not pass the archive over, it would be listed twice.
    for (const std::string& zipName : {a("archive.zip"), a("sub/../archive.zip")}) {
        const std::vector<std::string> kept =
            Select({a("*.zip"), a("archive.zip")}, [&](TZipWriter& w) { w.SetZipName(zipName); });
        EXPECT_EQ(kept, std::vector<std::string>{a("archive.zip")}) << zipName;  // the plain line stays
        // The search drops the archive without reporting a skip. Both rounds share the events, so
        // they must stay empty throughout.
        EXPECT_TRUE(events_.skipped.empty());
    }
}

TEST_F(SelectionTree, FreshenKeepsOnlyFilesTheArchiveHolds) {
    const std::string archive = dir_ / "fresh.zip";
    ASSERT_EQ(test::ZipLines(archive, {a("x.txt"), a("sub/")}), 2);
    const std::vector<std::string> kept = Select({a("x.txt"), a("1.log"), a("*.txt")}, [&](TZipWriter& w) {
        w.ZipAction = zaFreshen;
        w.SetZipName(archive);  // a fresh component: nothing is loaded yet
    });
    // x.txt appears twice, once from its plain line and once from the search.
    EXPECT_EQ(kept, (std::vector<std::string>{a("x.txt"), a("x.txt")}));
    ASSERT_EQ(events_.skipped.size(), 1u);
    EXPECT_EQ(events_.skipped[0], std::make_pair(srNoFileToFreshen, a("1.log")));

    // The first run's skip of 1.log would otherwise make the count below 2.
    events_.skipped.clear();
    EXPECT_TRUE(Select({a("x.txt")}, [&](TZipWriter& w) {
                    w.ZipAction = zaFreshen;
                    // An archive that does not exist holds nothing to freshen, so the only file is
                    // skipped and no exception is raised.
                    w.SetZipName(dir_ / "none.zip");
                }).empty());
    EXPECT_EQ(events_.skipped.size(), 1u);
}

TEST_F(SelectionTree, BuildingFromAWildTreeEnds) {
    const std::string archive = dir_ / "wild.zip";
    std::vector<std::string> missing;
    const int count = test::ZipLines(archive, {">" + a("*")}, [&](TZipWriter& w) {
        // Both masks are opened so that the FIFO and the links get past selection and reach the
        // step that reads files. Opening a FIFO for reading normally waits for a writer, so a
        // build that tried it would hang.
        w.SetIncludeSysFiles(true);
        w.SetIncludeHiddenFiles(true);
        w.SetStorePaths(true);
        w.SetRelativePaths(true);
        // Stripping this root gives names such as sub/3.log, not the temporary directory's full
        // path.
        w.SetRootDir(a());
        w.OnNoSuchFile = [&](TObject*, const std::string& name) { missing.push_back(name); };
    });
    // Neither the FIFO nor the links name a file that could be read.
    EXPECT_EQ(count, 7);
    // These four and the seven packed files make up the eleven selected names. A member that
    // cannot be read is reported and passed over, and the build goes on.
    EXPECT_EQ(missing, (std::vector<std::string>{a("fifo"), a("loop1"), a("loop2"), a("up")}));
    std::vector<std::string> names;
    for (const test::PeerEntry& e : test::PythonInfoList(archive)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "1.log", "2.log", "old.bak", "sub/3.log", "sub/y.txt",
                                               "x.txt"}));
    EXPECT_EQ(test::UnzipTest(archive).exitCode, 0);
}

TEST(StoredPath, OneRuleForEveryForm) {
    struct Case {
        const char* file;
        std::function<void(TZipWriter&)> setup;
        const char* expected;
    };
    // A file stores no path by default, while a directory keeps its last part, since its entry
    // would otherwise have no name. Full paths lose the leading '/', and "/" itself leaves
    // nothing.
    const std::vector<Case> cases = {
        {"/data/sub/f.txt", {}, ""},
        {"/data/sub/f.txt", [](TZipWriter& w) { w.SetStorePaths(true); }, "data/sub/"},
        {"/data/sub/f.txt", [](TZipWriter& w) { w.SetStoreVolumes(true); }, "data/sub/"},
        {"/data/sub/f.txt",
         [](TZipWriter& w) {
             w.SetRelativePaths(true);
             w.SetRootDir("/data/");
         },
         "sub/"},
        {"/database/f.txt",
         [](TZipWriter& w) {
             w.SetRelativePaths(true);
             // A root counts only up to a whole path part: /data is a textual prefix of /database
             // but not its parent, so nothing is stripped and the result is database/.
             w.SetRootDir("/data");
         },
         "database/"},
        {"/data/sub/f.txt",
         [](TZipWriter& w) {
             w.SetRelativePaths(true);
             // Roots in this list match regardless of case, so /DATA/ is stripped from /data/sub/
             // and leaves sub/.
             w.RelativePathList().Add("/DATA/");
         },
         "sub/"},
        {"rel/f.txt", [](TZipWriter& w) { w.SetStorePaths(true); }, "rel/"},
        {"f.txt", [](TZipWriter& w) { w.SetStorePaths(true); }, ""},
        {"/data/sub/", {}, "sub/"},
        {"/data/sub/", [](TZipWriter& w) { w.SetStorePaths(true); }, "data/sub/"},
        {"/data/sub/",
         [](TZipWriter& w) {
             w.SetRelativePaths(true);
             // The root is the directory itself. Stripping it whole would leave an empty name, so
             // the last part is kept.
             w.SetRootDir("/data/sub/");
         },
         "sub/"},
        {"/", {}, ""},
    };
    for (const Case& c : cases) {
        TZipWriter writer(nullptr);
        if (c.setup) c.setup(writer);
        EXPECT_EQ(writer.GetStoredPath(c.file), c.expected) << c.file;
    }
}

TEST(NameLists, PatternsWithAndWithoutADelimiter) {
    TStringList patterns;
    patterns.Add("*.bak");
    patterns.Add("/tmp/keep/*");
    EXPECT_TRUE(MatchesNameList(patterns, "/anywhere/deep/OLD.BAK"));
    EXPECT_TRUE(MatchesNameList(patterns, "/tmp/keep/sub/file.txt"));
    EXPECT_FALSE(MatchesNameList(patterns, "/tmp/other/file.txt"));
    EXPECT_FALSE(MatchesNameList(TStringList(), "x"));
}

}  // namespace
}  // namespace orvuzip
