// The driver of the dialect's translation tests: ZelQx text compiled
// through the dialect's compile front and run on an interpreter whose
// block sink records every block that reaches it.
#pragma once

#include "support/Regex.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "dialect_qx/QxCompile.h"
#include "frontend/ScannerInputText.h"
#include "model/TypeSystem.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/VmTestSupport.h"

namespace KwKestoTest {

class QxProgramRun {
public:
    QxProgramRun() { KwKesto::initTypeSystem(); }

    // Compiles and loads; false, with error set to the exception's text,
    // when the compilation fails.
    bool compile(const std::string& source) {
        KwKesto::ScannerInputText input(source, "t.zelqx");
        try {
            code = KwKesto::compileQxSource(input, &sink, {});
        } catch (const KwKesto::ExceptionKesto& e) {
            error = e.what();
            return false;
        }
        machine.load(code);
        return true;
    }
    bool run() {
        try {
            machine.run();
        } catch (const KwKesto::ExceptionKesto& e) {
            error = e.what();
            return false;
        }
        return true;
    }
    bool compileAndRun(const std::string& source) { return compile(source) && run(); }

    // One line per block: the skip mark, "address=value" per word.
    std::vector<std::string> blocks() const {
        std::vector<std::string> out;
        for (const SinkEvent& event : sink.events) {
            if (event.what != "block")
                continue;
            std::string line;
            if (event.level >= 0)
                line += event.level ? "/" + std::to_string(event.level) : "/";
            for (const KwKesto::GWord& word : event.words) {
                char value[64];
                snprintf(value, sizeof value, "%g", word.value);
                line += (line.empty() ? "" : " ") + word.address + "=" + value;
            }
            out.push_back(line);
        }
        return out;
    }
    // The compiled code, one instruction per line, label ids left out.
    std::string listing() const {
        static const std::regex labelId("Label [0-9]+");
        return std::regex_replace(code.toString(), labelId, "Label");
    }

    RecordingSink sink;
    KwKesto::StackmachineInterpreter machine{&sink};
    KwKesto::CodeLinked code;
    std::string error;
};

// The compilation's error text, "" when the source compiles.
inline std::string qxCompileError(const std::string& source) {
    QxProgramRun run;
    return run.compile(source) ? "" : run.error;
}

} // namespace KwKestoTest
