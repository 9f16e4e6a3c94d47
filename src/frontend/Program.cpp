/*
 * Joins the translated pieces into one code sequence in which the body runs first and then jumps
 * past the functions to the halt.
 */
#include "frontend/Program.h"

#include "codegen/Emitters.h"
#include "model/Memory.h"

namespace KwKesto {

namespace {

// The label placed as a one-item code.
Code placed(Label*& label) {
    Code out;
    label = new Label;
    genItem(out, label, SourceRange());
    return out;
}

} // namespace

Program::Program(Scope<Variable>* variables, Scope<Type>* types, Scope<Function>* functions, const Code& body,
                 Memory* memory, const Code& functionCode)
    : variables(variables), types(types), functions(functions), memory(memory) {
    Code startCode = placed(start);
    Code bodyEndCode = placed(bodyEnd);
    Code functionAreaCode = placed(functionArea);
    Code endCode = placed(end);
    Code jump, halt;
    // The jump takes the label itself, so end must have been placed before this; without the jump,
    // the body would run on into the function area.
    genJump(jump, end, SourceRange());
    genHalt(halt, SourceRange());
    code = joinCodes({startCode, memory->initCode(), body, bodyEndCode, jump, functionAreaCode, functionCode, endCode,
                      halt});
}

} // namespace KwKesto
