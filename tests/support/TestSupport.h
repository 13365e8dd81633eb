// Helpers shared by the tests: a temporary directory that removes itself,
// whole-file reads and writes, and running the peer tools (zip, unzip,
// python3) as child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvuzip::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, ending in "/".
    const std::string& Path() const { return path_; }
    // Path() + relative.
    std::string operator/(const std::string& relative) const { return path_ + relative; }

private:
    std::string path_;
};

// Makes the parent directories of path as needed.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// The permission bits (0777) of each file in dir, in no set order.
std::vector<uint32_t> FileModesIn(const std::string& dir);

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t count, uint32_t seed);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};
// Runs a shell command line and collects its output.
CommandResult RunCommand(const std::string& commandLine);
// Quotes an argument for the shell.
std::string ShellQuote(const std::string& arg);
// True when a program of that name is on the PATH.
bool HaveTool(const std::string& name);
// Skips the test (GoogleTest's GTEST_SKIP) unless every peer tool named is on the PATH.
#define REQUIRE_TOOLS(...)                                                  \
    for (const char* tool : {__VA_ARGS__})                                  \
        if (!::orvuzip::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed"

// The test fixtures directory (tests/fixtures), ending in "/".
std::string FixturesDir();

// Changes the current directory for the life of the object.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::string saved_;
};

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(uint32_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    uint32_t saved_;
};

// Gives dir a default ACL of the owner's, the group's and others'
// permission bits (each 0 to 7), which files made new in it then take in
// place of the umask; false when the file system takes no ACLs.
bool SetDefaultAcl(const std::string& dir, int owner, int group, int other);

}  // namespace orvuzip::test
