// The writer component: selects files, stores or deflates them (optionally
// encrypted) and builds archives. It derives from the reader and keeps the
// multi-part settings in its own TMultiZipInfo, which the reader's virtual
// accessors reach.
//
// The work is spread over several sources: this pair holds the settings and
// the build driver, ZipSelection the file selection and the name tests,
// ZipEntryWriter the entry data pipeline and the adding of one entry,
// ZipUpdate.cpp the pass that carries an existing archive's entries into the
// new one and puts the new archive in the old one's place, and
// ZipMultiPart.cpp the parts of spanned and split archives: the disks and
// part files, the copy of each entry's staged data into them, and the zip
// configuration file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/zsLib.h"
#include "archive/zsZipObj.h"
#include "components/ZipReader.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

namespace orvuzip {

enum TZipAction : uint8_t { zaUpdate, zaReplace, zaFreshen };
enum TUpdateAction : uint8_t { uaReplacing, uaKeeping };

class TZipWriter;
struct TPipelineBuffers;
class TEntryLayout;

// Events of the writer; the first argument is the sending component.
using TStartZipEvent = std::function<void(TObject* Sender, const std::string& FName,
                                          std::unique_ptr<TZipHeaderInfo>& ZipHeader, bool& Skip)>;
using TStartZipInfo = std::function<void(TObject* Sender, int NumFiles, int64_t TotalBytes,
                                         std::unique_ptr<TEndCentral>& EndCentralRecord, bool& StopNow)>;
using TEndZipFileEvent = std::function<void(TObject* Sender, const std::string& FName, int64_t UncompressedSize,
                                            int64_t CompressedSize, int64_t CurrentZipSize)>;
using TDisposeEvent = std::function<void(TObject* Sender, const std::string& FName, bool& Skip)>;
using TDeleteEvent = std::function<void(TObject* Sender, const std::string& FName, bool& Skip)>;
using TNoSuchFileEvent = std::function<void(TObject* Sender, const std::string& FName)>;
using TZipComplete = std::function<void(TObject* Sender, int FileCount)>;
using TUpdateEvent = std::function<void(TObject* Sender, TUpdateAction UDAction, int FileIndex)>;
using TPrepareNextDisk = std::function<void(TObject* Sender, int DiskNum)>;
using TOnRecursingFile = std::function<void(TObject* Sender, const std::string& FName)>;
using TEncryptEvent =
    std::function<void(TObject* Sender, uint8_t* Buffer, int Length, const std::string& Password)>;
using TOnStartSpanCopy = std::function<void(TObject* Sender, const std::string& FName, int64_t FileSize)>;
using TOnGetNextStreamEvent = std::function<void(TObject* Sender, TStream*& Stream, std::string& NextFileName)>;

// The settings of spanned and split output.
class TMultiZipInfo : public TPersistent {
public:
    const char* ClassName() const override;
    void Assign(const TPersistent* Source) override;

    int64_t BlockSize = 1457600;
    int64_t FirstBlockSize = 0;  // 0: BlockSize
    int64_t SaveOnFirstDisk = 0;
    bool SaveZipInfoOnFirstDisk = false;
    TMultiMode MultiMode = mmNone;
    bool CheckDiskLabels = true;
    bool WriteDiskLabels = true;
};

// Bits of SearchAttributes set by the constructor and changed by nothing.
inline constexpr int kDefaultSearchAttributes = 0x39;

// The permission bits of the writer's own temporary files, such as the
// staging file of multi-part output.
inline constexpr uint32_t kOwnerOnlyRights = 0600;

class TZipWriter : public TZipReader {
public:
    explicit TZipWriter(TComponent* AOwner);
    ~TZipWriter() override;
    const char* ClassName() const override;

    void Assign(const TPersistent* Source) override;
    void Loaded() override;

    // Runs one build; the number of entries written from files.
    int Zip();

    // ---- accessors with couplings
    void SetZipName(const std::string& Value) override;
    bool GetCheckDiskLabels() const override;
    void SetCheckDiskLabels(bool Value) override;
    TMultiMode GetMultiMode() const override;
    void SetMultiMode(TMultiMode Value) override;

    bool GetStorePaths() const { return StorePaths_; }
    void SetStorePaths(bool Value);
    bool GetRelativePaths() const { return RelativePaths_; }
    void SetRelativePaths(bool Value);
    bool GetStoreVolumes() const { return StoreVolumes_; }
    void SetStoreVolumes(bool Value);

    TMultiZipInfo& MultiZipInfo() { return *MultiZipInfo_; }
    void SetMultiZipInfo(const TMultiZipInfo& Value) { MultiZipInfo_->Assign(&Value); }
    TStrings& ExcludeList() { return *ExcludeList_; }
    void SetExcludeList(const TStrings& Value) { ExcludeList_->Assign(&Value); }
    TStrings& NoCompressList() { return *NoCompressList_; }
    void SetNoCompressList(const TStrings& Value) { NoCompressList_->Assign(&Value); }

    bool GetIncludeReadOnlyFiles() const { return (SearchAttributes & faReadOnly) != 0; }
    void SetIncludeReadOnlyFiles(bool Value) { SetSearchBit(faReadOnly, Value); }
    bool GetIncludeHiddenFiles() const { return (SearchAttributes & faHidden) != 0; }
    void SetIncludeHiddenFiles(bool Value) { SetSearchBit(faHidden, Value); }
    bool GetIncludeSysFiles() const { return (SearchAttributes & faSysFile) != 0; }
    void SetIncludeSysFiles(bool Value) { SetSearchBit(faSysFile, Value); }
    bool GetIncludeArchiveFiles() const { return (SearchAttributes & faArchive) != 0; }
    void SetIncludeArchiveFiles(bool Value) { SetSearchBit(faArchive, Value); }

    // TempPath when it names an existing directory, else the system's
    // temporary directory.
    std::string GetTempDir() const;

    // ---- file selection (ZipSelection.cpp)
    // Turns FilesList into the list of sources to add.
    void ExpandFilesList();
    bool IsInExcludeList(const std::string& FileName) const;
    bool IsInNoCompressList(const std::string& FileName) const;
    // The directory stored for a file, or the stored name of a directory
    // line (one ending in "/"). Adding an entry stores exactly this.
    std::string GetStoredPath(const std::string& FileName) const;
    void ResetArchiveBit(const std::string& FileName);

    // ---- the entry data pipeline (ZipEntryWriter.cpp)
    // Every source byte passes ReadInput, every entry data byte WriteOutput.
    int32_t ReadInput(uint8_t* Buffer, int32_t Count);
    int32_t WriteOutput(uint8_t* Buffer, int32_t ItemSize, int32_t ItemCount);
    uint8_t EncryptByte(uint8_t C) { return Cipher.EncryptByte(C); }
    void EncryptBuffer(void* Buf, int64_t Len) { Cipher.EncryptBuffer(Buf, Len); }

    // ---- plain settings
    int32_t PackLevel = 6;
    bool Recurse = false;
    bool Dispose = false;
    TZipAction ZipAction = zaUpdate;
    bool Store83Names = false;
    std::string TempPath;
    bool SkipIfArchiveBitNotSet = false;
    bool ResetArchiveBitOnZip = false;
    bool AddDirEntriesOnRecurse = false;
    uint16_t SourceOpenMode = fmOpenRead | fmShareDenyNone;
    int32_t SearchAttributes = kDefaultSearchAttributes;

    // Settings no operation of this system changes.
    bool PrefixCopy = false;
    TStream* PrefixStream = nullptr;
    bool CopyLeadingData = false;
    bool OwnsDataStream = false;
    bool DeleteMode = false;
    std::string AlternateZipName;

    // ---- events
    TStartZipEvent OnStartZip;
    TStartZipInfo OnStartZipInfo;
    TEndZipFileEvent OnEndZip;
    TDisposeEvent OnDisposeFile;
    TDeleteEvent OnDeleteEntry;
    TNoSuchFileEvent OnNoSuchFile;
    TZipComplete OnZipComplete;
    TUpdateEvent OnUpdate;
    TPrepareNextDisk OnPrepareNextDisk;
    TOnRecursingFile OnRecursingFile;
    TEncryptEvent OnEncrypt;
    TOnStartSpanCopy OnStartSpanCopy;
    TOnGetNextStreamEvent OnGetNextStream;

protected:
    // ---- the build (this file's source)
    int ProcessFiles();
    void OpenOutputArchive();
    bool ZipListedFile(int Index);
    void AddEntryToNewDirectory(int Index);
    void DisposeSourceFiles(const TStrings& Sources);

    // ---- updating an existing archive (ZipUpdate.cpp)
    void UpdateExistingEntries();
    bool EntryMatchesFileSpec(const std::string& Spec);
    void CopyExistingEntry();
    void CopyWithProgress(TStream& Source, TStream& Dest, int64_t Count);
    void ReplaceOriginalArchive();

    // ---- adding one entry (ZipEntryWriter.cpp)
    bool ZipOneFile(const std::string& FName);
    // The movers: each reads the whole source of the entry being added and
    // writes its data; BytesRead := source bytes read. DeflateInput gives the
    // number of compressed bytes written.
    int64_t DeflateInput(int64_t& BytesRead);
    void StoreInput(int64_t& BytesRead);
    void PrecomputeCRC();
    void WriteEncryptionHeader(const std::string& Pass);

    // ---- spanned and split output (ZipMultiPart.cpp)
    // Free bytes on the drive of ZipName; -1 when it cannot be asked.
    int64_t DiskFreeOfZipDrive();
    // PartLimit less what the part being written holds, buffered bytes
    // included; 0 or less: the part is full.
    int64_t RoomLeftOnPart();
    // Labels the spanned disk being finished, on a removable drive.
    void WriteDiskLabel();
    // Closes the part being written and opens the next, on the next disk of
    // a spanned set; raises ENotEnoughRoom when the new part has no room.
    // For multi-part output only.
    void StartNextPart();
    // Copies the staged data of CurrentHeader's entry behind its local
    // header, into as many parts as it takes.
    void CopySpannedData();
    // Writes the central headers and the end record of the new archive to
    // FileName; EConfigFileSaveError when that fails, and then no such file
    // is left by this call.
    void SaveZipInfoFile(const std::string& FileName);

    // The movers' buffers, kept for the length of a build.
    TPipelineBuffers& PipelineBuffers();
    // The buffer size of the archive and staging streams.
    int32_t StreamBufferSize() const;
    bool SingleFileOutput() const { return GetMultiMode() == mmNone; }
    // The bytes of the memory source of buffer mode.
    int64_t MemorySourceSize() const;
    // The stream entry data goes to: the archive, or the staging file.
    TStream& EntryDataStream();

    // ---- run fields of one build
    int64_t PartLimit = 0;
    int64_t NameLengthTotal = 0;
    bool Updating = false;
    TStream* OutputStream = nullptr;  // the archive being written
    TStream* InputStream = nullptr;   // the source of the entry being added
    std::unique_ptr<TLFNFileStream> StagingStream;
    std::unique_ptr<TSortedZip> NewEntriesByName;  // by name, not owning
    std::unique_ptr<TSortedZip> NewEntries;        // archive order, owning
    std::unique_ptr<TEndCentral> NewEndCentral;
    std::unique_ptr<TZipHeaderInfo> CurrentHeader;
    // The name of the file OutputStream writes (none for an archive stream):
    // a temporary file when updating, the archive's own name when it is new,
    // and in multi-part mode the real name of the current disk's file or part.
    std::string TempArchiveName;
    std::string StagingFileName;
    int64_t FileBytesDone = 0;

private:
    // The state of one build, shared by its steps.
    struct TBuild {
        int Count = 0;  // entries written from files (and, updating, entries deleted)
        bool SavedUnzipping = false;
        bool SavedKeepZipOpen = false;
        TZipSortMode SavedSortMode = ByNone;
        std::unique_ptr<TStringList> DisposeList;  // the sources written, with Dispose
        std::unique_ptr<TSortedZip> SavedView;     // the view PrefixCopy keeps if the build fails
        const TSortedZip* ViewOf = nullptr;        // the directory that view shows
    };
    void RunBuild(TBuild& Build);
    void ChooseRoadAndOpen();
    void OpenUpdate();
    // Enters CurrentHeader in both new lists and counts it in the new end record.
    void EnterInNewDirectory();
    // A name for a new file in Dir, free when this returns; raises when none can be had.
    std::string NewTempName(const std::string& Dir);
    void ZipListedFiles();
    void ZipStreams();
    void ReleaseDataStream();
    void RestoreView(TBuild& Build);
    void WriteCentralDirectory();
    static void NoteCentralRecord(TZipHeaderInfo& Header, int64_t RecordStart);
    void WriteEndRecord();
    void FinishOutput();
    void AdoptNewArchive(TBuild& Build);
    void AbandonOutput();
    void RestoreAfterBuild(TBuild& Build);
    // Creates TempArchiveName as the new output (as a new file only).
    void CreateOutputFile();

    // Multi-part helpers (ZipMultiPart.cpp).
    void OpenMultiPartOutput();
    int64_t FirstPartReservation();
    void RequestNextDisk();
    bool FinishedDiskStillIn(const std::string& FName) const;
    void PrepareDisk();
    void RequireRoomFor(int64_t Size);
    // Moves a local header that does not fit, with a byte to spare, to a new part.
    void PlaceLocalHeader(TZipHeaderInfo& Header);
    void CopyIntoPart(int64_t Count, int64_t FileTotal, int64_t& FileDone);
    void NoteCreatedPart();
    void RemoveCreatedParts();
    void MarkSinglePart();
    void RenameLastPart();
    void SaveZipInfoAfterBuild();

    // Selection helpers (ZipSelection.cpp).
    bool KeepPlainFile(const std::string& FileName, const TSortedZip* ByName);
    void SearchWildcardLine(std::string Line, const TSortedZip* ByName);
    bool PassesFilters(const std::string& FileName, const TSearchRec& Rec, const TSortedZip* ByName);
    std::unique_ptr<TSortedZip> FreshenView();
    bool FreshenFinds(const std::string& FileName, const TSortedZip* ByName) const;
    bool NameLengthCounted() const;
    void CountNameLength(const std::string& Item);
    bool IsArchiveBeingWritten(const std::string& FullName) const;
    std::string RelativeToBase(std::string Path) const;
    // The stored name (directory and file name) of the entry a file adds.
    std::string StoredNameOf(const std::string& FileName) const;
    // OnSkippingFile with FileIndex -1; the handler's Retry answer.
    bool ReportSkip(TSkipReason Reason, const std::string& FName);

    // Update helpers (ZipUpdate.cpp).
    enum class TEntryFate : uint8_t;
    TEntryFate MatchEntryWithFiles(int Index);
    bool KeepsByModeAndDate(int Index, const std::string& FileName);
    TEntryFate ReplaceEntry(int Index, int FileLine);
    // Whether the entry goes, OnDeleteEntry having had its say; one that
    // goes counts in the build and leaves the run's total.
    bool ConfirmDelete(const TZipHeaderInfo& Entry);
    void KeepCurrentEntry(int Index);
    void ReportCopiedChunks(int64_t Count, int64_t Copied, int64_t& Reported);
    void TakeEntryComment(TZipHeaderInfo& Entry);
    void RefuseOverlappingEntries();
    bool OverlapsAnotherEntry(const TZipHeaderInfo& Header, int64_t End) const;
    void CountKeptBytes();
    int64_t CompressedSizeWithinArchive(const TZipHeaderInfo& Entry) const;
    void PutInPlace(const std::string& Dest);
    // Creates FileName new, to hold the new archive, with the old archive's mode.
    std::unique_ptr<TLFNFileStream> CreateArchiveFile(const std::string& FileName, bool FlushOnClose);

    // Entry helpers (ZipEntryWriter.cpp).
    struct TEntryOutcome;
    struct TEntrySource;
    struct TEntryData;
    // The steps of one entry, in their order.
    void WriteEntry(const std::string& Source, bool Directory, TEntryOutcome& Outcome);
    TEntrySource MeasureSource(bool Directory);
    std::string NameEntry(const std::string& Source, bool Directory);
    bool AdmitEntry(const std::string& FName, int64_t SkippedBytes);
    void StartEntryOutput(TZipHeaderInfo& Header, bool Directory, bool Reserved);
    TEntryData WriteEntryData(TZipHeaderInfo& Header, const std::string& FName, int64_t SourceSize);
    uint32_t WriteEncryptionPrePass(TZipHeaderInfo& Header);
    void WriteStagedEntry(TZipHeaderInfo& Header, int64_t Uncompressed, int64_t Compressed);
    void RewriteLocalHeader(TZipHeaderInfo& Header, int64_t Uncompressed, int64_t Compressed, bool Zip64Block,
                            int64_t DataStart);
    bool OpenSource(const std::string& FName);
    void SetDirectoryEntryFields(const std::string& FName);
    void OpenStagingFile();
    bool IsDuplicateEntry() const;
    void SkipEntry(TSkipReason Reason, const std::string& FName, int64_t SourceSize);
    void FailEntry(const std::string& FName, int64_t SourceSize);
    void ReleaseEntryStreams();
    void Encrypt(uint8_t* Buffer, int32_t Count);

    void SetSearchBit(int Bit, bool Value);

    std::unique_ptr<TMultiZipInfo> MultiZipInfo_;
    std::unique_ptr<TStringList> ExcludeList_;
    std::unique_ptr<TStringList> NoCompressList_;
    bool StorePaths_ = false;
    bool RelativePaths_ = false;
    bool StoreVolumes_ = false;

    std::unique_ptr<TLFNFileStream> OutputFile_;  // owns OutputStream when it is a file
    std::unique_ptr<TMemoryStream> OutputMemory_;  // owns it while a caller's stream is rebuilt
    std::unique_ptr<TEntryLayout> OldLayout_;  // where the update pass's entries lie
    int64_t OldArchiveSize_ = 0;                  // the bytes of the archive the update pass reads
    bool OutputCreated_ = false;                  // this build created TempArchiveName
    std::unique_ptr<TFileStream> OwnedInput_;      // owns InputStream when it is a file
    TBuild* Build_ = nullptr;                      // the build that runs
    std::unique_ptr<TPipelineBuffers> PipelineBuffers_;

    // The parts this build created, each known by its file so that a failed
    // build removes only its own.
    struct TCreatedPart {
        std::string Name;
        TFileId Id;
    };
    std::vector<TCreatedPart> CreatedParts_;
    std::string LastDiskLabel_;  // the label just written on the disk finished, if one was
};

// Writes what File buffers, commits it to the disk and closes it; raises
// ENotEnoughRoom or the system's error when any of that fails.
void CloseDurably(TLFNFileStream& File);

}  // namespace orvuzip
