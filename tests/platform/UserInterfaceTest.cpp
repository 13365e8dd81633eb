/*
 * Checks the replaceable hooks behind message boxes, dialogs, the message pump and sleeping, then
 * the text encoding and random number helpers. A hook stays installed until it is replaced, and
 * several of those here capture local variables by reference. Each must therefore be reset to
 * nullptr before its test returns, or a later call would reach dead variables. The resets also
 * bring back the answers given when no handler is set, which other tests expect.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Random.h"
#include "platform/UserInterface.h"

namespace orvuzip {
namespace {

TEST(MessageBox, WithoutAHandlerGivesTheSafeAnswer) {
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
    // With no one to ask, the answer is the button that declines: No, or Cancel where there is
    // one. Only a box with OK alone gives IDOK. The icon bit must not disturb that choice.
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
    // The handler takes the text before the caption, and the type arrives as the raw number;
    // MB_YESNO is 4.
    EXPECT_EQ(seen, "Confirm|Overwrite?|4");
    SetMessageBoxHandler(nullptr);
}

TEST(Dialogs, AreCancelledWithoutAHandler) {
    TOpenDialogRequest open;
    EXPECT_FALSE(ExecuteOpenDialog(open));
    TSelectDirectoryRequest select;
    EXPECT_FALSE(SelectDirectory(select));
    // The handler answers through the request it gets by reference; its return value tells whether
    // the user chose something.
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
    // The hook's result is passed on: the first call counts to 1 and gives false, the second
    // counts to 2 and gives true.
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

TEST(CodePage, OemTextBecomesUTF8) {
    const struct {
        std::string oem;
        std::string utf8;
    } cases[] = {
        {"plain ASCII\x01\x7F", "plain ASCII\x01\x7F"},
        {"caf\x82", "caf\xC3\xA9"},                          // é
        {"\x9E\xE1\xFF", "\xE2\x82\xA7\xC3\x9F\xC2\xA0"},  // peseta sign, sharp s, no-break space
        {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // box drawing
        {"", ""},
    };
    for (const auto& c : cases) {
        // OemToCharA rewrites its argument in place, so it works on a copy. The text can grow: the
        // three bytes 9E E1 FF become seven.
        std::string text = c.oem;
        OemToCharA(text);
        EXPECT_EQ(text, c.utf8);
        EXPECT_TRUE(IsUTF8(text));
    }
}

TEST(CodePage, WellFormedUTF8AndASCII) {
    // Rows sit on both sides of the limits: F4 8F BF BF is the last code point and passes, F4 90
    // 80 80 is one beyond and fails. Empty text counts as both ASCII and UTF-8.
    const struct {
        std::string text;
        bool ascii;
        bool utf8;
    } cases[] = {
        {"", true, true},
        {"a.txt", true, true},
        {"\xC3\xA9", false, true},
        {"\xE6\x97\xA5", false, true},
        {"\xF0\x9F\x93\x81", false, true},
        {"\xF4\x8F\xBF\xBF", false, true},   // U+10FFFF
        {"\xEF\xBF\xBF", false, true},        // U+FFFF
        {"\xE9", false, false},                 // Latin-1
        {"\xC3", false, false},                 // cut short
        {"\xE6\x97", false, false},
        {"\x80", false, false},                 // lone continuation
        {"\xC0\x80", false, false},            // overlong NUL
        {"\xE0\x80\xAF", false, false},       // overlong "/"
        {"\xF0\x8F\xBF\xBF", false, false},  // overlong
        {"\xED\xA0\x80", false, false},       // surrogate
        {"\xF4\x90\x80\x80", false, false},  // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false, false},
        {"\xC3\x28", false, false},            // bad continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsAscii(c.text), c.ascii);
        EXPECT_EQ(IsUTF8(c.text), c.utf8);
    }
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
    // The buffer began as zeros, and 32 random bytes that are all zero are practically impossible,
    // so one other value shows it was filled.
    for (unsigned char b : bytes) nonZero += b != 0;
    EXPECT_GT(nonZero, 0);
}

}  // namespace
}  // namespace orvuzip
