// Running a benchmark's contender as a child process through peak_rss, so
// that every contender's wall time, processor time and peak resident memory
// are measured the same way.
#pragma once

#include <string>
#include <vector>

namespace orvuzip::bench {

struct ChildRun {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

// Runs command (its standard output sent to /dev/null) through the peak_rss
// program, which writes what it measured to peakFile.
ChildRun RunChild(const std::string& peakRss, const std::string& peakFile, const std::vector<std::string>& command);

}  // namespace orvuzip::bench
