/*
 * Cuts ZEL text into tokens under two sets of lexical rules, one for the G-code modes and one for
 * the ST modes. next() takes the match at the read point, adopts the mode that match names, skips
 * tokVoid text and turns the rest into a linked token. The matchers only look ahead through Rules;
 * the input moves on in next() and tokenMake() alone, once a match is settled. zelScanMatch gives
 * the same match without consuming it. Released tokens go to a spare list whose memory tokenMake()
 * uses again.
 */
#include "frontend/ZelScanner.h"

#include <memory>
#include <new>

namespace KwKesto {

namespace {

using Ch = uint16_t;

// Codes from here on belong to no class and are never part of a token.
constexpr Ch firstForeignCode = 0x8000;

constexpr bool isLetter(Ch c) {
    // Bit 0x20 folds "A" (0x41) onto "a" (0x61). The neighbours "@" and "[" become 0x60 and 0x7B,
    // just outside the range, and codes above 0xFF keep their high bits and fail too.
    Ch l = c | 0x20;
    return l >= 'a' && l <= 'z';
}
constexpr bool isDigit(Ch c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAlnum(Ch c) {
    return isLetter(c) || isDigit(c);
}
constexpr bool isHex(Ch c) {
    Ch l = c | 0x20;
    // The digit test needs c itself: with the bit set, the control code 0x10 would turn into "0".
    return isDigit(c) || (l >= 'a' && l <= 'f');
}
constexpr bool isBinary(Ch c) {
    return c == '0' || c == '1';
}
constexpr bool isOctal(Ch c) {
    return c >= '0' && c <= '7';
}
constexpr bool isBlank(Ch c) {
    return c == ' ' || c == '\t';
}
constexpr bool isLineEnd(Ch c) {
    return c == '\n' || c == '\r';
}
constexpr bool isBlankOrLineEnd(Ch c) {
    return isBlank(c) || isLineEnd(c);
}
constexpr bool isWordChar(Ch c) {
    return isAlnum(c) || c == '_';
}
constexpr Ch lower(Ch c) {
    // Only letters are folded; setting the bit on everything would make "[" equal to "{".
    return isLetter(c) ? static_cast<Ch>(c | 0x20) : c;
}

constexpr bool isGcodeMode(ScanMode m) {
    return m == ScanMode::GcodeLine || m == ScanMode::GcodeInBlock;
}

// The longest match at the read point: its length (0 for none), the kind of
// its rule (tokVoid for skipped text) and the mode in force behind it.
struct Match {
    uint32_t length;
    uint32_t kind;
    // Adopted for skipped text as well, which is how "{", "}" and "!" switch modes without
    // yielding a token.
    ScanMode mode;
};

enum class LiteralPrefix { none, duration, timeOfDay, date, dateAndTime };

struct PrefixEntry {
    const char* upper;
    LiteralPrefix kind;
};

// Entries are compared as whole words, so their order does not matter. Short and long forms share
// a kind, so T# and LT# differ only in the token's text, which keeps the prefix.
constexpr PrefixEntry literalPrefixes[] = {
    {"T", LiteralPrefix::duration},
    {"TIME", LiteralPrefix::duration},
    {"LT", LiteralPrefix::duration},
    {"LTIME", LiteralPrefix::duration},
    {"TOD", LiteralPrefix::timeOfDay},
    {"LTOD", LiteralPrefix::timeOfDay},
    {"TIME_OF_DAY", LiteralPrefix::timeOfDay},
    {"LTIME_OF_DAY", LiteralPrefix::timeOfDay},
    {"D", LiteralPrefix::date},
    {"LD", LiteralPrefix::date},
    {"DATE", LiteralPrefix::date},
    {"LDATE", LiteralPrefix::date},
    {"DT", LiteralPrefix::dateAndTime},
    {"LDT", LiteralPrefix::dateAndTime},
    {"DATE_AND_TIME", LiteralPrefix::dateAndTime},
    {"LDATE_AND_TIME", LiteralPrefix::dateAndTime},
};
// The longest keyword or literal prefix.
constexpr uint32_t wordMaxLength = 18;

// The lexical rules, each a matcher that reads ahead of the read point and
// returns the length it matches from offset s (0 for no match).
class Rules {
public:
    explicit Rules(ScannerInput& input) : input_(input) {}

    // Offsets count from the read point, and nothing is consumed by looking.
    Ch at(uint32_t i) { return input_.charAt(i); }

    template <class Pred> uint32_t run(uint32_t s, Pred pred) {
        uint32_t j = s;
        // The predicate is the only bound of this loop, so it must fail at the end of the input.
        // The class tests above reject every code from firstForeignCode on.
        while (pred(at(j)))
            ++j;
        return j - s;
    }

    // Characters of the class, each of which may follow one "_".
    template <class Pred> uint32_t underscoredRun(uint32_t s, Pred pred) {
        // A "_" counts only together with the character behind it: "1_000" is matched whole, while
        // "1__0" and "1_" stop after the "1".
        uint32_t j = s;
        for (;;) {
            Ch c = at(j);
            if (pred(c))
                ++j;
            else if (c == '_' && pred(at(j + 1)))
                j += 2;
            else
                return j - s;
        }
    }

    // A digit of the class, then an underscored run of them.
    template <class Pred> uint32_t digits(uint32_t s, Pred pred) {
        return pred(at(s)) ? 1 + underscoredRun(s + 1, pred) : 0;
    }
    uint32_t digits(uint32_t s) { return digits(s, isDigit); }

    uint32_t exponent(uint32_t s) {
        if (lower(at(s)) != 'e')
            return 0;
        uint32_t j = s + 1;
        if (at(j) == '+' || at(j) == '-')
            ++j;
        uint32_t d = digits(j);
        // Without digits the whole exponent is given up, so the "e" of "2e+" stays out of the
        // number. Callers can add the result unconditionally: "e+5" gives 3, no exponent gives 0.
        return d ? j + d - s : 0;
    }

    // Opened by first "*", closed by "*" second, nested up to three levels;
    // a "*" serves an opener or a closer, never both.
    uint32_t nestedComment(uint32_t s, Ch first, Ch second) {
        if (at(s) != first || at(s + 1) != '*')
            return 0;
        // Remembers what the previous character can still be used for. It starts as none because
        // the opener's "*" is spent: "(*)" does not close itself.
        enum Memory { none, opener, star } memory = none;
        uint32_t depth = 1;
        for (uint32_t j = s + 2;; ++j) {
            Ch c = at(j);
            // An unclosed comment is no match at all; the caller then decides what its first
            // character means.
            if (c >= firstForeignCode)
                return 0;
            if (memory == star && c == second) {
                if (--depth == 0)
                    return j + 1 - s;
                memory = none;
            } else if (memory == opener && c == '*' && depth < 3) {
                // At depth three a further opener is plain text, which leaves its "*" free for a
                // closer: there "(*)" ends the third level.
                ++depth;
                memory = none;
            } else if (c == '*') {
                memory = star;
            } else if (c == first && depth < 3 && memory != star) {
                // An opener directly behind a "*" is not recognised, so "(* a*(* b *)" has depth
                // one throughout and ends at its only "*)".
                memory = opener;
            } else {
                memory = none;
            }
        }
    }

    // "(" up to the first ")".
    uint32_t parenComment(uint32_t s) {
        // The caller has already seen the "(" at s. Line ends do not stop the search, so such a
        // comment may span lines.
        for (uint32_t j = s + 1;; ++j) {
            Ch c = at(j);
            if (c == ')')
                return j + 1 - s;
            if (c >= firstForeignCode)
                return 0;
        }
    }

    // "//" up to the line end.
    uint32_t lineComment(uint32_t s) {
        if (at(s) != '/' || at(s + 1) != '/')
            return 0;
        // The line end is left unread because the modes give it a meaning of its own, such as
        // tokNewline in G-code.
        return 2 + run(s + 2, [](Ch c) { return c < firstForeignCode && !isLineEnd(c); });
    }

    // A quoted string whose "$" escapes a letter, "$", the quote, or hexDigits digits.
    uint32_t string(uint32_t s, Ch quote, uint32_t hexDigits) {
        // The caller has checked the opening quote at s. Line ends are ordinary characters here.
        for (uint32_t j = s + 1;;) {
            Ch c = at(j);
            if (c >= firstForeignCode)
                return 0;
            if (c == quote)
                return j + 1 - s;
            if (c != '$') {
                ++j;
                continue;
            }
            Ch e = at(j + 1);
            Ch l = lower(e);
            if (e == '$' || e == quote || l == 'l' || l == 'n' || l == 'p' || l == 'r' || l == 't') {
                j += 2;
                continue;
            }
            // Anything else behind "$" must be exactly this many hex digits, or the whole string
            // fails: with two, "$41" is skipped as three characters and "$4G" returns 0. None of
            // the escape letters is a hex digit, so the two forms can not be confused.
            for (uint32_t k = 1; k <= hexDigits; ++k)
                if (!isHex(at(j + k)))
                    return 0;
            j += 1 + hexDigits;
        }
    }

    // A letter, or "_" and a letter or digit; then letters and digits, each
    // of which may follow one "_".
    uint32_t identifier(uint32_t s) {
        // For example "a_b__c" matches 3 characters, "_9" matches 2 and "__a" none.
        uint32_t head = 0;
        if (isLetter(at(s)))
            head = 1;
        else if (at(s) == '_' && isAlnum(at(s + 1)))
            head = 2;
        return head ? head + underscoredRun(s + head, isAlnum) : 0;
    }

    // The components of a duration behind its "#": a sign, then numbers
    // with units in the order d h m s ms us ns, each unit but ns optionally
    // followed by "_". A number without its unit is not part of it.
    uint32_t duration(uint32_t s) {
        uint32_t j = s;
        if (at(j) == '+' || at(j) == '-')
            ++j;
        // End of the last complete component. In "1h30m" it moves to 2 and then 5; in "5m3" it
        // stays at 2 because the 3 has no unit.
        uint32_t end = j;
        int lastUnit = -1;
        for (;;) {
            uint32_t d = digits(j);
            if (!d)
                break;
            uint32_t k = j + d;
            if (at(k) == '.') {
                uint32_t f = digits(k + 1);
                if (f)
                    k += 1 + f;
            }
            int unit = -1;
            uint32_t unitLength = 1;
            // Looks one character past the unit's first letter, since "m" alone is minutes but
            // "ms" milliseconds, and "u" or "n" is no unit without the "s".
            bool sFollows = lower(at(k + 1)) == 's';
            switch (lower(at(k))) {
            case 'd': unit = 0; break;
            case 'h': unit = 1; break;
            case 'm':
                unit = sFollows ? 4 : 2;
                unitLength = sFollows ? 2 : 1;
                break;
            case 's': unit = 3; break;
            case 'u':
                unit = sFollows ? 5 : -1;
                unitLength = 2;
                break;
            case 'n':
                unit = sFollows ? 6 : -1;
                unitLength = 2;
                break;
            default: break;
            }
            // One test covers a missing unit (-1), a repeated one and one out of order. "5s3m"
            // therefore ends after "5s", and the rest is scanned anew.
            if (unit <= lastUnit)
                break;
            j = end = k + unitLength;
            lastUnit = unit;
            if (unit != 6 && at(j) == '_')
                end = ++j;
        }
        return end - s;
    }

    // digits sep digits sep digits; 0 when incomplete.
    uint32_t triple(uint32_t s, Ch sep) {
        // Only the shape is checked, not the ranges: "2024-13-99" gives 10.
        uint32_t j = s;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (at(j) != sep)
                    return 0;
                ++j;
            }
            uint32_t d = digits(j);
            if (!d)
                return 0;
            j += d;
        }
        return j - s;
    }

    // hh:mm:ss with an optional fraction.
    uint32_t timeOfDay(uint32_t s) {
        uint32_t t = triple(s, ':');
        if (t && at(s + t) == '.') {
            uint32_t f = digits(s + t + 1);
            // A "." without digits behind it is left for the next token.
            if (f)
                t += 1 + f;
        }
        return t;
    }

    uint32_t dateAndTime(uint32_t s) {
        uint32_t d = triple(s, '-');
        if (!d || at(s + d) != '-')
            return 0;
        uint32_t t = timeOfDay(s + d + 1);
        // For "2024-1-2-3:4:5" the date gives 8 and the time 5, so the result is 8 + 1 + 5 = 14.
        return t ? d + 1 + t : 0;
    }

    LiteralPrefix literalPrefix(uint32_t length) {
        if (length > wordMaxLength)
            return LiteralPrefix::none;
        for (const PrefixEntry& p : literalPrefixes) {
            uint32_t i = 0;
            while (i < length && p.upper[i] && lower(at(i)) == lower(static_cast<Ch>(p.upper[i])))
                ++i;
            // Both must end together: "TO" stops before the end of the entry "TOD", and "TODAY"
            // goes on past it.
            if (i == length && !p.upper[i])
                return p.kind;
        }
        return LiteralPrefix::none;
    }

    uint32_t keyword(uint32_t length) {
        // Keeps the copy below inside its fixed buffer; a longer word can not be a keyword anyway.
        if (length > wordMaxLength)
            return tokIdentifier;
        char word[wordMaxLength];
        for (uint32_t i = 0; i < length; ++i)
            word[i] = static_cast<char>(at(i));
        return keywordKind(std::string_view(word, length));
    }

private:
    ScannerInput& input_;
};

Match gcodeMatch(Rules& r, ScanMode mode) {
    const Ch c = r.at(0);
    // These two helpers keep the current mode; a match that changes it is written out as a Match.
    auto token = [mode](uint32_t length, uint32_t kind) { return Match{length, kind, mode}; };
    auto skip = [mode](uint32_t length) { return Match{length, tokVoid, mode}; };
    switch (c) {
    case '\n':
    case '\r': {
        // Adjacent line ends make one token, so empty lines add none.
        uint32_t n = r.run(0, isLineEnd);
        return mode == ScanMode::GcodeLine ? token(n, tokNewline) : Match{n, tokNewline, ScanMode::StBlock};
    }
    case ' ':
    case '\t': return skip(r.run(0, isBlank));
    case '(': {
        uint32_t plain = r.parenComment(0);
        uint32_t nested = r.nestedComment(0, '(', ')');
        // The longer reading wins: "(* a) b *)" is 5 characters as a plain comment and 10 as a
        // nested one. An unclosed "(" gives length 0, which is no match.
        return skip(nested > plain ? nested : plain);
    }
    case '/': {
        uint32_t comment = r.lineComment(0);
        return comment ? skip(comment) : token(1, tokGSlash);
    }
    case '.': {
        uint32_t d = r.digits(1);
        return d ? token(1 + d + r.exponent(1 + d), tokGFloat) : token(0, tokVoid);
    }
    case '=': return token(1, tokGEq);
    case '+': return token(1, tokGPlus);
    case '-': return token(1, tokGMinus);
    case '*': return token(1, tokGStar);
    // The mode entered decides where the closing "}" leads: StBlock goes back to GcodeLine,
    // StInline to GcodeInBlock.
    case '{': return Match{1, tokVoid, mode == ScanMode::GcodeLine ? ScanMode::StBlock : ScanMode::StInline};
    case '!': return mode == ScanMode::GcodeLine ? Match{1, tokVoid, ScanMode::StLine} : token(0, tokVoid);
    default: break;
    }
    if (isDigit(c)) {
        uint32_t d = r.digits(0);
        if (r.at(d) == '.') {
            // In G-code the digits behind the point may be missing, so "5." is a float of length
            // 2.
            uint32_t f = d + 1 + r.digits(d + 1);
            return token(f + r.exponent(f), tokGFloat);
        }
        // An "E" between digits is thus an exponent and not an address: "1E5" is one float.
        uint32_t e = r.exponent(d);
        return e ? token(d + e, tokGFloat) : token(d, tokGInteger);
    }
    // An address: one letter; Q or R with digits; or two letters or "_" and
    // any word characters.
    uint32_t n = isLetter(c) ? 1 : 0;
    // "X10" gives the address "X" and leaves the number, "R12" is taken whole, and "XY1" is one
    // address because two letters start a word.
    Ch c1 = r.at(1);
    if ((lower(c) == 'q' || lower(c) == 'r') && isDigit(c1))
        n = 1 + r.run(1, isDigit);
    else if ((isLetter(c) || c == '_') && (isLetter(c1) || c1 == '_'))
        n = 2 + r.run(2, isWordChar);
    return token(n, tokGAddress);
}

Match stWordMatch(Rules& r, ScanMode mode) {
    uint32_t n = r.identifier(0);
    if (r.at(n) == '#') {
        // A literal is longer than the word of its prefix, whenever it matches.
        const uint32_t body = n + 1;
        switch (r.literalPrefix(n)) {
        case LiteralPrefix::duration: return Match{body + r.duration(body), tokTime, mode};
        case LiteralPrefix::timeOfDay:
            if (uint32_t t = r.timeOfDay(body))
                return Match{body + t, tokTimeOfDay, mode};
            // A body that does not fit leaves just the word: "D#x" yields the word "D", then
            // tokHash, then "x".
            break;
        case LiteralPrefix::date:
            if (uint32_t d = r.triple(body, '-'))
                return Match{body + d, tokDate, mode};
            break;
        case LiteralPrefix::dateAndTime:
            if (uint32_t d = r.dateAndTime(body))
                return Match{body + d, tokDateAndTime, mode};
            break;
        // A typed value such as "INT#5" comes here and is scanned as word, "#" and number.
        case LiteralPrefix::none: break;
        }
    }
    return Match{n, r.keyword(n), mode};
}

Match stNumberMatch(Rules& r, ScanMode mode) {
    uint32_t d = r.digits(0);
    // The digit behind the point is required so that "1..5" gives "1", ".." and "5". An exponent
    // counts only after such a fraction: "1e5" is the integer 1 and the word "e5".
    if (r.at(d) == '.' && isDigit(r.at(d + 1))) {
        uint32_t f = d + 1 + r.digits(d + 1);
        return Match{f + r.exponent(f), tokRealNumber, mode};
    }
    Ch c0 = r.at(0), c1 = r.at(1);
    // If no digit of the base follows, the prefix is read as a decimal number: "2#9" becomes "2",
    // "#" and "9".
    if (c0 == '2' && c1 == '#')
        if (uint32_t b = r.digits(2, isBinary))
            return Match{2 + b, tokBinaryInteger, mode};
    if (c0 == '8' && c1 == '#')
        if (uint32_t o = r.digits(2, isOctal))
            return Match{2 + o, tokOctalInteger, mode};
    if (c0 == '1' && c1 == '6' && r.at(2) == '#')
        if (uint32_t h = r.digits(3, isHex))
            return Match{3 + h, tokHexInteger, mode};
    return Match{d, tokDecimalInteger, mode};
}

Match stMatch(Rules& r, ScanMode mode) {
    const Ch c = r.at(0);
    const Ch c1 = r.at(1);
    auto token = [mode](uint32_t length, uint32_t kind) { return Match{length, kind, mode}; };
    auto skip = [mode](uint32_t length) { return Match{length, tokVoid, mode}; };
    // Length 0 tells next() that no rule applies.
    const Match none{0, tokVoid, mode};
    switch (c) {
    case '#': return token(1, tokHash);
    case '%': return token(1, tokPercent);
    case '&': return token(1, tokAmp);
    case ')': return token(1, tokRParen);
    case '+': return token(1, tokPlus);
    case ',': return token(1, tokComma);
    case '-': return token(1, tokMinus);
    case '^': return token(1, tokCaret);
    case ';': return token(1, tokSemicolon);
    case '[': return token(1, tokLBracket);
    case ']': return token(1, tokRBracket);
    case '(': {
        // Here only "(*" opens a comment; a plain "(" is a token, and so is the "(" of a comment
        // that is never closed.
        uint32_t comment = r.nestedComment(0, '(', ')');
        return comment ? skip(comment) : token(1, tokLParen);
    }
    case '/': {
        uint32_t comment = c1 == '*' ? r.nestedComment(0, '/', '/') : r.lineComment(0);
        return comment ? skip(comment) : token(1, tokSlash);
    }
    case '*': return c1 == '*' ? token(2, tokStarStar) : token(1, tokStar);
    case '.': return c1 == '.' ? token(2, tokDotDot) : token(1, tokDot);
    case ':': return c1 == '=' ? token(2, tokAssign) : token(1, tokColon);
    case '?': return c1 == '=' ? token(2, tokAssignTry) : none;
    case '<': return c1 == '=' ? token(2, tokLe) : c1 == '>' ? token(2, tokNe) : token(1, tokLt);
    case '=': return c1 == '>' ? token(2, tokArrow) : token(1, tokEq);
    case '>': return c1 == '=' ? token(2, tokGe) : token(1, tokGt);
    // An unclosed or wrongly escaped string has length 0 and so counts as no match. Hex escapes
    // take two digits in single quotes and four in double quotes.
    case '\'': return token(r.string(0, '\'', 2), tokString1);
    case '"': return token(r.string(0, '"', 4), tokString2);
    case '_': return isAlnum(c1) ? stWordMatch(r, mode) : token(1, tokUnderscore);
    case '}':
        if (mode == ScanMode::StBlock)
            return Match{1, tokVoid, ScanMode::GcodeLine};
        return mode == ScanMode::StInline ? Match{1, tokVoid, ScanMode::GcodeInBlock} : none;
    // Switches to G-code for the rest of the line; the line end there leads back to StBlock.
    case '!': return mode == ScanMode::StBlock ? Match{1, tokVoid, ScanMode::GcodeInBlock} : none;
    case ' ':
    // Only in StBlock are line ends mere white space; the other two ST modes must stop before
    // them.
    case '\t': return skip(mode == ScanMode::StBlock ? r.run(0, isBlankOrLineEnd) : r.run(0, isBlank));
    case '\n':
    case '\r':
        // The line end closing a "!" line is skipped, so it yields no tokNewline.
        if (mode == ScanMode::StLine)
            return Match{r.run(0, isLineEnd), tokVoid, ScanMode::GcodeLine};
        // In StInline a line end matches no rule, so the "}" has to come on the same line.
        return mode == ScanMode::StBlock ? skip(r.run(0, isBlankOrLineEnd)) : none;
    default: break;
    }
    if (isLetter(c))
        return stWordMatch(r, mode);
    if (isDigit(c))
        return stNumberMatch(r, mode);
    return none;
}

} // namespace

ScanMatch zelScanMatch(ScannerInput& input, ScanMode mode) {
    Rules rules(input);
    // Keeps no state: a caller matching on must advance the input and pass the returned mode next
    // time.
    Match m = isGcodeMode(mode) ? gcodeMatch(rules, mode) : stMatch(rules, mode);
    return {m.length, m.kind, m.mode};
}

ZelScanner::ZelScanner(ScannerInput& input, bool keepTokens) : input_(input), keepTokens_(keepTokens) {
}

ZelScanner::~ZelScanner() {
    clearTokens();
}

ZelScanner::Token* ZelScanner::next() {
    Rules rules(input_);
    for (;;) {
        Match m = isGcodeMode(scanMode_) ? gcodeMatch(rules, scanMode_) : stMatch(rules, scanMode_);
        // Every other turn returns or consumes at least one character, so the loop ends.
        if (m.length == 0)
            break;
        scanMode_ = m.mode;
        if (m.kind != tokVoid)
            return tokenMake(m.kind, m.length);
        input_.consume(m.length);
    }
    Ch c = rules.at(0);
    // Nothing is consumed for <end>, so a further call finds the read point unchanged.
    if (c == ScannerInput::endOfInput)
        return tokenMake(tokEnd, 0);
    // The one character is consumed, so scanning can go on behind an invalid one.
    return tokenMake(c == endOfFileCode ? tokEof : tokInvalid, 1);
}

ZelScanner::Token* ZelScanner::tokenMake(uint32_t kind, uint32_t length) {
    // <end> and <eof> have no text and sit at the read point.
    const bool textless = kind == tokEnd || kind == tokEof;
    // Positions and text are relative to the read point and must be taken before consume() moves
    // it.
    SourcePosition begin = input_.positionAt(0);
    SourceRange range(begin, textless ? begin : input_.positionAt(length));
    if ((kind == tokString1 || kind == tokString2) && input_.hidesText(length))
        range.begin.encrypted = 1;
    Token* t;
    if (!spare_.empty()) {
        // The cast requires that only tokens made by this class are put on the spare list.
        t = static_cast<Token*>(spare_.back());
        spare_.pop_back();
        // A spare is still a constructed object, so it is destroyed before a new one is built in
        // its memory.
        t->~Token();
        try {
            t = new (t) Token(textless ? std::string() : input_.text(length), range, kind);
        } catch (...) {
            ::operator delete(t);
            throw;
        }
    } else {
        t = new Token(textless ? std::string() : input_.text(length), range, kind);
    }
    input_.consume(length);
    kept_.link(t, keepTokens_);
    return t;
}

void ZelScanner::tokenRecycle(Scanner::Token* token) {
    // A handful covers the tokens of any line; more are freed.
    constexpr size_t spareLimit = 256;
    // The token must already be unlinked. It stays constructed while it waits, so it can still be
    // deleted normally.
    if (spare_.size() < spareLimit)
        spare_.push_back(token);
    else
        delete token;
}

void ZelScanner::forgetTokens() {
    // The spare list is left alone and remains available to tokenMake().
    kept_.forget();
}

void ZelScanner::clearTokens() {
    kept_.clear();
    // Spares are no longer in the kept list and need their own loop. Emptying the vector
    // afterwards lets the destructor call this again without deleting twice.
    for (Scanner::Token* s : spare_)
        delete s;
    spare_.clear();
}

void ZelScanner::tokensRelease(Scanner::Token* first, Scanner::Token* last) {
    // Without kept tokens there is no list to cut from.
    if (!keepTokens_)
        return;
    for (Scanner::Token* t = kept_.cutBetween(first, last); t && t != last;) {
        // Read first, because recycling may delete the token.
        Scanner::Token* next = t->nextToken;
        tokenRecycle(t);
        t = next;
    }
}

} // namespace KwKesto
