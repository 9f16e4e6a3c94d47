// The abstract token and token source that parsers read: every scanner of
// the front end derives from these.
#pragma once

#include <cstdint>
#include <string>

#include "base/SourceRange.h"

namespace KwKesto {

class Scanner {
public:
    class Token {
    public:
        Token(const std::string& text, const SourceRange& range) : range(range), text(text) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        virtual ~Token() = default;

        virtual const char* kindName() const = 0;
        virtual const char* emptyText() const = 0;
        virtual const char* spelling() const = 0;
        virtual bool isVoid() const = 0;
        virtual bool isInvalid() const = 0;
        virtual bool isEnd() const = 0;
        virtual bool isError() const = 0;
        virtual uint32_t kind() const = 0;

        // The text as a message may quote it: one "*" per character (CR and LF
        // kept) when it comes from an encrypted source.
        std::string messageText() const;

        // The token returned right after this one while both are kept.
        Token* nextToken = nullptr;
        // The last kept token when this one was created.
        Token* prevToken = nullptr;
        SourceRange range;
        std::string text;
    };

    virtual ~Scanner() = default;

    virtual Token* next() = 0;
    virtual Token* firstToken() = 0;
    virtual Token* lastToken() = 0;
    // Drops the kept list without deleting; the tokens belong to their holders.
    virtual void forgetTokens() = 0;
    // Deletes every kept token.
    virtual void clearTokens() = 0;
    // Gives up the kept tokens strictly between first and last, both kept:
    // off the list, freed or kept for the scanner's next tokens. A scanner
    // that keeps no list leaves them.
    virtual void tokensRelease(Token* first, Token* last) {
        (void)first;
        (void)last;
    }
    virtual uint32_t kindCount() = 0;
    virtual const char* kindName(uint32_t kind) = 0;
    virtual const char* emptyText() = 0;
    virtual const char* kindSpelling(uint32_t kind) = 0;

protected:
    // The list of kept tokens that scanners hold: firstKept and lastKept,
    // null when empty. A new token's previous link is the last kept token, whose next
    // link becomes the new token; with keep it becomes the last (and the
    // first of an empty list).
    struct KeptTokens {
        Token* firstKept = nullptr;
        Token* lastKept = nullptr;

        void link(Token* token, bool keep);
        // Drops the list without deleting.
        void forget() { firstKept = lastKept = nullptr; }
        // Takes the tokens strictly between first and last off the list
        // when both are kept and first comes before last; the first of
        // them (linked by nextToken up to last), null for none.
        Token* cutBetween(Token* first, Token* last);
        // Deletes every kept token, the last first.
        void clear();
    };
};

} // namespace KwKesto
