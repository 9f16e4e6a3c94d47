// Tool table access with its index checks, and the tool data file: parsed
// field by field on load, written to a fresh file in the same directory and
// renamed over the old one on save.
#include "motion/ToolTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/ExceptionKesto.h"
#include "motion/Messages.h"

namespace KwKesto {

const ToolEntry& ToolTable::at(int32_t index) const {
    runtimeAssert(index >= 1 && index <= toolCount, msgToolIndex, index, toolCount);
    return entries_[static_cast<size_t>(index - 1)];
}

ToolEntry& ToolTable::at(int32_t index) { return const_cast<ToolEntry&>(std::as_const(*this).at(index)); }

size_t ToolTable::columnSlot(int32_t column) {
    runtimeAssert(column >= 1 && column <= paramCount, msgToolParamIndex, column, paramCount);
    return static_cast<size_t>(column - 1);
}

double ToolTable::param(int32_t index, int32_t column) const {
    const ToolEntry& tool = at(index);
    return tool.param[columnSlot(column)];
}

void ToolTable::paramSet(int32_t index, int32_t column, double value) {
    ToolEntry& tool = at(index);
    tool.param[columnSlot(column)] = value;
}

double ToolTable::radius(int32_t index) const {
    const ToolEntry& tool = at(index);
    return tool.type == toolTypeMill ? tool.param[toolRadius - 1] + tool.param[toolRadiusAdd - 1] : 0.0;
}

namespace {

// A decimal integer filling the whole field (leading white space and a sign
// allowed); a value beyond 32 bits keeps its low 32 bits.
bool integerParse(const std::string& field, int32_t& value) {
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE)
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(parsed)));
    return true;
}

// A decimal floating-point number filling the whole field: digits, point,
// exponent and signs only (no hexadecimal, infinity or NaN), finite.
bool doubleParse(const std::string& field, double& value) {
    size_t first = field.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos || field.find_first_not_of("0123456789.eE+-", first) != std::string::npos)
        return false;
    const char* begin = field.c_str();
    char* end = nullptr;
    double parsed = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace

void ToolTable::load(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open())
        return;
    std::string line;
    std::vector<std::string> fields;
    for (int32_t index = 1; index <= toolCount; ++index) {
        ToolEntry& tool = entries_[static_cast<size_t>(index - 1)];
        if (!std::getline(in, line)) {
            tool = ToolEntry{};
            continue;
        }
        // Every ';' ends a field; what follows the last one is ignored.
        fields.clear();
        size_t start = 0;
        for (size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1)
            fields.push_back(line.substr(start, end - start));
        runtimeAssert(fields.size() == 2 + paramCount, msgToolFileColumns, name.c_str(), index,
                      static_cast<int>(fields.size()));
        runtimeAssert(integerParse(fields[0], tool.number), msgToolFileCharacter, 1, name.c_str(), index);
        runtimeAssert(integerParse(fields[1], tool.type), msgToolFileCharacter, 2, name.c_str(), index);
        for (int32_t column = 0; column < paramCount; ++column)
            runtimeAssert(doubleParse(fields[static_cast<size_t>(column) + 2], tool.param[column]),
                          msgToolFileCharacter, column + 3, name.c_str(), index);
    }
    runtimeAssert(!in.fail() && !in.eof(), msgToolFileRead, name.c_str());
}

namespace {

// The permission bits of the file being replaced, or rw-r--r-- for a new one.
mode_t modeOf(const std::string& name) {
    struct stat info;
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 07777;
    return 0644;
}

} // namespace

void ToolTable::save(const std::string& name) const {
    // A name of our own beside the file, created exclusively: never an
    // existing file or a link planted under a predictable name.
    std::string temporary = name + ".tmpXXXXXX";
    int fd = ::mkstemp(temporary.data());
    runtimeAssert(fd >= 0, msgToolFileWrite, name.c_str());
    FILE* out = ::fdopen(fd, "w");
    if (!out) {
        ::close(fd);
        ::unlink(temporary.c_str());
        runtimeAssert(false, msgToolFileWrite, name.c_str());
    }
    bool ok = ::fchmod(fd, modeOf(name)) == 0;
    for (const ToolEntry& tool : entries_) {
        if (!ok)
            break;
        ok = std::fprintf(out, "%d;%d;", tool.number, tool.type) > 0;
        // The default text form of a double: %g, six significant digits.
        for (double value : tool.param)
            ok = ok && std::fprintf(out, "%g;", value) > 0;
        ok = ok && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    }
    // The data must be on the disk before the new file replaces the old one.
    ok = ok && !std::ferror(out) && ::fsync(fd) == 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        runtimeAssert(false, msgToolFileWrite, name.c_str());
    }
    if (::rename(temporary.c_str(), name.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        runtimeAssert(false, msgToolFileReplace, name.c_str(), std::strerror(error));
    }
}

} // namespace KwKesto
