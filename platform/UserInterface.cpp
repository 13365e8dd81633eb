/*
 * Routes each user interface call to a handler held in one process-wide Hooks object and uses a
 * fixed fallback when that handler is empty. Setting an empty handler therefore brings the
 * fallback back. Nothing here locks, so hooks have to be set while no other thread uses them.
 */
#include "platform/UserInterface.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace orvuzip {
namespace {

struct Hooks {
    MessageBoxHandler messageBox;
    OpenDialogHandler openDialog;
    SelectDirectoryHandler selectDirectory;
    MessagePumpHook pump;
    SleepHook sleep;
    int cursor = crDefault;
};

// The static is built on the first call, so a setter that runs during static initialisation
// elsewhere still finds a constructed object.
Hooks& hooks() {
    static Hooks h;
    return h;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { hooks().messageBox = std::move(handler); }

int SafeMessageBoxAnswer(unsigned type) {
    // The mask drops the icon and default-button bits: MB_YESNO | MB_ICONQUESTION is 0x24, which
    // masks to 4 and gives IDNO.
    switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;  // OK/Cancel, Yes/No/Cancel, Retry/Cancel
    }
}

int MessageBoxA(void*, const std::string& text, const std::string& caption, unsigned type) {
    if (hooks().messageBox) return hooks().messageBox(text, caption, type);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return SafeMessageBoxAnswer(type);
}

void SetOpenDialogHandler(OpenDialogHandler handler) { hooks().openDialog = std::move(handler); }

bool ExecuteOpenDialog(TOpenDialogRequest& request) {
    // Without a handler the request stays as the caller filled it.
    return hooks().openDialog ? hooks().openDialog(request) : false;
}

void SetSelectDirectoryHandler(SelectDirectoryHandler handler) {
    hooks().selectDirectory = std::move(handler);
}

bool SelectDirectory(TSelectDirectoryRequest& request) {
    return hooks().selectDirectory ? hooks().selectDirectory(request) : false;
}

void SetMessagePumpHook(MessagePumpHook hook) { hooks().pump = std::move(hook); }

bool PumpWindowMessages() { return hooks().pump ? hooks().pump() : false; }

void SetSleepHook(SleepHook hook) { hooks().sleep = std::move(hook); }

void Sleep(unsigned milliseconds) {
    if (hooks().sleep) hooks().sleep(milliseconds);
    else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int GetScreenCursor() { return hooks().cursor; }
void SetScreenCursor(int cursor) { hooks().cursor = cursor; }

}  // namespace orvuzip
