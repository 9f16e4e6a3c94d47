// The generator's command: read, build, write only the files whose content
// changed (so an unchanged grammar recompiles nothing), report the figures.
#include "LrTool.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "LrBuilder.h"
#include "LrGrammar.h"
#include "LrOutput.h"

namespace KwKesto {

namespace {

// Runs the generator from its arguments to its exit code. lrToolRun hands fileRead to the grammar
// reader, passes the grammar to the table builder and writes four texts through fileUpdate, which
// uses fileRead again to compare with what is on disk. Faults of the grammar or the tables end the
// run before any output is touched. The figures are printed only after all four writes succeeded.
bool fileRead(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

bool fileUpdate(const std::string& path, const std::string& text) {
    std::string old;
    // An old file that is absent or unreadable counts as different and is written. Equal content
    // returns early and leaves the file's time stamp alone.
    if (fileRead(path, old) && old == text)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state
    // returned below.
    out.close();
    return static_cast<bool>(out);
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Spaces and the characters make treats specially, escaped for a depfile.
std::string depPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

} // namespace

// Returns 2 for a wrong number of arguments, 1 for faults, conflicts or a failed write, and 0 on
// success.
int lrToolRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 3) {
        err << "usage: kesto_lrgen GRAMMAR OUTDIR NAME\n";
        return 2;
    }
    const std::string& grammarPath = args[0];
    std::string base = args[1] + "/" + args[2];
    std::string source = baseName(grammarPath);
    auto started = std::chrono::steady_clock::now();

    LrGrammar grammar;
    std::vector<std::string> errors;
    if (!lrGrammarRead(grammarPath, fileRead, grammar, errors)) {
        for (const std::string& e : errors)
            err << e << "\n";
        err << "kesto_lrgen: " << errors.size() << " fault(s) in " << grammarPath << "; no tables written\n";
        return 1;
    }
    LrTableSet tables = lrTablesBuild(grammar);
    if (!tables.faults.empty()) {
        for (const std::string& f : tables.faults)
            err << grammarPath << ": " << f << "\n";
        err << "kesto_lrgen: " << tables.faults.size() << " conflict(s) or fault(s) in " << grammarPath
            << "; no tables written\n";
        return 1;
    }

    // The header is the only target of the dependency rule; the grammar and the tables it names
    // are its prerequisites.
    std::string deps = depPath(base + ".h") + ":";
    // Two appends: GCC 12 takes the inlined '" " + depPath(f)' for an
    // overlapping copy (-Wrestrict).
    for (const std::string& f : grammar.filesRead) {
        deps += ' ';
        deps += depPath(f);
    }
    // The && stops at the first file that can not be written, so the dependency file, being last,
    // is updated only when the other three are in place.
    bool written = fileUpdate(base + ".h", lrHeaderText(grammar, tables, source)) &&
                   fileUpdate(base + ".cpp", lrSourceText(grammar, tables, source, args[2] + ".h")) &&
                   fileUpdate(base + ".txt", lrListingText(grammar, tables)) && fileUpdate(base + ".d", deps + "\n");
    if (!written) {
        err << "kesto_lrgen: can not write " << base << ".*\n";
        return 1;
    }

    // Counts kinds that have an entry of at least lrShift in some state. The table is laid out
    // state by state: with 50 kinds, state 3 and kind 7 meet at index 157. The break keeps a kind
    // from being counted twice.
    size_t kindsUsed = 0;
    for (uint32_t k = 0; k < grammar.kindCount(); ++k)
        for (uint32_t s = 0; s < tables.stateCount; ++s)
            if (tables.action[size_t(s) * grammar.kindCount() + k] >= lrShift) {
                ++kindsUsed;
                break;
            }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    out << "kesto_lrgen: " << source << ": " << grammar.nonTerminalCount() << " non-terminals, " << grammar.rules.size()
        << " productions, " << tables.stateCount << " states, " << kindsUsed << " of " << grammar.kindCount()
        << " kinds with an action; tables " << tables.action.size() * 2 << " + " << tables.gotos.size() * 2
        << " bytes; " << time << " s\n";
    return 0;
}

} // namespace KwKesto
