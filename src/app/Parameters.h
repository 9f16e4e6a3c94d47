// The interpreter's 29 options: the static table, the value slots filled
// from the command line (and the registry overlay), the help list and the
// queries of start-up.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace KwKesto {

enum OptionType : uint32_t { optionFlag = 0, optionString = 1, optionInteger = 2, optionFloat = 3 };

struct OptionRow {
    const char* name;
    const char* help;
    uint32_t type;
};

extern const OptionRow optionTable[];
extern const int32_t optionTableSize;

// An integer or floating-point value without a leading number or out of its
// type's range; start-up reports the text and ends with exit code 1.
class OptionValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Console text of start-up and the options: to standard error at once,
// without the log's time stamp.
void writeStderr(const std::string& text);

class Parameters {
public:
    struct Slot {
        uint8_t present = 0;
        std::string text;
        int64_t integer = 0;
        double real = 0;
    };

    // Parses argv[1..argc-1]: "name" or "name=value".
    Parameters(int argc, const char* const* argv, int32_t count = optionTableSize, const OptionRow* table = optionTable);

    void set(const std::string& name, const std::string& value);
    bool has(const std::string& name) const;
    std::string getString(const std::string& name, const std::string& defaultValue) const;
    int64_t getInt(const std::string& name, int64_t defaultValue) const;
    double getFloat(const std::string& name, double defaultValue) const;

    void printHelp() const;

    void registryLoad(const std::string& keyPath, int unused);
    void registryRead(const std::string& keyPath);
    void registrySave(const std::string& keyPath);

    void fileLoad(const std::string& path);
    void fileSave(const std::string& path) const;
    void print() const;

private:
    const Slot* slot(const std::string& name) const;
    void store(uint32_t row, const std::string& name, const std::string& value);
    std::string lines() const;

    int32_t count_;
    const OptionRow* table_;
    std::map<std::string, uint32_t> rowOfName_;
    std::vector<Slot> values_;
};

} // namespace KwKesto
