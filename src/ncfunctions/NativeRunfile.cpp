// runfile: the first execution of a call opens the file and keeps it with
// its reader as a resource of the machine; every execution hands the next
// lines to the processor and, until the file ends, sets the machine back
// onto the call. The resource goes when the file ends, a line ends the
// program or an error leaves the call, so no file stays open behind a
// machine that will not take the call up again.
#include "ncfunctions/NativeRunfile.h"

#include <memory>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"
#include "frontend/RunfileReader.h"
#include "frontend/ScannerInputFileStream.h"
#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"

namespace KwKesto {

namespace {

constexpr char msgStateLost[] = "Invalid state of function 'runfile' (handle %llu)";

} // namespace

class FunctionNativeRunfile::State : public Stackmachine::Resource {
public:
    State(Stackmachine& machine, BlockSink* sink, std::unique_ptr<ScannerInputFileStream> file)
        : file(std::move(file)), reader(machine, sink, this->file.get()) {}

    // Declared first, so that it closes after the reader has gone.
    std::unique_ptr<ScannerInputFileStream> file;
    RunfileReader reader;
};

FunctionNativeRunfile::FunctionNativeRunfile(GProcessorNc2& processor, const NcTypes&)
    : FunctionNative("runfile", voidType, true), processor(&processor) {
    addParameter("path", stringType, varInput);
}

void FunctionNativeRunfile::execute(Stackmachine& machine, const SourceRange&) {
    const int64_t word = extraWordAddress(machine);
    uint64_t handle = static_cast<uint64_t>(machine.load<st::Addr>(word));
    State* state = nullptr;
    if (handle == 0) {
        const std::vector<uint16_t> characters = stringParameterGet(*this, machine, "path");
        const std::string path = charListToString(characters);
        // A NUL or a character that no byte holds would name another file.
        for (uint16_t c : characters)
            syntaxAssert(c != 0 && c <= 0xFF, msgCanNotOpenFile, path.c_str());
        auto file = std::make_unique<ScannerInputFileStream>();
        file->open(path);
        auto fresh = std::make_unique<State>(machine, processor, std::move(file));
        state = fresh.get();
        handle = machine.resourceAdd(std::move(fresh));
        machine.store<st::Addr>(word, static_cast<int64_t>(handle));
    } else {
        state = dynamic_cast<State*>(machine.resourceFind(handle));
        runtimeAssert(state != nullptr, msgStateLost, static_cast<unsigned long long>(handle));
    }
    const int64_t next = machine.pcGet();
    try {
        state->reader.readLines(linesPerStep);
    } catch (...) {
        machine.resourceRemove(handle);
        throw;
    }
    // A line that ends the program (M2, M30) sends the machine to the end of
    // its code: the call is not taken up again, so its file closes now.
    if (state->reader.atEnd() || machine.pcGet() != next)
        machine.resourceRemove(handle);
    else
        machine.pcSet(next - 1);
}

} // namespace KwKesto
