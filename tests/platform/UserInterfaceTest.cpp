#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Random.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

TEST(MessageBox, WithoutAHandlerGivesTheSafeAnswer) {
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_RETRYCANCEL), IDCANCEL);
}

TEST(MessageBox, HandlerSeesTextCaptionAndType) {
    std::string seen;
    SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned type) {
        seen = caption + "|" + text + "|" + std::to_string(type);
        return IDYES;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Confirm", MB_YESNO), IDYES);
    EXPECT_EQ(seen, "Confirm|Overwrite?|4");
    SetMessageBoxHandler(nullptr);
}

TEST(Dialogs, AreCancelledWithoutAHandler) {
    TOpenDialogRequest open;
    EXPECT_FALSE(ExecuteOpenDialog(open));
    TSelectDirectoryRequest select;
    EXPECT_FALSE(SelectDirectory(select));
    SetSelectDirectoryHandler([](TSelectDirectoryRequest& r) {
        r.Directory = "/tmp/x";
        return true;
    });
    EXPECT_TRUE(SelectDirectory(select));
    EXPECT_EQ(select.Directory, "/tmp/x");
    SetSelectDirectoryHandler(nullptr);
}

TEST(MessagePump, RunsTheHookAndSleepIsAHook) {
    int pumps = 0;
    SetMessagePumpHook([&] { return ++pumps == 2; });
    EXPECT_FALSE(PumpWindowMessages());
    EXPECT_TRUE(PumpWindowMessages());
    SetMessagePumpHook(nullptr);
    EXPECT_FALSE(PumpWindowMessages());
    unsigned slept = 0;
    SetSleepHook([&](unsigned ms) { slept += ms; });
    Sleep(5000);
    EXPECT_EQ(slept, 5000u);
    SetSleepHook(nullptr);
}

TEST(CodePage, SameCodePageByDefaultWesternPairOnRequest) {
    std::string name = "caf\xE9 \xC0";
    CharToOemA(name);
    EXPECT_EQ(name, "caf\xE9 \xC0");
    SetCodePageMode(cpWestern);
    CharToOemA(name);
    EXPECT_EQ(name, "caf\x82 ?");  // é is 0x82 in 437; À has no form there
    OemToCharA(name);
    EXPECT_EQ(name, "caf\xE9 ?");
    SetCodePageMode(cpSameCodePage);
}

TEST(Random, GeneratorStaysInRangeAndSystemSourceFills) {
    SetRandSeed(1);
    for (int i = 0; i < 1000; ++i) {
        const int r = Random(10000);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10000);
    }
    unsigned char bytes[32] = {};
    ASSERT_TRUE(SystemRandomBytes(bytes, sizeof bytes));
    int nonZero = 0;
    for (unsigned char b : bytes) nonZero += b != 0;
    EXPECT_GT(nonZero, 0);
}

}  // namespace
}  // namespace orvuzip
