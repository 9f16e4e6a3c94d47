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
