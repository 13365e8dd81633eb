/*
 * Checks the wildcard matcher's result codes and its yes-or-no form. Tables of hand-picked cases
 * go through ExpectCases; after them, generated patterns are compared with a slow reference
 * matcher that retries everything, and the last tests use patterns that would defeat a matcher in
 * time or in stack depth. In a pattern "?" takes one character, "<...>" one character from a set,
 * and "*" any run, while a set directly after a star limits what that star may take.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zsMatch.h"

namespace orvuzip {
namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    int code;  // 0: any code but a match
};

// Used where a failed star may end with one code or another and the table does not fix which.
constexpr int kNoMatch = 0;

void ExpectCases(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "' text '" + c.text + "'");
        const int code = MatchPattern(c.pattern, c.text);
        if (c.code == kNoMatch) {
            EXPECT_NE(code, kMatchValid);
            EXPECT_FALSE(IsMatch(c.pattern, c.text));
        } else {
            EXPECT_EQ(code, c.code);
            // The two functions must agree: IsMatch is true for kMatchValid and false for all
            // other codes.
            EXPECT_EQ(IsMatch(c.pattern, c.text), c.code == kMatchValid);
        }
    }
}

TEST(Wildcards, EmptyTextsAndLoneStars) {
    // Once the text is used up, a single star at the very end of the pattern still matches. With
    // "a**" and "a" the first star is not the last character, so the result is kMatchAbort.
    ExpectCases({
        {"", "", kMatchValid},
        {"", "a", kMatchEnd},
        {"abc", "", kMatchAbort},
        {"?", "", kMatchAbort},
        {"*", "", kMatchValid},
        {"*", "anything at all", kMatchValid},
        {"**", "", kMatchAbort},
        {"a*", "a", kMatchValid},
        {"a**", "a", kMatchAbort},
        {"a?", "a", kMatchAbort},
        {"a?", "ab", kMatchValid},
        {"*?", "a", kMatchValid},
        {"*?", "abc", kMatchValid},
        {"*?", "", kMatchAbort},
        {"*??", "a", kMatchAbort},
    });
}

TEST(Wildcards, NamesAndExtensions) {
    // A dot is an ordinary character: "*.*" refuses "readme", which has none. With "a*b*c" and
    // "abcabc" the first "c" is not at the end of the text, so the star has to go on to the second
    // one.
    ExpectCases({
        {"*.txt", "README.TXT", kMatchValid},
        {"*.txt", "a.txt.bak", kNoMatch},
        {"*.*", "readme", kNoMatch},
        {"*.*", "readme.", kMatchValid},
        {"*.", "readme.", kMatchValid},
        {"*.", "a.b", kNoMatch},
        {"*x", "abc", kNoMatch},
        {"*x", "axx", kMatchValid},
        {"a*b*c", "aXbYc", kMatchValid},
        {"a*b*c", "abcabc", kMatchValid},
        {"a*b*c", "abcab", kNoMatch},
        {"abc", "abd", kMatchLiteral},
        {"*", "dir\\sub\\name", kMatchValid},
        {"dir\\*", "DIR\\sub\\name.txt", kMatchValid},
    });
}

TEST(Wildcards, OneCharacterSets) {
    // A "-" stands for itself unless it follows a character that can start a range: "<a-b-c>"
    // holds a to b, "-" and "c". A backward range such as "<c-a>" is well formed but holds
    // nothing.
    ExpectCases({
        {"<a-c>", "b", kMatchValid},
        {"<a-c>", "d", kMatchRange},
        {"<!a-c>", "b", kMatchRange},
        {"<!a-c>", "d", kMatchValid},
        {"<^a-c>", "d", kMatchValid},
        {"<a-b-c>", "-", kMatchValid},
        {"<-a>", "-", kMatchValid},
        {"a<b>c", "ABC", kMatchValid},
        {"<A-Z>", "q", kMatchValid},
        {"<c-a>", "b", kMatchRange},
        {"<a-c", "b", kMatchPatternError},
        {"<>", "a", kMatchPatternError},
        {"<!>", "a", kMatchPatternError},
        {"<a->", "a", kMatchPatternError},
        {"<", "a", kMatchPatternError},
        {"<!", "a", kMatchPatternError},
        {"<a", "a", kMatchPatternError},
        {"<!ab", "a", kMatchRange},  // refused before the missing ">" is seen
        {"<ab", "a", kMatchPatternError},
    });
}

TEST(Wildcards, StarsWithSets) {
    ExpectCases({
        {"*<a-c>", "abc", kMatchValid},
        {"*<a-c>", "abd", kMatchAbort},
        {"*<a-c>", "", kMatchAbort},
        {"x*<a-c>", "x", kMatchAbort},
        {"*<!a-c>", "xyz", kMatchValid},
        {"*<!a-c>", "xaz", kNoMatch},
        {"*<a-c>x", "abx", kMatchValid},
        {"*<a-c>x", "x", kMatchValid},  // the continuation is tried before the star takes anything
        {"*<a-c>x", "axdx", kNoMatch},
        {"*<a-c>x", "a", kNoMatch},
        {"*<a-c>x", "ab", kNoMatch},
        {"*<a->x>", "xx", kMatchValid},  // the range from 'a' to '>' is empty
        {"*<a->x>", "a", kNoMatch},
        {"*<a-c>?", "abz", kMatchValid},
        {"*<a-c>?", "azz", kNoMatch},
        {"*<a-c>*z", "abqz", kMatchValid},
        {"*<a-c>.txt", "cab.TXT", kMatchValid},
    });
    // After a star, a set that is empty or never closed gives kMatchAbort whatever the text is,
    // where a malformed set on its own gives kMatchPatternError.
    for (const char* pattern : {"*<>", "*<", "*<!>", "*<a-c", "*<a-", "*<c-a>"})
        for (const char* text : {"", "a", "abc", "<>"}) {
            SCOPED_TRACE(std::string(pattern) + " / " + text);
            EXPECT_EQ(MatchPattern(pattern, text), kMatchAbort);
        }
}

TEST(Wildcards, OnlyAsciiLettersFoldCase) {
    // Each of these pairs differs by 32, as upper and lower case do in ASCII. Folding by that
    // distance without a check for A to Z would wrongly make them equal.
    ExpectCases({
        {"\xC4*", "\xC4rger", kMatchValid},
        {"\xC4", "\xE4", kMatchLiteral},
        {"\xE4", "\xC4", kMatchLiteral},
        {"<\xC0-\xDF>", "\xC9", kMatchValid},
        {"<\xC0-\xDF>", "\xE9", kMatchRange},
        {"[", "{", kMatchLiteral},
    });
}

// A direct transcription of the matching rules, recursive and without any
// memory of earlier attempts: the reference the matcher must agree with.
class ReferenceMatcher {
public:
    // Takes copies because both strings are lowered in place. It returns 1 for a match, 2 for text
    // left over, 3 when the text runs out or a star fails, 4 for a refusing set, 5 for a differing
    // character and 6 for a malformed set.
    static int Match(std::string p, std::string t) {
        for (std::string* s : {&p, &t})
            for (char& c : *s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (p == "*") return 1;
        size_t i = 0, j = 0;
        while (i < p.size()) {
            if (j >= t.size()) return p[i] == '*' && i + 1 == p.size() ? 1 : 3;
            if (p[i] == '*') {
                bool set[256] = {}, negated = false, any = false, plain = true;
                size_t cont = i;
                if (i + 1 < p.size() && p[i + 1] == '<') {
                    plain = false;
                    size_t q = i + 2;
                    if (q < p.size() && (p[q] == '!' || p[q] == '^')) negated = true, ++q;
                    for (;;) {
                        if (q >= p.size()) return 3;
                        if (p[q] == '>') break;
                        unsigned lo = static_cast<uint8_t>(p[q]), hi = lo;
                        // Here the character after "-" ends the range even if it is ">", unlike in
                        // a set without a star, where that is an error.
                        if (q + 1 < p.size() && p[q + 1] == '-') {
                            if (q + 2 >= p.size()) return 3;
                            hi = static_cast<uint8_t>(p[q + 2]);
                            q += 3;
                        } else {
                            ++q;
                        }
                        // A backward range runs zero times and leaves "any" false, so a set made
                        // of nothing else is refused as empty.
                        for (unsigned b = lo; b <= hi; ++b) set[b] = any = true;
                    }
                    if (!any) return 3;
                    cont = q + 1;
                }
                // The star decides the rest of the match, so this loop is never resumed.
                return AfterStar(p.substr(cont), t.substr(j), plain, set, negated);
            }
            if (p[i] == '<') {
                const uint8_t c = static_cast<uint8_t>(t[j]);
                if (++i >= p.size()) return 6;
                bool negated = false, accepted = false;
                if (p[i] == '!' || p[i] == '^') {
                    negated = true;
                    if (++i >= p.size()) return 6;
                }
                if (p[i] == '>') return 6;
                // Stops at the first item that accepts the character. What follows is then merely
                // searched for the closing ">", so mistakes there go unnoticed.
                while (!accepted && p[i] != '>') {
                    const size_t lo = i;
                    size_t hi = i;
                    if (++i >= p.size()) return 6;
                    if (p[i] == '-') {
                        hi = ++i;
                        if (i >= p.size() || p[i] == '>') return 6;
                        ++i;
                    }
                    if (i >= p.size()) return 6;
                    accepted = static_cast<uint8_t>(p[lo]) <= c && c <= static_cast<uint8_t>(p[hi]);
                }
                // Equal flags mean refusal: the character is in a negated set or outside a plain
                // one. For "<!ab" and "a" this returns 4 before the missing ">" can give 6.
                if (accepted == negated) return 4;
                while (accepted && i < p.size() && p[i] != '>') ++i;
                if (i >= p.size()) return 6;
                ++i;
                ++j;
                continue;
            }
            if (p[i] != '?' && p[i] != t[j]) return 5;
            ++i;
            ++j;
        }
        return j >= t.size() ? 1 : 2;
    }

private:
    // The text in r must not be empty, since the loop below reads r[j] before testing the length.
    // Match ensures this by handling used-up text first.
    static int AfterStar(const std::string& c, const std::string& r, bool plain, const bool* set, bool negated) {
        size_t i = 0, j = 0;
        if (plain) {
            while (j < r.size() && i < c.size() && (c[i] == '*' || c[i] == '?')) {
                if (c[i] == '?') ++j;
                ++i;
            }
            if (i >= c.size()) return 1;
            if (j >= r.size()) return 3;
        }
        for (;;) {
            // The continuation is tried before the star takes r[j]. The comparison of first
            // characters just saves calls that could not match.
            if (i < c.size() && (c[i] == r[j] || c[i] == '<' || c[i] == '?' || c[i] == '*') &&
                Match(c.substr(i), r.substr(j)) == 1)
                return 1;
            if (!plain && set[static_cast<uint8_t>(r[j])] == negated) return 3;
            // With "*<a-c>" and "abc" the star takes all three characters and nothing follows it,
            // so this returns 1. With "abd" the set check above stops at "d" and returns 3.
            if (++j >= r.size()) return c.empty() ? 1 : 3;
        }
    }
};

TEST(Wildcards, AgreesWithTheDirectRulesOnGeneratedPatterns) {
    const std::string patternChars = "ab*?<>!-^cA.";
    const std::string textChars = "abcA.-!<";
    uint32_t seed = 12345;
    auto next = [&seed](size_t range) {
        // The fixed seed repeats the same patterns on each run, so a disagreement can be
        // reproduced. The lowest 8 bits are dropped because they repeat quickly in this kind of
        // generator.
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % range);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, text;
        for (size_t n = next(9); n > 0; --n) pattern += patternChars[next(patternChars.size())];
        for (size_t n = next(8); n > 0; --n) text += textChars[next(textChars.size())];
        ASSERT_EQ(MatchPattern(pattern, text), ReferenceMatcher::Match(pattern, text))
            << "pattern '" << pattern << "' text '" << text << "'";
    }
}

TEST(Wildcards, ManyStarsFinishWithoutRetryingEveryWay) {
    // Without memory of failed attempts these take longer than the age of the universe.
    std::string pattern;
    for (int i = 0; i < 60; ++i) pattern += "*a";
    const std::string text(3000, 'a');
    EXPECT_TRUE(IsMatch(pattern, text));
    // The failing patterns are the costly ones: a match is found almost directly, but to refuse,
    // the matcher must rule out all the ways to spread 60 stars over 3000 characters.
    EXPECT_FALSE(IsMatch(pattern + "*b", text));
    EXPECT_FALSE(IsMatch(pattern + "b", text));

    std::string withSets;
    for (int i = 0; i < 60; ++i) withSets += "*<a-b>a";
    EXPECT_FALSE(IsMatch(withSets + "c", text));
}

TEST(Wildcards, DeeplyNestedStarsDoNotExhaustTheStack) {
    std::string pattern;
    // A star may take nothing, so the first attempt enters all 200000 stars while still at the
    // first "a". One nested call for each star would need that many stack frames.
    for (int i = 0; i < 200000; ++i) pattern += "*<a>";
    EXPECT_TRUE(IsMatch(pattern, "aaaa"));
    EXPECT_FALSE(IsMatch(pattern + "b", "aaaa"));
}

}  // namespace
}  // namespace orvuzip
