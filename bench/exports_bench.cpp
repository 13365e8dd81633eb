// Compress and UnCompress through the library's exports, in one run beside
// Info-ZIP zip and unzip, Python's zipfile and zlib alone, on one
// deterministic corpus (BenchCorpus). Every contender runs as a child
// process started through peak_rss, so its wall time, its processor time and
// its peak resident memory are measured the same way:
//   Pack/orvuzip      orvuzip-host calling Compress on ">corpus/*"
//   Pack/zip          zip -q -r -D (level 6, as Compress)
//   Pack/zipfile      Python's zipfile, ZIP_DEFLATED level 6
//   Pack/zlib         this program: read, CRC-32 and raw deflate at level 6
//                     through zlib, the compressed bytes written to one file
//   Unpack/orvuzip    orvuzip-host calling UnCompress
//   Unpack/unzip      unzip -q -o -j (flat, as UnCompress)
//   Unpack/zipfile    Python's zipfile, every entry written flat
//   Unpack/zlib       this program: the central directory read, every entry
//                     inflated through zlib, CRC-checked and written flat
// Every unpacker reads the same archive, made by zip. Each contender runs
// five times, the runs of all contenders interleaved at random; a summary at
// the end gives the mean of each and sets each call against zlib alone and
// the Info-ZIP tool.
//
//   exports_bench [--corpus-mb=N] [--work=DIR] [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchCorpus.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLevel = 6;
constexpr size_t kBufferSize = 1 << 16;
constexpr int kRepetitions = 5;

struct Settings {
    int64_t corpusBytes = int64_t(320) << 20;
    std::string work;
    std::string self;
} g_settings;

std::string Corpus() { return g_settings.work + "/corpus"; }
std::string Output(const std::string& name) { return g_settings.work + "/out/" + name; }
std::string ReferenceArchive() { return g_settings.work + "/reference.zip"; }
int64_t g_corpusTotal = 0;

// ---- child processes

using orvuzip::bench::ChildRun;

// Runs args through peak_rss, which reports the child's own peak.
ChildRun RunChild(const std::vector<std::string>& command) {
    return orvuzip::bench::RunChild(ORVUZIP_PEAK_RSS, g_settings.work + "/peak_rss.txt", command);
}

bool HaveProgram(const std::string& name) { return RunChild({"sh", "-c", "command -v " + name}).exitCode == 0; }

// ---- the contenders

struct Contender {
    std::string program;  // that must be installed, or empty
    std::vector<std::string> (*command)();
    void (*prepare)();
};

void RemoveOutput(const std::string& name) { fs::remove_all(Output(name)); }

std::vector<std::string> PackOrvuzip() {
    return {ORVUZIP_HOST, "Compress", "-s", "SourceFiles=>" + Corpus() + "/*;TargetFile=" + Output("orvuzip.zip")};
}
std::vector<std::string> PackZip() { return {"zip", "-q", "-r", "-D", Output("zip.zip"), Corpus()}; }
std::vector<std::string> PackZipfile() {
    return {"python3", "-c",
            "import os, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
            "    for d, _, names in os.walk(sys.argv[1]):\n"
            "        for n in names:\n"
            "            z.write(os.path.join(d, n))\n",
            Corpus(), Output("zipfile.zip")};
}
std::vector<std::string> PackZlib() { return {g_settings.self, "--zlib-pack", Corpus(), Output("zlib.raw")}; }

std::vector<std::string> UnpackOrvuzip() {
    return {ORVUZIP_HOST, "UnCompress", "-s", "SourceFile=" + ReferenceArchive() + ";TargetFiles=" + Output("orvuzip")};
}
std::vector<std::string> UnpackUnzip() { return {"unzip", "-q", "-o", "-j", ReferenceArchive(), "-d", Output("unzip")}; }
std::vector<std::string> UnpackZipfile() {
    return {"python3", "-c",
            "import os, shutil, sys, zipfile\n"
            "os.makedirs(sys.argv[2], exist_ok=True)\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in z.infolist():\n"
            "        if i.is_dir(): continue\n"
            "        with z.open(i) as src, open(os.path.join(sys.argv[2], os.path.basename(i.filename)), 'wb') as dst:\n"
            "            shutil.copyfileobj(src, dst, 1 << 16)\n",
            ReferenceArchive(), Output("zipfile")};
}
std::vector<std::string> UnpackZlib() { return {g_settings.self, "--zlib-unpack", ReferenceArchive(), Output("zlib")}; }

struct Outcome {
    double totalSeconds = 0;
    double totalCpuSeconds = 0;
    int runs = 0;
    double peakMiB = 0;
    double Seconds() const { return totalSeconds / runs; }
    double CpuSeconds() const { return totalCpuSeconds / runs; }
};
std::map<std::string, Outcome> g_outcomes;

void Measure(benchmark::State& state, const std::string& name, const Contender& contender) {
    if (!contender.program.empty() && !HaveProgram(contender.program)) {
        state.SkipWithError((contender.program + " is not installed").c_str());
        return;
    }
    Outcome& outcome = g_outcomes[name];
    double peakMiB = 0;
    for (auto _ : state) {
        contender.prepare();
        const ChildRun run = RunChild(contender.command());
        if (run.exitCode != 0) {
            state.SkipWithError("the contender failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        outcome.totalSeconds += run.seconds;
        outcome.totalCpuSeconds += run.cpuSeconds;
        ++outcome.runs;
        peakMiB = std::max(peakMiB, static_cast<double>(run.peakKiB) / 1024.0);
    }
    outcome.peakMiB = std::max(outcome.peakMiB, peakMiB);
    state.SetBytesProcessed(g_corpusTotal * state.iterations());
    state.counters["peak_MiB"] = peakMiB;
}

// One run per repetition; the repetitions of all contenders are interleaved
// at random (unless the command line says otherwise), so that a change in
// the machine's load falls on every contender alike.
void Register(const std::string& name, Contender contender) {
    benchmark::RegisterBenchmark(name.c_str(), [name, contender](benchmark::State& state) { Measure(state, name, contender); })
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly()
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void PrintSummary() {
    const auto ratio = [](const std::string& a, const std::string& b) -> std::string {
        if (!g_outcomes.count(a) || !g_outcomes.count(b) || !g_outcomes[a].runs || !g_outcomes[b].runs) return "n/a";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", g_outcomes[a].Seconds() / g_outcomes[b].Seconds());
        return text;
    };
    std::printf("\ncorpus: %.1f MiB in %s\n", double(g_corpusTotal) / (1 << 20), Corpus().c_str());
    std::printf("%-16s %10s %12s %10s\n", "run", "seconds", "CPU seconds", "peak MiB");
    for (const auto& [name, o] : g_outcomes)
        if (o.runs > 0)
            std::printf("%-16s %10.3f %12.3f %10.1f\n", name.c_str(), o.Seconds(), o.CpuSeconds(), o.peakMiB);
    std::printf("Compress   / zlib alone: %s (target <= 1.05); / zip:   %s (target < 1)\n",
                ratio("Pack/orvuzip", "Pack/zlib").c_str(), ratio("Pack/orvuzip", "Pack/zip").c_str());
    std::printf("UnCompress / zlib alone: %s (target <= 1.15); / unzip: %s (target < 1)\n",
                ratio("Unpack/orvuzip", "Unpack/zlib").c_str(), ratio("Unpack/orvuzip", "Unpack/unzip").c_str());
}

// ---- zlib alone

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path, const char* mode) {
    File f(std::fopen(path.c_str(), mode));
    if (!f) throw std::runtime_error("cannot open " + path);
    return f;
}

void WriteAll(std::FILE* out, const unsigned char* data, size_t n) {
    if (std::fwrite(data, 1, n, out) != n) throw std::runtime_error("write failed");
}

// Every file of the tree: read, CRC-32, raw deflate, the output appended to one file.
int ZlibPack(const std::string& corpus, const std::string& output) {
    fs::create_directories(fs::path(output).parent_path());
    File out = OpenFile(output, "wb");
    std::vector<unsigned char> in(kBufferSize), packed(kBufferSize);
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        File source = OpenFile(entry.path().string(), "rb");
        uLong crc = crc32(0, nullptr, 0);
        deflateReset(&z);
        int flush = Z_NO_FLUSH;
        do {
            const size_t got = std::fread(in.data(), 1, in.size(), source.get());
            crc = crc32(crc, in.data(), static_cast<uInt>(got));
            flush = got < in.size() ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            do {
                z.next_out = packed.data();
                z.avail_out = static_cast<uInt>(packed.size());
                deflate(&z, flush);
                WriteAll(out.get(), packed.data(), packed.size() - z.avail_out);
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        WriteAll(out.get(), reinterpret_cast<const unsigned char*>(&crc), 4);
    }
    deflateEnd(&z);
    return 0;
}

uint32_t Get16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

std::vector<unsigned char> ReadAt(std::FILE* f, long offset, size_t n) {
    std::vector<unsigned char> bytes(n);
    if (std::fseek(f, offset, SEEK_SET) != 0 || std::fread(bytes.data(), 1, n, f) != n)
        throw std::runtime_error("short read");
    return bytes;
}

// One entry: inflated (or copied), CRC-checked and written to dest.
void UnpackEntry(std::FILE* archive, z_stream& z, long dataOffset, uint32_t method, uint32_t packedSize,
                 uint32_t expectedCrc, const std::string& dest) {
    File out = OpenFile(dest, "wb");
    std::vector<unsigned char> in(kBufferSize), plain(kBufferSize);
    if (std::fseek(archive, dataOffset, SEEK_SET) != 0) throw std::runtime_error("seek failed");
    inflateReset(&z);
    uLong crc = crc32(0, nullptr, 0);
    uint32_t left = packedSize;
    int status = Z_OK;
    while (left > 0 && status != Z_STREAM_END) {
        const size_t got = std::fread(in.data(), 1, std::min<size_t>(in.size(), left), archive);
        if (got == 0) throw std::runtime_error("archive cut short");
        left -= static_cast<uint32_t>(got);
        if (method == 0) {
            crc = crc32(crc, in.data(), static_cast<uInt>(got));
            WriteAll(out.get(), in.data(), got);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = plain.data();
            z.avail_out = static_cast<uInt>(plain.size());
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw std::runtime_error("inflate failed");
            const size_t n = plain.size() - z.avail_out;
            crc = crc32(crc, plain.data(), static_cast<uInt>(n));
            WriteAll(out.get(), plain.data(), n);
        } while (z.avail_out == 0);
    }
    if (crc != expectedCrc) throw std::runtime_error("CRC mismatch in " + dest);
}

// The archive's central directory, then every entry flat into dest.
int ZlibUnpack(const std::string& archivePath, const std::string& dest) {
    fs::create_directories(dest);
    File archive = OpenFile(archivePath, "rb");
    std::fseek(archive.get(), 0, SEEK_END);
    const long size = std::ftell(archive.get());
    const long tailSize = std::min<long>(size, 22 + 0xFFFF);
    const std::vector<unsigned char> tail = ReadAt(archive.get(), size - tailSize, static_cast<size_t>(tailSize));
    long end = -1;
    for (long i = tailSize - 22; i >= 0 && end < 0; --i)
        if (Get32(&tail[static_cast<size_t>(i)]) == 0x06054B50) end = i;
    if (end < 0) return 1;
    const unsigned char* record = &tail[static_cast<size_t>(end)];
    const uint32_t count = Get16(record + 10);
    const std::vector<unsigned char> directory = ReadAt(archive.get(), Get32(record + 16), Get32(record + 12));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 1;
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* h = &directory[at];
        const uint32_t method = Get16(h + 10), crc = Get32(h + 16), packedSize = Get32(h + 20);
        const uint32_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        const uint32_t localOffset = Get32(h + 42);
        const std::string name(reinterpret_cast<const char*>(h + 46), nameLength);
        at += 46 + nameLength + extraLength + commentLength;
        if (name.empty() || name.back() == '/') continue;
        const std::vector<unsigned char> local = ReadAt(archive.get(), static_cast<long>(localOffset), 30);
        const long dataOffset = static_cast<long>(localOffset) + 30 + Get16(&local[26]) + Get16(&local[28]);
        UnpackEntry(archive.get(), z, dataOffset, method, packedSize, crc,
                    dest + "/" + fs::path(name).filename().string());
    }
    inflateEnd(&z);
    return 0;
}

// ---- set-up

void ParseOwnFlags(int& argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    g_settings.work = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvuzip-bench";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus-mb=", 0) == 0)
            g_settings.corpusBytes = std::stoll(arg.substr(12)) << 20;
        else if (arg.rfind("--work=", 0) == 0)
            g_settings.work = arg.substr(7);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

void PrepareRun() {
    g_corpusTotal = orvuzip::bench::EnsureCorpus(Corpus(), g_settings.corpusBytes);
    fs::create_directories(g_settings.work + "/out");
    if (!fs::exists(ReferenceArchive())) {
        if (RunChild({"zip", "-q", "-r", "-D", ReferenceArchive() + ".part", Corpus()}).exitCode != 0)
            throw std::runtime_error("zip could not make the reference archive");
        fs::rename(ReferenceArchive() + ".part", ReferenceArchive());
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_settings.self = fs::canonical("/proc/self/exe").string();
    if (argc == 4 && std::strcmp(argv[1], "--zlib-pack") == 0) return ZlibPack(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--zlib-unpack") == 0) return ZlibUnpack(argv[2], argv[3]);

    ParseOwnFlags(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const bool ordered = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
    });
    if (!ordered) args.push_back(interleave.data());
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    PrepareRun();
    Register("Pack/orvuzip", {"", &PackOrvuzip, [] { RemoveOutput("orvuzip.zip"); }});
    Register("Pack/zip", {"zip", &PackZip, [] { RemoveOutput("zip.zip"); }});
    Register("Pack/zipfile", {"python3", &PackZipfile, [] { RemoveOutput("zipfile.zip"); }});
    Register("Pack/zlib", {"", &PackZlib, [] { RemoveOutput("zlib.raw"); }});
    Register("Unpack/orvuzip", {"", &UnpackOrvuzip, [] { RemoveOutput("orvuzip"); }});
    Register("Unpack/unzip", {"unzip", &UnpackUnzip, [] { RemoveOutput("unzip"); }});
    Register("Unpack/zipfile", {"python3", &UnpackZipfile, [] { RemoveOutput("zipfile"); }});
    Register("Unpack/zlib", {"", &UnpackZlib, [] { RemoveOutput("zlib"); }});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
