// Code of the date and time functions, written as chains over LINT words:
// arguments are cast to LINT (fields) or widened to the function's own
// date and time types (values), outputs are cast back from LINT and
// stored at their address, and joined values are checked against the range
// of their type, calendar fields against what the calendar can take.
#include "functions/IntrinsicDateTime.h"

#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/Emitters.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeSystem.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

namespace {

constexpr int64_t nsPerSecond = 1000000000;
constexpr int64_t nsPerMillisecond = 1000000;
constexpr int64_t nsPerMinute = 60 * nsPerSecond;
constexpr int64_t nsPerHour = 60 * nsPerMinute;
constexpr int64_t nsPerDay = 86400 * nsPerSecond;
// 1970-01-01 was a Thursday, day 4 counted from Sunday.
constexpr int64_t weekdayOfEpoch = 4;

// An instruction of one joining call that ends the run with the joins'
// range error, naming the function and its result type.
template <class Derived>
class CmdJoinStep : public CmdCloneable<Derived> {
protected:
    CmdJoinStep(const std::string& function, const std::string& type) : function_(function), type_(type) {}
    void rangeAssert(bool inRange) const {
        runtimeAssert(inRange, msgDateTimeRange, function_.c_str(), type_.c_str());
    }

private:
    std::string function_, type_;
};

// The last step of a joining function: pops one LINT word per weight, the
// last weight's on top, and pushes the sum of each word times its weight.
// The sum is worked out exactly, so a value in range is what the wrapping
// LINT chain would give, while one past the 64-bit nanoseconds of the
// result type (after 2262-04-11T23:47:16.854775807) ends the run instead
// of wrapping into another date. Listed "JoinNanos" and the weights.
class CmdJoinNanos final : public CmdJoinStep<CmdJoinNanos> {
public:
    CmdJoinNanos(std::vector<int64_t> weights, const std::string& function, const std::string& type)
        : CmdJoinStep(function, type), weights_(std::move(weights)) {}

    std::string toString() const override {
        std::string text = "JoinNanos";
        for (int64_t w : weights_)
            text += ' ' + std::to_string(w);
        return text;
    }
    void execute(Stackmachine& m) override {
        // |word x weight| < 2^63 x 2^42 for the weights used here: no term
        // or sum of a few terms leaves 128 bits.
        __int128 sum = 0;
        for (size_t i = weights_.size(); i-- > 0;)
            sum += static_cast<__int128>(m.pop<st::S64>()) * weights_[i];
        rangeAssert(sum >= INT64_MIN && sum <= INT64_MAX);
        m.push<st::S64>(static_cast<int64_t>(sum));
    }
    int64_t stackEffect() const override { return 1 - static_cast<int64_t>(weights_.size()); }

private:
    std::vector<int64_t> weights_;
};

// Runs before the calendar packs the six fields on top (year deepest),
// which stay where they are. The calendar keeps each field in 16 bits and
// answers a year before 1970 or a month outside 1 to 12 with -1, itself an
// instant: fields that it would wrap or refuse end the run instead of
// becoming another date. Day, hour, minute and second are not range-checked
// beyond that; they carry into the next unit. Listed "CalendarFields".
class CmdCalendarFields final : public CmdJoinStep<CmdCalendarFields> {
public:
    CmdCalendarFields(const std::string& function, const std::string& type) : CmdJoinStep(function, type) {}

    std::string toString() const override { return "CalendarFields"; }
    void execute(Stackmachine& m) override {
        const int64_t year = m.spGet() - 6;
        bool held = true;
        for (int64_t at = year; at < m.spGet(); ++at) {
            const int64_t field = m.load<st::S64>(at);
            held = held && field >= INT16_MIN && field <= INT16_MAX;
        }
        const int64_t month = m.load<st::S64>(year + 1);
        rangeAssert(held && m.load<st::S64>(year) >= 1970 && month >= 1 && month <= 12);
    }
    int64_t stackEffect() const override { return 0; }
};

// Appends the pieces of one call in execution order, every new instruction
// at the call's range.
class LintChain {
public:
    LintChain(const AParamList& call, const SourceRange& where) : call_(call), where_(where) {}

    // Argument i cast to LINT (a calendar field).
    LintChain& field(uint32_t i) {
        const AParamList::Param& arg = *call_.nonformal(i);
        Code cast;
        genCast(cast, argumentType(arg), *lintType, where_);
        return append(joinCode(arg.value, cast));
    }
    // Argument i widened to the type of the kind (a date or time value).
    LintChain& value(uint32_t i, uint32_t kind) {
        return append(convertedArgument(call_, i, *intrinsicType(kind), where_));
    }
    LintChain& constant(int64_t v) {
        Code c;
        return append(genConstInteger(c, v, *lintType, where_));
    }
    LintChain& operation(CmdOperation op) {
        Code c;
        return append(genOperator(c, op, *lintType, CmdArgs(), where_));
    }
    LintChain& add() { return operation(CmdOperation::Add); }
    LintChain& over(int64_t v) { return constant(v).operation(CmdOperation::Div); }
    LintChain& modulo(int64_t v) { return constant(v).operation(CmdOperation::Mod); }
    LintChain& dup() {
        Code c;
        return append(genDup(c, *lintType, where_));
    }
    LintChain& drop(int n) {
        for (int i = 0; i < n; ++i) {
            Code c;
            append(genPop(c, *lintType, where_));
        }
        return *this;
    }
    // Six fields (year deepest) -> seconds since 1970, once the calendar can
    // take them; and back.
    LintChain& timestamp(const FunctionIntrinsicCalendar& function) {
        Code check, c;
        genItem(check, new CmdCalendarFields(function.name, function.resultName()), where_);
        return append(joinCode(check, genUtcTimestamp(c, where_)));
    }
    LintChain& fields() {
        Code c;
        return append(genUtcDate(c, where_));
    }
    // The words on top joined into a value of the function's result type,
    // checked against its range.
    LintChain& join(const FunctionIntrinsicCalendar& function, std::vector<int64_t> weights) {
        Code c;
        return append(genItem(c, new CmdJoinNanos(std::move(weights), function.name, function.resultName()), where_));
    }
    // The LINT on top into output i; its address is evaluated here.
    LintChain& store(uint32_t i) {
        const AParamList::Param& arg = *call_.nonformal(i);
        Type& type = argumentType(arg);
        Code cast, st;
        genCast(cast, *lintType, type, where_);
        genSt(st, type, where_);
        return append(joinCodes({cast, arg.address, st}));
    }

    const Code& code() const { return code_; }

private:
    LintChain& append(const Code& piece) {
        code_ = joinCode(code_, piece);
        return *this;
    }

    const AParamList& call_;
    const SourceRange& where_;
    Code code_;
};

} // namespace

Type* FunctionIntrinsicCalendar::resultType(AParamList& call) {
    checkCall(call);
    if (splits_)
        for (uint32_t i = 1; i < call.nonformalCount(); ++i)
            semanticAssert(!call.nonformal(i)->address.empty(), msgNotLvalueNumber, static_cast<int>(i));
    return intrinsicType(resultKind_);
}

std::string FunctionIntrinsicCalendar::resultName() const {
    return intrinsicType(resultKind_)->name();
}

Code FunctionIntrinsicJoinDateTod::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    return LintChain(call, where).value(0, dateKind_).value(1, todKind_).join(*this, {1, 1}).code();
}

Code FunctionIntrinsicConcatDate::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).field(1).field(2).constant(0).constant(0).constant(0).timestamp(*this).join(*this, {nsPerSecond});
    return chain.code();
}

// The fields are evaluated in order and joined at once: no field's
// evaluation depends on the arithmetic between them.
Code FunctionIntrinsicJoinClock::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).field(1).field(2).field(3).join(*this, {nsPerHour, nsPerMinute, nsPerSecond, nsPerMillisecond});
    return chain.code();
}

Code FunctionIntrinsicJoinStamp::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).field(1).field(2).field(3).field(4).field(5).timestamp(*this);
    return chain.field(6).join(*this, {nsPerSecond, nsPerMillisecond}).code();
}

// The checks run again here, although the translator has asked the result
// type already: they are cheap, and a call built any other way stays safe.
Code FunctionIntrinsicSplitDate::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.value(0, kindLdate).over(nsPerSecond).fields().drop(3);
    return chain.store(3).store(2).store(1).code();
}

Code FunctionIntrinsicSplitClock::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.value(0, valueKind_).dup().over(nsPerSecond).fields().store(3).store(2).store(1).drop(3);
    return chain.over(nsPerMillisecond).modulo(1000).store(4).code();
}

Code FunctionIntrinsicSplitStamp::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.value(0, valueKind_).dup().over(nsPerSecond).fields();
    chain.store(6).store(5).store(4).store(3).store(2).store(1);
    return chain.over(nsPerMillisecond).modulo(1000).store(7).code();
}

Code FunctionIntrinsicDayOfWeek::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    return chain.value(0, kindDate).over(nsPerDay).constant(weekdayOfEpoch).add().modulo(7).code();
}

} // namespace KwKesto
