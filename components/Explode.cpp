#include "components/Explode.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>

#include "archive/zsStrings.h"

namespace orvuzip {

namespace {

using TLengthCounts = std::array<uint32_t, kMaxCodeLength + 1>;

// Places the codes of one tree, in canonical order, into its tables. The
// current code is kept bit-reversed (its first bit lowest), which is also how
// the tables are indexed.
class THuffmanBuilder {
public:
    THuffmanBuilder(THuffmanTable& table, const TLengthCounts& counts, int rootBits, int longest,
                    uint16_t simpleCount, std::span<const uint16_t> bases, std::span<const uint16_t> extras)
        : table_(table), counts_(counts), l_(rootBits), g_(longest), s_(simpleCount), bases_(bases), extras_(extras) {}

    // Places the codes of length k, one symbol after another; once the
    // symbols are used up, the dummy codes that fill the code space.
    void PlaceCodes(int k, std::span<const uint16_t> symbols) {
        for (int left = counts_[k]; left > 0; --left) {
            while (k > w_ + l_) Descend(k, left);
            THuffmanEntry entry = NextEntry(symbols);
            entry.b = static_cast<uint8_t>(k - w_);
            const uint32_t start = tableStart_[h_];
            for (uint32_t j = code_ >> w_; j < tableSize_[h_]; j += 1u << (k - w_)) table_.At(start + j) = entry;
            AdvanceCode(k);
            while ((code_ & ((1u << w_) - 1)) != pattern_[h_]) {
                --h_;
                w_ -= l_;
            }
        }
    }

private:
    // A table one level down for the code of length k, sized to the codes
    // that remain for it; linked from the table above.
    void Descend(int k, int left) {
        ++h_;
        w_ += l_;
        const int z = std::min(g_ - w_, l_);
        int j = k - w_;
        uint32_t f = 1u << j;
        if (f > static_cast<uint32_t>(left) && j < z) {
            f -= static_cast<uint32_t>(left);
            int length = k;
            while (++j < z) {
                f <<= 1;
                ++length;
                if (f <= counts_[length]) break;
                f -= counts_[length];
            }
        }
        tableSize_[h_] = 1u << j;
        tableStart_[h_] = table_.AddTable(tableSize_[h_]);
        pattern_[h_] = code_ & ((1u << w_) - 1);
        if (h_ > 0) {
            THuffmanEntry& link = table_.At(tableStart_[h_ - 1] + (code_ >> (w_ - l_)));
            link.e = static_cast<uint8_t>(kHuffmanSimpleValue + j);
            link.b = static_cast<uint8_t>(l_);
            link.v = tableStart_[h_];
        }
    }

    THuffmanEntry NextEntry(std::span<const uint16_t> symbols) {
        THuffmanEntry entry;
        if (next_ >= symbols.size()) return entry;  // a dummy: invalid
        const uint16_t symbol = symbols[next_++];
        if (symbol < s_) {
            entry.e = kHuffmanSimpleValue;
            entry.v = symbol;
        } else {
            entry.e = static_cast<uint8_t>(extras_[symbol - s_]);
            entry.v = bases_[symbol - s_];
        }
        return entry;
    }

    // The next code of length k in bit-reversed order.
    void AdvanceCode(int k) {
        uint32_t bit = 1u << (k - 1);
        while (code_ & bit) {
            code_ ^= bit;
            bit >>= 1;
        }
        code_ ^= bit;
    }

    THuffmanTable& table_;
    const TLengthCounts& counts_;
    const int l_;
    const int g_;
    const uint16_t s_;
    std::span<const uint16_t> bases_;
    std::span<const uint16_t> extras_;

    int h_ = -1;     // current table level
    int w_ = -l_;    // code bits resolved by the levels above the current table
    uint32_t code_ = 0;
    size_t next_ = 0;  // next symbol to place
    std::array<uint32_t, kMaxCodeLength + 1> tableStart_{};
    std::array<uint32_t, kMaxCodeLength + 1> tableSize_{};
    std::array<uint32_t, kMaxCodeLength + 1> pattern_{};
};

// The free codes left in the code space, or -1 when the lengths
// over-subscribe it.
int FreeCodes(const TLengthCounts& counts, int shortest, int longest) {
    int y = 1 << shortest;
    for (int j = shortest; j < longest; ++j) {
        y -= counts[j];
        if (y < 0) return -1;
        y <<= 1;
    }
    y -= counts[longest];
    return y < 0 ? -1 : y;
}

// The used symbols by length, and within a length in increasing order.
size_t SortSymbols(std::span<const uint16_t> lengths, const TLengthCounts& counts,
                   std::array<uint16_t, kMaxHuffmanCodes>& symbols) {
    std::array<uint16_t, kMaxCodeLength + 2> offsets{};
    for (int k = 1; k <= kMaxCodeLength; ++k) offsets[k + 1] = static_cast<uint16_t>(offsets[k] + counts[k]);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    return offsets[kMaxCodeLength + 1];
}

void ReportOutOfMemory(TDecoderRun& run) {
    run.ShowNotice(IDS_INFLATENOMEM, LoadZipStr(IDS_INFLATENOMEM), "Error", 0);
}

// ---- The decoding loops ----------------------------------------------------

// Base and extra-bit lists, by symbol.
template <uint16_t Step, uint16_t Offset>
constexpr std::array<uint16_t, 64> BaseList() {
    std::array<uint16_t, 64> list{};
    for (uint16_t s = 0; s < 64; ++s) list[s] = static_cast<uint16_t>(s * Step + Offset);
    return list;
}
constexpr auto kLengthBasesWithoutLiterals = BaseList<1, 2>();
constexpr auto kLengthBasesWithLiterals = BaseList<1, 3>();
constexpr auto kDistanceBases4K = BaseList<64, 1>();
constexpr auto kDistanceBases8K = BaseList<128, 1>();
constexpr std::array<uint16_t, 64> kExtraBits = [] {
    std::array<uint16_t, 64> list{};
    list[63] = 8;
    return list;
}();

constexpr uint16_t kLiteralLookupBits = 9;
constexpr uint16_t kLengthLookupBits = 7;
constexpr uint16_t kSmallDistanceLookupBits = 7;
constexpr uint16_t kLargeDistanceLookupBits = 8;
constexpr int64_t kLargeEntryThreshold = 200000;

using TExplodeWindow = TSlideWindow<kMaxBlock, &TDecoderRun::FlushSlideWindow>;

struct TExplodeTree {
    THuffmanTable Table;
    uint16_t LookupBits = 0;
};

// Reads a code-length list and builds its tree; false when either fails.
bool LoadTree(TDecoderRun& run, uint16_t symbolCount, uint16_t simpleCount, std::span<const uint16_t> bases,
              TExplodeTree& tree, uint16_t lookupBits) {
    std::array<uint16_t, 256> lengths{};
    const std::span<uint16_t> used(lengths.data(), symbolCount);
    if (ReadCodeLengths(run, used) != 0) return false;
    tree.LookupBits = lookupBits;
    const int result = BuildHuffmanTable(run, used, simpleCount, bases, kExtraBits, tree.Table, tree.LookupBits);
    return result == kHuffmanComplete && !tree.Table.Empty();
}

// The stream's bits, held by the decoding loop.
class TExplodeBits {
public:
    explicit TExplodeBits(TDecoderRun& run) : run_(run) {}

    // The next N bits (at most 16), as they stand.
    uint32_t Take(uint16_t n) {
        run_.NeedBits(n, buf_, count_);
        const uint32_t value = buf_ & MaskBits[n];
        TDecoderRun::DumpBits(n, buf_, count_);
        return value;
    }

    // One code through the tree, its bits matched in complemented form; the
    // leaf, or nullptr for an invalid code.
    const THuffmanEntry* Decode(const TExplodeTree& tree) {
        const THuffmanEntry* const base = tree.Table.Entries();
        run_.NeedBits(tree.LookupBits, buf_, count_);
        const THuffmanEntry* t = base + (~buf_ & MaskBits[tree.LookupBits]);
        while (t->e > kHuffmanSimpleValue) {
            if (t->e == kHuffmanInvalid) return nullptr;
            TDecoderRun::DumpBits(t->b, buf_, count_);
            const uint16_t bits = static_cast<uint16_t>(t->e - kHuffmanSimpleValue);
            run_.NeedBits(bits, buf_, count_);
            t = base + t->v + (~buf_ & MaskBits[bits]);
            assert(static_cast<size_t>(t - base) < tree.Table.Size());
        }
        TDecoderRun::DumpBits(t->b, buf_, count_);
        return t;
    }

private:
    TDecoderRun& run_;
    uint32_t buf_ = 0;
    uint16_t count_ = 0;
};

struct TExplodeTrees {
    TExplodeTree Literals;
    TExplodeTree Lengths;
    TExplodeTree Distances;
};

// The loop of both variants: with the literal tree a literal is coded
// through it, without it a literal is its plain 8 bits.
template <bool WithLiterals>
void ExplodeLoop(TDecoderRun& run, const TExplodeTrees& trees, uint16_t distanceLowBits) {
    TExplodeWindow window(run);
    TExplodeBits bits(run);
    int64_t remaining = run.UncompressedLeft;
    while (remaining > 0) {
        if (bits.Take(1) == 1) {
            --remaining;
            if constexpr (WithLiterals) {
                const THuffmanEntry* literal = bits.Decode(trees.Literals);
                if (literal == nullptr) break;
                window.PutByte(static_cast<uint8_t>(literal->v));
            } else {
                window.PutByte(static_cast<uint8_t>(bits.Take(8)));
            }
        } else {
            uint32_t distance = bits.Take(distanceLowBits);
            const THuffmanEntry* distanceLeaf = bits.Decode(trees.Distances);
            if (distanceLeaf == nullptr) break;
            distance += distanceLeaf->v;
            const THuffmanEntry* lengthLeaf = bits.Decode(trees.Lengths);
            if (lengthLeaf == nullptr) break;
            uint32_t length = lengthLeaf->v;
            if (lengthLeaf->e != 0) length += bits.Take(8);
            // The match is copied in full, even past what remained.
            remaining -= length;
            window.CopyMatch(distance, length);
        }
    }
    // Also after an invalid code: what was decoded before it goes out.
    window.Finish();
}

}  // namespace

uint32_t THuffmanTable::AddTable(uint32_t Count) {
    const auto start = static_cast<uint32_t>(entries_.size());
    entries_.resize(entries_.size() + Count);
    return start;
}

THuffmanEntry& THuffmanTable::At(uint32_t Index) {
    assert(Index < entries_.size());
    return entries_[Index];
}

int BuildHuffmanTable(TDecoderRun& Run, std::span<const uint16_t> Lengths, uint16_t S,
                      std::span<const uint16_t> Bases, std::span<const uint16_t> Extras,
                      THuffmanTable& Table, uint16_t& LookupBits) {
    Table.Clear();
    if (Lengths.size() > kMaxHuffmanCodes) return kHuffmanOversubscribed;
    TLengthCounts counts{};
    for (uint16_t length : Lengths) {
        if (length > kMaxCodeLength) return kHuffmanOversubscribed;
        ++counts[length];
    }
    if (counts[0] == Lengths.size()) {
        LookupBits = 0;
        return kHuffmanComplete;
    }
    // Every symbol from S up needs its base and extra bits.
    if (Lengths.size() > S && (Bases.size() < Lengths.size() - S || Extras.size() < Lengths.size() - S))
        return kHuffmanOversubscribed;

    int shortest = 1;
    while (counts[shortest] == 0) ++shortest;
    int longest = kMaxCodeLength;
    while (counts[longest] == 0) --longest;
    const int rootBits = std::clamp<int>(LookupBits, shortest, longest);
    LookupBits = static_cast<uint16_t>(rootBits);

    const int dummies = FreeCodes(counts, shortest, longest);
    if (dummies < 0) return kHuffmanOversubscribed;
    std::array<uint16_t, kMaxHuffmanCodes> symbols{};
    const size_t symbolCount = SortSymbols(Lengths, counts, symbols);
    counts[longest] += static_cast<uint32_t>(dummies);

    try {
        THuffmanBuilder builder(Table, counts, rootBits, longest, S, Bases, Extras);
        const std::span<const uint16_t> used(symbols.data(), symbolCount);
        for (int k = shortest; k <= longest; ++k) builder.PlaceCodes(k, used);
    } catch (const std::bad_alloc&) {
        Table.Clear();
        ReportOutOfMemory(Run);
        return kHuffmanOutOfMemory;
    }
    return dummies != 0 && longest != 1 ? kHuffmanIncomplete : kHuffmanComplete;
}

// Each byte of the list gives a length (low four bits + 1) and how many
// symbols in a row take it (high four bits + 1). Past the end of the data the
// last byte read comes again.
int ReadCodeLengths(TDecoderRun& Run, std::span<uint16_t> Lengths) {
    Run.ReadInputByte(Run.InByte);
    const int listBytes = (Run.InByte & 0xFF) + 1;
    size_t k = 0;
    for (int n = 0; n < listBytes; ++n) {
        Run.ReadInputByte(Run.InByte);
        const auto length = static_cast<uint16_t>((Run.InByte & 15) + 1);
        const size_t count = ((Run.InByte >> 4) & 15) + 1;
        if (k + count > Lengths.size()) return kCodeLengthsInvalid;
        std::fill_n(Lengths.begin() + static_cast<std::ptrdiff_t>(k), count, length);
        k += count;
    }
    return k == Lengths.size() ? 0 : kCodeLengthsInvalid;
}

void Explode(TDecoderRun& Run) {
    const bool withLiterals = (Run.GeneralPurposeFlags & 4) != 0;
    const bool largeDictionary = (Run.GeneralPurposeFlags & 2) != 0;
    const uint16_t distanceLookupBits =
        Run.CompressedLeft > kLargeEntryThreshold ? kLargeDistanceLookupBits : kSmallDistanceLookupBits;

    TExplodeTrees trees;
    if (withLiterals && !LoadTree(Run, 256, 256, {}, trees.Literals, kLiteralLookupBits)) return;
    const auto& lengthBases = withLiterals ? kLengthBasesWithLiterals : kLengthBasesWithoutLiterals;
    if (!LoadTree(Run, 64, 0, lengthBases, trees.Lengths, kLengthLookupBits)) return;
    const auto& distanceBases = largeDictionary ? kDistanceBases8K : kDistanceBases4K;
    if (!LoadTree(Run, 64, 0, distanceBases, trees.Distances, distanceLookupBits)) return;

    const uint16_t distanceLowBits = largeDictionary ? 7 : 6;
    if (withLiterals)
        ExplodeLoop<true>(Run, trees, distanceLowBits);
    else
        ExplodeLoop<false>(Run, trees, distanceLowBits);
    Run.FlushOutput();
}

}  // namespace orvuzip
