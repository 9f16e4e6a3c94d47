// Block search, the kernel's continue and retrace end to end: zel against
// the kernel peer behind the router peer, each a real process. The kernel's
// journal shows which records reach it and in what order: nothing of the
// searched-over stretch, the continue point, the rest of the target, then
// nothing until the kernel's continue; a retrace's path between its two
// function records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/KernelRequestRig.h"
#include "app/Nc2Processes.h"
#include "app/ServiceRig.h"
#include "peers/NcKernelPeer.h"

using namespace KwKestoTest;

namespace {

// Whatever the machine would send without waiting for the kernel comes
// within this time.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string q = " q1=0 q2=0 q3=0 q4=0 q5=0";

// Four lines, then a sync and a wait() for the kernel before the end.
const std::string moves = "G1 X10 F600\n"
                          "G1 Y10\n"
                          "G1 X20\n"
                          "G1 Y20\n"
                          "{ sync(); wait(); }\n"
                          "M30\n";

// The defaults that a program's start and its M30 send: H, S and T 0 and
// every M function reset.
std::vector<std::string> defaults(int serial, int snr) {
    const std::string head = "REC group=1 type=";
    const std::string at = " serial=" + std::to_string(serial) + " src=4294967295 n=0 snr=" + std::to_string(snr);
    return {head + "13" + at + " h=0", head + "7" + at + " sub=0 g=0 s=0", head + "14" + at + " tool=0",
            head + "5" + at + " kind=99 m=-"};
}

} // namespace

// The program searches for its third line at the middle: the kernel gets
// the continue point and the second half of that line, then nothing until
// it continues; the continue releases the rest in order. A second
// continue finds no hit.
TEST(Nc2SearchContinue, ProgramSearchWaitsForTheKernelsContinue) {
    RequestRun run;
    ASSERT_TRUE(run.start("G90 G17\n{ suppressuntil(0, 3, 0.5, FALSE, FALSE); }\n" + moves)) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    const size_t programStart = 5; // the defaults and the interpolation rules
    ASSERT_NE(k.waitLine("^REC .* type=26 ", 20000), "") << k.journal();
    ASSERT_NE(k.waitLine("^REC .* type=2 ", 5000), "") << k.journal();
    settle();
    const std::vector<std::string> held = {
        "REC group=1 type=26 serial=4 src=71 n=0 snr=0 x=15 y=10 z=0" + q,
        "REC group=1 type=2 serial=4 src=71 n=0 snr=3 sub=1 x=20 y=10 z=0 speed=10" + q,
    };
    EXPECT_EQ(records(k, programStart), held) << k.journal();
    EXPECT_TRUE(run.zel->running());

    EXPECT_EQ(k.write(funcs, 25, {}).result, ok);
    ASSERT_NE(k.waitLine("^SYNC channel=0", 20000), "") << k.journal();
    EXPECT_EQ(k.write(funcs, 25, {}).result, badMode);
    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    const std::vector<std::string> rest = {
        "REC group=1 type=2 serial=5 src=78 n=0 snr=4 sub=1 x=20 y=20 z=0 speed=10" + q,
        "REC group=1 type=10 serial=6 src=78 n=0 snr=5 cmd=0x4016 len=88 event=0 channel=0",
    };
    EXPECT_EQ(records(k, programStart),
              joined(joined(held, rest),
                     joined(defaults(7, 6),
                            {"REC group=1 type=10 serial=7 src=105 n=0 snr=7 cmd=0x4016 len=88 event=0 channel=0"})))
        << k.journal();
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: WRITE CONTINUE AFTER BLOCKSEARCH HIT"));
    EXPECT_TRUE(run.logged("[error] RixError: no block-search hit (1803)"));
}

// The kernel's own search before it starts the program: until block N30,
// 50 % into it. The kernel discovers channel 1, loads the program, asks
// for the search and starts the program. The lines before N30 never reach
// the kernel; the continue point lies halfway along N30's move, whose
// second half follows; nothing more until the kernel's continue, which
// releases the rest, and the program runs to its end. Path only (flags 0):
// the S word before N30 still goes out. Everything (flags 1): the search
// also swallows the S word and the sync and runs over the wait(): the
// machine waits only for the continue, after which its waits count again
// (the end waits for the kernel's sync).
TEST(Nc2SearchContinueService, KernelSearchBeforeStart) {
    struct Case {
        uint16_t flags;
        std::string between; // program text between N20 and N30
        std::vector<std::string> held, rest;
    };
    const std::string move = " sub=1 x=20 y=10 z=0 speed=10" + q;
    const std::string end = " sub=1 x=20 y=20 z=0 speed=10" + q;
    const std::string sync = " cmd=0x4016 len=88 event=0 channel=1";
    const std::vector<Case> cases = {
        {0,
         "",
         {"REC group=1 type=7 serial=3 src=24 n=20 snr=2 sub=0 g=0 s=500",
          "REC group=1 type=26 serial=4 src=40 n=30 snr=0 x=15 y=10 z=0" + q,
          "REC group=1 type=2 serial=4 src=40 n=30 snr=4" + move},
         joined({"REC group=1 type=2 serial=5 src=51 n=40 snr=5" + end},
                joined(defaults(6, 6), {"REC group=1 type=10 serial=6 src=62 n=40 snr=7" + sync}))},
        {1,
         "{ sync(); wait(); }\n",
         {"REC group=1 type=26 serial=5 src=60 n=30 snr=0 x=15 y=10 z=0" + q,
          "REC group=1 type=2 serial=5 src=60 n=30 snr=5" + move},
         joined({"REC group=1 type=2 serial=6 src=71 n=40 snr=6" + end},
                joined(defaults(7, 7), {"REC group=1 type=10 serial=7 src=82 n=40 snr=8" + sync}))},
    };
    // The program start's defaults and interpolation rules.
    const std::vector<std::string> start =
        joined(defaults(0, 0),
               {"REC group=1 type=8 serial=0 src=4294967295 n=0 snr=0 feed=0 linear=1 cw=1 exact=0 corner=0 radius=0"});
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        ServiceRig s({"--channel", "1:One:1"}, "debugKiIO");
        NcKernelProcess& k = s.kernel;
        ASSERT_TRUE(k.ready());
        ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
        ASSERT_EQ(s.send({"INIT", "START"}), "INIT 0x00000000\nSTART 0x00000000\n");
        ASSERT_EQ(k.discover(), 0) << k.journal();
        const size_t before = k.journalLines("REC ").size();
        const std::string path = s.dir.file("n.zel");
        fileWrite(path, "G90 G17\nN10 G1 X10 F600\nN20 G1 Y10 S500\n" + c.between + "N30 G1 X20\nN40 G1 Y20\nM30\n");
        EXPECT_EQ(k.write(funcs + 1, 4, Bytes(path.begin(), path.end())).result, ok);
        EXPECT_EQ(k.write(funcs + 1, 24, blockSearch(50, 30, 1, c.flags)).result, ok);
        EXPECT_EQ(k.write(funcs + 1, 2, {}).result, ok);

        ASSERT_NE(k.waitLine("^REC .* type=26 ", 20000), "") << k.journal();
        ASSERT_NE(k.waitLine("^REC .* type=2 ", 5000), "") << k.journal();
        settle();
        const std::vector<std::string> held = joined(start, c.held);
        EXPECT_EQ(records(k, before), held) << k.journal();

        EXPECT_EQ(k.write(funcs + 1, 25, {}).result, ok);
        EXPECT_NE(k.waitLine("^STATE channel=1 offset=3 data=09000000$", 20000), "") << k.journal();
        EXPECT_EQ(records(k, before), joined(held, c.rest)) << k.journal();

        EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
        EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    }
}

// Four lines recorded under the kernel's history switch, then a backward
// retrace to the middle of the third: between the two function records
// the kernel gets the recorded path reversed, from the mark back to the
// start, the third line cut at the mark (a piece without a sequence
// number). The machine then holds (past its wait() when it had reached
// it) until a forward retrace.
TEST(Nc2SearchContinue, BackwardRetraceOfTheKernelsHistory) {
    RequestRun run;
    ASSERT_TRUE(run.start("{ wait(); }\nG90 G17\n" + moves)) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    EXPECT_EQ(k.write(params, 0x54, u32s({1})).result, ok);
    EXPECT_EQ(run.release(0), ok);
    ASSERT_NE(k.waitLine("^SYNC channel=0", 20000), "") << k.journal();
    const size_t before = k.journalLines("REC ").size();

    EXPECT_EQ(k.write(funcs, 21, retrace(2, 3, {15, 10, 0, 0, 0, 0, 0, 0})).result, ok);
    ASSERT_NE(k.waitLine("^REC .* type=4 .*func=32", 10000), "") << k.journal();
    const std::vector<std::string> backward = {
        "FUNC 28 1,2",
        "REC group=1 type=2 serial=4 src=39 n=0 snr=0 sub=1 x=10 y=10 z=0 speed=10" + q,
        "REC group=1 type=2 serial=3 src=32 n=0 snr=2 sub=1 x=10 y=0 z=0 speed=10" + q,
        "REC group=1 type=2 serial=2 src=20 n=0 snr=1 sub=1 x=0 y=0 z=0 speed=10" + q,
        "FUNC 32 2,2",
    };
    EXPECT_EQ(records(k, before), backward) << k.journal();

    // The hold may come before or after the machine reaches its wait()
    // behind the sync: released there (0) or not yet waiting (0x410A),
    // nothing more reaches the kernel either way.
    const uint32_t released = k.write(funcs, 48, {}).result;
    EXPECT_TRUE(released == ok || released == 0x410A) << released;
    settle();
    EXPECT_EQ(records(k, before), backward) << k.journal();
    EXPECT_EQ(k.write(funcs, 20, retrace(1, 1, {0, 0, 0, 0, 0, 0, 0, 0})).result, ok);
    if (released != ok) {
        EXPECT_EQ(run.release(0), ok);
    }
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
}

// The program records its path; a forward retrace from the middle of the
// second line repeats the recording from that mark to its end (the
// program's sync left out) between the two function records. The machine
// has had its sync, so no sync record of the retrace follows.
TEST(Nc2SearchContinue, ForwardRetraceOfTheProgramsHistory) {
    RequestRun run;
    ASSERT_TRUE(run.start("G90 G17\n{ historylimitset(-1); }\n" + moves)) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    ASSERT_NE(k.waitLine("^SYNC channel=0", 20000), "") << k.journal();
    const size_t before = k.journalLines("REC ").size();

    EXPECT_EQ(k.write(funcs, 20, retrace(1, 2, {10, 5, 0, 0, 0, 0, 0, 0})).result, ok);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(k.waitLine("^REC .* type=4 ", 10000), "") << k.journal();
    EXPECT_EQ(records(k, before), (std::vector<std::string>{
                                      "FUNC 28 1,1",
                                      "REC group=1 type=2 serial=3 src=45 n=0 snr=0 sub=1 x=10 y=10 z=0 speed=10" + q,
                                      "REC group=1 type=2 serial=4 src=52 n=0 snr=3 sub=1 x=20 y=10 z=0 speed=10" + q,
                                      "REC group=1 type=2 serial=5 src=59 n=0 snr=4 sub=1 x=20 y=20 z=0 speed=10" + q,
                                      "FUNC 28 0,1",
                                  }))
        << k.journal();

    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
}
