// The compress and uncompress jobs behind the library's two exports.
//
// A job reads the parameter string in the host's buffer and, where it
// reports something, writes the rewritten string back into that same
// buffer; it never changes the host's pointer. Each job creates its own
// component and frees it before it returns, so one instance serves one call
// and nothing survives into the next.
#pragma once

#include "platform/Persistent.h"

namespace orvuzip {

class TBaseCompress : public TObject {
public:
    const char* ClassName() const override;

    // Both raise EAbstractError here; TImplCompress gives the jobs.
    virtual bool Compress(char*& Param);
    virtual bool UnCompress(char*& Param);
};

class TImplCompress : public TBaseCompress {
public:
    const char* ClassName() const override;

    // Packs "SourceFiles" into a temporary archive beside "TargetFile" and
    // puts it in the target's place. True with the buffer untouched, or
    // false with "ResultMsgStr" set.
    bool Compress(char*& Param) override;
    // Extracts every entry of "SourceFile" flat into "TargetFiles". True
    // with "TargetFiles" replaced by the entries' paths, or false with
    // "ResultMsgStr" set.
    bool UnCompress(char*& Param) override;
};

}  // namespace orvuzip
