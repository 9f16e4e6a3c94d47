// Tool data, working plane and zero offsets. The tool table checks every
// index itself, before it changes anything; lengths given to toolset and
// the zero offsets are in the length unit, the other values are stored as
// given.
#include "ncfunctions/ToolNatives.h"

#include <iterator>

#include "base/ExceptionKesto.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

namespace {

// Parallel to the names in the toolset constructor: argument i is written to column
// toolColumns[i]. A new column must be added in both places at the same position, since execute
// sizes its buffer from this array but loops over the arguments.
constexpr uint32_t toolColumns[] = {toolLength,    toolRadius,  toolLengthAdd, toolRadiusAdd,
                                    toolOffsetX,   toolOffsetY, toolOffsetZ};

// Settable zero offset g - 54, or the error naming the function.
int32_t zeroOffsetIndex(uint8_t g, const std::string& function) {
    // Both ends are checked before the subtraction, so the index is within 0 to 3: G54 gives 0,
    // G57 gives 3.
    runtimeAssert(g >= 54 && g <= 57, msgZeroOffsetG, static_cast<int32_t>(g), function.c_str());
    return g - 54;
}

} // namespace

// The last seven names must keep the order of toolColumns, as execute pairs them by position.
FunctionNativeToolSet::FunctionNativeToolSet(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("toolset", voidType, processor), index_(parameter("index", usintType)),
      nr_(parameter("nr", intType)), tooltype_(parameter("tooltype", types.tooltype)),
      at_(reals({"length", "radius", "lengthadd", "radiusadd", "offsetx", "offsety", "offsetz"})) {}

void FunctionNativeToolSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const int32_t index = frame.get<st::U8>(index_);
    // The lengths are refused when not finite before the table changes.
    const double factor = lengthFactor();
    // Collected locally first, because writing each one straight to the table would leave a
    // half-changed tool when a later value is refused.
    double values[std::size(toolColumns)];
    // The one factor applies to all seven, radii and offsets included.
    for (size_t i = 0; i < at_.size(); ++i)
        values[i] = frame.finite(at_[i], factor);
    ToolTable& table = processor->toolTable;
    // The table refuses a bad index in this first call, before the type or a parameter has been
    // stored.
    table.numberSet(index, frame.get<st::S16>(nr_));
    table.typeSet(index, static_cast<int32_t>(frame.get<st::U32>(tooltype_)));
    for (size_t i = 0; i < at_.size(); ++i)
        table.paramSet(index, static_cast<int32_t>(toolColumns[i]), values[i]);
}

FunctionNativeToolparam::FunctionNativeToolparam(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("toolparam", lrealType, processor), tidx_(parameter("tidx", usintType)),
      col_(parameter("col", usintType)) {}

// Column 0 and 1 are handled apart, so the parameter number col - 1 starts at 1: column 5 reads
// parameter 4. Too high a column or index is left to the table to refuse.
void FunctionNativeToolparam::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const int32_t tidx = frame.get<st::U8>(tidx_);
    const int32_t col = frame.get<st::U8>(col_);
    const ToolTable& table = processor->toolTable;
    // The result is one LREAL for whichever column is asked, so the integer number and type are
    // widened to double.
    double value;
    if (col == 0)
        value = table.number(tidx);
    else if (col == 1)
        value = table.type(tidx);
    else
        value = table.param(tidx, col - 1);
    frame.realSet(resultOffset, value);
}

FunctionNativeToolparamSet::FunctionNativeToolparamSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("toolparamset", voidType, processor), tidx_(parameter("tidx", usintType)),
      col_(parameter("col", usintType)), val_(parameter("val", lrealType)) {}

// Uses the same column mapping as toolparam, so a column read there can be written back here. No
// length factor is applied, unlike in toolset: a length passed here must already be in the unit
// the table stores.
void FunctionNativeToolparamSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const int32_t tidx = frame.get<st::U8>(tidx_);
    const int32_t col = frame.get<st::U8>(col_);
    const double val = frame.finite(val_);
    ToolTable& table = processor->toolTable;
    // The tool number reaches the kernel as T in 32 bits: the bits of the
    // integer part, or refused beyond them. Types are truncated toward zero,
    // clamped to 32 bits.
    if (col == 0)
        table.numberSet(tidx, static_cast<int32_t>(kernelInteger(val, "val")));
    else if (col == 1)
        table.typeSet(tidx, toInt32(val));
    else
        table.paramSet(tidx, col - 1, val);
}

FunctionNativeWorkingplaneSet::FunctionNativeWorkingplaneSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("workingplaneset", voidType, processor), at_(reals({"x", "y", "z"})) {}

void FunctionNativeWorkingplaneSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const Vec3 normal = frame.finiteVec3(at_);
    // Normalising divides by the length, so a vector of practically no length is refused first. A
    // short but usable normal such as (0, 0, 0.001) passes.
    runtimeAssert(normal.length() > 0.000001, msgWorkingPlane);
    // Stored with length 1, so workingplaneget returns the direction and not the numbers given:
    // (0, 0, 2) reads back as (0, 0, 1).
    processor->planeNormal = vec3Normalize(normal);
}

FunctionNativeWorkingplaneGet::FunctionNativeWorkingplaneGet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("workingplaneget", voidType, processor), out_(reals({"x", "y", "z"}, varOutput)) {}

void FunctionNativeWorkingplaneGet::execute(Stackmachine& machine, const SourceRange&) {
    const Vec3& normal = processor->planeNormal;
    const double values[3] = {normal.x, normal.y, normal.z};
    NativeFrame(machine, *this).realsSet(out_, values);
}

FunctionNativeZeroOffsetShift::FunctionNativeZeroOffsetShift(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("zerooffsetshift", voidType, processor), g_(parameter("g", usintType)),
      out_(reals({"x", "y", "z"}, varOutput)) {}

void FunctionNativeZeroOffsetShift::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    // A g outside 54 to 57 is refused here, before an output is written.
    const ZeroOffset& offset = processor->zeroOffsetA(zeroOffsetIndex(frame.get<st::U8>(g_), name));
    const double factor = lengthFactor();
    // Dividing undoes the multiplication made by zerooffsetshiftset, so a program reads back what
    // it wrote in the same unit. With a factor of 25.4 a stored 50.8 is returned as 2.
    const double values[3] = {offset.x / factor, offset.y / factor, offset.z / factor};
    frame.realsSet(out_, values);
}

FunctionNativeZeroOffsetShiftSet::FunctionNativeZeroOffsetShiftSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("zerooffsetshiftset", voidType, processor), g_(parameter("g", usintType)),
      at_(reals({"x", "y", "z"})) {}

// Checks run in a fixed order: finite shift, valid g, then the sum if the offset is selected. The
// store is the last step, so a refusal leaves the old offset in force.
void FunctionNativeZeroOffsetShiftSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const uint8_t g = frame.get<st::U8>(g_);
    const double factor = lengthFactor();
    const Vec3 shift = frame.finiteVec3(at_, 0, factor);
    const int32_t index = zeroOffsetIndex(g, name);
    // A copy, so that whatever else the entry holds is kept and the processor's own entry stays
    // untouched until the checks have passed.
    ZeroOffset offset = processor->zeroOffsetA(index);
    offset.x = shift.x;
    offset.y = shift.y;
    offset.z = shift.z;
    // The selected offset applies at once: its sum with the programmable
    // ones must be finite too.
    if (index == processor->zeroOffsetSelected)
        GProcessorNc2::zeroOffsetSumCheck(offset, processor->zeroOffsetP(0), processor->zeroOffsetP(1));
    processor->zeroOffsetASet(index, offset);
}

} // namespace KwKesto
