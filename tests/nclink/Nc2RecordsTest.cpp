// The kernel records of a channel byte by byte: the header from the record
// context, every record type's fields with all other bytes zero, the
// M-function slots and their limit, the interpolation rules sent only on
// change, and the trace lines in their categories.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "base/ExceptionKesto.h"
#include "Nc2Channel.h"
#include "vm/Stackmachine.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Five different values, so a q axis written to the wrong slot shows up in the byte comparison.
const double q15[5] = {1, 2, 3, 4, 5};

// One expected value at a byte offset from the start of the record. The value is kept as a double
// whatever its kind and converted in bytesOf; a double holds each 32-bit number exactly,
// 0xFFFFFFFF included.
struct Field {
    enum Kind { u32, u64, f64 };
    size_t at;
    Kind kind;
    double value;
};

// What a case states about a record: only what differs from the shared context. bytesOf adds the
// serial, source offset and N that contextSet put into the channel, so the two functions must be
// changed together.
struct ExpectedRecord {
    uint32_t size;
    uint32_t type;
    uint32_t snr;
    std::vector<Field> fields;
};

// The context every case runs in: serial 0x11 (the major's low 32 bits),
// source offset 321, N 42.
void contextSet(ChannelNc2& ch) {
    // The major is wider than 32 bits on purpose: 0x200000011 must arrive in the header as 0x11,
    // with the high part dropped.
    ch.recordTime = {0x200000011ull, 0.5};
    // The fraction of 42.9 must be cut, not rounded: the header holds 42. Of the numbers in the
    // range only the 321 of its start is expected in the record.
    ch.sourceSet(SourceRange({"a.zel", 3, 1, 300, 321, 0}, {"a.zel", 3, 9, 308, 329, 0}), 42.9);
}

// Builds the full image of a record from a zeroed buffer, so bytes that no field names, such as 20
// to 23 behind the snr, are compared as zeros too. Each field must end within e.size, since put
// does not check the offset.
std::vector<uint8_t> bytesOf(const ExpectedRecord& e) {
    std::vector<uint8_t> bytes(e.size, 0);
    // The type of the argument decides how many bytes are written. That is why the callers spell
    // out uint32_t or cast: a double passed as it is fills eight bytes and would run over the next
    // field.
    auto put = [&bytes](size_t at, auto value) { std::memcpy(bytes.data() + at, &value, sizeof value); };
    put(0, e.type);
    put(4, uint32_t{0x11});
    put(8, uint32_t{321});
    put(12, uint32_t{42});
    put(16, e.snr);
    for (const Field& f : e.fields) {
        if (f.kind == Field::u32)
            put(f.at, static_cast<uint32_t>(f.value));
        else if (f.kind == Field::u64)
            put(f.at, static_cast<uint64_t>(f.value));
        else
            put(f.at, f.value);
    }
    return bytes;
}

// Three f64 at at, at + 8, at + 16.
std::vector<Field> xyz(size_t at, double x, double y, double z) {
    return {{at, Field::f64, x}, {at + 8, Field::f64, y}, {at + 16, Field::f64, z}};
}

std::vector<Field> join(std::initializer_list<std::vector<Field>> parts) {
    std::vector<Field> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Geometry: subtype, plane, end point, speed, q1..q5 = 1..5.
std::vector<Field> geometry(uint32_t subtype, uint32_t plane, double speed) {
    // The part common to the motion records: subtype at 24, plane at 28, end point at 32 to 55,
    // speed at 56, q values at 120 to 159. The end point is fixed at 10, 20, 30 and the q values
    // at 1 to 5, so a case using this must send exactly these. Bytes 64 to 119 stay zero unless
    // the case joins more fields.
    return join({{{24, Field::u32, double(subtype)}, {28, Field::u32, double(plane)}, {56, Field::f64, speed}},
                 xyz(32, 10, 20, 30),
                 {{120, Field::f64, 1}, {128, Field::f64, 2}, {136, Field::f64, 3}, {144, Field::f64, 4},
                  {152, Field::f64, 5}}});
}

// Kind at 24, then eight slots of four bytes from 28 to 59. A slot without a number holds
// 0xFFFFFFFF, not zero: for {3, 8} byte 28 holds 3, byte 32 holds 8 and the six slots from 36 on
// are filled with ones.
std::vector<Field> mSlots(uint32_t kind, std::vector<uint32_t> numbers) {
    std::vector<Field> f{{24, Field::u32, double(kind)}};
    for (size_t i = 0; i < 8; ++i)
        f.push_back({28 + 4 * i, Field::u32, i < numbers.size() ? double(numbers[i]) : double(0xFFFFFFFFu)});
    return f;
}

// One call on a fresh channel and the records it must queue, in order. An empty list means that
// the call queues nothing.
struct LayoutCase {
    const char* name;
    std::function<void(ChannelNc2&)> call;
    std::vector<ExpectedRecord> records;
};

// Twelve different numbers, so swapped points or coordinates are noticed. They are all multiples
// of one half, which a double holds exactly, so comparing bytes is sound.
const double cp1[3] = {1.5, 2.5, 3.5}, cp2[3] = {4.5, 5.5, 6.5}, cp3[3] = {7.5, 8.5, 9.5},
             cp4[3] = {-1.5, -2.5, -3.5};

// Circle and helix put the centre at 64 and the second vector at 88; the helix adds its advance at
// 112. Both Bezier kinds take 208 bytes: the quintic fills 160 to 207 with its third and fourth
// control points, the cubic leaves them zero. A wait queues a stop before its own record. M
// functions without numbers queue nothing for kind 2, but one record for kind 99. In the message,
// 'H' | ('i' << 8) is 0x6948, which lies in memory as the bytes of "Hi" on a little-endian
// machine.
const std::vector<LayoutCase> layoutCases = {
    {"line", [](ChannelNc2& c) { c.lineSend(q15, 7, 10, 20, 30, 50); }, {{160, 2, 7, geometry(1, 0, 50)}}},
    {"circle",
     [](ChannelNc2& c) { c.circleSend(q15, 1, 7, 10, 20, 30, 1, 2, 3, 0, 0, -1.5, 40); },
     {{160, 2, 7, join({geometry(2, 1, 40), xyz(64, 1, 2, 3), xyz(88, 0, 0, -1.5)})}}},
    {"helix",
     [](ChannelNc2& c) { c.helixSend(q15, 3, 7, 10, 20, 30, 1, 2, 3, 6.25, 0, 0, 0.75, 40); },
     {{160, 2, 7, join({geometry(3, 3, 40), xyz(64, 1, 2, 3), xyz(88, 6.25, 0, 0), {{112, Field::f64, 0.75}}})}}},
    // The second control point first; nothing behind the q values.
    {"cubic Bezier",
     [](ChannelNc2& c) { c.bezier3Send(q15, 7, 10, 20, 30, cp1, cp2, 60); },
     {{208, 2, 7, join({geometry(10, 0, 60), xyz(64, 4.5, 5.5, 6.5), xyz(88, 1.5, 2.5, 3.5)})}}},
    {"quintic Bezier",
     [](ChannelNc2& c) { c.bezier5Send(q15, 7, 10, 20, 30, cp1, cp2, cp3, cp4, 60); },
     {{208, 2, 7,
       join({geometry(6, 0, 60), xyz(64, 4.5, 5.5, 6.5), xyz(88, 1.5, 2.5, 3.5), xyz(160, 7.5, 8.5, 9.5),
             xyz(184, -1.5, -2.5, -3.5)})}}},
    {"auxiliary axes", [](ChannelNc2& c) { c.auxAxisSend(q15, 7, 10, 20, 30, 25); }, {{160, 2, 7, geometry(4, 0, 25)}}},
    {"stop", [](ChannelNc2& c) { c.stopSend(7); }, {{160, 11, 7, {}}}},
    {"wait after a stop",
     [](ChannelNc2& c) { c.waitSend(7, 2.5); },
     {{160, 11, 7, {}}, {160, 6, 7, {{24, Field::f64, 2.5}}}}},
    {"M set of two", [](ChannelNc2& c) { c.mfuncSend(1, {3, 8}, 7); }, {{160, 5, 7, mSlots(1, {3, 8})}}},
    {"M reset of none", [](ChannelNc2& c) { c.mfuncSend(2, {}, 7); }, {}},
    {"M reset all", [](ChannelNc2& c) { c.mfuncSend(99, {}, 7); }, {{160, 5, 7, mSlots(99, {})}}},
    {"M eight numbers",
     [](ChannelNc2& c) { c.mfuncSend(3, {1, 2, 3, 4, 5, 6, 7, 8}, 7); },
     {{160, 5, 7, mSlots(3, {1, 2, 3, 4, 5, 6, 7, 8})}}},
    {"spindle",
     [](ChannelNc2& c) { c.spindleSend(1, 96, 7, 1500.5); },
     {{160, 7, 7, {{24, Field::u32, 1}, {28, Field::u32, 96}, {32, Field::f64, 1500.5}}}}},
    {"H value", [](ChannelNc2& c) { c.hvalueSend(12, 7); }, {{160, 13, 7, {{24, Field::u32, 12}}}}},
    {"tool number", [](ChannelNc2& c) { c.toolNrSend(5, 7); }, {{160, 14, 7, {{24, Field::u32, 5}}}}},
    {"interpolation rules",
     [](ChannelNc2& c) { c.ipolRulesSend(1, 1, 0, 1, 0, 2, 7); },
     {{160, 8, 7,
       {{24, Field::u32, 1}, {28, Field::u32, 1}, {32, Field::u32, 0}, {36, Field::u32, 1}, {40, Field::u32, 0},
        {44, Field::u32, 2}}}}},
    {"measuring", [](ChannelNc2& c) { c.measSend(2, 7); }, {{160, 16, 7, {{24, Field::u32, 2}}}}},
    {"message",
     [](ChannelNc2& c) { c.msgSend("Hi", 7); },
     {{160, 4, 7, {{24, Field::u64, 26}, {32, Field::u32, 145}, {36, Field::u32, 'H' | ('i' << 8)}}}}},
    {"defaults",
     [](ChannelNc2& c) { c.defaultsSend(7); },
     {{160, 13, 7, {}}, {160, 7, 7, {}}, {160, 14, 7, {}}, {160, 5, 7, mSlots(99, {})}}},
};

} // namespace

// Runs each case of layoutCases and compares the queue with it, record by record and in order.
TEST(Nc2Records, LayoutsFieldByFieldWithEveryOtherByteZero) {
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.name);
        // A new channel for each case, so neither queued records nor remembered interpolation
        // rules carry over from the case before.
        Nc2Channel n;
        contextSet(*n.ch);
        c.call(*n.ch);
        // Must be an ASSERT: the loop below indexes c.records by the position in the queue and
        // would read past its end if more records were queued than expected.
        ASSERT_EQ(n.ch->pending.size(), c.records.size());
        // The count is kept apart from the queue itself, so both are checked.
        EXPECT_EQ(n.ch->pendingCount, c.records.size());
        size_t i = 0;
        for (const auto& r : n.ch->pending) {
            const ExpectedRecord& e = c.records[i++];
            ASSERT_EQ(r.size, e.size);
            // The tag goes with the record size: 0x61 for 208 bytes, 0x60 for 160 bytes.
            EXPECT_EQ(r.tag, e.size == 208 ? 0x61u : 0x60u);
            std::vector<uint8_t> expected = bytesOf(e);
            // The index was already advanced when e was fetched, so the record at hand is i - 1.
            EXPECT_EQ(std::vector<uint8_t>(r.bytes.get(), r.bytes.get() + r.size), expected) << "record " << i - 1;
        }
    }
}

// Sends a stop for each case, because a stop has no fields of its own and leaves the header alone
// to be looked at.
TEST(Nc2Records, HeaderFromTheRecordContext) {
    // The first three values after the name go into the channel; the last three are what the
    // header must hold at bytes 8, 12 and 16.
    struct Case {
        const char* name;
        bool sourceValid;
        double n;
        int64_t snr;
        uint32_t offset, nField, snrField;
    };
    // A negative snr is written as 0, a larger one by its low 32 bits: 0x100000002 gives 2. A
    // missing source is marked by the offset 0xFFFFFFFF. N loses its fraction first and is then
    // cut to 32 bits: -3.9 becomes -3, which is 0xFFFFFFFD. For 1e30 the largest 64-bit integer
    // has 32 low bits that are all ones, hence 0xFFFFFFFF and not 0x7FFFFFFF.
    const Case cases[] = {
        {"numbered", true, 12.7, 7, 321, 12, 7},
        {"never numbered", true, 12.0, -1, 321, 12, 0},
        {"no source", false, 0.0, 3, 0xFFFFFFFFu, 0, 3},
        {"negative N toward zero", true, -3.9, 0x100000002ll, 321, 0xFFFFFFFDu, 2},
        // Beyond the 64-bit range the conversion saturates; NaN gives 0.
        {"huge N", true, 1e30, 1, 321, 0xFFFFFFFFu, 1},
        {"NaN N", true, std::nan(""), 1, 321, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nc2Channel n;
        // Again only the low half is expected in the record: 0x700000009 gives 9 at byte 4.
        n.ch->recordTime = {0x700000009ull, 0.0};
        n.ch->sourceSet(c.sourceValid ? SourceRange({"a.zel", 1, 1, 0, 321, 0}, {"a.zel", 1, 5, 4, 325, 0})
                                      : SourceRange(),
                        c.n);
        n.ch->stopSend(c.snr);
        ASSERT_EQ(n.ch->pending.size(), 1u);
        const auto& r = n.record(0);
        EXPECT_EQ(u32At(r, 0), 11u);
        EXPECT_EQ(u32At(r, 4), 9u);
        EXPECT_EQ(u32At(r, 8), c.offset);
        EXPECT_EQ(u32At(r, 12), c.nField);
        EXPECT_EQ(u32At(r, 16), c.snrField);
        EXPECT_EQ(u32At(r, 20), 0u);
    }
}

// The text starts at byte 36, so eighty characters end at byte 115 and the rest of the 160 bytes
// must stay zero.
TEST(Nc2Records, MessageCutToEightyCharacters) {
    Nc2Channel n;
    std::string text;
    // No character is zero, so one character too many would be seen: the one at index 80 is 'A' +
    // 80 % 26, a 'C', and would land in byte 116.
    for (int i = 0; i < 100; ++i)
        text += static_cast<char>('A' + i % 26);
    n.ch->msgSend(text, 1);
    const auto& r = n.record(0);
    // The length is given explicitly, so the comparison does not depend on a terminating zero
    // behind the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.get()) + 36, 80), text.substr(0, 80));
    for (size_t i = 116; i < 160; ++i)
        EXPECT_EQ(r.bytes[i], 0) << "byte " << i;
}

// One number more than there are slots. The whole call is refused, so the first eight numbers are
// not sent either.
TEST(Nc2Records, MoreThanEightMFunctionsFailAndQueueNothing) {
    Nc2Channel n;
    try {
        n.ch->mfuncSend(1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
        // FAIL leaves the test at once, so the checks of the empty queue run only after the
        // expected exception.
        FAIL() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Limitation of M-Functions in NC2 exceeded (9 <= 8)");
    }
    EXPECT_TRUE(n.ch->pending.empty());
    EXPECT_EQ(n.ch->pendingCount, 0u);
}

// The last guard before the kernel: each encoder with a real field, given
// one value that is not finite, refuses the record with the value and the
// field's byte; nothing is queued (a wait's stop neither), and a refused
// continue point leaves the machine running. A function payload refuses
// the value where it is built.
TEST(Nc2Records, ARealThatIsNotFiniteIsNeverSent) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The bad value sits at index 2, so it is reported at 120 + 16 = 136 in a motion record, but
    // at 48 + 16 = 64 in a continue point, whose q values start at 48.
    const double qNan[5] = {1, 2, nan, 4, 5};
    // The bad value is the y of the point. As first point of the cubic it lies at 88 + 8 = 96, as
    // fourth point of the quintic at 184 + 8 = 192.
    const double cpInf[3] = {1, -inf, 3};
    // The value is given as the text the message shows, and the byte counts from the start of the
    // record with its header. The circle's centre y, for example, is at 64 + 8 = 72 and the third
    // rotation component at 88 + 16 = 104.
    const struct {
        const char* name;
        std::function<void(ChannelNc2&)> call;
        const char* value;
        unsigned byte;
    } cases[] = {
        {"line speed", [&](ChannelNc2& c) { c.lineSend(q15, 7, 10, 20, 30, inf); }, "inf", 56},
        {"line end", [&](ChannelNc2& c) { c.lineSend(q15, 7, nan, 20, 30, 50); }, "nan", 32},
        {"line q3", [&](ChannelNc2& c) { c.lineSend(qNan, 7, 10, 20, 30, 50); }, "nan", 136},
        {"circle centre", [&](ChannelNc2& c) { c.circleSend(q15, 1, 7, 10, 20, 30, 1, -inf, 3, 0, 0, 1, 40); },
         "-inf", 72},
        {"circle rotation", [&](ChannelNc2& c) { c.circleSend(q15, 1, 7, 10, 20, 30, 1, 2, 3, 0, 0, nan, 40); },
         "nan", 104},
        {"helix advance", [&](ChannelNc2& c) { c.helixSend(q15, 1, 7, 10, 20, 30, 1, 2, 3, 0, 0, 1, inf, 40); },
         "inf", 112},
        {"cubic Bezier", [&](ChannelNc2& c) { c.bezier3Send(q15, 7, 10, 20, 30, cpInf, cp2, 60); }, "-inf", 96},
        {"quintic Bezier", [&](ChannelNc2& c) { c.bezier5Send(q15, 7, 10, 20, 30, cp1, cp2, cp3, cpInf, 60); },
         "-inf", 192},
        {"auxiliary axes", [&](ChannelNc2& c) { c.auxAxisSend(q15, 7, 10, 20, 30, nan); }, "nan", 56},
        {"wait", [&](ChannelNc2& c) { c.waitSend(7, inf); }, "inf", 24},
        {"spindle", [&](ChannelNc2& c) { c.spindleSend(1, 96, 7, nan); }, "nan", 32},
        {"continue point", [&](ChannelNc2& c) { c.bsearchSend(q15, 7, 10, inf, 30); }, "inf", 32},
        {"continue point q", [&](ChannelNc2& c) { c.bsearchSend(qNan, 7, 10, 20, 30); }, "nan", 64},
    };
    auto message = [](const char* value, unsigned byte) {
        return std::string("Invalid value ") + value + " at byte " + std::to_string(byte) +
               " of a kernel record: not a finite number.";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nc2Channel n;
        contextSet(*n.ch);
        // Taken before the call, because a continue point that is sent lowers this count by one.
        // An unchanged count shows that the refused one did not make the machine wait.
        const int32_t signal = n.ch->machine()->signalCount(5);
        try {
            c.call(*n.ch);
            // ADD_FAILURE instead of FAIL: the test goes on, so the queue is still checked and the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ExceptionRuntime& e) {
            EXPECT_EQ(e.message(), message(c.value, c.byte));
        }
        // For the wait this also fixes the order of work: the delay must be checked before the
        // stop that precedes it is queued.
        EXPECT_TRUE(n.ch->pending.empty());
        EXPECT_EQ(n.ch->pendingCount, 0u);
        EXPECT_EQ(n.ch->machine()->signalCount(5), signal);
    }
    Nc2FuncPayload payload(6);
    try {
        // Offsets in the payload count from its own start, while the message counts from the start
        // of the record: 8 behind the 24 header bytes is reported as byte 32.
        payload.put(8, -inf);
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), message("-inf", 32));
    }
    // The refused value must leave no trace, not even part of its bytes. The loop starts at the
    // refused offset and says nothing about the bytes before it.
    for (size_t i = 8; i < nc2FuncPayloadSize; ++i)
        EXPECT_EQ(payload.bytes[i], 0) << "byte " << i;
}

// Four calls, three records: each call is compared with the rules sent last.
TEST(Nc2Records, InterpolationRulesOnlyWhenChanged) {
    Nc2Channel n;
    n.ch->ipolRulesSend(0, 1, 1, 0, 0, 0, 1);
    // Only the last argument, the snr, differs from the call before. It does not count as a
    // change, so nothing is queued.
    n.ch->ipolRulesSend(0, 1, 1, 0, 0, 0, 2);
    n.ch->ipolRulesSend(1, 1, 1, 0, 0, 0, 3);
    // These rules were sent before, but others have been sent since. Only the latest ones are
    // remembered, so they must go again.
    n.ch->ipolRulesSend(0, 1, 1, 0, 0, 0, 4);
    EXPECT_EQ(n.texts(), (std::vector<std::string>{"ipol 0,1,1,0,0,0", "ipol 1,1,1,0,0,0", "ipol 0,1,1,0,0,0"}));
    // A channel reset forgets what was sent: the same rules go again.
    n.pendingDrop();
    // The flag alone is cleared and the remembered values stay. They equal the rules of the next
    // call, so it is the flag that lets the record through.
    n.ch->lastIpolRulesValid = 0;
    n.ch->ipolRulesSend(0, 1, 1, 0, 0, 0, 5);
    EXPECT_EQ(n.texts(), std::vector<std::string>{"ipol 0,1,1,0,0,0"});
    // Zeros are not mistaken for rules sent before any were.
    Nc2Channel fresh;
    fresh.ch->ipolRulesSend(0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(fresh.texts(), std::vector<std::string>{"ipol 0,0,0,0,0,0"});
}

TEST(Nc2Records, BlockSearchRecordThenTheMachineWaits) {
    Nc2Channel n;
    // The machine is dereferenced below, so a null pointer has to end the test here.
    ASSERT_NE(n.ch->machine(), nullptr);
    contextSet(*n.ch);
    int32_t before = n.ch->machine()->signalCount(5);
    n.ch->bsearchSend(q15, 7, 10, 20, 30);
    ASSERT_EQ(n.ch->pending.size(), 1u);
    const auto& r = n.record(0);
    // This record has no subtype, plane or speed, so geometry() does not fit: the end point starts
    // right behind the header at 24 and the q values follow from 48 to 87.
    std::vector<uint8_t> expected = bytesOf(
        {160, 26, 7,
         join({xyz(24, 10, 20, 30), {{48, Field::f64, 1}, {56, Field::f64, 2}, {64, Field::f64, 3},
                                     {72, Field::f64, 4}, {80, Field::f64, 5}}})});
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.get(), r.bytes.get() + r.size), expected);
    // Compared with the count read before the call, so the test does not depend on where the count
    // starts.
    EXPECT_EQ(n.ch->machine()->signalCount(5), before - 1);
}

// Each trace in its category, written only while the category is on.
TEST(Nc2Records, TracesInTheirCategories) {
    // A call and the lines it must log, split by category. The order is checked within each list,
    // but not between the two.
    struct Case {
        const char* name;
        std::function<void(ChannelNc2&)> call;
        std::vector<std::string> geo; // "[debugKiGeo] ..." lines
        std::vector<std::string> io;  // "[debugKiIO] ..." lines
    };
    // Logged once for each queued record of 160 bytes, so the number of these lines in a case is
    // also its number of such records.
    const std::string send = "[debugKiIO] ChannelNc2::send 160 bytes";
    const Case cases[] = {
        {"line",
         [](ChannelNc2& c) { c.lineSend(q15, 1, 10, 20, 30, 50); },
         {"[debugKiGeo] NC2 line x=10.000000 y=20.000000 z=30.000000 q1=1.000000 q2=2.000000 q3=3.000000 "
          "q4=4.000000 q5=5.000000 speed=50.000000"},
         {send}},
        {"circle",
         [](ChannelNc2& c) { c.circleSend(q15, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); },
         {"[debugKiGeo] NC2 circle x=1.000000 y=2.000000 z=3.000000 cx=4.000000 cy=5.000000 cz=6.000000 "
          "tx=7.000000 ty=8.000000 tz=9.000000 q1=1.000000 q2=2.000000 q3=3.000000 q4=4.000000 q5=5.000000 "
          "speed=10.000000"},
         {send}},
        {"helix",
         [](ChannelNc2& c) { c.helixSend(q15, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5, 10); },
         {"[debugKiGeo] NC2 helix x=1.000000 y=2.000000 z=3.000000 cx=4.000000 cy=5.000000 cz=6.000000 "
          "tx=7.000000 ty=8.000000 tz=9.000000 zPerRad=0.500000 q1=1.000000 q2=2.000000 q3=3.000000 "
          "q4=4.000000 q5=5.000000 speed=10.000000"},
         {send}},
        {"cubic Bezier",
         [](ChannelNc2& c) { c.bezier3Send(q15, 1, 1, 2, 3, cp1, cp2, 10); },
         {"[debugKiGeo] NC2 bezier x=1.000000 y=2.000000 z=3.000000 cp1x=1.500000 cp1y=2.500000 cp1z=3.500000 "
          "cp2x=4.500000 cp2y=5.500000 cp2z=6.500000 q1=1.000000 q2=2.000000 q3=3.000000 q4=4.000000 "
          "q5=5.000000 speed=10.000000"},
         {"[debugKiIO] ChannelNc2::send 208 bytes"}},
        {"quintic Bezier",
         [](ChannelNc2& c) { c.bezier5Send(q15, 1, 1, 2, 3, cp1, cp2, cp3, cp4, 10); },
         {"[debugKiGeo] NC2 bezier x=1.000000 y=2.000000 z=3.000000 cp1x=1.500000 cp1y=2.500000 cp1z=3.500000 "
          "cp2x=4.500000 cp2y=5.500000 cp2z=6.500000 cp3x=7.500000 cp3y=8.500000 cp3z=9.500000 "
          "cp4x=-1.500000 cp4y=-2.500000 cp4z=-3.500000 q1=1.000000 q2=2.000000 q3=3.000000 q4=4.000000 "
          "q5=5.000000 speed=10.000000"},
         {"[debugKiIO] ChannelNc2::send 208 bytes"}},
        {"auxiliary axes",
         [](ChannelNc2& c) { c.auxAxisSend(q15, 1, 7, 8, 9, 25); },
         {"[debugKiGeo] NC2 auxaxis q1=1.000000 q2=2.000000 q3=3.000000 q4=4.000000 q5=5.000000 speed=25.000000"},
         {send}},
        {"wait between its two records",
         [](ChannelNc2& c) { c.waitSend(1, 1.5); },
         {"[debugKiGeo] NC2 stop", "[debugKiGeo] NC2 wait delay=1.500000"},
         {send, send}},
        {"M functions, one line per number",
         [](ChannelNc2& c) {
             // The geometry lines come from the numbers and the send lines from the records. The
             // first call gives two lines and one record, and the last has no number, so it gives
             // a record and no line. The unknown kind 7 is sent like the others.
             c.mfuncSend(2, {4, 5}, 1);
             c.mfuncSend(3, {6}, 1);
             c.mfuncSend(7, {9}, 1);
             c.mfuncSend(99, {}, 1);
         },
         {"[debugKiGeo] NC2 mfunc m4 reset (2)", "[debugKiGeo] NC2 mfunc m5 reset (2)",
          "[debugKiGeo] NC2 mfunc m6 test (3)", "[debugKiGeo] NC2 mfunc m9 <unknown> (7)"},
         {send, send, send, send}},
        {"spindle, S truncated",
         [](ChannelNc2& c) { c.spindleSend(0, 0, 1, 1500.9); },
         {"[debugKiGeo] NC2 spindel subtype=0 gword=0 sword=1500"},
         {send}},
        {"H and T",
         [](ChannelNc2& c) {
             c.hvalueSend(3, 1);
             c.toolNrSend(4, 1);
         },
         {"[debugKiGeo] NC2 hvalue 3", "[debugKiGeo] NC2 toolNr nr=4"},
         {send, send}},
        {"interpolation rules, also when not sent",
         [](ChannelNc2& c) {
             // The second call changes nothing, so it logs its rules but queues no record: two
             // geometry lines against one send line.
             c.ipolRulesSend(1, 0, 1, 0, 1, 0, 1);
             c.ipolRulesSend(1, 0, 1, 0, 1, 0, 1);
         },
         {"[debugKiGeo] NC2 ipolRules feedType=1 linear=0 uhrzeigersinn=1 genauhalt=0 eckenverzoegerung=1 "
          "radiuskorrektur=0",
          "[debugKiGeo] NC2 ipolRules feedType=1 linear=0 uhrzeigersinn=1 genauhalt=0 eckenverzoegerung=1 "
          "radiuskorrektur=0"},
         {send}},
        {"message", [](ChannelNc2& c) { c.msgSend("tool change", 1); }, {"[debugKiGeo] NC2 msg str='tool change'"},
         {send}},
        {"measuring", [](ChannelNc2& c) { c.measSend(2, 1); }, {}, {"[debugKiIO] ChannelNc2::measSend mode=2", send}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each pass has its own channel. With a shared one the interpolation rules sent in
            // this pass would be remembered, and the next pass would miss its send line.
            Nc2Channel n;
            // An empty list switches no category on, but it switches none off either: this pass
            // needs both categories to be off already.
            TraceCapture off({});
            c.call(*n.ch);
            EXPECT_TRUE(off.lines.empty());
        }
        std::vector<std::string> geo, io;
        {
            Nc2Channel n;
            // Created after the channel and destroyed before it, so lines logged while the channel
            // is built or torn down are not captured.
            TraceCapture on({logDebugKiGeo, logDebugKiIO});
            c.call(*n.ch);
            // rfind with position 0 tests for the prefix only at the start of the line. Any other
            // line goes to io, so a line of an unexpected category makes that comparison fail
            // instead of being lost.
            for (const std::string& line : on.lines)
                (line.rfind("[debugKiGeo] ", 0) == 0 ? geo : io).push_back(line);
        }
        EXPECT_EQ(geo, c.geo);
        EXPECT_EQ(io, c.io);
    }
}

TEST(Nc2Records, BlockSearchTrace) {
    Nc2Channel n;
    ASSERT_NE(n.ch->machine(), nullptr);
    TraceCapture on({logDebugKiIO});
    n.ch->bsearchSend(q15, 12, 1, 2, 3);
    // Guards the access to the first line below. Only that line is compared; more lines may follow
    // it.
    ASSERT_FALSE(on.lines.empty());
    EXPECT_EQ(on.lines[0], "[debugKiIO] ChannelNc2::bsearchSend snr=12, x=1.000000 y=2.000000 z=3.000000 "
                           "q1=1.000000 q2=2.000000 q3=3.000000 q4=4.000000 q5=5.000000");
}
