// The zlib binding shared by the reader's inflater and the writer's deflater:
// its exceptions, the check that turns every negative zlib result into one,
// and owners that end a zlib stream on every exit path.
#pragma once

#include <zlib.h>

#include "platform/Exceptions.h"

namespace orvuzip {

ORVUZIP_DECLARE_EXCEPTION(EZLibError, Exception);
ORVUZIP_DECLARE_EXCEPTION(EZCompressionError, EZLibError);

// Returns code, or raises EZCompressionError "error" when it is negative.
int ZLibCheck(int code);

// A raw inflate stream (window bits -15) that is ended when the owner goes.
class TInflateStream {
public:
    TInflateStream();
    ~TInflateStream();
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    z_stream& Stream() { return stream_; }
    // Ends the stream now and checks the result.
    void End();

private:
    z_stream stream_{};
    bool active_ = false;
};

// A raw deflate stream (window bits -15, memory level 8, default strategy)
// at the given level, ended when the owner goes.
class TDeflateStream {
public:
    explicit TDeflateStream(int level);
    ~TDeflateStream();
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    z_stream& Stream() { return stream_; }
    void End();

private:
    z_stream stream_{};
    bool active_ = false;
};

}  // namespace orvuzip
