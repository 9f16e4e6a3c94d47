// Behaviour of the string and calendar instructions. Strings are reshaped in
// place on the stack through the machine's copy, so the address mapping
// guards every move.
#include "vm/cmd/String.h"

#include "base/ExceptionKesto.h"
#include "base/Calendar.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

void CmdLen::execute(Stackmachine& m) {
    const int64_t length = stringLength(m.pop<st::Addr>(), stringCapacity);
    m.spAdd(-stringCapacity);
    m.push<st::S64>(length);
}

void CmdMid::execute(Stackmachine& m) {
    const int64_t count = m.pop<st::Addr>();
    const int64_t position = m.pop<st::Addr>();
    const int64_t length = stringLength(m.pop<st::Addr>(), stringCapacity);
    // position + count - 1 <= length, written so that nothing overflows.
    runtimeAssert(count >= 0 && position > 0 && count <= length - position + 1, msgMidOutOfBounds);
    const int64_t start = m.spGet() - stringCapacity;
    m.copy(start, start + position - 1, count);
    m.push<st::Addr>(count);
}

void CmdConcat::execute(Stackmachine& m) {
    const int64_t base = m.spGet() - count() * stringWords;
    int64_t total = 0;
    // Every source lies at or above its destination: nothing is overwritten
    // before it is copied.
    for (int64_t i = 0; i < count(); ++i) {
        const int64_t source = base + i * stringWords;
        const int64_t length = stringLength(m.load<st::Addr>(source + stringCapacity), stringCapacity);
        m.copy(base + total, source, length);
        total += length;
    }
    m.store<st::Addr>(base + stringCapacity, total < stringCapacity ? total : stringCapacity);
    m.spSet(base + stringWords);
}

void CmdUtcTimestamp::execute(Stackmachine& m) {
    UtcFields f;
    f.second = static_cast<int16_t>(m.pop<st::S64>());
    f.minute = static_cast<int16_t>(m.pop<st::S64>());
    f.hour = static_cast<int16_t>(m.pop<st::S64>());
    f.day = static_cast<int16_t>(m.pop<st::S64>());
    f.month = static_cast<int16_t>(m.pop<st::S64>());
    f.year = static_cast<int16_t>(m.pop<st::S64>());
    m.push<st::S64>(packUtcTime(f));
}

void CmdUtcDate::execute(Stackmachine& m) {
    const UtcFields f = unpackUtcTime(m.pop<st::S64>());
    for (int16_t field : {f.year, f.month, f.day, f.hour, f.minute, f.second})
        m.push<st::S64>(field);
}

} // namespace KwKesto
