#include "archive/zsMatch.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/StringUtils.h"

namespace orvuzip {
namespace {

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// The set of a star with a set.
struct StarCharSet {
    std::bitset<256> items;
    bool negated = false;
    bool Accepts(char c) const { return items[Byte(c)] != negated; }
};

// One star being matched against the rest of the text: the loop of
// attempts of MatchAfterStar, at text position j.
struct StarFrame {
    size_t star;       // pattern position of the "*"
    size_t cont;       // start of the continuation C in the pattern
    bool hasSet;
    StarCharSet set;
    size_t firstJ;     // where this frame's loop started
    size_t j;
};

constexpr int kPending = 0;

// Matching runs on an explicit stack of star frames instead of recursion, so
// no pattern can exhaust the call stack. A frame's loop that reaches a
// position another frame of the same star has already failed from fails
// too, since the loop from a position depends on nothing else; a success
// anywhere ends the whole match, so only failures need remembering.
class Matcher {
public:
    Matcher(std::string_view pattern, std::string_view text)
        : p_(LowerCase(pattern)), t_(LowerCase(text)) {}

    int Run() {
        if (p_ == "*") return kMatchValid;
        int value = MatchFrom(0, 0);
        while (!frames_.empty()) {
            int attempt = kPending;
            if (value == kPending) {
                StarFrame& frame = frames_.back();
                if (HasFailedFrom(frame.star, frame.j)) {
                    value = FinishFrame(kMatchAbort);
                    continue;
                }
                if (AttemptsAt(frame)) {
                    attempt = MatchFrom(frame.cont, frame.j);
                    if (attempt == kPending) continue;  // a later star carries on; its result comes back
                }
            } else {
                attempt = value;
            }
            value = AfterAttempt(attempt);
        }
        return value;
    }

private:
    bool PastPattern(size_t p) const { return p >= p_.size(); }
    bool PastText(size_t t) const { return t >= t_.size(); }

    // The pattern from p against the text from t: a result code, or
    // kPending with a star frame pushed whose result is the result.
    int MatchFrom(size_t p, size_t t) {
        while (!PastPattern(p)) {
            if (PastText(t)) return p_[p] == '*' && p + 1 == p_.size() ? kMatchValid : kMatchAbort;
            const char c = p_[p];
            if (c == '*') {
                if (p + 1 < p_.size() && p_[p + 1] == '<') {
                    StarCharSet set;
                    size_t q = p + 2;
                    if (!ParseStarCharSet(q, set)) return kMatchAbort;
                    return MatchAfterStar(p, q, true, set, t);
                }
                return MatchAfterStar(p, p, false, StarCharSet{}, t);
            }
            if (c == '<') {
                if (const int failure = MatchOneCharSet(p, t_[t]); failure != kPending) return failure;
                ++t;
                continue;
            }
            if (c != '?' && c != t_[t]) return kMatchLiteral;
            ++p;
            ++t;
        }
        return PastText(t) ? kMatchValid : kMatchEnd;
    }

    // A one-character set at p (the "<") against c: kPending with p past the
    // closing ">" when the set accepts c, otherwise kMatchRange or
    // kMatchPatternError.
    int MatchOneCharSet(size_t& p, char c) const {
        if (PastPattern(++p)) return kMatchPatternError;
        bool negated = false;
        if (p_[p] == '!' || p_[p] == '^') {
            negated = true;
            if (PastPattern(++p)) return kMatchPatternError;
        }
        if (p_[p] == '>') return kMatchPatternError;
        bool accepted = false;
        while (!accepted && p_[p] != '>') {
            const size_t low = p;
            size_t high = p;
            if (PastPattern(++p)) return kMatchPatternError;
            if (p_[p] == '-') {
                high = ++p;
                if (PastPattern(p) || p_[p] == '>') return kMatchPatternError;
                ++p;
            }
            if (PastPattern(p)) return kMatchPatternError;
            accepted = Byte(p_[low]) <= Byte(c) && Byte(c) <= Byte(p_[high]);
        }
        if (accepted == negated) return kMatchRange;
        if (accepted)
            while (!PastPattern(p) && p_[p] != '>') ++p;
        if (PastPattern(p)) return kMatchPatternError;
        ++p;
        return kPending;
    }

    // Reads the set of a star with a set, q being just after its "<"; q ends
    // after the closing ">". False when the set is empty or not closed.
    bool ParseStarCharSet(size_t& q, StarCharSet& set) const {
        if (PastPattern(q)) return false;
        if (p_[q] == '^' || p_[q] == '!') {
            set.negated = true;
            ++q;
        }
        for (;;) {
            if (PastPattern(q)) return false;
            if (p_[q] == '>') break;
            if (q + 1 < p_.size() && p_[q + 1] == '-') {
                if (q + 2 >= p_.size()) return false;
                for (unsigned b = Byte(p_[q]); b <= Byte(p_[q + 2]); ++b) set.items.set(b);
                q += 3;
            } else {
                set.items.set(Byte(p_[q]));
                ++q;
            }
        }
        ++q;
        return set.items.any();
    }

    // The start of a star's match against the non-empty rest of the text
    // from t. A plain star's continuation starts at the star itself and its
    // run of "*" and "?" is taken first.
    int MatchAfterStar(size_t star, size_t cont, bool hasSet, const StarCharSet& set, size_t t) {
        size_t i = cont;
        size_t j = t;
        if (!hasSet) {
            while (!PastText(j) && !PastPattern(i) && (p_[i] == '*' || p_[i] == '?')) {
                if (p_[i] == '?') ++j;
                ++i;
            }
            if (PastPattern(i)) return kMatchValid;  // the star absorbs the rest
            if (PastText(j)) return kMatchAbort;
        }
        if (HasFailedFrom(star, j)) return kMatchAbort;
        frames_.push_back(StarFrame{star, i, hasSet, set, j, j});
        return kPending;
    }

    // Whether the continuation is tried at the frame's position: where its
    // first character equals the text's, and wherever it starts with a set
    // or (after a star with a set) with "?" or "*".
    bool AttemptsAt(const StarFrame& frame) const {
        if (PastPattern(frame.cont)) return false;
        const char first = p_[frame.cont];
        return first == t_[frame.j] || first == '<' || first == '?' || first == '*';
    }

    // The top frame after its attempt at j: done, or absorbing t_[j] and
    // moving on (kPending).
    int AfterAttempt(int attempt) {
        StarFrame& frame = frames_.back();
        if (attempt == kMatchValid) return FinishFrame(kMatchValid);
        if (frame.hasSet && !frame.set.Accepts(t_[frame.j])) return FinishFrame(kMatchAbort);
        if (PastText(++frame.j)) return FinishFrame(PastPattern(frame.cont) ? kMatchValid : kMatchAbort);
        return kPending;
    }

    int FinishFrame(int code) {
        const StarFrame& frame = frames_.back();
        if (code != kMatchValid) {
            std::vector<bool>& failed = FailedPositions(frame.star);
            const size_t last = frame.j < t_.size() ? frame.j : t_.size() - 1;
            for (size_t j = frame.firstJ; j <= last; ++j) failed[j] = true;
        }
        frames_.pop_back();
        return code;
    }

    std::vector<bool>& FailedPositions(size_t star) {
        if (failed_.empty()) failed_.resize(p_.size());
        std::vector<bool>& positions = failed_[star];
        if (positions.empty()) positions.resize(t_.size());
        return positions;
    }

    bool HasFailedFrom(size_t star, size_t j) const {
        return !failed_.empty() && !failed_[star].empty() && failed_[star][j];
    }

    std::string p_;
    std::string t_;
    std::vector<StarFrame> frames_;
    std::vector<std::vector<bool>> failed_;  // per star position: text positions its loop failed from
};

}  // namespace

int MatchPattern(std::string_view pattern, std::string_view text) { return Matcher(pattern, text).Run(); }

bool IsMatch(std::string_view pattern, std::string_view text) { return MatchPattern(pattern, text) == kMatchValid; }

}  // namespace orvuzip
