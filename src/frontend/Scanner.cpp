/*
 * Maintains the doubly linked list of kept tokens for the scanners, so that a stretch of it can be
 * cut out or the whole of it deleted.
 */
#include "frontend/Scanner.h"

#include "frontend/SourceText.h"

namespace KwKesto {

std::string Scanner::Token::messageText() const {
    return textForMessage(text, range);
}

void Scanner::KeptTokens::link(Token* token, bool keep) {
    token->prevToken = lastKept;
    if (lastKept)
        lastKept->nextToken = token;
    if (keep) {
        lastKept = token;
        if (!firstKept)
            firstKept = token;
    }
}

Scanner::Token* Scanner::KeptTokens::cutBetween(Token* first, Token* last) {
    if (!first || !last || first == last)
        return nullptr;
    Token* t = first->nextToken;
    // The walk confirms that last follows first before a link changes; a reversed pair runs into
    // null and leaves the list as it was.
    while (t && t != last)
        t = t->nextToken;
    if (!t || first->nextToken == last)
        return nullptr;
    Token* cut = first->nextToken;
    first->nextToken = last;
    last->prevToken = first;
    return cut;
}

void Scanner::KeptTokens::clear() {
    Token* t = lastKept;
    while (t) {
        Token* prev = t->prevToken;
        delete t;
        t = prev;
    }
    forget();
}

} // namespace KwKesto
