/*
 * Walks small temporary directory trees with TDirSearch and compares the names it reports, in
 * order, with fixed lists. A search is built from a start path, a file mask, a recursion switch
 * and an attribute mask, then NextFile is called until it returns an empty name. The shared
 * fixture builds the tree before each of its tests and turns results into paths relative to its
 * root, with directories recognised by their trailing slash.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <vector>

#include "archive/zsLib.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// The sum is 0x01 + 0x08 + 0x10 + 0x20; the hidden bit 0x02 and the system bit 0x04 are left out.
constexpr int kWriterMask = 0x39;  // read-only, volume, directory, archive: no hidden or system entries

// A tree with hidden entries, a FIFO, a link that loops back to its own
// directory, names without extensions and one ending in a dot.
class DirSearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"a.txt", "b.TXT", "c.log", "README", "trail.", ".hidden", "sub/d.txt",
                                 "sub/deeper/e.txt", ".hiddendir/x.txt", "data/2023/logs/x.log",
                                 "data/2023/logs/old/q.log", "data/2024/logs/y.log", "data/1999/logs/z.log",
                                 "data/2025/other/w.log", "data/2026/LOGS/v.log"})
            WriteFileBytes(root_ / file, file);
        ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0666), 0);
        // A walk that followed this link would meet the same directory again without end.
        ASSERT_EQ(::symlink(".", (root_ / "loop").c_str()), 0);
    }

    // Every result of a walk, names relative to the tree.
    std::vector<std::string> Walk(const std::string& start, const std::string& mask, bool recurse,
                                  int attr = kWriterMask) {
        TDirSearch search(start, mask, recurse, attr);
        std::vector<std::string> results;
        TSearchRec rec;
        std::string fullName;
        // An empty name is the only end signal, so NextFile has to be called once before the first
        // test and again after each result.
        for (search.NextFile(rec, fullName); !fullName.empty(); search.NextFile(rec, fullName)) {
            const bool isDir = fullName.back() == '/';
            if (!isDir) {
                EXPECT_EQ(rec.Name, ExtractFileName(fullName));
            }
            // Searching backwards from position 0 is a prefix test. Results of a relative start do
            // not carry the root and are kept as they are.
            results.push_back(fullName.rfind(root_.Path(), 0) == 0 ? fullName.substr(root_.Path().size())
                                                                    : fullName);
            // Stops a walk that runs in circles, so a mistake gives a failed comparison instead of
            // a test that hangs.
            if (results.size() > 1000) break;
        }
        return results;
    }

    TempDir root_;
};

using Names = std::vector<std::string>;

TEST_F(DirSearchTree, MasksSelectFilesByName) {
    // "*.*" also matches names without a dot, while "*." selects names with no extension. Letter
    // case is ignored when matching but counts in the order, so README precedes a.txt. Directories
    // are not reported without recursion.
    EXPECT_EQ(Walk(root_.Path(), "*.*", false), (Names{"README", "a.txt", "b.TXT", "c.log", "trail."}));
    EXPECT_EQ(Walk(root_.Path(), "*.", false), (Names{"README", "trail."}));
    EXPECT_EQ(Walk(root_.Path(), "*.TXT", false), (Names{"a.txt", "b.TXT"}));
    EXPECT_EQ(Walk(root_.Path() + "sub", "*.txt", false), (Names{"sub/d.txt"}));
}

TEST_F(DirSearchTree, RecursionReportsEachDirectoryBeforeItsContents) {
    // The mask filters files only: directories are reported and entered even when nothing in them
    // matches. Hidden ones are neither listed nor entered under the writer mask.
    EXPECT_EQ(Walk(root_.Path(), "*.txt", true),
              (Names{"a.txt", "b.TXT", "data/", "data/1999/", "data/1999/logs/", "data/2023/", "data/2023/logs/",
                     "data/2023/logs/old/", "data/2024/", "data/2024/logs/", "data/2025/", "data/2025/other/",
                     "data/2026/", "data/2026/LOGS/", "sub/", "sub/d.txt", "sub/deeper/", "sub/deeper/e.txt"}));
}

TEST_F(DirSearchTree, EveryEntryListedWhenTheMaskAllowsItAndLinksAreNeverFollowed) {
    const Names all = Walk(root_.Path(), "*.*", true, faAnyFile);
    for (const char* expected : {".hidden", ".hiddendir/", ".hiddendir/x.txt", "fifo", "loop", "sub/deeper/e.txt"})
        EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
    for (const std::string& name : all) EXPECT_EQ(name.find("loop/"), std::string::npos) << name;
    // The total is 15 files, 15 directories, the FIFO and the link.
    EXPECT_EQ(all.size(), 32u);  // each entry once
}

TEST_F(DirSearchTree, WildcardDirectoryComponentsLeadToTheStartDirectories) {
    // Each wildcard component is expanded against the tree. 2025 matches "2*" but has no "logs"
    // below it and drops out, while "LOGS" is accepted despite its case. The start directories
    // themselves are not reported.
    EXPECT_EQ(Walk(root_.Path() + "data/2*/logs/", "*.log", false),
              (Names{"data/2023/logs/x.log", "data/2024/logs/y.log", "data/2026/LOGS/v.log"}));
    EXPECT_EQ(Walk(root_.Path() + "data/2*/logs/", "*.log", true),
              (Names{"data/2023/logs/old/", "data/2023/logs/old/q.log", "data/2023/logs/x.log",
                     "data/2024/logs/y.log", "data/2026/LOGS/v.log"}));
    // The bracketed part stands for one character other than 2, which leaves only 1999.
    EXPECT_EQ(Walk(root_.Path() + "data/<!2>*/logs/", "*.*", false), (Names{"data/1999/logs/z.log"}));
    EXPECT_EQ(Walk(root_.Path() + "d?ta/*/other", "*", false), (Names{"data/2025/other/w.log"}));
}

TEST_F(DirSearchTree, RelativeWildcardStartBeginsInTheCurrentDirectory) {
    test::ScopedCurrentDir here(root_ / "data");
    EXPECT_EQ(Walk("*/logs/", "*.log", false),
              (Names{"1999/logs/z.log", "2023/logs/x.log", "2024/logs/y.log", "2026/LOGS/v.log"}));
}

TEST(DirSearch, MissingStartGivesNothingAndKeepsGivingNothing) {
    TempDir dir;
    TDirSearch search(dir / "missing", "*.*", true, faAnyFile);
    TSearchRec rec;
    // Starts non-empty to prove that NextFile clears it; the repeated calls show that a finished
    // search can be asked again.
    std::string fullName = "x";
    for (int i = 0; i < 3; ++i) {
        search.NextFile(rec, fullName);
        EXPECT_EQ(fullName, "");
    }
    TDirSearch wild(dir / "missing*/x/", "*.*", true, faAnyFile);
    wild.NextFile(rec, fullName);
    EXPECT_EQ(fullName, "");
}

TEST(DirSearch, DescendsAsDeepAsTheTreeGoes) {
    TempDir dir;
    std::string path;
    // Builds 40 nested directories, d0 to d39, so the innermost one is expected at depth 40,
    // counted from a start directory at 0.
    for (int level = 0; level < 40; ++level) path += "d" + std::to_string(level) + "/";
    WriteFileBytes(dir / (path + "deep.txt"), "deep");
    TDirSearch search(dir.Path(), "*.txt", true, kWriterMask);
    TSearchRec rec;
    std::string fullName;
    std::string found;
    int maxDepth = 0;
    for (search.NextFile(rec, fullName); !fullName.empty(); search.NextFile(rec, fullName)) {
        maxDepth = std::max(maxDepth, search.Depth());
        if (fullName.back() != '/') found = fullName;
    }
    EXPECT_EQ(found, dir / (path + "deep.txt"));
    EXPECT_EQ(maxDepth, 40);
}

TEST(DirSearch, SizeComesFromBothHalves) {
    TempDir dir;
    WriteFileBytes(dir / "f.bin", std::string(1234, 'x'));
    TDirSearch search(dir.Path(), "*.bin", false, kWriterMask);
    TSearchRec rec;
    std::string fullName;
    search.NextFile(rec, fullName);
    ASSERT_EQ(fullName, dir / "f.bin");
    EXPECT_EQ(SearchRecSize64(rec), 1234);
    // The high half counts units of 2^32, so 2 and 5 give 8589934597. The real file above covers
    // the case of a zero high half.
    rec.FindData.nFileSizeHigh = 2;
    rec.FindData.nFileSizeLow = 5;
    EXPECT_EQ(SearchRecSize64(rec), (int64_t(2) << 32) + 5);
}

}  // namespace
}  // namespace orvuzip
