// The date and time standard functions: joining dates, times of day and
// date-and-time values from calendar fields (concat_*), taking them apart
// into output variables (split_*), and day_of_week. All arithmetic is LINT
// on nanosecond counts; the calendar work happens at run time, and a joined
// value past the 64-bit nanoseconds of its type, or calendar fields that the
// calendar refuses or can not hold, stop the run.
#pragma once

#include "functions/FunctionIntrinsic.h"
#include "model/Type.h"

namespace KwKesto {

// The checks and result type the thirteen share. The splitting functions
// also need an l-value for every output (arguments 1 .. n - 1).
class FunctionIntrinsicCalendar : public FunctionIntrinsic {
public:
    FunctionIntrinsicCalendar(const IntrinsicEntry& entry, uint32_t resultKind, bool splits)
        : FunctionIntrinsic(entry), resultKind_(resultKind), splits_(splits) {}
    Type* resultType(AParamList& call) override;
    // The result type's name, for the run-time range error of joins.
    std::string resultName() const;

private:
    uint32_t resultKind_;
    bool splits_;
};

// date + time of day, each widened to the function's own types.
class FunctionIntrinsicJoinDateTod : public FunctionIntrinsicCalendar {
public:
    FunctionIntrinsicJoinDateTod(const IntrinsicEntry& entry, uint32_t dateKind, uint32_t todKind, uint32_t resultKind)
        : FunctionIntrinsicCalendar(entry, resultKind, false), dateKind_(dateKind), todKind_(todKind) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;

private:
    uint32_t dateKind_, todKind_;
};

class FunctionIntrinsicConcatDateTod final : public FunctionIntrinsicJoinDateTod {
public:
    explicit FunctionIntrinsicConcatDateTod(const IntrinsicEntry& entry)
        : FunctionIntrinsicJoinDateTod(entry, kindDate, kindTod, kindDt) {}
};

class FunctionIntrinsicConcatDateLtod final : public FunctionIntrinsicJoinDateTod {
public:
    explicit FunctionIntrinsicConcatDateLtod(const IntrinsicEntry& entry)
        : FunctionIntrinsicJoinDateTod(entry, kindLdate, kindLtod, kindLdt) {}
};

// concat_date(year, month, day).
class FunctionIntrinsicConcatDate final : public FunctionIntrinsicCalendar {
public:
    explicit FunctionIntrinsicConcatDate(const IntrinsicEntry& entry)
        : FunctionIntrinsicCalendar(entry, kindDate, false) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// (hour, minute, second, millisecond), not reduced to one day.
class FunctionIntrinsicJoinClock : public FunctionIntrinsicCalendar {
public:
    FunctionIntrinsicJoinClock(const IntrinsicEntry& entry, uint32_t resultKind)
        : FunctionIntrinsicCalendar(entry, resultKind, false) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

class FunctionIntrinsicConcatTod final : public FunctionIntrinsicJoinClock {
public:
    explicit FunctionIntrinsicConcatTod(const IntrinsicEntry& entry) : FunctionIntrinsicJoinClock(entry, kindTod) {}
};

class FunctionIntrinsicConcatLtod final : public FunctionIntrinsicJoinClock {
public:
    explicit FunctionIntrinsicConcatLtod(const IntrinsicEntry& entry) : FunctionIntrinsicJoinClock(entry, kindLtod) {}
};

// (year, month, day, hour, minute, second, millisecond).
class FunctionIntrinsicJoinStamp : public FunctionIntrinsicCalendar {
public:
    FunctionIntrinsicJoinStamp(const IntrinsicEntry& entry, uint32_t resultKind)
        : FunctionIntrinsicCalendar(entry, resultKind, false) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

class FunctionIntrinsicConcatDt final : public FunctionIntrinsicJoinStamp {
public:
    explicit FunctionIntrinsicConcatDt(const IntrinsicEntry& entry) : FunctionIntrinsicJoinStamp(entry, kindDt) {}
};

class FunctionIntrinsicConcatLdt final : public FunctionIntrinsicJoinStamp {
public:
    explicit FunctionIntrinsicConcatLdt(const IntrinsicEntry& entry) : FunctionIntrinsicJoinStamp(entry, kindLdt) {}
};

// split_date(value, year, month, day).
class FunctionIntrinsicSplitDate final : public FunctionIntrinsicCalendar {
public:
    explicit FunctionIntrinsicSplitDate(const IntrinsicEntry& entry)
        : FunctionIntrinsicCalendar(entry, kindVoid, true) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// (value, hour, minute, second, millisecond).
class FunctionIntrinsicSplitClock : public FunctionIntrinsicCalendar {
public:
    FunctionIntrinsicSplitClock(const IntrinsicEntry& entry, uint32_t valueKind)
        : FunctionIntrinsicCalendar(entry, kindVoid, true), valueKind_(valueKind) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;

private:
    uint32_t valueKind_;
};

class FunctionIntrinsicSplitTod final : public FunctionIntrinsicSplitClock {
public:
    explicit FunctionIntrinsicSplitTod(const IntrinsicEntry& entry) : FunctionIntrinsicSplitClock(entry, kindTod) {}
};

class FunctionIntrinsicSplitLtod final : public FunctionIntrinsicSplitClock {
public:
    explicit FunctionIntrinsicSplitLtod(const IntrinsicEntry& entry) : FunctionIntrinsicSplitClock(entry, kindLtod) {}
};

// (value, year, month, day, hour, minute, second, millisecond).
class FunctionIntrinsicSplitStamp : public FunctionIntrinsicCalendar {
public:
    FunctionIntrinsicSplitStamp(const IntrinsicEntry& entry, uint32_t valueKind)
        : FunctionIntrinsicCalendar(entry, kindVoid, true), valueKind_(valueKind) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;

private:
    uint32_t valueKind_;
};

class FunctionIntrinsicSplitDt final : public FunctionIntrinsicSplitStamp {
public:
    explicit FunctionIntrinsicSplitDt(const IntrinsicEntry& entry) : FunctionIntrinsicSplitStamp(entry, kindDt) {}
};

class FunctionIntrinsicSplitLdt final : public FunctionIntrinsicSplitStamp {
public:
    explicit FunctionIntrinsicSplitLdt(const IntrinsicEntry& entry) : FunctionIntrinsicSplitStamp(entry, kindLdt) {}
};

// 0 Sunday .. 6 Saturday, from 1969-12-28 on.
class FunctionIntrinsicDayOfWeek final : public FunctionIntrinsicCalendar {
public:
    explicit FunctionIntrinsicDayOfWeek(const IntrinsicEntry& entry)
        : FunctionIntrinsicCalendar(entry, kindIntegerLiteral, false) {}
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
