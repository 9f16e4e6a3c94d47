// Array completion, string factories and G-code blocks. The element's
// initial value is shared with its type, so the completion repeats a copy
// of it, which may then be located without touching the type.
#include "codegen/ArraysStringsGcode.h"

#include "base/ExceptionKesto.h"
#include "codegen/CodeSupport.h"
#include "codegen/Messages.h"
#include "model/Emit.h"
#include "model/TypeArray.h"
#include "vm/cmd/Gcode.h"
#include "vm/cmd/String.h"

namespace KwKesto {

Code& genArrayInit(Code& out, int32_t given, TypeArray& array, const SourceRange& loc) {
    const uint64_t n = array.elementCount();
    const uint64_t g = given > 0 ? static_cast<uint64_t>(given) : 0;
    Code adjust;
    if (n < g)
        genSpAdd(adjust, -static_cast<int64_t>(array.element()->size() * (g - n)), loc);
    else if (n > g)
        genRepeat(adjust, copyCode(array.element()->initialOrDefaultValue()), static_cast<int64_t>(n - g),
                  array.element()->size());
    warnUnless(n == g, msgArraySizeMismatch);
    adjust.setLocation(loc);
    out = adjust;
    return out;
}

Code& genLen(Code& out, const SourceRange& loc) { return genItem(out, new CmdLen(), loc); }

Code& genMid(Code& out, const SourceRange& loc) { return genItem(out, new CmdMid(), loc); }

Code& genConcat(Code& out, uint32_t count, const SourceRange& loc) { return genItem(out, new CmdConcat(count), loc); }

Code& genGcode(Code& out, const GCode& block, const SourceRange& loc, GcodeNamesCache* cache) {
    return genItem(out, new CmdGcode(block, cache), loc);
}

Code& genGcodeFromBlock(Code& out, const GCode& block, GcodeNamesCache* cache) {
    return genGcode(out, block, block.range, cache);
}

} // namespace KwKesto
