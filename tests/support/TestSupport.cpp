/*
 * Gives the tests scratch directories, whole-file access, shell commands and temporary changes to
 * process state. TempDir, ScopedCurrentDir and ScopedUmask each take effect in the constructor and
 * undo it in the destructor, so nested ones unwind in reverse order. The current directory and the
 * umask belong to the whole process, so other threads see these changes too. Cleanup goes through
 * std::error_code overloads, while setup that fails in a constructor throws.
 */
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvuzip::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps base.back() valid.
    std::string base = (env && *env) ? env : "/tmp";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "orvuzip-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buffer.data()) + "/";
}

TempDir::~TempDir() { RemoveTree(path_); }

std::vector<uint32_t> FileModesIn(const std::string& dir) {
    std::vector<uint32_t> modes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) modes.push_back(st.st_mode & 0777);
    }
    return modes;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Read-only directories would keep their contents: give write access back first.
    if (fs::exists(fs::symlink_status(path, ec))) {
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The iterator enters a directory only on the next increment, so access granted here
            // already serves the descent. Symbolic links are left out because fs::permissions
            // follows them and would change a target outside the tree.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

void MakeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    const fs::path p(path);
    if (p.has_parent_path()) MakeDirs(p.parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets failbit on s, as nothing was inserted, but str() still returns
    // the empty string.
    s << in.rdbuf();
    return s.str();
}

std::string RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

CommandResult RunCommand(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same value as when popen
    // fails.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ShellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        // Closes the quoted part, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null").exitCode == 0;
}

std::string FixturesDir() {
    std::string dir = ORVUZIP_FIXTURES_DIR;
    if (dir.back() != '/') dir += '/';
    return dir;
}

// saved_ is set before the body runs, so it holds the old directory; if the change throws, there
// is nothing to restore.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) : saved_(fs::current_path().string()) {
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(saved_, ec);
}

ScopedUmask::ScopedUmask(uint32_t mask) : saved_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(saved_)); }

bool SetDefaultAcl(const std::string& dir, int owner, int group, int other) {
    // The kernel's form of a POSIX ACL: version 2, then tag, permission
    // bits and id of each entry, little-endian.
    std::string acl;
    // Appends the low bytes of value, lowest first: put(2, 4) gives 02 00 00 00.
    const auto put = [&acl](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    const struct {
        uint32_t tag;
        int perm;
    } entries[] = {{0x01, owner}, {0x04, group}, {0x20, other}};  // owner, owning group, others
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(static_cast<uint32_t>(e.perm), 2);
        // These three tags name no particular user or group, so the id is the undefined one, all
        // bits set. With the 4-byte header, three 8-byte entries make 28 bytes.
        put(0xFFFFFFFFu, 4);
    }
    return ::setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

}  // namespace orvuzip::test
