// File selection for the writer: the name tests over its pattern lists and
// the pieces of the path that an entry stores. The selection itself
// (TZipWriter::ExpandFilesList) is defined beside them in the source.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace orvuzip {

// Whether a line of Patterns matches FileName: a line holding "/" is matched
// against the whole name, any other line against the name part alone;
// ASCII letters in either are compared without regard to case.
bool MatchesNameList(const TStrings& Patterns, const std::string& FileName);

// A directory line's own name with its "/": "/data/sub/" gives "sub/"; the
// root gives "".
std::string OwnDirectoryName(std::string_view DirLine);

// Path without the delimiters it begins with: stored names are never absolute.
std::string WithoutRoot(std::string_view Path);

// A find-first on one name, closed when it goes.
struct TFoundFile {
    TFoundFile(const std::string& Name, int Attr) { found = FindFirst(Name, Attr, rec) == 0; }
    ~TFoundFile() {
        if (found) FindClose(rec);
    }
    TFoundFile(const TFoundFile&) = delete;
    TFoundFile& operator=(const TFoundFile&) = delete;

    TSearchRec rec;
    bool found = false;
};

}  // namespace orvuzip
