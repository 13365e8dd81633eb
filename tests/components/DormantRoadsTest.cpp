// The roads that the library never takes but the components offer through
// their fields: entries from streams and from memory, extraction into a
// stream and into memory, a prefix copied in front of the archive, the
// archive as a caller's stream, and deleting entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/WriterTestSupport.h"
#include "components/ZipWriter.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::PythonNames;
using test::PythonReadsBack;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::Unzipped;
using test::UnzipTest;
using test::WriteFileBytes;
using test::ZipLines;

// Copies the bytes into a new stream that the caller owns. The position goes back to 0 because the
// write leaves it at the end, where a reader starting from the current position would find
// nothing.
std::unique_ptr<TMemoryStream> MemoryOf(const std::string& bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

// Reads the whole stream wherever its position stood, and leaves the position at the end.
std::string BytesOf(TStream& stream) {
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// A writer whose entries a test may mark, as a host would before a delete run.
class TMarkingWriter : public TZipWriter {
public:
    TMarkingWriter() : TZipWriter(nullptr) {}
    // Marks the directory entry itself, so the directory has to be read first. Index counts from 0
    // in the order the writer then lists its entries.
    void PreSelect(int Index) { EntryAt(Index).PreSelected = true; }
};

// ---- entries from streams -------------------------------------------------------

TEST(StreamModeIn, EveryStreamTheHandlerGivesBecomesAnEntry) {
    for (const bool owns : {false, true}) {
        SCOPED_TRACE(owns ? "owned streams" : "the caller's streams");
        TempDir dir;
        const std::vector<std::pair<std::string, std::string>> streams = {
            {"first.txt", "the first stream " + std::string(3000, 'f')},
            {"second.bin", RandomBytes(100000, 2)},
            {"third.txt", ""},
        };
        // Declared outside the callback, so the streams outlive the whole run in the case where
        // the writer does not own them.
        std::vector<std::unique_ptr<TMemoryStream>> kept;  // the caller's, when it keeps them
        // Makes the stream for item i. With owns set, release() gives up the pointer and the
        // writer has to free it; otherwise kept holds the stream and the writer only borrows it.
        auto next = [&](size_t i) -> TStream* {
            std::unique_ptr<TMemoryStream> s = MemoryOf(streams[i].second);
            s->SetPosition(5);  // the writer starts each stream it is handed from its start
            if (owns) return s.release();
            kept.push_back(std::move(s));
            return kept.back().get();
        };
        // Starts at 1 because stream 0 goes in through DataStream before the run; the handler
        // supplies the rest.
        size_t given = 1;
        const std::string archive = dir / "s.zip";
        const int count = ZipLines(archive, {streams[0].first}, [&](TZipWriter& w) {
            w.StreamMode = true;
            w.OwnsDataStream = owns;
            w.DataStream = next(0);
            // The first stream does not come from the handler, so the position 5 that next() left
            // is undone here by hand.
            w.DataStream->SetPosition(0);
            w.OnGetNextStream = [&](TObject*, TStream*& stream, std::string& name) {
                // Returning with stream untouched tells the writer that there are no more entries.
                if (given == streams.size()) return;
                stream = next(given);
                // The index moves on only after both the stream and its name have been taken from
                // the same item.
                name = streams[given++].first;
            };
        });
        // The empty third stream counts as an entry like the others.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(UnzipTest(archive).exitCode, 0);
        // Comparing inside EXPECT_TRUE keeps a failure from printing 100000 random bytes; the name
        // says which entry differs.
        for (const auto& [name, bytes] : streams) EXPECT_TRUE(Unzipped(archive, name) == bytes) << name;
    }
}

// On an existing archive a stream replaces the entry of its name, whatever
// the dates, in that entry's place; the streams after it are appended.
TEST(StreamModeIn, AStreamReplacesTheEntryOfItsName) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "old a");
    WriteFileBytes(dir / "b.txt", "old b");
    const std::string archive = dir / "s.zip";
    ASSERT_EQ(ZipLines(archive, {dir / "a.txt", dir / "b.txt"}), 2);
    const std::unique_ptr<TMemoryStream> first = MemoryOf("new a");
    const std::unique_ptr<TMemoryStream> second = MemoryOf("new c");
    // The handler is asked again after it has given c.txt. Without this flag it would hand out the
    // same stream each time and the run would not end.
    bool handed = false;
    // The bare name is what the archive stores for dir / "a.txt", so the stream meets the existing
    // entry.
    const int count = ZipLines(archive, {"a.txt"}, [&](TZipWriter& w) {
        w.StreamMode = true;
        w.DataStream = first.get();
        w.OnGetNextStream = [&](TObject*, TStream*& stream, std::string& name) {
            if (handed) return;
            handed = true;
            stream = second.get();
            name = "c.txt";
        };
    });
    // Counts the two streams written; b.txt is carried over and not counted.
    EXPECT_EQ(count, 2);
    // The order matters as much as the names: a.txt keeps the first place although its data is
    // new, and c.txt comes after the old entries.
    EXPECT_EQ(PythonNames(archive), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(Unzipped(archive, "a.txt"), "new a");
    EXPECT_EQ(Unzipped(archive, "b.txt"), "old b");
    EXPECT_EQ(Unzipped(archive, "c.txt"), "new c");
}

// ---- entries from memory --------------------------------------------------------

TEST(BufferModeIn, EachListedNameStoresTheWholeBuffer) {
    // 70000 random bytes that hardly compress are followed by 50000 equal ones that compress very
    // well, so one entry of 120000 bytes has both kinds of data.
    const std::string bytes = RandomBytes(70000, 4) + std::string(50000, 'm');
    for (const char* password : {"", "pw"}) {
        SCOPED_TRACE(password);
        TempDir dir;
        const std::string archive = dir / "m.zip";
        // The writer gets a copy of its own to read from, and bytes stays as the reference for the
        // comparisons below.
        std::vector<uint8_t> memory(bytes.begin(), bytes.end());
        const int count = ZipLines(archive, {"one.bin", "two.bin"}, [&](TZipWriter& w) {
            w.BufferMode = true;
            w.MemBuffer = memory.data();
            w.MemBufferSize = static_cast<int64_t>(memory.size());
            w.Password = password;
        });
        EXPECT_EQ(count, 2);
        EXPECT_EQ(UnzipTest(archive, password).exitCode, 0);
        for (const char* name : {"one.bin", "two.bin"}) EXPECT_TRUE(Unzipped(archive, name, password) == bytes) << name;
        // Both entries are read from the same memory, so a change made in place while writing the
        // first would also spoil the second.
        EXPECT_TRUE(std::memcmp(memory.data(), bytes.data(), bytes.size()) == 0) << "the buffer was changed";
    }
}

TEST(BufferModeIn, NoBufferIsAnEmptyEntry) {
    TempDir dir;
    const std::string archive = dir / "m.zip";
    ASSERT_EQ(ZipLines(archive, {"none.bin"}, [](TZipWriter& w) {
                  w.BufferMode = true;
                  // MemBuffer stays unset, so the size of 1000 describes no data. The entry is
                  // still written and counted, with no content.
                  w.MemBufferSize = 1000;
              }),
              1);
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
    EXPECT_EQ(Unzipped(archive, "none.bin"), "");
}

// ---- a prefix in front of the archive ---------------------------------------------

// A new archive and an update alike get the stub in front; the component
// then holds the new archive's directory, in the view it had.
TEST(PrefixCopy, TheStubGoesFirstAndTheComponentHoldsTheNewDirectory) {
    // In the update b.txt is already in the archive when a.txt is added, so the order by name
    // differs from the order of adding. That makes the check on the first entry below meaningful.
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "new archive");
        TempDir dir;
        WriteFileBytes(dir / "b.txt", "b");
        WriteFileBytes(dir / "a.txt", "a");
        const std::string archive = dir / "sfx.zip";
        if (update) {
            ASSERT_EQ(ZipLines(archive, {dir / "b.txt"}), 1);
        }
        // 17 bytes of script and 3000 random ones: the archive proper starts at offset 3017.
        const std::string stub = "#!/bin/sh\nexit 0\n" + RandomBytes(3000, 5);
        const std::unique_ptr<TMemoryStream> prefix = MemoryOf(stub);

        TZipWriter writer(nullptr);
        writer.SetZipName(archive);
        // For a new archive there is no file yet, so only the update has a directory to read.
        if (update) writer.ReadZip();
        // The order is set before the run, since the point is that it survives the reload of the
        // directory afterwards.
        writer.Sort(ByName);
        writer.PrefixCopy = true;
        // The writer gets a plain pointer; the stream stays with the test and has to live until
        // Zip returns.
        writer.PrefixStream = prefix.get();
        writer.FilesList().Add(dir / "a.txt");
        EXPECT_EQ(writer.Zip(), 1);
        EXPECT_EQ(writer.GetCount(), update ? 2 : 1);
        // In the update, a.txt was added after b.txt, so it can only be at index 0 if the sorted
        // view was applied to the new directory.
        EXPECT_EQ(writer.GetFilename(0), "a.txt");
        EXPECT_EQ(writer.SortMode, ByName);

        EXPECT_TRUE(ReadFileBytes(archive).substr(0, stub.size()) == stub);
        const test::CommandResult check = UnzipTest(archive);
        EXPECT_EQ(check.exitCode, 0) << check.output;
        std::vector<std::pair<std::string, std::string>> expected = {{"a.txt", dir / "a.txt"}};
        // The old entry has to come through the move behind the stub with its content intact.
        if (update) expected.emplace_back("b.txt", dir / "b.txt");
        EXPECT_EQ(PythonReadsBack(archive, expected), "");
    }
}

// ---- the archive as a caller's stream ---------------------------------------------

TEST(ArchiveStream, AnEmptyStreamIsWrittenIntoAndAFullOneUpdated) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "first a");
    WriteFileBytes(dir / "b.txt", "b");
    TZipWriter writer(nullptr);
    // The stream moves into the writer, which owns it from here on; the test reaches it again
    // through GetArchiveStream.
    writer.SetArchiveStream(std::make_unique<TMemoryStream>());
    writer.FilesList().Add(dir / "a.txt");
    ASSERT_EQ(writer.Zip(), 1);
    EXPECT_EQ(writer.GetCount(), 1);

    WriteFileBytes(dir / "a.txt", "second a");
    // The two versions of a.txt are written moments apart, closer than the two seconds a zip
    // timestamp can tell apart, so a choice by date could keep the old one. Replacing takes the
    // new one regardless.
    writer.ZipAction = zaReplace;
    writer.FilesList().Add(dir / "a.txt");
    writer.FilesList().Add(dir / "b.txt");
    // Two files are written, one replaced and one added, and the directory ends up with two
    // entries rather than three.
    ASSERT_EQ(writer.Zip(), 2);
    ASSERT_EQ(writer.GetCount(), 2);
    EXPECT_EQ(writer.GetFilename(0), "a.txt");

    const std::string archive = dir / "saved.zip";
    // The outside tools need a file, so the stream's bytes are saved as one.
    WriteFileBytes(archive, BytesOf(*writer.GetArchiveStream()));
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
    EXPECT_EQ(PythonReadsBack(archive, {{"a.txt", dir / "a.txt"}, {"b.txt", dir / "b.txt"}}), "");

    // The reader extracts from the stream as from a file.
    TZipReader reader(nullptr);
    // The reader gets a stream of its own, filled from the saved file, since the writer still owns
    // the first.
    reader.SetArchiveStream(MemoryOf(ReadFileBytes(archive)));
    reader.SetDestDir(dir / "out");
    reader.DoAll = true;
    reader.OverwriteMode = Always;
    EXPECT_EQ(reader.UnZip(), 2);
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "second a");
}

// 5000 random bytes are neither empty nor an archive. The writer has to refuse them before it
// writes anything, and the exception must also leave it no longer busy, or the component could not
// be used again.
TEST(ArchiveStream, AStreamThatHoldsNoArchiveIsLeftAlone) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "a");
    const std::string junk = RandomBytes(5000, 6);
    TZipWriter writer(nullptr);
    writer.SetArchiveStream(MemoryOf(junk));
    writer.FilesList().Add(dir / "a.txt");
    EXPECT_THROW(writer.Zip(), EZipException);
    EXPECT_TRUE(BytesOf(*writer.GetArchiveStream()) == junk);
    EXPECT_FALSE(writer.IsBusy());
}

// ---- deleting entries ---------------------------------------------------------------

TEST(DeleteMode, NamesPatternsAndPreselectedEntriesGoUnlessTheHandlerKeepsThem) {
    TempDir dir;
    for (const char* name : {"keep.txt", "a.log", "b.log", "gone.txt", "marked.txt", "saved.log"})
        WriteFileBytes(dir / name, name);
    const std::string archive = dir / "d.zip";
    // The order given here is the order in the directory: keep.txt is 0, a.log 1, b.log 2,
    // gone.txt 3, marked.txt 4 and saved.log 5.
    ASSERT_EQ(ZipLines(archive, {dir / "keep.txt", dir / "a.log", dir / "b.log", dir / "gone.txt",
                                 dir / "marked.txt", dir / "saved.log"}),
              6);

    TMarkingWriter writer;
    writer.SetZipName(archive);
    writer.ReadZip();
    writer.PreSelect(4);  // marked.txt
    writer.DeleteMode = true;
    writer.FilesList().Add("*.log");
    writer.FilesList().Add("gone.txt");
    std::vector<std::string> asked;
    // The handler sets skip on each call, to true for saved.log alone, so that entry stays
    // although *.log matches it.
    writer.OnDeleteEntry = [&](TObject*, const std::string& name, bool& skip) {
        asked.push_back(name);
        skip = name == "saved.log";
    };
    // Five entries are chosen and one is kept by the handler, so four are deleted; the result
    // counts deletions, not what remains.
    EXPECT_EQ(writer.Zip(), 4);
    // The questions come in directory order, not in the order of the patterns: marked.txt, chosen
    // by its mark, falls between gone.txt and saved.log. keep.txt is not asked about.
    EXPECT_EQ(asked, (std::vector<std::string>{"a.log", "b.log", "gone.txt", "marked.txt", "saved.log"}));
    EXPECT_EQ(PythonNames(archive), (std::vector<std::string>{"keep.txt", "saved.log"}));
    EXPECT_EQ(UnzipTest(archive).exitCode, 0);
    EXPECT_TRUE(FileExists(dir / "a.log")) << "deleting entries touches no file";
}

// ---- extraction into a stream and into memory ---------------------------------------

class ExtractionRoads : public ::testing::Test {
protected:
    // Builds an encrypted archive of two entries, so the tests of this fixture decrypt as well as
    // extract. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        WriteFileBytes(dir / "small.txt", "small");
        WriteFileBytes(dir / "big.bin", big);
        ASSERT_EQ(ZipLines(archive, {dir / "small.txt", dir / "big.bin"}, [](TZipWriter& w) { w.Password = "pw"; }), 2);
        reader.SetZipName(archive);
        reader.Password = "pw";
    }

    // Has to stay ahead of archive, whose initializer uses it. Members are destroyed in reverse,
    // so the directory goes last, after the reader.
    TempDir dir;
    const std::string archive = dir / "x.zip";
    // 110000 bytes in all, a number the chunk sizes and rooms in the tests below depend on.
    const std::string big = RandomBytes(50000, 7) + std::string(60000, 'z');
    TZipReader reader{nullptr};
};

TEST_F(ExtractionRoads, IntoTheCallersStream) {
    TMemoryStream out;
    reader.StreamMode = true;
    // The reader borrows a stream that lives on the stack, so it must not free it.
    reader.DataStream = &out;
    reader.FilesList().Add("big.bin");
    EXPECT_EQ(reader.UnZip(), 1);
    EXPECT_TRUE(BytesOf(out) == big);
    EXPECT_FALSE(PathExists(dir / "big.bin.out"));
}

// The chunks the handler is given, and whether the last came with Quit set.
struct Chunks {
    std::string bytes;
    std::vector<int> sizes;
    std::vector<int> numbers;
    // Takes the value quit has when the handler is called, and is overwritten on each call, so
    // after the run it tells about the last chunk.
    bool lastQuit = false;
};

TEST_F(ExtractionRoads, IntoMemoryWholeOrInChunks) {
    struct Case {
        const char* what;
        // With 0 the entry arrives whole in MemBuffer and the handler is not called, which is why
        // that case expects no sizes.
        int32_t chunk;
        std::vector<int> sizes;
    };
    // 110000 bytes in chunks of 40000 make 40000 + 40000 + 30000. A chunk of exactly the entry's
    // size makes one call, with no empty one after it.
    const Case cases[] = {
        {"whole", 0, {}},
        {"chunks of 40000", 40000, {40000, 40000, 30000}},
        {"one chunk of the entry's size", 110000, {110000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chunks chunks;
        std::string whole;
        // MemBuffer is not set by the test, so the reader has to provide the memory itself.
        reader.BufferMode = true;
        reader.BufferChunkSize = c.chunk;
        reader.OnGetNextBuffer = [&](TObject*, uint8_t*& buffer, const std::string& name, int used, int number,
                                     bool& quit) {
            EXPECT_EQ(name, "big.bin");
            chunks.bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(used));
            chunks.sizes.push_back(used);
            chunks.numbers.push_back(number);
            chunks.lastQuit = quit;
        };
        reader.OnEndUnZip = [&](TObject*, int, const std::string&) {
            // Copied inside the event, while MemBuffer and MemBufferSize still describe the entry
            // just finished. The copy is compared only in the case without chunks.
            whole.assign(reinterpret_cast<const char*>(reader.MemBuffer), static_cast<size_t>(reader.MemBufferSize));
        };
        reader.FilesList().Add("big.bin");
        EXPECT_EQ(reader.UnZip(), 1);
        EXPECT_EQ(chunks.sizes, c.sizes);
        if (c.chunk == 0) {
            EXPECT_TRUE(whole == big);
        } else {
            EXPECT_TRUE(chunks.bytes == big);
            EXPECT_TRUE(chunks.lastQuit);
        }
    }
}

TEST_F(ExtractionRoads, IntoTheCallersBufferAndQuittingEarly) {
    // Exactly as large as the entry, and handed over without a size.
    std::vector<uint8_t> memory(big.size());
    reader.BufferMode = true;
    reader.MemBuffer = memory.data();
    reader.FilesList().Add("big.bin");
    EXPECT_EQ(reader.UnZip(), 1);
    EXPECT_TRUE(std::memcmp(memory.data(), big.data(), big.size()) == 0);

    // A handler that quits after the first chunk ends the entry; the run goes on.
    std::vector<uint8_t> chunk(20000);
    reader.MemBuffer = chunk.data();
    // The chunk size equals the buffer's size, so each chunk fits. big.bin would need six of them,
    // five full and one of 10000 bytes.
    reader.BufferChunkSize = static_cast<int32_t>(chunk.size());
    int handed = 0;
    reader.OnGetNextBuffer = [&](TObject*, uint8_t*&, const std::string&, int, int, bool& quit) {
        ++handed;
        quit = true;
    };
    int ended = 0;
    reader.OnEndUnZip = [&](TObject*, int, const std::string&) { ++ended; };
    reader.DoAll = true;
    EXPECT_EQ(reader.UnZip(), 2);
    // The end event comes for big.bin too, although its handler quit early, and the result above
    // counts it as extracted.
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(handed, 2);  // the first chunk of big.bin, and small.txt whole
}

// The caller's buffer given with its room: no copy goes past it. Chunks are
// at most the room; without chunks an entry larger than the room is refused
// before a byte is copied, and the run goes on.
TEST_F(ExtractionRoads, TheRoomOfTheCallersBufferIsNeverPassed) {
    struct Case {
        const char* what;
        int64_t room;
        int32_t chunk;
        int extracted;
        std::vector<std::string> refused;
        size_t largestChunk;  // with chunks
    };
    // 110000 bytes do not fit in 16, so only small.txt is extracted. With chunks, the smaller of
    // chunk and room decides: 512 against 16 gives 16, 512 against 1000 gives 512. The last case
    // has room for exactly the entry's size, which is still enough.
    const Case cases[] = {
        {"whole, too small for big.bin", 16, 0, 1, {"big.bin"}, 0},
        {"chunks larger than the room", 16, 512, 2, {}, 16},
        {"chunks within the room", 1000, 512, 2, {}, 512},
        {"whole, room enough", 110000, 0, 2, {}, 0},
    };
    constexpr size_t kGuard = 64;
    constexpr uint8_t kGuardByte = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The guard bytes follow directly behind the room: for a room of 16 the vector has 80
        // bytes, and 16 to 79 must still hold the pattern after the run.
        std::vector<uint8_t> memory(static_cast<size_t>(c.room) + kGuard, kGuardByte);
        std::map<std::string, std::string> out;
        std::vector<std::string> refused;
        size_t largestChunk = 0;
        reader.BufferMode = true;
        reader.DoAll = true;
        reader.MemBuffer = memory.data();
        // Set before the run, this is the room, and it has to read the same afterwards.
        reader.MemBufferSize = c.room;
        reader.BufferChunkSize = c.chunk;
        reader.OnGetNextBuffer = [&](TObject*, uint8_t*& buffer, const std::string& name, int used, int,
                                     bool&) {
            // Appends by name, because the chunks of both entries come through the same handler.
            out[name].append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(used));
            largestChunk = std::max(largestChunk, static_cast<size_t>(used));
        };
        reader.OnEndUnZip = [&](TObject*, int index, const std::string&) {
            if (c.chunk > 0) return;
            // MemBufferSize holds the room here, so the length of the entry is taken from how far
            // MemBufferPos has moved.
            out[reader.GetFilename(index)].assign(reinterpret_cast<const char*>(reader.MemBuffer),
                                               static_cast<size_t>(reader.MemBufferPos - reader.MemBuffer));
        };
        // A refused entry is reported as skipped with srCreateError, and the run then goes on to
        // the next one.
        reader.OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string& name, int, bool&) {
            EXPECT_EQ(reason, srCreateError);
            refused.push_back(name);
        };
        EXPECT_EQ(reader.UnZip(), c.extracted);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(reader.MemBufferSize, c.room);
        EXPECT_EQ(largestChunk, c.largestChunk);
        EXPECT_EQ(out["small.txt"], "small");
        if (c.refused.empty()) {
            EXPECT_TRUE(out["big.bin"] == big);
        } else {
            // Looks with count because operator[] would itself insert the name.
            EXPECT_EQ(out.count("big.bin"), 0u) << "not a byte of a refused entry is copied";
        }
        for (size_t at = static_cast<size_t>(c.room); at < memory.size(); ++at)
            ASSERT_EQ(memory[at], kGuardByte) << "written past the room at " << at;
    }
}

// The caller's buffer given without its room holds whatever entry comes, as
// it always did: the entry's size the run gives MemBufferSize is taken for
// no room, within the run and in the next one.
TEST_F(ExtractionRoads, TheCallersBufferWithoutItsRoomTakesEveryEntry) {
    std::vector<uint8_t> memory(big.size());
    reader.BufferMode = true;
    reader.MemBuffer = memory.data();
    std::vector<std::string> ended;
    reader.OnEndUnZip = [&](TObject*, int index, const std::string&) {
        ended.push_back(reader.GetFilename(index));
        // One arm is an object and the other a temporary, so the conditional yields a temporary
        // copy, which the const reference keeps alive to the end of the handler.
        const std::string& expected = reader.GetFilename(index) == "big.bin" ? big : std::string("small");
        // Without a given room, MemBufferSize is the size of the current entry, unlike in the test
        // above, where it stays the room.
        EXPECT_EQ(reader.MemBufferSize, static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(std::memcmp(reader.MemBuffer, expected.data(), expected.size()) == 0);
    };
    // The small entry goes first on purpose: it leaves 5 in MemBufferSize, and if the next run
    // took that for the room, big.bin would be refused. The list is empty again after a run, so
    // the second one extracts big.bin alone.
    reader.FilesList().Add("small.txt");
    EXPECT_EQ(reader.UnZip(), 1);
    reader.FilesList().Add("big.bin");
    EXPECT_EQ(reader.UnZip(), 1);
    reader.DoAll = true;
    // Zero states no room. Within this run small.txt again comes before big.bin, so its size must
    // not limit the entry that follows.
    reader.MemBufferSize = 0;
    EXPECT_EQ(reader.UnZip(), 2);
    EXPECT_EQ(ended, (std::vector<std::string>{"small.txt", "big.bin", "small.txt", "big.bin"}));
}

}  // namespace
}  // namespace orvuzip
