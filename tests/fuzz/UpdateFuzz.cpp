// Updating a whole archive held in memory: the writer loads its directory
// (rebuilt from the local headers when it must be), carries every entry
// over as raw bytes into a new archive in memory and adds one small entry
// beside them. It must stay inside its buffers, come to an end, and write
// no more than the old archive's bytes once over with their headers anew.
#include <memory>

#include "components/ZipWriter.h"
#include "tests/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvuzip;
    auto archive = std::make_unique<TMemoryStream>();
    archive->Write(data, static_cast<int32_t>(size));
    archive->SetPosition(0);
    TMemoryStream added;
    added.Write("added", 5);
    added.SetPosition(0);

    TZipWriter writer(nullptr);
    writer.IncompleteZipMode = izAssumeBad;
    writer.DoProcessMessages = false;
    writer.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t, int&) {};
    writer.SetArchiveStream(std::move(archive));
    writer.StreamMode = true;
    writer.DataStream = &added;
    writer.FilesList().Add("added.txt");
    try {
        writer.Zip();
    } catch (const Exception&) {
        // a refused archive is left as it was
        return 0;
    }
    // No two entries share a byte, so each byte of data is copied once; the
    // headers are written anew, with a Zip64 block and a data descriptor at
    // most, and a central record for entries rebuilt from local headers.
    const int64_t written = writer.GetArchiveStream()->GetSize();
    if (written > 8 * static_cast<int64_t>(size) + fuzz::kOutputAllowance) std::abort();
    return 0;
}
