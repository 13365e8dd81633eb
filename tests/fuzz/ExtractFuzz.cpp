// Extraction of every entry of a whole archive into a counting sink: it
// must stay inside its buffers, come to an end, and give no more output
// than the archive's size can hold.
#include "tests/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvuzip;
    fuzz::TMemoryArchive archive(data, size);
    fuzz::TFuzzReader reader;
    if (!fuzz::LoadDirectory(reader, archive.Stream())) return 0;
    fuzz::TCountingSink sink;
    reader.StreamMode = true;
    reader.DataStream = &sink;
    reader.DoAll = true;
    try {
        reader.UnZipSelected(&archive.Stream());
    } catch (const Exception&) {
        // the run ends at a fatal error; what counts is what it wrote until then
    }
    if (sink.Total > fuzz::kMaxOutputPerInputByte * static_cast<int64_t>(size) + fuzz::kOutputAllowance) std::abort();
    return 0;
}
