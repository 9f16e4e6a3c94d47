// A channel as the null kernel interface builds one: a G-code processor that
// delivers to a recording NC interface and an interpreter that feeds it.
// Programs are compiled from text through the compile front and run to
// their end; single blocks can also go to the processor directly.
#pragma once

#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "frontend/CompileFront.h"
#include "motion/GProcessorNc2.h"
#include "nclink/RecordingNInterface.h"
#include "support/ProcessRun.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKestoTest {

struct ProcessorRig {
    ProcessorRig() { processor.interpreterSet(&machine); }

    // Compiles the program as the file p.zel into the machine.
    void load(const std::string& source) {
        fileWrite(dir.file("p.zel"), source);
        machine.load(compileSourceFile(dir.file("p.zel"), &processor, {}, "zel"));
    }
    // Compiles the program and runs it to its end; "" or the text of the
    // first error.
    std::string run(const std::string& source) {
        try {
            load(source);
            machine.run();
        } catch (const ExceptionKesto& e) {
            return e.what();
        }
        return "";
    }
    // The message of the error the program raises, "(no error)" when none.
    std::string runError(const std::string& source) {
        std::string error = run(source);
        if (error.empty())
            return "(no error)";
        return error.substr(error.find(": ", error.find(": ") + 2) + 2);
    }
    // One block straight to the processor: words "address=value" separated
    // by blanks, e.g. "g=1 x=10".
    void block(const std::string& words, int32_t level = -1) {
        GBlock block;
        size_t at = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            std::string word = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t equals = word.find('=');
            block.push_back(GWord{word.substr(0, equals), std::stod(word.substr(equals + 1))});
            at = end == std::string::npos ? words.size() : end + 1;
        }
        processor.processBlock(level, block, SourceRange());
    }
    // The recorder's calls since the last take, one per line.
    std::string trace() { return recorder.take(); }
    // Only the delivered commands of the trace, without their numbers and times.
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const std::string& call : recorder.calls) {
            size_t space = call.find(' ');
            if (space == std::string::npos || call.compare(0, 4, "key ") == 0)
                continue;
            out.push_back(call.substr(call.find(' ', space + 1) + 1));
        }
        recorder.calls.clear();
        return out;
    }

    TempDir dir;
    RecordingNInterface recorder;
    GProcessorNc2 processor{&recorder};
    StackmachineInterpreter machine{&processor};
};

} // namespace KwKestoTest
