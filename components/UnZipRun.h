// One extraction run of the reader: the archive stream being read, the
// current entry's output, the per-entry and per-run counters, and the steps
// that carry each selected entry from its local header to a finished file.
//
// Every decoder takes its input through ReadInputByte and hands its output
// to FlushOutput. An entry extracted to a file takes its target's place only
// once its CRC-32 matched: a new file is written with no name in the
// target's directory and linked in then; a file that replaces an existing
// one, or any file where the file system makes no unnamed files, is written
// to a temporary file beside its target and renamed over it. So a failed,
// cancelled or interrupted entry never touches an existing file and leaves
// no partial one behind. That file is a TEntryOutputFile (EntryOutputFile.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/DecoderRun.h"
#include "components/ZipReader.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/Streams.h"

namespace orvuzip {

class TEntryLayout;
class TEntryOutputFile;
class TUnZipRun;

// A decoder of one compression method.
using TDecoder = void (*)(TUnZipRun&);

class TUnZipRun : public TDecoderRun {
public:
    TUnZipRun(TZipReader& Reader, TStream* ArchiveStream);
    ~TUnZipRun() override;

    // The whole run over the loaded directory; returns FilesDone.
    int Execute();

    int ReadInputByte(uint16_t& B) override;
    void FlushOutput() override;
    int ShowNotice(int MessageID, const std::string& Text, const std::string& Caption, uint32_t Flags) override;

    // The decoders of methods 0 (stored) and 8 (deflated).
    void CopyStoredEntry();
    void InflateEntry();

    // Extracts entry Index of the sorted view.
    void UnZipEntry(int Index);
    // Takes a skipped entry out of the run's totals.
    void SkipEntryTotals();
    // The directory, ending in "/", into which the current entry goes. Stored
    // paths never lead out of it: a leading "/" and every "." and ".."
    // segment are dropped.
    std::string GetOutputDirectory();

    TZipHeaderInfo& WorkHeader();

    // ---- run state
    TStream* ArchiveStream;
    TStream* OutStream = nullptr;  // the entry's file, or the caller's stream in stream mode

    int32_t FilesDone = 0;
    int32_t NumSelected = 0;
    bool RetryEntry = false;
    bool SkipRetry = false;

private:
    bool FileOutput() const;
    void CheckCancelAndPause();
    // Reads N bytes of entry data into Dest, moving on to the following
    // disks of a multi-disk set when one ends.
    void ReadEntryData(uint8_t* Dest, int N);
    void Decipher(uint8_t* Data, int N);
    void DecryptInput(uint8_t* Data, int N);
    void DecryptOutput(uint8_t* Data, int N);
    void WriteToMemoryBuffer(int N);
    void WriteToOutStream(const uint8_t* Data, int N);
    void WriteBlock(uint8_t* Data, int N);
    void WriteBlocks(uint8_t* Data, size_t N);
    void ReportProgress(int N);

    void SelectEntries();
    bool IsChosen(TZipHeaderInfo& Entry) const;
    void ExtractChosen();

    void SwitchToEntryDisk();
    // Reads the entry's local header and moves to its data (dataStart_).
    void ReadLocalHeader();
    bool OverlapsAnotherEntry();
    void ExtractDirectoryEntry(const std::string& OutDir);
    bool IsSafeOutputName(const TZipHeaderInfo& Entry) const;
    std::string DestinationBase() const;
    bool PassesLinkBelowDestination(const std::string& Dir) const;
    bool PrepareOutputDirectory(int Index, const std::string& OutName);
    bool PasswordAccepted(int Index);
    bool PrepareDestination(int Index, std::string& OutName);
    bool MayOverwrite(int Index, std::string& OutName);
    bool CreateOutputFile(int Index, const std::string& OutName);
    void DecodeEntry(TDecoder Decoder, bool& DataOK, bool& BufferCanceled);
    uint32_t CreationRights();
    void ApplyFileAttributes(int handle);
    void DiscardOutput();
    void FinishOutput(bool DataOK);
    void GiveVerdict(int Index, const std::string& OutName, bool BufferCanceled);
    void FailEntry(int Index);
    void Skip(TSkipReason Reason, const std::string& FName, int Index);
    bool AssignMemoryBuffer();
    bool CallerGaveBufferRoom() const;
    void MarkUnsizedBuffer();
    int64_t ChunkLimit() const;
    void ReleaseMemoryBuffer(bool DataOK);

    TZipReader& reader_;
    std::unique_ptr<TEntryLayout> layout_;
    std::unique_ptr<TEntryOutputFile> outputFile_;
    std::unique_ptr<uint8_t[]> ownMemBuffer_;  // a memory buffer the run allocated
    int64_t memBufferRoom_ = 0;  // the room of the caller's memory buffer for this entry; 0: none given
    static constexpr int kInflateRoom = 8 * kMaxBlock;
    // The output room of InflateEntry, made once per run and not cleared:
    // only what zlib wrote into it is read.
    TAlignedBytes inflateRoom_;
    TRandomSequence tempNames_;   // the numbers of the entries' temporary names
    TNewFileModes newFileModes_;  // what the entries' files get when they are made
    bool unnamedFiles_ = CanLinkOpenFiles();  // new files are made with no name until finished
    std::string knownDirectory_;  // the output directory last found to exist
    bool dataExhausted_ = false;  // the current entry's decoder ran past its data
    // Where the current entry's data begins in ArchiveStream: behind its
    // local header, then behind its encryption header once that is read,
    // which may have ended on the next disk.
    int64_t dataStart_ = 0;
    bool viewRebuilt_ = false;
    TZipSortMode savedSortMode_ = ByNone;
};

}  // namespace orvuzip
