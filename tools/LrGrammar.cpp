// Reading a grammar file. Its lines:
//   %tokens "File.def" MACRO          the token-kind table: rows MACRO(kind, Ident, "name", "spelling" or nullptr);
//                                     a further %tokens appends its rows behind those of the ones before
//   %nonterminals "File.def" MACRO    optional: rows MACRO(id, name, ...) fix the non-terminal ids
//   %start name                       the start symbol
//   %end terminal                     the kind accepted after a whole start symbol
//   %namespace "A::B"                 the namespace of the generated tables
//   name ::= symbols [number] | symbols [number] ...   ((empty) for an empty side)
// A lower-case word is a non-terminal; a terminal is a kind's identifier
// (Kw_VAR), its spelling in double quotes ("VAR") or its name in angle
// brackets (<identifier>), the last two only where one kind matches. "#"
// starts a comment. Without a non-terminal table, ids follow the order in
// which the non-terminals first appear as a left-hand side.
#include "LrGrammar.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "frontend/LrTables.h"

namespace KwKesto {

namespace {

// Turns grammar text into a numbered LrGrammar in stages. grammarLex cuts the text into lexemes,
// grammarParse groups them into a RawGrammar whose symbols are still words, and lrGrammarRead then
// loads the named tables, gives out ids and resolves the words to symbol numbers. The stages share
// one Reporter, so a stage can collect several faults before the reader stops at the next check of
// any(). Those checks also guard the code behind them: optionals are dereferenced and rules are
// indexed only after the stage that fills them reported nothing.
enum class Lex { Directive, Word, Quoted, Angle, Defines, Bar, Number, Empty, End };

// The text depends on the kind: a directive keeps its '%', an angle name keeps its brackets, a
// quoted text is decoded and has lost its quotes, and a number is its digits without the square
// brackets.
struct Lexeme {
    Lex kind;
    std::string text;
    uint32_t line;
};

// The cast to unsigned char is needed because the cctype functions are undefined for negative
// values, which a plain char above 127 may have.
bool isWordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Reporter {
public:
    explicit Reporter(std::vector<std::string>& errors) : errors_(errors) {}
    void at(const std::string& file, uint32_t line, const std::string& message) {
        errors_.push_back(file + ":" + std::to_string(line) + ": " + message);
    }
    // Looks at the whole vector and not just at what this Reporter added, so the vector must be
    // empty when reading starts, or the first check ends it.
    bool any() const { return !errors_.empty(); }

private:
    std::vector<std::string>& errors_;
};

// A double-quoted text starting at text[i] == '"', with \\ \" \n \t \' decoded;
// i ends behind the closing quote. Nothing on an unclosed text.
std::optional<std::string> quotedRead(const std::string& text, size_t& i) {
    std::string out;
    // Stops at a newline without consuming it, so that after an unclosed text the caller still
    // sees the line end and keeps its line count right.
    for (++i; i < text.size() && text[i] != '\n'; ++i) {
        char c = text[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[++i];
            // Only n and t change their meaning; any other escaped character stands for itself,
            // which covers the backslash and both quotes.
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// Goes on after a fault, so one run can report several. The list ends with an End lexeme even for
// an empty text, and grammarParse relies on that to look ahead without a bounds check.
std::vector<Lexeme> grammarLex(const std::string& file, const std::string& text, Reporter& report) {
    std::vector<Lexeme> out;
    uint32_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '%' || isWordStart(c)) {
            // The first character is taken unseen because '%' is no word character; "%start"
            // becomes one directive, while a lone "%" becomes a directive that the parser reports
            // as unknown.
            size_t b = i++;
            while (i < text.size() && isWordChar(text[i]))
                ++i;
            out.push_back({c == '%' ? Lex::Directive : Lex::Word, text.substr(b, i - b), line});
        } else if (c == '"') {
            if (auto s = quotedRead(text, i)) {
                out.push_back({Lex::Quoted, *s, line});
            } else {
                report.at(file, line, "unclosed \"");
                // The rest of the faulty line is skipped. On the last line find gives npos, which
                // is not below text.size() and so ends the loop; the other error branches rely on
                // the same.
                i = text.find('\n', i);
            }
        } else if (c == '<') {
            size_t e = text.find('>', i);
            // The bracket must close on its own line. Without a further newline find gives npos,
            // which is never below e, so a name on the last line is still accepted.
            if (e == std::string::npos || text.find('\n', i) < e) {
                report.at(file, line, "unclosed <");
                i = text.find('\n', i);
            } else {
                out.push_back({Lex::Angle, text.substr(i, e + 1 - i), line});
                i = e + 1;
            }
        } else if (text.compare(i, 3, "::=") == 0) {
            out.push_back({Lex::Defines, "::=", line});
            i += 3;
        } else if (text.compare(i, 7, "(empty)") == 0) {
            out.push_back({Lex::Empty, "(empty)", line});
            i += 7;
        } else if (c == '|') {
            out.push_back({Lex::Bar, "|", line});
            ++i;
        } else if (c == '[') {
            size_t b = ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
            // One to five digits, so the value is at most 99999 and the later stoul can not
            // overflow. "[]", "[123456]" and "[12" are all refused here.
            if (i == b || i - b > 5 || i >= text.size() || text[i] != ']') {
                report.at(file, line, "a production number is written [digits]");
                i = text.find('\n', i);
            } else {
                out.push_back({Lex::Number, text.substr(b, i - b), line});
                ++i;
            }
        } else {
            report.at(file, line, std::string("unexpected character '") + c + "'");
            ++i;
        }
    }
    out.push_back({Lex::End, "", line});
    return out;
}

// One row MACRO(args) of a table file: integers and identifiers as written,
// string literals decoded, nullptr as an absent value.
struct TableArg {
    enum { Number, Ident, Text, Null } kind;
    std::string text;
};

// Starts at i, just behind the opening parenthesis, and reads up to the closing one; what follows
// that is ignored, such as a comment or a line continuation. An empty argument, a trailing comma
// or a missing parenthesis gives nothing.
std::optional<std::vector<TableArg>> tableRowRead(const std::string& row, size_t i) {
    std::vector<TableArg> args;
    for (;;) {
        while (i < row.size() && (row[i] == ' ' || row[i] == '\t'))
            ++i;
        if (i >= row.size())
            return std::nullopt;
        char c = row[i];
        TableArg arg;
        if (c == '"') {
            auto s = quotedRead(row, i);
            if (!s)
                return std::nullopt;
            arg = {TableArg::Text, *s};
        } else if (std::isdigit(static_cast<unsigned char>(c)) || isWordStart(c)) {
            size_t b = i;
            while (i < row.size() && isWordChar(row[i]))
                ++i;
            std::string w = row.substr(b, i - b);
            bool digits = std::all_of(w.begin(), w.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
            arg = {w == "nullptr" ? TableArg::Null : digits ? TableArg::Number : TableArg::Ident, w};
            // A word that begins with a digit must be all digits, so 12ab is refused. At most nine
            // digits are taken, so the value stays below 2^32 and the loaders can call stoul
            // without a range check.
            if (std::isdigit(static_cast<unsigned char>(c)) && (!digits || w.size() > 9))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        args.push_back(arg);
        while (i < row.size() && (row[i] == ' ' || row[i] == '\t'))
            ++i;
        if (i < row.size() && row[i] == ',') {
            ++i;
            continue;
        }
        if (i < row.size() && row[i] == ')')
            return args;
        return std::nullopt;
    }
}

// Calls row(line, args) for every line that starts with "MACRO(".
bool tableRead(const std::string& file, const std::string& text, const std::string& macro, Reporter& report,
               const std::function<void(uint32_t, const std::vector<TableArg>&)>& row) {
    bool ok = true;
    uint32_t line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(at, end - at);
        // For a last line without a newline this lands one beyond the size, which ends the loop.
        at = end + 1;
        ++line;
        size_t b = l.find_first_not_of(" \t");
        // The parenthesis is part of the comparison, so a macro whose name merely begins with this
        // one does not match. A line "#define MACRO(" is passed over too, as it starts with '#'. A
        // row has to stand on one line, since each line is read by itself.
        if (b == std::string::npos || l.compare(b, macro.size() + 1, macro + "(") != 0)
            continue;
        auto args = tableRowRead(l, b + macro.size() + 1);
        if (!args) {
            report.at(file, line, "row of " + macro + " can not be read");
            ok = false;
            continue;
        }
        row(line, *args);
    }
    return ok;
}

// Keeps the slash, so a file name can be appended directly: "a/b/x.g" gives "a/b/" and "x.g" gives
// an empty string.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// One alternative as written, with its symbols still unresolved. Its line is that of the
// alternative's first lexeme, so faults point at the alternative and not at the head of its block.
struct RawRule {
    std::string lhs;
    std::vector<Lexeme> rhs;
    uint32_t number;
    uint32_t line;
};

// The optionals stay empty for a directive that is absent or misread. When ntFile is set but
// ntMacro is not, expect has already reported it, so the reader stops before it uses the macro.
struct RawGrammar {
    std::vector<std::pair<Lexeme, Lexeme>> tokenTables; // file, macro
    std::optional<Lexeme> ntFile, ntMacro, start, end, tableNamespace;
    std::vector<RawRule> rules;
};

void grammarParse(const std::string& file, const std::vector<Lexeme>& lx, RawGrammar& raw, Reporter& report) {
    size_t i = 0;
    // Consumes the lexeme only when the kind fits. On a mismatch i stays put, so it never runs
    // beyond the End lexeme and the main loop can take up the offending lexeme itself.
    auto expect = [&](Lex kind, const char* what) -> std::optional<Lexeme> {
        if (lx[i].kind == kind)
            return lx[i++];
        report.at(file, lx[i].line, std::string("expected ") + what);
        return std::nullopt;
    };
    auto isSymbol = [](Lex k) { return k == Lex::Word || k == Lex::Quoted || k == Lex::Angle; };
    // The line where the block of each left-hand side began. A second block of the same name is
    // reported but still parsed, so that its own faults show up as well.
    std::map<std::string, uint32_t> blockLine;
    while (lx[i].kind != Lex::End) {
        const Lexeme& head = lx[i];
        if (head.kind == Lex::Directive) {
            ++i;
            if (head.text == "%tokens" || head.text == "%nonterminals") {
                auto f = expect(Lex::Quoted, "a file name in double quotes");
                auto m = f ? expect(Lex::Word, "the table's macro name") : std::nullopt;
                if (head.text == "%nonterminals") {
                    raw.ntFile = f;
                    raw.ntMacro = m;
                } else if (f && m) {
                    raw.tokenTables.emplace_back(*f, *m);
                }
            } else if (head.text == "%start") {
                raw.start = expect(Lex::Word, "the start symbol");
            } else if (head.text == "%end") {
                if (isSymbol(lx[i].kind))
                    raw.end = lx[i++];
                else
                    report.at(file, lx[i].line, "expected the end kind");
            } else if (head.text == "%namespace") {
                raw.tableNamespace = expect(Lex::Quoted, "a namespace in double quotes");
            } else {
                report.at(file, head.line, "unknown directive " + head.text);
            }
            continue;
        }
        // Looking at lx[i + 1] is in bounds because the first test has shown that head is a Word
        // and thus not the closing End.
        if (head.kind != Lex::Word || lx[i + 1].kind != Lex::Defines) {
            report.at(file, head.line, "expected a rule 'name ::= ...' or a directive");
            // Skips a single lexeme, so the parser finds its footing at the next directive or rule
            // head. One stray line can therefore yield several messages.
            ++i;
            continue;
        }
        if (auto [it, fresh] = blockLine.emplace(head.text, head.line); !fresh)
            report.at(file, head.line,
                      "the rules of '" + head.text + "' began at line " + std::to_string(it->second) +
                          "; keep them together");
        i += 2;
        for (;;) {
            RawRule rule{head.text, {}, 0, lx[i].line};
            if (lx[i].kind == Lex::Empty) {
                ++i;
            } else {
                // A word followed by ::= is the head of the next rule and not a symbol of this
                // one. In "a ::= B c ::= D [1]" the side of a ends after B, and the missing number
                // is reported at c instead of c being swallowed.
                while (isSymbol(lx[i].kind) && lx[i + 1].kind != Lex::Defines)
                    rule.rhs.push_back(lx[i++]);
                if (rule.rhs.empty())
                    report.at(file, lx[i].line, "an empty right-hand side is written (empty)");
            }
            // The number closes an alternative. Without it the alternative is dropped and the
            // block is left, and the outer loop continues at the lexeme that stood in its place.
            auto number = expect(Lex::Number, "the production number [n]");
            if (!number)
                break;
            rule.number = static_cast<uint32_t>(std::stoul(number->text));
            raw.rules.push_back(std::move(rule));
            if (lx[i].kind != Lex::Bar)
                break;
            ++i;
        }
    }
}

class Resolver {
public:
    Resolver(const std::string& file, const LrGrammar& g, Reporter& report) : file_(file), g_(g), report_(report) {}

    // Searches all kinds instead of stopping at the first match, because a spelling or name may
    // belong to several kinds; then the message lists them with their identifiers, and nothing is
    // returned.
    std::optional<uint32_t> terminal(const Lexeme& lx) {
        std::vector<uint32_t> found;
        for (uint32_t k = 0; k < g_.kindCount(); ++k) {
            const LrTokenKind& t = g_.kinds[k];
            if ((lx.kind == Lex::Word && t.ident == lx.text) || (lx.kind == Lex::Angle && t.name == lx.text) ||
                (lx.kind == Lex::Quoted && !t.spelling.empty() && t.spelling == lx.text))
                found.push_back(k);
        }
        std::string shown = lx.kind == Lex::Quoted ? "\"" + lx.text + "\"" : lx.text;
        if (found.empty()) {
            report_.at(file_, lx.line, "no token kind is " + shown);
            return std::nullopt;
        }
        if (found.size() > 1) {
            std::string list;
            for (uint32_t k : found)
                list += (list.empty() ? "" : ", ") + std::to_string(k) + " (" + g_.kinds[k].ident + ")";
            report_.at(file_, lx.line, shown + " names the kinds " + list + "; write the kind's identifier");
            return std::nullopt;
        }
        return found[0];
    }

private:
    const std::string& file_;
    const LrGrammar& g_;
    Reporter& report_;
};

// The first character alone decides, so a word that starts with an underscore counts as a
// terminal. A Word lexeme has at least one character, which makes text[0] valid.
bool isNonTerminalWord(const Lexeme& lx) {
    return lx.kind == Lex::Word && std::islower(static_cast<unsigned char>(lx.text[0]));
}

void kindsLoad(const std::string& file, const std::string& text, const std::string& macro, LrGrammar& g,
               Reporter& report) {
    // Later tables append to the same list, so an empty table shows as an unchanged size and not
    // as an empty list.
    const size_t before = g.kinds.size();
    tableRead(file, text, macro, report, [&](uint32_t line, const std::vector<TableArg>& a) {
        bool shape = a.size() == 4 && a[0].kind == TableArg::Number && a[1].kind == TableArg::Ident &&
                     a[2].kind == TableArg::Text && (a[3].kind == TableArg::Text || a[3].kind == TableArg::Null);
        if (!shape) {
            report.at(file, line, macro + " takes (kind, Identifier, \"name\", \"spelling\" or nullptr)");
            return;
        }
        // The written number must equal the row's position in the combined list: with 40 kinds
        // loaded, the first row of a further table has to be kind 40. A skipped row leaves the
        // size as it was, so the rows behind it are reported too.
        if (std::stoul(a[0].text) != g.kinds.size()) {
            report.at(file, line, "kind " + a[0].text + " where " + std::to_string(g.kinds.size()) + " is due");
            return;
        }
        g.kinds.push_back({a[1].text, a[2].text, a[3].kind == TableArg::Text ? a[3].text : std::string()});
    });
    if (g.kinds.size() == before)
        report.at(file, 1, "no row of " + macro);
}

void nonTerminalsLoad(const std::string& file, const std::string& text, const std::string& macro, LrGrammar& g,
                      Reporter& report) {
    tableRead(file, text, macro, report, [&](uint32_t line, const std::vector<TableArg>& a) {
        // Only the first two arguments matter here; further ones may have any form that
        // tableRowRead accepts.
        if (a.size() < 2 || a[0].kind != TableArg::Number || a[1].kind != TableArg::Ident) {
            report.at(file, line, macro + " takes (id, name, ...)");
            return;
        }
        if (std::stoul(a[0].text) != g.nonTerminals.size()) {
            report.at(file, line,
                      "non-terminal " + a[0].text + " where " + std::to_string(g.nonTerminals.size()) + " is due");
            return;
        }
        g.nonTerminals.push_back(a[1].text);
    });
    if (g.nonTerminals.empty())
        report.at(file, 1, "no row of " + macro);
}

// Every non-terminal must derive some string of terminals and be reachable
// from the start symbol.
void usefulnessCheck(const LrGrammar& g, Reporter& report) {
    // Needs resolved rules, since lhs and the symbols of rhs are used as indexes. Subtracting
    // kindCount() turns a symbol number back into a non-terminal id.
    uint32_t n = g.nonTerminalCount();
    std::vector<char> productive(n, 0);
    // Repeats until a pass changes nothing. With a ::= b before b ::= X, the first pass marks b,
    // the second marks a and the third ends the loop. A rule with an empty side marks its
    // left-hand side at once, as all_of holds for no elements.
    for (bool changed = true; changed;) {
        changed = false;
        for (const LrRule& r : g.rules) {
            if (productive[r.lhs])
                continue;
            bool all = std::all_of(r.rhs.begin(), r.rhs.end(),
                                   [&](uint32_t s) { return g.isTerminal(s) || productive[s - g.kindCount()]; });
            if (all)
                productive[r.lhs] = changed = true;
        }
    }
    std::vector<char> reached(n, 0);
    std::vector<uint32_t> work{g.start};
    // Marked when pushed and not when popped, so a non-terminal enters the work list once and
    // recursive rules can not loop forever.
    reached[g.start] = 1;
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        for (const LrRule& r : g.rules)
            if (r.lhs == a)
                for (uint32_t s : r.rhs)
                    if (!g.isTerminal(s) && !reached[s - g.kindCount()]) {
                        reached[s - g.kindCount()] = 1;
                        work.push_back(s - g.kindCount());
                    }
    }
    // The smallest line among a non-terminal's rules, which is where its block starts. The
    // production number orders g.rules, so the first rule found need not be the first one in the
    // file.
    std::vector<uint32_t> line(n, UINT32_MAX);
    for (const LrRule& r : g.rules)
        line[r.lhs] = std::min(line[r.lhs], r.line);
    for (uint32_t a = 0; a < n; ++a) {
        if (!productive[a])
            report.at(g.fileName, line[a], "'" + g.nonTerminals[a] + "' derives no string of terminals");
        if (!reached[a])
            report.at(g.fileName, line[a],
                      "'" + g.nonTerminals[a] + "' can not be reached from '" + g.nonTerminals[g.start] + "'");
    }
}

} // namespace

const std::string& LrGrammar::symbolName(uint32_t symbol) const {
    return isTerminal(symbol) ? kinds[symbol].name : nonTerminals[symbol - kindCount()];
}

std::string LrGrammar::ruleText(uint32_t production, uint32_t dot) const {
    const LrRule& r = rules[production];
    std::string s = nonTerminals[r.lhs] + " ::=";
    // Runs one step beyond the last symbol so that a dot at the very end is printed as well. The
    // default dot of UINT32_MAX matches no position and leaves the dot out.
    for (size_t i = 0; i <= r.rhs.size(); ++i) {
        if (i == dot)
            s += " .";
        if (i < r.rhs.size())
            s += " " + symbolName(r.rhs[i]);
    }
    // An empty side with the dot at 0 reads "a ::= . [3]", and without a dot "a ::= (empty) [3]".
    if (r.rhs.empty() && dot != 0)
        s += " (empty)";
    return s + " [" + std::to_string(r.number) + "]";
}

bool lrGrammarRead(const std::string& path, const LrFileReader& reader, LrGrammar& g,
                   std::vector<std::string>& errors) {
    Reporter report(errors);
    // Drops whatever the caller's object held. After a failure g is only partly filled and must
    // not be used.
    g = LrGrammar();
    g.fileName = path;
    std::string text;
    if (!reader(path, text)) {
        report.at(path, 0, "can not be read");
        return false;
    }
    g.filesRead.push_back(path);
    RawGrammar raw;
    grammarParse(path, grammarLex(path, text, report), raw, report);
    if (raw.tokenTables.empty())
        report.at(path, 1, "%tokens \"file\" MACRO is missing");
    if (!raw.start)
        report.at(path, 1, "%start is missing");
    if (!raw.end)
        report.at(path, 1, "%end is missing");
    if (!raw.tableNamespace)
        report.at(path, 1, "%namespace is missing");
    // The mandatory directives are dereferenced without a test from here on, so this return has to
    // stay in front of them.
    if (report.any())
        return false;
    g.tableNamespace = raw.tableNamespace->text;

    // Gives the path it read, or an empty string once it has reported a failure. Only files that
    // were really read enter filesRead. A name that begins with '/' is taken as it is.
    auto tableText = [&](const Lexeme& fileName, std::string& out) {
        std::string p = fileName.text[0] == '/' ? fileName.text : folderOf(path) + fileName.text;
        if (!reader(p, out)) {
            report.at(path, fileName.line, "can not read " + p);
            return std::string();
        }
        g.filesRead.push_back(p);
        return p;
    };
    std::string kindsText, ntText;
    for (const auto& [file, macro] : raw.tokenTables) {
        std::string kindsPath = tableText(file, kindsText);
        if (!kindsPath.empty())
            kindsLoad(kindsPath, kindsText, macro.text, g, report);
    }
    std::string ntPath;
    if (raw.ntFile) {
        ntPath = tableText(*raw.ntFile, ntText);
        if (!ntPath.empty())
            nonTerminalsLoad(ntPath, ntText, raw.ntMacro->text, g, report);
    }
    if (report.any())
        return false;

    // Non-terminal ids: from the table, else in order of appearance.
    std::map<std::string, uint32_t> ntIds;
    // A name listed twice keeps its first id, as emplace does not overwrite. Its second id then
    // has no production and is reported below.
    for (uint32_t id = 0; id < g.nonTerminals.size(); ++id)
        ntIds.emplace(g.nonTerminals[id], id);
    for (const RawRule& r : raw.rules) {
        if (ntIds.count(r.lhs))
            continue;
        if (raw.ntFile) {
            report.at(path, r.line, "'" + r.lhs + "' is not a non-terminal of " + ntPath);
        } else if (!std::islower(static_cast<unsigned char>(r.lhs[0]))) {
            report.at(path, r.line, "a non-terminal's name begins with a lower-case letter: '" + r.lhs + "'");
        } else {
            ntIds.emplace(r.lhs, static_cast<uint32_t>(g.nonTerminals.size()));
            g.nonTerminals.push_back(r.lhs);
        }
    }
    std::vector<char> hasRule(g.nonTerminals.size(), 0);
    for (const RawRule& r : raw.rules)
        if (auto it = ntIds.find(r.lhs); it != ntIds.end())
            hasRule[it->second] = 1;
    // Can only report when a non-terminal table is given, since otherwise each id came from a
    // left-hand side; that is why the message names ntPath.
    for (uint32_t id = 0; id < g.nonTerminals.size(); ++id)
        if (!hasRule[id])
            report.at(ntPath, 0, "non-terminal " + std::to_string(id) + " '" + g.nonTerminals[id] +
                                     "' has no production in " + path);

    // Production numbers: each of 0 to count - 1 exactly once.
    uint32_t count = static_cast<uint32_t>(raw.rules.size());
    // Holds pointers into raw.rules, which must not grow any more. If no number is too high and
    // none is repeated, count rules fill count slots and no null is left: for three rules numbered
    // 0, 1 and 3, the 3 is reported and slot 2 stays null.
    std::vector<const RawRule*> byNumber(count, nullptr);
    for (const RawRule& r : raw.rules) {
        if (r.number >= count)
            report.at(path, r.line, "production number " + std::to_string(r.number) + " is not below the count " +
                                        std::to_string(count));
        else if (byNumber[r.number])
            report.at(path, r.line, "production number " + std::to_string(r.number) + " is given at line " +
                                        std::to_string(byNumber[r.number]->line) + " already");
        else
            byNumber[r.number] = &r;
    }

    // Created after the kinds are loaded, because terminal() searches g.kinds.
    Resolver resolve(path, g, report);
    auto endKind = resolve.terminal(*raw.end);
    if (endKind)
        g.endKind = *endKind;
    if (auto it = ntIds.find(raw.start->text); it != ntIds.end())
        g.start = it->second;
    else
        report.at(path, raw.start->line, "the start symbol '" + raw.start->text + "' has no production");
    // Stops before byNumber is dereferenced and before g.start and g.endKind are used, as each of
    // them may be unset after a fault.
    if (report.any())
        return false;

    g.rules.resize(count);
    for (uint32_t p = 0; p < count; ++p) {
        const RawRule& r = *byNumber[p];
        LrRule& out = g.rules[p];
        out = {p, ntIds.at(r.lhs), {}, r.line};
        for (const Lexeme& s : r.rhs) {
            if (isNonTerminalWord(s)) {
                if (auto it = ntIds.find(s.text); it != ntIds.end())
                    out.rhs.push_back(g.kindCount() + it->second);
                else
                    report.at(path, s.line, "'" + s.text + "' has no production");
            } else if (auto k = resolve.terminal(s)) {
                // The end kind is reserved for what follows a whole start symbol, so a production
                // that contains it is refused.
                if (*k == g.endKind)
                    report.at(path, s.line, "the end kind " + g.kinds[*k].name + " stands in no production");
                out.rhs.push_back(*k);
            }
        }
    }
    if (report.any())
        return false;
    // Production numbers run up to count - 1, so a count of lrTargetMask + 1 still fits, its
    // highest number being the mask itself.
    if (g.nonTerminalCount() > 0xFFFF || count > lrTargetMask + 1u)
        report.at(path, 0, "more non-terminals or productions than the tables can number");
    usefulnessCheck(g, report);
    return !report.any();
}

} // namespace KwKesto
