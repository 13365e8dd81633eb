/*
 * Expands a printf-like format string with a list of text or number arguments. Format copies plain
 * characters and passes each "%" field to ParseSpec, which reads it into a Spec, and then to
 * Convert, which renders the next argument. Padding to the width comes last, in Format.
 */
#include "platform/Format.h"

#include <vector>

namespace orvuzip {
namespace {

struct Spec {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    // -1 means no precision was given, unlike ".0", which cuts text to nothing.
    int precision = -1;
    char conversion = 0;
};

// Reads the flags, width, precision and conversion after a "%".
size_t ParseSpec(std::string_view format, size_t i, Spec& spec) {
    // A 0 is a flag only before the first other digit; after that it belongs to the width, so
    // "%010d" gives zeroPad and width 10.
    for (; i < format.size(); ++i) {
        if (format[i] == '-') spec.leftAlign = true;
        else if (format[i] == '0') spec.zeroPad = true;
        else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        spec.width = spec.width * 10 + (format[i++] - '0');
    if (i < format.size() && format[i] == '.') {
        spec.precision = 0;
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            spec.precision = spec.precision * 10 + (format[i++] - '0');
    }
    if (i < format.size()) spec.conversion = format[i++];
    return i;
}

std::string Digits(uint64_t value, unsigned base) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // The test comes last so that zero still yields one digit, "0".
    do {
        out.insert(out.begin(), kDigits[value % base]);
        value /= base;
    } while (value != 0);
    return out;
}

std::string Convert(const Spec& spec, const FormatArg* arg) {
    if (arg == nullptr) return std::string();
    if (spec.conversion == 's') {
        std::string text(arg->IsText() ? std::string(arg->Text()) : std::to_string(arg->Number()));
        if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < text.size())
            text.resize(static_cast<size_t>(spec.precision));
        return text;
    }
    if (arg->IsText()) return std::string(arg->Text());
    const int64_t n = arg->Number();
    std::string sign;
    std::string digits;
    switch (spec.conversion) {
    case 'd':
        if (n < 0) sign = "-";
        // Subtracting as unsigned gives the right magnitude even for the lowest int64_t, whose
        // signed negation would overflow.
        digits = Digits(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n), 10);
        break;
    case 'u': digits = Digits(static_cast<uint32_t>(n), 10); break;
    // Negative numbers are shown as 32 bits, so -1 gives FFFFFFFF, while positive ones keep all 64
    // bits.
    case 'x': digits = Digits(static_cast<uint64_t>(n) & (n < 0 ? 0xFFFFFFFFull : ~0ull), 16); break;
    default: return std::string();
    }
    // The zeros go behind the sign: "%.3d" of -5 gives -005.
    if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision))
        digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
    return sign + digits;
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    std::vector<const FormatArg*> list;
    for (const FormatArg& a : args) list.push_back(&a);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Spec spec;
        i = ParseSpec(format, i + 1, spec);
        std::string field = Convert(spec, next < list.size() ? list[next] : nullptr);
        // Each field uses up one argument; once none are left a field renders as empty but is
        // still padded.
        ++next;
        if (static_cast<int>(field.size()) < spec.width) {
            const size_t pad = static_cast<size_t>(spec.width) - field.size();
            if (spec.leftAlign) field.append(pad, ' ');
            else if (spec.zeroPad && spec.conversion != 's') {
                // Zeros are inserted after a minus sign: -42 in "%06d" becomes -00042.
                const size_t at = (!field.empty() && field[0] == '-') ? 1 : 0;
                field.insert(at, pad, '0');
            } else field.insert(0, pad, ' ');
        }
        out += field;
    }
    return out;
}

}  // namespace orvuzip
