/*
 * Keeps the message texts in a constant table of number and text pairs and finds them by a linear
 * search. Callers get their own copy, which they may extend or pass to Format.
 */
#include "archive/zsStrings.h"

#include <string_view>

namespace orvuzip {
namespace {

// The view points at a string literal, which lives as long as the program, so the table owns no
// memory.
struct NumberedText {
    int id;
    std::string_view text;
};

// Some texts are pieces to be joined, so their leading or trailing blanks matter; those with %d
// need an argument, as Seek supplies for the invalid origin. Order is free, since the search
// compares numbers and does not index.
constexpr NumberedText kMessages[] = {
    {IDS_OPENZIPFILE, "Open a Zip File"},
    {IDS_ZIPFILEFILTER,
     "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*"},
    {IDS_CANCELDESTDIR, "User canceled Set Desination Directory"},
    {IDS_INDEXOUTOFRANGE, "Index %d is out of range"},
    {IDS_CANCELNEWDISK, "User canceled loading new disk"},
    {IDS_USERABORT, "User Aborted Operation"},
    {IDS_INCOMPLETEZIP, "Incomplete Zip File"},
    {IDS_NOTAZIPFILE, "Not a valid zip file!"},
    {IDS_INSERTDISK, "Please insert disk "},
    {IDS_OFMULTIDISKSET, " of the multi-disk set."},
    {IDS_CANCELZIPNAME, "User canceled setting zip file name."},
    {IDS_CANCELZIP, "User canceled Zip operation"},
    {IDS_SELECTFIXEDNAME, "Select a new name for the fixed file."},
    {IDS_ZIPFILESONLY, "Zip Files (*.ZIP)"},
    {IDS_SEEKERROR, "Seek error"},
    {IDS_INVALIDSEEKORIGIN, "Invalid seek origin (%d)"},
    {IDS_PUTBACKOVERFLOW, "Putback overflow"},
    {IDS_INFLATENOMEM, "*** inflate out of memory ***"},
    {IDS_PREMATUREEOF, "Premature end of file reached"},
    {IDS_REPLACEFILE, "Replace existing file "},
    {IDS_FILEEXISTS, "File Exists Alert"},
    {IDS_UNKNOWNMETHOD, "Unknown Compression Method"},
    {IDS_ZIPERROR, "Zip Error"},
    {IDS_TOOBIG, "File is larger than uncompressed size!"},
    {IDS_COULDNOTCOPY, "Could not copy from "},
    {IDS_ERROR, "Error"},
    {IDS_NOROOM, "Not enough room to write archive"},
    {IDS_CANTCREATEZFC, "Cant create zip configuration file"},
    {IDS_ERRWRITEZFC, "Error writing zip configuration file"},
    {IDS_CANTWRITEUCF, "Cant write uncompressed file"},
    // IDS_SHORTREAD is asked for but has no text.
};

}  // namespace

// The first entry with the number wins, so a second one with the same number would never be found.
// An unlisted number raises no error, and an exception built from it would carry an empty text.
std::string LoadZipStr(int id) {
    for (const NumberedText& message : kMessages)
        if (message.id == id) return std::string(message.text);
    return std::string();
}

}  // namespace orvuzip
