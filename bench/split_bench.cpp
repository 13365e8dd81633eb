// A split build of a deterministic corpus (BenchCorpus, 400 MB by default)
// in 64 MB parts, beside the same build into one file and Info-ZIP's
// zip -s 64m (and plain zip -r), all at level 6; then reading the set back
// (every entry extracted into an empty directory) beside reading the
// one-file archive. Every contender runs as a child process through
// peak_rss, so that its wall time, processor time and peak resident memory
// are measured the same way:
//   build one file   this program's --build mode: a TZipWriter into one file
//   build split      the same with mmBlocks and a BlockSize of 64 MiB
//   zip -s 64m       Info-ZIP zip -q -r -s 64m
//   zip              Info-ZIP zip -q -r
//   read one file    this program's --read mode: a TZipReader extracting all
//   read split       the same on the split set
// The rounds take the contenders in turn; the summary gives the median and
// the best of each and the ratios to the targets (split build within 1.3 x
// the one-file build and below zip -s, split read within 1.1 x the one-file
// read, peak memory under 16 MB).
//
//   split_bench [--corpus-mb=N] [--rounds=N] [--work=DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchCorpus.h"
#include "components/ZipWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPartSize = int64_t(64) << 20;

struct Settings : orvuzip::bench::BenchOptions {
    std::string self;
} g_settings;

std::string Corpus() { return g_settings.work + "/corpus"; }
std::string Out(const std::string& name) { return g_settings.work + "/split/" + name; }

orvuzip::bench::ChildRun RunChild(const std::vector<std::string>& command) {
    return orvuzip::bench::RunChild(ORVUZIP_PEAK_RSS, Out("peak_rss.txt"), command);
}

// ---- the work in this process (the --build and --read modes)

// The whole corpus, with its paths, as zip -r stores them.
int Build(const std::string& archive, const std::string& corpus, int64_t partSize) {
    orvuzip::TZipWriter writer(nullptr);
    writer.SetZipName(archive);
    writer.SetStorePaths(true);
    writer.DoProcessMessages = false;
    if (partSize > 0) {
        writer.SetMultiMode(orvuzip::mmBlocks);
        writer.MultiZipInfo().BlockSize = partSize;
    }
    writer.FilesList().Add(">" + corpus + "/*");
    return writer.Zip() > 0 ? 0 : 1;
}

int Read(const std::string& archive, const std::string& dest) {
    orvuzip::TZipReader reader(nullptr);
    reader.SetZipName(archive);
    reader.DoAll = true;
    reader.DoProcessMessages = false;
    reader.OverwriteMode = orvuzip::Always;
    reader.SetDestDir(dest);
    return reader.UnZip() > 0 ? 0 : 1;
}

// ---- the contenders

struct Contender {
    std::string name;
    std::vector<std::string> command;
    std::vector<std::string> outputs;  // removed before each run
};

std::vector<Contender> Contenders() {
    const std::string split = std::to_string(kPartSize);
    return {
        {"build one file", {g_settings.self, "--build", Out("one.zip"), Corpus(), "0"}, {Out("one.zip")}},
        {"build split", {g_settings.self, "--build", Out("set/split.zip"), Corpus(), split}, {Out("set")}},
        {"zip -s 64m", {"zip", "-q", "-r", "-s", "64m", Out("zipset/zipsplit.zip"), Corpus()}, {Out("zipset")}},
        {"zip", {"zip", "-q", "-r", Out("zip.zip"), Corpus()}, {Out("zip.zip")}},
        {"read one file", {g_settings.self, "--read", Out("one.zip"), Out("read-one")}, {Out("read-one")}},
        {"read split", {g_settings.self, "--read", Out("set/split.zip"), Out("read-split")}, {Out("read-split")}},
    };
}

void Prepare(const Contender& c) {
    for (const std::string& output : c.outputs) fs::remove_all(output);
    fs::create_directories(Out("set"));
    fs::create_directories(Out("zipset"));
}

using orvuzip::bench::Best;
using orvuzip::bench::Median;
using Runs = orvuzip::bench::ChildRuns;
void Ratio(const char* label, const Runs& a, const Runs& b, const char* target) {
    std::printf("%-34s %.3f median, %.3f best, %.3f processor time%s\n", label, Median(a.wall) / Median(b.wall),
                Best(a.wall) / Best(b.wall), Median(a.cpu) / Median(b.cpu), target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--build") == 0) return Build(argv[2], argv[3], std::stoll(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return Read(argv[2], argv[3]);
    try {
        g_settings.self = fs::canonical("/proc/self/exe").string();
        static_cast<orvuzip::bench::BenchOptions&>(g_settings) =
            orvuzip::bench::ParseBenchOptions(argc, argv, {int64_t(400) << 20, 3, ""}, "orvuzip-split-bench");
        const int64_t corpus = orvuzip::bench::EnsureCorpus(Corpus(), g_settings.corpusBytes);
        fs::create_directories(Out(""));
        std::printf("corpus %.1f MiB in %s; parts of %lld MiB; %d rounds\n", double(corpus) / (1 << 20),
                    Corpus().c_str(), static_cast<long long>(kPartSize >> 20), g_settings.rounds);

        std::map<std::string, Runs> runs;
        const std::vector<Contender> contenders = Contenders();
        // The builds come first in every round: the reads take what they made.
        const size_t builds = 4;
        for (int round = 0; round < g_settings.rounds; ++round) {
            for (size_t k = 0; k < contenders.size(); ++k) {
                const size_t group = k < builds ? 0 : builds;
                const size_t size = k < builds ? builds : contenders.size() - builds;
                const Contender& c = contenders[group + (k - group + static_cast<size_t>(round)) % size];
                Prepare(c);
                const orvuzip::bench::ChildRun run = RunChild(c.command);
                if (run.exitCode != 0) throw std::runtime_error(c.name + " failed");
                runs[c.name].Add(run);
            }
        }

        int parts = 0;
        for (const auto& entry : fs::directory_iterator(Out("set"))) parts += entry.is_regular_file() ? 1 : 0;
        std::printf("split set: %d parts; one file %.1f MiB\n", parts, double(fs::file_size(Out("one.zip"))) / (1 << 20));
        orvuzip::bench::PrintRunsHeader();
        for (const Contender& c : contenders) orvuzip::bench::PrintRuns(c.name, runs[c.name]);
        Ratio("build split / build one file:", runs["build split"], runs["build one file"], " (target within 1.3)");
        Ratio("build split / zip -s 64m:", runs["build split"], runs["zip -s 64m"], " (target below 1)");
        Ratio("read split / read one file:", runs["read split"], runs["read one file"], " (target within 1.1)");
        std::printf("peak memory: build split %.1f MiB, read split %.1f MiB (target below 16)\n",
                    double(runs["build split"].peakKiB) / 1024, double(runs["read split"].peakKiB) / 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "split_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
