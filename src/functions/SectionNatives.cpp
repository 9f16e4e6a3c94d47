// The section and time natives. The machine refuses a falling or reversed
// section range itself (Stackmachine::sectionsSet).
#include "functions/SectionNatives.h"

#include <ctime>

#include "base/Calendar.h"
#include "model/TypeSystem.h"

namespace KwKesto {

FunctionNativeCurrentLdt::FunctionNativeCurrentLdt() : FunctionNative("currentldt", ldtType, false) {}

void FunctionNativeCurrentLdt::execute(Stackmachine& machine, const SourceRange&) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own buffer, so no static result is shared between threads, and
    // it breaks the time down in UTC, which packUtcTime expects.
    gmtime_r(&now, &utc);
    UtcFields fields;
    // tm_year counts from 1900 and tm_mon from 0, so January 2025 arrives as 125 and 0 and becomes
    // 2025 and 1.
    fields.year = static_cast<int16_t>(utc.tm_year + 1900);
    fields.month = static_cast<int16_t>(utc.tm_mon + 1);
    fields.day = static_cast<int16_t>(utc.tm_mday);
    fields.hour = static_cast<int16_t>(utc.tm_hour);
    fields.minute = static_cast<int16_t>(utc.tm_min);
    fields.second = static_cast<int16_t>(utc.tm_sec);
    // The result is stored as a parameter under the function's own name. Seconds times 1000000000
    // give nanoseconds, which fit 64 signed bits until the year 2262.
    parameterSet<st::S64>(machine, name, packUtcTime(fields) * 1000000000);
}

FunctionNativeSection::FunctionNativeSection() : FunctionNative("section", voidType, false) {
    addParameter("sec", ulintType, varInput);
}

void FunctionNativeSection::execute(Stackmachine& machine, const SourceRange&) {
    // The name and the unsigned 64-bit type have to match the parameter declared in the
    // constructor.
    const uint64_t sec = parameterGet<st::U64>(machine, "sec");
    machine.sectionsSet(sec, sec);
}

FunctionNativeSections::FunctionNativeSections() : FunctionNative("sections", voidType, false) {
    addParameter("lo", ulintType, varInput);
    addParameter("hi", ulintType, varInput);
}

void FunctionNativeSections::execute(Stackmachine& machine, const SourceRange&) {
    const uint64_t lo = parameterGet<st::U64>(machine, "lo");
    const uint64_t hi = parameterGet<st::U64>(machine, "hi");
    machine.sectionsSet(lo, hi);
}

void registerSectionFunctions(std::vector<FunctionNative*>& natives) {
    natives.push_back(new FunctionNativeCurrentLdt);
    natives.push_back(new FunctionNativeSection);
    natives.push_back(new FunctionNativeSections);
}

} // namespace KwKesto
