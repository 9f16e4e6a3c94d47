// History replay and block search end to end: zel nif=nc2l against the
// kernel peer behind the router peer; the kernel's journal shows the
// records it receives after a replay and after a block-search hit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/KernelRequestRig.h"

using namespace KwKestoTest;

namespace {

// The program start's records come first.
constexpr size_t programStart = 5;

} // namespace

// A backward replay of two recorded lines, cut at the marks, reaches the
// kernel as two line records (their own serials, no sequence number)
// between the program's lines and its end.
TEST(Nc2History, ReplayReachesTheKernel) {
    RequestRun run;
    fileWrite(run.dir.file("p.zel"), "G90 G17\n"
                                     "{ historylimitset(-1); }\n"
                                     "G1 X10 F600\n"
                                     "G1 Y10\n"
                                     "G1 X20\n"
                                     "{ historyreplay(2, 10, 5, 0, 0, 0, 0, 0, 0, 3, 15, 10, 0, 0, 0, 0, 0, 0, FALSE); }\n"
                                     "M30\n");
    ASSERT_TRUE(run.launch("1", "p.zel"));
    BackgroundProcess* zel = run.zel.get();
    EXPECT_EQ(zel->waitExit(60000), 0) << zel->err();
    const std::string q = " q1=0 q2=0 q3=0 q4=0 q5=0";
    EXPECT_EQ(records(run.kernel, programStart), (std::vector<std::string>{
                                 "REC group=1 type=2 serial=2 src=33 n=0 snr=1 sub=1 x=10 y=0 z=0 speed=10" + q,
                                 "REC group=1 type=2 serial=3 src=45 n=0 snr=2 sub=1 x=10 y=10 z=0 speed=10" + q,
                                 "REC group=1 type=2 serial=4 src=52 n=0 snr=3 sub=1 x=20 y=10 z=0 speed=10" + q,
                                 // The replay: from the last mark back to the first.
                                 "REC group=1 type=2 serial=4 src=52 n=0 snr=0 sub=1 x=10 y=10 z=0 speed=10" + q,
                                 "REC group=1 type=2 serial=3 src=45 n=0 snr=0 sub=1 x=10 y=5 z=0 speed=10" + q,
                                 "REC group=1 type=13 serial=5 src=4294967295 n=0 snr=4 h=0",
                                 "REC group=1 type=7 serial=5 src=4294967295 n=0 snr=4 sub=0 g=0 s=0",
                                 "REC group=1 type=14 serial=5 src=4294967295 n=0 snr=4 tool=0",
                                 "REC group=1 type=5 serial=5 src=4294967295 n=0 snr=4 kind=99 m=-",
                                 "REC group=1 type=10 serial=5 src=142 n=0 snr=5 cmd=0x4016 len=88 event=0 channel=0",
                             }))
        << run.kernel.journal();
}

// Replays from the start of a full circle, of three flat turns and of a
// helix of three turns (its mark just below the seam, within the rounding)
// send them from their start; one to a circle's end sends it up to its
// end; one from the line's end, where the circle starts, sends the circle
// as far as the last mark.
TEST(Nc2History, ReplaysFromTheStartOfTurns) {
    RequestRun run;
    // The five q values of a mark, all 0.
    const std::string qs = ", 0, 0, 0, 0, 0, ";
    fileWrite(run.dir.file("p.zel"),
              "G90 G17\n"
              "{ historylimitset(-1); }\n"
              "G1 X10 F600\n"
              "G2 X10 Y0 I-10 J0\n"
              "{ movecircle3d(0, 0, 0, 0, 0, 1, 1080, 0); }\n"
              "{ movecircle3d(0, 0, 0, 0, 0, 1, 1080, 30); }\n"
              "{ historyreplay(2, 10, 0, 0" + qs + "2, 0, -10, 0" + qs + "TRUE); }\n"
              "{ historyreplay(1, 5, 0, 0" + qs + "2, 10, 0, 0" + qs + "TRUE); }\n"
              "{ historyreplay(1, 10, 0, 0" + qs + "2, 0, 10, 0" + qs + "TRUE); }\n"
              "{ historyreplay(3, 10, 0, 0" + qs + "3, 10, 0, 0" + qs + "FALSE); }\n"
              "{ historyreplay(4, 10, -1.0E-9, 0" + qs + "4, 0, 10, 12.5" + qs + "TRUE); }\n"
              "M30\n");
    ASSERT_TRUE(run.launch("1", "p.zel"));
    BackgroundProcess* zel = run.zel.get();
    EXPECT_EQ(zel->waitExit(60000), 0) << zel->err();
    const std::string q = " q1=0 q2=0 q3=0 q4=0 q5=0", c = " speed=10 cx=0 cy=0 cz=0";
    const std::string lineRules = "REC group=1 type=8 serial=2 src=33 n=0 snr=0 feed=0 linear=1 cw=1 exact=0 "
                                  "corner=0 radius=0",
                      circleRules = "REC group=1 type=8 serial=3 src=45 n=0 snr=0 feed=0 linear=0 cw=1 exact=0 "
                                    "corner=0 radius=0";
    const std::vector<std::string> recorded = records(run.kernel, programStart);
    // The four moves first, then what the replays send.
    ASSERT_GE(recorded.size(), 5u) << run.kernel.journal();
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 5, recorded.end()),
              (std::vector<std::string>{
                  // The circle from its start to a quarter, clockwise.
                  "REC group=1 type=2 serial=3 src=45 n=0 snr=0 sub=2 plane=1 x=6.123233995736766e-16 y=-10 z=0" +
                      c + " tx=-0 ty=-0 tz=-1.5707963267948966" + q,
                  // From the middle of the line to the circle's end: the whole circle.
                  lineRules,
                  "REC group=1 type=2 serial=2 src=33 n=0 snr=0 sub=1 x=10 y=0 z=0 speed=10" + q,
                  circleRules,
                  "REC group=1 type=2 serial=3 src=45 n=0 snr=0 sub=2 plane=1 x=10 y=2.4492935982947065e-15 z=0" +
                      c + " tx=-0 ty=-0 tz=-6.283185307179586" + q,
                  // From the line's end, the circle's start, to three quarters of
                  // it (the line's piece is its end point alone).
                  lineRules,
                  "REC group=1 type=2 serial=2 src=33 n=0 snr=0 sub=1 x=10 y=0 z=0 speed=10" + q,
                  circleRules,
                  "REC group=1 type=2 serial=3 src=45 n=0 snr=0 sub=2 plane=1 x=-1.8369701987210296e-15 y=10 z=0" +
                      c + " tx=-0 ty=-0 tz=-4.71238898038469" + q,
                  // The three flat turns backward from their end to their start.
                  "REC group=1 type=2 serial=4 src=65 n=0 snr=0 sub=2 plane=1 x=10 y=0 z=0" + c +
                      " tx=-0 ty=-0 tz=-18.84955592153876" + q,
                  // The helix from its start to a quarter of its second turn.
                  "REC group=1 type=2 serial=5 src=110 n=0 snr=0 sub=3 plane=1 x=-7.354070601250003e-15 y=10 "
                  "z=12.500000000000002" +
                      c + " tx=0 ty=0 tz=7.853981633974485 zperrad=1.5915494309189533" + q,
                  "REC group=1 type=13 serial=6 src=4294967295 n=0 snr=5 h=0",
                  "REC group=1 type=7 serial=6 src=4294967295 n=0 snr=5 sub=0 g=0 s=0",
                  "REC group=1 type=14 serial=6 src=4294967295 n=0 snr=5 tool=0",
                  "REC group=1 type=5 serial=6 src=4294967295 n=0 snr=5 kind=99 m=-",
                  "REC group=1 type=10 serial=6 src=569 n=0 snr=6 cmd=0x4016 len=88 event=0 channel=0",
              }))
        << run.kernel.journal();
}

// A search for the third line at its middle: the lines before it never
// reach the kernel; the block-search record carries the continue point,
// the rest of the target follows, and the machine then waits for the
// kernel's continue: nothing more comes and zel keeps running. (The test
// ends the run.)
TEST(Nc2History, BlockSearchSendsTheContinuePoint) {
    RequestRun run;
    fileWrite(run.dir.file("p.zel"), "G90 G17\n"
                                     "{ suppressuntil(0, 3, 0.5, FALSE, FALSE); }\n"
                                     "G1 X10 F600\n"
                                     "G1 Y10\n"
                                     "G1 X20\n"
                                     "G1 Y20\n"
                                     "M30\n");
    ASSERT_TRUE(run.launch("1", "p.zel"));
    BackgroundProcess* zel = run.zel.get();
    EXPECT_NE(run.kernel.waitLine("^REC .* type=26 ", 20000), "");
    EXPECT_NE(run.kernel.waitLine("^REC .* type=2 ", 5000), "");
    // Anything the machine went on to send would follow within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(zel->running());
    EXPECT_EQ(records(run.kernel, programStart),
              (std::vector<std::string>{
                  "REC group=1 type=26 serial=4 src=71 n=0 snr=0 x=15 y=10 z=0 q1=0 q2=0 q3=0 q4=0 q5=0",
                  "REC group=1 type=2 serial=4 src=71 n=0 snr=3 sub=1 x=20 y=10 z=0 speed=10 q1=0 q2=0 q3=0 q4=0 "
                  "q5=0",
              }))
        << run.kernel.journal();
    // zel answers SIGTERM only with a log line: the stop kills it.
    zel->stop(200);
}
