// Helpers of the reader tests: archives made by Info-ZIP zip and Python's
// zipfile, what those tools report of an archive, a reader that shows its
// loaded directory, and the user-interface hooks reset after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/ZipReader.h"
#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip::test {

// One entry as a peer or the reader reports it.
struct ListedEntry {
    std::string name;  // the stored path, "/" separated
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    uint32_t dosTime = 0;

    friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};
std::ostream& operator<<(std::ostream& out, const ListedEntry& e);

// Python's zipfile: the entries in the order of their local headers, and
// their comments in that order.
std::vector<ListedEntry> PythonListing(const std::string& archive);
std::vector<std::string> PythonComments(const std::string& archive);
std::string PythonArchiveComment(const std::string& archive);
// zipinfo -1: the names in central directory order; zipinfo -l: names and
// sizes (no dates) in that order.
std::vector<std::string> ZipinfoNames(const std::string& archive);
std::vector<ListedEntry> ZipinfoListing(const std::string& archive);
// Runs a Python script (written to dir) with the arguments; the output.
CommandResult RunPython(const TempDir& dir, const std::string& script, const std::string& args);

// An archive made by Python: entries "e0.txt" ... of 1, 2, ... bytes "x",
// stored, each with the comment "<comment> entry <n>", and the archive
// comment; dated 17 May 2024 13:45:30. Its path.
std::string MakeCommentedArchive(const TempDir& dir, const std::string& name, int entries,
                                 const std::string& comment);

// The central directory offset that the last end record in an archive's
// bytes declares (through the Zip64 end record when it has one), and the
// positions of its central headers.
int64_t CentralOffsetOf(const std::string& bytes);
std::vector<size_t> CentralHeaderPositions(const std::string& bytes);
// An end record whose entry counts say other than its central directory's
// size, as a case of a table.
struct EndRecordMismatch {
    const char* what;
    uint32_t count;  // the entries on this disk and in all
    uint32_t size;   // the central directory's
};
// bytes with the last end record's counts and directory size set as m says.
std::string WithEndRecordMismatch(std::string bytes, const EndRecordMismatch& m);
// Little-endian fields of a byte string, at most 4 bytes read.
inline uint32_t GetField(const std::string& bytes, size_t at, int width) {
    return static_cast<uint32_t>(GetLE(bytes, at, width));
}
inline void PutField(std::string& bytes, size_t at, int width, uint64_t value) { SetLE(bytes, at, width, value); }

// The reader with its loaded directory in view.
class TReaderProbe : public TZipReader {
public:
    TReaderProbe() : TZipReader(nullptr) {}

    std::vector<ListedEntry> Listing() const;  // in the order of the view
    std::vector<std::string> Names() const;
    std::vector<std::string> Comments();  // read through FileComment
    TZipHeaderInfo& Entry(int index) const { return EntryAt(index); }
    bool InRecoveryMode() const { return RecoveryMode; }
    bool HasDirectory() const { return Entries != nullptr; }
    bool IsOpen() const { return ZipStream != nullptr; }
    int32_t Disk() const { return CurrentDisk; }
    TEndCentral& End() const { return *EndCentral; }
    const TZipHeaderInfo& Work() const { return *WorkHeader; }
};

// Every user-interface hook back to its default when the test ends.
class ReaderTest : public ::testing::Test {
protected:
    void TearDown() override;
    TempDir dir;
};

// Runs f, which must raise an exception of class E with that message.
template <class E, class F>
void ExpectRaises(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, " << message << " expected";
    } catch (const E& e) {
        EXPECT_EQ(e.Message, message);
    }
}

}  // namespace orvuzip::test
