#include "components/ZipEntryWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/zsLib.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "components/ZipCrypto.h"
#include "components/ZipSelection.h"
#include "components/ZipWriter.h"
#include "components/ZipZlib.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/ScopeExit.h"

namespace orvuzip {

namespace {

constexpr int64_t kZip64Limit = kZip64Sentinel32;
// Room for the encryption header and a margin. ReservesZip64 also allows 5 %
// of the source, far more than deflate adds to incompressible data (zlib's
// deflateBound for this stream: about 0.03 % and a few bytes); the bound
// stays as it is, since it decides which entries carry a Zip64 block.
constexpr int64_t kZip64Margin = EncryptionHeaderSize + 64;

}  // namespace

bool ReservesZip64(int64_t SourceSize) { return SourceSize + SourceSize / 20 + kZip64Margin >= kZip64Limit; }

bool NeedsZip64(int64_t UncompressedSize, int64_t CompressedSize) {
    return UncompressedSize >= kZip64Limit || CompressedSize >= kZip64Limit;
}

// ---------------------------------------------------------------------------
// Reading and writing entry data

namespace {

// A work buffer that every use fills before it reads it.
std::unique_ptr<uint8_t[]> NewBuffer(int32_t size) {
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
}

}  // namespace

TPipelineBuffers::TPipelineBuffers() : Input(NewBuffer(kDeflateBufferSize)), Output(NewBuffer(kDeflateBufferSize)) {}

// Made once per build and kept for all its entries: buffers made and freed
// per entry have the C library hand the heap back and fault it in again
// for every small file.
TPipelineBuffers& TZipWriter::PipelineBuffers() {
    if (!PipelineBuffers_) PipelineBuffers_ = std::make_unique<TPipelineBuffers>();
    return *PipelineBuffers_;
}

// The movers write whole blocks: an archive buffer that holds one block
// costs one system call per block instead of eight.
int32_t TZipWriter::StreamBufferSize() const { return std::max(FileBufferSize, kStreamBufferSize); }

int32_t TZipWriter::ReadInput(uint8_t* Buffer, int32_t Count) {
    int32_t n = 0;
    if (BufferMode) {
        n = static_cast<int32_t>(std::min<int64_t>(Count, MemBufferLeft));
        if (n > 0) {
            std::memcpy(Buffer, MemBufferPos, static_cast<size_t>(n));
            MemBufferPos += n;
            MemBufferLeft -= n;
        }
    } else {
        n = InputStream->Read(Buffer, Count);
    }
    if (n <= 0) return 0;
    if (OnFilePercentDone) {
        FileBytesDone += n;
        int percent = Percentage(CurrentHeader->GetUncompressedSize(), FileBytesDone);
        if (!SingleFileOutput()) percent /= 2;
        OnFilePercentDone(this, percent);
    }
    if (OnTotalPercentDone) {
        BytesDone += n;
        OnTotalPercentDone(this, Percentage(TotalBytes, BytesDone));
    }
    UpdateCRC32Buffer(Buffer, n);
    if (!Password.empty() && EncryptBeforeCompress) Encrypt(Buffer, n);
    return n;
}

int32_t TZipWriter::WriteOutput(uint8_t* Buffer, int32_t ItemSize, int32_t ItemCount) {
    const int32_t n = ItemSize * ItemCount;
    if (!Password.empty() && !EncryptBeforeCompress) Encrypt(Buffer, n);
    const int32_t written = EntryDataStream().Write(Buffer, n);
    if (written != n) throw ENotEnoughRoom(LoadZipStr(IDS_NOROOM));
    CheckCancel(true);
    return written;
}

void TZipWriter::Encrypt(uint8_t* Buffer, int32_t Count) {
    if (OnEncrypt) OnEncrypt(this, Buffer, Count, Password);
    else EncryptBuffer(Buffer, Count);
}

// No buffer is no bytes, whatever size is set.
int64_t TZipWriter::MemorySourceSize() const { return MemBuffer != nullptr ? std::max<int64_t>(MemBufferSize, 0) : 0; }

TStream& TZipWriter::EntryDataStream() { return SingleFileOutput() ? *OutputStream : *StagingStream; }

int64_t TZipWriter::DeflateInput(int64_t& BytesRead) {
    uint8_t* const input = PipelineBuffers().Input.get();
    uint8_t* const output = PipelineBuffers().Output.get();
    int64_t compressed = 0;
    int32_t n = ReadInput(input, kDeflateBufferSize);
    BytesRead = n;

    TDeflateStream deflater(PackLevel);
    z_stream& z = deflater.Stream();
    z.next_in = input;
    z.avail_in = static_cast<uInt>(n);
    z.next_out = output;
    z.avail_out = kDeflateBufferSize;
    int flush = Z_NO_FLUSH;
    int result = Z_OK;
    do {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            n = ReadInput(input, kDeflateBufferSize);
            z.next_in = input;
            z.avail_in = static_cast<uInt>(n);
            BytesRead += n;
            if (n == 0) flush = Z_FINISH;
        }
        result = ZLibCheck(deflate(&z, flush));
        if (z.avail_out == 0 || flush == Z_FINISH) {
            const int32_t produced = kDeflateBufferSize - static_cast<int32_t>(z.avail_out);
            if (produced > 0) {
                WriteOutput(output, 1, produced);
                compressed += produced;
            }
            z.next_out = output;
            z.avail_out = kDeflateBufferSize;
        }
    } while (result != Z_STREAM_END);
    deflater.End();
    return compressed;
}

void TZipWriter::StoreInput(int64_t& BytesRead) {
    uint8_t* const buffer = PipelineBuffers().Input.get();
    BytesRead = 0;
    for (int32_t n; (n = ReadInput(buffer, kStoreBufferSize)) > 0;) {
        BytesRead += n;
        WriteOutput(buffer, 1, n);
    }
}

void TZipWriter::PrecomputeCRC() {
    RunningCRC = CRC32Initial;
    if (BufferMode) {
        const int64_t size = MemorySourceSize();
        for (int64_t done = 0; done < size; done += kCRCBufferSize)
            UpdateCRC32Buffer(MemBuffer + done, std::min<int64_t>(kCRCBufferSize, size - done));
        return;
    }
    uint8_t* const buffer = PipelineBuffers().Input.get();
    for (int32_t n; (n = InputStream->Read(buffer, kCRCBufferSize)) > 0;) UpdateCRC32Buffer(buffer, n);
    InputStream->Seek(0, soFromBeginning);
}

// The header's random bytes come from the system's random source.
void TZipWriter::WriteEncryptionHeader(const std::string& Pass) {
    const TEncryptionHeader header = Cipher.NewEncryptionHeader(Pass, CurrentHeader->CRC32);
    EntryDataStream().WriteBuffer(header.data(), EncryptionHeaderSize);
}

// ---------------------------------------------------------------------------
// Adding one entry

namespace {

uint16_t LevelFlags(int32_t packLevel) {
    if (packLevel <= 2) return 0x0004;
    if (packLevel >= 8) return 0x0002;
    return 0;
}

uint32_t CurrentDosDateTime() { return DateTimeToDosDateTime(Now()); }

// The mode of an entry whose source has none to give (a stream, a directory
// line that names no directory): peers apply a Unix entry's mode as it
// stands, and none at all would leave what they extract unreadable.
constexpr uint32_t kDefaultFileMode = 0100644;
constexpr uint32_t kDefaultDirectoryMode = 040755;

// An entry's external attributes from its source's mode (none when unknown)
// and DOS attributes (-1 when unknown).
uint32_t EntryAttributes(std::optional<uint32_t> mode, int dosAttributes, bool directory) {
    if (dosAttributes < 0) dosAttributes = directory ? faDirectory : faArchive;
    return UnixExternalAttributes(mode.value_or(directory ? kDefaultDirectoryMode : kDefaultFileMode),
                                  static_cast<uint32_t>(dosAttributes));
}

// The mode of a file by its name or its handle, when it can be read.
template <class File>
std::optional<uint32_t> ModeOf(const File& file) {
    uint32_t mode = 0;
    if (!FileStatMode(file, mode)) return std::nullopt;
    return mode;
}

}  // namespace

// What the data steps of an entry leave for the steps after its streams
// are released.
struct TZipWriter::TEntryOutcome {
    bool added = false;
    bool fileData = false;  // a file entry whose data was written
    std::string name;       // the name after the conversions
    int64_t uncompressed = 0;
    int64_t compressed = 0;
};

bool TZipWriter::ZipOneFile(const std::string& FName) {
    FileBytesDone = 0;
    if (FName.empty()) {
        if (OnNoSuchFile) OnNoSuchFile(this, FName);
        return false;
    }
    const bool directory = FName.back() == PathDelim;
    if (directory) {
        SetDirectoryEntryFields(FName);
    } else if (StreamMode || BufferMode) {
        if (StreamMode) InputStream = DataStream;
        // Every entry reads the memory source from its start, so that none
        // is stored with fewer bytes than the size it states.
        if (BufferMode) {
            MemBufferPos = MemBuffer;
            MemBufferLeft = MemorySourceSize();
        }
        CurrentHeader->DosDateTime = CurrentDosDateTime();
        CurrentHeader->ExternalAttributes = EntryAttributes(std::nullopt, -1, false);
    } else if (!OpenSource(FName)) {
        return false;
    }

    TEntryOutcome outcome;
    {
        const ScopeExit release([this] { ReleaseEntryStreams(); });
        StagingStream.reset();
        WriteEntry(FName, directory, outcome);
    }
    if (outcome.fileData) {
        if (ResetArchiveBitOnZip && !StreamMode && !BufferMode) ResetArchiveBit(outcome.name);
        if (OnEndZip)
            OnEndZip(this, outcome.name, outcome.uncompressed, outcome.compressed, GetStreamSize(*OutputStream));
    }
    return outcome.added;
}

// What an entry's source tells before its data is read.
struct TZipWriter::TEntrySource {
    int64_t size = 0;
    // A source that cannot tell its size (a file of /proc, say) is read to
    // its end like any other, and may be of any size.
    bool sizeUnknown = false;
    int64_t skippedBytes = 0;  // what leaving the entry out takes from TotalBytes
};

// What the data steps leave for the final local header.
struct TZipWriter::TEntryData {
    int64_t uncompressed = 0;
    int64_t compressed = 0;
    // The encryption header holds the first pass's CRC: a source that
    // changed between the passes cannot be stored with it.
    bool changedBetweenPasses = false;
};

void TZipWriter::WriteEntry(const std::string& Source, bool Directory, TEntryOutcome& Outcome) {
    const TEntrySource source = MeasureSource(Directory);
    const std::string name = NameEntry(Source, Directory);
    Outcome.name = name;
    if (Directory && CurrentHeader->Directory().empty()) {
        // The root has no name to store.
        if (OnNoSuchFile) OnNoSuchFile(this, Source);
        return;
    }
    if (!AdmitEntry(name, source.skippedBytes)) return;
    TZipHeaderInfo& header = *CurrentHeader;

    // The placeholder's Zip64 block stays in the final header, which then
    // carries the sizes there whatever they are.
    const bool reserved = !Directory && SingleFileOutput() && (source.sizeUnknown || ReservesZip64(source.size));
    StartEntryOutput(header, Directory, reserved);
    const int64_t dataStart = OutputStream->GetPosition();
    if (Directory) {
        if (OnEndZip) OnEndZip(this, name, 0, 0, 0);
        Outcome.added = true;
        return;
    }

    const TEntryData data = WriteEntryData(header, name, source.size);
    // A source that grew past what its placeholder can describe.
    const bool outgrewHeader = SingleFileOutput() && !reserved && NeedsZip64(data.uncompressed, data.compressed);
    if (data.changedBetweenPasses || outgrewHeader) {
        FailEntry(name, source.skippedBytes);
        return;
    }
    if (SingleFileOutput()) RewriteLocalHeader(header, data.uncompressed, data.compressed, reserved, dataStart);
    else WriteStagedEntry(header, data.uncompressed, data.compressed);
    header.SetUncompressedSize(data.uncompressed);
    header.SetCompressedSize(data.compressed);
    Outcome = {true, true, name, data.uncompressed, data.compressed};
}

TZipWriter::TEntrySource TZipWriter::MeasureSource(bool Directory) {
    TEntrySource source;
    if (!Directory) {
        source.size = BufferMode ? MemorySourceSize() : GetStreamSize(*InputStream);
        source.sizeUnknown = source.size < 0;
        if (source.sizeUnknown) source.size = 0;
        CurrentHeader->SetUncompressedSize(source.size);
    }
    const bool fromDisk = !Directory && !StreamMode && !BufferMode;
    source.skippedBytes = fromDisk ? source.size : 0;
    return source;
}

// The source's name after the conversions, as every event of the entry gets
// it; the header takes its name, stored path, offset and disk.
std::string TZipWriter::NameEntry(const std::string& Source, bool Directory) {
    std::string name = Source;
    if (Store83Names) name = ConvertPathNames(name, 0);
    if (OEMConvert == oemAlways) OemRoundTrip(name);
    CurrentHeader->SetFileName(Directory ? std::string() : ExtractFileName(name));
    CurrentHeader->SetRelativeOffset(OutputStream->GetPosition());
    CurrentHeader->InternalAttributes = 0;
    CurrentHeader->SetDiskNumberStart(static_cast<uint32_t>(CurrentDisk));
    CurrentHeader->SetDirectory(GetStoredPath(name));
    return name;
}

// False when the entry is left out: a name already stored, or a skip asked
// by OnStartZip.
bool TZipWriter::AdmitEntry(const std::string& FName, int64_t SkippedBytes) {
    if (IsDuplicateEntry()) {
        SkipEntry(srNoOverwrite, FName, SkippedBytes);
        return false;
    }
    bool skip = false;
    if (OnStartZip) OnStartZip(this, FName, CurrentHeader, skip);
    if (skip || !CurrentHeader) {
        SkipEntry(srSkippedInStartZip, FName, SkippedBytes);
        return false;
    }
    // The handler may have renamed the entry.
    if (IsDuplicateEntry()) {
        SkipEntry(srNoOverwrite, FName, SkippedBytes);
        return false;
    }
    return true;
}

// Where the local header goes. In a multi-part build it goes to a part with
// room for it, and a file's data is staged first: its header is written
// once the data's sizes are known. Otherwise it is written now: a
// directory's final header, or a file's placeholder.
void TZipWriter::StartEntryOutput(TZipHeaderInfo& Header, bool Directory, bool Reserved) {
    if (!SingleFileOutput()) {
        PlaceLocalHeader(Header);
        if (!Directory) OpenStagingFile();
    }
    if (SingleFileOutput() || Directory) {
        Header.SetLocalSizes(Header.GetUncompressedSize(), 0, Reserved);
        Header.WriteLocal(*OutputStream);
    }
}

// The entry's data, behind its encryption header when it has a password;
// the header takes the CRC, the method and the flags. A source that gave
// fewer bytes than its size shows the short-read notice.
TZipWriter::TEntryData TZipWriter::WriteEntryData(TZipHeaderInfo& Header, const std::string& FName,
                                                   int64_t SourceSize) {
    const bool encrypted = !Password.empty();
    const uint32_t precomputedCRC = encrypted ? WriteEncryptionPrePass(Header) : 0;
    RunningCRC = CRC32Initial;

    TEntryData data;
    int64_t bytesRead = 0;
    const bool stored = PackLevel == 0 || IsInNoCompressList(Header.FileName());
    if (stored) {
        StoreInput(bytesRead);
        Header.CompressionMethod = 0;
        data.compressed = bytesRead;
    } else {
        data.compressed = DeflateInput(bytesRead);
        if (!SingleFileOutput()) data.compressed = GetStreamSize(*StagingStream);
    }
    data.uncompressed = SourceSize;
    if (!BufferMode) {
        if (SourceSize > bytesRead) DoHandleMessage(IDS_SHORTREAD, LoadZipStr(IDS_SHORTREAD), FName, 0);
        data.uncompressed = bytesRead;
    }

    Header.CRC32 = ~RunningCRC;
    Header.GeneralPurposeFlags |= LevelFlags(PackLevel);
    if (encrypted) {
        Header.GeneralPurposeFlags |= 0x0001;
        if (SingleFileOutput() || stored) data.compressed += EncryptionHeaderSize;
    }
    data.changedBetweenPasses = encrypted && Header.CRC32 != precomputedCRC;
    return data;
}

// The encryption header carries the CRC, so an encrypted entry's source is
// read once for it before its data; that first pass's CRC.
uint32_t TZipWriter::WriteEncryptionPrePass(TZipHeaderInfo& Header) {
    PrecomputeCRC();
    Header.CRC32 = ~RunningCRC;
    WriteEncryptionHeader(Password);
    return Header.CRC32;
}

// A multi-part build's local header, written once with its final sizes
// (which may have made it longer), on a part with room for it, and the
// staged data behind it, across as many parts as it takes.
void TZipWriter::WriteStagedEntry(TZipHeaderInfo& Header, int64_t Uncompressed, int64_t Compressed) {
    Header.SetLocalSizes(Uncompressed, Compressed, false);
    PlaceLocalHeader(Header);
    Header.WriteLocal(*OutputStream);
    CopySpannedData();
}

// The final local header over its placeholder, which it must cover exactly.
void TZipWriter::RewriteLocalHeader(TZipHeaderInfo& Header, int64_t Uncompressed, int64_t Compressed,
                                    bool Zip64Block, int64_t DataStart) {
    const int64_t end = OutputStream->GetPosition();
    OutputStream->Seek(Header.GetRelativeOffset(), soFromBeginning);
    Header.SetLocalSizes(Uncompressed, Compressed, Zip64Block);
    Header.WriteLocal(*OutputStream);
    if (OutputStream->GetPosition() != DataStart) throw EZipException("Local header changed its length");
    OutputStream->Seek(end, soFromBeginning);
}

bool TZipWriter::OpenSource(const std::string& FName) {
    if (!DoFileExists(FName)) {
        if (OnNoSuchFile) OnNoSuchFile(this, FName);
        return false;
    }
    const int attr = FileGetAttr(FName);
    for (;;) {
        try {
            // Unbuffered: the movers read whole blocks, which go straight
            // from the file into their buffers.
            OwnedInput_ = std::make_unique<TFileStream>(FName, SourceOpenMode);
            break;
        } catch (const Exception&) {
            if (!ReportSkip(srFileOpenError, FName)) return false;
        }
    }
    InputStream = OwnedInput_.get();
    // The mode of the file whose data is read.
    CurrentHeader->ExternalAttributes = EntryAttributes(ModeOf(OwnedInput_->Handle()), attr, false);
    CurrentHeader->DosDateTime = static_cast<uint32_t>(FileGetDate(OwnedInput_->Handle()));
    return true;
}

void TZipWriter::SetDirectoryEntryFields(const std::string& FName) {
    TZipHeaderInfo& header = *CurrentHeader;
    header.DosDateTime = CurrentDosDateTime();
    if (!StreamMode && !BufferMode) {
        const TFoundFile found(RemoveTrailingBackslash(FName), SearchAttributes);
        if (found.found) header.DosDateTime = static_cast<uint32_t>(found.rec.Time);
    }
    header.SetUncompressedSize(0);
    header.SetCompressedSize(0);
    header.CompressionMethod = 0;
    header.InternalAttributes = 0;
    header.CRC32 = 0;
    if (DirectoryExists(FName)) header.ExternalAttributes = EntryAttributes(ModeOf(FName), FileGetAttr(FName), true);
    else header.ExternalAttributes = EntryAttributes(std::nullopt, -1, true);
}

void TZipWriter::OpenStagingFile() {
    StagingFileName = NewTempName(GetTempDir());
    try {
        StagingStream =
            std::make_unique<TLFNFileStream>(StagingFileName, fmCreateNew, FlushFilesOnClose, StreamBufferSize(),
                                             kOwnerOnlyRights);
    } catch (...) {
        StagingFileName.clear();  // what stands there now is not ours to delete
        throw;
    }
}

bool TZipWriter::IsDuplicateEntry() const {
    int32_t index = 0;
    return NewEntriesByName->Find(CurrentHeader.get(), index);
}

void TZipWriter::SkipEntry(TSkipReason Reason, const std::string& FName, int64_t SourceSize) {
    TotalBytes -= SourceSize;
    OwnedInput_.reset();
    ReportSkip(Reason, FName);
}

// Takes back what the entry wrote, so that the archive stays whole without it.
void TZipWriter::FailEntry(const std::string& FName, int64_t SourceSize) {
    if (SingleFileOutput()) {
        const int64_t start = CurrentHeader->GetRelativeOffset();
        OutputStream->Seek(start, soFromBeginning);
        OutputStream->SetSize(start);
    }
    TotalBytes -= SourceSize;
    OwnedInput_.reset();
    ReportSkip(srFileOpenError, FName);
}

void TZipWriter::ReleaseEntryStreams() {
    StagingStream.reset();
    if (!StagingFileName.empty()) {
        DeleteFile(StagingFileName);
        StagingFileName.clear();
    }
    if (!StreamMode && !BufferMode) {
        OwnedInput_.reset();
        InputStream = nullptr;
    }
}

}  // namespace orvuzip
