// Exception classes of the platform layer. Every error the engine raises
// derives from Exception; its Message is the text that reaches hosts.
#pragma once

#include <exception>
#include <string>

namespace orvuzip {

class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    ~Exception() override;

    const char* what() const noexcept override;
    virtual const char* ClassName() const;

    std::string Message;
};

// Declares an exception class that adds nothing but its name.
#define ORVUZIP_DECLARE_EXCEPTION(Name, Base)                    \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    }

ORVUZIP_DECLARE_EXCEPTION(EListError, Exception);
ORVUZIP_DECLARE_EXCEPTION(EConvertError, Exception);
ORVUZIP_DECLARE_EXCEPTION(EAbstractError, Exception);
ORVUZIP_DECLARE_EXCEPTION(EStreamError, Exception);
ORVUZIP_DECLARE_EXCEPTION(EFCreateError, EStreamError);
ORVUZIP_DECLARE_EXCEPTION(EFOpenError, EStreamError);
ORVUZIP_DECLARE_EXCEPTION(EFilerError, EStreamError);
ORVUZIP_DECLARE_EXCEPTION(EReadError, EFilerError);
ORVUZIP_DECLARE_EXCEPTION(EWriteError, EFilerError);
ORVUZIP_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

// An input-output error with the operating system's error code.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode);
    const char* ClassName() const override;
    int ErrorCode;
};

// An operating-system error: the code and the system's text for it.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode);
    const char* ClassName() const override;
    int ErrorCode;
};

// The system's text for an error code (errno value).
std::string SysErrorMessage(int errorCode);

// The last operating-system error of this thread, as the platform keeps it.
int GetLastError();
void SetLastError(int errorCode);

// Raises EOSError for the last operating-system error.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseOSError(int errorCode);

}  // namespace orvuzip
