// The history and block-search natives through programs: the queue state
// that suppressuntil and historylimitset leave, and the commands that
// historyreplay hands to the NC interface, forward and backward.
#include <gtest/gtest.h>

#include "NcRig.h"
#include "nclink/NCmdQueue.h"

using namespace KwKesto;
using namespace KwKestoTest;

// n before serial, the fraction clamped, both flags stored in every case
// (also when the search is switched off).
TEST(HistoryNatives, SuppressUntilSetsTheSearch) {
    struct Case {
        const char* call;
        uint32_t mode;
        int64_t target;
        double fraction;
        uint8_t all, wait;
    };
    const Case cases[] = {
        {"suppressuntil(5, 12, 0.5, FALSE, TRUE)", 2, 5, 0.5, 1, 0},
        {"suppressuntil(0, 12, 1.7, FALSE, FALSE)", 1, 12, 1.0, 0, 0},
        {"suppressuntil(n := 0, serial := 12, fraction := -3.0, wait := TRUE, all := FALSE)", 1, 12, 0.0, 0, 1},
        {"f := 1.0E308 * 10.0; suppressuntil(0, 12, f - f, FALSE, FALSE)", 1, 12, 0.0, 0, 0},
        {"suppressuntil(3, 0, 0.25, FALSE, FALSE); suppressuntil(-1, -1, 0.5, TRUE, TRUE)", 0, 3, 0.25, 1, 1},
    };
    for (const Case& c : cases) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen(std::string("{ VAR f : LREAL; END_VAR ") + c.call + "; }\n"), "") << c.call;
        const NCmdQueue& queue = rig.processor.queue();
        EXPECT_EQ(queue.suppressMode, c.mode) << c.call;
        EXPECT_EQ(queue.suppressTarget(), c.target) << c.call;
        EXPECT_EQ(queue.suppressFraction(), c.fraction) << c.call;
        EXPECT_EQ(queue.suppressAll, c.all) << c.call;
        EXPECT_EQ(queue.suppressWait, c.wait) << c.call;
    }
}

// 0 switches the recording off; every other value switches it on and
// bounds nothing.
TEST(HistoryNatives, HistoryLimitSetSwitchesTheRecording) {
    for (int64_t limit : {int64_t(0), int64_t(1), int64_t(-1), int64_t(1000000)}) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen("{ historylimitset(" + std::to_string(limit) + "); }\nG1 X1 F60\nG1 Y2\nG1 X3\n"),
                  "");
        EXPECT_EQ(rig.processor.queue().historyLimit(), limit);
        EXPECT_EQ(rig.processor.queue().history().size(), limit == 0 ? 0u : 3u) << limit;
    }
}

// A recorded stretch replayed from a program: forward without the sync and
// cut at the marks, backward reversed without the M function; the marks
// are millimetres whatever the length unit. historylimitset(1) records
// every command, not one.
TEST(HistoryNatives, HistoryReplayDeliversTheStretch) {
    const std::string program = "{ historylimitset(1); }\n"
                                "G1 X10 F600\n"
                                "G1 X20\n"
                                "M8\n"
                                "{ sync(); unitlengthset(unitlengthinch); }\n"
                                "G1 X1\n"
                                "{ historyreplay(2, 15, 0, 0, 0, 0, 0, 0, 0, 5, 22.54, 0, 0, 0, 0, 0, 0, 0, %s); }\n";
    struct Case {
        const char* forward;
        const char* expected;
    };
    const Case cases[] = {
        {"TRUE",
         "blockKeyReset\n"
         "-1 2/0.000 Line (15.000 0.000 0.000)->(20.000 0.000 0.000) F10.000\n"
         "3 3/0.000 MFunc 8\n"
         "-1 5/0.000 Line (20.000 0.000 0.000)->(22.540 0.000 0.000) F10.000\n"
         "key 0/0.000\n"},
        {"FALSE",
         "blockKeyReset\n"
         "-1 5/0.000 Line (22.540 0.000 0.000)->(20.000 0.000 0.000) F10.000\n"
         "-1 2/0.000 Line (20.000 0.000 0.000)->(15.000 0.000 0.000) F10.000\n"
         "key 0/0.000\n"},
    };
    for (const Case& c : cases) {
        NcRig rig;
        char text[512];
        std::snprintf(text, sizeof text, program.c_str(), c.forward);
        ASSERT_EQ(rig.runOpen(text), "");
        std::string trace = rig.trace();
        trace = trace.substr(trace.find("blockKeyReset"));
        EXPECT_EQ(trace, c.expected) << c.forward;
    }
}
