// The output file of one extracted entry, which takes the target's place
// only through Commit. Until then the target is untouched, and a file that
// was never committed is gone when the owner goes, whatever ended the entry.
//
// Where no file stands at the target, the file is made with no name in the
// target's directory and named only once finished: it is no one else's
// while written, and a run that dies leaves nothing behind. Elsewhere (a
// file to replace, or a file system that makes no such files) it is a
// temporary file created exclusively beside the target and renamed over it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zsLib.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace orvuzip {

class TEntryOutputFile {
public:
    // The temporary names are drawn from the run's random sequence; the file
    // is made with the permission bits rights (less the umask). unnamed asks
    // for a file with no name, and is cleared when none could be made.
    TEntryOutputFile(const std::string& target, bool flushOnClose, int32_t bufferSize, TRandomSequence& names,
                     uint32_t rights, bool& unnamed);
    ~TEntryOutputFile();

    TEntryOutputFile(const TEntryOutputFile&) = delete;
    TEntryOutputFile& operator=(const TEntryOutputFile&) = delete;

    TLFNFileStream& Stream() { return *stream_; }
    std::string Directory() const { return ExtractFilePath(target_); }
    uint32_t Rights() const { return rights_; }

    // Writes what is buffered and closes the file; raises when that fails.
    // A finish step (dating the file, say) gets the open file's handle once
    // everything is written, so that no later write changes what it set.
    // A file with no name stays open, written out: only its handle can
    // still name it.
    void Close(const std::function<void(int handle)>& finish = nullptr);

    // Puts the file in the target's place; false, with the target kept,
    // when it cannot.
    bool Commit();

private:
    // Links the finished file in at the target. A file that came to stand
    // there after the target was looked up is replaced, as a rename would.
    bool NameUnnamedFile();
    std::string TemporaryName();

    std::string target_;
    uint32_t rights_;
    TRandomSequence& names_;
    std::string name_;  // the file's temporary name, when it has one
    std::unique_ptr<TLFNFileStream> stream_;
    bool unnamed_ = false;
    bool committed_ = false;
};

}  // namespace orvuzip
