#include "components/UnZipRun.h"

#include <algorithm>
#include <cstring>

#include "archive/zsBytes.h"
#include "archive/zsLib.h"
#include "archive/zsMatch.h"
#include "archive/zsSmall.h"
#include "archive/zsStrings.h"
#include "components/EntryLayout.h"
#include "components/EntryOutputFile.h"
#include "components/Explode.h"
#include "components/UnReduce.h"
#include "components/UnShrink.h"
#include "components/ZipZlib.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/ScopeExit.h"
#include "platform/StringUtils.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymbolicLink = 0120000;
constexpr uint32_t kUnixPermissionBits = 0777;
constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kNewFileRights = 0666;
constexpr size_t kPromptLimit = 301;

// The notice of an entry refused for sharing bytes with another one; it has
// no number of the message table.
constexpr int kOverlapNoticeID = 0;
constexpr char kOverlapNotice[] = "Entry overlaps another entry of the archive and is not extracted: ";

[[noreturn]] void RaisePrematureEnd() { throw EFatalUnzipError(LoadZipStr(IDS_PREMATUREEOF)); }

// The segments of a stored directory that name a directory below the
// destination: empty, "." and ".." segments go, so the result can never
// climb out of it or start at the root. Ends in "/" unless empty.
std::string ContainedDirectory(const std::string& dir) {
    std::string result;
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find(PathDelim, start);
        if (end == std::string::npos) end = dir.size();
        const std::string segment = dir.substr(start, end - start);
        if (!segment.empty() && segment != "." && segment != "..") result += segment + PathDelim;
        start = end + 1;
    }
    return result;
}

// How the entry's attributes set permission bits on this system: the Unix
// permission bits of an entry made on a Unix host (never set-user-ID,
// set-group-ID or sticky; a directory always stays writable for its owner),
// otherwise the DOS read-only bit of a file (also for a Unix entry that
// stored no mode). An entry that was a symbolic link is a plain file holding
// the link text here and keeps the bits it has.
struct TEntryBits {
    enum TKind { Keep, Unix, Dos } Kind = Keep;
    uint32_t UnixBits = 0;
    int DosAttr = 0;
};

TEntryBits EntryBitsOf(const TZipHeaderInfo& entry, bool isDirectory) {
    const uint32_t unixMode = UnixModeOf(entry.ExternalAttributes);
    if (HostOf(entry.VersionMadeBy) == kHostUnix && unixMode != 0) {
        if ((unixMode & kUnixTypeMask) == kUnixSymbolicLink) return {};
        uint32_t permissions = unixMode & kUnixPermissionBits;
        if (isDirectory) permissions |= kOwnerWrite;
        return {TEntryBits::Unix, permissions, 0};
    }
    if (isDirectory) return {};
    return {TEntryBits::Dos, 0, static_cast<int>(entry.ExternalAttributes & 0xFF)};
}

// Applies the entry's attributes to a path or to the handle of an open file.
template <class TTarget>
void ApplyEntryAttributes(const TTarget& target, const TZipHeaderInfo& entry, bool isDirectory) {
    const TEntryBits bits = EntryBitsOf(entry, isDirectory);
    if (bits.Kind == TEntryBits::Unix) FileSetMode(target, bits.UnixBits);
    if (bits.Kind == TEntryBits::Dos) FileSetAttr(target, bits.DosAttr);
}

// The permission bits that the entry's attributes make of a file's bits.
uint32_t EntryFileBits(const TZipHeaderInfo& entry, uint32_t bits) {
    const TEntryBits entryBits = EntryBitsOf(entry, false);
    switch (entryBits.Kind) {
    case TEntryBits::Unix: return entryBits.UnixBits;
    case TEntryBits::Dos: return ModeWithAttr(bits, entryBits.DosAttr) & kUnixPermissionBits;
    default: return bits;
    }
}

// The decoder of a compression method, or none.
TDecoder DecoderFor(uint16_t method) {
    switch (method) {
    case 0: return [](TUnZipRun& run) { run.CopyStoredEntry(); };
    case 1: return [](TUnZipRun& run) { UnShrink(run); };
    case 2:
    case 3:
    case 4:
    case 5: return [](TUnZipRun& run) { UnReduce(run); };
    case 6: return [](TUnZipRun& run) { Explode(run); };
    case 8: return [](TUnZipRun& run) { run.InflateEntry(); };
    default: return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The component's side

// The run reads the twelve bytes, on into the next disk of a multi-disk set
// when they run over a disk's end.
uint8_t TZipReader::ReadEncryptionHeader(const std::string& Pass, const TEncryptionHeader& Header) {
    WorkHeader->SetCompressedSize(WorkHeader->GetCompressedSize() - EncryptionHeaderSize);
    return DecryptHeader(Pass, Header);
}

int TZipReader::UnZipSelected(TStream* ArchiveStream) {
    TUnZipRun run(*this, ArchiveStream);
    return run.Execute();
}

// ---------------------------------------------------------------------------
// The run

TUnZipRun::TUnZipRun(TZipReader& Reader, TStream* Archive) : ArchiveStream(Archive), reader_(Reader) {}

TUnZipRun::~TUnZipRun() {
    if (ownMemBuffer_ && reader_.MemBuffer == ownMemBuffer_.get()) reader_.MemBuffer = nullptr;
}

TZipHeaderInfo& TUnZipRun::WorkHeader() { return *reader_.WorkHeader; }

bool TUnZipRun::FileOutput() const { return !reader_.StreamMode && !reader_.BufferMode; }

int TUnZipRun::ShowNotice(int MessageID, const std::string& Text, const std::string& Caption, uint32_t Flags) {
    reader_.LastMessage = Text;
    return reader_.DoHandleMessage(MessageID, Text, Caption, Flags);
}

void TUnZipRun::CheckCancelAndPause() { reader_.CheckCancel(true); }

// ---- the run as a whole

int TUnZipRun::Execute() {
    const FlagGuard unzipping(reader_.Unzipping_, true);
    const FlagGuard keepZipOpen(reader_.KeepZipOpen, true);
    reader_.CancelRequested = false;
    SkipRetry = false;
    const auto cleanUp = [this] {
        reader_.FilesList().Clear();
        if (viewRebuilt_) reader_.Sort(savedSortMode_);
        viewRebuilt_ = false;
        if (reader_.OnUnZipComplete) reader_.OnUnZipComplete(&reader_, FilesDone);
    };
    try {
        const std::string& destDir = reader_.GetDestDir();
        if (!destDir.empty() && !DirExists(destDir)) MakeDirectories(destDir);
        if (reader_.EndCentral->GetThisDisk() != 0 && reader_.SortMode != ByNone) {
            savedSortMode_ = reader_.SortMode;
            reader_.Sort(ByNone);
            viewRebuilt_ = true;
        }
        SelectEntries();
        bool stopNow = false;
        if (reader_.OnStartUnZipInfo) reader_.OnStartUnZipInfo(&reader_, NumSelected, reader_.TotalBytes, stopNow);
        FilesDone = 0;
        if (NumSelected > 0 && !stopNow) ExtractChosen();
    } catch (...) {
        DiscardOutput();
        cleanUp();
        throw;
    }
    cleanUp();
    return FilesDone;
}

void TUnZipRun::SelectEntries() {
    reader_.TotalBytes = 0;
    reader_.BytesDone = 0;
    NumSelected = reader_.GetCount();
    for (int i = 0; i < reader_.GetCount(); ++i) {
        reader_.CheckCancel(false);
        TZipHeaderInfo& entry = *reader_.SortedEntries->Header(i);
        entry.Selected = reader_.DoAll;
        if (entry.FileName().empty() && !reader_.RecreateDirs) {
            entry.Selected = false;
            --NumSelected;
            continue;
        }
        if (reader_.SelectedOnly) {
            if (entry.PreSelected) {
                entry.Selected = true;
                entry.PreSelected = false;
            }
        } else if (!reader_.DoAll) {
            entry.Selected = IsChosen(entry);
        }
        if (entry.Selected)
            reader_.TotalBytes += entry.GetUncompressedSize();
        else
            --NumSelected;
    }
}

bool TUnZipRun::IsChosen(TZipHeaderInfo& Entry) const {
    // The matcher compares ASCII letters without regard to case.
    const std::string path = Entry.Directory() + Entry.FileName();
    TStrings& patterns = reader_.FilesList();
    for (int i = 0; i < patterns.Count(); ++i)
        if (IsMatch(patterns.Get(i), path)) return true;
    return false;
}

void TUnZipRun::ExtractChosen() {
    for (int i = 0; i < reader_.GetCount(); ++i) {
        if (!reader_.DoAll && !reader_.SortedEntries->Header(i)->Selected) continue;
        do UnZipEntry(i);
        while (RetryEntry);
    }
}

// ---- input

void TUnZipRun::ReadEntryData(uint8_t* Dest, int N) {
    auto got = static_cast<int>(ReadAtMost(*ArchiveStream, Dest, N));
    if (got == N) return;
    if (reader_.EndCentral->GetThisDisk() == 0) RaisePrematureEnd();
    while (got < N) {
        ArchiveStream = reader_.OpenDisk(reader_.CurrentDisk + 2);
        const auto more = static_cast<int>(ReadAtMost(*ArchiveStream, Dest + got, N - got));
        if (more == 0) RaisePrematureEnd();  // a part with nothing of the entry left in it
        got += more;
    }
}

// The entry's data deciphered in place: by OnDecrypt when it is assigned,
// else by the built-in cipher, whose keys the encryption header started.
void TUnZipRun::Decipher(uint8_t* Data, int N) {
    if (reader_.OnDecrypt)
        reader_.OnDecrypt(&reader_, Data, N, reader_.Password);
    else
        reader_.DecryptBuffer(Data, N);
}

void TUnZipRun::DecryptInput(uint8_t* Data, int N) {
    if (WorkHeader().IsEncrypted() && !reader_.EncryptBeforeCompress) Decipher(Data, N);
}

int TUnZipRun::ReadInputByte(uint16_t& B) {
    if (CompressedLeft <= 0) return NoInputLeftOrRaise();
    --CompressedLeft;
    if (InCount == 0) {
        CheckCancelAndPause();
        TZipHeaderInfo& work = WorkHeader();
        const auto n = static_cast<int>(MinInt64(work.GetCompressedSize(), kMaxBlock));
        if (n <= 0) return 0;
        work.SetCompressedSize(work.GetCompressedSize() - n);
        ReadEntryData(InBuf.get(), n);
        InCount = static_cast<uint16_t>(n);
        DecryptInput(InBuf.get(), n);
        InPos = InBuf.get();
    }
    B = *InPos++;
    --InCount;
    return 8;
}

// ---- output

// Output decryption for data enciphered before compression, and for stored
// entries, whose data reaches the output as it was read.
void TUnZipRun::DecryptOutput(uint8_t* Data, int N) {
    if (!WorkHeader().IsEncrypted() || reader_.Password.empty()) return;
    // A stored entry goes through OnDecrypt too when it is assigned, as every other entry's data does.
    const bool stored = WorkHeader().CompressionMethod == 0;
    if (reader_.EncryptBeforeCompress || stored) Decipher(Data, N);
}

// The bytes that go into the memory buffer before it is handed over: the
// chunk size, never more than the room of the caller's buffer; 0 without
// chunks.
int64_t TUnZipRun::ChunkLimit() const {
    const int64_t chunk = reader_.BufferChunkSize;
    if (chunk <= 0) return 0;
    return memBufferRoom_ > 0 ? MinInt64(chunk, memBufferRoom_) : chunk;
}

void TUnZipRun::WriteToMemoryBuffer(int N) {
    TZipReader& r = reader_;
    if (N > r.MemBufferLeft) throw EBiggerThanUncompressed(LoadZipStr(IDS_TOOBIG));
    const int64_t chunk = ChunkLimit();
    int64_t n = N;
    while (OutCount > 0) {
        if (r.TestMode) {
            OutCount = 0;
            r.MemBufferLeft -= n;
            break;
        }
        const int64_t used = r.MemBufferPos - r.MemBuffer;
        if (chunk > 0 && used + OutCount > chunk) n = chunk - used;
        std::memcpy(r.MemBufferPos, OutPos, static_cast<size_t>(n));
        OutCount = static_cast<uint16_t>(OutCount - n);
        r.MemBufferLeft -= n;
        r.MemBufferPos += n;
        OutPos += n;
        n = OutCount;
        if (OutCount > 0 || (chunk > 0 && r.MemBufferLeft == 0)) {
            bool quit = r.MemBufferLeft == 0;
            if (r.OnGetNextBuffer) {
                r.OnGetNextBuffer(&r, r.MemBuffer, WorkHeader().Directory() + WorkHeader().FileName(),
                                  static_cast<int>(r.MemBufferPos - r.MemBuffer), r.CurrentDisk + 1, quit);
                // A buffer the handler gives instead takes over the size the run set.
                if (memBufferRoom_ == 0) MarkUnsizedBuffer();
            }
            if (r.MemBufferLeft > 0 && quit) throw ECanceledUnzipToBuffer("User canceled Buffered Memory UnZip");
            ++r.CurrentDisk;
            r.MemBufferPos = r.MemBuffer;
        }
    }
}

void TUnZipRun::WriteToOutStream(const uint8_t* Data, int N) {
    // The destination starts at position 0 for every entry, so the bytes
    // written so far are its position, without asking the file.
    if (EntryBytesOut + N > WorkHeader().GetUncompressedSize())
        throw EBiggerThanUncompressed(LoadZipStr(IDS_TOOBIG));
    if (OutStream->Write(Data, N) < N) throw ECantWriteUCF(LoadZipStr(IDS_CANTWRITEUCF));
}

void TUnZipRun::ReportProgress(int N) {
    TZipReader& r = reader_;
    EntryBytesOut += N;
    if (r.OnFilePercentDone) r.OnFilePercentDone(&r, Percentage(WorkHeader().GetUncompressedSize(), EntryBytesOut));
    if (r.OnTotalPercentDone) {
        r.BytesDone += N;
        r.OnTotalPercentDone(&r, Percentage(r.TotalBytes, r.BytesDone));
    }
}

void TUnZipRun::FlushOutput() {
    if (OutCount == 0) return;
    const int n = OutCount;
    OutPos = OutBuf.get();
    WriteBlock(OutBuf.get(), n);
    OutCount = 0;
    OutPos = OutBuf.get();
}

// One block of output, at most 32768 bytes; only OutBuf's in buffer mode.
void TUnZipRun::WriteBlock(uint8_t* Data, int N) {
    DecryptOutput(Data, N);
    if (reader_.BufferMode)
        WriteToMemoryBuffer(N);
    else
        WriteToOutStream(Data, N);
    reader_.UpdateCRC32Buffer(Data, N);
    ReportProgress(N);
}

// Several blocks of output in one write to the output stream (never in
// buffer mode), their CRC and events then block by block, as WriteBlock
// gives them. Output that runs past the entry's size goes block by block,
// to fail where it did.
void TUnZipRun::WriteBlocks(uint8_t* Data, size_t N) {
    const auto blockAt = [N](size_t at) { return static_cast<int>(std::min<size_t>(kMaxBlock, N - at)); };
    if (EntryBytesOut + static_cast<int64_t>(N) > WorkHeader().GetUncompressedSize()) {
        for (size_t at = 0; at < N; at += kMaxBlock) WriteBlock(Data + at, blockAt(at));
        return;
    }
    DecryptOutput(Data, static_cast<int>(N));
    WriteToOutStream(Data, static_cast<int>(N));
    for (size_t at = 0; at < N; at += kMaxBlock) {
        reader_.UpdateCRC32Buffer(Data + at, blockAt(at));
        ReportProgress(blockAt(at));
    }
}

// ---- the decoders of methods 0 and 8

void TUnZipRun::CopyStoredEntry() {
    TZipHeaderInfo& work = WorkHeader();
    while (work.GetCompressedSize() > 0) {
        CheckCancelAndPause();
        const auto n = static_cast<int>(MinInt64(work.GetCompressedSize(), kMaxBlock));
        work.SetCompressedSize(work.GetCompressedSize() - n);
        ReadEntryData(OutBuf.get(), n);
        OutCount = static_cast<uint16_t>(n);
        FlushOutput();
    }
}

namespace {

// One inflate call. zlib keeps no window for a stream that it finishes in a
// call told that all of the input is there (Z_FINISH), so an entry whose
// data came in one block is inflated without that copy. Told so, zlib
// reports a stream it did not finish as a buffer error where it would
// otherwise say it went on; such a call counts as it would without the hint.
int InflateKnowingTheEnd(z_stream& zs, int flush, bool lastInput) {
    if (flush != Z_NO_FLUSH || !lastInput) return inflate(&zs, flush);
    const uInt inBefore = zs.avail_in;
    const uInt outBefore = zs.avail_out;
    const int result = inflate(&zs, Z_FINISH);
    const bool progressed = zs.avail_in != inBefore || zs.avail_out != outBefore;
    return result == Z_BUF_ERROR && progressed ? Z_OK : result;
}

}  // namespace

// zlib keeps a copy of what it inflates for back-references: of each call's
// output, the last 32 KB. Inflating into a room of several blocks saves most
// of that copy; the room is then handed out block by block, as if each block
// had been inflated into OutBuf (buffer mode, which works on OutBuf, keeps
// to it).
void TUnZipRun::InflateEntry() {
    const bool intoOutBuf = reader_.BufferMode;
    if (!intoOutBuf && !inflateRoom_) inflateRoom_ = MakeAlignedBytesForOverwrite(kInflateRoom);
    uint8_t* const room = intoOutBuf ? OutBuf.get() : inflateRoom_.get();
    const uInt roomSize = intoOutBuf ? kMaxBlock : kInflateRoom;
    const auto flushRoom = [&](size_t filled) {
        if (intoOutBuf) {
            OutCount = static_cast<uint16_t>(filled);
            FlushOutput();
            return;
        }
        WriteBlocks(room, filled);
    };
    TInflateStream inflater;
    z_stream& zs = inflater.Stream();
    // One ReadInputByte call per block: the byte it takes is the block's
    // first, so zlib is given the whole block from its start.
    const auto refill = [&] {
        InCount = 0;
        if (ReadInputByte(InByte) == 0) {
            zs.avail_in = 0;
            return false;
        }
        zs.next_in = InBuf.get();
        zs.avail_in = InCount + 1u;
        return true;
    };
    const auto giveOutputRoom = [&] {
        zs.next_out = room;
        zs.avail_out = roomSize;
    };
    refill();
    giveOutputRoom();
    int flush = Z_NO_FLUSH;
    int result = Z_OK;
    do {
        if (zs.avail_in == 0 && flush == Z_NO_FLUSH && !refill()) flush = Z_FINISH;
        // Nothing of the entry left in the archive: all of its input is in hand.
        const bool lastInput = WorkHeader().GetCompressedSize() == 0;
        result = ZLibCheck(InflateKnowingTheEnd(zs, flush, lastInput));
        if (zs.avail_out == 0 || result == Z_STREAM_END) {
            flushRoom(roomSize - zs.avail_out);
            giveOutputRoom();
        }
    } while (result != Z_STREAM_END);
    inflater.End();
}

// ---- one entry

void TUnZipRun::SkipEntryTotals() {
    reader_.TotalBytes -= WorkHeader().GetUncompressedSize();
    --NumSelected;
}

void TUnZipRun::Skip(TSkipReason Reason, const std::string& FName, int Index) {
    if (reader_.OnSkippingFile) reader_.OnSkippingFile(&reader_, Reason, FName, Index, SkipRetry);
    SkipEntryTotals();
}

// The destination as every output path starts, ending in "/"; an empty
// destination is the current directory.
std::string TUnZipRun::DestinationBase() const {
    const std::string& destDir = reader_.GetDestDir();
    return destDir.empty() ? std::string(".") + PathDelim : IncludeTrailingPathDelimiter(destDir);
}

// The destination is the caller's choice, links and all; below it a link
// is not followed, as bsdtar does not, so nothing lands outside it.
bool TUnZipRun::PassesLinkBelowDestination(const std::string& Dir) const {
    const std::string base = DestinationBase();
    if (Dir.compare(0, base.size(), base) != 0) return false;
    return LinkOnPathBelow(base, std::string_view(Dir).substr(base.size()));
}

std::string TUnZipRun::GetOutputDirectory() {
    const std::string base = DestinationBase();
    TZipHeaderInfo& work = WorkHeader();
    if (!reader_.RecreateDirs || work.Directory().empty()) return base;
    std::string dir = work.Directory();
    if (reader_.RelativePathList().Count() > 0) reader_.StripRelativePath(dir);
    return base + ContainedDirectory(dir);
}

void TUnZipRun::SwitchToEntryDisk() {
    TZipHeaderInfo& work = WorkHeader();
    if (reader_.EndCentral->GetThisDisk() != 0 &&
        work.GetDiskNumberStart() != static_cast<uint32_t>(reader_.CurrentDisk))
        ArchiveStream = reader_.OpenDisk(static_cast<int>(work.GetDiskNumberStart()) + 1);
}

// The signature is not checked, where unzip and Python refuse the entry: the
// directory is trusted, and the entry's CRC still has the last word.
void TUnZipRun::ReadLocalHeader() {
    TZipHeaderInfo& work = WorkHeader();
    auto& local = reader_.LocalHeaderBuffer;
    if (ArchiveStream->Seek(work.GetRelativeOffset(), soFromBeginning) < 0) RaisePrematureEnd();
    if (ReadAtMost(*ArchiveStream, local.data(), kLocalHeaderSize) != kLocalHeaderSize) RaisePrematureEnd();
    dataStart_ = LocalDataStart(work, local.data());
    ArchiveStream->Seek(dataStart_, soFromBeginning);
}

bool TUnZipRun::OverlapsAnotherEntry() {
    if (!layout_) layout_ = std::make_unique<TEntryLayout>(*reader_.Entries);
    TZipHeaderInfo& work = WorkHeader();
    return layout_->Overlaps(work.GetDiskNumberStart(), work.GetRelativeOffset(),
                             ExtentEnd(dataStart_, work.GetCompressedSize()));
}

// Extracted flat into files, a directory entry makes nothing, so it does
// not count as extracted.
void TUnZipRun::ExtractDirectoryEntry(const std::string& OutDir) {
    if (FileOutput() && !reader_.TestMode && !reader_.RecreateDirs) return;
    if (FileOutput() && reader_.RecreateDirs && !DirExists(OutDir)) {
        MakeDirectories(OutDir);
        // Only a directory this entry made takes the entry's attributes.
        if (reader_.RetainAttributes && DirExists(OutDir))
            ApplyEntryAttributes(RemoveTrailingBackslash(OutDir), WorkHeader(), true);
    }
    ++FilesDone;
}

// A file name that would not name a file inside its directory.
bool TUnZipRun::IsSafeOutputName(const TZipHeaderInfo& Entry) const {
    const std::string& name = Entry.FileName();
    // NUL, CR, LF or another control byte: no name of a file made here holds one.
    return !name.empty() && name != "." && name != ".." && !ContainsControlByte(name) &&
           !ContainsControlByte(Entry.Directory());
}

// Makes the directory of OutName with its missing parents (not in test
// mode). An output name whose directory below the destination passes
// through a symbolic link is refused before anything is made.
bool TUnZipRun::PrepareOutputDirectory(int Index, const std::string& OutName) {
    const std::string dir = ExtractFileDir(OutName);
    // Entries in a row mostly share their directory: it is looked at once.
    if (dir.empty() || dir == knownDirectory_) return true;
    if (PassesLinkBelowDestination(dir)) {
        Skip(srCreateError, OutName, Index);
        return false;
    }
    if (reader_.TestMode) return true;
    bool there = DirExists(dir);
    if (!there) {
        MakeDirectories(dir);
        there = DirExists(dir);
    }
    if (there) knownDirectory_ = dir;
    return true;
}

bool TUnZipRun::PasswordAccepted(int Index) {
    TZipHeaderInfo& work = WorkHeader();
    const uint8_t expected = EncryptionCheckByte(work.GeneralPurposeFlags, work.CRC32, work.DosDateTime);
    TEncryptionHeader header{};
    ReadEntryData(header.data(), EncryptionHeaderSize);
    uint8_t check = reader_.ReadEncryptionHeader(reader_.Password, header);
    for (;;) {
        if (!reader_.Password.empty() && check == expected) return true;
        if (!reader_.OnBadPassword) return false;
        std::string newPassword = reader_.Password;
        reader_.OnBadPassword(&reader_, Index, newPassword);
        if (newPassword == reader_.Password) return false;
        reader_.Password = newPassword;
        // The new password is tried on the same twelve bytes, which the
        // compressed size no longer counts.
        check = reader_.DecryptHeader(reader_.Password, header);
    }
}

// The memory buffer of the current entry. The caller's buffer given with a
// MemBufferSize above 0 has that much room, and no copy goes past it: the
// entry goes into it in chunks of at most that size, or whole when it fits;
// an entry that must go whole into less room is refused (false) before a
// byte is copied, and MemBufferSize keeps the room. Otherwise the entry's
// size becomes MemBufferSize: the caller's buffer given without its room is
// taken to hold the entry, and a buffer the run makes has that size.
bool TUnZipRun::AssignMemoryBuffer() {
    TZipReader& r = reader_;
    const int64_t size = WorkHeader().GetUncompressedSize();
    memBufferRoom_ = CallerGaveBufferRoom() ? r.MemBufferSize : 0;
    if (memBufferRoom_ > 0) {
        if (r.BufferChunkSize <= 0 && size > memBufferRoom_) return false;
    } else {
        // A buffer the run made for an earlier entry has that entry's size.
        if (r.MemBuffer == nullptr || r.MemBuffer == ownMemBuffer_.get()) {
            ownMemBuffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(MaxInt64(size, 1)));
            r.MemBuffer = ownMemBuffer_.get();
        }
        r.MemBufferSize = size;
        MarkUnsizedBuffer();
    }
    r.MemBufferPos = r.MemBuffer;
    r.MemBufferLeft = size;
    return true;
}

// A size the run gave MemBufferSize names no room, also in a later run, until
// the caller gives another buffer or another size.
bool TUnZipRun::CallerGaveBufferRoom() const {
    const TZipReader& r = reader_;
    const bool callersBuffer = r.MemBuffer != nullptr && r.MemBuffer != ownMemBuffer_.get();
    const bool runsSize = r.MemBuffer == r.UnsizedMemBuffer_ && r.MemBufferSize == r.UnsizedMemBufferSize_;
    return callersBuffer && r.MemBufferSize > 0 && !runsSize;
}

// Only a caller's buffer is marked: the run's own goes with the run.
void TUnZipRun::MarkUnsizedBuffer() {
    TZipReader& r = reader_;
    if (r.MemBuffer == ownMemBuffer_.get()) return;
    r.UnsizedMemBuffer_ = r.MemBuffer;
    r.UnsizedMemBufferSize_ = r.MemBufferSize;
}

// A buffer the run allocated stays with the run; the caller sees it through
// OnGetNextBuffer and MemBuffer while the run lasts.
void TUnZipRun::ReleaseMemoryBuffer(bool DataOK) {
    if (DataOK) return;
    if (ownMemBuffer_ && reader_.MemBuffer == ownMemBuffer_.get()) ownMemBuffer_.reset();
    reader_.MemBuffer = nullptr;
}

bool TUnZipRun::MayOverwrite(int Index, std::string& OutName) {
    TZipReader& r = reader_;
    if (r.OverwriteMode == Always || !DoFileExists(OutName)) return true;
    switch (r.OverwriteMode) {
    case Prompt: {
        bool overWriteIt = false;
        if (r.OnPromptForOverwrite) {
            r.OnPromptForOverwrite(&r, overWriteIt, Index, OutName);
            return overWriteIt;
        }
        std::string prompt = LoadZipStr(IDS_REPLACEFILE) + r.GetFilename(Index) + "?";
        if (prompt.size() > kPromptLimit) prompt.resize(kPromptLimit);
        r.LastMessage = LoadZipStr(IDS_FILEEXISTS);
        return r.DoHandleMessage(IDS_FILEEXISTS, prompt, r.LastMessage, MB_YESNO) == IDYES;
    }
    case Never: return false;
    default: {
        const TDateTime entryDate = FileDateFromDos(WorkHeader().DosDateTime);
        const TDateTime fileDate = GetFileDateTime(OutName);
        return r.OverwriteMode == ifNewer ? entryDate > fileDate : entryDate < fileDate;
    }
    }
}

// The target must be a regular file or nothing at all, and a read-only
// target is replaced only with ReplaceReadOnly. Where nothing stands, the
// data goes to a file with no name while the run can make them; a target
// to replace gets it in a temporary file beside it.
bool TUnZipRun::CreateOutputFile(int Index, const std::string& OutName) {
    TZipReader& r = reader_;
    bool readOnly = false;
    bool refused = false;
    const TPathKind kind = InspectPath(OutName, readOnly);
    switch (kind) {
    case TPathKind::None: break;
    case TPathKind::File: refused = readOnly && !r.ReplaceReadOnly; break;
    default:  // a link counts by what it leads to
        refused = !FileExists(OutName) || ((FileGetAttr(OutName) & faReadOnly) && !r.ReplaceReadOnly);
    }
    if (!refused) {
        try {
            // The file grows as it is written: a stated size alone never
            // claims disk space.
            bool unnamed = unnamedFiles_ && kind == TPathKind::None;
            outputFile_ = std::make_unique<TEntryOutputFile>(OutName, r.FlushFilesOnClose, r.FileBufferSize,
                                                             tempNames_, CreationRights(), unnamed);
            if (kind == TPathKind::None) unnamedFiles_ = unnamed;
            OutStream = &outputFile_->Stream();
            return true;
        } catch (const Exception&) {
            outputFile_.reset();
        }
    }
    Skip(srCreateError, OutName, Index);
    return false;
}

bool TUnZipRun::PrepareDestination(int Index, std::string& OutName) {
    TZipReader& r = reader_;
    if (r.StreamMode) {
        OutStream = r.DataStream;
        if (OutStream->GetSize() == 0) OutStream->SetSize(WorkHeader().GetUncompressedSize());
        OutStream->SetPosition(0);
        return true;
    }
    if (r.BufferMode) {
        if (AssignMemoryBuffer()) return true;
        Skip(srCreateError, WorkHeader().Directory() + WorkHeader().FileName(), Index);
        return false;
    }
    if (!MayOverwrite(Index, OutName)) {
        Skip(srNoOverwrite, OutName, Index);
        return false;
    }
    return CreateOutputFile(Index, OutName);
}

void TUnZipRun::DecodeEntry(TDecoder Decoder, bool& DataOK, bool& BufferCanceled) {
    TZipHeaderInfo& work = WorkHeader();
    StartEntry(work.GeneralPurposeFlags, work.CompressionMethod, work.GetCompressedSize(),
               work.GetUncompressedSize());
    reader_.RunningCRC = CRC32Initial;
    ArchiveStream->Seek(dataStart_, soFromBeginning);
    try {
        Decoder(*this);
        DataOK = true;
    } catch (const EBiggerThanUncompressed&) {
        DataOK = false;
    } catch (const ECanceledUnzipToBuffer&) {
        DataOK = false;
        BufferCanceled = true;
    } catch (const EEntryDataExhausted&) {
        // Output the data cannot back: the entry fails its verdict.
        DataOK = false;
        dataExhausted_ = true;
    }
}

void TUnZipRun::FinishOutput(bool DataOK) {
    if (outputFile_) {
        OutStream = nullptr;
        if (!DataOK) {
            outputFile_->Close();
        } else {
            // Dated and given its attributes while open: no look-up by name.
            outputFile_->Close([this](int handle) {
                FileSetDate(handle, static_cast<int32_t>(FixDosDateTime(WorkHeader().DosDateTime)));
                if (reader_.RetainAttributes) ApplyFileAttributes(handle);
            });
        }
    }
    if (reader_.BufferMode) ReleaseMemoryBuffer(DataOK);
}

// A file made new with no more than its final bits (CreationRights) mostly
// has them already: less the umask they are often the same, and then no
// call sets them again.
void TUnZipRun::ApplyFileAttributes(int handle) {
    TZipHeaderInfo& work = WorkHeader();
    uint32_t created = 0;
    if (newFileModes_.LessUmask(outputFile_->Rights(), created) && EntryFileBits(work, created) == created &&
        newFileModes_.UmaskDecidesIn(outputFile_->Directory()))
        return;
    ApplyEntryAttributes(handle, work, false);
}

// The bits the entry's file is made with: those it will have once
// finished, so that no one may open it while it is written who may not
// open it then. Without RetainAttributes it keeps what every new file gets.
uint32_t TUnZipRun::CreationRights() {
    return reader_.RetainAttributes ? EntryFileBits(WorkHeader(), kNewFileRights) : kNewFileRights;
}

// An entry that an exception ends leaves nothing behind.
void TUnZipRun::DiscardOutput() {
    outputFile_.reset();
    OutStream = nullptr;
    if (reader_.BufferMode) ReleaseMemoryBuffer(false);
}

void TUnZipRun::FailEntry(int Index) {
    TZipReader& r = reader_;
    TZipHeaderInfo& work = WorkHeader();
    if (work.IsEncrypted()) {
        if (r.OnBadPassword) {
            std::string newPassword = r.Password;
            r.OnBadPassword(&r, Index, newPassword);
            if (newPassword != r.Password) {
                r.Password = newPassword;
                RetryEntry = true;
            }
        }
        if (!RetryEntry && r.OnSkippingFile)
            r.OnSkippingFile(&r, srBadPassword, work.Directory() + work.FileName(), Index, SkipRetry);
    } else if (r.OnBadCRC) {
        r.OnBadCRC(&r, r.RunningCRC, work.CRC32, Index);
    }
    outputFile_.reset();  // the unfinished file goes; the target stays as it was
    if (!RetryEntry) --NumSelected;
}

void TUnZipRun::GiveVerdict(int Index, const std::string& OutName, bool BufferCanceled) {
    TZipReader& r = reader_;
    TZipHeaderInfo& work = WorkHeader();
    r.RunningCRC = ~r.RunningCRC;
    // Output shorter than the stated size, or decoded from input the entry
    // does not hold, fails like a CRC mismatch.
    const bool complete = EntryBytesOut == work.GetUncompressedSize() && !dataExhausted_;
    if (!BufferCanceled && (r.RunningCRC != work.CRC32 || !complete)) {
        FailEntry(Index);
        return;
    }
    if (outputFile_) {
        const bool placed = outputFile_->Commit();
        outputFile_.reset();
        if (!placed) {
            Skip(srCreateError, OutName, Index);
            return;
        }
    }
    if (r.OnEndUnZip) r.OnEndUnZip(&r, Index, OutName);
    ++FilesDone;
}

void TUnZipRun::UnZipEntry(int Index) {
    TZipReader& r = reader_;
    RetryEntry = false;
    dataExhausted_ = false;
    std::string OutName;
    TZipHeaderInfo& work = WorkHeader();
    work.Assign(r.SortedEntries->Header(Index));
    const bool fileEntry = !work.FileName().empty();
    if (fileEntry) {
        SwitchToEntryDisk();
        ReadLocalHeader();
    }
    const std::string OutDir = GetOutputDirectory();
    if (!fileEntry) {
        if (FileOutput() && PassesLinkBelowDestination(OutDir)) {
            Skip(srCreateError, OutDir, Index);
            return;
        }
        ExtractDirectoryEntry(OutDir);
        return;
    }
    if (FileOutput()) {
        if (!IsSafeOutputName(work)) {
            Skip(srCreateError, work.Directory() + work.FileName(), Index);
            return;
        }
        OutName = OutDir + work.FileName();
    }

    bool skip = false;
    if (r.OnStartUnZip) r.OnStartUnZip(&r, Index, OutName, skip);
    if (skip) return;

    // An entry that shares bytes with another one is refused before any file
    // is touched, and so is a method without a decoder.
    if (OverlapsAnotherEntry()) {
        if (!r.TestMode)
            ShowNotice(kOverlapNoticeID, kOverlapNotice + work.Directory() + work.FileName(), LoadZipStr(IDS_ZIPERROR),
                       0);
        SkipEntryTotals();
        return;
    }
    const TDecoder decoder = DecoderFor(work.CompressionMethod);
    if (decoder == nullptr) {
        if (!r.TestMode) ShowNotice(IDS_UNKNOWNMETHOD, LoadZipStr(IDS_UNKNOWNMETHOD), LoadZipStr(IDS_ZIPERROR), 0);
        SkipEntryTotals();
        return;
    }

    if (FileOutput() && !PrepareOutputDirectory(Index, OutName)) return;

    if (work.IsEncrypted()) {
        if (!PasswordAccepted(Index)) {
            Skip(srBadPassword, work.Directory() + work.FileName(), Index);
            return;
        }
        dataStart_ = ArchiveStream->GetPosition();
    }

    if (!PrepareDestination(Index, OutName)) return;

    bool DataOK = false;
    bool BufferCanceled = false;
    try {
        DecodeEntry(decoder, DataOK, BufferCanceled);
    } catch (...) {
        DiscardOutput();
        throw;
    }
    FinishOutput(DataOK);
    GiveVerdict(Index, OutName, BufferCanceled);
}

}  // namespace orvuzip
