// Updating an archive of a few hundred MB: one small new file added and one
// entry replaced by a newer file, against Info-ZIP's zip -u doing the same
// to the same archive and against a plain copy of the archive (cp). The
// archive is made once by zip (level 6) from a deterministic corpus
// (BenchCorpus) of 800 MB, which deflates to some 300 MB. Every contender runs as a
// child process through peak_rss on a fresh copy of that archive, so its
// wall time, its processor time and its peak resident memory are measured
// the same way:
//   orvuzip   this program in its --update mode: a TZipWriter on the copy
//   zip -u    Info-ZIP zip -q -u on the copy
//   cp        cp of the archive to a new file
// The rounds take the contenders in turn; the summary gives the median and
// the best of each, and the ratios to the targets (within 1.3 x cp, below
// zip -u, peak under 16 MB). orvuzip's update commits the new archive to
// the disk before it replaces the old one (fsync), which neither cp nor
// zip -u does: the lines with sync after cp and after zip -u show that cost.
//
//   update_bench [--corpus-mb=N] [--rounds=N] [--work=DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utime.h>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchCorpus.h"
#include "components/ZipWriter.h"

namespace {

namespace fs = std::filesystem;

struct Settings : orvuzip::bench::BenchOptions {
    std::string self;
} g_settings;

std::string Corpus() { return g_settings.work + "/corpus"; }
std::string Out(const std::string& name) { return g_settings.work + "/update/" + name; }
std::string BaseArchive() { return g_settings.work + "/update/base.zip"; }
std::string AddedFile() { return Out("added.txt"); }
std::string ReplacedFile() { return Corpus() + "/" + orvuzip::bench::CorpusLayout(g_settings.corpusBytes)[7].relativePath; }

orvuzip::bench::ChildRun RunChild(const std::vector<std::string>& command) {
    return orvuzip::bench::RunChild(ORVUZIP_PEAK_RSS, Out("peak_rss.txt"), command);
}

// ---- the update in this process (the --update mode)

// Names are stored as zip -r stores them: the full path without its leading "/".
int UpdateWithWriter(const std::string& archive, const std::vector<std::string>& files) {
    orvuzip::TZipWriter writer(nullptr);
    writer.SetZipName(archive);
    writer.SetStorePaths(true);
    writer.DoProcessMessages = false;
    for (const std::string& file : files) writer.FilesList().Add(file);
    const int written = writer.Zip();
    return written == static_cast<int>(files.size()) ? 0 : 1;
}

// ---- the contenders

struct Contender {
    std::string name;
    std::vector<std::string> command;
    std::string prepared;  // the archive copy the contender works on, or empty
};

std::vector<Contender> Contenders() {
    return {
        {"orvuzip", {g_settings.self, "--update", Out("orvuzip.zip"), ReplacedFile(), AddedFile()}, Out("orvuzip.zip")},
        {"zip -u", {"zip", "-q", "-u", Out("zip.zip"), ReplacedFile(), AddedFile()}, Out("zip.zip")},
        {"zip -u + sync",
         {"sh", "-c", "zip -q -u \"$0\" \"$1\" \"$2\" && sync \"$0\"", Out("zip.zip"), ReplacedFile(), AddedFile()},
         Out("zip.zip")},
        {"cp", {"cp", BaseArchive(), Out("copy.zip")}, ""},
        {"cp + sync", {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", BaseArchive(), Out("copy.zip")}, ""},
    };
}

void Prepare(const Contender& c) {
    fs::remove(Out("copy.zip"));
    if (c.prepared.empty()) return;
    fs::remove(c.prepared);
    fs::copy_file(BaseArchive(), c.prepared);
}

using orvuzip::bench::Best;
using orvuzip::bench::Median;
using Runs = orvuzip::bench::ChildRuns;

// ---- set-up

// The base archive, made by zip once, then the replacing file made newer
// than its entry and the small file to add.
int64_t PrepareRun() {
    const int64_t corpus = orvuzip::bench::EnsureCorpus(Corpus(), g_settings.corpusBytes);
    fs::create_directories(Out(""));
    if (!fs::exists(BaseArchive())) {
        const std::string part = BaseArchive() + ".part";
        fs::remove(part);
        if (RunChild({"zip", "-q", "-r", "-D", part, Corpus()}).exitCode != 0)
            throw std::runtime_error("zip could not make the base archive");
        fs::rename(part, BaseArchive());
    }
    const std::time_t later = std::time(nullptr) + 3600;
    const utimbuf times{later, later};
    if (::utime(ReplacedFile().c_str(), &times) != 0) throw std::runtime_error("cannot date " + ReplacedFile());
    std::FILE* f = std::fopen(AddedFile().c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + AddedFile());
    std::fputs("a small file added by the update\n", f);
    std::fclose(f);
    return corpus;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--update") == 0)
        return UpdateWithWriter(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    try {
        g_settings.self = fs::canonical("/proc/self/exe").string();
        static_cast<orvuzip::bench::BenchOptions&>(g_settings) =
            orvuzip::bench::ParseBenchOptions(argc, argv, {int64_t(800) << 20, 5, ""}, "orvuzip-update-bench");
        const int64_t corpus = PrepareRun();
        std::printf("corpus %.1f MiB; archive %.1f MiB in %s; %d rounds\n", double(corpus) / (1 << 20),
                    double(fs::file_size(BaseArchive())) / (1 << 20), BaseArchive().c_str(), g_settings.rounds);

        std::map<std::string, Runs> runs;
        const std::vector<Contender> contenders = Contenders();
        for (int round = 0; round < g_settings.rounds; ++round) {
            for (size_t k = 0; k < contenders.size(); ++k) {
                const Contender& c = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
                Prepare(c);
                const orvuzip::bench::ChildRun run = RunChild(c.command);
                if (run.exitCode != 0) throw std::runtime_error(c.name + " failed");
                runs[c.name].Add(run);
            }
        }

        orvuzip::bench::PrintRunsHeader();
        for (const Contender& c : contenders) orvuzip::bench::PrintRuns(c.name, runs[c.name]);
        const Runs& o = runs["orvuzip"];
        const Runs& z = runs["zip -u"];
        const Runs& cp = runs["cp"];
        const Runs& synced = runs["cp + sync"];
        const Runs& zipSynced = runs["zip -u + sync"];
        std::printf("orvuzip / cp:        %.3f median, %.3f best (target within 1.3)\n", Median(o.wall) / Median(cp.wall),
                    Best(o.wall) / Best(cp.wall));
        std::printf("orvuzip / cp + sync: %.3f median, %.3f best\n", Median(o.wall) / Median(synced.wall),
                    Best(o.wall) / Best(synced.wall));
        std::printf("orvuzip / zip -u:    %.3f median, %.3f best (target below 1)\n", Median(o.wall) / Median(z.wall),
                    Best(o.wall) / Best(z.wall));
        std::printf("orvuzip / zip -u + sync: %.3f median, %.3f best\n", Median(o.wall) / Median(zipSynced.wall),
                    Best(o.wall) / Best(zipSynced.wall));
        std::printf("orvuzip / zip -u processor time: %.3f median, %.3f best\n", Median(o.cpu) / Median(z.cpu),
                    Best(o.cpu) / Best(z.cpu));
        std::printf("orvuzip peak memory: %.1f MiB (target below 16)\n", double(o.peakKiB) / 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
