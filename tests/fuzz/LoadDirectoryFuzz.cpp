// The directory load of a whole archive, with the rebuild from local
// headers: it must stay inside its buffers, come to an end, and give a
// directory whose every entry can be listed in every order.
#include "tests/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvuzip;
    fuzz::TMemoryArchive archive(data, size);
    fuzz::TFuzzReader reader;
    if (!fuzz::LoadDirectory(reader, archive.Stream())) return 0;
    // Every entry has a local header of 30 bytes at least.
    if (reader.GetCount() > static_cast<int64_t>(size) / 30 + 1) std::abort();
    for (TZipSortMode mode : {ByName, ByDate, ByNone}) {
        reader.Sort(mode);
        for (int i = 0; i < reader.GetCount(); ++i) (void)reader.GetFilename(i);
    }
    return 0;
}
