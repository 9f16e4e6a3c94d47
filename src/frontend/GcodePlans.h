// The plans of G-code blocks that both translators share (Tr: the translator
// class, ZEL's or the dialect's): the block record filled word by word in
// the translator's gcodeRecord, the words' value code in wordsCode, the skip
// level in skipLevel. The production numbers are the caller's grammar's.
#pragma once

#include <cstdint>

#include "codegen/ArraysStringsGcode.h"
#include "codegen/Emitters.h"
#include "frontend/GcodeWordRun.h"
#include "frontend/Literals.h"
#include "frontend/SourceText.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeSystem.h"

namespace KwKesto {

// skip mark, word list, line end: the mark first, then the record begun at
// the block's range, then its words; the block's code is the words' values
// followed by the block instruction.
template <class Tr>
Step gcodeBlockPlan(Tr& t, AstNode& node, int32_t at) {
    switch (at) {
    case atPass0:
        return Step{node.children[0], -1, atPass0};
    case -1:
        t.gcodeRecord.level = t.skipLevel;
        t.gcodeRecord.names.clear();
        t.gcodeRecord.range = Tr::rangeOf(node);
        t.wordsCode = Code();
        return Step{node.children[1], -2, atPass0};
    default: {
        Code instruction;
        genGcodeFromBlock(instruction, t.gcodeRecord, &t.gcodeNames);
        t.statementCode = joinCode(t.wordsCode, instruction);
        return Step();
    }
    }
}

// (empty) [none] | "/" [all] | "/" <integer>: -1, 0 or the level written.
template <class Tr>
Step skipMarkPlan(Tr& t, AstNode& node, uint32_t none, uint32_t all) {
    if (node.production == none) {
        t.skipLevel = -1;
    } else if (node.production == all) {
        t.skipLevel = 0;
    } else {
        const Scanner::Token& level = Tr::token(node, 1);
        t.skipLevel = static_cast<int32_t>(parseIntegerLiteral(level.text, 10, rangeHidesText(level.range)));
    }
    return Step();
}

// <G-Code address letter> gvalue: the name joins the record before the
// value is translated, the value joins the words' code after.
template <class Tr>
Step gcodeWordPlan(Tr& t, AstNode& node, int32_t at) {
    if (at == atPass0) {
        t.gcodeRecord.names.push_back(toLowerCopy(Tr::token(node, 0).text));
        return Step{node.children[1], -1, atPass0};
    }
    t.wordsCode = joinCode(t.wordsCode, t.value.code);
    return Step();
}

// word | list word: the words held as children, then the run of words the
// parser translated as it reduced them.
template <class Tr>
Step gcodeWordListPlan(Tr& t, AstNode& node, const GcodeWordRun& run, int32_t at) {
    switch (at) {
    case atPass0:
        return Step{node.children[0], -1, atPass0};
    case -1:
        if (node.children.size() == 2)
            return Step{node.children[1], -2, atPass0};
        [[fallthrough]];
    default:
        t.gcodeRecord.names.insert(t.gcodeRecord.names.end(), run.names.begin(), run.names.end());
        t.wordsCode = joinCode(t.wordsCode, run.code);
        return Step();
    }
}

// <integer> | <float>: both are LREAL literals.
template <class Tr>
Step gcodeNumberPlan(Tr& t, AstNode& node, int32_t) {
    const Scanner::Token& text = Tr::token(node, 0);
    Code code;
    genRealLiteral(code, text.text, *lrealType, Tr::rangeOf(node), rangeHidesText(text.range));
    t.value = ValueResult{lrealType, code, Code()};
    return Step();
}

} // namespace KwKesto
