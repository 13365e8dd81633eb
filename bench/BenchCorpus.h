// A deterministic corpus of files for the archive benchmarks: the same bytes
// on every machine, a mix that compresses the way real trees do (prose, logs,
// structured records, incompressible bytes) over many small files and a few
// large ones, every file name distinct so that a flat extraction keeps them
// all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvuzip::bench {

struct CorpusFile {
    std::string relativePath;  // under the corpus directory, "/"-separated
    int64_t size = 0;
};

// The files of a corpus of about totalBytes, in the order they are written.
std::vector<CorpusFile> CorpusLayout(int64_t totalBytes);

// Writes the corpus into dir (created as needed) unless a stamp there says
// that this corpus is already complete. Returns the total of the file sizes.
int64_t EnsureCorpus(const std::string& dir, int64_t totalBytes);

}  // namespace orvuzip::bench
