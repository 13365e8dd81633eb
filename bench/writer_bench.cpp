// Building an archive from a corpus of a few hundred MB (many small text
// files and a few large binaries, generated here), against zlib alone
// deflating the same files at the same level and against Info-ZIP zip at
// that level. A summary at the end gives the ratios and the writer's peak
// memory, measured in a child process as the growth of its peak resident
// set over the build.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "components/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace orvuzip;

constexpr int kLevel = 6;
constexpr int kTextFiles = 4000;
constexpr size_t kBinarySize = 40u << 20;

// A deterministic generator, so that every run deflates the same bytes.
struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
};

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Prose-like text: a vocabulary of pseudo-words, the common ones far more
// frequent, with numbers and line breaks between them.
std::string TextOf(Lcg& rng, size_t size) {
    static const std::vector<std::string> vocabulary = [] {
        Lcg words{777};
        std::vector<std::string> v;
        for (int i = 0; i < 3000; ++i) {
            std::string w;
            const int length = 2 + static_cast<int>(words.Next() % 9);
            for (int k = 0; k < length; ++k) w += static_cast<char>('a' + words.Next() % 26);
            v.push_back(w);
        }
        return v;
    }();
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        const double u = (rng.Next() % 10000) / 10000.0;
        text += vocabulary[static_cast<size_t>(u * u * u * static_cast<double>(vocabulary.size()))];
        text += rng.Next() % 13 == 0 ? '\n' : ' ';
        if (rng.Next() % 17 == 0) text += std::to_string(rng.Next() % 100000);
    }
    text.resize(size);
    return text;
}

// Random bytes (like media that is compressed already) or, compressible,
// runs copied from earlier in the file with changes between them, as in
// program binaries.
std::string BinaryOf(Lcg& rng, size_t size, bool compressible) {
    std::string bytes(size, '\0');
    size_t i = 0;
    while (i < size) {
        const size_t run = std::min<size_t>(size - i, 8 + rng.Next() % 56);
        const bool copy = compressible && i > 4096 && rng.Next() % 3 != 0;
        const size_t from = copy ? i - 1 - rng.Next() % 4096 : 0;
        for (size_t k = 0; k < run; ++k) bytes[i + k] = copy ? bytes[from + k] : static_cast<char>(rng.Next());
        i += run;
    }
    return bytes;
}

class Corpus {
public:
    Corpus() {
        root_ = fs::temp_directory_path() / ("orvuzip-bench-" + std::to_string(::getpid()));
        dir_ = root_ / "corpus";
        fs::create_directories(dir_);
        Lcg rng{12345};
        for (int i = 0; i < kTextFiles; ++i) {
            const size_t size = 20000 + rng.Next() % 40000;
            Add("text" + std::to_string(i) + ".txt", TextOf(rng, size));
        }
        for (int i = 0; i < 4; ++i) Add("binary" + std::to_string(i) + ".bin", BinaryOf(rng, kBinarySize, i % 2 == 0));
    }
    ~Corpus() { fs::remove_all(root_); }

    std::string Dir() const { return dir_.string() + "/"; }
    std::string Output(const std::string& name) const { return (root_ / name).string(); }
    const std::vector<std::string>& Files() const { return files_; }
    int64_t Bytes() const { return bytes_; }

private:
    void Add(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        WriteFile(path, bytes);
        files_.push_back(path);
        bytes_ += static_cast<int64_t>(bytes.size());
    }

    fs::path root_;
    fs::path dir_;
    std::vector<std::string> files_;
    int64_t bytes_ = 0;
};

Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

// The fastest run of each contender: wall time, and processor time of this
// process and its children (zip runs as a child), which the load of a
// shared machine disturbs less.
struct Best {
    double wall = 1e30;
    double cpu = 1e30;
};
std::map<std::string, Best> g_best;

double ProcessorSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

template <class F>
void Measure(benchmark::State& state, const std::string& name, F run) {
    for (auto _ : state) {
        const double cpuStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessorSeconds() - cpuStart;
        state.SetIterationTime(seconds);
        state.counters["cpu_s"] = cpu;
        Best& best = g_best[name];
        best.wall = std::min(best.wall, seconds);
        best.cpu = std::min(best.cpu, cpu);
    }
    state.SetBytesProcessed(state.iterations() * TheCorpus().Bytes());
}

void BuildWithWriter(const std::string& archive) {
    fs::remove(archive);
    TZipWriter writer(nullptr);
    writer.PackLevel = kLevel;
    writer.DoProcessMessages = false;
    writer.FilesList().Add(TheCorpus().Dir() + "*");
    writer.SetZipName(archive);
    if (writer.Zip() != static_cast<int>(TheCorpus().Files().size())) std::abort();
}

// What a program does with zlib and nothing else: each file read in large
// blocks, raw-deflated at the same level and written out.
void DeflateWithZlibAlone(const std::string& output) {
    std::vector<unsigned char> in(1 << 16);
    std::vector<unsigned char> out(1 << 16);
    const int outFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const std::string& path : TheCorpus().Files()) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        z_stream z{};
        deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        int flush = Z_NO_FLUSH;
        do {
            const ssize_t n = ::read(fd, in.data(), in.size());
            flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = in.data();
            z.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                if (::write(outFd, out.data(), out.size() - z.avail_out) < 0) std::abort();
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        deflateEnd(&z);
        ::close(fd);
    }
    ::fsync(outFd);
    ::close(outFd);
}

void RunWriter() { BuildWithWriter(TheCorpus().Output("writer.zip")); }

void RunZlibAlone() { DeflateWithZlibAlone(TheCorpus().Output("zlib.out")); }

void RunInfoZip() {
    const std::string archive = TheCorpus().Output("infozip.zip");
    fs::remove(archive);
    const std::string command = "zip -q -j -" + std::to_string(kLevel) + " '" + archive + "' '" +
                                TheCorpus().Dir() + "'* && sync -d '" + archive + "'";
    if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Writer(benchmark::State& state) { Measure(state, "writer", RunWriter); }
void BM_ZlibAlone(benchmark::State& state) { Measure(state, "zlib", RunZlibAlone); }
void BM_InfoZip(benchmark::State& state) { Measure(state, "zip", RunInfoZip); }

// The three take turns, so that a change in the machine's load while the
// benchmark runs falls on all of them alike; the summary takes the fastest
// run of each.
void Register() {
    for (int round = 0; round < 3; ++round) {
        struct Contender {
            const char* name;
            void (*run)(benchmark::State&);
        };
        for (const Contender c : {Contender{"BM_ZlibAlone", BM_ZlibAlone}, Contender{"BM_Writer", BM_Writer},
                                  Contender{"BM_InfoZip", BM_InfoZip}})
            benchmark::RegisterBenchmark((std::string(c.name) + "/round:" + std::to_string(round)).c_str(), c.run)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
}

long MaxRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The growth of a child's peak resident set while it builds the archive.
double WriterPeakMiB() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const long baseline = MaxRssKiB();
        BuildWithWriter(TheCorpus().Output("memory.zip"));
        const long growth = MaxRssKiB() - baseline;
        if (::write(pipeFds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long growth = -1;
    if (::read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return static_cast<double>(growth) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("corpus: %zu files, %.1f MB, level %d\n", TheCorpus().Files().size(),
                static_cast<double>(TheCorpus().Bytes()) / 1e6, kLevel);
    benchmark::RunSpecifiedBenchmarks();
    const double peak = WriterPeakMiB();
    if (g_best.count("writer") && g_best.count("zlib") && g_best.count("zip")) {
        const Best w = g_best["writer"], z = g_best["zlib"], i = g_best["zip"];
        std::printf("fastest runs, wall (processor): writer %.2f s (%.2f s), zlib alone %.2f s (%.2f s), "
                    "Info-ZIP zip %.2f s (%.2f s)\n",
                    w.wall, w.cpu, z.wall, z.cpu, i.wall, i.cpu);
        std::printf("writer / zlib alone: %.3f wall, %.3f processor (target 1.05)\n", w.wall / z.wall, w.cpu / z.cpu);
        std::printf("writer / Info-ZIP zip: %.3f wall, %.3f processor (target below 1)\n", w.wall / i.wall,
                    w.cpu / i.cpu);
    }
    std::printf("writer peak memory growth: %.1f MiB (target below 16)\n", peak);
    benchmark::Shutdown();
    return 0;
}
