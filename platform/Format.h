// printf-like formatting of the few message formats the engine uses:
// %s, %d, %u and %x with optional "-", "0", width and precision, and %%.
// Arguments are type-safe; a mismatched or missing argument formats as empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvuzip {

class FormatArg {
public:
    FormatArg(int v) : isText_(false), number_(v) {}
    FormatArg(unsigned v) : isText_(false), number_(v) {}
    FormatArg(long v) : isText_(false), number_(v) {}
    FormatArg(unsigned long v) : isText_(false), number_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : isText_(false), number_(v) {}
    FormatArg(unsigned long long v) : isText_(false), number_(static_cast<int64_t>(v)) {}
    FormatArg(const char* v) : isText_(true), text_(v ? v : "") {}
    FormatArg(const std::string& v) : isText_(true), text_(v) {}
    FormatArg(std::string_view v) : isText_(true), text_(v) {}

    bool IsText() const { return isText_; }
    int64_t Number() const { return number_; }
    std::string_view Text() const { return text_; }

private:
    bool isText_;
    int64_t number_ = 0;
    std::string_view text_;
};

std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace orvuzip
