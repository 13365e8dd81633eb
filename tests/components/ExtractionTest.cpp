// Extraction through the reader: archives from Info-ZIP zip and Python's
// zipfile extracted byte for byte, the overwrite rules, passwords, damaged
// and cut archives, cancelling, path safety, attributes and the legacy
// methods' fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/zsStrings.h"
#include "components/UnZipRun.h"
#include "components/ZipCrypto.h"
#include "components/ZipZlib.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"
#include "support/DecoderTestRun.h"
#include "support/ExtractTestSupport.h"
#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::CentralHeaderOffset;
using test::EntryDataOffset;
using test::HaveTool;
using test::kPyEntryDate;
using test::ListTree;
using test::LocalHeaderOffset;
using test::ModeOf;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TPyEntry;
using test::TTestReader;
using test::WriteFileBytes;
using test::ZipWithInfoZip;
using test::ZipWithPython;

// Has to equal the word after -P in the zip options of the tests below, which spell it out.
constexpr char kPassword[] = "secret";

// Numbered lines give data that compresses well yet differs from line to line, and the same bytes
// on each call.
std::string TextBytes(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    // The loop stops at or past the wanted size, so this cuts the last line short to hit it
    // exactly.
    text.resize(size);
    return text;
}

// The permission bits of the regular files this process holds open below
// dir, named or not yet named.
std::vector<int> ModesOfFilesOpenBelow(const std::string& dir) {
    // The links under /proc/self/fd show resolved paths, so dir is resolved too. The closing slash
    // keeps a sibling such as "out2" from matching "out". canonical() throws for a missing path,
    // so dir must exist by the time of the call.
    const std::string below = std::filesystem::canonical(dir).string() + "/";
    std::vector<int> modes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // stat goes through the descriptor's own entry and not through the path it names, so it
        // also reaches an open file that has no name in the directory.
        struct stat st {};
        if (error || target.rfind(below, 0) != 0 || ::stat(fd.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        modes.push_back(static_cast<int>(st.st_mode & 07777));
    }
    return modes;
}

// The run's process-wide hooks are reset around every test.
class Extraction : public ::testing::Test {
protected:
    void SetUp() override { ResetHooks(); }
    // Handlers set by a test capture its locals by reference, so none may outlive the test that
    // set it.
    void TearDown() override { ResetHooks(); }
    static void ResetHooks() {
        SetMessagePumpHook({});
        SetMessageBoxHandler({});
    }

    static void NeedTool(const char* tool) {
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // Ends with a slash so that names can be appended directly; Out() has none, and OutFile() puts
    // it in.
    std::string Src() const { return tmp / "src/"; }
    std::string Out() const { return tmp / "out"; }
    std::string OutFile(const std::string& name) const { return tmp / ("out/" + name); }
    std::string Archive() const { return tmp / "a.zip"; }

    void Source(const std::string& name, const std::string& bytes) {
        WriteFileBytes(Src() + name, bytes);
        // Remembered so that ExpectSourcesExtracted can compare the output later. A test that
        // builds several archives with different sources has to clear the map itself.
        sources[name] = bytes;
    }

    void MakeZip(const std::string& options, const std::vector<std::string>& names) {
        ASSERT_TRUE(ZipWithInfoZip(Src(), Archive(), options, names));
    }

    void MakePyZip(const std::vector<TPyEntry>& entries) { ASSERT_TRUE(ZipWithPython(Archive(), entries)); }

    // Changes the finished archive as raw bytes, which is how the tests make headers and data that
    // the archivers would not write.
    void PatchArchive(const std::function<void(std::string&)>& patch) {
        std::string bytes = ReadFileBytes(Archive());
        patch(bytes);
        WriteFileBytes(Archive(), bytes);
    }

    // Prepares the reader for a run over the archive into Out().
    void Configure() {
        // Tests rewrite the archive within one second, which a date check cannot see.
        reader.ClearZip();
        reader.SetZipName(Archive());
        reader.SetDestDir(Out());
        reader.DoAll = true;
        reader.RecreateDirs = true;
        // Each call puts these settings back, so a test that needs another mode, destination or
        // selection sets it after Configure() and calls UnZip() itself. Password and the other
        // handlers are left alone and may be set before Extract().
        reader.OverwriteMode = Always;
        reader.OnSkippingFile = [this](TObject*, TSkipReason reason, const std::string& name, int, bool&) {
            // Entries add up over several runs; tests that loop clear the list before each one.
            skipped.push_back({reason, name});
        };
        reader.OnUnZipComplete = [this](TObject*, int count) { completeCount = count; };
    }

    int Extract() {
        Configure();
        return reader.UnZip();
    }

    // Every source file equals the file extracted under the same path.
    void ExpectSourcesExtracted() {
        for (const auto& [name, bytes] : sources) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(FileExists(OutFile(name)));
            // Compares inside EXPECT_TRUE, so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(ReadFileBytes(OutFile(name)) == bytes);
        }
    }

    // Nothing but the given files (and their directories) below Out().
    void ExpectOutputTree(std::vector<std::string> expected) {
        // Callers may name the files in any order, but must also list each directory, with a
        // closing slash.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListTree(Out()), expected);
    }

    // Declared first and so destroyed last, after the reader that works on paths below it.
    test::TempDir tmp;
    // One reader serves the whole test, so a handler or password set in one round of a loop is
    // still there in the next.
    TTestReader reader;
    std::map<std::string, std::string> sources;
    std::vector<std::pair<TSkipReason, std::string>> skipped;
    // Stays -1 until the completion event comes, which tells a run without the event from one that
    // finished with 0 entries.
    int completeCount = -1;
};

// ---- archives of the peers ------------------------------------------------

struct TPeerCase {
    const char* Label;
    bool Python;
    const char* ZipOptions;  // Info-ZIP; for Python "0" stores and anything else deflates
};

void PrintTo(const TPeerCase& c, std::ostream* out) { *out << c.Label; }

// Takes the parameter through WithParamInterface because Extraction already derives from Test;
// TestWithParam would bring in a second Test base.
class PeerArchive : public Extraction, public ::testing::WithParamInterface<TPeerCase> {};

TEST_P(PeerArchive, ExtractsEveryFileByteForByte) {
    const TPeerCase& c = GetParam();
    NeedTool(c.Python ? "python3" : "zip");
    Source("empty.txt", "");
    Source("small.txt", "hello\n");
    // One byte below, at and above 32768, the size of the blocks in which progress is reported, to
    // catch errors at the block's edge.
    Source("b32767.bin", RandomBytes(32767, 1));
    Source("b32768.bin", RandomBytes(32768, 2));
    Source("b32769.bin", RandomBytes(32769, 3));
    Source("sub/text.txt", TextBytes(150000));
    Source("sub/deep/random.bin", RandomBytes(70000, 4));
    // Deflated, one block of data that inflates to many times one call's room.
    Source("sub/zeros.bin", std::string(2 << 20, '\0'));
    if (c.Python) {
        // zipfile gets its directory entry spelled out, while zip -r adds one itself. The upper 16
        // bits hold the Unix mode, 0x10 is the DOS directory bit.
        std::vector<TPyEntry> entries{{"sub/", "", 0, 3, (040755 << 16) | 0x10}};
        for (const auto& [name, bytes] : sources) entries.push_back({name, bytes, c.ZipOptions[0] == '0' ? 0 : 8});
        MakePyZip(entries);
    } else {
        MakeZip(std::string("-r ") + c.ZipOptions, {"empty.txt", "small.txt", "b32767.bin", "b32768.bin",
                                                     "b32769.bin", "sub"});
    }
    // The options decide whether the archive is encrypted, so a new case with -P needs no further
    // switch here.
    if (std::string(c.ZipOptions).find("-P") != std::string::npos) {
        reader.Password = kPassword;
        // Info-ZIP marks its encrypted entries with a data descriptor, so
        // the check byte comes from the time.
        const std::string bytes = ReadFileBytes(Archive());
        // Bit 3 (value 8) of the general purpose flags marks an entry whose CRC and sizes follow
        // the data. The assertion makes sure that this variant of the check byte is really the one
        // under test.
        EXPECT_NE(test::Get16(bytes, CentralHeaderOffset(bytes) + test::kCentralFlags) & 8, 0);
    }
    std::vector<std::string> ended;
    reader.OnEndUnZip = [&](TObject*, int, const std::string& name) { ended.push_back(name); };
    const int done = Extract();
    ExpectSourcesExtracted();
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(done, completeCount);
    // Only files raise the end event: the "sub" directory entries in the archive do not show up
    // here.
    EXPECT_EQ(ended.size(), sources.size());
    // Not an equality, because the directory entries count as done as well.
    EXPECT_GE(done, static_cast<int>(sources.size()));
    // zip keeps the source's time to two seconds.
    const time_t extracted = DosDateTimeToUnixTime(static_cast<uint32_t>(FileAge(OutFile("sub/text.txt"))));
    // Both dates are turned from packed DOS fields into seconds, since a difference between packed
    // values means nothing across a minute or a day.
    const time_t expected =
        c.Python ? DosDateTimeToUnixTime(kPyEntryDate) : DosDateTimeToUnixTime(FileAge(Src() + "sub/text.txt"));
    EXPECT_LE(std::abs(extracted - expected), 2);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerArchive,
                         ::testing::Values(TPeerCase{"zip_stored", false, "-0"},
                                           TPeerCase{"zip_fastest", false, "-1"},
                                           TPeerCase{"zip_default", false, "-6"},
                                           TPeerCase{"zip_best", false, "-9"},
                                           TPeerCase{"zip_encrypted_stored", false, "-0 -P secret"},
                                           TPeerCase{"zip_encrypted_deflated", false, "-9 -P secret"},
                                           TPeerCase{"python_stored", true, "0"},
                                           TPeerCase{"python_deflated", true, "8"}),
                         [](const auto& info) { return std::string(info.param.Label); });

// ---- the overwrite rules --------------------------------------------------

enum class TTarget { Absent, Older, Equal, Newer };
// Who answers when the mode is Prompt: nobody is asked, the OnPromptForOverwrite handler, or the
// message box that stands in when no handler is set.
enum class TAsk { NoPrompt, HandlerYes, HandlerNo, BoxYes, BoxNo };

struct TOverwriteCase {
    const char* Label;
    TUZOverwriteMode Mode;
    TAsk Ask;
    // One letter per entry of targets in the test, in the same order, so a new kind of target
    // needs a new letter in every row.
    const char* Replaced;  // for an absent, older, equal and newer target: Y replaced, N kept
};

// For an equal date both ifNewer and ifOlder keep the file. ifNewer replaces an older target, as
// the entry is then the newer one, and ifOlder the reverse.
const TOverwriteCase kOverwriteCases[] = {
    {"Always", Always, TAsk::NoPrompt, "YYYY"},
    {"Never", Never, TAsk::NoPrompt, "YNNN"},
    {"IfNewer", ifNewer, TAsk::NoPrompt, "YYNN"},
    {"IfOlder", ifOlder, TAsk::NoPrompt, "YNNY"},
    {"PromptHandlerYes", Prompt, TAsk::HandlerYes, "YYYY"},
    {"PromptHandlerNo", Prompt, TAsk::HandlerNo, "YNNN"},
    {"PromptBoxYes", Prompt, TAsk::BoxYes, "YYYY"},
    {"PromptBoxNo", Prompt, TAsk::BoxNo, "YNNN"},
};

// 15 June of the year at 12:30:00, with the date in the upper 16 bits and the time in the lower.
// For 2020 the date is 40 << 9 | 6 << 5 | 15 = 0x50CF and the time 0x63C0, together 0x50CF63C0.
uint32_t DosDate(int year) { return (static_cast<uint32_t>((year - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11 | 30 << 5); }

TEST_F(Extraction, OverwriteRulesForEveryModeAndTarget) {
    NeedTool("python3");
    MakePyZip({{"f.txt", "new contents", 8}});
    const TTarget targets[] = {TTarget::Absent, TTarget::Older, TTarget::Equal, TTarget::Newer};
    // Runs parallel to targets. The years 2020 and 2022 lie on either side of the entry's date,
    // and the 0 of the absent target is never used.
    const uint32_t targetDates[] = {0, DosDate(2020), kPyEntryDate, DosDate(2022)};
    for (const TOverwriteCase& c : kOverwriteCases) {
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(std::string(c.Label) + " target " + std::to_string(t));
            test::RemoveTree(Out());
            skipped.clear();
            if (targets[t] != TTarget::Absent) {
                WriteFileBytes(OutFile("f.txt"), "old");
                ASSERT_EQ(FileSetDate(OutFile("f.txt"), static_cast<int32_t>(targetDates[t])), 0);
            }
            int prompts = 0;
            // Clears the handler of the previous case; left in place it would answer for the
            // message box in the Box cases.
            reader.OnPromptForOverwrite = nullptr;
            reader.OverwriteMode = c.Mode;
            if (c.Ask == TAsk::HandlerYes || c.Ask == TAsk::HandlerNo) {
                reader.OnPromptForOverwrite = [&](TObject*, bool& overWriteIt, int index, std::string& name) {
                    ++prompts;
                    // The answer starts as no, so a handler that does nothing keeps the file.
                    EXPECT_FALSE(overWriteIt);
                    EXPECT_EQ(index, 0);
                    EXPECT_EQ(name, OutFile("f.txt"));
                    overWriteIt = c.Ask == TAsk::HandlerYes;
                };
            }
            // Set in every case, also where no box is expected: a box that appears anyway raises
            // prompts and fails the count below.
            SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned type) {
                ++prompts;
                EXPECT_EQ(text, "Replace existing file f.txt?");
                EXPECT_EQ(caption, "File Exists Alert");
                EXPECT_EQ(type, MB_YESNO);
                return c.Ask == TAsk::BoxYes ? IDYES : IDNO;
            });
            Configure();
            // Repeated because Configure() has just set the mode to Always.
            reader.OverwriteMode = c.Mode;
            const int done = reader.UnZip();
            const bool replaced = c.Replaced[t] == 'Y';
            EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), replaced ? "new contents" : "old");
            EXPECT_EQ(done, replaced ? 1 : 0);
            if (replaced) {
                // The replaced file takes the entry's date and not the time of the extraction.
                EXPECT_EQ(FileAge(OutFile("f.txt")), static_cast<int32_t>(kPyEntryDate));
                EXPECT_TRUE(skipped.empty());
            } else {
                ASSERT_EQ(skipped.size(), 1u);
                EXPECT_EQ(skipped[0].first, srNoOverwrite);
            }
            // An absent target is written without a question, even in Prompt mode.
            const bool asks = c.Ask != TAsk::NoPrompt && targets[t] != TTarget::Absent;
            EXPECT_EQ(prompts, asks ? 1 : 0);
            ExpectOutputTree({"f.txt"});
        }
    }
}

// The mode is Always throughout, so ReplaceReadOnly alone decides the outcome.
TEST_F(Extraction, ReadOnlyTargetIsReplacedOnlyWithReplaceReadOnly) {
    NeedTool("python3");
    MakePyZip({{"f.txt", "new", 0}});
    for (bool replaceReadOnly : {false, true}) {
        SCOPED_TRACE(replaceReadOnly);
        test::RemoveTree(Out());
        skipped.clear();
        WriteFileBytes(OutFile("f.txt"), "old");
        ASSERT_EQ(FileSetAttr(OutFile("f.txt"), faReadOnly), 0);
        Configure();
        reader.ReplaceReadOnly = replaceReadOnly;
        EXPECT_EQ(reader.UnZip(), replaceReadOnly ? 1 : 0);
        EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), replaceReadOnly ? "new" : "old");
        if (!replaceReadOnly) {
            ASSERT_EQ(skipped.size(), 1u);
            // A read-only target is reported as a create error and not as srNoOverwrite, which
            // stands for the overwrite rules.
            EXPECT_EQ(skipped[0].first, srCreateError);
        }
        ExpectOutputTree({"f.txt"});
    }
}

// A target that is no regular file (a directory, a dangling link) is never
// replaced or written through.
TEST_F(Extraction, TargetThatIsNoFileIsRefused) {
    NeedTool("python3");
    MakePyZip({{"dir", "x", 0}, {"link", "y", 0}});
    test::MakeDirs(OutFile("dir"));
    // The link's destination does not exist, so opening the link for writing would create
    // "elsewhere" outside the output directory; the check further down looks for just that.
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), OutFile("link").c_str()), 0);
    EXPECT_EQ(Extract(), 0);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].first, srCreateError);
    EXPECT_EQ(skipped[1].first, srCreateError);
    EXPECT_FALSE(PathExists(tmp / "elsewhere"));
    // Both targets are still in place, and no temporary file is left beside them.
    ExpectOutputTree({"dir/", "link"});
}

// ---- passwords ------------------------------------------------------------

class EncryptedEntries : public Extraction {
protected:
    void SetUp() override {
        Extraction::SetUp();
        NeedTool("zip");
        Source("f.txt", TextBytes(5000));
        // Stored, so that a wrong key stream reaches the CRC check (zlib
        // would refuse most deflated garbage first).
        MakeZip("-0 -P secret", {"f.txt"});
    }

    // A password other than the right one whose check byte still passes.
    std::string PasswordPassingTheCheck() {
        const std::string bytes = ReadFileBytes(Archive());
        const size_t local = LocalHeaderOffset(bytes);
        TEncryptionHeader header;
        // The encryption header is the first part of the entry's data, right behind the local
        // header.
        std::copy_n(bytes.begin() + static_cast<long>(EntryDataOffset(bytes, local)), header.size(), header.begin());
        // Offset 10 of a local header holds the time and date as one 32-bit value, offset 14 the
        // CRC. The flags decide from which of the two the check byte is taken.
        const uint32_t dosDateTime = test::Get32(bytes, local + 10);
        const uint8_t expected = EncryptionCheckByte(test::Get16(bytes, local + test::kLocalFlags),
                                                     test::Get32(bytes, local + 14), dosDateTime);
        // One candidate in 256 fits on average, so 100000 attempts are far more than enough, and
        // the same archive yields the same password.
        for (int i = 0; i < 100000; ++i) {
            const std::string candidate = "guess" + std::to_string(i);
            // A new cipher for each candidate, since deciphering a header changes the key state.
            TZipCipher cipher;
            if (cipher.DecryptHeader(candidate, header) == expected) return candidate;
        }
        return {};
    }
};

TEST_F(EncryptedEntries, WrongPasswordWithoutHandlerSkipsAndKeepsTheTarget) {
    for (const char* password : {"", "wrong"}) {
        SCOPED_TRACE(password);
        skipped.clear();
        WriteFileBytes(OutFile("f.txt"), "old");
        reader.Password = password;
        EXPECT_EQ(Extract(), 0);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0], std::make_pair(srBadPassword, std::string("f.txt")));
        EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), "old");
        ExpectOutputTree({"f.txt"});
    }
}

TEST_F(EncryptedEntries, HandlerAnswersAreTriedUntilOneFitsOrRepeats) {
    // Answers are handed out in order, starting from the password "wrong". In the last case wrong2
    // and wrong3 are tried, and the second wrong3 ends the retries, which makes 3 calls.
    struct TCase {
        std::vector<std::string> Answers;
        bool Extracted;
        int Calls;
    };
    const TCase cases[] = {
        {{"wrong2", kPassword}, true, 2},
        {{"wrong"}, false, 1},  // the same password given back ends the retries
        {{"wrong2", "wrong3", "wrong3"}, false, 3},
    };
    for (const TCase& c : cases) {
        test::RemoveTree(Out());
        skipped.clear();
        int calls = 0;
        reader.Password = "wrong";
        reader.OnBadPassword = [&](TObject*, int index, std::string& newPassword) {
            EXPECT_EQ(index, 0);
            EXPECT_EQ(newPassword, reader.Password);
            // Stays at the last answer once the list is used up, so one call too many shows as a
            // wrong count and not as an access past the end.
            newPassword = c.Answers[std::min<size_t>(calls++, c.Answers.size() - 1)];
        };
        EXPECT_EQ(Extract(), c.Extracted ? 1 : 0);
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(FileExists(OutFile("f.txt")), c.Extracted);
        if (c.Extracted) {
            ExpectSourcesExtracted();
            // The password that fitted stays in the reader.
            EXPECT_EQ(reader.Password, kPassword);
        } else {
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0].first, srBadPassword);
        }
    }
}

// One wrong password in 256 passes the check byte; the entry then fails its
// CRC, which counts as a bad password: a new one from the handler extracts
// the entry anew, otherwise it is skipped. The old target survives both.
TEST_F(EncryptedEntries, WrongPasswordPassingTheCheckFailsOnTheCRC) {
    const std::string lucky = PasswordPassingTheCheck();
    ASSERT_FALSE(lucky.empty());
    for (bool handlerHelps : {false, true}) {
        SCOPED_TRACE(handlerHelps);
        skipped.clear();
        WriteFileBytes(OutFile("f.txt"), "old");
        int calls = 0, starts = 0;
        reader.Password = lucky;
        reader.OnBadPassword = [&](TObject*, int, std::string& newPassword) {
            ++calls;
            // Without help the handler returns the password unchanged, which ends the attempts
            // like a refusal.
            if (handlerHelps) newPassword = kPassword;
        };
        reader.OnStartUnZip = [&](TObject*, int, std::string&, bool&) { ++starts; };
        EXPECT_EQ(Extract(), handlerHelps ? 1 : 0);
        EXPECT_EQ(calls, 1);
        // The start event comes again for the second attempt, so a handler must be prepared to see
        // the same entry twice.
        EXPECT_EQ(starts, handlerHelps ? 2 : 1);
        if (handlerHelps) {
            ExpectSourcesExtracted();
        } else {
            EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), "old");
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0].first, srBadPassword);
        }
        ExpectOutputTree({"f.txt"});
    }
}

// OnDecrypt deciphers the data of stored and deflated entries alike; the
// encryption header is still deciphered by the built-in cipher.
TEST_F(Extraction, OnDecryptServesStoredAndDeflatedEntries) {
    NeedTool("zip");
    for (const char* level : {"-0", "-9"}) {
        SCOPED_TRACE(level);
        sources.clear();
        // zip adds to an archive that already exists, so the old one has to go before each round.
        std::filesystem::remove(Archive());
        test::RemoveTree(Out());
        Source("f.txt", TextBytes(70000));
        MakeZip(std::string(level) + " -P secret", {"f.txt"});
        const std::string bytes = ReadFileBytes(Archive());
        TEncryptionHeader header;
        std::copy_n(bytes.begin() + static_cast<long>(EntryDataOffset(bytes, LocalHeaderOffset(bytes))), header.size(),
                    header.begin());
        TZipCipher cipher;
        // Run for its effect on the cipher: deciphering the header brings the keys to the state in
        // which the data begins. The returned check byte is not needed.
        cipher.DecryptHeader(kPassword, header);
        int calls = 0;
        reader.Password = kPassword;
        reader.OnDecrypt = [&](TObject*, uint8_t* buffer, int length, const std::string& password) {
            ++calls;
            EXPECT_EQ(password, kPassword);
            // Works in place and carries its key state from one call to the next, so the blocks
            // have to arrive in order and without gaps.
            cipher.DecryptBuffer(buffer, length);
        };
        EXPECT_EQ(Extract(), 1);
        EXPECT_GT(calls, 0);
        ExpectSourcesExtracted();
    }
}

// ---- damaged and cut archives ---------------------------------------------

TEST_F(Extraction, CRCMismatchKeepsTheOldTargetAndLeavesNoPartialFile) {
    NeedTool("python3");
    for (int method : {0, 8}) {
        SCOPED_TRACE(method);
        skipped.clear();
        MakePyZip({{"f.txt", RandomBytes(40000, 7), method}});
        // The entry is the first in the archive, so its local header lies at 0. Byte 20 of the
        // data is far from both headers, which stay intact.
        PatchArchive([](std::string& bytes) { bytes[EntryDataOffset(bytes, 0) + 20] ^= 0x55; });
        WriteFileBytes(OutFile("f.txt"), "old");
        int badCRCs = 0;
        reader.OnBadCRC = [&](TObject*, uint32_t calc, uint32_t stored, int index) {
            ++badCRCs;
            EXPECT_NE(calc, stored);
            EXPECT_EQ(index, 0);
        };
        // Two outcomes are accepted: the entry fails its CRC and is not counted, or the exception
        // ends the run. The second is allowed for deflated data only.
        try {
            EXPECT_EQ(Extract(), 0);
            EXPECT_EQ(badCRCs, 1);
        } catch (const EZCompressionError&) {
            EXPECT_EQ(method, 8);  // zlib may find the damage itself
        }
        // Holds on either path: the old file stays until the new data has proved good.
        EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), "old");
        ExpectOutputTree({"f.txt"});
    }
}

// An archive cut inside an entry (its directory loaded from the whole
// file): the run ends with "Premature end of file reached" and nothing of
// the entry stays on disk.
TEST_F(Extraction, CutArchiveEndsTheRunWithoutPartialFiles) {
    NeedTool("zip");
    // The first entry stays whole in each cut, so it shows that files finished before the error
    // are kept.
    Source("a.bin", RandomBytes(50000, 1));
    Source("b.bin", TextBytes(90000));
    struct TCut {
        const char* Label;
        const char* Options;
        // A function, as the offsets depend on the archive that each set of options produces.
        std::function<size_t(const std::string&)> CutAt;  // from the archive's bytes
    };
    const auto secondLocal = [](const std::string& bytes) { return LocalHeaderOffset(bytes, 1); };
    // Each cut lies inside the part it is named for: 20 is less than the 30 fixed bytes of a local
    // header, and 5 less than the 12 bytes of an encryption header.
    const TCut cuts[] = {
        {"stored data", "-0", [&](const std::string& b) { return EntryDataOffset(b, secondLocal(b)) + 40000; }},
        {"deflated data", "-9", [&](const std::string& b) { return EntryDataOffset(b, secondLocal(b)) + 100; }},
        {"local header", "-9", [&](const std::string& b) { return secondLocal(b) + 20; }},
        {"encryption header", "-9 -P secret", [&](const std::string& b) { return EntryDataOffset(b, secondLocal(b)) + 5; }},
    };
    for (const TCut& cut : cuts) {
        SCOPED_TRACE(cut.Label);
        std::filesystem::remove(Archive());
        test::RemoveTree(Out());
        MakeZip(cut.Options, {"a.bin", "b.bin"});
        WriteFileBytes(OutFile("b.bin"), "old");
        const std::string bytes = ReadFileBytes(Archive());
        TMemoryStream shortArchive;
        shortArchive.WriteBuffer(bytes.data(), static_cast<int64_t>(cut.CutAt(bytes)));
        Configure();
        reader.Password = kPassword;
        // Loads the directory from the intact file first. The shortened stream has lost the
        // directory at its end and could not supply it, so the error arises during extraction
        // alone.
        reader.ReadZip();
        try {
            reader.UnZipSelected(&shortArchive);
            ADD_FAILURE() << "no exception";
        } catch (const EFatalUnzipError& e) {
            EXPECT_EQ(e.Message, "Premature end of file reached");
        }
        // The completion event is raised even when the run ends by an exception, with the entries
        // finished so far.
        EXPECT_EQ(completeCount, 1);
        EXPECT_TRUE(ReadFileBytes(OutFile("a.bin")) == sources["a.bin"]);
        EXPECT_EQ(ReadFileBytes(OutFile("b.bin")), "old");
        ExpectOutputTree({"a.bin", "b.bin"});
        // The selection is emptied on this way out as well, so the next run does not inherit it.
        EXPECT_EQ(reader.FilesList().Count(), 0);
    }
}

// Sizes in the directory that disagree with the data: compressed data that
// stops before its deflate stream ends is a zlib error; output beyond the
// stated size is refused and fails the entry; output short of it too. Also
// for data that comes in one block and inflates to many times the room
// zlib is given per call.
TEST_F(Extraction, SizesThatDisagreeWithTheData) {
    NeedTool("python3");
    const std::string text = TextBytes(100000);
    const std::string zeros(3 << 20, '\0');
    struct TCase {
        const char* Label;
        // A reference to text or zeros above, which have to outlive the cases.
        const std::string& Data;
        int Method;
        // Offset of the size field within the central header; Change is added to the value found
        // there.
        size_t Field;
        int64_t Change;
        bool ZlibError;
    };
    const TCase cases[] = {
        {"deflate cut short", text, 8, test::kCentralCompressedSize, -1000, true},
        {"deflated one byte more than stated", text, 8, test::kCentralUncompressedSize, -1, false},
        {"stored one byte more than stated", text, 0, test::kCentralUncompressedSize, -1, false},
        {"deflated one byte less than stated", text, 8, test::kCentralUncompressedSize, +1, false},
        {"zeros: deflate cut short", zeros, 8, test::kCentralCompressedSize, -2, true},
        {"zeros: one byte more than stated", zeros, 8, test::kCentralUncompressedSize, -1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        std::filesystem::remove(Archive());
        test::RemoveTree(Out());
        // The second entry shows how far the run gets: a size mismatch costs only f.txt, while a
        // zlib error ends everything.
        MakePyZip({{"f.txt", c.Data, c.Method}, {"g.txt", "next", 0}});
        PatchArchive([&](std::string& bytes) {
            const size_t at = CentralHeaderOffset(bytes) + c.Field;
            // Only the directory is altered and the local header keeps the true sizes, so the test
            // also relies on the reader going by the directory.
            test::SetLE(bytes, at, 4, static_cast<uint32_t>(test::Get32(bytes, at) + c.Change));
        });
        WriteFileBytes(OutFile("f.txt"), "old");
        int badCRCs = 0;
        reader.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++badCRCs; };
        if (c.ZlibError) {
            try {
                Extract();
                ADD_FAILURE() << "no exception";
            } catch (const EZCompressionError& e) {
                EXPECT_EQ(e.Message, "error");
            }
            // g.txt is missing, as the exception ended the run before its turn.
            ExpectOutputTree({"f.txt"});
        } else {
            EXPECT_EQ(Extract(), 1);
            // Output that is too long or too short is reported through the same event as a wrong
            // CRC, once per entry.
            EXPECT_EQ(badCRCs, 1);
            EXPECT_EQ(ReadFileBytes(OutFile("g.txt")), "next");
            ExpectOutputTree({"f.txt", "g.txt"});
        }
        EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), "old");
    }
}

// A method without a decoder shows its notice and leaves an existing file
// alone; the run goes on with the next entry.
TEST_F(Extraction, UnknownMethodIsSkippedBeforeAnyFileIsTouched) {
    NeedTool("python3");
    MakePyZip({{"f.txt", "data", 0}, {"g.txt", "next", 0}});
    PatchArchive([](std::string& bytes) {
        // The method is changed in both headers, so that they still agree and the method itself is
        // the sole reason for the skip.
        test::SetLE(bytes, LocalHeaderOffset(bytes) + test::kLocalMethod, 2, 9);
        test::SetLE(bytes, CentralHeaderOffset(bytes) + test::kCentralMethod, 2, 9);
    });
    WriteFileBytes(OutFile("f.txt"), "old");
    std::vector<std::string> notices;
    reader.OnHandleMessage = [&](TObject*, int id, const std::string& text, const std::string& caption,
                                 uint32_t flags, int& answer) {
        notices.push_back(std::to_string(id) + " " + text + " / " + caption + " " + std::to_string(flags));
        // Gives the answer in place of a dialog, so the run can go on unattended.
        answer = IDOK;
    };
    int badCRCs = 0;
    reader.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++badCRCs; };
    EXPECT_EQ(Extract(), 1);
    EXPECT_EQ(notices, std::vector<std::string>{"197 Unknown Compression Method / Zip Error 0"});
    // The entry was never decoded, so it must not be reported as damaged as well.
    EXPECT_EQ(badCRCs, 0);
    EXPECT_EQ(ReadFileBytes(OutFile("f.txt")), "old");
    EXPECT_EQ(ReadFileBytes(OutFile("g.txt")), "next");
    ExpectOutputTree({"f.txt", "g.txt"});
}

// ---- cancelling -----------------------------------------------------------

TEST_F(Extraction, CancelThroughThePumpKeepsTheTargetAndLeavesNoPartialFile) {
    NeedTool("python3");
    for (int method : {0, 8}) {
        SCOPED_TRACE(method);
        std::filesystem::remove(Archive());
        test::RemoveTree(Out());
        // 200000 random bytes hardly shrink under deflate, so both methods need several blocks and
        // are still busy when the cancel comes.
        MakePyZip({{"f.bin", RandomBytes(200000, 9), method}});
        WriteFileBytes(OutFile("f.bin"), "old");
        int pumps = 0;
        // The first pump belongs to the selection, the next ones to the blocks.
        SetMessagePumpHook([&] {
            // The third pump falls on the entry's second block, when part of the output has been
            // written and has to be discarded.
            if (++pumps == 3) reader.CancelRequested = true;
            return false;
        });
        try {
            Extract();
            ADD_FAILURE() << "no exception";
        } catch (const EUserCanceled& e) {
            EXPECT_EQ(e.Message, "User Aborted Operation");
        }
        // The run clears the request itself; otherwise the next round of the loop would be
        // cancelled at once.
        EXPECT_FALSE(reader.CancelRequested);
        // Completion is announced after a cancel too, here with no entry finished.
        EXPECT_EQ(completeCount, 0);
        EXPECT_EQ(ReadFileBytes(OutFile("f.bin")), "old");
        ExpectOutputTree({"f.bin"});
        EXPECT_FALSE(reader.IsUnzipping());
    }
}

// ---- progress and selection -----------------------------------------------

TEST_F(Extraction, PercentEventsOncePerBlock) {
    NeedTool("python3");
    // f.bin fills exactly three blocks, giving 33, 67 (66.7 rounded) and 100; there is no extra
    // event for an empty fourth block. g.bin fits in one block and adds the last 100.
    MakePyZip({{"f.bin", RandomBytes(3 * 32768, 5), 0}, {"g.bin", RandomBytes(100, 6), 8}});
    std::vector<int> filePercents, totalPercents;
    reader.OnFilePercentDone = [&](TObject*, int p) { filePercents.push_back(p); };
    reader.OnTotalPercentDone = [&](TObject*, int p) { totalPercents.push_back(p); };
    EXPECT_EQ(Extract(), 2);
    EXPECT_EQ(filePercents, (std::vector<int>{33, 67, 100, 100}));
    ASSERT_EQ(totalPercents.size(), 4u);
    EXPECT_EQ(totalPercents.back(), 100);
}

TEST_F(Extraction, PatternsSelectOnLowerCasedStoredPaths) {
    NeedTool("python3");
    MakePyZip({{"docs/readme.txt", "r", 0}, {"docs/a.bin", "a", 0}, {"Top.TXT", "t", 0}});
    Configure();
    reader.DoAll = false;
    // An upper-case pattern that has to match "docs/readme.txt" and "Top.TXT": case does not
    // count, and the star also spans the slash.
    reader.FilesList().Add("*.TXT");
    int announced = -1;
    int64_t announcedBytes = -1;
    reader.OnStartUnZipInfo = [&](TObject*, int n, int64_t bytes, bool&) {
        announced = n;
        announcedBytes = bytes;
    };
    EXPECT_EQ(reader.UnZip(), 2);
    EXPECT_EQ(announced, 2);
    // The two selected files hold one byte each; docs/a.bin is not included in the sum.
    EXPECT_EQ(announcedBytes, 2);
    ExpectOutputTree({"Top.TXT", "docs/", "docs/readme.txt"});
    EXPECT_EQ(reader.FilesList().Count(), 0);
}

TEST_F(Extraction, StopNowExtractsNothing) {
    NeedTool("python3");
    MakePyZip({{"f.txt", "f", 0}});
    Configure();
    // Put in so that the check below can show the list being emptied although nothing was
    // extracted.
    reader.FilesList().Add("*");
    reader.OnStartUnZipInfo = [](TObject*, int, int64_t, bool& stopNow) { stopNow = true; };
    EXPECT_EQ(reader.UnZip(), 0);
    EXPECT_EQ(completeCount, 0);
    EXPECT_EQ(reader.FilesList().Count(), 0);
    EXPECT_FALSE(FileExists(OutFile("f.txt")));
}

// OnStartUnZip may send an entry elsewhere (its directory is made first) or
// skip it, which leaves everything as it was.
TEST_F(Extraction, StartHandlerRenamesOrSkips) {
    NeedTool("python3");
    MakePyZip({{"f.txt", "f", 0}, {"g.txt", "g", 0}});
    Configure();
    int announced = 0;
    reader.OnStartUnZipInfo = [&](TObject*, int n, int64_t, bool&) { announced = n; };
    reader.OnStartUnZip = [&](TObject*, int index, std::string& name, bool& skip) {
        EXPECT_FALSE(skip);
        // The name is passed by reference, and what the handler leaves in it becomes the target
        // path.
        if (index == 0) name = OutFile("new/dir/renamed.txt");
        skip = index == 1;
    };
    std::vector<std::string> ended;
    reader.OnEndUnZip = [&](TObject*, int, const std::string& name) { ended.push_back(name); };
    EXPECT_EQ(reader.UnZip(), 1);
    // Announced before the start handler is asked, so the count includes the entry it then skips.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(ended, std::vector<std::string>{OutFile("new/dir/renamed.txt")});
    // A skip chosen by the handler is not reported back through OnSkippingFile.
    EXPECT_TRUE(skipped.empty());
    ExpectOutputTree({"new/", "new/dir/", "new/dir/renamed.txt"});
}

// ---- path safety ----------------------------------------------------------

// Stored paths never lead out of the destination: with RecreateDirs their
// directories are kept less "/", "." and "..", without it the file name alone
// is used; names that are no file name, or hold a control byte, are refused.
TEST_F(Extraction, StoredPathsStayInsideTheDestination) {
    NeedTool("python3");
    // Lies inside the test's own directory, so a file written there by mistake can be detected and
    // does no harm.
    const std::string absolute = tmp / "abs/x2";  // an absolute name under /tmp
    // The first four entries have a usable name and are extracted; the other eight are refused,
    // which gives the counts below.
    MakePyZip({{"../../x1", "1", 0},
               {absolute, "2", 0},
               {"a/../../x3", "3", 0},
               {"./x4", "4", 0},
               {"..", "5", 0},
               {"a/..", "6", 0},
               {"b/.", "7", 0},
               // NUL, CR, LF or another byte below 0x20, in the file name or the directory
               {"nul@name", "8", 0},
               {"cr\rname", "9", 0},
               {"lf\nname", "10", 0},
               {"tab\tname", "11", 0},
               {"d\x01ir/x12", "12", 0}});
    PatchArchive([](std::string& bytes) {
        // Puts in the NUL afterwards, because zipfile ends a name at the first one. The loop
        // reaches the name in both the local and the central header; the length stays the same, so
        // no offset moves.
        for (size_t at; (at = bytes.find("nul@name")) != std::string::npos;) bytes[at + 3] = '\0';
    });
    // Without its leading slash the absolute path becomes the relative one expected below Out().
    const std::string absoluteInside = absolute.substr(1);
    for (bool recreate : {true, false}) {
        SCOPED_TRACE(recreate);
        test::RemoveTree(Out());
        skipped.clear();
        Configure();
        reader.RecreateDirs = recreate;
        EXPECT_EQ(reader.UnZip(), 4);
        if (recreate) {
            EXPECT_EQ(ReadFileBytes(OutFile("x1")), "1");
            EXPECT_EQ(ReadFileBytes(OutFile(absoluteInside)), "2");
            // ".." is dropped and not resolved: "a/../../x3" keeps its "a" and becomes "a/x3".
            EXPECT_EQ(ReadFileBytes(OutFile("a/x3")), "3");
        } else {
            EXPECT_EQ(ReadFileBytes(OutFile("x1")), "1");
            EXPECT_EQ(ReadFileBytes(OutFile("x2")), "2");
            EXPECT_EQ(ReadFileBytes(OutFile("x3")), "3");
            ExpectOutputTree({"x1", "x2", "x3", "x4"});
        }
        EXPECT_EQ(ReadFileBytes(OutFile("x4")), "4");
        ASSERT_EQ(skipped.size(), 8u);
        for (const auto& s : skipped) EXPECT_EQ(s.first, srCreateError);
        EXPECT_EQ(ListTree(tmp.Path()).front(), "a.zip");
        EXPECT_FALSE(PathExists(absolute));
        EXPECT_FALSE(PathExists(tmp / "x1"));
    }
}

// A symbolic link below the destination is never followed: an entry, file
// or directory, whose directory passes through one is refused and nothing
// is made through it; the destination itself may be a link.
TEST_F(Extraction, LinksBelowTheDestinationAreNotFollowed) {
    NeedTool("python3");
    constexpr int64_t kDirectory = (040755 << 16) | 0x10;
    MakePyZip({{"top.txt", "top", 0},
               {"sub/x.txt", "x", 0},
               {"sub/x2.txt", "x2", 0},
               {"sub/deep/y.txt", "y", 0},
               {"sub/", "", 0, 3, kDirectory},
               {"sub/new/", "", 0, 3, kDirectory},
               {"a/b/c/z.txt", "z", 0},
               {"a/b/", "", 0, 3, kDirectory},
               {"a/ok.txt", "ok", 0}});
    const std::string outside = tmp / "outside";
    test::MakeDirs(outside);
    test::MakeDirs(tmp / "real/a");
    ASSERT_EQ(::symlink((tmp / "real").c_str(), Out().c_str()), 0);
    ASSERT_EQ(::symlink("../outside", OutFile("sub").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), OutFile("a/b").c_str()), 0);
    EXPECT_EQ(Extract(), 2);
    EXPECT_EQ(ReadFileBytes(OutFile("top.txt")), "top");
    EXPECT_EQ(ReadFileBytes(OutFile("a/ok.txt")), "ok");
    EXPECT_TRUE(ListTree(outside).empty());
    const std::vector<std::pair<TSkipReason, std::string>> refused = {
        {srCreateError, OutFile("sub/x.txt")},   {srCreateError, OutFile("sub/x2.txt")},
        {srCreateError, OutFile("sub/deep/y.txt")}, {srCreateError, OutFile("sub/")},
        {srCreateError, OutFile("sub/new/")},    {srCreateError, OutFile("a/b/c/z.txt")},
        {srCreateError, OutFile("a/b/")}};
    EXPECT_EQ(skipped, refused);
    EXPECT_EQ(completeCount, 2);
    EXPECT_TRUE(std::filesystem::is_symlink(OutFile("sub")));
    EXPECT_TRUE(std::filesystem::is_symlink(OutFile("a/b")));
}

TEST_F(Extraction, EmptyDestinationIsTheCurrentDirectory) {
    NeedTool("python3");
    const std::string absolute = tmp / "abs/x";
    MakePyZip({{absolute, "abs", 0}, {"d/f", "f", 0}});
    test::MakeDirs(tmp / "cwd");
    test::ScopedCurrentDir cwd(tmp / "cwd");
    Configure();
    // Has to follow Configure(), which sets the destination to Out().
    reader.SetDestDir("");
    EXPECT_EQ(reader.UnZip(), 2);
    EXPECT_EQ(ReadFileBytes(tmp / ("cwd/" + absolute.substr(1))), "abs");
    EXPECT_EQ(ReadFileBytes(tmp / "cwd/d/f"), "f");
    // An empty destination must not make a stored absolute path count as absolute.
    EXPECT_FALSE(PathExists(absolute));
}

// ---- attributes -----------------------------------------------------------

TEST_F(Extraction, UnixModesFromZipWithoutSpecialBitsAndLinksAsPlainFiles) {
    NeedTool("zip");
    Source("plain.txt", "plain");
    Source("tool.sh", "#!/bin/sh\n");
    Source("setuid.bin", "s");
    test::MakeDirs(Src() + "dir");
    ASSERT_EQ(::chmod((Src() + "plain.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((Src() + "tool.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((Src() + "setuid.bin").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((Src() + "dir").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("plain.txt", (Src() + "link").c_str()), 0);
    // -y stores the link itself; without it zip would follow the link and store the contents of
    // plain.txt.
    MakeZip("-y", {"plain.txt", "tool.sh", "setuid.bin", "link", "dir"});
    // The umask can be read only by setting it, so it is changed for a moment and put back on the
    // next line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (bool retain : {true, false}) {
        SCOPED_TRACE(retain);
        test::RemoveTree(Out());
        Configure();
        reader.RetainAttributes = retain;
        EXPECT_EQ(reader.UnZip(), 5);
        const int created = static_cast<int>(0666 & ~mask);
        EXPECT_EQ(ModeOf(OutFile("plain.txt")), retain ? 0640 : created);
        EXPECT_EQ(ModeOf(OutFile("tool.sh")), retain ? 0755 : created);
        // The set-user-ID bit is dropped: 04755 in the source becomes 0755.
        EXPECT_EQ(ModeOf(OutFile("setuid.bin")), retain ? 0755 : created);
        EXPECT_EQ(ModeOf(OutFile("link")), created);
        struct stat st {};
        ASSERT_EQ(::lstat(OutFile("link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The data of a stored link is the path it points to, and that text becomes the content of
        // a plain file.
        EXPECT_EQ(ReadFileBytes(OutFile("link")), "plain.txt");
        EXPECT_EQ(ModeOf(OutFile("dir")), retain ? 0750 : static_cast<int>(0777 & ~mask));
    }
}

// While an entry is written, its temporary file is open to no one whom the
// finished file shuts out, whatever the umask; the finished file has the
// entry's bits, also where the umask took some at creation.
TEST_F(Extraction, FilesAreNeverMoreOpenWhileWrittenThanOnceFinished) {
    NeedTool("python3");
    const std::string data = RandomBytes(3 * 32768 + 100, 7);  // stored: a progress event per block
    const struct {
        const char* Name;
        // 3 stands for Unix, whose mode sits in the upper 16 bits of the attributes; 0 stands for
        // DOS, where bit 0x01 means read-only.
        int System;
        int64_t ExternalAttr;
        int Final;
    } entries[] = {{"private.key", 3, int64_t(0100600) << 16, 0600}, {"group.txt", 3, int64_t(0100640) << 16, 0640},
                   {"tool.sh", 3, int64_t(0100755) << 16, 0755},     {"open.txt", 3, int64_t(0100666) << 16, 0666},
                   {"readonly.dos", 0, 0x21, 0444}};
    std::vector<TPyEntry> pyEntries;
    for (const auto& e : entries) pyEntries.push_back({e.Name, data, 0, e.System, e.ExternalAttr});
    MakePyZip(pyEntries);
    // From a umask that takes nothing to one that takes everything from group and others, so
    // neither a lax nor a strict setting can hide a mistake.
    for (const uint32_t umask : {0u, 022u, 077u}) {
        SCOPED_TRACE(umask);
        const test::ScopedUmask scopedUmask(umask);
        test::RemoveTree(Out());
        Configure();
        std::map<std::string, int> whileWritten;  // entry name -> the bits its file had while written
        std::string current;
        reader.OnStartUnZip = [&](TObject*, int, std::string& name, bool&) { current = ExtractFileName(name); };
        reader.OnFilePercentDone = [&](TObject*, int) {
            // Collects the bits of all progress events with OR, so one that was set only for a
            // moment still shows.
            for (const int mode : ModesOfFilesOpenBelow(Out())) whileWritten[current] |= mode;
        };
        EXPECT_EQ(reader.UnZip(), 5);
        for (const auto& e : entries) {
            SCOPED_TRACE(e.Name);
            // The DOS read-only bit only takes write bits from what a new file gets.
            const int final = e.System == 3 ? e.Final : e.Final & ~static_cast<int>(umask);
            // Makes sure that the file was seen open at all; without an observation the next check
            // would pass on an empty value.
            ASSERT_TRUE(whileWritten.count(e.Name));
            EXPECT_EQ(whileWritten[e.Name] & ~final, 0);
            EXPECT_EQ(ModeOf(OutFile(e.Name)), final);
        }
    }
}

// A new file shows under no name, not even a temporary one, until it is
// finished; a file it replaces stays whole until then. Nothing else is left.
TEST_F(Extraction, FilesAppearOnlyOnceFinished) {
    NeedTool("python3");
    const std::string data = RandomBytes(3 * 32768 + 100, 11);  // stored: a progress event per block
    MakePyZip({{"new.bin", data, 0}, {"old.bin", data, 0}});
    WriteFileBytes(OutFile("old.bin"), "the old file");
    std::map<std::string, std::vector<std::string>> seen;  // entry -> the names below Out() while written
    std::string current;
    Configure();
    reader.OnStartUnZip = [&](TObject*, int, std::string& name, bool&) { current = ExtractFileName(name); };
    reader.OnFilePercentDone = [&](TObject*, int) {
        // Only the first event of each entry is recorded, when most of its data is still to come.
        if (seen.count(current) == 0) seen[current] = ListTree(Out());
        if (current == "old.bin") {
            EXPECT_EQ(ReadFileBytes(OutFile("old.bin")), "the old file");
        }
    };
    EXPECT_EQ(reader.UnZip(), 2);
    // While new.bin is being written, the directory shows only the file that was there before.
    EXPECT_EQ(seen["new.bin"], std::vector<std::string>{"old.bin"});
    EXPECT_TRUE(ReadFileBytes(OutFile("new.bin")) == data);
    EXPECT_TRUE(ReadFileBytes(OutFile("old.bin")) == data);
    ExpectOutputTree({"new.bin", "old.bin"});
}

// A file that comes to stand at the target while the entry is written is
// replaced, as any file found there before would be.
TEST_F(Extraction, FileMadeAtTheTargetMeanwhileIsReplaced) {
    NeedTool("python3");
    const std::string data = RandomBytes(2 * 32768, 12);
    MakePyZip({{"raced.bin", data, 0}});
    Configure();
    reader.OnFilePercentDone = [&](TObject*, int) {
        // Runs after the first of two blocks, so the file appears once the entry is already being
        // written. The existence check keeps it to a single time.
        if (!FileExists(OutFile("raced.bin"))) WriteFileBytes(OutFile("raced.bin"), "made meanwhile");
    };
    EXPECT_EQ(reader.UnZip(), 1);
    EXPECT_TRUE(ReadFileBytes(OutFile("raced.bin")) == data);
    ExpectOutputTree({"raced.bin"});
}

// A default ACL decides the bits of files made in its directory in place of
// the umask: the entry's bits are set there, as the umask would not have
// taken any.
TEST_F(Extraction, ModesBelowADefaultAclAreSetAsStored) {
    NeedTool("python3");
    MakePyZip({{"shared.txt", "s", 8, 3, int64_t(0100644) << 16}, {"tool.sh", "t", 8, 3, int64_t(0100755) << 16}});
    // The directory has to exist before the ACL is set on it, and files made there afterwards
    // inherit it.
    test::MakeDirs(Out());
    if (!test::SetDefaultAcl(Out(), 6, 0, 0)) GTEST_SKIP() << "the file system takes no ACLs";
    // With a umask of 0, any bit missing at the end can only have been lost through the ACL.
    const test::ScopedUmask scopedUmask(0);
    EXPECT_EQ(Extract(), 2);
    EXPECT_EQ(ModeOf(OutFile("shared.txt")), 0644);
    EXPECT_EQ(ModeOf(OutFile("tool.sh")), 0755);
}

TEST_F(Extraction, DosReadOnlyAndDirectoryEntries) {
    NeedTool("python3");
    MakePyZip({{"ro.txt", "r", 0, 0, 0x01},
               {"rw.txt", "w", 0, 0, 0x20},
               {"made/", "", 0, 3, (040500 << 16) | 0x10},
               {"existing/", "", 0, 3, (040500 << 16) | 0x10}});
    test::MakeDirs(OutFile("existing"));
    // A mode other than the stored 0500, so that the check at the end can tell whether it was
    // touched.
    ASSERT_EQ(::chmod(OutFile("existing").c_str(), 0755), 0);
    EXPECT_EQ(Extract(), 4);
    EXPECT_EQ(FileGetAttr(OutFile("ro.txt")) & faReadOnly, faReadOnly);
    EXPECT_EQ(FileGetAttr(OutFile("rw.txt")) & faReadOnly, 0);
    // The stored mode is 0500; the owner's write bit is added, as files could not be placed in the
    // directory without it.
    EXPECT_EQ(ModeOf(OutFile("made")), 0700);  // never unwritable for its owner
    // A directory that was there before keeps its mode, unlike one made by the run.
    EXPECT_EQ(ModeOf(OutFile("existing")), 0755);
}

// ---- the legacy methods ---------------------------------------------------

TEST_F(Extraction, LegacyFixturesExtractByteForByte) {
    const std::string dir = test::FixturesDir() + "legacy/";
    int archives = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        if (file.path().extension() != ".zip") continue;
        ++archives;
        SCOPED_TRACE(file.path().filename().string());
        test::RemoveTree(Out());
        // A reader of its own for each archive, so nothing carries over between them. It does
        // without Configure(), so both failure events are connected here.
        TTestReader legacy;
        legacy.SetZipName(file.path().string());
        legacy.SetDestDir(Out());
        legacy.DoAll = true;
        legacy.OverwriteMode = Always;
        legacy.Password = "Secret";
        int failures = 0;
        legacy.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++failures; };
        legacy.OnSkippingFile = [&](TObject*, TSkipReason, const std::string&, int, bool&) { ++failures; };
        const int done = legacy.UnZip();
        EXPECT_EQ(failures, 0);
        // Every entry of the archive must be extracted, not merely those that raised no event.
        EXPECT_EQ(done, legacy.GetCount());
        for (const std::string& name : ListTree(Out())) {
            SCOPED_TRACE(name);
            // The expected contents lie as plain files under the same names in the "input"
            // directory beside the archives.
            EXPECT_TRUE(ReadFileBytes(Out() + "/" + name) == ReadFileBytes(dir + "input/" + name));
        }
        EXPECT_EQ(static_cast<int>(ListTree(Out()).size()), done);
    }
    // A fixed number, so that a fixture that has gone missing fails the test instead of shortening
    // the loop. Adding an archive means raising it.
    EXPECT_EQ(archives, 13);
}

// A legacy entry that states no bytes ends with the stated size and the
// CRC of nothing whatever its data: only its tables are read. Data that stops
// inside them has the decoder read well past what the archive holds for
// the entry, so it fails as damaged, as unzip fails such an imploded entry;
// with its tables whole it extracts as an empty file.
TEST_F(Extraction, LegacyEntryOfNoBytesWhoseTablesAreCutIsRefused) {
    const struct {
        const char* fixture;
        size_t cut;
    } cases[] = {
        {"hw-implode-8k-lit.zip", 10},
        {"hw-implode-4k-nolit.zip", 10},
        {"hw-reduce4.zip", 100},
        {"za-reduce1.zip", 100},
        {"hw-implode-8k-lit.zip", std::string::npos},
        {"za-reduce1.zip", std::string::npos},
    };
    for (const auto& c : cases) {
        const bool cut = c.cut != std::string::npos;
        SCOPED_TRACE(std::string(c.fixture) + (cut ? " cut" : " whole"));
        const auto entries = test::ReadLocalEntries(ReadFileBytes(test::FixturesDir() + "legacy/" + c.fixture));
        ASSERT_FALSE(entries.empty());
        const test::TLocalEntry& entry = entries.front();
        ASSERT_GE(entry.Method, 2);
        const std::string data = entry.Data.substr(0, c.cut);
        ASSERT_EQ(test::DecodeLegacy(entry.Method, entry.Flags, data, 0).Exhausted, cut);
        WriteFileBytes(Archive(), test::OneEntryZip("empty.txt", entry.Method, entry.Flags, data, 0, 0));
        test::RemoveTree(Out());
        WriteFileBytes(OutFile("empty.txt"), "old");
        int badCRCs = 0;
        reader.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++badCRCs; };
        EXPECT_EQ(Extract(), cut ? 0 : 1);
        EXPECT_EQ(badCRCs, cut ? 1 : 0);
        EXPECT_EQ(ReadFileBytes(OutFile("empty.txt")), cut ? "old" : "");
        ExpectOutputTree({"empty.txt"});
        // unzip only warns (1) that whole data is more than the tables need,
        // and fails (2) on cut tables.
        if (entry.Method == 6 && HaveTool("unzip")) {
            const test::CommandResult peer = test::RunCommand("unzip -tqq " + test::ShellQuote(Archive()));
            EXPECT_EQ(peer.exitCode >= 2, cut) << peer.output;
        }
    }
}

}  // namespace
}  // namespace orvuzip
