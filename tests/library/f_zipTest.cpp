// The exports called in this process, where the platform's message pump hook
// can raise a failure that is not one of the engine's exceptions: it passes
// the job's handler, and the export returns false with the buffer as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/orvuzip.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::TempDir;

// Sets the message pump hook for the life of the object.
class ScopedPumpHook {
public:
    explicit ScopedPumpHook(MessagePumpHook hook) { SetMessagePumpHook(std::move(hook)); }
    ~ScopedPumpHook() { SetMessagePumpHook(nullptr); }
    ScopedPumpHook(const ScopedPumpHook&) = delete;
    ScopedPumpHook& operator=(const ScopedPumpHook&) = delete;
};

struct CallResult {
    bool result;
    std::string buffer;  // the whole buffer, terminator and canaries included
};

CallResult CallExport(bool (*fn)(char**), const std::string& params) {
    std::vector<char> buffer(params.size() + 4096, '\xA5');
    std::copy(params.begin(), params.end(), buffer.begin());
    buffer[params.size()] = '\0';
    char* pointer = buffer.data();
    const bool result = fn(&pointer);
    return {result, std::string(buffer.begin(), buffer.end())};
}

int TempNamesIn(const std::string& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".tmp") ++count;
    return count;
}

std::string Untouched(const std::string& params) {
    std::string buffer = params + '\0';
    buffer.append(4096 - 1, '\xA5');
    return buffer;
}

TEST(Exports, ForeignFailureInCompressLeavesTheBuffer) {
    TempDir dir;
    test::WriteFileBytes(dir / "a.txt", test::RandomBytes(1 << 16, 3));
    const std::string params = "SourceFiles=" + dir / "a.txt" + ";TargetFile=" + dir / "out/x.zip";
    const ScopedPumpHook hook([]() -> bool { throw std::runtime_error("not the engine's"); });
    const CallResult call = CallExport(&Compress, params);
    EXPECT_FALSE(call.result);
    EXPECT_TRUE(call.buffer == Untouched(params)) << call.buffer.c_str();
    EXPECT_FALSE(FileExists(dir / "out/x.zip"));
    EXPECT_EQ(TempNamesIn(dir / "out"), 0);  // the build removed its archive
}

TEST(Exports, ForeignFailureInUnCompressMovesTheArchiveBack) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    test::WriteFileBytes(dir / "inner/a.zip", test::RandomBytes(1 << 18, 5));
    ASSERT_EQ(test::RunCommand("cd " + test::ShellQuote(dir / "inner") + " && zip -q -X ../a.zip a.zip").exitCode, 0);
    const std::string archive = test::ReadFileBytes(dir / "a.zip");

    // The entry a.zip would land on its archive, which is moved aside before
    // extraction; the hook fails as soon as it has gone.
    const std::string first = dir / "a.zip";
    const ScopedPumpHook hook([&first]() -> bool {
        if (!PathExists(first)) throw std::runtime_error("not the engine's");
        return false;
    });
    const std::string params = "SourceFile=" + first + ";TargetFiles=";
    const CallResult call = CallExport(&UnCompress, params);
    EXPECT_FALSE(call.result);
    EXPECT_TRUE(call.buffer == Untouched(params)) << call.buffer.c_str();
    EXPECT_EQ(test::ReadFileBytes(first), archive);
    EXPECT_EQ(TempNamesIn(dir.Path()), 0);
}

}  // namespace
}  // namespace orvuzip
