// Interned source file names and the texts of positions and ranges.
#include "base/SourceRange.h"

#include <memory>
#include <mutex>
#include <unordered_set>

namespace KwKesto {

namespace {

struct NameTable {
    std::mutex mutex;
    std::unordered_set<std::string> names;
    const std::string* empty;
    NameTable() : empty(&*names.insert(std::string()).first) {}
};

NameTable& nameTable() {
    // Never destroyed: ranges in static objects may outlive every other static.
    static NameTable* table = new NameTable;
    return *table;
}

} // namespace

SourceFileName::SourceFileName() : text_(nameTable().empty) {}

SourceFileName::SourceFileName(std::string_view name) {
    NameTable& t = nameTable();
    if (name.empty()) {
        text_ = t.empty;
        return;
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    // Elements of an unordered_set keep their address across rehashing.
    text_ = &*t.names.emplace(name).first;
}

std::string SourceRange::toString() const {
    if (!valid)
        return "?";
    std::string s;
    s.reserve(begin.file.str().size() + end.file.str().size() + 32);
    s += begin.file.str();
    s += ": ";
    s += std::to_string(static_cast<int32_t>(begin.line));
    s += '.';
    s += std::to_string(static_cast<int32_t>(begin.column));
    s += '-';
    if (!(end.file == begin.file)) {
        s += end.file.str();
        s += ": ";
    }
    s += std::to_string(static_cast<int32_t>(end.line));
    s += '.';
    s += std::to_string(static_cast<int32_t>(end.column));
    return s;
}

} // namespace KwKesto
