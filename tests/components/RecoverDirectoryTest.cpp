// Rebuilding the directory from local headers: real archives whose central
// directory is gone or damaged, compared with the originals and with what
// zip -FF and bsdtar recover; local headers built byte by byte for the scan
// and the data descriptors; the message pump's cancel and pause requests.
#include <gtest/gtest.h>

#include <functional>

#include "ReaderFixtures.h"
#include "archive/RecordBytes.h"
#include "components/ZipCrypto.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

using test::ListedEntry;
using test::ReaderTest;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::TReaderProbe;

// ---- Real archives ---------------------------------------------------------

const char* kPythonSources = R"(import sys, io, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('nested.txt', 'nested data\n' * 10)
out = sys.stdout.buffer if sys.argv[1] == '-' else sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('top.txt', 'top level\n' * 50)
    # A stored archive: its data holds local and central signatures.
    z.writestr(zipfile.ZipInfo('inner.zip', (2021, 6, 7, 8, 9, 10)), inner.getvalue())
    with z.open('big.txt', 'w', force_zip64=True) as f:
        f.write(b'forced zip64\n' * 100)
    z.writestr('dir/', b'')
    z.writestr('empty.txt', b'')
)";

// src must end in a slash, since names are simply appended to it. The 300 rows make 2290 bytes of
// text that compresses well, b.bin is there as data that does not, and sub/empty gives a header
// with no data behind it.
void MakeTree(const std::string& src) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i) + "\n";
    test::WriteFileBytes(src + "a.txt", text);
    test::WriteFileBytes(src + "b.bin", test::RandomBytes(12000, 3));
    test::WriteFileBytes(src + "sub/c.txt", text.substr(0, 700));
    test::WriteFileBytes(src + "sub/empty", "");
}

// The command runs inside src/, so its "../" leads back to d. The name must be the one the command
// writes there, because it is only used to build the returned path.
std::string ZipCommand(const TempDir& d, const std::string& command, const std::string& name) {
    MakeTree(d / "src/");
    const auto r = RunCommand("cd " + ShellQuote(d / "src") + " && " + command);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return d / name;
}

struct RecoveryCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;
};
void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }

// The rows differ in where a scan finds an entry's sizes: in the local header when the tool could
// seek, in a data descriptor when it wrote to a pipe, and in Zip64 fields when these were forced.
const RecoveryCase kRecoveryCases[] = {
    {"zip_deflated", [](const TempDir& d) { return ZipCommand(d, "zip -q -r ../z.zip .", "z.zip"); }},
    {"zip_stored", [](const TempDir& d) { return ZipCommand(d, "zip -q -r -0 ../z.zip .", "z.zip"); }},
    {"zip_force_zip64", [](const TempDir& d) { return ZipCommand(d, "zip -q -r -fz ../z.zip .", "z.zip"); }},
    {"zip_streamed", [](const TempDir& d) { return ZipCommand(d, "zip -q -r - . | cat > ../z.zip", "z.zip"); }},
    {"zip_streamed_zip64",
     [](const TempDir& d) { return ZipCommand(d, "zip -q -r -fz - . | cat > ../z.zip", "z.zip"); }},
    {"python_seekable",
     [](const TempDir& d) {
         const auto r = test::RunPython(d, kPythonSources, ShellQuote(d / "p.zip"));
         EXPECT_EQ(r.exitCode, 0) << r.output;
         return d / "p.zip";
     }},
    {"python_unseekable",
     [](const TempDir& d) {
         const auto r = test::RunPython(d, kPythonSources, "- | cat > " + ShellQuote(d / "p.zip"));
         EXPECT_EQ(r.exitCode, 0) << r.output;
         return d / "p.zip";
     }},
};

// The zipinfo listing carries no dates, so whole entries could not compare equal with it. The
// order is kept and is part of the comparison.
std::vector<std::pair<std::string, int64_t>> NamesAndCompressedSizes(const std::vector<ListedEntry>& entries) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const ListedEntry& e : entries) out.emplace_back(e.name, e.compressed);
    return out;
}

class Recovery : public ReaderTest, public ::testing::WithParamInterface<RecoveryCase> {
protected:
    // What zip -FF recovers from a damaged archive.
    std::vector<ListedEntry> FixedByZip(const std::string& damaged) {
        const std::string fixed = dir / "fixed-by-zip.zip";
        // A file left from an earlier call must not be taken for the result of this one.
        std::remove(fixed.c_str());
        // The piped "y" answers the question zip asks about a single-disk archive, and the timeout
        // ends a run that waits for more. The exit code is not looked at; what counts is the
        // listing of the repaired archive.
        RunCommand("printf 'y\\n' | timeout 60 zip -FF " + ShellQuote(damaged) + " --out " + ShellQuote(fixed) +
                   " >/dev/null");
        return test::ZipinfoListing(fixed);
    }

    // Compares the rebuilt directory with up to three sources: the full entries of the undamaged
    // archive, the names and compressed sizes that zip -FF recovers, and the names bsdtar sees.
    // The original listing must be in local header order, because that is the order in which a
    // scan meets the entries.
    void ExpectRecovered(const std::string& damaged, const std::vector<ListedEntry>& original,
                         TIncompleteZipMode mode) {
        TReaderProbe reader;
        reader.IncompleteZipMode = mode;
        reader.SetZipName(damaged);
        reader.ReadZip();
        EXPECT_TRUE(reader.WasRecovered());
        EXPECT_EQ(reader.Listing(), original);
        EXPECT_EQ(NamesAndCompressedSizes(reader.Listing()), NamesAndCompressedSizes(FixedByZip(damaged)));
        // bsdtar is an optional witness, unlike the tools the tests require: without it the other
        // two comparisons still stand.
        if (test::HaveTool("bsdtar")) {
            // Fed through a pipe, bsdtar walks the local headers as the rebuild does.
            const auto r = RunCommand("(cat " + ShellQuote(damaged) + " | bsdtar -tf - 2>/dev/null)");
            std::string names;
            for (const std::string& name : reader.Names()) names += name + "\n";
            EXPECT_EQ(r.output, names);
        }
    }
};

TEST_P(Recovery, CentralDirectoryRemoved) {
    REQUIRE_TOOLS("zip", "zipinfo", "python3");
    const std::string archive = GetParam().make(dir);
    const std::vector<ListedEntry> original = test::PythonListing(archive);
    const std::string bytes = test::ReadFileBytes(archive);
    // Everything from the first central header on is dropped, the end record included, so only
    // local headers, data and descriptors remain. The offset has to come from the complete bytes,
    // since the cut ones no longer declare it.
    test::WriteFileBytes(dir / "cut.zip", bytes.substr(0, static_cast<size_t>(test::CentralOffsetOf(bytes))));
    ExpectRecovered(dir / "cut.zip", original, izAssumeBad);
}

TEST_P(Recovery, CentralDirectoryOverwritten) {
    REQUIRE_TOOLS("zip", "zipinfo", "python3");
    const std::string archive = GetParam().make(dir);
    const std::vector<ListedEntry> original = test::PythonListing(archive);
    std::string bytes = test::ReadFileBytes(archive);
    const size_t central = static_cast<size_t>(test::CentralOffsetOf(bytes));
    // Searched from the back because the stored inner.zip of the Python archives brings an end
    // record of its own, which lies earlier.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    // Zip64 records before the end record stay readable; the headers do not.
    const size_t headersEnd = bytes.find(std::string("PK\x06\x06", 4), central);
    // Without a Zip64 record the search gives npos, and the smaller value is then the end record.
    // The bytes are replaced and not removed, so the end record stays in place and still points to
    // where the headers were.
    for (size_t at = central; at < std::min(end, headersEnd); ++at) bytes[at] = '#';
    test::WriteFileBytes(dir / "overwritten.zip", bytes);
    ExpectRecovered(dir / "overwritten.zip", original, izAssumeMulti);
}

INSTANTIATE_TEST_SUITE_P(Peers, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Local headers built by hand ---------------------------------------------

uint32_t Crc(const std::string& data) {
    // The running value is inverted at the end, as CRC-32 requires of a value stored in a header.
    return ~UpdateCRC32Buffer(CRC32Initial, data.data(), static_cast<int64_t>(data.size()));
}

// The numbers are the lengths in bytes. With a signature there are 4 + 4 + 4 + 4 = 16, or 4 + 4 +
// 8 + 8 = 24 with 64-bit sizes; the plain forms lack the 4 bytes of the signature.
enum class Descriptor { None, Sig16, Sig24, Plain12, Plain20 };

// One stored entry: its local header, its data and the descriptor asked for.
// With a descriptor, knownSizes says whether the local header carries the sizes.
std::string StoredEntry(const std::string& name, const std::string& data, Descriptor descriptor = Descriptor::None,
                        bool knownSizes = false) {
    test::LocalFields f;
    f.name = name;
    f.crc = Crc(data);
    f.compressed = f.uncompressed = static_cast<uint32_t>(data.size());
    if (descriptor != Descriptor::None) {
        // Bit 3 of the flags announces a data descriptor behind the data.
        f.flags = 8;
        // Zeros in the header leave the descriptor as the only source of the CRC and the sizes.
        // With knownSizes both places carry the same values.
        if (!knownSizes) f.crc = f.compressed = f.uncompressed = 0;
    }
    std::string out = test::LocalBytes(f) + data;
    const uint32_t crc = Crc(data);
    const uint64_t size = data.size();
    // The size is written twice, as compressed and as uncompressed size, which are equal for
    // stored data.
    switch (descriptor) {
        case Descriptor::None: break;
        case Descriptor::Sig16:
            out += test::Le32(0x08074B50) + test::Le32(crc) + test::Le32(size) + test::Le32(size);
            break;
        case Descriptor::Sig24:
            out += test::Le32(0x08074B50) + test::Le32(crc) + test::Le64(size) + test::Le64(size);
            break;
        case Descriptor::Plain12: out += test::Le32(crc) + test::Le32(size) + test::Le32(size); break;
        case Descriptor::Plain20: out += test::Le32(crc) + test::Le64(size) + test::Le64(size); break;
    }
    return out;
}

class ScanTest : public ReaderTest {
protected:
    // Loads bytes saved under name with the directory rebuilt from local headers.
    // A new reader each time: a file rewritten within two seconds keeps its date.
    TReaderProbe& Load(const std::string& bytes, const std::string& name = "scan.zip") {
        test::WriteFileBytes(dir / name, bytes);
        readers.push_back(std::make_unique<TReaderProbe>());
        TReaderProbe& r = *readers.back();
        // Set before ReadZip, because the pump hooks use it during the scan, and after an
        // exception it is the only way for a test to reach the reader.
        current = &r;
        r.IncompleteZipMode = izAssumeBad;
        // Copied into each new reader, so a test has to change processMessages before it calls
        // Load.
        r.DoProcessMessages = processMessages;
        r.SetZipName(dir / name);
        r.ReadZip();
        return r;
    }
    // Held through pointers so that a reference returned by one Load stays valid when a later Load
    // makes the vector grow.
    std::vector<std::unique_ptr<TReaderProbe>> readers;
    TReaderProbe* current = nullptr;  // the reader of the last Load
    bool processMessages = true;
};

TEST_F(ScanTest, DescriptorsOfEveryFormGiveSizesAndCrcAndTheNextHeader) {
    // The signatures inside the data must not be taken for headers, even when the local header
    // gives no size to skip by.
    const std::string data = "stored data with PK\x03\x04 and PK\x01\x02 inside";
    for (Descriptor form : {Descriptor::Sig16, Descriptor::Sig24, Descriptor::Plain12, Descriptor::Plain20}) {
        for (bool knownSizes : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(form)) + (knownSizes ? " known" : " unknown"));
            // Finding two.txt shows that the whole descriptor of one.txt was passed, whatever its
            // length. three.txt has no data and its descriptor ends the file, so nothing behind it
            // can help to recognise the form.
            TReaderProbe& r = Load(StoredEntry("one.txt", data, form, knownSizes) + StoredEntry("two.txt", "second") +
                                   StoredEntry("three.txt", "", form));
            ASSERT_EQ(r.Names(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
            EXPECT_EQ(r.Entry(0).GetCompressedSize(), static_cast<int64_t>(data.size()));
            EXPECT_EQ(r.Entry(0).GetUncompressedSize(), static_cast<int64_t>(data.size()));
            EXPECT_EQ(r.Entry(0).CRC32, Crc(data));
            EXPECT_EQ(r.Entry(2).GetCompressedSize(), 0);
        }
    }
}

TEST_F(ScanTest, CandidatesAreFoundBehindFalseStarts) {
    const std::string entry = StoredEntry("real.txt", "content");
    test::LocalFields bad;
    // The version follows the 4-byte signature, so the 6 bytes taken from this header below end
    // right after it.
    bad.needed = 0x0A14;  // version high byte 10: not a header
    bad.name = "fake.txt";
    const struct {
        const char* what;
        std::string prefix;
    } cases[] = {
        {"a second P starts the signature", "junk P"},
        {"a broken signature", "PK\x03" "x PK\x03"},
        {"a version too high", test::LocalBytes(bad).substr(0, 6)},
        {"nothing before", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReaderProbe& r = Load(c.prefix + entry);
        EXPECT_EQ(r.Names(), std::vector<std::string>{"real.txt"});
        // The offset must be that of the true signature. For "junk P" the file reads "junk
        // PPK...", and the entry starts at 6: the P that breaks off the first attempt has to be
        // tried as a new start.
        EXPECT_EQ(r.Entry(0).GetRelativeOffset(), static_cast<int64_t>(c.prefix.size()));
    }
}

TEST_F(ScanTest, SelfExtractingNamesAreScannedFromByte14000) {
    // The header is at offset 1000, before the point where the scan of an .exe begins, so under
    // that name no entry is found and loading fails.
    const std::string early = std::string(1000, 'x') + StoredEntry("early.txt", "e");
    EXPECT_THROW(Load(early, "early.exe"), EBadZipFile);
    // Load has thrown and returned nothing, hence current. A failed load must not leave the
    // archive name set.
    EXPECT_EQ(current->GetZipName(), "");

    // The same bytes load under a .zip name, so it is the name and not the content that moves the
    // start.
    EXPECT_EQ(Load(early, "early.zip").Names(), std::vector<std::string>{"early.txt"});
    const std::string late = std::string(15000, 'x') + StoredEntry("late.txt", "l");
    // 15000 lies behind the starting point, and the capital letters show that the case of the
    // extension does not matter.
    EXPECT_EQ(Load(late, "late.EXE").Names(), std::vector<std::string>{"late.txt"});
}

TEST_F(ScanTest, ScanEndsWhereASkipWouldLeaveTheFileOrGoBack) {
    test::LocalFields past;
    past.name = "past.txt";
    // The entry itself is still listed, but its data would end beyond the file. The scan stops
    // there instead of searching on, and so unreached.txt stays out although its header is intact.
    past.compressed = 1000;  // more than the file holds
    TReaderProbe& r = Load(StoredEntry("first.txt", "1") + test::LocalBytes(past) + "short" +
                           StoredEntry("unreached.txt", "u"));
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"first.txt", "past.txt"}));

    // Sizes of all ones in a Zip64 block: a skip that would wrap around.
    test::LocalFields wrap;
    wrap.name = "wrap.txt";
    // All ones in the 32-bit fields refer to the 64-bit sizes in the extra block.
    wrap.compressed = wrap.uncompressed = 0xFFFFFFFF;
    // Read as a signed number this size is -16, so a skip by it would lead back into bytes already
    // scanned. The scan must end with wrap.txt listed and after.txt not reached.
    wrap.extra = test::Block(1, test::Le64(0xFFFFFFFFFFFFFFF0ull) + test::Le64(0xFFFFFFFFFFFFFFF0ull));
    TReaderProbe& w = Load(test::LocalBytes(wrap) + StoredEntry("after.txt", "a"));
    EXPECT_EQ(w.Names(), std::vector<std::string>{"wrap.txt"});
}

TEST_F(ScanTest, FirstHeaderThatCannotBeReadGivesAnEmptyDirectory) {
    test::LocalFields cut;
    cut.name = "a-name-longer-than-the-file.txt";
    // 34 bytes hold the 30 fixed bytes of the header and 4 of the 31 bytes of its name.
    TReaderProbe& r = Load(test::LocalBytes(cut).substr(0, 34));
    EXPECT_TRUE(r.WasRecovered());
    EXPECT_EQ(r.GetCount(), 0);
    // A signature was found, so loading does not fail as it does when there is none: the list
    // exists and is empty.
    EXPECT_TRUE(r.HasDirectory());
}

TEST_F(ScanTest, CentralHeadersAfterTheLocalOnesCompleteMatchingEntries) {
    const std::string one = StoredEntry("one.txt", "1");
    const std::string two = StoredEntry("two.txt", "22");
    test::CentralFields c1;
    c1.name = "one.txt";
    c1.crc = Crc("1");
    c1.compressed = c1.uncompressed = 1;
    c1.comment = "first comment";
    c1.external = 0x81A40000;
    // No local entry has this name or starts at 999. The stray header comes first, so it must be
    // passed over without adding an entry and without ending the search for c1.
    test::CentralFields stray = c1;
    stray.name = "stray.txt";
    stray.offset = 999;
    TReaderProbe& r = Load(one + two + test::CentralBytes(stray) + test::CentralBytes(c1));
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(r.Entry(0).ExternalAttributes, 0x81A40000u);
    EXPECT_EQ(r.GetFileComment(0), "first comment");
    EXPECT_EQ(r.Entry(0).GetRelativeOffset(), 0);
    // two.txt has no central header, so its attributes stay 0 and nothing from its neighbour's
    // header reaches it.
    EXPECT_EQ(r.Entry(1).ExternalAttributes, 0u);
}

TEST_F(ScanTest, ADosNameIsCompletedByItsCentralHeaderAndDecoded) {
    test::CentralFields c;
    // The high byte names the host system, and 0 is FAT. A local header has no such field, so the
    // code page of the name is known only once the central header is read.
    c.madeBy = 0x0014;  // FAT: the name is in code page 437
    c.name = "caf\x82.txt";
    c.crc = Crc("1");
    c.compressed = c.uncompressed = 1;
    c.external = 0x21;
    TReaderProbe& r = Load(StoredEntry(c.name, "1") + test::CentralBytes(c));
    // Byte 0x82 is an e with an acute accent in code page 437, which is C3 A9 in UTF-8. Both
    // headers hold the raw byte, so they have to be matched by the undecoded name.
    EXPECT_EQ(r.Names(), std::vector<std::string>{"caf\xC3\xA9.txt"});
    EXPECT_EQ(r.Entry(0).ExternalAttributes, 0x21u);
}

// ---- The message pump during the scan --------------------------------------------

TEST_F(ScanTest, CancelThroughThePumpStopsALongScan) {
    // 30000 bytes of filler take the scan past two pump points, 10240 and 20480, but not to a
    // third at 30720.
    const std::string bytes = std::string(30000, 'x') + StoredEntry("late.txt", "l");
    int pumps = 0;
    SetMessagePumpHook([&] {
        if (++pumps == 2) current->CancelRequested = true;
        return false;
    });
    test::ExpectRaises<EUserCanceled>([&] { Load(bytes); }, "User Aborted Operation");
    EXPECT_EQ(pumps, 2);  // after 10240 and 20480 skipped bytes
    // The request is used up, the name dropped and the busy state ended, so a cancelled reader is
    // not left half loaded.
    EXPECT_FALSE(current->CancelRequested);
    EXPECT_EQ(current->GetZipName(), "");
    EXPECT_FALSE(current->IsBusy());

    // Without message processing there is no pump and no cancel.
    pumps = 0;
    // The hook is still installed, so a count of 0 shows that the reader did not call it. Nothing
    // else sets the cancel request, and the scan reaches the entry behind the filler.
    processMessages = false;
    EXPECT_EQ(Load(bytes).Names(), std::vector<std::string>{"late.txt"});
    EXPECT_EQ(pumps, 0);
}

TEST_F(ScanTest, PauseThroughThePumpWaitsUntilItEnds) {
    std::vector<unsigned> sleeps;
    // Records the requested waits, whose number and length are the result this test looks at.
    SetSleepHook([&](unsigned ms) { sleeps.push_back(ms); });
    int pumps = 0;
    SetMessagePumpHook([&] {
        ++pumps;
        // The first pump asks for the pause and the third ends it. The second finds it still in
        // force, which shows that the reader keeps pumping while it waits; otherwise the pause
        // could never end.
        if (pumps == 1) current->PauseRequested = true;
        if (pumps == 3) current->PauseRequested = false;
        return false;
    });
    // 12000 bytes of filler pass only the pump point at 10240, so the later pumps come from the
    // pause itself.
    EXPECT_EQ(Load(std::string(12000, 'x') + StoredEntry("f.txt", "f")).Names(), std::vector<std::string>{"f.txt"});
    // One wait of a second follows the first pump and one the second. The third pump clears the
    // request, and the scan goes on to find f.txt.
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000, 1000}));
}

}  // namespace
}  // namespace orvuzip
