// Code of the date and time functions, written as chains over LINT words:
// arguments are cast to LINT (fields) or widened to the function's own
// date and time types (values), and outputs are cast back from LINT and
// stored at their address.
#include "functions/IntrinsicDateTime.h"

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/Emitters.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

constexpr int64_t nsPerSecond = 1000000000;
constexpr int64_t nsPerMillisecond = 1000000;
constexpr int64_t nsPerDay = 86400 * nsPerSecond;
// 1970-01-01 was a Thursday, day 4 counted from Sunday.
constexpr int64_t weekdayOfEpoch = 4;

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
    LintChain& times(int64_t v) { return constant(v).operation(CmdOperation::Mul); }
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
    // Six fields (year deepest) -> seconds since 1970, and back.
    LintChain& timestamp() {
        Code c;
        return append(genUtcTimestamp(c, where_));
    }
    LintChain& fields() {
        Code c;
        return append(genUtcDate(c, where_));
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

Code FunctionIntrinsicJoinDateTod::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    return LintChain(call, where).value(0, dateKind_).value(1, todKind_).add().code();
}

Code FunctionIntrinsicConcatDate::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).field(1).field(2).constant(0).constant(0).constant(0).timestamp().times(nsPerSecond);
    return chain.code();
}

Code FunctionIntrinsicJoinClock::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).times(60).field(1).add().times(60).field(2).add().times(1000).field(3).add();
    return chain.times(nsPerMillisecond).code();
}

Code FunctionIntrinsicJoinStamp::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    LintChain chain(call, where);
    chain.field(0).field(1).field(2).field(3).field(4).field(5).timestamp().times(nsPerSecond);
    return chain.field(6).times(nsPerMillisecond).add().code();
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
