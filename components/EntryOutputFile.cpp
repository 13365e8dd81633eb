/*
 * Writes one entry to a file that is either nameless or under a temporary name, and gives it the
 * target's name only in Commit. The constructor picks the kind, and unnamed_ then steers Close and
 * Commit. A named file is closed first and renamed after; a nameless one is linked through its
 * open handle first and closed after. name_ and committed_ tell the destructor whether a temporary
 * file is left to delete.
 */
#include "components/EntryOutputFile.h"

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace orvuzip {

TEntryOutputFile::TEntryOutputFile(const std::string& target, bool flushOnClose, int32_t bufferSize,
                                   TRandomSequence& names, uint32_t rights, bool& unnamed)
    : target_(target), rights_(rights), names_(names) {
    if (unnamed) {
        try {
            stream_ = std::make_unique<TLFNFileStream>(target, fmCreateUnnamed, flushOnClose, bufferSize, rights);
            unnamed_ = true;
            // name_ stays empty here, so the destructor has no file to delete.
            return;
        } catch (const EFCreateError&) {
            unnamed = false;  // not here: the run goes on with named files
        }
    }
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts && !stream_; ++attempt) {
        const std::string candidate = TemporaryName();
        try {
            stream_ = std::make_unique<TLFNFileStream>(candidate, fmCreateNew, flushOnClose, bufferSize, rights);
            name_ = candidate;
        } catch (const EFCreateError&) {
            // A candidate that exists uses up one of the 16 attempts, and the next draws a new
            // name.
            if (!PathExists(candidate)) throw;  // a real failure, not a name in use
        }
    }
    if (!stream_) throw EFCreateError("Cannot create a temporary file beside \"" + target + "\"");
}

TEntryOutputFile::~TEntryOutputFile() {
    stream_.reset();  // a failure to write what is buffered no longer matters
    if (!committed_ && !name_.empty()) DeleteFile(name_);
}

void TEntryOutputFile::Close(const std::function<void(int handle)>& finish) {
    if (!stream_) return;
    if (finish || unnamed_) {
        // The qualified call runs the base class's Close alone, as the handle is still needed
        // below.
        stream_->TS_BufferStream::Close();
        if (finish) finish(stream_->Handle());
    }
    if (unnamed_) return;
    stream_->Close();
    stream_.reset();
}

bool TEntryOutputFile::Commit() {
    // Returns at once for a named file that was closed earlier, since stream_ is then null.
    Close();
    if (!unnamed_) {
        committed_ = ReplaceFile(name_, target_);
        return committed_;
    }
    committed_ = NameUnnamedFile();
    try {
        stream_->Close();
    } catch (const Exception&) {
        if (committed_) DeleteFile(target_);  // what the system would not confirm is not kept
        committed_ = false;
        throw;
    }
    stream_.reset();
    return committed_;
}

bool TEntryOutputFile::NameUnnamedFile() {
    const int handle = stream_->Handle();
    if (LinkOpenFile(handle, target_)) return true;
    // Only a name already taken leads on to the link-then-rename route; other errors give up.
    if (GetLastError() != EEXIST) return false;
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = TemporaryName();
        if (LinkOpenFile(handle, candidate)) {
            name_ = candidate;  // removed by the owner unless it replaces the target
            return ReplaceFile(name_, target_);
        }
        if (GetLastError() != EEXIST) return false;
    }
    return false;
}

std::string TEntryOutputFile::TemporaryName() {
    uint64_t number = 0;
    if (!names_.Next(number)) throw EFCreateError("No random source for a temporary name");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, lowest four bits first: 0x1F gives fourteen zeros, then "1f".
    for (int k = 15; k >= 0; --k, number >>= 4) text[static_cast<size_t>(k)] = kHex[number & 15];
    return ExtractFilePath(target_) + ".orvuzip-" + text + ".tmp";
}

}  // namespace orvuzip
