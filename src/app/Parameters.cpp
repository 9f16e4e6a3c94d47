// The option table and the parsing of the command line, with the registry
// overlay and the help text.
#include "app/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Log.h"
#include "base/TextEscape.h"
#include "app/RegistryParameters.h"

namespace KwKesto {

// Collects option values from command line arguments, a text file or registry values, and keeps
// them in one slot per row of a static table. The row number ties everything together: the name
// map yields it, the table gives the type and the slot holds the value. Arguments and file tokens
// pass through set, which looks up the name, while the registry pass already knows its row and
// goes straight to store. A later source overwrites what an earlier one left in the same slot. The
// getters see a slot only once it is marked present, and printing and saving share one text form.
const OptionRow optionTable[] = {
    {"file", "Path of ZEL file to be executed.", optionString},
    {"searchpath", "Search paths for include, separated by ';'. Each path must end on ''.", optionString},
    {"workingdirectory", "Directory to store tool-, ZOS- and M-function-files. Each path must end on ''.", optionString},
    {"nif", "Selects the NC-interface. This is currently 'html', 'null', 'nc2l', 'nc2' or 'service' (default). ", optionString},
    {"group", "NC group to be used for nif=nc2l. ", optionString},
    {"disablemask", "Bitmask to controll '/'-suppression of gcodes (default=0). Used only for nif='null'/'html'.", optionInteger},
    {"lang", "Selects the input language. This is currently 'zel' (default) or'zelqx'. ", optionString},
    {"logFile", "Write log to the given file.", optionString},
    {"logFileAppend", "Append, if file is existing.", optionFlag},
    {"logWin", "Write log to windows event-log.", optionFlag},
    {"logStderr", "Write log to standard error.", optionFlag},
    {"debugGCode", "Log executed G-codes.", optionFlag},
    {"debugGProcessor", "Log operations of GProcessor.", optionFlag},
    {"debugKiState", "Log state of kernel interface.", optionFlag},
    {"debugKiIO", "Log IO of kernel interface.", optionFlag},
    {"debugKiGeo", "Log geometric and related commands that are send to NC kernel.", optionFlag},
    {"debugController", "Log controller of interpreter.", optionFlag},
    {"debugNCmdQueue", "Log NC queue.", optionFlag},
    {"debugPerf", "Log performance.", optionFlag},
    {"debugSema", "Log internal synchronization.", optionFlag},
    {"debugMem", "Log memory usage.", optionFlag},
    {"registryLoad", "Load parameters from registry. If no parameters are supplied, this option is implied.", optionFlag},
    {"registrySave", "Save parameters to registry and exit.", optionFlag},
    {"serviceInstall", "Install windows service. An existing service is replaced.", optionFlag},
    {"serviceUninstall", "Uninstall windows service and restore previous service", optionFlag},
    {"secEncrypt", "Encrypt given file. ", optionString},
    {"debuggerWait", "Wait for debugger to attach. ", optionFlag},
    {"-umRuntime", "Connect to Um router", optionString},
    {"help", "Print this information", optionFlag},
};
const int32_t optionTableSize = sizeof optionTable / sizeof optionTable[0];
// Pins the row count: adding or dropping a row stops the build until this number is changed as
// well.
static_assert(sizeof optionTable / sizeof optionTable[0] == 29);

void writeStderr(const std::string& text) {
    // Error texts may quote file names and lines: no raw control bytes leave.
    const std::string out = escapedText(text);
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}

namespace {

// Never returns, so the two conversions below reach their return statement only with an accepted
// number.
[[noreturn]] void invalidValue(const std::string& name, const std::string& value) {
    throw OptionValueError("Invalid value '" + value + "' for option '" + name + "'");
}

// The value's leading number (white space skipped, trailing text ignored);
// no number at all or a value outside the type's range is an error.
int64_t integerValue(const std::string& name, const std::string& value) {
    const char* start = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would reject a good value. Base 10 is fixed: "12abc" gives 12, "0x10" gives 0
    // because parsing stops at the x, and "abc" leaves end at start and throws.
    errno = 0;
    long long v = strtoll(start, &end, 10);
    if (end == start || errno == ERANGE)
        invalidValue(name, value);
    return v;
}

double floatValue(const std::string& name, const std::string& value) {
    const char* start = value.c_str();
    char* end = nullptr;
    double v = strtod(start, &end);
    // The finite test covers overflow, where "1e999" becomes infinity, and also the spelled-out
    // "inf" and "nan" that strtod accepts. errno is not consulted, so a value that underflows is
    // taken as strtod returns it.
    if (end == start || !std::isfinite(v))
        invalidValue(name, value);
    return v;
}

} // namespace

// Only the table pointer is kept, so the table must outlive the object. The name map has to be
// filled before the first argument is parsed, since set finds rows through it. A bad number in an
// argument throws out of the constructor.
Parameters::Parameters(int argc, const char* const* argv, int32_t count, const OptionRow* table)
    : count_(count), table_(table), values_(count) {
    for (int32_t i = 0; i < count_; ++i)
        rowOfName_[table_[i].name] = static_cast<uint32_t>(i);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Splits at the first "=" only, so "searchpath=a=b" stores "a=b". Without "=" the value is
        // empty: a string option is then present with empty text, while an integer option throws
        // because there is no number to read.
        size_t eq = arg.find('=');
        if (eq == std::string::npos)
            set(arg, std::string());
        else
            set(arg.substr(0, eq), arg.substr(eq + 1));
    }
}

// An unknown name is reported after the full help list but does not throw, so the caller goes on
// with its next argument or token and the slots stay as they were.
void Parameters::set(const std::string& name, const std::string& value) {
    auto it = rowOfName_.find(name);
    if (it == rowOfName_.end()) {
        std::string dashes(80, '-');
        writeStderr(dashes + "\n");
        printHelp();
        writeStderr(dashes + "\n\nERROR: Invalid command line option '" + name + "'. Valid options are shown above.\n");
        return;
    }
    store(it->second, name, value);
}

// Converts by the row's type and marks the slot present last. If a conversion throws, the slot
// keeps its former value and its former presence.
void Parameters::store(uint32_t row, const std::string& name, const std::string& value) {
    Slot& s = values_[row];
    switch (table_[row].type) {
    case optionString:
        s.text = value;
        break;
    case optionInteger:
        s.integer = integerValue(name, value);
        break;
    case optionFloat:
        s.real = floatValue(name, value);
        break;
    // A flag has no value to keep: its presence is the whole information, and text after "=" is
    // ignored.
    default:
        break;
    }
    s.present = 1;
}

// Gives null both for a name outside the table and for an option nobody has set; this is what
// makes the getters fall back to their default.
const Parameters::Slot* Parameters::slot(const std::string& name) const {
    auto it = rowOfName_.find(name);
    if (it == rowOfName_.end() || !values_[it->second].present)
        return nullptr;
    return &values_[it->second];
}

bool Parameters::has(const std::string& name) const { return slot(name) != nullptr; }

std::string Parameters::getString(const std::string& name, const std::string& defaultValue) const {
    const Slot* s = slot(name);
    return s ? s->text : defaultValue;
}

// The row's type is not checked here. Asking for the integer of a string option that is present
// gives the slot's initial 0, not the default.
int64_t Parameters::getInt(const std::string& name, int64_t defaultValue) const {
    const Slot* s = slot(name);
    return s ? s->integer : defaultValue;
}

double Parameters::getFloat(const std::string& name, double defaultValue) const {
    const Slot* s = slot(name);
    return s ? s->real : defaultValue;
}

void Parameters::printHelp() const {
    static const char* const typeSuffix[] = {"", "=<string>", "=<int>", "=<float>"};
    std::string out;
    for (int32_t i = 0; i < count_; ++i) {
        out += table_[i].name;
        // The suffix list follows the numeric order of OptionType; the mask keeps the index within
        // its four entries.
        out += typeSuffix[table_[i].type & 3];
        out += "\n        ";
        out += table_[i].help;
        out += "\n\n";
    }
    writeStderr(out);
}

void Parameters::registryLoad(const std::string& keyPath, int) { registryRead(keyPath); }

// Overlays the registry on the values already held: a row whose query succeeds replaces its slot,
// the others keep theirs. A key that does not open costs only a warning.
void Parameters::registryRead(const std::string& keyPath) {
    RegistryKey* key = nullptr;
    uint32_t rc = registryKeyOpen(&key, hkeyLocalMachine, keyPath);
    if (rc != 0) {
        Log::print(logWarning, "Error opening registry key (%d)", static_cast<int>(rc));
        return;
    }
    for (int32_t i = 0; i < count_; ++i) {
        char buffer[1024];
        // Set anew for each row, because a successful query overwrites it with the number of bytes
        // read.
        uint32_t size = sizeof buffer;
        if (registryValueQuery(&key, table_[i].name, nullptr, buffer, &size) != 0)
            continue;
        // The value is text ended by a NUL within the bytes read; an answer
        // without one is skipped like a failed query.
        const char* end = static_cast<const char*>(std::memchr(buffer, 0, std::min<size_t>(size, sizeof buffer)));
        if (end == nullptr)
            continue;
        const std::string text(buffer, static_cast<size_t>(end - buffer));
        Log::print(logInfo, "Loading parameter %s='%s' from registry", table_[i].name, text.c_str());
        // A number that does not parse makes store throw. The key is a plain pointer with no
        // destructor to close it, so it is closed here before the exception travels on.
        try {
            store(static_cast<uint32_t>(i), table_[i].name, text);
        } catch (...) {
            registryKeyClose(&key);
            throw;
        }
    }
    registryKeyClose(&key);
}

void Parameters::registrySave(const std::string&) {}

// Writes the present options in table order, one to a line: a flag as its bare name, the rest as
// name=value.
std::string Parameters::lines() const {
    std::ostringstream out;
    for (int32_t i = 0; i < count_; ++i) {
        const Slot& s = values_[i];
        if (!s.present)
            continue;
        out << table_[i].name;
        switch (table_[i].type) {
        case optionString:
            out << '=' << s.text;
            break;
        case optionInteger:
            out << '=' << s.integer;
            break;
        case optionFloat:
            out << '=' << s.real;
            break;
        default:
            break;
        }
        out << '\n';
    }
    return out.str();
}

void Parameters::fileSave(const std::string& path) const {
    std::ofstream f(path, std::ios::out | std::ios::trunc);
    f << lines();
}

void Parameters::print() const { writeStderr(lines()); }

// A file that can not be opened is passed over silently and leaves the options unchanged. Tokens
// go through set, so unknown names print the help and bad numbers throw.
void Parameters::fileLoad(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return;
    char buf[1024];
    while (fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        // True when a line did not fit into the 1023 characters that fgets delivers. Reading on
        // would treat the rest of that line as fresh options, so loading ends after the tokens of
        // this piece. A last line that merely lacks its newline has normally reached end of file
        // and does not count as cut.
        bool cut = !line.empty() && line.back() != '\n' && !feof(f);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Tokens are separated by blanks; up to the first "=" is the name,
        // further "=" are dropped, and "\" takes the next character literally.
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i >= line.size())
                break;
            std::string name, value;
            bool inValue = false;
            for (; i < line.size() && line[i] != ' '; ++i) {
                char c = line[i];
                // An escaped "=" skips the branch below and is stored as text. A backslash at the
                // very end of the line has nothing to escape and stands for itself.
                if (c == '\\' && i + 1 < line.size())
                    c = line[++i];
                else if (c == '=') {
                    inValue = true;
                    continue;
                }
                (inValue ? value : name) += c;
            }
            // A token that starts with "=" has no name and is skipped.
            if (!name.empty())
                set(name, value);
        }
        if (cut)
            break;
    }
    fclose(f);
}

} // namespace KwKesto
