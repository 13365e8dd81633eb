/*
 * Checks the CRC-32 routines and the password cipher of zip entries, first against known values
 * and zlib, then against real zip tools. The CRC tests work on the raw register and complement it
 * at the end, which makes it comparable with zlib's result. The cipher tests rest on one piece of
 * state, the three keys: a password sets them, each byte processed moves them on, and a header has
 * to be handled before its data with the same cipher object. The peer tests run in both
 * directions: archives made by zip are decrypted here, and archives built here are extracted by
 * unzip and Python.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/ZipCrypto.h"
#include "support/LittleEndian.h"
#include "support/TestSupport.h"

namespace orvuzip {
namespace {

using test::Get16;
using test::Get32;
using test::Put16;
using test::Put32;

using test::HaveTool;
using test::RandomBytes;
using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileBytes;

// UpdateCRC32Buffer returns the running register, so the final complement is made here. With no
// bytes the register stays at CRC32Initial and the result is 0.
uint32_t CRC32Of(std::string_view bytes) {
    return ~UpdateCRC32Buffer(CRC32Initial, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// zlib's crc32 does both complements itself, so it starts from 0 and its result matches the
// complemented register.
uint32_t ZlibCRC32(const char* p, size_t n) {
    return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// ---- CRC-32 ----------------------------------------------------------------

TEST(CRC32, TableIsTheStandardReflectedTable) {
    EXPECT_EQ(CRC32Table[0], 0u);
    EXPECT_EQ(CRC32Table[1], 0x77073096u);
    EXPECT_EQ(CRC32Table[255], 0x2D02EF8Du);
    const z_crc_t* zlibTable = ::get_crc_table();
    for (int n = 0; n < 256; ++n) EXPECT_EQ(CRC32Table[n], zlibTable[n]) << "entry " << n;
}

TEST(CRC32, CheckValuesAndLengthsThatChangeNothing) {
    EXPECT_EQ(CRC32Of("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC32Of(""), 0u);
    const char byte = 'x';
    // The register is an arbitrary value, not CRC32Initial, so a call that reset it instead of
    // returning it unchanged would show.
    EXPECT_EQ(UpdateCRC32Buffer(0x1234ABCDu, &byte, 0), 0x1234ABCDu);
    EXPECT_EQ(UpdateCRC32Buffer(0x1234ABCDu, &byte, -1), 0x1234ABCDu);
    EXPECT_EQ(UpdateCRC32Buffer(0x1234ABCDu, nullptr, 0), 0x1234ABCDu);
}

TEST(CRC32, MatchesZlibAtEveryLengthAndAlignment) {
    // The furthest read ends at offset 15 + length 69990 = 70005, inside the 70100 bytes. A longer
    // length or offset needs a larger buffer.
    const std::string data = RandomBytes(70100, 7);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (size_t n : {255u, 256u, 1023u, 4096u, 4101u, 65536u, 69990u}) lengths.push_back(n);
    // Sixteen consecutive offsets cover every start address modulo 16, wherever the string's
    // buffer happens to lie.
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n : lengths) {
            const char* p = data.data() + offset;
            EXPECT_EQ(~UpdateCRC32Buffer(CRC32Initial, p, static_cast<int64_t>(n)), ZlibCRC32(p, n))
                << "offset " << offset << ", length " << n;
        }
    }
}

TEST(CRC32, RunningRegisterOverPiecesEqualsOnePass) {
    const std::string data = RandomBytes(10007, 11);
    // The byte form and pieces of awkward sizes give the same register.
    uint32_t byByte = CRC32Initial;
    // The cast keeps a char of 128 or more from being sign-extended where char is signed.
    for (char c : data) byByte = UpdateCRC32Byte(static_cast<uint8_t>(c), byByte);
    uint32_t byPieces = CRC32Initial;
    // Piece sizes run 1, 4, 13, 40, 24, 73, 26 and so on. The + 1 keeps them above 0, so the loop
    // moves on, and the remainder keeps them at 97 or less. The position advances by the old size
    // before the next one is computed.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 97 + 1) {
        const size_t n = std::min(piece, data.size() - at);
        byPieces = UpdateCRC32Buffer(byPieces, data.data() + at, static_cast<int64_t>(n));
    }
    EXPECT_EQ(byByte, byPieces);
    EXPECT_EQ(~byByte, ZlibCRC32(data.data(), data.size()));
}

// ---- Cipher ----------------------------------------------------------------

TEST(ZipCipher, EmptyPasswordLeavesTheInitialKeys) {
    TZipCipher cipher;
    // Moves the keys off their starting values, so the test fails if InitKeys only continues from
    // the present state.
    cipher.UpdateKeys('a');
    cipher.InitKeys("");
    EXPECT_EQ(cipher.Keys(), (TZipKeys{0x12345678u, 0x23456789u, 0x34567890u}));
}

TEST(ZipCipher, PasswordBytesAreTakenAsTheyAre) {
    // A byte of 128 or more goes into the keys unchanged, not sign-extended
    // or converted.
    TZipCipher high, manual;
    high.InitKeys("\xE4");
    manual.InitKeys("");
    manual.UpdateKeys(0xE4);
    EXPECT_EQ(high.Keys(), manual.Keys());
    // 0xC4 and 0xE4 differ in a single bit, the one that separates upper and lower case in
    // Latin-1, so folding case would make the two key sets equal.
    TZipCipher other;
    other.InitKeys("\xC4");
    EXPECT_NE(high.Keys(), other.Keys());
}

TEST(ZipCipher, EncryptThenDecryptRestoresThePlainBytesAndKeys) {
    const std::string plain = RandomBytes(5000, 3);
    std::string data = plain;
    TZipCipher writer, reader;
    writer.InitKeys("secret");
    reader.InitKeys("secret");
    // Encrypted in pieces of 1234 and 3766 bytes but decrypted in one call below: the keys must
    // carry over from one call to the next.
    writer.EncryptBuffer(data.data(), 1234);
    writer.EncryptBuffer(data.data() + 1234, static_cast<int64_t>(data.size()) - 1234);
    EXPECT_NE(data, plain);
    reader.DecryptBuffer(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(data, plain);
    // Equal keys at the end show that both directions advance them by the plain byte, not by the
    // enciphered one.
    EXPECT_EQ(writer.Keys(), reader.Keys());

    // A wrong password raises no error in the buffer form; it just yields other bytes. Here only
    // the case of the last letter differs.
    TZipCipher wrong;
    wrong.InitKeys("secreT");
    std::string again = plain;
    // The writer's keys have moved on through the first 5000 bytes, so they must be set again
    // before a new message.
    writer.InitKeys("secret");
    writer.EncryptBuffer(again.data(), static_cast<int64_t>(again.size()));
    wrong.DecryptBuffer(again.data(), static_cast<int64_t>(again.size()));
    EXPECT_NE(again, plain);
}

TEST(ZipCipher, BufferFormsWithNoLengthChangeNothing) {
    for (int64_t len : {int64_t{0}, int64_t{-1}, int64_t{-100000}}) {
        std::string data = "abc";
        TZipCipher cipher;
        cipher.InitKeys("pw");
        const TZipKeys before = cipher.Keys();
        cipher.EncryptBuffer(data.data(), len);
        cipher.DecryptBuffer(data.data(), len);
        EXPECT_EQ(data, "abc");
        EXPECT_EQ(cipher.Keys(), before);
    }
}

TEST(ZipCipher, DecryptByteLeavesTheKeys) {
    TZipCipher cipher;
    cipher.InitKeys("pw");
    const TZipKeys before = cipher.Keys();
    // DecryptByte derives its value from the keys without advancing them, so repeated calls agree
    // until UpdateKeys is called.
    const uint8_t first = cipher.DecryptByte();
    EXPECT_EQ(cipher.DecryptByte(), first);
    EXPECT_EQ(cipher.Keys(), before);
}

TEST(ZipCipher, NewHeaderEndsWithTheCRCAndLeavesKeysForTheData) {
    const uint32_t crc = 0xA1B2C3D4u;
    TZipCipher writer;
    const TEncryptionHeader header = writer.NewEncryptionHeader("pw", crc);
    const std::string plain = "entry data";
    std::string data = plain;
    // No InitKeys in between: the data goes on with the keys as the header left them, and a reader
    // has to follow the same order.
    writer.EncryptBuffer(data.data(), static_cast<int64_t>(data.size()));

    TZipCipher reader;
    TEncryptionHeader copy = header;
    reader.InitKeys("pw");
    // Deciphers a copy by hand to see the header's plain bytes. Of the CRC 0xA1B2C3D4, bits 16 to
    // 23 (0xB2) land in byte 10 and the top eight (0xA1) in byte 11.
    reader.DecryptBuffer(copy.data(), EncryptionHeaderSize);
    EXPECT_EQ(copy[10], 0xB2u);
    EXPECT_EQ(copy[11], 0xA1u);

    // DecryptHeader sets the keys from the password again, so the reader's earlier use does not
    // matter. It returns the last plain byte and leaves the keys ready for the data.
    EXPECT_EQ(reader.DecryptHeader("pw", header), EncryptionCheckByte(0, crc, 0));
    reader.DecryptBuffer(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(data, plain);

    // The ten leading bytes come from the random source: two headers of the
    // same entry differ.
    TZipCipher second;
    EXPECT_NE(second.NewEncryptionHeader("pw", crc), header);
}

TEST(ZipCipher, EncryptHeaderAndDecryptHeaderAreInverse) {
    // EncryptHeader takes all twelve bytes from the caller, so the outcome is repeatable and the
    // last byte, 0xC3, is what DecryptHeader must return.
    const TEncryptionHeader plain{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x5A, 0xC3};
    TZipCipher writer, reader;
    const TEncryptionHeader enciphered = writer.EncryptHeader("pw", plain);
    EXPECT_NE(enciphered, plain);
    EXPECT_EQ(reader.DecryptHeader("pw", enciphered), 0xC3u);
    EXPECT_EQ(reader.Keys(), writer.Keys());
    // A second call starts afresh from the password.
    EXPECT_EQ(reader.DecryptHeader("pw", enciphered), 0xC3u);
}

TEST(ZipCipher, CheckByteComesFromTimeWithADataDescriptor) {
    struct Case {
        uint16_t flags;
        uint32_t crc;
        uint32_t dosDateTime;
        uint8_t expected;
    };
    // Bit 3 (0x0008) of the flags makes the choice. A data descriptor means the CRC may not be
    // known when the header is written, so the time stands in: 0x5A9BC3D4 has the low word 0xC3D4,
    // which gives 0xC3. The row with 0x0808 shows that another set bit does not disturb this.
    const Case cases[] = {
        {0x0001, 0x12345678u, 0x5A9BC3D4u, 0x12},  // CRC's high byte
        {0x0009, 0x12345678u, 0x5A9BC3D4u, 0xC3},  // bits 8 to 15 of the time word
        {0x0808, 0x12345678u, 0x00007F00u, 0x7F},
        {0x0000, 0xFF000000u, 0xFFFFFFFFu, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncryptionCheckByte(c.flags, c.crc, c.dosDateTime), c.expected) << "flags " << c.flags;
}

// ---- Against independent zip tools ---------------------------------------

std::string InflateRaw(const std::string& packed, size_t expectedSize) {
    z_stream z{};
    // Negative window bits select raw deflate data, without zlib's header and trailer, which is
    // how zip entries hold it.
    EXPECT_EQ(::inflateInit2(&z, -MAX_WBITS), Z_OK);
    // The spare byte gives inflate room to write even when the expected size is 0, and lets output
    // that is one byte too long show up in total_out.
    std::string out(expectedSize + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call, so Z_STREAM_END also confirms that the
    // output fitted.
    EXPECT_EQ(::inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    ::inflateEnd(&z);
    return out;
}

// The first entry of an archive, read from its local header: the fields the
// cipher needs and the bytes that follow the name and extra field.
struct FirstEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosDateTime = 0;
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    std::string data;  // encryption header and entry data
};

// Sizes and CRC are taken from the local header itself, so the archive must have them filled in
// there and not only in a data descriptor.
FirstEntry ReadFirstEntry(const std::string& zip) {
    EXPECT_EQ(Get32(zip, 0), 0x04034B50u);
    FirstEntry e;
    e.flags = Get16(zip, 6);
    e.method = Get16(zip, 8);
    e.dosDateTime = Get32(zip, 10);
    e.crc = Get32(zip, 14);
    // For an encrypted entry this size includes the encryption header.
    const uint32_t compressedSize = Get32(zip, 18);
    e.uncompressedSize = Get32(zip, 22);
    // The fixed part is 30 bytes, followed by the name and the extra field. The name f.dat without
    // an extra field would put the data at 35.
    const size_t dataAt = 30u + Get16(zip, 26) + Get16(zip, 28);
    e.data = zip.substr(dataAt, compressedSize);
    // substr shortens its result silently when the archive ends early; this comparison catches
    // that.
    EXPECT_EQ(e.data.size(), compressedSize);
    return e;
}

std::string HeaderPart(const std::string& data) { return data.substr(0, EncryptionHeaderSize); }

// Copies the full header size whatever the string's length, so the caller must have checked that
// enough bytes are there.
TEncryptionHeader AsHeader(const std::string& bytes) {
    TEncryptionHeader h{};
    std::memcpy(h.data(), bytes.data(), h.size());
    return h;
}

TEST(ZipCipherPeer, DecryptsWhatInfoZipEncrypted) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* label;
        std::string content;
        // Goes into the shell command unquoted, so that an empty value adds no argument.
        const char* zipOptions;
        std::string password;
    };
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"deflated text", text, "", "secret"},
        {"stored random bytes", RandomBytes(5000, 5), "-0", "secret"},
        {"empty file", "", "", "secret"},
        {"password with high bytes", text, "", "p\xE4ss\xD1\xB9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFileBytes(dir / "f.dat", c.content);
        const auto made = RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -q " + c.zipOptions + " -P " +
                                     ShellQuote(c.password) + " a.zip f.dat");
        ASSERT_EQ(made.exitCode, 0) << made.output;

        FirstEntry e = ReadFirstEntry(ReadFileBytes(dir / "a.zip"));
        ASSERT_TRUE(e.flags & 1) << "entry not encrypted";
        ASSERT_GE(e.data.size(), static_cast<size_t>(EncryptionHeaderSize));

        TZipCipher cipher;
        // Must come before the body is decrypted: it leaves the keys at the first data byte.
        const uint8_t check = cipher.DecryptHeader(c.password, AsHeader(HeaderPart(e.data)));
        EXPECT_EQ(check, EncryptionCheckByte(e.flags, e.crc, e.dosDateTime));

        std::string body = e.data.substr(EncryptionHeaderSize);
        cipher.DecryptBuffer(body.data(), static_cast<int64_t>(body.size()));
        // zip compresses first and encrypts afterwards, so decryption comes before inflating.
        // Method 8 is deflate; otherwise the body is taken as stored.
        const std::string content = e.method == 8 ? InflateRaw(body, e.uncompressedSize) : body;
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(CRC32Of(content), e.crc);

        TZipCipher wrong;
        // The returned check byte is ignored because a wrong password can match a single byte by
        // chance, about once in 256 tries.
        wrong.DecryptHeader(c.password + "x", AsHeader(HeaderPart(e.data)));
        std::string garbled = e.data.substr(EncryptionHeaderSize);
        wrong.DecryptBuffer(garbled.data(), static_cast<int64_t>(garbled.size()));
        // An empty file stored without data leaves nothing that could differ.
        if (!body.empty()) {
            EXPECT_NE(garbled, body);
        }
    }
}

struct StoredFile {
    std::string name;
    std::string content;
};

// A minimal archive of stored entries encrypted with the primitives under
// test: local headers without a data descriptor, the central directory and
// the end record.
std::string BuildEncryptedStoredZip(const std::vector<StoredFile>& files, const std::string& password) {
    constexpr uint32_t kDosDateTime = 0x5A9B7542u;
    constexpr uint16_t kEncryptedFlag = 0x0001;
    std::string zip, central;
    for (const StoredFile& f : files) {
        // The CRC covers the plain content, so it is taken before encryption, and the cipher
        // header needs it as well.
        const uint32_t crc = CRC32Of(f.content);
        const auto size = static_cast<uint32_t>(f.content.size());
        // Taken before anything of this entry is appended, as the central directory must point at
        // the start of the local header.
        const uint32_t offset = static_cast<uint32_t>(zip.size());

        TZipCipher cipher;
        const TEncryptionHeader header = cipher.NewEncryptionHeader(password, crc);
        std::string data = f.content;
        cipher.EncryptBuffer(data.data(), static_cast<int64_t>(data.size()));

        // Local and central headers share this run of fields in the same order, so one lambda
        // writes both and they cannot disagree.
        auto putCommon = [&](std::string& b) {
            Put16(b, 20);  // version needed to extract
            Put16(b, kEncryptedFlag);
            Put16(b, 0);   // stored
            Put32(b, kDosDateTime);
            Put32(b, crc);
            // The compressed size counts the 12 header bytes: small.txt with 13 bytes is recorded
            // as 25 compressed and 13 uncompressed.
            Put32(b, size + EncryptionHeaderSize);
            Put32(b, size);
            Put16(b, static_cast<uint32_t>(f.name.size()));
            Put16(b, 0);   // extra field length
        };
        Put32(zip, 0x04034B50u);
        putCommon(zip);
        zip += f.name;
        zip.append(reinterpret_cast<const char*>(header.data()), header.size());
        zip += data;

        Put32(central, 0x02014B50u);
        // The central record has this one extra field between its signature and the shared run.
        Put16(central, 20);  // version made by
        putCommon(central);
        Put16(central, 0);  // comment length
        Put16(central, 0);  // disk number
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central += f.name;
    }
    // Where the central directory will start: read after the last local entry and before the
    // directory is appended.
    const auto centralAt = static_cast<uint32_t>(zip.size());
    zip += central;
    Put32(zip, 0x06054B50u);
    Put16(zip, 0);
    Put16(zip, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same on a
    // single disk.
    Put16(zip, static_cast<uint32_t>(files.size()));
    Put16(zip, static_cast<uint32_t>(files.size()));
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, centralAt);
    Put16(zip, 0);
    return zip;
}

// The parameter is the password. SetUp builds a new archive for each test, so the peers never see
// each other's output.
class EncryptedZipForPeers : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        files_ = {{"empty.txt", ""}, {"small.txt", "hello, world\n"}, {"random.bin", RandomBytes(100000, 9)}};
        WriteFileBytes(dir_ / "enc.zip", BuildEncryptedStoredZip(files_, GetParam()));
    }

    void ExpectExtracted(const std::string& outDir) {
        // The directory and name are joined as they are, so outDir must end with a slash.
        for (const StoredFile& f : files_) EXPECT_EQ(ReadFileBytes(outDir + f.name), f.content) << f.name;
    }

    TempDir dir_;
    std::vector<StoredFile> files_;
};

TEST_P(EncryptedZipForPeers, InfoZipUnzipExtractsEveryEntry) {
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const auto run = RunCommand("unzip -q -P " + ShellQuote(GetParam()) + " " + ShellQuote(dir_ / "enc.zip") +
                                " -d " + ShellQuote(dir_ / "out"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectExtracted(dir_ / "out/");

    // Extracts into a directory of its own, so files from the successful run are not in the way
    // and unzip has no reason to ask about overwriting.
    const auto wrong = RunCommand("unzip -q -P " + ShellQuote(GetParam() + "x") + " " +
                                  ShellQuote(dir_ / "enc.zip") + " -d " + ShellQuote(dir_ / "wrong"));
    EXPECT_NE(wrong.exitCode, 0);
}

TEST_P(EncryptedZipForPeers, PythonZipfileExtractsEveryEntry) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const char* script =
        "import os, sys, zipfile\n"
        "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2], pwd=os.fsencode(sys.argv[3]))\n";
    // Python decodes its arguments to text; os.fsencode in the script turns the password back into
    // the original bytes, even where they are not valid UTF-8.
    const auto run = RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(dir_ / "enc.zip") + " " +
                                ShellQuote(dir_ / "py") + " " + ShellQuote(GetParam()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectExtracted(dir_ / "py/");
}

// The second password mixes a lone high byte, invalid as UTF-8, with the valid pair D1 B9, so a
// conversion between character sets would change the keys.
INSTANTIATE_TEST_SUITE_P(Passwords, EncryptedZipForPeers,
                         ::testing::Values(std::string("secret"), std::string("p\xE4ss\xD1\xB9")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, so they
                             // come from the index, not the password. A third password needs a
                             // name of its own here, as duplicates are rejected.
                             return info.index == 0 ? std::string("Ascii") : std::string("HighBytes");
                         });

}  // namespace
}  // namespace orvuzip
