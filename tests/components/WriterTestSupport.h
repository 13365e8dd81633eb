// Helpers of the writer tests: building an archive from a list of lines and
// reading what the peers (unzip, Python's zipfile) make of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/ZipWriter.h"
#include "support/TestSupport.h"

namespace orvuzip::test {

// Runs one build of lines into archive with a fresh writer; setup adjusts
// the writer first.
template <class Setup>
int ZipLines(const std::string& archive, const std::vector<std::string>& lines, Setup setup) {
    TZipWriter writer(nullptr);
    for (const std::string& line : lines) writer.FilesList().Add(line);
    writer.SetZipName(archive);
    setup(writer);
    return writer.Zip();
}

inline int ZipLines(const std::string& archive, const std::vector<std::string>& lines) {
    return ZipLines(archive, lines, [](TZipWriter&) {});
}

// Runs body in a child process whose files may not grow past limit bytes
// (SIGXFSZ ignored, so that writes fail instead), as an unprivileged user
// when asNobody is set (the test must run as root for that). The result
// says how body ended: 0 normally, 1 by an exception of the platform's
// family, 2 when the child could not drop its privileges.
inline int RunInChild(const std::function<void()>& body, rlim_t limit, bool asNobody = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, SIG_IGN);
        int code = 0;
        try {
            body();
        } catch (const Exception&) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline CommandResult UnzipTest(const std::string& archive, const std::string& password = "") {
    std::string command = "unzip -tqq ";
    if (!password.empty()) command += "-P " + ShellQuote(password) + " ";
    return RunCommand(command + ShellQuote(archive));
}

// What "unzip -p" writes of one entry: its bytes, or what unzip said instead.
inline std::string Unzipped(const std::string& archive, const std::string& entry, const std::string& password = "") {
    std::string command = "unzip -p ";
    if (!password.empty()) command += "-P " + ShellQuote(password) + " ";
    return RunCommand(command + ShellQuote(archive) + " " + ShellQuote(entry)).output;
}

// One entry as Python's zipfile lists it.
struct PeerEntry {
    std::string name;
    int method = -1;
    int flags = 0;
    int64_t compressedSize = 0;
    int64_t size = 0;
    uint32_t crc = 0;
};

// What a Python script prints about archive, its one argument: a row a
// line, each line split into its fields at "|".
inline std::vector<std::vector<std::string>> PythonRows(const std::string& script, const std::string& archive) {
    const CommandResult r = RunCommand("python3 -c '" + script + "' " + ShellQuote(archive));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string>& row = rows.emplace_back();
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) row.push_back(field);
    }
    return rows;
}

inline std::vector<PeerEntry> PythonInfoList(const std::string& archive) {
    const auto rows = PythonRows(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.compress_type, i.flag_bits, i.compress_size, i.file_size, i.CRC, sep=\"|\")",
        archive);
    std::vector<PeerEntry> entries;
    for (const std::vector<std::string>& f : rows) {
        if (f.size() != 6) continue;
        entries.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoll(f[3]), std::stoll(f[4]),
                           static_cast<uint32_t>(std::stoul(f[5]))});
    }
    return entries;
}

// The names of the entries, in the order Python's zipfile lists them.
inline std::vector<std::string> PythonNames(const std::string& archive) {
    std::vector<std::string> names;
    for (const PeerEntry& e : PythonInfoList(archive)) names.push_back(e.name);
    return names;
}

// Python reads every named entry (entry name, file on disk) byte for byte
// equal to the file, and the archive holds no other entry. Empty output
// means success; anything else says what differed.
inline std::string PythonReadsBack(const std::string& archive,
                                   const std::vector<std::pair<std::string, std::string>>& expected,
                                   const std::string& password = "") {
    std::string command =
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "pwd = sys.argv[2].encode() or None\n"
        "pairs = sys.argv[3:]\n"
        "names = pairs[0::2]\n"
        "if sorted(z.namelist()) != sorted(names): print(\"names\", z.namelist())\n"
        "for name, path in zip(pairs[0::2], pairs[1::2]):\n"
        "    if z.read(name, pwd=pwd) != open(path, \"rb\").read(): print(\"differs\", name)\n"
        "' " +
        ShellQuote(archive) + " " + ShellQuote(password);
    for (const auto& [name, path] : expected) command += " " + ShellQuote(name) + " " + ShellQuote(path);
    const CommandResult r = RunCommand(command);
    return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

}  // namespace orvuzip::test
