// Texts and copies of the NC command kinds; the one-value kinds are stamped
// from NCmdKinds.def.
#include "nclink/NCmd.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "motion/FiniteCheck.h"
#include "motion/Interpolation.h"
#include "nclink/Messages.h"

namespace KwKesto {

// Leaves by exception, with the value's text and the field's offset in the message, so a caller
// needs no path for a return.
void recordFieldRefuse(double value, size_t offset) {
    runtimeAssert(false, msgRecordNotFinite, nonFiniteText(value), static_cast<unsigned>(offset));
    std::abort(); // runtimeAssert(false, ...) always throws
}

namespace {

// A double in general notation with at most six significant digits.
std::string doubleText(double value) {
    // The longest finite result, such as -1.23457e-308, has 13 characters and fits with room to
    // spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The separator goes before each value but the first: 1 and 2.5 give "[1, 2.5]", an empty vector
// gives "[]".
std::string valuesText(const std::vector<double>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + doubleText(values[i]);
    return text + "]";
}

} // namespace

// A kind stamped as reversible is its own reverse, so a plain copy serves; the others return null,
// which callers of cloneReversed must expect.
#define NCMD_COPIES(Class, reversible)                                                                 \
    std::unique_ptr<NCmd> Class::clone() const { return std::make_unique<Class>(*this); }              \
    std::unique_ptr<NCmd> Class::cloneReversed() const { return (reversible) ? clone() : nullptr; }
#define NCMD_PLAIN(Class, text, reversible)                                                            \
    std::string Class::toString() const { return text; }                                               \
    NCMD_COPIES(Class, reversible)
// The cast makes the variadic argument match the type its format expects. Text beyond 63
// characters would be cut by snprintf, not overflow the buffer.
#define NCMD_VALUE(Class, Type, field, format, PrintType, reversible)                                 \
    std::string Class::toString() const {                                                              \
        char buffer[64];                                                                               \
        std::snprintf(buffer, sizeof buffer, format, static_cast<PrintType>(field));                   \
        return buffer;                                                                                 \
    }                                                                                                  \
    NCMD_COPIES(Class, reversible)
#include "nclink/NCmdKinds.def"
#undef NCMD_PLAIN
#undef NCMD_VALUE
#undef NCMD_COPIES

// The base is initialised before the member, so context and time are read while the parameter,
// which hides the member here, still owns the Geo. It must not be null.
NCmdGeo::NCmdGeo(std::unique_ptr<Geo> geo, uint64_t snr)
    : NCmd(geo->context(), geo->time, snr), geo(std::move(geo)) {}

// The Geo is cloned because each command is the sole owner of its own.
NCmdGeo::NCmdGeo(const NCmdGeo& other) : NCmd(other), geo(other.geo->clone()) {}

std::unique_ptr<NCmd> NCmdGeo::clone() const { return std::make_unique<NCmdGeo>(*this); }

// Shared by cloneReversed and split. The constructor takes context and time from the piece; time
// is then overwritten with this command's, and source and n are added, while the context stays the
// piece's.
std::unique_ptr<NCmdGeo> NCmdGeo::carrying(std::unique_ptr<Geo> piece) const {
    auto command = std::make_unique<NCmdGeo>(std::move(piece), snr);
    command->time = time;
    command->source = source;
    command->n = n;
    return command;
}

std::unique_ptr<NCmd> NCmdGeo::cloneReversed() const { return carrying(geo->reversed()); }

std::unique_ptr<NCmdGeo> NCmdGeo::split(double t0, double t1) const { return carrying(geo->segment(t0, t1)); }

// The interpolation is held as a plain pointer that copies, reverses and splits pass on, so it
// must outlive them all.
NCmdInterpolate::NCmdInterpolate(const Interpolation* interpolation, std::vector<double> from,
                                 std::vector<double> to, double speed, const BlockContext& context,
                                 const StreamPosition& time, uint64_t snr)
    : NCmd(context, time, snr), interpolation(interpolation), from(std::move(from)), to(std::move(to)),
      speed(speed) {}

std::string NCmdInterpolate::toString() const {
    // The fixed text takes 23 characters and a 64-bit number at most 20, so 44 bytes with the
    // terminator are enough.
    char head[48];
    std::snprintf(head, sizeof head, "Interpolate time=%" PRIu64 " from=", time.major);
    return head + valuesText(from) + " to=" + valuesText(to) + " speed=" + doubleText(speed);
}

std::unique_ptr<NCmd> NCmdInterpolate::clone() const { return std::make_unique<NCmdInterpolate>(*this); }

// Only the end points trade places; speed and time stay as they are.
std::unique_ptr<NCmd> NCmdInterpolate::cloneReversed() const {
    return std::make_unique<NCmdInterpolate>(interpolation, to, from, speed, context(), time, snr);
}

// Both new ends are computed from the full from and to, using the parameters derived from t0 and
// t1. The piece keeps the whole command's speed and time.
std::unique_ptr<NCmdInterpolate> NCmdInterpolate::split(double t0, double t1) const {
    auto [s0, s1] = segmentParameters(t0, t1);
    return std::make_unique<NCmdInterpolate>(interpolation, interpolation->interpolate(from, to, s0),
                                             interpolation->interpolate(from, to, s1), speed, context(), time, snr);
}

std::unique_ptr<NCmd> NCmdNc2Func::clone() const { return std::make_unique<NCmdNc2Func>(*this); }

std::string NCmdHst::toString() const {
    char text[64];
    std::snprintf(text, sizeof text, "HST %c=%g", letter, value);
    return text;
}

std::unique_ptr<NCmd> NCmdHst::clone() const { return std::make_unique<NCmdHst>(*this); }

// Trades value and previous: a change from 2 to 5 becomes one from 5 to 2, which is why the
// command remembers the value it replaced.
std::unique_ptr<NCmd> NCmdHst::cloneReversed() const {
    return std::make_unique<NCmdHst>(letter, previous, value, context(), time, snr);
}

// Goes through the copy constructor, so a field added to the class is copied without a change
// here.
std::unique_ptr<NCmd> NCmdMsg::clone() const { return std::make_unique<NCmdMsg>(*this); }

} // namespace KwKesto
