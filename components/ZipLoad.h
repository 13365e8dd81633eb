// Loading an archive's directory (TZipReader's OpenZip, ReadZip,
// LoadDirectory and their steps, defined in ZipLoad.cpp), and what the
// directory rebuild in ZipRecovery.cpp shares with it.
#pragma once

#include <cstdint>

#include "archive/zsZipObj.h"
#include "components/ZipReader.h"

namespace orvuzip {

// The end record's disk numbers, once FindEndCentral has accepted them.
inline int32_t ThisDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetThisDisk()); }
inline int32_t StartDiskOf(const TEndCentral& end) { return static_cast<int32_t>(end.GetStartDisk()); }

}  // namespace orvuzip
