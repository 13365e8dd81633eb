// Decode speed of the legacy methods on the fixture archives, beside Info-ZIP
// unzip on the same archives (methods 1 and 6; it has no decoder for 2 to 5).
//   BM_Decode     every entry of the archive through the engine's decoders,
//                 in memory, with the CRC-32 of the output (stored entries
//                 copied), as the extraction run does it
//   BM_UnzipPipe  wall time of "unzip -p archive > /dev/null"
//   BM_UnzipList  wall time of "unzip -l archive": the tool's start-up and
//                 directory read alone, to set against BM_UnzipPipe
// Bytes per second count the uncompressed bytes of all entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/ZipCrypto.h"
#include "support/DecoderTestRun.h"

extern char** environ;

namespace {

using orvuzip::test::TLocalEntry;

std::string ArchivePath(const std::string& name) { return std::string(ORVUZIP_FIXTURES_DIR) + "/legacy/" + name; }

std::vector<TLocalEntry> LoadEntries(const std::string& name) {
    std::ifstream in(ArchivePath(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return orvuzip::test::ReadLocalEntries(bytes.str());
}

int64_t UncompressedBytes(const std::vector<TLocalEntry>& entries) {
    int64_t total = 0;
    for (const auto& entry : entries) total += entry.UncompressedSize;
    return total;
}

void BM_Decode(benchmark::State& state, const std::string& archive) {
    const auto entries = LoadEntries(archive);
    orvuzip::test::TMemoryDecoderRun run;
    run.KeepOutput = false;
    for (auto _ : state) {
        for (const auto& entry : entries) {
            if (entry.Method == 0) {
                uint32_t crc = orvuzip::UpdateCRC32Buffer(orvuzip::CRC32Initial, entry.Data.data(),
                                                          static_cast<int64_t>(entry.Data.size()));
                benchmark::DoNotOptimize(crc);
                continue;
            }
            run.Start(entry.Method, entry.Flags, entry.Data, entry.UncompressedSize);
            orvuzip::test::RunLegacyDecoder(run);
            if (run.OutputCRC() != entry.CRC) state.SkipWithError("CRC mismatch");
        }
    }
    state.SetBytesProcessed(state.iterations() * UncompressedBytes(entries));
}

// Runs unzip with the arguments, its output and messages to /dev/null.
bool RunUnzip(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> owned = args;
    owned.insert(owned.begin(), "unzip");
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "unzip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_UnzipPipe(benchmark::State& state, const std::string& archive) {
    const int64_t bytes = UncompressedBytes(LoadEntries(archive));
    for (auto _ : state)
        if (!RunUnzip({"-p", ArchivePath(archive)})) state.SkipWithError("unzip failed");
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_UnzipList(benchmark::State& state, const std::string& archive) {
    for (auto _ : state)
        if (!RunUnzip({"-l", ArchivePath(archive)})) state.SkipWithError("unzip failed");
}

const char* const kUnzipArchives[] = {"hw-shrink.zip", "za-shrink.zip", "hw-implode-4k-lit.zip",
                                      "hw-implode-4k-nolit.zip", "hw-implode-8k-lit.zip",
                                      "hw-implode-8k-nolit.zip"};
const char* const kReduceArchives[] = {"za-reduce1.zip", "za-reduce2.zip", "za-reduce3.zip", "za-reduce4.zip",
                                       "hw-reduce4.zip"};

int RegisterBenchmarks() {
    for (const char* archive : kUnzipArchives) {
        benchmark::RegisterBenchmark((std::string("BM_Decode/") + archive).c_str(), BM_Decode, archive);
        benchmark::RegisterBenchmark((std::string("BM_UnzipPipe/") + archive).c_str(), BM_UnzipPipe, archive)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_UnzipList/") + archive).c_str(), BM_UnzipList, archive)
            ->UseRealTime();
    }
    for (const char* archive : kReduceArchives)
        benchmark::RegisterBenchmark((std::string("BM_Decode/") + archive).c_str(), BM_Decode, archive);
    return 0;
}

const int kRegistered = RegisterBenchmarks();

}  // namespace

BENCHMARK_MAIN();
