// Running a benchmark's contender as a child process through peak_rss, so
// that every contender's wall time, processor time and peak resident memory
// are measured the same way.
#pragma once

#include <cstdint>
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

// Every run of one contender: its wall and processor seconds, its highest peak.
struct ChildRuns {
    std::vector<double> wall, cpu;
    long peakKiB = 0;
    void Add(const ChildRun& run);
};
double Median(std::vector<double> values);
double Best(const std::vector<double>& values);
// The summary table: a header, then a line of medians and bests per contender.
void PrintRunsHeader();
void PrintRuns(const std::string& name, const ChildRuns& runs);

// The options of these benchmarks: --corpus-mb=N, --rounds=N and --work=DIR,
// whose default is workName in TMPDIR (or /tmp). Raises on any other.
struct BenchOptions {
    int64_t corpusBytes = 0;
    int rounds = 0;
    std::string work;
};
BenchOptions ParseBenchOptions(int argc, char** argv, BenchOptions defaults, const std::string& workName);

}  // namespace orvuzip::bench
