/*
 * Implements the exception classes and the last-error helpers, which keep no state of their own
 * but read and write errno.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace orvuzip {

Exception::Exception(std::string message) : Message(std::move(message)) {}
Exception::~Exception() = default;

const char* Exception::what() const noexcept { return Message.c_str(); }
const char* Exception::ClassName() const { return "Exception"; }

EInOutError::EInOutError(std::string message, int errorCode)
    : Exception(std::move(message)), ErrorCode(errorCode) {}
const char* EInOutError::ClassName() const { return "EInOutError"; }

EOSError::EOSError(std::string message, int errorCode)
    : Exception(std::move(message)), ErrorCode(errorCode) {}
const char* EOSError::ClassName() const { return "EOSError"; }

std::string SysErrorMessage(int errorCode) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    // A null text gives an empty string, as building a std::string from null is undefined.
    return text ? std::string(text) : std::string();
}

// errno belongs to the thread and later library calls may overwrite it, so read it right after the
// failure.
int GetLastError() { return errno; }
void SetLastError(int errorCode) { errno = errorCode; }

void RaiseOSError(int errorCode) {
    // Code 0 means no error was recorded, so a general message replaces the system's text.
    if (errorCode == 0)
        throw EOSError("A call to an OS function failed", 0);
    throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\n" +
                       SysErrorMessage(errorCode),
                   errorCode);
}

void RaiseLastOSError() { RaiseOSError(GetLastError()); }

}  // namespace orvuzip
