// Execution of a G-code block: the values were pushed in word order, so they
// are popped into the block from its last word back to its first.
#include "vm/cmd/Gcode.h"

#include "vm/Stackmachine.h"

namespace KwKesto {

std::shared_ptr<const std::vector<std::string>> GcodeNamesCache::intern(const std::vector<std::string>& names) {
    key_.clear();
    for (const std::string& name : names) {
        key_ += name;
        key_ += '\0';
    }
    auto it = lists_.find(key_);
    if (it == lists_.end())
        it = lists_.emplace(key_, std::make_shared<const std::vector<std::string>>(names)).first;
    return it->second;
}

CmdGcode::CmdGcode(const GCode& gcode, GcodeNamesCache* cache)
    : block(gcode.level,
            cache ? cache->intern(gcode.names) : std::make_shared<const std::vector<std::string>>(gcode.names)) {}

void CmdGcode::execute(Stackmachine& m) {
    const size_t n = block.names.size();
    // One block at a time per thread: the words' storage is kept.
    thread_local GBlock words;
    words.resize(n);
    for (size_t i = n; i-- > 0;) {
        words[i].value = m.pop<st::F64>();
        words[i].address = block.names[i];
    }
    m.gcodeExecute(block.level, words);
}

} // namespace KwKesto
