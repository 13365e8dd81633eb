/*
 * Checks how the sorted list of entry records places, refuses, finds and frees what it is given. A
 * table of cases drives the main test: each case sets a sort mode and a duplicate rule, adds
 * entries built from short descriptions, and compares the resulting order and the refused entries
 * by tags carried in the entry comments. Two further tests look entries up through a probe record
 * and let a non-owning list share entries with the list that owns them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "archive/zsZipObj.h"
#include "platform/Exceptions.h"

namespace orvuzip {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kKiB = 1024;

// Packs a DOS date and time with the year counted from 1980 and minutes and seconds left zero: 1
// January 2001 at 12 gives 0x2A216000. Nothing is range-checked, which is what lets the table
// build 30 February or hour 25.
uint32_t Dos(int year, int month, int day, int hour = 12) {
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11);
}

struct E {
    std::string tag;
    std::string path = "";  // defaults to the tag
    // One shared default, so entries without a date of their own tie in ByDate.
    uint32_t date = 0x58B16DAF;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    uint32_t disk = 0;
    int64_t offset = 0;
};

struct SortCase {
    const char* name;
    TZipSortMode mode;
    TDuplicateHandling duplicates;
    std::vector<E> added;  // in this order
    std::string order;     // tags of the list afterwards
    std::string refused;   // tags that were not stored
};

const std::vector<SortCase>& SortCases() {
    // Braced entries fill E in member order: tag, path, date, compressed, uncompressed, disk,
    // offset. Rates are compared as whole percentages: 1 of 8 is 12.5 and rounds to the even 12,
    // so 12 of 100 is its duplicate, while 3 of 8 is 37.5 and rounds to 38. Disk 0x90000000 has to
    // sort after disk 1, which a signed 32-bit comparison would reverse.
    static const std::vector<SortCase> cases = {
        {"by name, ASCII case folded", ByName, dhError,
         {{"b", "dir/b.txt"}, {"A", "DIR/A.txt"}, {"c", "dir/c.txt"}}, "A b c", ""},
        {"by name, names differing only in case are different files", ByName, dhError,
         {{"y", "dir/FILE.TXT"}, {"x", "Dir/File.txt"}}, "x y", ""},
        {"by name, exact duplicate refused", ByName, dhError, {{"x", "Dir/File.txt"}, {"y", "Dir/File.txt"}}, "x", "y"},
        {"by name, accepted duplicate goes first", ByName, dhAccept,
         {{"x", "same"}, {"y", "same"}, {"z", "other"}}, "z y x", ""},
        {"by name, ignored duplicate", ByName, dhIgnore, {{"x", "same"}, {"y", "same"}}, "x", "y"},
        {"by file name", ByFileName, dhAccept, {{"x", "z/b.txt"}, {"y", "a/c.txt"}, {"z", "b/a.txt"}}, "z x y", ""},
        {"by directory", ByDirectoryName, dhAccept,
         {{"x", "b/file"}, {"y", "a/file"}, {"z", "C/file"}}, "y x z", ""},
        {"by date, newest first, ties in order added", ByDate, dhError,
         {{"old", "", Dos(2001, 1, 1)}, {"x"}, {"y"}, {"new", "", Dos(2030, 6, 1)}, {"z"}}, "new x y z old", ""},
        {"by date, impossible dates last", ByDate, dhError,
         {{"feb30", "", Dos(2020, 2, 30)}, {"old", "", Dos(1980, 1, 1)}, {"hour25", "", Dos(2020, 1, 1, 25)}},
         "old feb30 hour25", ""},
        {"by compressed size, largest first", ByCompressedSize, dhError,
         {{"1k", "", 0, kKiB}, {"3g", "", 0, 3 * kGiB}, {"5g", "", 0, 5 * kGiB}, {"1g", "", 0, kGiB}, {"1k'", "", 0, kKiB}},
         "5g 3g 1g 1k 1k'", ""},
        {"by uncompressed size, above 4 GiB", ByUnCompressedSize, dhError,
         {{"small", "", 0, 0, 7}, {"5g", "", 0, 0, 5 * kGiB}, {"4g-1", "", 0, 0, 0xFFFFFFFF}}, "5g 4g-1 small", ""},
        {"by rate, highest first", ByRate, dhAccept,
         {{"33", "", 0, 1, 3}, {"67", "", 0, 2, 3}, {"0", "", 0, 5, 0}, {"100", "", 0, 30, 10}}, "100 67 33 0", ""},
        {"by rate, equal rates are duplicates", ByRate, dhError,
         {{"50", "", 0, 1, 2}, {"50'", "", 0, 50, 100}}, "50", "50'"},
        {"by rate, halves round to even", ByRate, dhError,
         {{"12.5", "", 0, 1, 8}, {"12", "", 0, 12, 100}, {"37.5", "", 0, 3, 8}, {"38", "", 0, 38, 100}}, "37.5 12.5",
         "12 38"},
        {"by rate, sizes above 4 GiB", ByRate, dhError,
         {{"50", "", 0, 5 * kGiB, 10 * kGiB}, {"100", "", 0, 6 * kGiB, 1}}, "100 50", ""},
        {"archive order: disk, then offset", ByNone, dhError,
         {{"d1", "", 0, 0, 0, 1, 0}, {"d0far", "", 0, 0, 0, 0, 5 * kGiB}, {"d0", "", 0, 0, 0, 0, 100}},
         "d0 d0far d1", ""},
        {"archive order: far-apart disks", ByNone, dhError,
         {{"high", "", 0, 0, 0, 0x90000000u, 0}, {"low", "", 0, 0, 0, 1, 0}}, "low high", ""},
        {"archive order: same place is a duplicate", ByNone, dhError,
         {{"x", "", 0, 0, 0, 2, 77}, {"y", "", 0, 0, 0, 2, 77}}, "x", "y"},
    };
    return cases;
}

std::unique_ptr<TZipHeaderInfo> MakeEntry(const E& e) {
    auto h = std::make_unique<TZipHeaderInfo>();
    const std::string path = e.path.empty() ? e.tag : e.path;
    // The slash stays with the directory: "dir/b.txt" splits into "dir/" and "b.txt".
    const size_t cut = path.rfind('/');
    h->SetDirectory(cut == std::string::npos ? "" : path.substr(0, cut + 1));
    h->SetFileName(cut == std::string::npos ? path : path.substr(cut + 1));
    h->DosDateTime = e.date;
    h->SetCompressedSize(e.compressed);
    h->SetUncompressedSize(e.uncompressed);
    h->SetDiskNumberStart(e.disk);
    h->SetRelativeOffset(e.offset);
    // The tag travels in the comment.
    h->SetFileComment(e.tag);
    return h;
}

TEST(SortedZip, SortModesAndDuplicateHandling) {
    for (const SortCase& c : SortCases()) {
        SCOPED_TRACE(c.name);
        TSortedZip list(c.duplicates);
        // Set while the list is empty, because each entry's place is decided as it is added.
        list.SortMode = c.mode;
        std::string refused;
        for (const E& e : c.added) {
            bool stored = false;
            // A refusal shows either as an exception or as a null result, and both leave stored
            // false.
            try {
                stored = list.Adopt(MakeEntry(e)) != nullptr;
            } catch (const EListError& error) {
                EXPECT_EQ(error.Message, "Duplicate Object index");
            }
            if (!stored) refused += (refused.empty() ? "" : " ") + e.tag;
        }
        std::string order;
        for (int32_t i = 0; i < list.Count(); ++i)
            order += (i ? " " : "") + list.Header(i)->FileComment().value_or("?");
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(SortedZip, FindsAnEntryByNameWithAProbe) {
    TSortedZip byName(dhError);
    byName.SortMode = ByName;
    for (const char* path : {"b/x", "a/y", "c/z"}) byName.Adopt(MakeEntry({path, path}));
    const auto probe = MakeEntry({"probe", "a/y"});
    int32_t index = -1;
    ASSERT_TRUE(byName.Find(probe.get(), index));
    // Paths decide the order, so a/y comes first; by file name alone it would stand after b/x. The
    // probe's differing tag plays no part in the match.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(byName.Header(index)->FileName(), "y");
    EXPECT_EQ(byName.IndexOf(probe.get()), 0);
    // Another case is another file here.
    const auto otherCase = MakeEntry({"probe", "A/Y"});
    EXPECT_FALSE(byName.Find(otherCase.get(), index));
    EXPECT_EQ(byName.IndexOf(otherCase.get()), -1);
}

TEST(SortedZip, AViewDoesNotFreeTheEntriesOfTheDirectory) {
    TSortedZip directory(dhError);
    auto view = std::make_unique<TSortedZip>(dhAccept);
    // Without this the view would free the entries on reset, and the reads below would touch freed
    // memory.
    view->OwnsObjects = false;
    view->SortMode = ByName;
    // Adopt returns a plain pointer while the directory keeps ownership. The offsets 10 and 20
    // hold b before a there, although the view sorts a first.
    view->Add(directory.Adopt(MakeEntry({"b", "", 0, 0, 0, 0, 10})));
    view->Add(directory.Adopt(MakeEntry({"a", "", 0, 0, 0, 0, 20})));
    view.reset();
    ASSERT_EQ(directory.Count(), 2);
    EXPECT_EQ(directory.Header(0)->FileName(), "b");
    EXPECT_EQ(directory.Header(1)->FileName(), "a");
}

}  // namespace
}  // namespace orvuzip
