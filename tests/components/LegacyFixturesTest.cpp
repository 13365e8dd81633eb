// Every archive of the legacy fixtures, decoded entry by entry against the
// original files; then the same entries damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/DecoderTestRun.h"
#include "support/LegacyTestSupport.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::DecodeLegacy;
using test::DecryptEntryData;
using test::ReadFileBytes;
using test::ReadLocalEntries;
using test::TLocalEntry;

// PlainData uses this one password for every encrypted entry, so an encrypted fixture has to be
// made with it.
constexpr char kPassword[] = "Secret";

std::string LegacyDir() { return test::FixturesDir() + "legacy/"; }

// With the error code, a folder that cannot be opened gives an empty list instead of an exception.
// The list is built while the tests are registered, before any of them runs.
std::vector<std::string> LegacyArchives() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(LegacyDir(), ec))
        if (file.path().extension() == ".zip") names.push_back(file.path().filename().string());
    // Directory order is unspecified; sorting keeps the order of the test cases stable.
    std::sort(names.begin(), names.end());
    return names;
}

// The entry's compressed data as the decoder sees it: deciphered when the
// entry is encrypted.
std::string PlainData(const TLocalEntry& entry) {
    // Bit 0 of the flags marks an encrypted entry.
    return (entry.Flags & 1) != 0 ? DecryptEntryData(entry, kPassword) : entry.Data;
}

std::vector<TLocalEntry> EntriesOf(const std::string& archive) {
    return ReadLocalEntries(ReadFileBytes(LegacyDir() + archive));
}

class LegacyFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(LegacyFixture, EveryEntryDecodesToItsOriginal) {
    const auto entries = EntriesOf(GetParam());
    // Without this check, an archive that yields no entries would pass with nothing compared.
    ASSERT_FALSE(entries.empty());
    for (const TLocalEntry& entry : entries) {
        SCOPED_TRACE(entry.Name);
        const std::string original = ReadFileBytes(LegacyDir() + "input/" + entry.Name);
        ASSERT_EQ(entry.UncompressedSize, static_cast<int64_t>(original.size()));
        const std::string data = PlainData(entry);
        // Method 0 is stored data, so it is compared directly and never reaches the decoder.
        if (entry.Method == 0) {
            EXPECT_EQ(data, original);
            continue;
        }
        const auto result = DecodeLegacy(entry.Method, entry.Flags, data, entry.UncompressedSize);
        EXPECT_FALSE(result.Refused);
        EXPECT_EQ(result.CRC, entry.CRC);
        EXPECT_TRUE(test::SameBytes(result.Output, original));
    }
}

// Damaged data ends the entry (short, refused or wrong), never beyond its
// size, never outside the decoder's buffers (the sanitizer builds check
// that), and always comes to an end.
void ExpectSafeDecode(const TLocalEntry& entry, const std::string& data) {
    const auto result = DecodeLegacy(entry.Method, entry.Flags, data, entry.UncompressedSize);
    EXPECT_LE(static_cast<int64_t>(result.Output.size()), entry.UncompressedSize);
}

TEST_P(LegacyFixture, DamagedEntriesEndSafely) {
    // The fixed seed makes a failure repeatable. All entries of an archive draw from this one
    // generator, so an entry's damage also depends on the entries before it.
    std::mt19937 random(20240601);
    for (const TLocalEntry& entry : EntriesOf(GetParam())) {
        if (entry.Method == 0) continue;
        SCOPED_TRACE(entry.Name);
        const std::string data = PlainData(entry);
        // Cuts past the end are clamped: for 5 bytes of data, the cut at 7 passes all 5.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, data.size() / 2, data.size() - 1})
            ExpectSafeDecode(entry, data.substr(0, std::min(cut, data.size())));
        for (int flip = 0; flip < 12; ++flip) {
            std::string damaged = data;
            // Picks one bit of the whole data: bit 19 is bit 3 of byte 2, and the XOR with 8
            // always changes it.
            const size_t bit = random() % (damaged.size() * 8);
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
            ExpectSafeDecode(entry, damaged);
        }
        ExpectSafeDecode(entry, test::RandomBytes(data.size(), static_cast<uint32_t>(random())));
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, LegacyFixture, ::testing::ValuesIn(LegacyArchives()),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so "a-b.zip"
                             // becomes "a_b". Archives that differ only in "-" and "_" would
                             // clash.
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Guards against fixtures that go missing, which would otherwise only shrink the list of cases.
// Adding an archive means raising this count.
TEST(LegacyFixtures, AllArchivesArePresent) { EXPECT_EQ(LegacyArchives().size(), 13u); }

}  // namespace
}  // namespace orvuzip
