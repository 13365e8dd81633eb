// The reader's surface: defaults, names and directories with their dialogs,
// message routing, entry accessors, comments and copying.
#include <gtest/gtest.h>

#include <filesystem>

#include "ReaderFixtures.h"
#include "archive/zsStrings.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

using test::MakeCommentedArchive;
using test::ReaderTest;
using test::TReaderProbe;

// Moves a file's last-write time by seconds.
void ShiftFileTime(const std::string& path, int seconds) {
    namespace fs = std::filesystem;
    // A file rewritten within the clock's resolution may keep the same time. Moving it by whole
    // seconds makes a change that the reader can tell for certain.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

// Adds one loader to the shared fixture, whose temporary directory dir it uses.
class ReaderSurface : public ReaderTest {
protected:
    // Loads a new commented archive "a.zip" into reader; its path.
    std::string LoadCommented(TReaderProbe& reader, int entries, const std::string& comment) {
        // The name is fixed, so another call in the same test replaces the archive. Entries are
        // called "e0.txt", "e1.txt" and so on, and each comment is the given text followed by "
        // entry " and the index.
        const std::string archive = MakeCommentedArchive(dir, "a.zip", entries, comment);
        reader.SetZipName(archive);
        reader.ReadZip();
        return archive;
    }
};

TEST_F(ReaderSurface, NewComponentHoldsTheDefaults) {
    TReaderProbe reader;
    EXPECT_EQ(reader.GetThisVersion(), 310);
    EXPECT_EQ(reader.GetThisBuild(), 1);
    EXPECT_EQ(reader.GetZipName(), "");
    EXPECT_EQ(reader.SortMode, ByNone);
    EXPECT_EQ(reader.OverwriteMode, Prompt);
    EXPECT_EQ(reader.IncompleteZipMode, izAssumeMulti);
    EXPECT_TRUE(reader.DoProcessMessages);
    EXPECT_TRUE(reader.RetainAttributes);
    EXPECT_EQ(reader.FileBufferSize, 8192);
    EXPECT_EQ(reader.OEMConvert, oemAlways);
    EXPECT_EQ(reader.GetNumDisks(), 1);
    EXPECT_EQ(reader.GetMultiMode(), mmNone);
    EXPECT_TRUE(reader.GetCheckDiskLabels());
    EXPECT_EQ(reader.GetCount(), 0);
    EXPECT_FALSE(reader.HasDirectory());
    EXPECT_STREQ(reader.ClassName(), "TZipReader");

    // The setters accept a value and ignore it: version and build are fixed by the component, as
    // the two checks below show.
    reader.SetThisVersion(5);
    reader.SetThisBuild(7);
    EXPECT_EQ(reader.GetThisVersion(), 310);
    EXPECT_EQ(reader.GetThisBuild(), 1);
}

TEST_F(ReaderSurface, LoadedCopiesTheCodePageRuleIntoTheWorkHeader) {
    TReaderProbe reader;
    reader.OEMConvert = oemNever;
    // A new header takes the rule from the reader when it is made, while the existing work header
    // keeps its old one until Loaded() copies the setting over.
    EXPECT_EQ(reader.NewHeaderInfo()->OEMConvert, oemNever);
    EXPECT_NE(reader.Work().OEMConvert, oemNever);
    reader.Loaded();
    EXPECT_EQ(reader.Work().OEMConvert, oemNever);
    EXPECT_EQ(reader.GetThisVersion(), 310);
}

TEST_F(ReaderSurface, SplitBaseNameIsTheNameBeforeTheFirstDotOfItsFilePart) {
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"/dir/abc.zip", "/dir/abc"},
        {"abc.zip", "abc"},
        {"/data/abc.tar.zip", "/data/abc"},
        {"/x.y/a.b.zip", "/x.y/a"},
        {"/dir/noext", "/dir/noext"},
    };
    // Only dots in the file part count, and the first one ends the name: "/x.y/a.b.zip" gives
    // "/x.y/a", and "abc.tar.zip" loses both extensions. Without a dot the name stays whole.
    for (const auto& c : cases) {
        TReaderProbe reader;
        reader.SetZipName(c.name);
        EXPECT_EQ(reader.GetSplitBaseName(), c.base) << c.name;
    }
}

TEST_F(ReaderSurface, SameNameKeepsTheDirectoryAndAnotherNameDropsIt) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    const std::string archive = LoadCommented(reader, 3, "first");
    ASSERT_EQ(reader.GetCount(), 3);

    // Setting the name that is already there is no change, so the three loaded entries survive and
    // needn't be read again.
    reader.SetZipName(archive);
    EXPECT_EQ(reader.GetCount(), 3);

    // File names are case-sensitive here: another case is another file.
    std::string upper = archive;
    // Turns "a.zip" into "a.ziP". No such file is needed, since setting a name only drops the old
    // directory and doesn't open anything.
    upper.back() = 'P';
    reader.SetZipName(upper);
    EXPECT_EQ(reader.GetCount(), 0);
    EXPECT_FALSE(reader.HasDirectory());
    // The end record is cleared along with the entries, so a stale total can't be taken for the
    // new archive's.
    EXPECT_EQ(reader.End().TotalEntries, 0);
}

TEST_F(ReaderSurface, QuestionMarkNameAsksThroughTheOpenDialog) {
    TOpenDialogRequest seen;
    int shown = 0;
    SetOpenDialogHandler([&](TOpenDialogRequest& request) {
        ++shown;
        // The request is copied before the answer is put in, so seen holds what the reader asked
        // for and not what the handler chose.
        seen = request;
        request.FileName = dir / "chosen.zip";
        return true;
    });
    TReaderProbe reader;
    // The part before the question mark isn't thrown away: it becomes the directory in which the
    // dialog starts.
    reader.SetZipName(dir / "?");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(reader.GetZipName(), dir / "chosen.zip");
    // The base name must follow the chosen file. Derived from the name that was set, it would
    // still contain the question mark.
    EXPECT_EQ(reader.GetSplitBaseName(), dir / "chosen");
    EXPECT_EQ(seen.Title, "Open a Zip File");
    EXPECT_EQ(seen.Filter, LoadZipStr(IDS_ZIPFILEFILTER));
    EXPECT_EQ(seen.InitialDir, dir.Path());

    // A directory that does not exist: the dialog starts in the current one.
    reader.SetZipName(dir / "missing/?");
    EXPECT_EQ(seen.InitialDir, GetCurrentDir());
}

TEST_F(ReaderSurface, CancelledOpenDialogKeepsNameAndDirectory) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    const std::string archive = LoadCommented(reader, 2, "c");
    SetOpenDialogHandler([](TOpenDialogRequest&) { return false; });
    // The exception has to come before any state changes, so that the old name and its two loaded
    // entries are still valid afterwards.
    test::ExpectRaises<EUserCanceled>([&] { reader.SetZipName(dir / "?"); }, "User canceled setting zip file name.");
    EXPECT_EQ(reader.GetZipName(), archive);
    EXPECT_EQ(reader.GetCount(), 2);
    // Without a hook the dialog counts as cancelled.
    SetOpenDialogHandler({});
    EXPECT_THROW(reader.SetZipName("?"), EUserCanceled);
}

TEST_F(ReaderSurface, DesignStateOnlyStoresTheName) {
    int shown = 0;
    // The comma expression counts the call and then cancels. If the dialog were shown after all,
    // SetZipName would throw as well as raise the count.
    SetOpenDialogHandler([&](TOpenDialogRequest&) { return ++shown, false; });
    TReaderProbe reader;
    // In design state the question mark is an ordinary character and the name is stored as given,
    // so it can be asked about later at run time.
    reader.ComponentState |= csDesigning;
    reader.SetZipName("pick?");
    EXPECT_EQ(reader.GetZipName(), "pick?");
    EXPECT_EQ(shown, 0);
}

TEST_F(ReaderSurface, DestDirDropsOneTrailingDelimiterButKeepsTheRoot) {
    const struct {
        const char* value;
        const char* stored;
    } cases[] = {{"/work/", "/work"}, {"/work", "/work"}, {"/", "/"}, {"?/", "?"}, {"", ""}, {"rel//", "rel/"}};
    int shown = 0;
    SetSelectDirectoryHandler([&](TSelectDirectoryRequest&) { return ++shown, true; });
    TReaderProbe reader;
    for (const auto& c : cases) {
        // One delimiter at most is removed: "rel//" keeps its first slash, and "/" stays because
        // removing it would turn the root into an empty path. "?/" ends up stored as "?" without a
        // dialog, since only the exact value "?" asks.
        reader.SetDestDir(c.value);
        EXPECT_EQ(reader.GetDestDir(), c.stored) << c.value;
    }
    EXPECT_EQ(shown, 0);
}

TEST_F(ReaderSurface, QuestionMarkDestDirAsksThroughTheDirectoryDialog) {
    TSelectDirectoryRequest seen;
    SetSelectDirectoryHandler([&](TSelectDirectoryRequest& request) {
        seen = request;
        // The dialog's answer goes through the same trimming as a value set directly, so "picked/"
        // is stored as "picked".
        request.Directory = dir / "picked/";
        return true;
    });
    TReaderProbe reader;
    // The current destination is where the dialog starts, so it has to be set before the question.
    // The request shows it in its stored form, without the trailing slash.
    reader.SetDestDir(dir.Path());
    reader.SetDestDir("?");
    EXPECT_EQ(reader.GetDestDir(), dir / "picked");
    EXPECT_EQ(seen.Directory, dir.Path().substr(0, dir.Path().size() - 1));
    EXPECT_EQ(seen.Options, sdAllowCreate | sdPerformCreate | sdPrompt);
    EXPECT_EQ(seen.HelpContext, 0);

    reader.SetDestDir(dir / "does-not-exist");
    reader.SetDestDir("?");
    // A starting directory that doesn't exist is of no use to the dialog, which gets the current
    // one instead.
    EXPECT_EQ(seen.Directory, GetCurrentDir());

    SetSelectDirectoryHandler([](TSelectDirectoryRequest&) { return false; });
    reader.SetDestDir("/kept");
    test::ExpectRaises<EUserCanceled>([&] { reader.SetDestDir("?"); }, "User canceled Set Desination Directory");
    // As with the archive name, cancelling leaves the previous value in place.
    EXPECT_EQ(reader.GetDestDir(), "/kept");
}

TEST_F(ReaderSurface, RootDirBecomesTheOnlyRelativePathAndIsStripped) {
    TReaderProbe reader;
    reader.SetRootDir("/base");
    // A delimiter is added to the root, unlike the destination, which loses its own. With it the
    // prefix "/base/" can't match a path such as "/basement/f".
    EXPECT_EQ(reader.GetRootDir(), "/base/");
    ASSERT_EQ(reader.RelativePathList().Count(), 1);
    EXPECT_EQ(reader.RelativePathList()[0], "/base/");
    reader.SetRootDir("");
    // An empty root still leaves one line, an empty one, so code that walks the list must expect a
    // prefix of length 0.
    ASSERT_EQ(reader.RelativePathList().Count(), 1);
    EXPECT_EQ(reader.RelativePathList()[0], "");

    TStringList prefixes;
    prefixes.Add("/OTHER/");
    prefixes.Add("/BASE/");
    prefixes.Add("/base/sub/");
    // The list is tried in order, the first match wins and case is ignored. "/base/sub/f.txt"
    // matches "/BASE/" and becomes "sub/f.txt"; the longer "/base/sub/" further down is never
    // used.
    reader.SetRelativePathList(prefixes);
    const struct {
        const char* path;
        const char* stripped;
    } cases[] = {{"/base/sub/f.txt", "sub/f.txt"}, {"/elsewhere/f.txt", "/elsewhere/f.txt"}, {"/bas", "/bas"}};
    for (const auto& c : cases) {
        std::string path = c.path;
        // The path is changed in place and also returned, so both results are checked. A path
        // shorter than every prefix, like "/bas", comes back unchanged.
        EXPECT_EQ(reader.StripRelativePath(path), c.stripped);
        EXPECT_EQ(path, c.stripped);
    }
}

TEST_F(ReaderSurface, BadIndexRaisesTheListErrorWithTheIndex) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    LoadCommented(reader, 2, "c");
    // With two entries the valid indexes are 0 and 1, so these are the nearest bad values on
    // either side.
    for (int index : {-1, 2}) {
        test::ExpectRaises<EListError>([&] { reader.GetFilename(index); },
                                       "Index " + std::to_string(index) + " is out of range");
        EXPECT_THROW(reader.GetDateTime(index), EListError);
        EXPECT_THROW(reader.GetFileComment(index), EListError);
        EXPECT_THROW(reader.SetFileComment(index, "x"), EListError);
    }
    // The refused calls leave the directory usable.
    EXPECT_EQ(reader.GetFilename(1), "e1.txt");
}

TEST_F(ReaderSurface, EntryDateConvertsOrFallsBackToNow) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    LoadCommented(reader, 1, "c");
    int y, m, d, hh, mm, ss, ms;
    DecodeDate(reader.GetDateTime(0), y, m, d);
    DecodeTime(reader.GetDateTime(0), hh, mm, ss, ms);
    // The seconds are even on purpose: the DOS format counts in steps of two, so an odd value
    // would not come back exactly.
    EXPECT_EQ((std::vector<int>{y, m, d, hh, mm, ss}), (std::vector<int>{2024, 5, 17, 13, 45, 30}));

    // The high half, 0x585E, holds the date: 44 years after 1980, month 2 and day 30. The bits are
    // well formed, but no such day exists, so the conversion fails and the current time is used.
    reader.Entry(0).DosDateTime = 0x585E0000;  // 30 February 2024
    const TDateTime before = Now();
    // A TDateTime counts days, so 1.0 / 86400 is one second. It allows for rounding between the
    // two readings of the clock.
    EXPECT_GE(reader.GetDateTime(0), before - 1.0 / 86400);
}

TEST_F(ReaderSurface, MessagesGoToTheHandlerWhichStartsFromTheSafeAnswer) {
    TReaderProbe reader;
    int boxes = 0;
    // This box would answer yes, so an answer of no below can't have come from it, and the counter
    // shows that it was never called.
    SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) { return ++boxes, IDYES; });

    std::vector<std::string> seen;
    reader.OnHandleMessage = [&](TObject* sender, int id, const std::string& text, const std::string& caption,
                                 uint32_t flags, int& answer) {
        EXPECT_EQ(sender, &reader);
        // The answer is recorded as it stands on entry, before the handler could set it. It
        // depends on the buttons: 7 (IDNO) for yes and no, 2 (IDCANCEL) for OK and cancel, 1
        // (IDOK) for OK alone.
        seen.push_back(std::to_string(id) + "|" + text + "|" + caption + "|" + std::to_string(flags) + "|" +
                       std::to_string(answer));
    };
    // A handler that sets nothing: the answer nobody's answer gives.
    EXPECT_EQ(reader.DoHandleMessage(196, "Replace existing file x?", "File Exists Alert", MB_YESNO), IDNO);
    EXPECT_EQ(reader.DoHandleMessage(184, "Please insert disk 2 of the multi-disk set.", "", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(reader.DoHandleMessage(197, "Unknown Compression Method", "Zip Error", MB_OK), IDOK);
    EXPECT_EQ(seen, (std::vector<std::string>{"196|Replace existing file x?|File Exists Alert|4|7",
                                              "184|Please insert disk 2 of the multi-disk set.||1|2",
                                              "197|Unknown Compression Method|Zip Error|0|1"}));
    EXPECT_EQ(boxes, 0);

    reader.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t, int& answer) {
        answer = IDYES;
    };
    // Same message and buttons as the first call, but now the handler's own choice replaces the
    // starting value.
    EXPECT_EQ(reader.DoHandleMessage(196, "t", "c", MB_YESNO), IDYES);
    EXPECT_EQ(boxes, 0);
}

TEST_F(ReaderSurface, WithoutAHandlerTheMessageBoxShowsTextCaptionAndButtons) {
    TReaderProbe reader;
    std::string shown;
    int answer = IDYES;
    SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned type) {
        shown = caption + ": " + text + " (" + std::to_string(type) + ")";
        // Reads the variable at call time, so changing answer below also changes what the
        // installed box returns.
        return answer;
    });
    EXPECT_EQ(reader.DoHandleMessage(196, "Replace existing file a.txt?", "File Exists Alert", MB_YESNO), IDYES);
    EXPECT_EQ(shown, "File Exists Alert: Replace existing file a.txt? (4)");
    answer = IDNO;
    EXPECT_EQ(reader.DoHandleMessage(196, "t", "c", MB_YESNO), IDNO);
    // No hook at all: the box gives the safe answer.
    SetMessageBoxHandler({});
    // The answer is no even though nobody was asked, so an existing file isn't replaced in a
    // program that has no user interface.
    EXPECT_EQ(reader.DoHandleMessage(196, "t", "c", MB_YESNO), IDNO);
}

TEST_F(ReaderSurface, WaitWhilePausedSleepsAtLeastOnceAndUntilThePauseEnds) {
    TReaderProbe reader;
    std::vector<unsigned> sleeps;
    int pumps = 0;
    SetSleepHook([&](unsigned ms) { sleeps.push_back(ms); });
    SetMessagePumpHook([&] {
        // Nothing else ends the pause in this single thread. Without this line the second wait
        // would never return.
        if (++pumps == 3) reader.PauseRequested = false;
        return false;
    });
    reader.WaitWhilePaused();
    // No pause was requested yet, but the wait still sleeps once, for 1000 ms. The hook only
    // records the time, so the test itself doesn't wait.
    EXPECT_EQ(sleeps, std::vector<unsigned>{1000});
    reader.PauseRequested = true;
    reader.WaitWhilePaused();
    // One sleep came from the first call and two from the second, which ended when the third pump
    // cleared the flag.
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_FALSE(reader.PauseRequested);
}

TEST_F(ReaderSurface, ExchangeReturnsTheOldValue) {
    TReaderProbe reader;
    // Returning the old value lets a caller save the flag, set it and put the saved value back
    // later, which keeps nested use correct.
    EXPECT_FALSE(reader.ExchangeBusy(true));
    EXPECT_TRUE(reader.IsBusy());
    EXPECT_TRUE(reader.ExchangeBusy(false));
    EXPECT_FALSE(reader.ExchangeUnzipping(true));
    EXPECT_TRUE(reader.ExchangeUnzipping(false));
}

TEST_F(ReaderSurface, AssignCopiesStoredSettingsAndMostHandlers) {
    TReaderProbe source;
    source.SetZipName(dir / "source.zip");
    source.SetDestDir("/dest");
    source.SetRootDir("/root");
    source.SortMode = ByDate;
    source.DoAll = true;
    source.OverwriteMode = Always;
    source.IncompleteZipMode = izAssumeBad;
    source.KeepZipOpen = true;
    source.FilesList().Add("*.txt");
    source.Password = "secret";
    source.OEMConvert = oemNever;
    source.BlockMode = bmClassic;
    int crcCalls = 0, messageCalls = 0;
    source.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++crcCalls; };
    source.OnHandleMessage = [&](TObject*, int, const std::string&, const std::string&, uint32_t, int&) {
        ++messageCalls;
    };

    TReaderProbe target;
    target.Assign(&source);
    EXPECT_EQ(target.GetZipName(), dir / "source.zip");
    EXPECT_EQ(target.GetSplitBaseName(), dir / "source");
    EXPECT_EQ(target.GetDestDir(), "/dest");
    EXPECT_EQ(target.GetRootDir(), "/root/");
    EXPECT_EQ(target.RelativePathList().GetText(), "/root/\r\n");
    EXPECT_EQ(target.SortMode, ByDate);
    EXPECT_TRUE(target.DoAll);
    EXPECT_EQ(target.OverwriteMode, Always);
    EXPECT_EQ(target.IncompleteZipMode, izAssumeBad);
    EXPECT_TRUE(target.KeepZipOpen);
    EXPECT_EQ(target.FilesList().GetText(), "*.txt\r\n");
    ASSERT_TRUE(target.OnBadCRC);
    // Calling the target's handler raises the counter captured by the source's, so the same
    // function was copied and not merely some non-empty one.
    target.OnBadCRC(&target, 1, 2, 0);
    EXPECT_EQ(crcCalls, 1);
    // The message handler, password, code page rule and block mode stay behind: the target keeps
    // its own values, here the defaults. A caller who needs them must set them after Assign.
    EXPECT_FALSE(target.OnHandleMessage);
    EXPECT_EQ(target.Password, "");
    EXPECT_EQ(target.OEMConvert, oemAlways);
    EXPECT_EQ(target.BlockMode, bmStandard);

    TStringList notAReader;
    // Assign takes any object, so the type is checked at run time and a list is refused with an
    // exception.
    EXPECT_THROW(target.Assign(&notAReader), EConvertError);
}

TEST_F(ReaderSurface, AssignOfAnotherNameDropsTheLoadedArchiveWithoutADialog) {
    REQUIRE_TOOLS("python3");
    int shown = 0;
    SetOpenDialogHandler([&](TOpenDialogRequest&) { return ++shown, true; });
    TReaderProbe target;
    const std::string archive = LoadCommented(target, 2, "c");

    TReaderProbe same;
    same.SetZipName(archive);
    // The names are equal, so the target keeps its two loaded entries, just as when SetZipName
    // gets the same name.
    target.Assign(&same);
    EXPECT_EQ(target.GetCount(), 2);

    TReaderProbe other;
    // Design state is the way to give this reader a name with a question mark without asking.
    // Assign then copies the name as it stands, and even a target outside design state shows no
    // dialog.
    other.ComponentState |= csDesigning;
    other.SetZipName(dir / "?");
    target.Assign(&other);
    EXPECT_EQ(target.GetZipName(), dir / "?");
    EXPECT_EQ(target.GetCount(), 0);
    EXPECT_FALSE(target.HasDirectory());
    EXPECT_EQ(shown, 0);
}

TEST_F(ReaderSurface, NameChangesFromAHandlerDuringALoadAreRefused) {
    // Plain text has no end record, so the load reports an incomplete archive. That runs the
    // handler below while the reader is still busy.
    test::WriteFileBytes(dir / "text.zip", "no archive here");
    TReaderProbe reader;
    reader.SetZipName(dir / "text.zip");
    bool refused = false;
    reader.OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) {
        // The exception is caught inside the handler, so the load carries on and ends with its own
        // error instead of this one.
        try {
            reader.SetZipName(dir / "other.zip");
        } catch (const EZipException&) {
            refused = true;
        }
        TReaderProbe other;
        other.SetZipName(dir / "third.zip");
        // Assign would also change the name, so it is refused during a load in the same way as
        // SetZipName.
        EXPECT_THROW(reader.Assign(&other), EZipException);
    };
    EXPECT_THROW(reader.ReadZip(), EIncompleteZip);
    EXPECT_TRUE(refused);
    EXPECT_EQ(reader.GetZipName(), dir / "text.zip");
    // The busy flags must be reset even when the load throws. Otherwise the name change below
    // would be refused too.
    EXPECT_FALSE(reader.IsBusy());
    EXPECT_FALSE(reader.IsUnzipping());
    reader.SetZipName(dir / "other.zip");
    EXPECT_EQ(reader.GetZipName(), dir / "other.zip");
}

TEST_F(ReaderSurface, FileCommentIsReadOnceAndLeavesCommentsModified) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    const std::string archive = LoadCommented(reader, 3, "one");
    // Loading the directory doesn't fetch the entry comments. Each one is read from the file when
    // it is first asked for, and then held.
    EXPECT_FALSE(reader.Entry(1).FileComment());
    EXPECT_EQ(reader.GetFileComment(1), "one entry 1");
    EXPECT_TRUE(reader.Entry(1).FileComment());
    EXPECT_FALSE(reader.End().CommentsModified);
    // The archive is opened just for the read and closed again, since KeepZipOpen is off.
    EXPECT_FALSE(reader.IsOpen());

    // Held now: a second read does not go to the file (its bytes changed, its date did not).
    const auto date = std::filesystem::last_write_time(archive);
    std::string bytes = test::ReadFileBytes(archive);
    const size_t at = bytes.find("one entry 1");
    // The replacement has the same length, so the stored positions still hold and entry 2 can be
    // read correctly afterwards.
    bytes.replace(at, 3, "XXX");
    test::WriteFileBytes(archive, bytes);
    // The old date is put back because a changed one would make the reader load the archive again,
    // and the test could no longer tell a held comment from a fresh read.
    std::filesystem::last_write_time(archive, date);
    EXPECT_EQ(reader.GetFileComment(1), "one entry 1");
    // This comment wasn't held yet, so it does come from the changed file, in a part that the
    // replacement left alone.
    EXPECT_EQ(reader.GetFileComment(2), "one entry 2");
}

TEST_F(ReaderSurface, CommentsOfAnArchiveThatChangedComeFromTheNewFile) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    const std::string archive = LoadCommented(reader, 2, "old");
    ASSERT_EQ(reader.GetCount(), 2);

    // Rewritten with more entries and longer comments, and dated later.
    MakeCommentedArchive(dir, "a.zip", 4, "a much longer comment");
    ShiftFileTime(archive, 10);
    // Asking for a comment first notices the new date and loads the directory again. With the old
    // positions the read would land in the middle of other data.
    EXPECT_EQ(reader.GetFileComment(1), "a much longer comment entry 1");
    EXPECT_EQ(reader.GetCount(), 4);

    MakeCommentedArchive(dir, "a.zip", 1, "newest archive comment");
    // The rewrite set the file to the current time again, so a shift of 20 puts it clearly past
    // the 10 of the previous load.
    ShiftFileTime(archive, 20);
    EXPECT_EQ(reader.GetZipComment(), "newest archive comment");
    EXPECT_EQ(reader.GetCount(), 1);
    // Comments that arrive by a reload are the archive's own and don't count as edits.
    EXPECT_FALSE(reader.End().CommentsModified);
}

TEST_F(ReaderSurface, SettingCommentsMarksThemModifiedOnlyWhenTheyChange) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    // No archive is loaded, so the comment is already empty and setting it to empty changes
    // nothing. The flag follows a comparison of the values, not the call itself.
    reader.SetZipComment("");
    EXPECT_FALSE(reader.End().CommentsModified);
    reader.SetZipComment("new");
    EXPECT_TRUE(reader.End().CommentsModified);
    EXPECT_EQ(reader.GetZipComment(), "new");

    LoadCommented(reader, 2, "c");
    // Loading an archive clears the mark left by the edit above, which belonged to the earlier
    // state.
    EXPECT_FALSE(reader.End().CommentsModified);
    reader.SetFileComment(0, "");
    EXPECT_FALSE(reader.End().CommentsModified);
    reader.SetFileComment(0, "changed");
    EXPECT_TRUE(reader.End().CommentsModified);
    EXPECT_EQ(reader.GetFileComment(0), "changed");
    // The length is updated together with the text: "changed" has 7 bytes.
    EXPECT_EQ(reader.Entry(0).FileCommentLength(), 7);
}

TEST_F(ReaderSurface, CommentReadErrorsPropagateWithTheArchiveClosed) {
    REQUIRE_TOOLS("python3");
    TReaderProbe reader;
    LoadCommented(reader, 2, "c");
    // The position, 1048576, is overwritten in memory only. The file and its date stay as they
    // were, so the reader has no cause to load again and runs into the bad position.
    reader.Entry(0).CentralRecordPosition = 1 << 20;  // beyond the end of the file
    EXPECT_THROW(reader.GetFileComment(0), EReadError);
    // The file must be closed on the error path as well, or a failed read would keep it open.
    EXPECT_FALSE(reader.IsOpen());
    // Nothing is held after the failure, so a half-read comment can't be returned by a later call.
    EXPECT_FALSE(reader.Entry(0).FileComment());
}

}  // namespace
}  // namespace orvuzip
