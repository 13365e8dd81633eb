// Compress and UnCompress through the library's exports, in one run beside
// Info-ZIP zip and unzip, Python's zipfile, bsdtar and zlib alone, on two
// corpora of different shape:
//   large   the deterministic generated corpus (BenchCorpus): a mix of file
//           kinds over a few thousand files, many of them large
//   small   many small files: the header files of this system (/usr/include)
//           flattened, about 8,000 files of a few KB to a few hundred KB,
//           beside two large shared libraries, as people unpack most
// Every contender runs as a child process started through peak_rss, so its
// wall time, its processor time and its peak resident memory are measured
// the same way (each name below stands under Pack/<shape>/ or Unpack/<shape>/):
//   Pack/orvuzip      orvuzip-host calling Compress on ">corpus/*"
//   Pack/zip          zip -q -r -D (level 6, as Compress)
//   Pack/zipfile      Python's zipfile, ZIP_DEFLATED level 6
//   Pack/zlib         this program: read, CRC-32 and raw deflate at level 6
//                     through zlib, the compressed bytes written to one file
//   Unpack/orvuzip    orvuzip-host calling UnCompress
//   Unpack/unzip      unzip -q -o -j (flat, as UnCompress)
//   Unpack/bsdtar     bsdtar -x with every directory part taken off (flat)
//   Unpack/zipfile    Python's zipfile, every entry written flat
//   Unpack/zlib       this program: the central directory read, every entry
//                     inflated through zlib, CRC-checked and written flat
// Every unpacker of a shape reads the same archive, made by zip. Each
// contender runs five times, the runs of all contenders interleaved at
// random; a summary at the end gives the mean and the best of each and sets
// each call against zlib alone and the other tools, shape by shape.
//
//   exports_bench [--corpus-mb=N] [--work=DIR] [benchmark options]
// --benchmark_filter=Unpack/small runs one part alone.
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

const char* const kShapes[] = {"large", "small"};

std::string Corpus(const std::string& shape) {
    return g_settings.work + (shape == "large" ? "/corpus" : "/corpus-" + shape);
}
std::string Output(const std::string& name) { return g_settings.work + "/out/" + name; }
std::string ReferenceArchive(const std::string& shape) {
    return g_settings.work + (shape == "large" ? "/reference.zip" : "/reference-" + shape + ".zip");
}
std::map<std::string, int64_t> g_corpusTotal;

// ---- child processes

using orvuzip::bench::ChildRun;

// Runs args through peak_rss, which reports the child's own peak.
ChildRun RunChild(const std::vector<std::string>& command) {
    return orvuzip::bench::RunChild(ORVUZIP_PEAK_RSS, g_settings.work + "/peak_rss.txt", command);
}

bool HaveProgram(const std::string& name) { return RunChild({"sh", "-c", "command -v " + name}).exitCode == 0; }

// ---- the contenders

// A command of a contender, for the corpus of a shape.
using Command = std::vector<std::string> (*)(const std::string& shape);

struct Contender {
    std::string program;  // that must be installed, or empty
    Command command;
    std::string output;   // what it writes under out/, removed before each run
};

std::vector<std::string> PackOrvuzip(const std::string& shape) {
    return {ORVUZIP_HOST, "Compress", "-s",
            "SourceFiles=>" + Corpus(shape) + "/*;TargetFile=" + Output("orvuzip.zip")};
}
std::vector<std::string> PackZip(const std::string& shape) {
    return {"zip", "-q", "-r", "-D", Output("zip.zip"), Corpus(shape)};
}
std::vector<std::string> PackZipfile(const std::string& shape) {
    return {"python3", "-c",
            "import os, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
            "    for d, _, names in os.walk(sys.argv[1]):\n"
            "        for n in names:\n"
            "            z.write(os.path.join(d, n))\n",
            Corpus(shape), Output("zipfile.zip")};
}
std::vector<std::string> PackZlib(const std::string& shape) {
    return {g_settings.self, "--zlib-pack", Corpus(shape), Output("zlib.raw")};
}

std::vector<std::string> UnpackOrvuzip(const std::string& shape) {
    return {ORVUZIP_HOST, "UnCompress", "-s",
            "SourceFile=" + ReferenceArchive(shape) + ";TargetFiles=" + Output("orvuzip")};
}
std::vector<std::string> UnpackUnzip(const std::string& shape) {
    return {"unzip", "-q", "-o", "-j", ReferenceArchive(shape), "-d", Output("unzip")};
}
// bsdtar makes no directory it is not given: the output directory is made
// by the shell first, inside the measured run as every other tool makes its own.
std::vector<std::string> UnpackBsdtar(const std::string& shape) {
    return {"sh", "-c", "mkdir -p \"$2\" && exec bsdtar -x -f \"$1\" -C \"$2\" -s ',.*/,,'", "sh",
            ReferenceArchive(shape), Output("bsdtar")};
}
std::vector<std::string> UnpackZipfile(const std::string& shape) {
    return {"python3", "-c",
            "import os, shutil, sys, zipfile\n"
            "os.makedirs(sys.argv[2], exist_ok=True)\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in z.infolist():\n"
            "        if i.is_dir(): continue\n"
            "        with z.open(i) as src, open(os.path.join(sys.argv[2], os.path.basename(i.filename)), 'wb') as dst:\n"
            "            shutil.copyfileobj(src, dst, 1 << 16)\n",
            ReferenceArchive(shape), Output("zipfile")};
}
std::vector<std::string> UnpackZlib(const std::string& shape) {
    return {g_settings.self, "--zlib-unpack", ReferenceArchive(shape), Output("zlib")};
}

struct Outcome {
    double totalSeconds = 0;
    double totalCpuSeconds = 0;
    double bestSeconds = 0;
    int runs = 0;
    double peakMiB = 0;
    double Seconds() const { return totalSeconds / runs; }
    double CpuSeconds() const { return totalCpuSeconds / runs; }
};
std::map<std::string, Outcome> g_outcomes;

void Measure(benchmark::State& state, const std::string& name, const std::string& shape, const Contender& contender) {
    if (!contender.program.empty() && !HaveProgram(contender.program)) {
        state.SkipWithError((contender.program + " is not installed").c_str());
        return;
    }
    Outcome& outcome = g_outcomes[name];
    double peakMiB = 0;
    for (auto _ : state) {
        fs::remove_all(Output(contender.output));
        const ChildRun run = RunChild(contender.command(shape));
        if (run.exitCode != 0) {
            state.SkipWithError("the contender failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        outcome.totalSeconds += run.seconds;
        outcome.totalCpuSeconds += run.cpuSeconds;
        if (outcome.runs == 0 || run.seconds < outcome.bestSeconds) outcome.bestSeconds = run.seconds;
        ++outcome.runs;
        peakMiB = std::max(peakMiB, static_cast<double>(run.peakKiB) / 1024.0);
    }
    outcome.peakMiB = std::max(outcome.peakMiB, peakMiB);
    state.SetBytesProcessed(g_corpusTotal[shape] * state.iterations());
    state.counters["peak_MiB"] = peakMiB;
}

// One run per repetition; the repetitions of all contenders are interleaved
// at random (unless the command line says otherwise), so that a change in
// the machine's load falls on every contender alike.
void Register(const std::string& shape, const std::string& name, Contender contender) {
    const std::string fullName = name.substr(0, name.find('/')) + "/" + shape + name.substr(name.find('/'));
    benchmark::RegisterBenchmark(fullName.c_str(), [fullName, shape, contender](benchmark::State& state) {
        Measure(state, fullName, shape, contender);
    })
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly()
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void PrintSummary() {
    const auto ratio = [](const std::string& a, const std::string& b) -> std::string {
        if (!g_outcomes.count(a) || !g_outcomes.count(b) || !g_outcomes[a].runs || !g_outcomes[b].runs) return "n/a";
        char text[48];
        std::snprintf(text, sizeof text, "%.3f (best %.3f)", g_outcomes[a].Seconds() / g_outcomes[b].Seconds(),
                      g_outcomes[a].bestSeconds / g_outcomes[b].bestSeconds);
        return text;
    };
    for (const std::string shape : kShapes) {
        if (!g_corpusTotal.count(shape)) continue;
        std::printf("\n%s: %.1f MiB in %s\n", shape.c_str(), double(g_corpusTotal[shape]) / (1 << 20),
                    Corpus(shape).c_str());
        std::printf("%-22s %10s %10s %12s %10s\n", "run", "seconds", "best", "CPU seconds", "peak MiB");
        for (const auto& [name, o] : g_outcomes)
            if (o.runs > 0 && name.find("/" + shape + "/") != std::string::npos)
                std::printf("%-22s %10.3f %10.3f %12.3f %10.1f\n", name.c_str(), o.Seconds(), o.bestSeconds,
                            o.CpuSeconds(), o.peakMiB);
        const std::string pack = "Pack/" + shape + "/", unpack = "Unpack/" + shape + "/";
        std::printf("Compress   / zlib alone: %s (target <= 1.05); / zip:    %s (target < 1)\n",
                    ratio(pack + "orvuzip", pack + "zlib").c_str(), ratio(pack + "orvuzip", pack + "zip").c_str());
        std::printf("UnCompress / zlib alone: %s (target <= 1.15); / unzip:  %s (target < 1)\n",
                    ratio(unpack + "orvuzip", unpack + "zlib").c_str(),
                    ratio(unpack + "orvuzip", unpack + "unzip").c_str());
        std::printf("UnCompress / bsdtar:     %s (target < 1)\n",
                    ratio(unpack + "orvuzip", unpack + "bsdtar").c_str());
    }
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

// The small shape: every regular file below /usr/include, flattened to one
// directory (the path's "/" become "_"), and two large shared libraries:
// the two largest of the system's of at most 112 MiB. Made once; a stamp
// marks it complete.
int64_t EnsureSmallFilesCorpus(const std::string& dir) {
    const std::string stamp = dir + "/.complete";
    int64_t total = 0;
    if (!fs::exists(stamp)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& entry : fs::recursive_directory_iterator("/usr/include")) {
            if (!entry.is_regular_file() || entry.is_symlink()) continue;
            std::string name = fs::relative(entry.path(), "/usr/include").string();
            std::replace(name.begin(), name.end(), '/', '_');
            fs::copy_file(entry.path(), dir + "/" + name);
        }
        std::vector<std::pair<uintmax_t, fs::path>> libraries;
        for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu"))
            if (entry.is_regular_file() && !entry.is_symlink() &&
                entry.path().filename().string().find(".so") != std::string::npos &&
                entry.file_size() <= (uintmax_t(112) << 20))
                libraries.emplace_back(entry.file_size(), entry.path());
        std::sort(libraries.rbegin(), libraries.rend());
        for (size_t i = 0; i < std::min<size_t>(2, libraries.size()); ++i)
            fs::copy_file(libraries[i].second, dir + "/" + libraries[i].second.filename().string());
        std::ofstream(stamp) << "complete\n";
    }
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path() != stamp) total += static_cast<int64_t>(entry.file_size());
    return total;
}

void PrepareShape(const std::string& shape) {
    g_corpusTotal[shape] = shape == "large" ? orvuzip::bench::EnsureCorpus(Corpus(shape), g_settings.corpusBytes)
                                            : EnsureSmallFilesCorpus(Corpus(shape));
    const std::string archive = ReferenceArchive(shape);
    if (!fs::exists(archive)) {
        // Run from the corpus's parent, so that the stamp stays out of it.
        const std::string corpusName = fs::path(Corpus(shape)).filename().string();
        if (RunChild({"sh", "-c", "cd \"$1\" && zip -q -r -D \"$2\" \"$3\" -x '*/.complete'", "sh",
                      g_settings.work, archive + ".part", corpusName})
                .exitCode != 0)
            throw std::runtime_error("zip could not make the reference archive");
        fs::rename(archive + ".part", archive);
    }
}

void PrepareRun() {
    fs::create_directories(g_settings.work + "/out");
    for (const char* shape : kShapes) PrepareShape(shape);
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
    for (const char* shape : kShapes) {
        Register(shape, "Pack/orvuzip", {"", &PackOrvuzip, "orvuzip.zip"});
        Register(shape, "Pack/zip", {"zip", &PackZip, "zip.zip"});
        Register(shape, "Pack/zipfile", {"python3", &PackZipfile, "zipfile.zip"});
        Register(shape, "Pack/zlib", {"", &PackZlib, "zlib.raw"});
        Register(shape, "Unpack/orvuzip", {"", &UnpackOrvuzip, "orvuzip"});
        Register(shape, "Unpack/unzip", {"unzip", &UnpackUnzip, "unzip"});
        Register(shape, "Unpack/bsdtar", {"bsdtar", &UnpackBsdtar, "bsdtar"});
        Register(shape, "Unpack/zipfile", {"python3", &UnpackZipfile, "zipfile"});
        Register(shape, "Unpack/zlib", {"", &UnpackZlib, "zlib"});
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
