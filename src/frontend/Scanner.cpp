#include "frontend/Scanner.h"

#include "frontend/SourceText.h"

namespace KwKesto {

std::string Scanner::Token::messageText() const {
    return textForMessage(text, range);
}

} // namespace KwKesto
