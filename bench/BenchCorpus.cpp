/*
 * Plans a seeded tree of files and writes it to disk once, reusing it while its stamp matches.
 * Plan draws a kind, size, path and content seed for each file until the requested total is
 * reached; CorpusLayout exposes that list, and EnsureCorpus hands each entry to a ContentWriter of
 * its own. Because the plan and every file's content come from seeded generators, the order and
 * number of random draws are part of the format: an added or moved draw changes what follows it.
 */
#include "bench/BenchCorpus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvuzip::bench {
namespace {

namespace fs = std::filesystem;

// Part of the stamp. Raise it when the generated bytes change, or EnsureCorpus goes on reusing a
// corpus written by the earlier generator.
constexpr const char* kCorpusVersion = "orvuzip bench corpus 1";
constexpr size_t kChunk = 1 << 16;

// xorshift64*: small, fast and the same everywhere.
class Rng {
public:
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced by a fixed
    // nonzero constant.
    explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1 from the upper half of the draw; n must not be 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }
    // Both ends are included, hence the + 1; high must not be below low.
    int64_t Between(int64_t low, int64_t high) { return low + static_cast<int64_t>(Next() % uint64_t(high - low + 1)); }

private:
    uint64_t state_;
};

enum class Kind { Prose, Log, Records, Random };

const char* ExtensionOf(Kind kind) {
    switch (kind) {
        case Kind::Prose: return ".txt";
        case Kind::Log: return ".log";
        case Kind::Records: return ".dat";
        case Kind::Random: return ".bin";
    }
    return "";
}

// By bytes: prose 35 %, logs 30 %, records 20 %, incompressible 15 %.
Kind KindFor(Rng& rng) {
    // The draw is made per file and ignores its size, so the shares by bytes hold only on average;
    // one very large file can shift them in a small corpus.
    const uint32_t p = rng.Below(100);
    if (p < 35) return Kind::Prose;
    if (p < 65) return Kind::Log;
    if (p < 85) return Kind::Records;
    return Kind::Random;
}

// Many small files, some medium, a few large and very large ones.
int64_t SizeFor(Rng& rng) {
    // Out of 1000 draws, about 750 give up to 32 KiB, 200 up to 512 KiB, 45 give 1 to 8 MiB and 5
    // give 16 to 40 MiB.
    const uint32_t p = rng.Below(1000);
    if (p < 750) return rng.Between(512, 32 << 10);
    if (p < 950) return rng.Between(32 << 10, 512 << 10);
    if (p < 995) return rng.Between(1 << 20, 8 << 20);
    return rng.Between(16 << 20, 40 << 20);
}

std::string Word(Rng& rng) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "zen", "dar",
                                             "pel", "qua", "ri", "ost", "um", "bri", "gal", "fen", "hu", "jo"};
    std::string w;
    const uint32_t n = 1 + rng.Below(3);
    // The bound must equal the number of entries in kSyllables.
    for (uint32_t i = 0; i < n; ++i) w += kSyllables[rng.Below(20)];
    return w;
}

// Fills out with size bytes of the kind, from rng.
class ContentWriter {
public:
    ContentWriter(Kind kind, uint64_t seed) : kind_(kind), rng_(seed) {}

    void Write(std::FILE* out, int64_t size) {
        std::string chunk;
        while (size > 0) {
            // Whole units are appended until the chunk holds at least kChunk bytes, and only the
            // file's last chunk is cut to fit. A records file of 100000 bytes is written as 65536
            // and then 34464; a sentence or log line may end mid-way at the end of a file.
            chunk.clear();
            while (chunk.size() < kChunk) Append(chunk);
            const size_t n = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(chunk.size())));
            if (std::fwrite(chunk.data(), 1, n, out) != n) throw std::runtime_error("corpus write failed");
            size -= static_cast<int64_t>(n);
        }
    }

private:
    void Append(std::string& s) {
        switch (kind_) {
            case Kind::Prose: AppendSentence(s); break;
            case Kind::Log: AppendLogLine(s); break;
            case Kind::Records: AppendRecord(s); break;
            case Kind::Random: AppendRandom(s); break;
        }
    }

    void AppendSentence(std::string& s) {
        const uint32_t words = 4 + rng_.Below(14);
        for (uint32_t i = 0; i < words; ++i) {
            std::string w = Word(rng_);
            // Plain ASCII arithmetic works here because every syllable starts with a lowercase
            // letter.
            if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            s += w;
            s += (i + 1 == words) ? (rng_.Below(4) == 0 ? ".\n" : ". ") : (rng_.Below(9) == 0 ? ", " : " ");
        }
    }

    void AppendLogLine(std::string& s) {
        static const char* const kMethods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
        static const char* const kPaths[] = {"/api/v1/items", "/api/v1/users", "/static/app.js", "/index.html",
                                             "/api/v2/orders", "/healthz", "/login", "/search"};
        static const int kStatus[] = {200, 200, 200, 200, 201, 204, 301, 304, 404, 500};
        // The clock moves on by 0 to 2 seconds per line, so times rise through a file as in a real
        // log, until the day wraps after 28 days.
        seconds_ += rng_.Below(3);
        char line[256];
        const int n = std::snprintf(line, sizeof line,
                                    "2026-03-%02u %02u:%02u:%02u.%03u host-%02u %s %s/%u?page=%u %d %u %u.%03us\n",
                                    1 + unsigned(seconds_ / 86400 % 28), unsigned(seconds_ / 3600 % 24),
                                    unsigned(seconds_ / 60 % 60), unsigned(seconds_ % 60), rng_.Below(1000),
                                    rng_.Below(16), kMethods[rng_.Below(6)], kPaths[rng_.Below(8)], rng_.Below(100000),
                                    rng_.Below(20), kStatus[rng_.Below(10)], rng_.Below(65536), rng_.Below(3),
                                    rng_.Below(1000));
        // snprintf's count leaves out the terminating zero, so only the text is appended. The
        // longest possible line stays well below the buffer's 256 bytes.
        s.append(line, static_cast<size_t>(n));
    }

    void AppendRecord(std::string& s) {
        static const char kNames[4][8] = {{'a', 'l', 'p', 'h', 'a'}, {'b', 'e', 't', 'a'}, {'g', 'a', 'm', 'm', 'a'},
                                          {'d', 'e', 'l', 't', 'a'}};
        // Zeroed first, so that the gaps the fields leave (byte 7, bytes 12 to 15 and 24 to 31)
        // hold zeros and not stray stack contents.
        char record[32] = {};
        // Counts from 1 in each file, since every file has its own ContentWriter.
        const uint32_t id = ++recordId_;
        const uint16_t small = static_cast<uint16_t>(rng_.Below(1000));
        const uint32_t value = 100000 + rng_.Below(5000);
        std::memcpy(record, &id, 4);
        std::memcpy(record + 4, &small, 2);
        record[6] = static_cast<char>(rng_.Below(8));
        std::memcpy(record + 8, &value, 4);
        // Each name is zero-padded to 8 bytes, so the copy always has a fixed length.
        std::memcpy(record + 16, kNames[rng_.Below(4)], 8);
        s.append(record, sizeof record);
    }

    void AppendRandom(std::string& s) {
        // 64 draws of 8 bytes add 512 bytes per call.
        for (int i = 0; i < 64; ++i) {
            const uint64_t v = rng_.Next();
            s.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }

    Kind kind_;
    Rng rng_;
    uint64_t seconds_ = 0;
    uint32_t recordId_ = 0;
};

// The seed travels with the file, so its content does not depend on how much was written for the
// files before it.
struct PlannedFile {
    CorpusFile file;
    Kind kind;
    uint64_t seed;
};

std::vector<PlannedFile> Plan(int64_t totalBytes) {
    Rng rng(20260301);
    std::vector<PlannedFile> files;
    int64_t total = 0;
    // Stops at the first file that reaches totalBytes, so the sum may exceed it by nearly one
    // file, up to 40 MiB. A total of 0 or less plans nothing. The running index in each name keeps
    // the names distinct across directories.
    for (int index = 0; total < totalBytes; ++index) {
        const Kind kind = KindFor(rng);
        const int64_t size = SizeFor(rng);
        char path[64];
        std::snprintf(path, sizeof path, "d%02u/s%02u/f%05d%s", rng.Below(8), rng.Below(6), index, ExtensionOf(kind));
        files.push_back({{path, size}, kind, rng.Next()});
        total += size;
    }
    return files;
}

std::string StampText(int64_t totalBytes) {
    std::ostringstream s;
    s << kCorpusVersion << ' ' << totalBytes;
    return s.str();
}

}  // namespace

std::vector<CorpusFile> CorpusLayout(int64_t totalBytes) {
    std::vector<CorpusFile> out;
    for (const PlannedFile& p : Plan(totalBytes)) out.push_back(p.file);
    return out;
}

int64_t EnsureCorpus(const std::string& dir, int64_t totalBytes) {
    // Planned even when the corpus exists, because the value returned is the real sum of sizes and
    // not the requested total.
    const std::vector<PlannedFile> plan = Plan(totalBytes);
    int64_t total = 0;
    for (const PlannedFile& p : plan) total += p.file.size;

    // The stamp lies beside the directory: /tmp/w/corpus gets /tmp/w/corpus.stamp, so it is not
    // archived with the corpus.
    const std::string stamp = fs::path(dir).string() + ".stamp";
    {
        std::ifstream in(stamp);
        std::string line;
        if (std::getline(in, line) && line == StampText(totalBytes)) return total;
    }
    // Deletes everything under dir, so dir must hold nothing but the corpus. Files of an earlier
    // plan would otherwise stay among the new ones.
    fs::remove_all(dir);
    for (const PlannedFile& p : plan) {
        const fs::path path = fs::path(dir) / p.file.relativePath;
        fs::create_directories(path.parent_path());
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
        ContentWriter(p.kind, p.seed).Write(out, p.file.size);
        // Buffered bytes may reach the disk only at the close, so a full disk can show up here
        // first.
        if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
    }
    // Written last, so a build that throws part-way leaves no stamp for this total and the next
    // call for it starts over.
    std::ofstream(stamp) << StampText(totalBytes) << '\n';
    return total;
}

}  // namespace orvuzip::bench
