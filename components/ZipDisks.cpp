#include "components/ZipReader.h"

#include "archive/zsLib.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/ScopeExit.h"
#include "platform/StringUtils.h"
#include "platform/UserInterface.h"

namespace orvuzip {

// ---------------------------------------------------------------------------
// Other disks and parts

TStream* TZipReader::OpenDisk(int Disk) {
    ZipStream.reset();
    std::string name = ZipName_;
    if (GetMultiMode() == mmBlocks) {
        name = SplitPartName(Disk, Unzipping_);
    } else {
        AskForDisk(Disk, name);
    }
    ZipStream = std::make_unique<TLFNFileStream>(name, fmOpenRead | fmShareDenyNone, false, FileBufferSize);
    CurrentDisk = Disk - 1;
    ArchiveDate = GetStreamFileDateTime(*ZipStream);
    ZipName_ = name;
    return ZipStream.get();
}

// Reading names the last part as the last; while the writer runs, every
// part after the first is a middle one.
std::string TZipReader::SplitPartName(int Disk, bool Reading) {
    const TSplitPartType type = Reading && Disk == NumDisks_ ? spLast : Disk == 1 ? spFirst : spMiddle;
    std::string name = SplitBaseName_;
    DoFileNameForSplitPart(name, Disk, type);
    return name;
}

std::vector<std::string> TZipReader::GetPartNames() {
    if (GetMultiMode() != mmBlocks) return {ZipName_};
    std::vector<std::string> names;
    for (int disk = 1; disk <= NumDisks_; ++disk) names.push_back(SplitPartName(disk, true));
    return names;
}

// A spanned set asks until the disk in the drive may be disk Disk and holds
// the file, or the user cancels. Without a multi-part mode it asks once: a
// file that is not there then fails to open instead of asking for ever.
void TZipReader::AskForDisk(int Disk, std::string& FName) {
    for (;;) {
        DoGetNextDisk(Disk, FName);
        // An empty name skips the label check, so a cancel is not answered with another prompt.
        if (GetCheckDiskLabels() && !FName.empty() && !CheckDiskLabel(Disk)) continue;
        if (FName.empty()) throw EUserCanceled("User canceled loading new disk.");
        if (GetMultiMode() != mmSpan || FileExists(FName)) return;
    }
}

void TZipReader::SwitchDisk(int Disk) { OpenDisk(Disk); }

void TZipReader::OpenNextDisk(TZipHeaderInfo&, TStream*& Stream) { Stream = OpenDisk(CurrentDisk + 2); }

bool TZipReader::CheckDiskLabel(int Disk) {
    if (GetMultiMode() != mmSpan) return true;
    const std::string label = LeftStr(GetDiskLabel(ArchiveDriveRoot()), 11);
    // The label must end in the disk number padded to three digits: disk 7 needs "007".
    return RightStr(label, 3) == Format("%3.3d", {Disk});
}

void TZipReader::DoGetNextDisk(int NextDisk, std::string& FName) {
    if (OnGetNextDisk) OnGetNextDisk(this, NextDisk, FName);
    else DefaultGetNextDisk(this, NextDisk, FName);
}

void TZipReader::DefaultGetNextDisk(TObject*, int NextDisk, std::string& FName) {
    if (GetMultiMode() != mmSpan) return;
    const int cursor = GetScreenCursor();
    ScopeExit restoreCursor([cursor] { SetScreenCursor(cursor); });
    SetScreenCursor(crDefault);
    const std::string text = LoadZipStr(IDS_INSERTDISK) + IntToStr(NextDisk) + LoadZipStr(IDS_OFMULTIDISKSET);
    // The emptied name is the cancel signal that AskForDisk turns into EUserCanceled; on OK the
    // name stays as it was.
    if (DoHandleMessage(IDS_INSERTDISK, text, "", MB_OKCANCEL) == IDCANCEL) FName.clear();
}

void TZipReader::DoFileNameForSplitPart(std::string& FName, int PartNum, TSplitPartType SplitType) {
    if (OnFileNameForSplitPart) OnFileNameForSplitPart(this, FName, PartNum, SplitType);
    else DefaultFileNameForSplitPart(this, FName, PartNum, SplitType);
}

void TZipReader::DefaultFileNameForSplitPart(TObject*, std::string& FName, int PartNum, TSplitPartType SplitType) {
    // Classic mode ignores SplitType: part 3 of "backup" becomes "backup.003", and the last part
    // is numbered too.
    if (BlockMode == bmClassic) FName += "." + Format("%3.3d", {PartNum});
    else if (SplitType == spLast) FName += ".zip";
    else FName += ".zip." + Format("z%2.2d", {PartNum});
}

}  // namespace orvuzip
