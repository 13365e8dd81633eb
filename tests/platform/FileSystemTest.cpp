/*
 * Exercises directory search, attributes, dates, modes, links, path text and temporary files,
 * mostly against real files in a temporary directory that each test makes for itself. Much of the
 * starting state comes from plain POSIX calls such as chmod, symlink and utime, so the functions
 * under test are not judged by their own output alone. The current directory, the umask and TMPDIR
 * belong to the whole process: tests that change them must put them back, through a scoped object
 * or by hand, or later tests would see the change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::TempDir;

// A copy of what one search step found, kept because the search record is filled anew by the next
// step.
struct Listed {
    std::string name;
    int attr;
};

// Runs a whole search: a result of 0 means that rec holds an entry, and anything else ends the
// loop. FindClose is called even when FindFirst found nothing, so it has to accept a record from a
// failed search.
std::vector<Listed> ListAll(const std::string& pattern, int mask) {
    std::vector<Listed> out;
    TSearchRec rec;
    for (int r = FindFirst(pattern, mask, rec); r == 0; r = FindNext(rec)) out.push_back({rec.Name, rec.Attr});
    FindClose(rec);
    return out;
}

class FindFirstTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "b.txt" is made before "a.txt" so that a listing in order of creation would not pass for
        // a sorted one.
        test::WriteFileBytes(dir / "b.txt", "bb");
        test::WriteFileBytes(dir / "a.txt", "a");
        test::WriteFileBytes(dir / ".hidden", "");
        test::WriteFileBytes(dir / "ro", "");
        ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
        test::MakeDirs(dir / "sub");
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
        // Link targets are relative to the directory that holds the link, so these work whatever
        // the current directory is.
        ASSERT_EQ(::symlink("sub", (dir / "dirlink").c_str()), 0);
        ASSERT_EQ(::symlink("a.txt", (dir / "filelink").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    }
    TempDir dir;
};

TEST_F(FindFirstTest, AttributesAndOrderWithEveryBitInTheMask) {
    // "*.*" also matches names without a dot, such as "ro" and "sub", as it does on DOS.
    const std::vector<Listed> all = ListAll(dir / "*.*", faAnyFile);
    std::vector<std::string> names;
    for (const Listed& e : all) names.push_back(e.name);
    // The names come sorted, with "." and ".." in their place among them.
    const std::vector<std::string> expected = {".", "..", ".hidden", "a.txt", "b.txt", "dangling",
                                               "dirlink", "fifo", "filelink", "ro", "sub"};
    EXPECT_EQ(names, expected);
    auto attrOf = [&](const std::string& name) {
        for (const Listed& e : all)
            if (e.name == name) return e.attr;
        // A name that was not listed gives -1, which equals none of the attribute sets expected
        // below.
        return -1;
    };
    EXPECT_EQ(attrOf("."), faDirectory);
    EXPECT_EQ(attrOf(".hidden"), faArchive | faHidden);
    EXPECT_EQ(attrOf("a.txt"), faArchive);
    EXPECT_EQ(attrOf("ro"), faArchive | faReadOnly);
    EXPECT_EQ(attrOf("sub"), faDirectory);
    EXPECT_EQ(attrOf("fifo"), faSysFile);
    // A link to a directory counts as a system file, not as a directory, so a walk that descends
    // on faDirectory does not follow it. A link to a file takes the attributes of its target, and
    // a dangling one is a system file again.
    EXPECT_EQ(attrOf("dirlink"), faSysFile);
    EXPECT_EQ(attrOf("filelink"), faArchive);
    EXPECT_EQ(attrOf("dangling"), faSysFile);
}

TEST_F(FindFirstTest, MaskSelectsByHiddenSystemAndDirectoryBits) {
    std::vector<std::string> names;
    // Hidden, system and directory entries are left out unless the mask asks for them. The
    // read-only and archive bits do not narrow the result: "ro" and the plain files all appear.
    for (const Listed& e : ListAll(dir / "*.*", faReadOnly | faArchive)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "filelink", "ro"}));
    names.clear();
    for (const Listed& e : ListAll(dir / "*.txt", 0x39)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FindFirstTest, ExactNamesAndFailures) {
    TSearchRec rec;
    // A name without wildcards is a search with at most one match, which makes it a way to read
    // the size and attributes of a single file.
    ASSERT_EQ(FindFirst(dir / "b.txt", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "b.txt");
    EXPECT_EQ(rec.Size, 2);
    EXPECT_EQ(rec.FindData.nFileSizeLow, 2u);
    FindClose(rec);
    EXPECT_NE(FindFirst(dir / "missing", faAnyFile, rec), 0);
    EXPECT_NE(FindFirst(dir / "sub/", faAnyFile, rec), 0);  // a path ending in "/"
    EXPECT_NE(FindFirst(dir / "sub", 0x21, rec), 0);        // directory not in the mask
}

TEST(FileSystem, RenameNeverReplacesButReplaceFileDoes) {
    TempDir dir;
    test::WriteFileBytes(dir / "a", "new");
    test::WriteFileBytes(dir / "b", "old");
    // POSIX rename would silently replace "b", so RenameFile has to refuse a target that exists.
    // ReplaceFile is the call that overwrites, and it takes the source away.
    EXPECT_FALSE(RenameFile(dir / "a", dir / "b"));
    EXPECT_EQ(test::ReadFileBytes(dir / "b"), "old");
    EXPECT_TRUE(ReplaceFile(dir / "a", dir / "b"));
    EXPECT_EQ(test::ReadFileBytes(dir / "b"), "new");
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_TRUE(RenameFile(dir / "b", dir / "c"));
    // A replacement that fails for want of a source must leave the old target whole.
    EXPECT_FALSE(ReplaceFile(dir / "missing", dir / "c"));
    EXPECT_EQ(test::ReadFileBytes(dir / "c"), "new");
}

TEST(FileSystem, ForceDirectoriesCreatesParentsFirstAndKnowsItsLimits) {
    TempDir dir;
    test::WriteFileBytes(dir / "file", "");
    // The relative cases are resolved here, so anything they made would land in the temporary
    // directory.
    test::ScopedCurrentDir cwd(dir.Path());
    struct Case {
        std::string path;
        bool result;
        std::string madeDir;  // a directory that exists afterwards, when not empty
    };
    // The order matters: the second row relies on the directory made by the first. For "xy/sub"
    // the parent "xy" counts as done without being made, so making "sub" below it fails and the
    // result is false. "ab/" is down to two characters once its slash is gone.
    const Case cases[] = {
        {dir / "a/b/c/", true, dir / "a/b/c"},  // absolute: every parent is made
        {dir / "a", true, dir / "a"},            // exists already
        {"/", true, "/"},
        {"xy", true, ""},                        // shorter than 3: done, nothing made
        {"xy/sub", false, ""},                   // "xy" was never made, so "xy/sub" cannot be
        {"ab/", true, ""},
        {dir / "file/sub", false, ""},           // a file in the way
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForceDirectories(c.path), c.result) << c.path;
        if (!c.madeDir.empty()) {
            EXPECT_TRUE(DirectoryExists(c.madeDir)) << c.path;
        }
    }
    EXPECT_FALSE(DirectoryExists(dir / "xy"));
    // An empty name, and a relative name of three or more characters whose
    // first component is missing, run out of parent text.
    const auto failureOf = [](const std::string& path) -> std::string {
        try {
            ForceDirectories(path);
        } catch (const EInOutError& e) {
            return e.Message;
        }
        return "no exception";
    };
    // "abc/def" needs "abc" first, and "abc" has no parent text left, so the exception comes
    // before any directory is made.
    for (const std::string path : {"", "abc", "abc/def", "new/x"})
        EXPECT_EQ(failureOf(path), "Unable to create directory") << path;
    EXPECT_FALSE(DirectoryExists(dir / "abc"));
}

TEST(FileSystem, DatesAreLocalDosTimesClampedToTheDosRange) {
    TempDir dir;
    const std::string path = dir / "f";
    test::WriteFileBytes(path, "x");
    // DOS dates begin in 1980, so a file from 1970 is reported with the first date that can be
    // expressed.
    struct utimbuf old {0, 0};  // 1970
    ASSERT_EQ(::utime(path.c_str(), &old), 0);
    EXPECT_EQ(static_cast<uint32_t>(FileAge(path)), kFirstDosDateTime);
    // Year since 1980, month, day, hour, minute and seconds halved, each shifted to its place: 29
    // February 2024, 13:07:42. The seconds are even because DOS time counts in steps of two, so
    // the value survives the round trip unchanged.
    const uint32_t dos = (uint32_t(2024 - 1980) << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (7u << 5) | 21u;
    // Setting and reading both use local time, so the test holds in any time zone.
    ASSERT_EQ(FileSetDate(path, static_cast<int32_t>(dos)), 0);
    EXPECT_EQ(static_cast<uint32_t>(FileAge(path)), dos);
    EXPECT_EQ(FileAge(dir / "missing"), -1);
}

TEST(FileSystem, ReadOnlyAttributeIsTheOwnerWriteBit) {
    TempDir dir;
    const std::string path = dir / "f";
    test::WriteFileBytes(path, "x");
    ASSERT_EQ(FileSetAttr(path, faReadOnly | faArchive), 0);
    EXPECT_EQ(FileGetAttr(path), faReadOnly | faArchive);
    // Leaving faReadOnly out makes the file writable again; setting attributes replaces the
    // read-only state rather than adding to it.
    ASSERT_EQ(FileSetAttr(path, faArchive), 0);
    EXPECT_EQ(FileGetAttr(path), faArchive);
    EXPECT_EQ(FileGetAttr(dir / "none"), -1);
}

// An open file takes its attributes and mode through its handle as a path does.
TEST(FileSystem, AttributesAndModeOfAnOpenFile) {
    TempDir dir;
    const std::string path = dir / "f";
    test::WriteFileBytes(path, "x");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The change through the handle is checked through the path, so both must reach the same file.
    // faArchive comes back although it was not set, as it does for an ordinary file.
    EXPECT_EQ(FileSetAttr(fd, faReadOnly), 0);
    EXPECT_EQ(FileGetAttr(path), faReadOnly | faArchive);
    // The set-user-ID bit is dropped and the nine permission bits are kept: 04751 becomes 0751.
    // The check masks with 07777 so that a bit left over would show.
    EXPECT_EQ(FileSetMode(fd, 04751), 0);
    uint32_t mode = 0;
    ASSERT_TRUE(FileStatMode(path, mode));
    EXPECT_EQ(mode & 07777, 0751u);
    ::close(fd);
}

TEST(FileSystem, ModeWithAttrIsWhatFileSetAttrGives) {
    // Read-only takes the write bit from everyone, so 0666 becomes 0444. Clearing it gives write
    // back to the owner alone, so 0444 becomes 0644, not 0666. File type bits are stripped:
    // 0100640 gives 0640.
    EXPECT_EQ(ModeWithAttr(0644, faReadOnly), 0444u);
    EXPECT_EQ(ModeWithAttr(0666, faReadOnly | faArchive), 0444u);
    EXPECT_EQ(ModeWithAttr(0444, faArchive), 0644u);
    EXPECT_EQ(ModeWithAttr(0100640, 0), 0640u);
    TempDir dir;
    const std::string path = dir / "f";
    test::WriteFileBytes(path, "x");
    for (const uint32_t mode : {0600u, 0444u, 0751u, 0066u})
        for (const int attr : {0, faReadOnly}) {
            // The mode is set afresh in each round because FileSetAttr changed it in the round
            // before. The predicted mode must then equal the real one, even for 0066, which gives
            // the owner nothing.
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            ASSERT_EQ(FileSetAttr(path, attr), 0);
            uint32_t now = 0;
            ASSERT_TRUE(FileGetMode(path, now));
            EXPECT_EQ(now, ModeWithAttr(mode, attr)) << mode << " " << attr;
        }
}

// What the system gives a file made new is foretold only where the umask
// alone decides it: not below a default ACL, nor on a file system of other
// rules.
TEST(FileSystem, NewFileModesAreForetoldWhereTheUmaskAloneDecides) {
    const test::ScopedUmask mask(027);
    TNewFileModes modes;
    uint32_t bits = 0;
    // 0666 without the bits of 027 is 0640. In the second call the set-user-ID bit goes as well,
    // so 04755 gives 0750.
    ASSERT_TRUE(modes.LessUmask(0666, bits));
    EXPECT_EQ(bits, 0640u);
    ASSERT_TRUE(modes.LessUmask(04755, bits));
    EXPECT_EQ(bits, 0750u);

    TempDir dir;
    // Makes the file with a bare open and reports the mode the system gave it. O_EXCL matters: a
    // file already there would keep its old mode and prove nothing.
    const auto created = [](const std::string& path, uint32_t rights) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(rights));
        EXPECT_GE(fd, 0);
        ::close(fd);
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return static_cast<uint32_t>(st.st_mode & 0777);
    };
    ASSERT_TRUE(modes.UmaskDecidesIn(dir.Path()));
    EXPECT_EQ(created(dir / "plain", 0666), 0640u);

    test::MakeDirs(dir / "acl");
    // Checked only where a default ACL can be set, since not every file system takes one. The
    // umask would turn 0644 into 0640, but the file gets 0600, so a forecast from the umask would
    // be wrong here.
    if (test::SetDefaultAcl(dir / "acl", 6, 0, 0)) {
        EXPECT_FALSE(modes.UmaskDecidesIn(dir / "acl/"));
        EXPECT_EQ(created(dir / "acl/f", 0644), 0600u);  // neither the bits asked for less the umask
    }
    EXPECT_TRUE(modes.UmaskDecidesIn(dir.Path()));  // looked at once, still known
    EXPECT_FALSE(modes.UmaskDecidesIn("/proc/"));
    // A directory that cannot be looked at gives false, so the caller never relies on a forecast
    // for it.
    EXPECT_FALSE(modes.UmaskDecidesIn(dir / "missing/"));
}

TEST(FileSystem, InspectPathLooksOnceWithoutFollowingLinks) {
    TempDir dir;
    test::WriteFileBytes(dir / "file", "x");
    test::WriteFileBytes(dir / "locked", "x");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const struct {
        const char* name;
        TPathKind kind;
        bool readOnly;
    } cases[] = {{"missing", TPathKind::None, false}, {"file", TPathKind::File, false},
                 {"locked", TPathKind::File, true},   {"link", TPathKind::Link, false},
                 {"sub", TPathKind::Other, false}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the call has to write it in every case,
        // even for a missing path.
        bool readOnly = !c.readOnly;
        EXPECT_EQ(InspectPath(dir / c.name, readOnly), c.kind) << c.name;
        EXPECT_EQ(readOnly, c.readOnly) << c.name;
    }
}

// The base may itself be a link; only the components below it count.
TEST(FileSystem, LinkOnPathBelowLooksAtEachComponentUnderTheBase) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "real/d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "real/d/e").c_str(), 0755), 0);
    test::WriteFileBytes(dir / "real/file", "x");
    // Leads back up to the temporary directory. A path through it is reported as soon as the link
    // is met, so "x/y" behind it need not exist.
    ASSERT_EQ(::symlink("../..", (dir / "real/d/link").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir / "base").c_str()), 0);
    const struct {
        const char* below;
        bool link;
    } cases[] = {{"", false},          {"d", false},           {"d/e/", false},     {"d//e", false},
                 {"d/link", true},     {"d/link/", true},      {"d//link/x/y", true}, {"missing/link", false},
                 {"file/link", false}, {"d/e/missing", false}};
    for (const auto& c : cases) EXPECT_EQ(LinkOnPathBelow(dir / "base", c.below), c.link) << c.below;
}

TEST(FileSystem, PathParts) {
    // These work on the text alone; none of the paths has to exist.
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(ExtractFileName("c:d"), "c:d");  // ":" is an ordinary character
    EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(ExtractFileDir("/c.txt"), "/");
    // A dot in a directory name does not start an extension; only the last component counts, and
    // in it the last dot.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("x.tar.gz"), ".gz");
    EXPECT_EQ(ChangeFileExt("/a/x.zip", ".zfc"), "/a/x.zfc");
    EXPECT_EQ(ChangeFileExt("/a/x", ".zfc"), "/a/x.zfc");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    // The root keeps its slash, because without it the path would be empty.
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
    // "." and the empty component vanish and ".." takes "b" with it. In the next case ".." at the
    // root stays at the root, and the trailing slash is kept.
    EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
    EXPECT_EQ(ExpandFileName("/../x/"), "/x/");
}

TEST(FileSystem, ExpandFileNameResolvesAgainstTheCurrentDirectory) {
    TempDir dir;
    test::ScopedCurrentDir cd(dir.Path());
    EXPECT_EQ(ExpandFileName("x/../y"), ExpandFileName(GetCurrentDir() + "/y"));
    // Two different texts for one directory: the comparison is of what they lead to, not of the
    // names.
    EXPECT_TRUE(SameFile(".", dir.Path()));
}

TEST(FileSystem, AFileKeepsItsIdAcrossARenameAndAnotherFileHasItsOwn) {
    TempDir dir;
    test::WriteFileBytes(dir / "a", "a");
    test::WriteFileBytes(dir / "b", "b");
    TFileId a, renamed, b;
    ASSERT_TRUE(GetFileId(dir / "a", a));
    // "b" exists alongside the renamed file, so the two ids cannot match through a number being
    // used again.
    ASSERT_TRUE(RenameFile(dir / "a", dir / "c"));
    ASSERT_TRUE(GetFileId(dir / "c", renamed));
    ASSERT_TRUE(GetFileId(dir / "b", b));
    EXPECT_EQ(a, renamed);
    EXPECT_NE(a, b);
    EXPECT_FALSE(GetFileId(dir / "a", a));
}

// A link leads, through every link on its way, to the absolute name of a
// file; anything else leads nowhere.
TEST(FileSystem, ResolveLinkNamesTheFileALinkLeadsTo) {
    TempDir dir;
    test::MakeDirs(dir / "store");
    test::WriteFileBytes(dir / "store/real.zip", "r");
    ASSERT_EQ(::symlink("store/real.zip", (dir / "near").c_str()), 0);
    // Goes through two links: "chain" leads to "near", and that to the file. Each target is read
    // relative to the directory of its own link.
    ASSERT_EQ(::symlink("../near", (dir / "store/chain").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
    // The temporary directory may itself lie behind a link, so the expected name is resolved in
    // full before comparing.
    const std::string real = std::filesystem::canonical(dir / "store/real.zip").string();
    EXPECT_EQ(ResolveLink(dir / "near"), real);
    EXPECT_EQ(ResolveLink(dir / "store/chain"), real);
    test::ScopedCurrentDir cd(dir / "store");
    EXPECT_EQ(ResolveLink("chain"), real);
    // A plain file gives an empty result even though it exists, so the caller can tell "not a
    // link" from a link that was followed.
    for (const std::string& none : {dir / "store/real.zip", dir / "dangling", dir / "absent", std::string()})
        EXPECT_EQ(ResolveLink(none), "") << none;
}

TEST(FileSystem, TempFilesAreCreatedNeverGuessed) {
    TempDir dir;
    std::string a, b;
    ASSERT_TRUE(CreateTempFile(dir.Path(), "ZTP", a));
    // The first file is still there, so the second call has to settle on another name.
    ASSERT_TRUE(CreateTempFile(dir.Path(), "ZTP", b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(FileExists(a));
    EXPECT_EQ(ExtractFileName(a).substr(0, 3), "ZTP");
    EXPECT_EQ(ExtractFileExt(a), ".TMP");
    // a still holds the first name here; failure must clear it, so that no caller goes on to use a
    // file it did not get.
    EXPECT_FALSE(CreateTempFile(dir / "missing", "ZTP", a));
    EXPECT_TRUE(a.empty());
}

TEST(FileSystem, TempPathFollowsTmpdirWhenItIsADirectory) {
    TempDir dir;
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer is used
    // afterwards just to tell whether TMPDIR was set at all, so that an unset variable is removed
    // again rather than left empty.
    const std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_EQ(GetTempPath(), dir.Path());
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    // A TMPDIR that names no directory is ignored in favour of the fixed default.
    EXPECT_EQ(GetTempPath(), "/tmp/");
    if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace orvuzip
