// A grammar as the table generator reads it: the grammar file, checked
// against the token-kind table and (optionally) the non-terminal table it
// names, so that the tables, the scanner and the tree share one numbering.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KwKesto {

struct LrTokenKind {
    std::string ident;    // as the table names it ("Kw_END_IF", "GSlash")
    std::string name;     // as messages name it ("END_IF", "'/'")
    std::string spelling; // the fixed text; empty where the text varies
};

struct LrRule {
    uint32_t number;
    uint32_t lhs; // non-terminal id
    // Terminals are kind numbers, non-terminal n is kindCount + n.
    std::vector<uint32_t> rhs;
    uint32_t line; // in the grammar file
};

struct LrGrammar {
    std::string fileName; // as given, for messages
    std::vector<LrTokenKind> kinds;
    std::vector<std::string> nonTerminals; // by id
    std::vector<LrRule> rules;             // by production number
    uint32_t start = 0;                    // non-terminal id
    uint32_t endKind = 0;                  // the kind that follows a whole start symbol
    std::string tableNamespace;            // of the generated tables
    std::vector<std::string> filesRead;    // grammar and tables, for the build's dependencies

    uint32_t kindCount() const { return static_cast<uint32_t>(kinds.size()); }
    uint32_t nonTerminalCount() const { return static_cast<uint32_t>(nonTerminals.size()); }
    bool isTerminal(uint32_t symbol) const { return symbol < kindCount(); }
    // The kind's name, or the non-terminal's.
    const std::string& symbolName(uint32_t symbol) const;
    // "lhs ::= a b . c [p]"; dot beyond the right-hand side for none.
    std::string ruleText(uint32_t production, uint32_t dot = UINT32_MAX) const;
};

// Reads a whole file into text; false when it can not be read.
using LrFileReader = std::function<bool(const std::string& path, std::string& text)>;

// Reads the grammar at path and the tables it names (paths relative to the
// grammar's folder). Every fault goes to errors as "file:line: message";
// true when there is none.
bool lrGrammarRead(const std::string& path, const LrFileReader& reader, LrGrammar& grammar,
                   std::vector<std::string>& errors);

} // namespace KwKesto
