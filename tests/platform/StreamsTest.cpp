#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::TempDir;

TEST(FileStream, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    test::MakeDirs(dir / "sub");
    for (const std::string name : {"fifo", "sub", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(TFileStream(dir / name, fmOpenRead), EFOpenError);
    }
    EXPECT_THROW(TFileStream(dir / "fifo", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream("/dev/null", fmOpenReadWrite), EFOpenError);
}

TEST(FileStream, ReadOnlyFileIsNeverOpenedForWriting) {
    TempDir dir;
    const std::string path = dir / "ro.txt";
    test::WriteFileBytes(path, "keep");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_THROW(TFileStream(path, fmOpenWrite), EFOpenError);
    EXPECT_THROW(TFileStream(path, fmCreate), EFCreateError);
    EXPECT_EQ(test::ReadFileBytes(path), "keep");  // not truncated
    TFileStream reader(path, fmOpenRead);
    EXPECT_EQ(reader.GetSize(), 4);
}

TEST(FileStream, ErrorTextNamesTheFileAndTheReason) {
    TempDir dir;
    try {
        TFileStream(dir / "none", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message.find(dir / "none"), std::string::npos);
        EXPECT_NE(e.Message.find("No such file"), std::string::npos);
    }
}

// A read the system refuses raises, naming the file and the reason; only
// the end of the data gives a short count. Reading this process's memory
// from address 0 fails with an input-output error.
TEST(FileStream, AReadErrorRaisesAndTheEndOfTheDataDoesNot) {
    char buffer[64];
    TFileStream memory("/proc/self/mem", fmOpenRead);
    try {
        memory.Read(buffer, sizeof buffer);
        FAIL() << "no read error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, "Cannot read file \"/proc/self/mem\". " + SysErrorMessage(EIO));
    }

    TempDir dir;
    test::WriteFileBytes(dir / "short", "abc");
    TFileStream file(dir / "short", fmOpenRead);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);

    // A descriptor open for writing only cannot be read.
    THandleStream writeOnly(::open((dir / "short").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_THROW(writeOnly.Read(buffer, sizeof buffer), EReadError);
    ::close(writeOnly.Handle());
}

TEST(FileStream, CreateNewNeverTouchesAnExistingFile) {
    TempDir dir;
    const std::string path = dir / "a.zip";
    test::WriteFileBytes(path, "old");
    EXPECT_THROW(TFileStream(path, fmCreateNew), EFCreateError);
    EXPECT_EQ(test::ReadFileBytes(path), "old");
}

// A file made new gets the rights asked for (0666 unless said) less the
// umask; one that fmCreate truncates keeps its own.
TEST(FileStream, CreatedWithTheRightsAskedForLessTheUmask) {
    TempDir dir;
    const test::ScopedUmask mask(022);
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    { TFileStream f(dir / "default", fmCreate); }
    EXPECT_EQ(modeOf(dir / "default"), 0644u);
    struct TCase {
        uint16_t Mode;
        uint32_t Rights;
        mode_t Expected;
    };
    const TCase cases[] = {{fmCreate, 0600, 0600},    {fmCreateNew, 0600, 0600}, {fmCreateNew, 0640, 0640},
                           {fmCreateNew, 0666, 0644}, {fmCreateNew, 0444, 0444}, {fmCreateNew, 04755, 0755}};
    int n = 0;
    for (const TCase& c : cases) {
        const std::string path = dir / ("f" + std::to_string(n++));
        SCOPED_TRACE(path);
        { TFileStream f(path, c.Mode, c.Rights); }
        EXPECT_EQ(modeOf(path), c.Expected);
    }
    ASSERT_EQ(::chmod((dir / "default").c_str(), 0640), 0);
    { TFileStream f(dir / "default", fmCreate, 0600); }
    EXPECT_EQ(modeOf(dir / "default"), 0640u);
}

// A file made with no name shows in no directory until LinkOpenFile names
// it, which never replaces a file; it gets its rights like any new file.
TEST(FileStream, AnUnnamedFileIsNamedOnlyOnceAndNeverOverAFile) {
    TempDir dir;
    const test::ScopedUmask mask(022);
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(dir / "new.bin", fmCreateUnnamed, 0640);
    } catch (const EFCreateError& e) {
        GTEST_SKIP() << "this file system makes no unnamed files: " << e.what();
    }
    file->WriteBuffer("data", 4);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    test::WriteFileBytes(dir / "taken", "old");
    EXPECT_FALSE(LinkOpenFile(file->Handle(), dir / "taken"));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(test::ReadFileBytes(dir / "taken"), "old");
    ASSERT_TRUE(LinkOpenFile(file->Handle(), dir / "new.bin"));
    file->Close();
    EXPECT_EQ(test::ReadFileBytes(dir / "new.bin"), "data");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    try {
        TFileStream missing(dir / "none/new.bin", fmCreateUnnamed);
        ADD_FAILURE() << "made in a directory that does not exist";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("none/new.bin"), std::string::npos) << e.what();
    }
}

TEST(Stream, ReadBufferWriteBufferAndCopyFrom) {
    TMemoryStream source;
    source.WriteBuffer("hello world", 11);
    TMemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(source, 0), 11);
    EXPECT_EQ(std::string(dest.Bytes().begin(), dest.Bytes().end()), "hello world");
    char buffer[4];
    dest.SetPosition(9);
    EXPECT_THROW(dest.ReadBuffer(buffer, 4), EReadError);
    EXPECT_EQ(dest.Seek(-1, soFromBeginning), -1);
    EXPECT_EQ(dest.Seek(0, 7), -1);
}

TEST(FileStream, SetSizeLeavesThePositionAtTheNewEnd) {
    TempDir dir;
    TFileStream f(dir / "s", fmCreate);
    f.SetSize(1000);
    EXPECT_EQ(f.GetPosition(), 1000);
    EXPECT_EQ(f.GetSize(), 1000);
    f.Close();
    f.Close();  // a second close does nothing
}

// Whole pages are shared only between offsets that lie alike across pages;
// with a head before the first page boundary and a tail after the last one,
// the range is done in full or, where the file system shares no extents,
// not at all and with nothing written.
TEST(KernelCopy, SharesWholePagesOrNothing) {
    TempDir dir;
    const std::string data = test::RandomBytes(40000, 5);
    test::WriteFileBytes(dir / "src", data);
    const struct {
        int64_t in, out, count;
        bool sharable;
    } cases[] = {
        {4096, 4096, 3 * 4096, true},   // pages alone
        {100, 8292, 20000, true},       // a head and a tail around them
        {100, 200, 20000, false},       // the offsets lie differently
        {100, 100, 3000, false},        // no whole page
        {5000, 5000, 4096, false},      // the range ends before its first page does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << ", " << c.count);
        const int in = ::open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open((dir / "dst").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        const int64_t done = ShareFileRange(in, c.in, out, c.out, c.count);
        ::close(in);
        ::close(out);
        const std::string result = test::ReadFileBytes(dir / "dst");
        if (done == 0) {
            EXPECT_EQ(result, "");
            continue;
        }
        EXPECT_TRUE(c.sharable);
        EXPECT_EQ(done, c.count);
        ASSERT_EQ(result.size(), static_cast<size_t>(c.out + c.count));
        const std::string expected = data.substr(static_cast<size_t>(c.in), static_cast<size_t>(c.count));
        EXPECT_TRUE(result.substr(static_cast<size_t>(c.out)) == expected);
    }
}

}  // namespace
}  // namespace orvuzip
