/* The two calls of liborvuzip.so, for C and C++ hosts.
 *
 * Each call takes the address of the host's pointer to a zero-terminated
 * 8-bit parameter string: name=value items separated by ";", with "=" and
 * ";" inside names and values written as "&eq%" and "&lim%". Names are
 * matched without regard to the case of ASCII letters. Multi-line values
 * (file lists) separate their lines with CR LF, CR or LF.
 *
 *   Compress    reads "SourceFiles" (one file name, wildcard line or
 *               directory line per line) and "TargetFile" (the archive to
 *               create or replace).
 *   UnCompress  reads "SourceFile" (the archive) and "TargetFiles" (the
 *               destination directory, made when it does not exist; empty
 *               for the archive's own directory) and extracts every entry
 *               under its file name alone. On success it replaces
 *               "TargetFiles" with the paths of the entries, each line
 *               ending in CR LF (a byte below 0x20 in an entry's name shows
 *               as "_"; no file is made for such an entry).
 *   Both read  "BufferSize" (optional, decimal): the size of the caller's
 *               buffer in bytes, its terminating zero included.
 *
 * The result is true on success. On a failure while the call works it sets
 * "ResultMsgStr" to a GBK (code page 936) message, followed for exceptions
 * by the exception's English text, and returns false.
 *
 * The caller's contract:
 *   - The rewritten string is copied back into the caller's buffer, at the
 *     address *Param, followed by a zero byte.
 *   - Pass "BufferSize". Nothing is then written at or beyond that many
 *     bytes: a result that would not fit gives false, with "ResultMsgStr"
 *     set to a short message that names the size the result needs (for
 *     UnCompress, before anything is made or extracted); when even that
 *     would not fit, the buffer stays as it was. A "BufferSize" that is not
 *     a decimal number, an empty or bare one included, gives false, and the
 *     call does nothing.
 *   - Without "BufferSize", the buffer must hold the parameter string with
 *     its longest result set, that is the string passed in plus
 *     "ResultMsgStr=" with a message of a few hundred bytes and the file
 *     names it quotes, or, for UnCompress, plus the full path list (one
 *     destination path and CR LF per entry), which an archive's entries
 *     can make as long as they like.
 *   - The pointer itself is never changed. A null Param or *Param gives
 *     false and writes nothing; a failure that prevents the call from even
 *     starting its work gives false and leaves the buffer as it was.
 *   - Calls must not run at the same time: they share the process's random
 *     generator and the process-wide hooks (message box, message pump).
 *   - A call runs on the caller's thread and creates no threads.
 */
#ifndef ORVUZIP_H
#define ORVUZIP_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define ORVUZIP_EXPORT __attribute__((visibility("default")))
#else
#define ORVUZIP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

ORVUZIP_EXPORT bool Compress(char** Param);
ORVUZIP_EXPORT bool UnCompress(char** Param);

#ifdef __cplusplus
}
#endif

#endif /* ORVUZIP_H */
