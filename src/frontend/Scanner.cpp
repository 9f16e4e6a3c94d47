#include "frontend/Scanner.h"

#include "frontend/SourceText.h"

namespace KwKesto {

std::string Scanner::Token::messageText() const {
    return textForMessage(text, range);
}

void Scanner::KeptTokens::link(Token* token, bool keep) {
    token->prevToken = last;
    if (last)
        last->nextToken = token;
    if (keep) {
        last = token;
        if (!first)
            first = token;
    }
}

void Scanner::KeptTokens::clear() {
    Token* t = last;
    while (t) {
        Token* prev = t->prevToken;
        delete t;
        t = prev;
    }
    forget();
}

} // namespace KwKesto
