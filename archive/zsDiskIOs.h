// The allocation-cluster size of the file system that receives a spanned archive.
#pragma once

#include <cstdint>
#include <string>

namespace orvuzip {

// Bytes per cluster of the file system holding root; raises EOSError with
// the system's error when it cannot be found.
int64_t GetDriveClusterSize(const std::string& root);

}  // namespace orvuzip
