// Stand-ins for the user interface of the platform: the message box, the
// open-file and directory-selection dialogs, the window-message pump, Sleep
// and the screen cursor. Each goes through one process-wide hook that a host
// or a test can set. Without a hook, a message box writes "caption: text" to
// standard error and gives the safe answer at once, the dialogs are
// cancelled, the pump does nothing and Sleep sleeps.
#pragma once

#include <functional>
#include <string>

namespace orvuzip {

// Message box buttons, icons and default buttons.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_APPLMODAL = 0x0000;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;
inline constexpr unsigned MB_TYPEMASK = 0xF;

// Message box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
// The answer a message box of this type gives when nobody can answer it:
// OK for a notice, No for yes/no, Cancel where a Cancel button exists, Abort
// for abort/retry/ignore.
int SafeMessageBoxAnswer(unsigned type);
int MessageBoxA(void* owner, const std::string& text, const std::string& caption, unsigned type);

// The open-file dialog: the handler fills FileName and returns true, or
// returns false for a cancelled dialog.
struct TOpenDialogRequest {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    std::string InitialDir;
    std::string FileName;
    unsigned Options = 0;
};
using OpenDialogHandler = std::function<bool(TOpenDialogRequest& request)>;
void SetOpenDialogHandler(OpenDialogHandler handler);
bool ExecuteOpenDialog(TOpenDialogRequest& request);

// The directory-selection dialog, likewise. Options: the dialog may offer
// a new directory, creates one that was typed in, and asks before it does.
inline constexpr unsigned sdAllowCreate = 0x1;
inline constexpr unsigned sdPerformCreate = 0x2;
inline constexpr unsigned sdPrompt = 0x4;
struct TSelectDirectoryRequest {
    std::string Directory;
    unsigned Options = 0;
    int HelpContext = 0;
};
using SelectDirectoryHandler = std::function<bool(TSelectDirectoryRequest& request)>;
void SetSelectDirectoryHandler(SelectDirectoryHandler handler);
bool SelectDirectory(TSelectDirectoryRequest& request);

// The window-message pump. The hook runs once per pump; it returns true when
// it saw a quit request, which the pump reports.
using MessagePumpHook = std::function<bool()>;
void SetMessagePumpHook(MessagePumpHook hook);
bool PumpWindowMessages();

using SleepHook = std::function<void(unsigned milliseconds)>;
void SetSleepHook(SleepHook hook);
void Sleep(unsigned milliseconds);

// The screen cursor: only its value is kept; nothing is drawn.
inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;
int GetScreenCursor();
void SetScreenCursor(int cursor);

}  // namespace orvuzip
