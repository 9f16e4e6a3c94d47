// The words of a G-code block that the parser translated as it reduced
// them. A word whose value is a number, negated or not, translates alike
// wherever it stands, so a block's word list keeps such words as their names
// and value code instead of a subtree and two tokens per word.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/AstNode.h"
#include "model/Code.h"

namespace KwKesto {

// The run of translated words that follows the words a list node still
// holds as children: their names and the code of their values in source
// order, and the first token of the run's first word (the tokens after it
// are given back as the run grows).
struct GcodeWordRun {
    std::vector<std::string> names;
    Code code;
    Scanner::Token* first = nullptr;
};

// A grammar's production of a word (letter, value) and those of a value
// that is a number or a negated number.
struct GcodeWordProductions {
    uint32_t word;
    uint32_t number;
    uint32_t negatedNumber;
};

// Whether the node is a word whose value is a number, negated or not.
inline bool gcodeWordIsPlain(const AstNode& node, const GcodeWordProductions& p) {
    if (node.production != p.word || node.children.size() != 2)
        return false;
    const uint32_t value = node.children[1]->production;
    return value == p.number || value == p.negatedNumber;
}

// One word walked alone by walk, with either dialect's translator (the
// parser may still hold the word): its value's code, and its name in name.
// The record and the words' code are left empty.
template <class Tr, class Walk>
Code gcodeWordAlone(Tr& t, Walk walk, std::string& name) {
    t.gcodeRecord.names.clear();
    t.wordsCode = Code();
    walk();
    name = std::move(t.gcodeRecord.names.back());
    t.gcodeRecord.names.clear();
    return std::move(t.wordsCode);
}

} // namespace KwKesto
