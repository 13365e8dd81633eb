#include "components/UnShrink.h"

#include <new>

namespace orvuzip {

namespace {

constexpr uint16_t kLeafMark = 0x8000;

void SetMark(int16_t& prefix) { prefix = static_cast<int16_t>(static_cast<uint16_t>(prefix) | kLeafMark); }
void ClearMark(int16_t& prefix) { prefix = static_cast<int16_t>(static_cast<uint16_t>(prefix) & ~kLeafMark); }
bool HasMark(int16_t prefix) { return (static_cast<uint16_t>(prefix) & kLeafMark) != 0; }

// One shrunk entry being decoded: the tables in the run's SlideBuffer and the
// decoder's own state.
class TUnShrinker {
public:
    explicit TUnShrinker(TDecoderRun& run) : run_(run), t_(*new (run.SlideBuffer.get()) TShrinkTables) {
        for (int code = kShrinkCodeLimit; code >= kShrinkEscapeCode; --code) t_.Prefix[code] = kShrinkFreeCode;
        for (int code = 0; code < 256; ++code) {
            t_.Prefix[code] = 0;
            t_.Suffix[code] = static_cast<uint8_t>(code);
        }
    }

    void Decode() {
        uint16_t code = 0;
        run_.ReadBits(codeSize_, code);
        // Without a literal to start from nothing can be decoded.
        if (run_.ZipEOF != 0 || code > 255) return;
        previous_ = code;
        finalByte_ = static_cast<uint8_t>(code);
        run_.OutputByte(finalByte_);
        while (ReadNextCode(code)) {
            const uint8_t* string = PushString(code);
            if (string == nullptr) return;
            run_.OutputBytes(string, static_cast<size_t>(StackEnd() - string));
            if (nextFree_ < kShrinkCodeLimit) DefineNextCode();
            previous_ = code;
        }
    }

private:
    uint8_t* StackEnd() { return t_.Stack + kShrinkCodeLimit; }

    // The next code after any escape sequences (256 followed by a subcode);
    // false at the end of the data, or when a subcode would widen the codes
    // past 13 bits.
    bool ReadNextCode(uint16_t& code) {
        run_.ReadBits(codeSize_, code);
        if (run_.ZipEOF != 0) return false;
        while (code == kShrinkEscapeCode) {
            uint16_t subcode = 0;
            run_.ReadBits(codeSize_, subcode);
            if (subcode == 1) {
                if (codeSize_ == kShrinkMaxCodeSize) return false;
                ++codeSize_;
            } else if (subcode == 2) {
                nextFree_ = ClearLeafCodes(t_, nextFree_);
            }
            run_.ReadBits(codeSize_, code);
            if (run_.ZipEOF != 0) return false;
        }
        return true;
    }

    // Assembles the string of code on the stack and returns its first byte;
    // nullptr when the string does not fit the stack or its chain of codes
    // ends in no literal (damaged data). A free code, in valid data the one
    // being defined by this very step, stands for the previous string
    // followed by its first byte.
    const uint8_t* PushString(int code) {
        uint8_t* top = StackEnd();
        if (t_.Prefix[code] == kShrinkFreeCode) {
            *--top = finalByte_;
            code = previous_;
        }
        while (code >= kShrinkFirstFreeCode) {
            if (top == t_.Stack) return nullptr;
            if (t_.Prefix[code] == kShrinkFreeCode) {
                *--top = finalByte_;
                code = previous_;
            } else {
                *--top = t_.Suffix[code];
                code = t_.Prefix[code];
            }
        }
        if (code > 255 || top == t_.Stack) return nullptr;
        finalByte_ = t_.Suffix[code];
        *--top = finalByte_;
        return top;
    }

    // The previous string followed by the first byte of the string just
    // decoded becomes the next free code; the next free code then moves on
    // to the next code that is still free.
    void DefineNextCode() {
        t_.Prefix[nextFree_] = static_cast<int16_t>(previous_);
        t_.Suffix[nextFree_] = finalByte_;
        do {
            ++nextFree_;
        } while (nextFree_ < kShrinkCodeLimit && t_.Prefix[nextFree_] != kShrinkFreeCode);
    }

    TDecoderRun& run_;
    TShrinkTables& t_;
    uint16_t codeSize_ = 9;
    int nextFree_ = kShrinkFirstFreeCode;
    int previous_ = 0;
    uint8_t finalByte_ = 0;
};

}  // namespace

void UnShrink(TDecoderRun& Run) {
    TUnShrinker(Run).Decode();
    Run.FlushOutput();
}

// Every code of the range is marked a leaf, the prefixes of the range lose
// their marks, and the codes still marked are freed. A prefix outside the
// range is left alone (it was never marked), and so is a free code: taking a
// mark off one would turn it into a code with a prefix past the tables.
int ClearLeafCodes(TShrinkTables& Tables, int NextFreeCode) {
    for (int code = kShrinkFirstFreeCode; code < NextFreeCode; ++code) SetMark(Tables.Prefix[code]);
    for (int code = kShrinkFirstFreeCode; code < NextFreeCode; ++code) {
        const int prefix = static_cast<uint16_t>(Tables.Prefix[code]) & ~kLeafMark;
        if (prefix >= kShrinkFirstFreeCode && prefix < NextFreeCode && Tables.Prefix[prefix] != kShrinkFreeCode)
            ClearMark(Tables.Prefix[prefix]);
    }
    for (int code = kShrinkFirstFreeCode; code < NextFreeCode; ++code)
        if (HasMark(Tables.Prefix[code])) Tables.Prefix[code] = kShrinkFreeCode;
    int lowestFree = kShrinkFirstFreeCode;
    while (lowestFree < kShrinkCodeLimit && Tables.Prefix[lowestFree] != kShrinkFreeCode) ++lowestFree;
    return lowestFree;
}

}  // namespace orvuzip
