// The reader component: names an archive, loads (or rebuilds) its directory,
// answers questions about its entries and extracts them. It is also the base
// of the writer component, which overrides the virtual ZipName and
// multi-part accessors.
//
// The work is spread over several sources: this pair holds the settings,
// the names and their dialogs, the entries and comments and the message
// routing, ZipLoad.cpp opening, closing and clearing an archive and loading
// its directory, ZipRecovery.cpp the rebuild of a directory from the local
// headers with its search for data descriptors, and ZipDisks.cpp the other
// disks and parts of spanned and split sets. Extraction is UnZipRun's, and
// the file an entry is extracted to EntryOutputFile's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/zsZipObj.h"
#include "components/ZipCrypto.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

namespace orvuzip {

class TUnZipRun;

enum TMultiMode : uint8_t { mmNone, mmSpan, mmBlocks };
enum TIncompleteZipMode : uint8_t { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum TUZOverwriteMode : uint8_t { Prompt, Always, Never, ifNewer, ifOlder };
enum TSkipReason : uint8_t {
    srBadPassword,
    srNoOverwrite,
    srFileOpenError,
    srCreateError,
    srExcludeList,
    srArchiveBitNotSet,
    srNoFileToFreshen,
    srSkippedInStartZip
};
enum TSplitPartType : uint8_t { spFirst, spMiddle, spLast };
enum TBlockMode : uint8_t { bmStandard, bmClassic };

// Events: callbacks whose first argument is the sending component.
using TStartUnzipInfo = std::function<void(TObject* Sender, int NumFiles, int64_t TotalBytes, bool& StopNow)>;
using TStartUnZipEvent = std::function<void(TObject* Sender, int FileIndex, std::string& FName, bool& Skip)>;
using TEndUnZipEvent = std::function<void(TObject* Sender, int FileIndex, const std::string& FName)>;
using TFilePercentDone = std::function<void(TObject* Sender, int Percent)>;
using TTotalPercentDone = std::function<void(TObject* Sender, int Percent)>;
using TPromptForOverwrite =
    std::function<void(TObject* Sender, bool& OverWriteIt, int FileIndex, std::string& FName)>;
using TSkippingFile = std::function<void(TObject* Sender, TSkipReason Reason, const std::string& FName,
                                         int FileIndex, bool& Retry)>;
using TBadPassword = std::function<void(TObject* Sender, int FileIndex, std::string& NewPassword)>;
using TBadCRC = std::function<void(TObject* Sender, uint32_t CalcCRC, uint32_t StoredCRC, int FileIndex)>;
using TIncompleteZip = std::function<void(TObject* Sender, TIncompleteZipMode& IncompleteMode)>;
using TGetNextDisk = std::function<void(TObject* Sender, int NextDisk, std::string& FName)>;
using TUnZipComplete = std::function<void(TObject* Sender, int FileCount)>;
using TGetNextBuffer = std::function<void(TObject* Sender, uint8_t*& Buffer, const std::string& FName,
                                          int AmountUsed, int BufferNum, bool& Quit)>;
using TDecryptEvent =
    std::function<void(TObject* Sender, uint8_t* Buffer, int Length, const std::string& Password)>;
using TFileNameForSplitPartEvent =
    std::function<void(TObject* Sender, std::string& FName, int PartNum, TSplitPartType SplitType)>;
using THandleMessageEvent = std::function<void(TObject* Sender, int MessageID, const std::string& Msg1,
                                               const std::string& Msg2, uint32_t Flags, int& Return)>;

// Exceptions of the components.
ORVUZIP_DECLARE_EXCEPTION(EZipException, Exception);
ORVUZIP_DECLARE_EXCEPTION(EBadZipFile, EZipException);
ORVUZIP_DECLARE_EXCEPTION(EIncompleteZip, EZipException);
ORVUZIP_DECLARE_EXCEPTION(ENotAZipFile, EZipException);
ORVUZIP_DECLARE_EXCEPTION(EFatalUnzipError, EZipException);
ORVUZIP_DECLARE_EXCEPTION(EUserCanceled, EZipException);
ORVUZIP_DECLARE_EXCEPTION(EBiggerThanUncompressed, EZipException);
ORVUZIP_DECLARE_EXCEPTION(ENotEnoughRoom, EZipException);
ORVUZIP_DECLARE_EXCEPTION(ECantWriteUCF, EZipException);
ORVUZIP_DECLARE_EXCEPTION(ECanceledUnzipToBuffer, EZipException);
ORVUZIP_DECLARE_EXCEPTION(EConfigFileSaveError, EZipException);

class TZipReader : public TComponent {
public:
    explicit TZipReader(TComponent* AOwner);
    ~TZipReader() override;
    const char* ClassName() const override;

    void Assign(const TPersistent* Source) override;
    void Loaded() override;

    // ---- properties with accessors
    int GetThisVersion() const { return ThisVersion_; }
    void SetThisVersion(int) { ThisVersion_ = 310; }
    int GetThisBuild() const { return ThisBuild_; }
    void SetThisBuild(int) { ThisBuild_ = 1; }

    const std::string& GetZipName() const { return ZipName_; }
    virtual void SetZipName(const std::string& Value);
    // The archive as a caller's stream instead of a file: the component takes
    // it over and frees it in the end, reads the directory from it and never
    // closes it between operations; a writer rebuilds it. ZipName is kept.
    // A null stream goes back to the file that ZipName names.
    void SetArchiveStream(std::unique_ptr<TStream> Stream);
    TStream* GetArchiveStream() const { return ZipStream.get(); }

    const std::string& GetDestDir() const { return DestDir_; }
    void SetDestDir(const std::string& Value);
    const std::string& GetRootDir() const { return RootDir_; }
    void SetRootDir(const std::string& Value);
    TStrings& RelativePathList() { return *RelativePathList_; }
    void SetRelativePathList(const TStrings& Value);
    TStrings& FilesList() { return *FilesList_; }
    void SetFilesList(const TStrings& Value);

    virtual bool GetCheckDiskLabels() const;
    virtual void SetCheckDiskLabels(bool Value);
    virtual TMultiMode GetMultiMode() const;
    virtual void SetMultiMode(TMultiMode Value);

    int GetCount() const;
    std::string GetFilename(int Index) const;
    TDateTime GetDateTime(int Index) const;
    std::string GetFileComment(int Index);
    void SetFileComment(int Index, const std::string& Value);
    std::string GetZipComment();
    void SetZipComment(const std::string& Value);

    int GetNumDisks() const { return NumDisks_; }
    void SetNumDisks(int Value) { NumDisks_ = Value; }
    bool IsBusy() const { return Busy_; }
    bool IsUnzipping() const { return Unzipping_; }
    bool WasRecovered() const { return Recovered_; }
    const std::string& GetSplitBaseName() const { return SplitBaseName_; }
    // The files of the loaded archive, under the names that extraction
    // opens them by: every part of a split set, from the first to the
    // last; otherwise ZipName alone, which also names each disk's file of
    // a spanned set.
    std::vector<std::string> GetPartNames();

    // ---- operations
    int UnZip();
    void ReadZip();
    void OpenZip();
    void CloseZip();
    void ClearZip();
    void Sort(TZipSortMode Mode);
    void LoadDirectory(TStream* Stream);

    std::unique_ptr<TZipHeaderInfo> NewHeaderInfo() const;
    std::string StripRelativePath(std::string& Path) const;
    bool ExchangeBusy(bool Value);
    bool ExchangeUnzipping(bool Value);
    void WaitWhilePaused();
    int DoHandleMessage(int MessageID, const std::string& Msg1, const std::string& Msg2, uint32_t Flags);
    int DefaultHandleMessage(int MessageID, const std::string& Msg1, const std::string& Msg2, uint32_t Flags);

    // ---- plain settings
    TZipSortMode SortMode = ByNone;
    bool RecreateDirs = false;
    TUZOverwriteMode OverwriteMode = Prompt;
    bool DoAll = false;
    std::string Password;
    TIncompleteZipMode IncompleteZipMode = izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false;
    bool FlushFilesOnClose = false;
    TBlockMode BlockMode = bmStandard;
    TOEMConvert OEMConvert = oemAlways;
    int32_t FileBufferSize = 8192;
    bool CancelRequested = false;
    bool PauseRequested = false;

    // Settings no operation of this system changes; their effects stay where
    // they are read.
    bool TestMode = false;
    bool StreamMode = false;
    bool BufferMode = false;
    bool ArchiveIsStream = false;
    bool AssumeDamaged = false;
    bool SelectedOnly = false;
    bool EncryptBeforeCompress = false;
    int32_t BufferChunkSize = 0;
    TStream* DataStream = nullptr;
    uint8_t* MemBuffer = nullptr;
    int64_t MemBufferSize = 0;
    int64_t MemBufferLeft = 0;
    uint8_t* MemBufferPos = nullptr;

    // ---- events
    TStartUnzipInfo OnStartUnZipInfo;
    TStartUnZipEvent OnStartUnZip;
    TEndUnZipEvent OnEndUnZip;
    TPromptForOverwrite OnPromptForOverwrite;
    TBadPassword OnBadPassword;
    TBadCRC OnBadCRC;
    TIncompleteZip OnInCompleteZip;
    TUnZipComplete OnUnZipComplete;
    TGetNextBuffer OnGetNextBuffer;
    TDecryptEvent OnDecrypt;
    TFilePercentDone OnFilePercentDone;
    TTotalPercentDone OnTotalPercentDone;
    TSkippingFile OnSkippingFile;
    TGetNextDisk OnGetNextDisk;
    TFileNameForSplitPartEvent OnFileNameForSplitPart;
    THandleMessageEvent OnHandleMessage;

protected:
    friend class TUnZipRun;

    // Directory recovery from local headers, inside a load (ZipRecovery.cpp):
    // Stream is the stream being read, Slot the load's header slot.
    bool RecoverDirectory(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot);
    // Extraction of the selected entries from the open archive stream (UnZipRun.cpp).
    int UnZipSelected(TStream* ArchiveStream);

    // Multi-disk access (ZipDisks.cpp).
    TStream* OpenDisk(int Disk);
    // The file name of part Disk of a split set, read or (Reading false)
    // being written.
    std::string SplitPartName(int Disk, bool Reading);
    void AskForDisk(int Disk, std::string& FName);
    void SwitchDisk(int Disk);
    void OpenNextDisk(TZipHeaderInfo& Header, TStream*& Stream);
    bool CheckDiskLabel(int Disk);
    void DoGetNextDisk(int NextDisk, std::string& FName);
    void DefaultGetNextDisk(TObject* Sender, int NextDisk, std::string& FName);
    void DoFileNameForSplitPart(std::string& FName, int PartNum, TSplitPartType SplitType);
    void DefaultFileNameForSplitPart(TObject* Sender, std::string& FName, int PartNum, TSplitPartType SplitType);

    // CRC-32 and the cipher over the component's state.
    static uint32_t UpdateCRC32Byte(uint8_t B, uint32_t CRC) { return orvuzip::UpdateCRC32Byte(B, CRC); }
    void UpdateCRC32Buffer(const void* Buf, int64_t Len) { RunningCRC = orvuzip::UpdateCRC32Buffer(RunningCRC, Buf, Len); }
    void UpdateKeys(uint8_t C) { Cipher.UpdateKeys(C); }
    uint8_t DecryptByte() const { return Cipher.DecryptByte(); }
    void DecryptBuffer(void* Buf, int64_t Len) { Cipher.DecryptBuffer(Buf, Len); }
    void InitKeys(const std::string& Pass) { Cipher.InitKeys(Pass); }
    uint8_t DecryptHeader(const std::string& Pass, const TEncryptionHeader& Header) {
        return Cipher.DecryptHeader(Pass, Header);
    }
    uint8_t ReadEncryptionHeader(const std::string& Pass, const TEncryptionHeader& Header);

    // After a message pump (only with DoProcessMessages): a cancel request
    // raises EUserCanceled "User Aborted Operation"; with testPause a pause
    // request waits.
    void CheckCancel(bool testPause);

    // Drops the loaded directory and its view (ZipLoad.cpp).
    void FreeDirectory();
    TZipHeaderInfo& EntryAt(int Index) const;  // index check, then the entry of the view

    // A new name for the archive without the dialog and without the busy
    // check: stores it, derives SplitBaseName and drops what was loaded for
    // the old name. For the components' own name changes inside an operation.
    void StoreZipName(const std::string& NewName);
    // Raises EZipException while an operation runs (Busy or Unzipping):
    // dropping the loaded archive then would pull it from under that operation.
    void RefuseNameChangeWhileBusy() const;
    // The root of the drive that holds the archive, as the drive queries
    // take it: a registered drive's root, else the archive's directory.
    std::string ArchiveDriveRoot() const;

    // Directory loading, in steps (ZipLoad.cpp).
    std::unique_ptr<TSortedZip> NewDirectory() const;
    // A view of the loaded entries (there must be some) in Mode; it owns none.
    std::unique_ptr<TSortedZip> NewSortedView(TZipSortMode Mode) const;
    bool FindEndCentral(TStream& Stream);
    std::unique_ptr<TStream> OpenConfigFile();
    void DetectMultiMode();
    void RecoverOrRaise(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot);
    void ReadCentralDirectory(TStream*& Stream, bool FromConfigFile, std::unique_ptr<TZipHeaderInfo>& Slot);
    // Whether the loaded headers must fill the size the end record gives:
    // those of a single-file archive.
    bool ChecksCentralSize(bool FromConfigFile) const;
    // The bytes of central headers read, from the directory's offset to
    // Stream's position.
    int64_t CentralBytesRead(TStream& Stream) const;
    static void ForgetMissingExtraField(TZipHeaderInfo& Entry, TStream& Stream);
    // Enters each central header in the loaded directory; false as soon as
    // one cannot be read or names the local header of another, and the
    // directory then cannot be used.
    bool AddCentralHeaders(TStream*& Stream, bool FromConfigFile, std::unique_ptr<TZipHeaderInfo>& Slot);
    // Completes the rebuilt entries from the central headers behind the last
    // local header; the first header that cannot be read ends the merge.
    void MergeCentralHeaders(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Slot);
    void MergeCentralHeader(const TZipHeaderInfo& Header);
    // Beside the comment accessors (ZipReader.cpp): reads and holds an
    // entry's comment from its central record in Stream, and the archive
    // comment from the end record; the stream's position and
    // CommentsModified are kept.
    void ReadFileCommentFrom(TStream& Stream, TZipHeaderInfo& Entry);
    void ReadZipCommentFrom(TStream& Stream);
    // Directory recovery (ZipRecovery.cpp): moves Stream to the first local
    // header from the scan start; false at the end of the file.
    bool ScanForLocalHeader(TStream& Stream);

    // ---- state
    std::string ZipName_;
    std::string DestDir_;
    std::string RootDir_;
    std::unique_ptr<TStringList> FilesList_;
    std::unique_ptr<TStringList> RelativePathList_;
    int32_t NumDisks_ = 1;
    int32_t ThisVersion_ = 310;
    int32_t ThisBuild_ = 1;
    bool Recovered_ = false;
    bool Unzipping_ = false;
    bool Busy_ = false;
    bool CheckDiskLabels_ = true;
    TMultiMode MultiMode_ = mmNone;

    std::unique_ptr<TZipHeaderInfo> WorkHeader;
    std::unique_ptr<TSortedZip> Entries;      // the loaded directory, archive order, owning
    std::unique_ptr<TSortedZip> SortedView_;  // a view of its own when SortMode is not ByNone
    TSortedZip* SortedEntries = nullptr;      // Entries itself or SortedView_
    TDateTime ArchiveDate = 0;
    bool RecoveryMode = false;
    // The central headers of the loaded directory did not fill the size that
    // its end record gives, or ran past it: the directory was rebuilt from
    // the local headers, and an update refuses the archive. Dropped with the
    // directory.
    bool CentralDirectoryDamaged = false;
    int32_t CurrentDisk = 0;
    std::unique_ptr<TStream> ZipStream;
    uint32_t RunningCRC = 0;
    std::array<uint8_t, kLocalHeaderSize> LocalHeaderBuffer{};
    // A caller's memory buffer that came without its room, and the entry's
    // size that extraction then gave MemBufferSize: while both stand, that
    // size is no room the caller gave (UnZipRun.cpp).
    const uint8_t* UnsizedMemBuffer_ = nullptr;
    int64_t UnsizedMemBufferSize_ = 0;
    std::unique_ptr<TEndCentral> EndCentral;
    std::string LastMessage;
    TZipCipher Cipher;
    std::string SplitBaseName_;
    int64_t TotalBytes = 0;
    int64_t BytesDone = 0;
};

}  // namespace orvuzip
