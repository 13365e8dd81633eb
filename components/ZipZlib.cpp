/*
 * Pairs each successful zlib raw inflate or deflate set-up with exactly one end call, made either
 * by End or by the owner's destructor.
 */
#include "components/ZipZlib.h"

namespace orvuzip {

int ZLibCheck(int code) {
    if (code < 0) throw EZCompressionError("error");
    return code;
}

TInflateStream::TInflateStream() {
    // The macro passes zlib's own version text and stream size.
    ZLibCheck(inflateInit2(&stream_, -MAX_WBITS));
    active_ = true;
}

TInflateStream::~TInflateStream() {
    if (active_) inflateEnd(&stream_);
}

void TInflateStream::End() {
    if (!active_) return;
    // Cleared before the check, because ZLibCheck may throw and the destructor must not then end
    // the stream a second time.
    active_ = false;
    ZLibCheck(inflateEnd(&stream_));
}

TDeflateStream::TDeflateStream(int level) {
    ZLibCheck(deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    active_ = true;
}

TDeflateStream::~TDeflateStream() {
    if (active_) deflateEnd(&stream_);
}

void TDeflateStream::End() {
    if (!active_) return;
    active_ = false;
    ZLibCheck(deflateEnd(&stream_));
}

}  // namespace orvuzip
