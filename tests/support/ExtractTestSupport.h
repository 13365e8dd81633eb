// Helpers of the extraction tests: archives made by the peer tools (Info-ZIP
// zip and Python's zipfile, which writes names exactly as given), byte
// patches of an archive's headers, a reader that exposes the run's entry
// point, and listings of what a run left on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/ZipReader.h"

namespace orvuzip::test {

// Runs zip in dir: "zip -q <options> <archive> <names>"; false when it failed.
bool ZipWithInfoZip(const std::string& dir, const std::string& archive, const std::string& options,
                    const std::vector<std::string>& names);

// One entry for Python's zipfile, dated 15 June 2021 12:30:00 (kPyEntryDate).
// Method 0 or 8; System 3 (Unix) or 0 (DOS); ExternalAttr as stored, or
// zipfile's default for writestr when negative.
struct TPyEntry {
    std::string Name;
    std::string Data;
    int Method = 8;
    int System = 3;
    int64_t ExternalAttr = -1;
};
inline constexpr uint32_t kPyEntryDate = (((2021 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11 | 30 << 5);
// Writes the entries with zipfile; false when python3 failed.
bool ZipWithPython(const std::string& archive, const std::vector<TPyEntry>& entries);

// The offset of the n-th (from 0) local or central header of an archive's bytes.
size_t LocalHeaderOffset(const std::string& archive, int n = 0);
size_t CentralHeaderOffset(const std::string& archive, int n = 0);
// The offset of the first data byte of the entry whose local header is at
// offset (after its name and extra field).
size_t EntryDataOffset(const std::string& archive, size_t localOffset);

// Field offsets in the local and central headers.
inline constexpr size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCompressedSize = 18, kLocalUncompressedSize = 22;
inline constexpr size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCRC = 16, kCentralCompressedSize = 20,
                        kCentralUncompressedSize = 24;

// Every file and directory below dir, relative to it, sorted; directories end in "/".
std::vector<std::string> ListTree(const std::string& dir);

// The permission bits of a path (links not followed), or -1.
int ModeOf(const std::string& path);

// A reader whose extraction entry point a test can drive with a stream of
// its own, e.g. a cut copy of the archive.
class TTestReader : public TZipReader {
public:
    TTestReader() : TZipReader(nullptr) {}
    using TZipReader::EndCentral;
    using TZipReader::RunningCRC;
    using TZipReader::UnZipSelected;
    using TZipReader::ZipStream;
};

}  // namespace orvuzip::test
