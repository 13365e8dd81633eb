/*
 * Checks the message table by looking texts up by number and comparing them to the letter, blanks
 * at either end included, because callers join them with names and numbers.
 */
#include <gtest/gtest.h>

#include "archive/zsStrings.h"

namespace orvuzip {
namespace {

TEST(MessageTable, TextsKeepTheirTrailingBlanks) {
    EXPECT_EQ(LoadZipStr(IDS_INSERTDISK), "Please insert disk ");
    EXPECT_EQ(LoadZipStr(IDS_OFMULTIDISKSET), " of the multi-disk set.");
    EXPECT_EQ(LoadZipStr(IDS_REPLACEFILE), "Replace existing file ");
    EXPECT_EQ(LoadZipStr(IDS_COULDNOTCOPY), "Could not copy from ");
    EXPECT_EQ(LoadZipStr(IDS_CANCELDESTDIR), "User canceled Set Desination Directory");
    EXPECT_EQ(LoadZipStr(IDS_ZIPFILEFILTER),
              "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*");
    EXPECT_EQ(LoadZipStr(176), "Open a Zip File");
    EXPECT_EQ(LoadZipStr(207), "Cant write uncompressed file");
}

// The loop covers 176 to 207, where 200 and 201 are gaps. Numbers outside that range give an empty
// string and raise nothing.
TEST(MessageTable, NumbersWithoutATextGiveAnEmptyString) {
    for (int id = 176; id <= 207; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(LoadZipStr(id).empty(), id == 200 || id == 201);
    }
    for (int id : {IDS_SHORTREAD, 0, 175, 209, -1}) EXPECT_EQ(LoadZipStr(id), "");
}

}  // namespace
}  // namespace orvuzip
