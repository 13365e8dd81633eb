/*
 * Spawns one benchmark command through the measuring program, reads back what that program
 * recorded, and turns the collected runs into summary lines. RunChild yields a ChildRun,
 * ChildRuns::Add gathers these per contender, and PrintRuns reduces them with Median and Best.
 * ParseBenchOptions stands apart and fills the settings a benchmark starts from.
 */
#include "bench/BenchChild.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orvuzip::bench {

ChildRun RunChild(const std::string& peakRss, const std::string& peakFile, const std::vector<std::string>& command) {
    std::vector<std::string> args = {peakRss, peakFile};
    args.insert(args.end(), command.begin(), command.end());
    // These pointers borrow the storage of args, so args must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns the default run, whose exit code of -1 cannot be taken for success.
    if (spawned != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit status and reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file holds two numbers in this order: peak KiB, then processor seconds. If it cannot be
    // opened, both stay 0.
    std::ifstream(peakFile) >> run.peakKiB >> run.cpuSeconds;
    return run;
}

void ChildRuns::Add(const ChildRun& run) {
    wall.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
    peakKiB = std::max(peakKiB, run.peakKiB);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void PrintRunsHeader() {
    std::printf("%-16s %10s %8s %12s %10s %10s\n", "run", "median s", "best s", "median CPU", "best CPU", "peak MiB");
}

void PrintRuns(const std::string& name, const ChildRuns& runs) {
    std::printf("%-16s %10.3f %8.3f %12.3f %10.3f %10.1f\n", name.c_str(), Median(runs.wall), Best(runs.wall),
                Median(runs.cpu), Best(runs.cpu), double(runs.peakKiB) / 1024);
}

BenchOptions ParseBenchOptions(int argc, char** argv, BenchOptions defaults, const std::string& workName) {
    BenchOptions options = defaults;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. A later --work replaces this whole path, workName included.
    options.work = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + workName;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The shift turns MiB into bytes: 320 becomes 335544320. A value that does not start with
        // a number makes stoll throw.
        if (arg.rfind("--corpus-mb=", 0) == 0) options.corpusBytes = std::stoll(arg.substr(12)) << 20;
        else if (arg.rfind("--rounds=", 0) == 0) options.rounds = std::stoi(arg.substr(9));
        else if (arg.rfind("--work=", 0) == 0) options.work = arg.substr(7);
        else throw std::runtime_error("unknown option " + arg);
    }
    return options;
}

}  // namespace orvuzip::bench
