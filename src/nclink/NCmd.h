// NC commands: what the G-code side hands to the NC side, one class per
// kind, told apart by dynamic_cast. The queue numbers them at delivery;
// clones keep every field, reversed clones serve a backward replay.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "motion/BlockContext.h"
#include "motion/Geo.h"
#include "motion/StreamPosition.h"
#include "motion/Vec3.h"

namespace KwKesto {

class Interpolation;

// The sequence number of a command not yet delivered.
inline constexpr uint64_t snrUnset = ~uint64_t(0);

class NCmd {
public:
    NCmd(const BlockContext& context, const StreamPosition& time, uint64_t snr)
        : time(time), source(context.source), n(context.n), snr(snr) {}
    virtual ~NCmd() = default;

    virtual std::string toString() const = 0;
    virtual std::unique_ptr<NCmd> clone() const = 0;
    // A copy for a backward replay, or null when the kind cannot be reversed.
    virtual std::unique_ptr<NCmd> cloneReversed() const = 0;

    BlockContext context() const { return {source, n}; }

    StreamPosition time;
    SourceRange source;
    double n;
    uint64_t snr;

protected:
    NCmd(const NCmd&) = default;
};

#define NCMD_PLAIN(Class, text, reversible)                                                            \
    class Class final : public NCmd {                                                                  \
    public:                                                                                            \
        Class(const BlockContext& context, const StreamPosition& time, uint64_t snr = snrUnset)        \
            : NCmd(context, time, snr) {}                                                              \
        std::string toString() const override;                                                         \
        std::unique_ptr<NCmd> clone() const override;                                                  \
        std::unique_ptr<NCmd> cloneReversed() const override;                                          \
    };
#define NCMD_VALUE(Class, Type, field, format, PrintType, reversible)                                 \
    class Class final : public NCmd {                                                                  \
    public:                                                                                            \
        Class(Type field, const BlockContext& context, const StreamPosition& time,                     \
              uint64_t snr = snrUnset)                                                                 \
            : NCmd(context, time, snr), field(field) {}                                                \
        std::string toString() const override;                                                         \
        std::unique_ptr<NCmd> clone() const override;                                                  \
        std::unique_ptr<NCmd> cloneReversed() const override;                                          \
        Type field;                                                                                    \
    };
#include "nclink/NCmdKinds.def"
#undef NCMD_PLAIN
#undef NCMD_VALUE

// One path element; the command takes the element's time and context.
class NCmdGeo final : public NCmd {
public:
    explicit NCmdGeo(std::unique_ptr<Geo> geo, uint64_t snr = snrUnset);
    NCmdGeo(const NCmdGeo& other);

    std::string toString() const override { return geo->toString(); }
    std::unique_ptr<NCmd> clone() const override;
    std::unique_ptr<NCmd> cloneReversed() const override;
    // A new command owning the element's piece from t0 to t1, same snr.
    std::unique_ptr<NCmdGeo> split(double t0, double t1) const;

    std::unique_ptr<Geo> geo;

private:
    // A command owning piece with this command's time, context and number.
    std::unique_ptr<NCmdGeo> carrying(std::unique_ptr<Geo> piece) const;
};

// A move of the axes of one interpolation (the auxiliary axes) from one
// value set to another.
class NCmdInterpolate final : public NCmd {
public:
    NCmdInterpolate(const Interpolation* interpolation, std::vector<double> from, std::vector<double> to,
                    double speed, const BlockContext& context, const StreamPosition& time,
                    uint64_t snr = snrUnset);

    std::string toString() const override;
    std::unique_ptr<NCmd> clone() const override;
    std::unique_ptr<NCmd> cloneReversed() const override;
    // The piece from t0 to t1 (pulled into [0, 1], t1 not below t0) with the
    // same speed, time and snr.
    std::unique_ptr<NCmdInterpolate> split(double t0, double t1) const;

    const Interpolation* interpolation;
    std::vector<double> from;
    std::vector<double> to;
    double speed;
};

// The payload of a kernel function record: exactly 96 bytes, the function
// id in the first 8; in the record it follows the 24-byte header.
inline constexpr size_t nc2FuncPayloadSize = 96;
inline constexpr size_t nc2FuncPayloadAt = 24;
using Nc2FuncBytes = std::array<uint8_t, nc2FuncPayloadSize>;

// The last guard before the kernel: every real field of a kernel record
// goes through this on its way into the record's bytes, so that no NaN or
// infinity is ever sent, whatever path it came by. A run-time error names
// the value and the field's byte offset in the record.
[[noreturn]] void recordFieldRefuse(double value, size_t offset);
template <class T>
inline void recordFieldCheck(T value, size_t offset) {
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) [[unlikely]]
            recordFieldRefuse(value, offset);
}

// A kernel function record payload under construction: each field copied
// in at its byte offset, every other byte 0.
class Nc2FuncPayload {
public:
    explicit Nc2FuncPayload(uint64_t function) { put(0, function); }
    template <class T>
    void put(size_t offset, T value) {
        static_assert(sizeof(T) <= nc2FuncPayloadSize);
        recordFieldCheck(value, nc2FuncPayloadAt + offset);
        if (offset <= nc2FuncPayloadSize - sizeof value)
            std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

    Nc2FuncBytes bytes{};
};

// One kernel function record payload; its first 8 bytes are the function id.
class NCmdNc2Func final : public NCmd {
public:
    NCmdNc2Func(const Nc2FuncBytes& payload, const BlockContext& context, const StreamPosition& time,
                uint64_t snr = snrUnset)
        : NCmd(context, time, snr), payload(payload) {}

    std::string toString() const override { return "NCmdNc2Func"; }
    std::unique_ptr<NCmd> clone() const override;
    std::unique_ptr<NCmd> cloneReversed() const override { return nullptr; }
    uint64_t size() const { return payload.size(); }

    Nc2FuncBytes payload;
};

// An H, S or T word with the value the letter had before.
class NCmdHst final : public NCmd {
public:
    NCmdHst(char letter, double value, double previous, const BlockContext& context, const StreamPosition& time,
            uint64_t snr = snrUnset)
        : NCmd(context, time, snr), letter(letter), value(value), previous(previous) {}

    std::string toString() const override;
    std::unique_ptr<NCmd> clone() const override;
    std::unique_ptr<NCmd> cloneReversed() const override;

    char letter;
    double value;
    double previous;
};

class NCmdMsg final : public NCmd {
public:
    NCmdMsg(std::string text, const BlockContext& context, const StreamPosition& time, uint64_t snr = snrUnset)
        : NCmd(context, time, snr), text(std::move(text)) {}

    std::string toString() const override { return "Msg " + text; }
    std::unique_ptr<NCmd> clone() const override;
    std::unique_ptr<NCmd> cloneReversed() const override { return nullptr; }

    std::string text;
};

// Auxiliary-axis values per interpolation, one value per axis.
using AxesValues = std::map<const Interpolation*, std::vector<double>>;

// The axis frame and auxiliary-axis values shared by the two kinds below.
class NCmdAxesState : public NCmd {
public:
    NCmdAxesState(const Point6& frame, const AxesValues& values, const BlockContext& context,
                  const StreamPosition& time, uint64_t snr = snrUnset)
        : NCmd(context, time, snr), frame(frame), values(values) {}
    std::unique_ptr<NCmd> cloneReversed() const override { return nullptr; }

    Point6 frame;
    AxesValues values;
};

// A new axis frame for the NC side; it shares its number with the next command.
class NCmdUpdateaxes final : public NCmdAxesState {
public:
    using NCmdAxesState::NCmdAxesState;

    std::string toString() const override { return "Updateaxes frame=" + point6ToString(frame); }
    std::unique_ptr<NCmd> clone() const override { return std::make_unique<NCmdUpdateaxes>(*this); }
};

// Where the program resumes after a block-search hit.
class NCmdSuppressCont final : public NCmdAxesState {
public:
    using NCmdAxesState::NCmdAxesState;

    std::string toString() const override { return "SuppressCont" + point6ToString(frame); }
    std::unique_ptr<NCmd> clone() const override { return std::make_unique<NCmdSuppressCont>(*this); }
};

} // namespace KwKesto
