// orvuzip-host: loads liborvuzip.so as any host would, calls one of its two
// exports with a parameter string, and prints the result and the rewritten
// string, with the GBK result message converted for the terminal.
//
//   orvuzip-host [-l LIBRARY] Compress -s 'SourceFiles=...;TargetFile=...'
//   orvuzip-host [-l LIBRARY] UnCompress -s 'SourceFile=...;TargetFiles=...'
//   orvuzip-host [-l LIBRARY] Compress TARGET SOURCE...
//   orvuzip-host [-l LIBRARY] UnCompress ARCHIVE [DESTINATION]
//
// The library is LIBRARY, else $ORVUZIP_LIBRARY, else the one of the build
// this program belongs to. Exit status: 0 when the call returned true, 1
// otherwise.
#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ExportFunction = bool (*)(char**);

constexpr size_t kBufferReserve = size_t(1) << 20;  // room for any result message

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: orvuzip-host [-l LIBRARY] Compress|UnCompress -s PARAMETERS\n"
                 "       orvuzip-host [-l LIBRARY] Compress TARGET SOURCE...\n"
                 "       orvuzip-host [-l LIBRARY] UnCompress ARCHIVE [DESTINATION]\n");
}

// "=" and ";" inside a value, as the parameter string writes them.
std::string EscapeParamText(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '=')
            out += "&eq%";
        else if (c == ';')
            out += "&lim%";
        else
            out += c;
    }
    return out;
}

std::string BuildCompressParams(const std::vector<std::string>& args) {
    std::string sources;
    for (size_t i = 1; i < args.size(); ++i) sources += args[i] + "\r\n";
    return "SourceFiles=" + EscapeParamText(sources) + ";TargetFile=" + EscapeParamText(args[0]);
}

std::string BuildUnCompressParams(const std::vector<std::string>& args) {
    const std::string dest = args.size() > 1 ? args[1] : std::string();
    return "SourceFile=" + EscapeParamText(args[0]) + ";TargetFiles=" + EscapeParamText(dest);
}

std::string ParamValue(const std::string& params, std::string_view name) {
    const std::string key = ";" + std::string(name) + "=";
    const std::string s = ";" + params;
    const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
    const auto at = std::search(s.begin(), s.end(), key.begin(), key.end(), same);
    if (at == s.end()) return std::string();
    const size_t from = static_cast<size_t>(at - s.begin()) + key.size();
    const size_t end = s.find(';', from);
    return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Params with "BufferSize" set to size: any such item given is dropped and
// the real size appended, so that the library never writes past the buffer.
std::string WithBufferSize(const std::string& params, size_t size) {
    const std::string_view name = "buffersize";
    std::string kept;
    size_t start = 0;
    while (start <= params.size()) {
        size_t end = params.find(';', start);
        if (end == std::string::npos) end = params.size();
        const std::string item = params.substr(start, end - start);
        const std::string itemName = item.substr(0, item.find('='));
        const bool sizeItem = std::equal(itemName.begin(), itemName.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (!sizeItem && !item.empty()) kept += (kept.empty() ? "" : ";") + item;
        start = end + 1;
    }
    return kept + (kept.empty() ? "" : ";") + "BufferSize=" + std::to_string(size);
}

// An ample buffer for the rewritten string: the result messages need little,
// the path list of UnCompress at most one destination path per entry, and
// every entry takes more than 46 bytes of its archive.
size_t AmpleBufferSize(const std::string& function, const std::string& params) {
    size_t size = kBufferReserve + 2 * params.size();
    if (function == "UnCompress") {
        struct stat st {};
        const std::string archive = ParamValue(params, "SourceFile");
        if (::stat(archive.c_str(), &st) == 0) {
            const size_t pathRoom = std::max(ParamValue(params, "TargetFiles").size(), archive.size()) + 8;
            size += static_cast<size_t>(st.st_size) * (2 + pathRoom / 46);
        }
    }
    return size;
}

// The terminal's character set, UTF-8 in the plain C locale.
std::string TerminalCodeset() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
}

// GBK text in the terminal's character set; bytes that do not convert pass
// unchanged.
std::string FromGbk(const std::string& gbk) {
    const iconv_t cd = iconv_open(TerminalCodeset().c_str(), "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    std::string out;
    std::vector<char> chunk(4 * gbk.size() + 16);
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* outPtr = chunk.data();
        size_t outLeft = chunk.size();
        const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), static_cast<size_t>(outPtr - chunk.data()));
        if (done == static_cast<size_t>(-1) && inLeft > 0) {  // not GBK: keep the byte
            out += *in++;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

// The rewritten string with the value of "ResultMsgStr" converted: the
// message is GBK, its leading Chinese text double-byte; what follows it
// (names, English text) stays as it is.
std::string ForTerminal(const std::string& params) {
    const std::string key = "ResultMsgStr=";
    const size_t at = params.find(key);
    if (at == std::string::npos) return params;
    const size_t from = at + key.size();
    size_t end = from;
    while (end + 1 < params.size() && static_cast<unsigned char>(params[end]) >= 0x81) end += 2;
    return params.substr(0, from) + FromGbk(params.substr(from, end - from)) + params.substr(end);
}

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string library;
    if (const char* env = std::getenv("ORVUZIP_LIBRARY")) library = env;
    if (args.size() >= 2 && args[0] == "-l") {
        library = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (library.empty()) library = ORVUZIP_DEFAULT_LIBRARY;
    if (args.size() < 2 || (args[0] != "Compress" && args[0] != "UnCompress")) {
        PrintUsage();
        return 1;
    }
    const std::string function = args[0];
    args.erase(args.begin());

    std::string params;
    if (args[0] == "-s" && args.size() == 2)
        params = args[1];
    else if (function == "Compress" && args.size() >= 2)
        params = BuildCompressParams(args);
    else if (function == "UnCompress" && args.size() <= 2)
        params = BuildUnCompressParams(args);
    else {
        PrintUsage();
        return 1;
    }

    const std::unique_ptr<void, LibraryCloser> handle(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        std::fprintf(stderr, "orvuzip-host: %s\n", dlerror());
        return 1;
    }
    const auto call = reinterpret_cast<ExportFunction>(dlsym(handle.get(), function.c_str()));
    if (call == nullptr) {
        std::fprintf(stderr, "orvuzip-host: %s\n", dlerror());
        return 1;
    }

    const size_t size = AmpleBufferSize(function, params);
    params = WithBufferSize(params, size);
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::calloc(size, 1)), &std::free);
    if (!buffer) {
        std::fprintf(stderr, "orvuzip-host: no memory for a buffer of %zu bytes\n", size);
        return 1;
    }
    std::memcpy(buffer.get(), params.c_str(), params.size() + 1);
    char* pointer = buffer.get();
    const bool result = call(&pointer);

    std::printf("%s: %s\n%s\n", function.c_str(), result ? "True" : "False", ForTerminal(pointer).c_str());
    return result ? 0 : 1;
}
