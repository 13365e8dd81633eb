// The numbered message table shared by the support library and the
// components: texts raised in exceptions and shown in notices, looked up by
// number.
#pragma once

#include <string>

namespace orvuzip {

inline constexpr int IDS_OPENZIPFILE = 176;
inline constexpr int IDS_ZIPFILEFILTER = 177;
inline constexpr int IDS_CANCELDESTDIR = 178;
inline constexpr int IDS_INDEXOUTOFRANGE = 179;
inline constexpr int IDS_CANCELNEWDISK = 180;
inline constexpr int IDS_USERABORT = 181;
inline constexpr int IDS_INCOMPLETEZIP = 182;
inline constexpr int IDS_NOTAZIPFILE = 183;
inline constexpr int IDS_INSERTDISK = 184;
inline constexpr int IDS_OFMULTIDISKSET = 185;
inline constexpr int IDS_CANCELZIPNAME = 186;
inline constexpr int IDS_CANCELZIP = 187;
inline constexpr int IDS_SELECTFIXEDNAME = 188;
inline constexpr int IDS_ZIPFILESONLY = 189;
inline constexpr int IDS_SEEKERROR = 190;
inline constexpr int IDS_INVALIDSEEKORIGIN = 191;
inline constexpr int IDS_PUTBACKOVERFLOW = 192;
inline constexpr int IDS_INFLATENOMEM = 193;
inline constexpr int IDS_PREMATUREEOF = 194;
inline constexpr int IDS_REPLACEFILE = 195;
inline constexpr int IDS_FILEEXISTS = 196;
inline constexpr int IDS_UNKNOWNMETHOD = 197;
inline constexpr int IDS_ZIPERROR = 198;
inline constexpr int IDS_TOOBIG = 199;
inline constexpr int IDS_COULDNOTCOPY = 202;
inline constexpr int IDS_ERROR = 203;
inline constexpr int IDS_NOROOM = 204;
inline constexpr int IDS_CANTCREATEZFC = 205;
inline constexpr int IDS_ERRWRITEZFC = 206;
inline constexpr int IDS_CANTWRITEUCF = 207;
inline constexpr int IDS_SHORTREAD = 208;

// The text of message number id, exactly as stored (trailing blanks
// included); an empty string for a number without a text.
std::string LoadZipStr(int id);

}  // namespace orvuzip
