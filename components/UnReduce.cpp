#include "components/UnReduce.h"


namespace orvuzip {

namespace {

// By compression factor 1 to 4; entry 0 serves no factor.
constexpr uint8_t kLengthMask[5] = {0, 127, 63, 31, 15};
constexpr uint8_t kDistanceShift[5] = {0, 7, 6, 5, 4};
constexpr uint8_t kDistanceMask[5] = {0, 1, 3, 7, 15};

constexpr int kMinMatch = 3;

using TReduceWindow = TSlideWindow<kReduceWindowSize, &TDecoderRun::FlushReduceWindow>;

uint8_t* FollowerSet(TDecoderRun& run, uint8_t value) {
    return run.SlideBuffer.get() + kReduceWindowSize + kFollowerSetSlot * value;
}

constexpr std::array<uint8_t, 64> kIndexWidths = [] {
    std::array<uint8_t, 64> widths{};
    for (int n = 0; n < 64; ++n) widths[n] = static_cast<uint8_t>(FollowerIndexWidth(n));
    return widths;
}();

// The next byte value, coded through the follower set of the value read
// before it. An index stays inside the set's slot (at most 6 bits for the 63
// members a set can have), also when it passes the set's length.
uint8_t ReadByteValue(TDecoderRun& run, const TFollowerSetLengths& lengths, uint8_t last) {
    const uint8_t setLength = lengths[last];
    if (setLength == 0 || ReadReduceBits(run, 1) == 1) return ReadReduceBits(run, 8);
    return FollowerSet(run, last)[ReadReduceBits(run, kIndexWidths[setLength & 63])];
}

// The escape machine: what the values after an escape byte mean.
enum class TEscapeState { Plain, Escaped, LengthByte, DistanceByte };

}  // namespace

void LoadFollowerSets(TDecoderRun& Run, TFollowerSetLengths& Lengths) {
    for (int x = 255; x >= 0; --x) {
        const uint8_t value = static_cast<uint8_t>(x);
        Lengths[value] = ReadReduceBits(Run, 6);
        uint8_t* members = FollowerSet(Run, value);
        for (int k = 0; k < Lengths[value]; ++k) members[k] = ReadReduceBits(Run, 8);
    }
}

void UnReduce(TDecoderRun& Run) {
    TFollowerSetLengths lengths{};
    LoadFollowerSets(Run, lengths);
    const int factor = Run.CompressionMethod - 1;
    if (factor < 1 || factor > 4) {
        Run.FlushOutput();
        return;
    }
    const uint8_t lengthMask = kLengthMask[factor];

    TReduceWindow window(Run);
    int64_t remaining = Run.UncompressedLeft;
    uint8_t last = 0;
    TEscapeState state = TEscapeState::Plain;
    uint8_t v = 0;
    uint32_t length = 0;
    while (remaining > 0) {
        const uint8_t c = ReadByteValue(Run, lengths, last);
        switch (state) {
        case TEscapeState::Plain:
            if (c == kReduceEscape) {
                state = TEscapeState::Escaped;
            } else {
                window.PutByte(c);
                --remaining;
            }
            break;
        case TEscapeState::Escaped:
            if (c == 0) {
                window.PutByte(kReduceEscape);
                --remaining;
                state = TEscapeState::Plain;
            } else {
                v = c;
                length = c & lengthMask;
                state = length == lengthMask ? TEscapeState::LengthByte : TEscapeState::DistanceByte;
            }
            break;
        case TEscapeState::LengthByte:
            length += c;
            state = TEscapeState::DistanceByte;
            break;
        case TEscapeState::DistanceByte: {
            const uint32_t distance = ((v >> kDistanceShift[factor]) & kDistanceMask[factor]) * 256u + c + 1;
            // The match is copied in full, even past what remained.
            remaining -= length + kMinMatch;
            window.CopyMatch(distance, length + kMinMatch);
            state = TEscapeState::Plain;
            break;
        }
        }
        last = c;
    }
    window.Finish();
    Run.FlushOutput();
}

}  // namespace orvuzip
