// Exploding: the decoder of compression method 6 (imploded). The data holds
// two or three code-length lists (literals when present, match lengths,
// distances), each describing a Shannon-Fano tree, then a bit stream of
// literals and back-references into a 4 or 8 KiB dictionary. Bit 1 of the
// entry's flags selects the 8 KiB dictionary, bit 2 the literal tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "components/DecoderRun.h"

namespace orvuzip {

inline constexpr uint16_t kMaxHuffmanCodes = 288;
inline constexpr uint16_t kMaxCodeLength = 16;

// Kinds of table entry (THuffmanEntry::e).
inline constexpr uint8_t kHuffmanSimpleValue = 16;  // v is the symbol itself
inline constexpr uint8_t kHuffmanInvalid = 99;      // a code with no symbol
// 0 or 8: a leaf with a value from a base list and that many extra bits;
// 17 to 32: a link to a sub-table of e - 16 index bits.

struct THuffmanEntry {
    uint8_t e = kHuffmanInvalid;
    // The stream bits this entry consumes: for a leaf the code's length left
    // at this level, for a link the root width.
    uint8_t b = 0;
    // A leaf's value (literal, or base of a length or distance); a link's
    // sub-table, as the index of its first entry.
    uint32_t v = 0;
};

// The decoding tables of one tree: the root table first, its sub-tables
// behind it, all in one owned array.
class THuffmanTable {
public:
    bool Empty() const { return entries_.empty(); }
    const THuffmanEntry* Entries() const { return entries_.data(); }
    size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

    // Appends a table of Count invalid entries; returns the index of its first.
    uint32_t AddTable(uint32_t Count);
    THuffmanEntry& At(uint32_t Index);

private:
    std::vector<THuffmanEntry> entries_;
};

// Results of BuildHuffmanTable.
inline constexpr int kHuffmanComplete = 0;
inline constexpr int kHuffmanIncomplete = 1;      // tables built, invalid entries for the missing codes
inline constexpr int kHuffmanOversubscribed = 2;  // no tables made
inline constexpr int kHuffmanOutOfMemory = 3;     // no tables made; notice shown
// Result of ReadCodeLengths for a list that does not give exactly N lengths.
inline constexpr int kCodeLengthsInvalid = 4;

// Builds the tables of the canonical code of Lengths (at most 288 codes,
// lengths 0 to 16, 0 for an unused symbol). Symbols below S are their own
// values; a symbol s from S up takes Bases[s - S] and Extras[s - S].
// LookupBits is the wanted root width in, the width used out. Tables are
// indexed by the code's bits in stream order, the code's first bit lowest.
int BuildHuffmanTable(TDecoderRun& Run, std::span<const uint16_t> Lengths, uint16_t S,
                      std::span<const uint16_t> Bases, std::span<const uint16_t> Extras,
                      THuffmanTable& Table, uint16_t& LookupBits);

// Fills Lengths (256 or 64 entries) from a code-length list read byte by byte
// from the input; 0, or kCodeLengthsInvalid when the list does not give
// exactly that many lengths.
int ReadCodeLengths(TDecoderRun& Run, std::span<uint16_t> Lengths);

// Decodes the run's current entry (method 6). A list or tree it cannot use
// (wrong count, over-subscribed or incomplete, or out of memory) ends the
// entry with no output; an invalid code in the stream ends it there.
void Explode(TDecoderRun& Run);

}  // namespace orvuzip
