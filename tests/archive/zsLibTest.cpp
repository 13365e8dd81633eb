/*
 * Runs the archive library's file helpers against real temporary files: the buffered stream,
 * kernel copies, DOS dates, renames and moves, drive labels, path names and the message pump. A
 * typical test prepares files in a TempDir, calls one helper and compares the bytes, positions or
 * names that result. Tests that need a second file system use a writable /dev/shm and are skipped
 * without one. Registered drives and the pump hook are shared state, so the tests that set them
 * clear them before they end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/zsLib.h"
#include "archive/zsSmall.h"
#include "platform/DateTime.h"
#include "platform/Drives.h"
#include "platform/Exceptions.h"
#include "platform/UserInterface.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// ---- The archive file stream ----

// Counts the commits to the disk that Close asks for.
class CountingFileStream : public TLFNFileStream {
public:
    using TLFNFileStream::TLFNFileStream;
    int commits = 0;

protected:
    // Forwards to the base class so that the real commit still happens. The count rises first, so
    // a commit that fails is counted too.
    bool CommitToDisk(THandleStream& stream) override {
        ++commits;
        return TLFNFileStream::CommitToDisk(stream);
    }
};

TEST(ArchiveFileStream, PendingBytesReachTheFileOnlyWhenFlushed) {
    TempDir dir;
    const std::string path = dir / "new.bin";
    TLFNFileStream stream(path, fmCreate);
    stream.WriteBuffer("abc", 3);
    EXPECT_EQ(stream.GetSize(), 3);
    // Reading through the path bypasses the stream's buffer. The three bytes already count in
    // GetSize, yet the file itself is still empty.
    EXPECT_EQ(ReadFileBytes(path), "");
    stream.Close();
    EXPECT_EQ(ReadFileBytes(path), "abc");
}

// The 7 bytes fit in the 64-byte buffer and the inner scope ends without a Close, so nothing but
// the destructor can have written them.
TEST(ArchiveFileStream, DestructionWritesPendingBytesBeforeTheFileCloses) {
    TempDir dir;
    const std::string path = dir / "kept.bin";
    { TLFNFileStream stream(path, fmCreate, true, 64); stream.WriteBuffer("pending", 7); }
    EXPECT_EQ(ReadFileBytes(path), "pending");
}

TEST(ArchiveFileStream, FlushOnCloseOnlyWithWriteAccess) {
    TempDir dir;
    const std::string path = dir / "f.bin";
    WriteFileBytes(path, "data");
    // Every mode is tried with the flush requested. The share bits must not be taken for write
    // access, which is why fmOpenRead appears a second time with fmShareDenyWrite.
    const struct {
        uint16_t mode;
        bool kept;
    } cases[] = {
        {fmOpenRead, false}, {fmOpenRead | fmShareDenyWrite, false}, {fmOpenWrite, true},
        {fmOpenReadWrite, true}, {fmCreate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TLFNFileStream stream(path, c.mode, true);
        EXPECT_EQ(stream.FlushOnClose, c.kept);
        TLFNFileStream quiet(path, c.mode, false);
        EXPECT_FALSE(quiet.FlushOnClose);
    }
}

TEST(ArchiveFileStream, CommitsOnceWhenAnythingWasWritten) {
    TempDir dir;
    {
        // Creating the file with the flush requested is not enough for a commit; something has to
        // be written first.
        CountingFileStream untouched(dir / "a.bin", fmCreate, true);
        untouched.Close();
        EXPECT_EQ(untouched.commits, 0);
    }
    CountingFileStream stream(dir / "b.bin", fmCreate, true);
    // The empty write and the second Close must add nothing: the single byte accounts for the one
    // commit.
    stream.Write("", 0);
    stream.WriteBuffer("x", 1);
    stream.Close();
    stream.Close();
    EXPECT_EQ(stream.commits, 1);
}

TEST(ArchiveFileStream, CloseNamesTheFileWhenPendingBytesCannotBeWritten) {
    TempDir dir;
    const std::string path = dir / "readonly-handle.bin";
    WriteFileBytes(path, "data");
    TLFNFileStream stream(path, fmOpenRead);
    EXPECT_EQ(stream.Write("abc", 3), 3);  // buffered; the file refuses it later
    try {
        stream.Close();
        ADD_FAILURE() << "Close did not raise";
    } catch (const EWriteError& e) {
        // The message has to carry both the path and the system's reason. EBADF is what a write to
        // a descriptor opened for reading gives.
        EXPECT_NE(e.Message.find(path), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find(SysErrorMessage(EBADF)), std::string::npos) << e.Message;
    }
    EXPECT_EQ(ReadFileBytes(path), "data");
}

TEST(ArchiveFileStream, FilesThatCannotBeOpenedRaiseThePlatformErrors) {
    TempDir dir;
    EXPECT_THROW(TLFNFileStream(dir / "missing", fmOpenRead), EFOpenError);
    EXPECT_THROW(TLFNFileStream(dir / "no/such/dir/file", fmCreate), EFCreateError);
}

TEST(ArchiveFileStream, SetSizePresizesTheFile) {
    TempDir dir;
    const std::string path = dir / "sized.bin";
    TLFNFileStream stream(path, fmCreate);
    stream.SetSize(1000);
    // SetSize leaves the position at the new end, so code that presizes a file must seek back
    // before writing from its start.
    EXPECT_EQ(stream.GetPosition(), 1000);
    EXPECT_EQ(GetStreamSize(stream), 1000);
    stream.Close();
    EXPECT_EQ(ReadFileBytes(path).size(), 1000u);
}

TEST(ArchiveFileStream, StreamSizeKeepsThePositionAndHandleIsTheFiles) {
    TempDir dir;
    const std::string path = dir / "h.bin";
    WriteFileBytes(path, "0123456789");
    TLFNFileStream stream(path, fmOpenRead);
    char c;
    // Moves the position off zero, so that a size query which seeks to the end and forgets to
    // return would be noticed.
    stream.ReadBuffer(&c, 1);
    EXPECT_EQ(GetStreamSize(stream), 10);
    EXPECT_EQ(stream.GetPosition(), 1);
    struct stat byHandle {}, byName {};
    ASSERT_EQ(::fstat(LFNStreamHandle(stream), &byHandle), 0);
    ASSERT_EQ(::stat(path.c_str(), &byName), 0);
    // Equal inode numbers show that the handle belongs to the file that was opened by name.
    EXPECT_EQ(byHandle.st_ino, byName.st_ino);
    TMemoryStream memory;
    EXPECT_EQ(LFNStreamHandle(memory), -1);
}

// ---- Copies inside the kernel ----

// The source has read-ahead beyond its position and the destination holds
// unflushed bytes; the copy starts at both logical positions and leaves
// both streams where a read and a write would have, so that reading and
// writing simply go on. Sharing is done in full or not at all on these
// offsets (1000 and 1000 lie alike across pages, and the range holds whole
// pages): where the file system shares no extents, the rest of the copy
// goes through the buffer.
TEST(KernelCopy, StartsAtBothLogicalPositionsAndLeavesBothStreamsPastTheBytes) {
    const std::string data = test::RandomBytes(200000, 7);
    const struct {
        const char* name;
        int64_t (*copy)(TStream&, TStream&, int64_t);
        bool always;  // copies in full on any local file system
    } cases[] = {{"copy", CopyInKernel, true}, {"share", ShareInKernel, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir / "src", data);
        TLFNFileStream source(dir / "src", fmOpenRead);
        TLFNFileStream dest(dir / "dst", fmCreate);
        std::string head(1000, '\0');
        source.ReadBuffer(head.data(), 1000);
        // This check and the one on the destination guard the premise of the test: with empty
        // buffers, the logical and the kernel's file positions would agree and prove little.
        ASSERT_EQ(source.State(), bufReading);
        const std::string header(1000, 'h');
        dest.WriteBuffer(header.data(), 1000);
        ASSERT_EQ(dest.State(), bufWriting);

        constexpr int64_t kCount = 150000;
        const int64_t copied = c.copy(source, dest, kCount);
        if (c.always) EXPECT_EQ(copied, kCount);
        else EXPECT_TRUE(copied == 0 || copied == kCount) << copied;
        // Both positions advance by what was really copied, so a result of 0 leaves them at 1000.
        EXPECT_EQ(source.GetPosition(), 1000 + copied);
        EXPECT_EQ(dest.GetPosition(), 1000 + copied);
        // Finishes a refused share through the buffer. This works because the positions are still
        // where the kernel copy would have started.
        if (copied < kCount) dest.CopyFrom(source, kCount - copied);
        char next[4];
        source.ReadBuffer(next, 4);
        // The next read must come from offset 151000. Read-ahead kept from before the copy would
        // return bytes from just after offset 1000 instead.
        EXPECT_EQ(std::string(next, 4), data.substr(1000 + kCount, 4));
        dest.WriteBuffer("tail", 4);
        dest.Close();
        // The file holds 1000 + 150000 + 4 bytes. Comparing inside EXPECT_TRUE keeps a failure
        // from printing them all.
        EXPECT_TRUE(ReadFileBytes(dir / "dst") == header + data.substr(1000, kCount) + "tail");
    }
}

// A memory stream has no file, and a simulated medium counts the room its
// writes take: the kernel copies nothing for them and moves no position.
TEST(KernelCopy, NothingForStreamsWithoutAFileOrWritesToAMedium) {
    TempDir dir;
    WriteFileBytes(dir / "src", test::RandomBytes(50000, 8));
    TLFNFileStream file(dir / "src", fmOpenRead);
    TMemoryStream memory;
    memory.WriteBuffer("0123456789", 10);
    EXPECT_EQ(CopyInKernel(memory, file, 5), 0);
    EXPECT_EQ(CopyInKernel(file, memory, 5), 0);
    // The position stays at 10, where the write left it, although the memory stream was once the
    // source and once the destination.
    EXPECT_EQ(memory.GetPosition(), 10);
    EXPECT_EQ(file.GetPosition(), 0);

    const std::string root = dir / "floppy";
    RegisterDrive(root, DRIVE_REMOVABLE);
    InsertMedium(root, std::make_shared<TSimulatedMedium>(dir / "disk", "PKBACK# 001", 1457664));
    {
        // The 40000 bytes would fit on the medium's 1457664, so lack of room is not what makes the
        // copies return 0. The inner scope closes this stream before the drives are unregistered.
        TLFNFileStream onMedium(root + "/part.zip", fmCreate);
        EXPECT_EQ(CopyInKernel(file, onMedium, 40000), 0);
        EXPECT_EQ(ShareInKernel(file, onMedium, 40000), 0);
        EXPECT_EQ(onMedium.GetPosition(), 0);
        EXPECT_EQ(file.GetPosition(), 0);
    }
    UnregisterAllDrives();
}

// ---- Dates ----

TDateTime DateOf(int year, int month, int day, int hour, int minute, int second) {
    // A TDateTime holds the day in its whole part and the time of day in its fraction, so the two
    // encoded halves can simply be added. A failed encoding is reported but leaves that half at 0.
    TDateTime date = 0, time = 0;
    EXPECT_TRUE(TryEncodeDate(year, month, day, date));
    EXPECT_TRUE(TryEncodeTime(hour, minute, second, 0, time));
    return date + time;
}

TEST(FileDates, DatesOfFilesDirectoriesAndMissingPaths) {
    TempDir dir;
    const std::string sub = dir / "sub";
    test::MakeDirs(sub);
    // The DOS format packs the year since 1980 from bit 25, the month from bit 21, the day from
    // bit 16, the hour from bit 11 and the minute from bit 5. Seconds are stored halved, so the
    // final 10 reads back as 20.
    const uint32_t dos = (uint32_t(2021 - 1980) << 25) | (7u << 21) | (14u << 16) | (9u << 11) | (30u << 5) | 10u;
    ASSERT_EQ(FileSetDate(sub, static_cast<int32_t>(dos)), 0);
    EXPECT_EQ(GetFileDosDateTime(sub), static_cast<int32_t>(dos));
    EXPECT_DOUBLE_EQ(GetFileDateTime(sub + "/"), DateOf(2021, 7, 14, 9, 30, 20));

    EXPECT_EQ(GetFileDosDateTime(dir / "missing"), -1);
    // A path without a file gives a date far in the future instead of an error, and the packed
    // query gives -1. Callers that compare dates must expect a missing file to look newer than
    // real ones.
    EXPECT_DOUBLE_EQ(GetFileDateTime(dir / "missing"), DateOf(2099, 12, 31, 23, 59, 58));
    EXPECT_DOUBLE_EQ(GetFileDateTime(""), DateOf(2099, 12, 31, 23, 59, 58));
}

TEST(FileDates, AFileDatedBefore1980StillExists) {
    TempDir dir;
    const std::string path = dir / "old.txt";
    WriteFileBytes(path, "x");
    // 365 days after the epoch is 1 January 1971, which DOS dates cannot express. The result must
    // be raised to the start of 1980 and not fall back to the 2099 date of a missing file.
    // UTIME_OMIT leaves the access time alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};  // 1971
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(DoFileExists(path));
    EXPECT_DOUBLE_EQ(GetFileDateTime(path), DateOf(1980, 1, 1, 0, 0, 0));
}

TEST(FileDates, AStreamGivesTheDateOfItsFileAsItsPathDoes) {
    TempDir dir;
    const std::string path = dir / "a.zip";
    WriteFileBytes(path, "x");
    // DOS times have two-second steps, so an odd second must be rounded. The stream and the path
    // have to round it the same way, or an archive would seem to differ in date from itself.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000001, 0}};  // an odd second
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    TLFNFileStream archive(path, fmOpenRead);
    EXPECT_DOUBLE_EQ(GetStreamFileDateTime(archive), GetFileDateTime(path));
    TFileStream plain(path, fmOpenRead);
    EXPECT_DOUBLE_EQ(GetStreamFileDateTime(plain), GetFileDateTime(path));
    TMemoryStream memory;
    EXPECT_DOUBLE_EQ(GetStreamFileDateTime(memory), DateOf(2099, 12, 31, 23, 59, 58));
}

// ---- Files and directories ----

TEST(Files, ExistenceTests) {
    TempDir dir;
    WriteFileBytes(dir / "file", "x");
    test::MakeDirs(dir / "sub");
    // A symbolic link is followed: one that leads to a directory counts as a directory and not as
    // a file.
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    const std::string cwd = GetCurrentDir();
    const struct {
        std::string path;
        bool file, directory;
    } cases[] = {
        {dir / "file", true, false},   {dir / "sub", false, true}, {dir / "sub/", false, true},
        {dir / "link", false, true},   {dir / "missing", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DoFileExists(c.path), c.file);
        EXPECT_EQ(DoDirectoryExists(c.path), c.directory);
        EXPECT_EQ(DirExists(c.path), c.directory);
    }
    // The directory tests must not leave the process in another directory. GetDriveDir gives this
    // same directory for drive 0 and drive 3, so the number makes no difference.
    EXPECT_EQ(GetCurrentDir(), cwd);
    EXPECT_EQ(GetDriveDir(0), cwd);
    EXPECT_EQ(GetDriveDir(3), cwd);
}

TEST(Files, ForceDirsCreatesEveryMissingLevel) {
    TempDir dir;
    ForceDirs(dir / "a/b/c/");
    EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
    MakeDirectories(dir / "a/x");
    EXPECT_TRUE(DirectoryExists(dir / "a/x"));

    WriteFileBytes(dir / "plain", "x");
    ForceDirs(dir / "plain/below");  // fails quietly
    EXPECT_FALSE(DirectoryExists(dir / "plain/below"));
}

TEST(Files, ForceDirsTakesTwoCharacterNamesAsExisting) {
    TempDir dir;
    // The names must be relative for this test: below an absolute temporary path, "ab" would never
    // be a two-character path on its own.
    test::ScopedCurrentDir here(dir.Path());
    // "ab" is two characters long and is taken to exist, so it is not created and "cd" has no
    // parent to be made in. Once "ab" is really there the same call succeeds, while the three
    // characters of "abc" are created normally.
    ForceDirs("ab/cd");
    EXPECT_FALSE(DirectoryExists(dir / "ab"));
    test::MakeDirs(dir / "ab");
    ForceDirs("ab/cd");
    EXPECT_TRUE(DirectoryExists(dir / "ab/cd"));
    ForceDirs("abc/de");
    EXPECT_TRUE(DirectoryExists(dir / "abc/de"));
}

TEST(Files, RenameReplacesTheDestinationInOneStep) {
    TempDir dir;
    WriteFileBytes(dir / "new.zip", "new");
    WriteFileBytes(dir / "old.zip", "old");
    EXPECT_TRUE(RenameOnSameDrive(dir / "new.zip", dir / "old.zip"));
    EXPECT_EQ(ReadFileBytes(dir / "old.zip"), "new");
    EXPECT_FALSE(PathExists(dir / "new.zip"));
    // No set-aside copy of the old destination may remain under the "$$$" name.
    EXPECT_FALSE(PathExists(dir / "old.zip$$$"));

    // A rename that cannot happen leaves the destination as it was.
    EXPECT_FALSE(RenameOnSameDrive(dir / "missing.zip", dir / "old.zip"));
    EXPECT_EQ(ReadFileBytes(dir / "old.zip"), "new");
    test::MakeDirs(dir / "adir");
    EXPECT_FALSE(RenameOnSameDrive(dir / "old.zip", dir / "adir"));
    EXPECT_EQ(ReadFileBytes(dir / "old.zip"), "new");
    // SetErrorMode returns the mode it replaces, so a 0 here shows that the renames put back
    // whatever they changed.
    EXPECT_EQ(SetErrorMode(0), 0u);  // restored
}

// A directory on another file system than the temporary directory, or "".
std::string OtherFileSystemDir(const TempDir& dir) {
    // Different device numbers mean that a rename between the two directories fails, which forces
    // the copying path. The result ends in a slash because callers append a file name directly.
    struct stat here {}, there {};
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return "";
    if (here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) return "";
    return "/dev/shm/";
}

// A name in another directory that removes itself.
struct ScopedPath {
    std::string path;
    // Runs when a check fails or an exception leaves the test as well. A path that was never
    // created makes unlink fail, which is ignored.
    ~ScopedPath() { ::unlink(path.c_str()); }
};

TEST(Files, MoveOrCopyMovesOnTheSameFileSystem) {
    TempDir dir;
    WriteFileBytes(dir / "src", "content");
    WriteFileBytes(dir / "dst", "old");
    MoveOrCopyFile(dir / "src", dir / "dst");
    EXPECT_EQ(ReadFileBytes(dir / "dst"), "content");
    EXPECT_FALSE(PathExists(dir / "src"));
}

TEST(Files, MoveOrCopyCopiesAcrossFileSystems) {
    TempDir dir;
    const std::string other = OtherFileSystemDir(dir);
    if (other.empty()) GTEST_SKIP() << "no second file system to copy to";
    // The process number keeps test runs going on at the same time from sharing a destination.
    ScopedPath dest{other + "orvuzip-copy-" + std::to_string(::getpid())};
    WriteFileBytes(dir / "src", test::RandomBytes(100000, 3));
    MoveOrCopyFile(dir / "src", dest.path);
    // RandomBytes gives the same bytes for the same arguments, so the expected content can be
    // generated again.
    EXPECT_EQ(ReadFileBytes(dest.path), test::RandomBytes(100000, 3));
    // Unlike a move on one file system, a copy leaves the source in place, and removing it is up
    // to the caller.
    EXPECT_TRUE(PathExists(dir / "src"));

    // A copy of zero bytes counts as a failure, so an empty source raises an error that names both
    // paths.
    WriteFileBytes(dir / "empty", "");
    try {
        MoveOrCopyFile(dir / "empty", dest.path);
        ADD_FAILURE() << "an empty copy did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Error: Could not copy from " + (dir / "empty") + " -> " + dest.path);
    }
    EXPECT_THROW(MoveOrCopyFile(dir / "missing", dest.path), EFOpenError);
}

TEST(Files, MoveOrCopyNeverCopiesAFileOntoItself) {
    TempDir dir;
    const std::string other = OtherFileSystemDir(dir);
    if (other.empty()) GTEST_SKIP() << "no second file system to link from";
    // The link cannot be renamed over from here, and leads back to the source.
    ScopedPath link{other + "orvuzip-self-" + std::to_string(::getpid())};
    WriteFileBytes(dir / "src", "precious");
    ASSERT_EQ(::symlink((dir / "src").c_str(), link.path.c_str()), 0);
    // Creating the destination through the link would empty the source before a byte was read. The
    // refusal must therefore come before the destination is opened, which the content check below
    // confirms.
    EXPECT_THROW(MoveOrCopyFile(dir / "src", link.path), Exception);
    EXPECT_EQ(ReadFileBytes(dir / "src"), "precious");
}

// ---- Drives and names ----

TEST(Drives, LabelsAndTypesComeFromTheDriveQueries) {
    EXPECT_FALSE(IsRemovableDrive("/"));
    EXPECT_EQ(GetDiskLabel("/"), "");
    EXPECT_FALSE(SetDiskLabel("/", "X"));

    TempDir dir;
    const std::string root = dir / "floppy";
    RegisterDrive(root, DRIVE_REMOVABLE);
    auto medium = std::make_shared<TSimulatedMedium>(dir / "disk", "PKBACK# 001", 1457664);
    InsertMedium(root, medium);
    EXPECT_TRUE(IsRemovableDrive(root + "/"));
    EXPECT_EQ(GetDiskLabel(root + "/"), "PKBACK# 001");
    // Fourteen characters are more than the 11 of a FAT volume label. Such a label reads as empty
    // and is not cut short.
    medium->Label = "FOURTEEN-CHARS";
    EXPECT_EQ(GetDiskLabel(root + "/"), "");
    EXPECT_TRUE(SetDiskLabel(root + "/", "PKBACK# 002"));
    EXPECT_EQ(medium->Label, "PKBACK# 002");
    // Write protection refuses the change and leaves the earlier label standing.
    medium->WriteProtected = true;
    EXPECT_FALSE(SetDiskLabel(root + "/", "PKBACK# 003"));
    EXPECT_EQ(medium->Label, "PKBACK# 002");
    EjectMedium(root);
    EXPECT_EQ(GetDiskLabel(root + "/"), "");
    // Registering a root again replaces its type. The drive is empty by now, so the answer comes
    // from the type and not from a medium: a CD-ROM counts as removable, a network drive does not.
    RegisterDrive(root, DRIVE_CDROM);
    EXPECT_TRUE(IsRemovableDrive(root + "/"));
    RegisterDrive(root, DRIVE_REMOTE);
    EXPECT_FALSE(IsRemovableDrive(root + "/"));
    UnregisterAllDrives();
}

TEST(Names, TempFileNamesAreMadeByCreatingTheFile) {
    TempDir dir;
    // The file is created along with its name, which reserves it: the second call finds the first
    // name taken and must choose another. Callers own the files and have to delete them.
    const std::string first = MakeTempFileName(dir.Path());
    const std::string second = MakeTempFileName(dir.Path());
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(ExtractFilePath(name), dir.Path());
        EXPECT_EQ(ExtractFileName(name).substr(0, 3), "ZTP");
        EXPECT_EQ(ExtractFileExt(name), ".TMP");
        EXPECT_TRUE(FileExists(name));
    }
    // Where no file can be created the result is an empty name, not an exception.
    EXPECT_EQ(MakeTempFileName(dir / "missing"), "");
}

TEST(Names, ConvertPathNamesRebuildsComponentByComponent) {
    TempDir dir;
    test::MakeDirs(dir / "Program Files");
    WriteFileBytes(dir / "Program Files/x.txt", "x");
    const std::string base = dir.Path();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {base + "Program Files/x.txt", base + "Program Files/x.txt"},
        {base + "Program Files/", base + "Program Files/"},
        {base + "missing/deeper", base + "missing/deeper"},
        {base + "Program Files//x.txt", base + "Program Files//x.txt"},
        {"/", "/"},
        {"", ""},
    };
    // Both modes must give the same text back. Doubled and trailing slashes and components that do
    // not exist have to survive the split and the rebuilding.
    for (uint8_t longNames : {uint8_t(0), kLongPathNames})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " / " + std::to_string(longNames));
            EXPECT_EQ(ConvertPathNames(c.path, longNames), c.expected);
        }
    test::ScopedCurrentDir here(dir / "Program Files");
    EXPECT_EQ(ConvertPathNames("x.txt", kLongPathNames), "x.txt");
}

TEST(Messages, ProcessPendingMessagesRunsThePump) {
    int pumps = 0;
    bool quit = false;
    // The hook refers to local variables, so it must be cleared before this test returns. Its
    // result is passed on as the answer of ProcessPendingMessages, and without a hook that answer
    // is false.
    SetMessagePumpHook([&] {
        ++pumps;
        return quit;
    });
    EXPECT_FALSE(ProcessPendingMessages());
    quit = true;
    EXPECT_TRUE(ProcessPendingMessages());
    EXPECT_EQ(pumps, 2);
    SetMessagePumpHook(nullptr);
    EXPECT_FALSE(ProcessPendingMessages());
}

}  // namespace
}  // namespace orvuzip
