// The nc2l run end to end: zel with the kernel peer behind the router
// peer, each a real process on private sockets. The kernel's journal shows
// the records of the program in order with their bytes, the batches (8
// records while the machine runs, idle flushes, everything at the end),
// back-pressure of a full kernel, the sync and axis-query round trips, the
// kernel logger's lines, the exit codes, and the end of a run whose router
// connection is lost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RawRouter.h"
#include "peers/RouterPeer.h"

using namespace KwKestoTest;

namespace {

constexpr int nc2lTimeoutMs = 60000;

struct ZelRun {
    int exitCode = -1;
    std::string out, err;
};

// The router peer without its logger (the kernel may own port 100), or the
// raw router that never stamps a source, and the kernel peer with the given
// arguments.
class Nc2lPeers {
public:
    enum Router { routerPeer, rawRouter };
    explicit Nc2lPeers(const std::vector<std::string>& kernelArgs = {}, Router which = routerPeer)
        : router(which == routerPeer ? std::make_unique<RouterProcess>(std::vector<std::string>{"--no-logger"})
                                     : nullptr),
          raw(which == rawRouter ? std::make_unique<RawRouter>() : nullptr), kernel(socketPath(), kernelArgs) {
        mkdir(workingDirectory().c_str(), 0700);
    }

    bool ready() const { return (router ? router->ready() : raw->ready()) && kernel.ready(); }
    std::string socketPath() const { return router ? router->socketPath() : raw->socketPath(); }
    // The channels' tool data files lie in it: "<dir>/wd/<channel>.WZ".
    std::string workingDirectory() const { return dir.file("wd"); }
    std::string file(const std::string& name) const { return dir.file(name); }

    // zel nif=nc2l on the files in dir, in the background.
    std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"nif=nc2l", "-umRuntime=ux:" + socketPath() + ":1",
                                        "workingdirectory=" + workingDirectory(), "searchpath=./"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<BackgroundProcess>(ZEL_BINARY, all, dir.path(), "zel");
    }

    // zel nif=nc2l on the files in dir, ended at the latest after the time-out.
    ZelRun run(const std::vector<std::string>& args) {
        std::unique_ptr<BackgroundProcess> zel = start(args);
        ZelRun r;
        r.exitCode = zel->waitExit(nc2lTimeoutMs);
        if (r.exitCode < 0)
            zel->stop();
        r.out = zel->out();
        r.err = zel->err();
        return r;
    }

    // The journal lines with the prefix, without their raw bytes.
    std::vector<std::string> decoded(const std::string& prefix) const {
        std::vector<std::string> lines = kernel.journalLines(prefix);
        for (std::string& line : lines) {
            const size_t raw = line.find(" raw=");
            if (raw != std::string::npos)
                line.erase(raw);
        }
        return lines;
    }

    // The first word of every journal line: the order of events.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string& line : kernel.journalLines("")) {
            const std::string word = line.substr(0, line.find(' '));
            if (word != "REC" && word != "ANSWER")
                out.push_back(word);
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<RouterProcess> router;
    std::unique_ptr<RawRouter> raw;
    NcKernelProcess kernel;
};

std::vector<std::string> fieldOf(const std::vector<std::string>& lines, const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : lines)
        values.push_back(journalField(line, key));
    return values;
}

// A line record as the kernel reads it: the header, subtype 1, the end
// point and the speed, every other byte 0 (no auxiliary axes).
std::string lineRecordHex(uint32_t serial, uint32_t source, uint32_t snr, double x, double y, double z,
                          double speed) {
    std::vector<uint8_t> record(160, 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(record.data() + at, &v, 4); };
    auto f64 = [&](size_t at, double v) { std::memcpy(record.data() + at, &v, 8); };
    u32(0, 2);
    u32(4, serial);
    u32(8, source);
    u32(16, snr);
    u32(24, 1);
    f64(32, x);
    f64(40, y);
    f64(48, z);
    f64(56, speed);
    return kernelHex(record);
}

// Lines at right angles (nothing to merge), a sync and an axis query.
const char* const roundTripProgram = "G90 G17\n"
                                     "G1 X10 F600\n"
                                     "G1 Y10\n"
                                     "{ sync(); }\n"
                                     "G1 X0\n"
                                     "{ queryaxes(); }\n"
                                     "G1 Y0\n"
                                     "M30\n";

const std::vector<std::string> roundTripRecords = {
    // Program start: H, S, T and all M reset, interpolation rules for lines.
    "REC group=1 type=13 serial=0 src=4294967295 n=0 snr=0 h=0",
    "REC group=1 type=7 serial=0 src=4294967295 n=0 snr=0 sub=0 g=0 s=0",
    "REC group=1 type=14 serial=0 src=4294967295 n=0 snr=0 tool=0",
    "REC group=1 type=5 serial=0 src=4294967295 n=0 snr=0 kind=99 m=-",
    "REC group=1 type=8 serial=0 src=4294967295 n=0 snr=0 feed=0 linear=1 cw=1 exact=0 corner=0 radius=0",
    // 600 mm/min is 10 mm/s; the rules do not change, so none are sent again.
    "REC group=1 type=2 serial=2 src=8 n=0 snr=1 sub=1 x=10 y=0 z=0 speed=10 q1=0 q2=0 q3=0 q4=0 q5=0",
    "REC group=1 type=2 serial=3 src=20 n=0 snr=2 sub=1 x=10 y=10 z=0 speed=10 q1=0 q2=0 q3=0 q4=0 q5=0",
    "REC group=1 type=10 serial=4 src=20 n=0 snr=3 cmd=0x4016 len=88 event=0 channel=0",
    "REC group=1 type=2 serial=5 src=39 n=0 snr=4 sub=1 x=0 y=10 z=0 speed=10 q1=0 q2=0 q3=0 q4=0 q5=0",
    "REC group=1 type=2 serial=7 src=62 n=0 snr=6 sub=1 x=0 y=0 z=0 speed=10 q1=0 q2=0 q3=0 q4=0 q5=0",
    // M30: the defaults again, then the sync of the program's end.
    "REC group=1 type=13 serial=8 src=4294967295 n=0 snr=7 h=0",
    "REC group=1 type=7 serial=8 src=4294967295 n=0 snr=7 sub=0 g=0 s=0",
    "REC group=1 type=14 serial=8 src=4294967295 n=0 snr=7 tool=0",
    "REC group=1 type=5 serial=8 src=4294967295 n=0 snr=7 kind=99 m=-",
    "REC group=1 type=10 serial=8 src=68 n=0 snr=8 cmd=0x4016 len=88 event=0 channel=0",
};

} // namespace

TEST(Nc2lRun, RecordsInOrderWithTheirBytesAndRoundTrips) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), roundTripProgram);
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(peers.decoded("REC "), roundTripRecords) << peers.kernel.journal();
    // The bytes of the line records, and every record 160 bytes.
    const std::vector<std::string> records = peers.kernel.journalLines("REC ");
    ASSERT_EQ(records.size(), roundTripRecords.size());
    EXPECT_EQ(journalField(records[5], "raw"), lineRecordHex(2, 8, 1, 10, 0, 0, 10));
    EXPECT_EQ(journalField(records[6], "raw"), lineRecordHex(3, 20, 2, 10, 10, 0, 10));
    EXPECT_EQ(journalField(records[9], "raw"), lineRecordHex(7, 62, 6, 0, 0, 0, 10));
    for (const std::string& record : records)
        EXPECT_EQ(journalField(record, "raw").size(), 320u) << record;
    // The start waits for the axes; a waiting machine's records go out at
    // once: the defaults before the axes, the sync with its lines, the line
    // before the query, the rest at the end.
    EXPECT_EQ(peers.events(), (std::vector<std::string>{"QUERYAXES", "BATCH", "AXES", "BATCH", "SYNC", "QUERYAXES",
                                                        "BATCH", "AXES", "BATCH", "SYNC"}));
    EXPECT_EQ(fieldOf(peers.kernel.journalLines("BATCH "), "count"), (std::vector<std::string>{"5", "3", "1", "6"}));
    // Every sync frame came back and was answered without error (the
    // kernel reads the last answer perhaps after zel has ended).
    EXPECT_EQ(fieldOf(peers.kernel.journalLinesWait("ANSWER ", 4), "error"),
              (std::vector<std::string>{"0", "0", "0", "0"}));
    // The channel's tool data is kept in the working directory.
    EXPECT_NE(fileRead(peers.workingDirectory() + "/0.WZ"), "");
}

// A router that leaves sources as they are brings each sync frame back with
// the interpreter's own address as its source: the machine still goes on
// after each sync, and nothing is dropped. Such frames are not answered
// (the answer would go to the interpreter itself); the kernel's axis
// events are.
TEST(Nc2lRun, SyncRoundTripsThroughARouterThatKeepsSources) {
    Nc2lPeers peers({"--logger"}, Nc2lPeers::rawRouter);
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), roundTripProgram);
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err << peers.kernel.journal();
    EXPECT_EQ(peers.decoded("REC "), roundTripRecords) << peers.kernel.journal();
    EXPECT_EQ(peers.events(), (std::vector<std::string>{"QUERYAXES", "BATCH", "AXES", "BATCH", "SYNC", "QUERYAXES",
                                                        "BATCH", "AXES", "BATCH", "SYNC"}));
    EXPECT_EQ(fieldOf(peers.kernel.journalLinesWait("ANSWER ", 2), "error"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    EXPECT_EQ(peers.kernel.journal().find("dropped"), std::string::npos) << peers.kernel.journal();
}

namespace {

// Eleven lines, a long loop without records, one more line and the end.
const char* const zigzagProgram = "{\n"
                                  "VAR\n"
                                  "    i : DINT;\n"
                                  "    k : DINT;\n"
                                  "END_VAR\n"
                                  "}\n"
                                  "G90 G17\n"
                                  "G1 X10 F600\n"
                                  "G1 Y1\nG1 X0\nG1 Y2\nG1 X10\nG1 Y3\nG1 X0\nG1 Y4\nG1 X10\nG1 Y5\nG1 X0\n"
                                  "{\n"
                                  "FOR i := 1 TO 20000 DO\n"
                                  "    k := k + 1;\n"
                                  "END_FOR;\n"
                                  "}\n"
                                  "G1 Y6\n"
                                  "M30\n";

// The geometry records of a run as "x,y".
std::vector<std::string> endPoints(const std::vector<std::string>& records) {
    std::vector<std::string> points;
    for (const std::string& record : records)
        if (journalField(record, "type") == "2")
            points.push_back(journalField(record, "x") + "," + journalField(record, "y"));
    return points;
}

const std::vector<std::string> zigzagPoints = {"10,0", "10,1", "0,1", "0,2", "10,2", "10,3",
                                               "0,3",  "0,4",  "10,4", "10,5", "0,5", "0,6"};

} // namespace

TEST(Nc2lRun, BatchesOfEightWhileRunningIdleFlushesAndTheRestAtTheEnd) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), zigzagProgram);
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")), zigzagPoints);
    // 5 while waiting for the axes; 8 of the eleven lines while running; the
    // other 3 by the idle flushes during the loop (else they would go with the
    // last records); the last line, the defaults of M30 and its sync at the end.
    const std::vector<std::string> batches = peers.kernel.journalLines("BATCH ");
    EXPECT_EQ(fieldOf(batches, "count"), (std::vector<std::string>{"5", "8", "3", "6"})) << peers.kernel.journal();
    EXPECT_EQ(fieldOf(batches, "bytes"), (std::vector<std::string>{"800", "1280", "480", "960"}));
    EXPECT_EQ(fieldOf(batches, "tag"), (std::vector<std::string>(4, "0x60")));
}

namespace {

// The records of the zigzag program, each once and in order.
void expectZigzagRecords(const Nc2lPeers& peers) {
    const std::vector<std::string> records = peers.decoded("REC ");
    ASSERT_EQ(records.size(), 22u) << peers.kernel.journal();
    EXPECT_EQ(endPoints(records), zigzagPoints);
    EXPECT_EQ(fieldOf(records, "snr"),
              (std::vector<std::string>{"0", "0", "0", "0", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                        "11", "12", "13", "13", "13", "13", "14"}));
}

// The share of a processor that the process used over the next ms
// milliseconds, in percent; -1 when it can not be read.
long cpuPercentOver(int pid, int ms) {
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const long after = cpuTicks(pid);
    if (before < 0 || after < before)
        return -1;
    return (after - before) * 100 * 1000 / (sysconf(_SC_CLK_TCK) * ms);
}

} // namespace

TEST(Nc2lRun, AFullKernelGetsTheRecordsAgain) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), zigzagProgram);
    ASSERT_EQ(peers.kernel.command("full 2").rfind("OK", 0), 0u);
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The first records are refused twice and taken the third time.
    const std::vector<std::string> batches = peers.kernel.journalLines("BATCH ");
    ASSERT_GE(batches.size(), 3u);
    EXPECT_EQ(fieldOf({batches[0], batches[1], batches[2]}, "count"), (std::vector<std::string>{"5", "5", "5"}));
    EXPECT_EQ(fieldOf({batches[0], batches[1], batches[2]}, "result"),
              (std::vector<std::string>{"16959", "16959", "0"}));
    expectZigzagRecords(peers);
}

TEST(Nc2lRun, AMachineWaitingForAPausedKernelLeavesTheProcessorIdle) {
    // The kernel executes nothing, so the axes of the start never come.
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    ASSERT_EQ(peers.kernel.command("pause").rfind("OK", 0), 0u);
    fileWrite(peers.file("p.zel"), "G90 G17\nG1 X10 F600\n{ sync(); }\nG1 Y10\nM30\n");
    std::unique_ptr<BackgroundProcess> zel = peers.start({"group=1", "file=p.zel"});
    ASSERT_NE(peers.kernel.waitLine("^QUERYAXES ", 20000), "") << zel->err();
    ASSERT_NE(peers.kernel.waitLine("^BATCH ", 20000), "");
    // Waiting takes a few turns of 10 ms at most: far below a busy loop's 100%.
    const long percent = cpuPercentOver(zel->pid(), 2000);
    EXPECT_GE(percent, 0);
    EXPECT_LT(percent, 20);
    ASSERT_EQ(peers.kernel.command("resume").rfind("OK", 0), 0u);
    EXPECT_EQ(zel->waitExit(nc2lTimeoutMs), 0) << zel->err();
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")), (std::vector<std::string>{"10,0", "10,10"}));
    EXPECT_EQ(peers.kernel.journalLines("SYNC ").size(), 2u);
}

TEST(Nc2lRun, AFullKernelIsAskedAgainAfterGrowingDelays) {
    // Every batch is refused until the test lets the kernel take them: the
    // program ends at its closing sync, which the kernel never reaches.
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    ASSERT_EQ(peers.kernel.command("full 1000000").rfind("OK", 0), 0u);
    fileWrite(peers.file("p.zel"), zigzagProgram);
    std::unique_ptr<BackgroundProcess> zel = peers.start({"group=1", "file=p.zel"});
    // Six refusals bring the delay to its bound of 250 ms.
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(peers.kernel.waitLine("^BATCH .* result=16959$", 20000), "") << i << zel->err();
    const size_t before = peers.kernel.journalLines("BATCH ").size();
    const long percent = cpuPercentOver(zel->pid(), 2000);
    const size_t asked = peers.kernel.journalLines("BATCH ").size() - before;
    // At most 9 in two seconds at that delay; a retry loop asks hundreds of times a second.
    EXPECT_LE(asked, 20u);
    EXPECT_GE(percent, 0);
    EXPECT_LT(percent, 20);
    // Taken at last: every record once, in order, and the run ends.
    ASSERT_EQ(peers.kernel.command("full 0").rfind("OK", 0), 0u);
    EXPECT_EQ(zel->waitExit(nc2lTimeoutMs), 0) << zel->err();
    expectZigzagRecords(peers);
}

TEST(Nc2lRun, AKernelThatTakesPartOfABatchGetsTheRestAgain) {
    // Six places, one record executed every 5 ms: batches are taken in part
    // or refused as full, and the records still arrive once each, in order.
    Nc2lPeers reference;
    ASSERT_TRUE(reference.ready());
    fileWrite(reference.file("p.zel"), zigzagProgram);
    ASSERT_EQ(reference.run({"group=1", "file=p.zel"}).exitCode, 0);

    Nc2lPeers peers({"--capacity", "6", "--consume", "1", "--tick", "5"});
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), zigzagProgram);
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(peers.kernel.journalLines("REC "), reference.kernel.journalLines("REC "));
    int consumed = 0, partial = 0, full = 0;
    for (const std::string& batch : peers.kernel.journalLines("BATCH ")) {
        const int count = std::stoi(journalField(batch, "count"));
        const int taken = std::stoi(journalField(batch, "consumed"));
        EXPECT_LE(count, 8);
        consumed += taken;
        partial += taken > 0 && taken < count;
        full += journalField(batch, "result") == "16959";
    }
    EXPECT_EQ(consumed, 22);
    EXPECT_GT(partial, 0);
    EXPECT_GT(full, 0);
}

TEST(Nc2lRun, ThousandsOfRecordsForAStalledKernelHoldTheMachine) {
    // The kernel takes 64 records and then executes nothing until resumed:
    // more than 1024 records pile up and the machine waits; once the kernel
    // goes on they drain, the machine goes on, and none is lost.
    Nc2lPeers peers({"--capacity", "64", "--consume", "16", "--tick", "2"});
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "{\nVAR\n    i : DINT;\nEND_VAR\n}\n"
                                   "G90 G17\n"
                                   "{\nFOR i := 1 TO 700 DO\n}\n"
                                   "G1 X10 Y=i F600\n"
                                   "G1 X0\n"
                                   "{\nEND_FOR;\n}\n"
                                   "M30\n");
    BackgroundProcess zel(ZEL_BINARY,
                          {"nif=nc2l", "-umRuntime=ux:" + peers.socketPath() + ":1", "group=1", "file=p.zel",
                           "searchpath=./", "workingdirectory=" + peers.workingDirectory(), "debugPerf"},
                          peers.dir.path(), "zel");
    // Held only after the axes of the start: the query waits for an empty buffer.
    ASSERT_NE(peers.kernel.waitLine("^AXES ", 10000), "");
    ASSERT_EQ(peers.kernel.command("pause").rfind("OK", 0), 0u);
    EXPECT_TRUE(zel.waitOutput("[debugPerf]  CH flush congestion\n", 20000, true));
    ASSERT_EQ(peers.kernel.command("resume").rfind("OK", 0), 0u);
    EXPECT_EQ(zel.waitExit(nc2lTimeoutMs), 0);
    const std::vector<std::string> points = endPoints(peers.kernel.journalLines("REC "));
    ASSERT_EQ(points.size(), 1400u);
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(points[i], (i % 2 ? "0," : "10,") + std::to_string(i / 2 + 1)) << i;
    const std::vector<std::string> lines = logLinesOf(zel.err());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[debugPerf]  CH flush congestion lifted"), lines.end());
}

TEST(Nc2lRun, TwoFilesOnTwoGroups) {
    Nc2lPeers peers({"--channel", "0:Channel0:1", "--channel", "1:Channel1:2"});
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("a.zel"), "G90 G17\nG1 X10 F600\nM30\n");
    fileWrite(peers.file("b.zel"), "G90 G17\nG1 Y20 F1200\nM30\n");
    const ZelRun r = peers.run({"group=1,,2", "file=a.zel,b.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC group=1 ")), (std::vector<std::string>{"10,0"}));
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC group=2 ")), (std::vector<std::string>{"0,20"}));
    // Each channel asked for its axes and synchronised at its end.
    EXPECT_EQ(peers.kernel.journalLines("QUERYAXES channel=0").size(), 1u);
    EXPECT_EQ(peers.kernel.journalLines("QUERYAXES channel=1").size(), 1u);
    EXPECT_EQ(peers.kernel.journalLines("SYNC channel=0").size(), 1u);
    EXPECT_EQ(peers.kernel.journalLines("SYNC channel=1").size(), 1u);
}

TEST(Nc2lRun, ARuntimeErrorEndsWithOneAndReachesTheKernelsLogger) {
    // The error line names the file: a long name makes it longer than a log
    // record takes, and the kernel gets its first 246 characters and " ...".
    Nc2lPeers peers({"--logger"});
    ASSERT_TRUE(peers.ready());
    const std::string name = std::string(230, 'a') + ".zel";
    fileWrite(peers.file(name), "{\nVAR\n    zero : INT;\n    r : INT;\nEND_VAR\n}\n"
                                "G90 G17\n"
                                "G1 X10 F600\n"
                                "{ r := 10 / zero; }\n"
                                "G1 Y10\n");
    const ZelRun r = peers.run({"group=1", "file=" + name});
    EXPECT_EQ(r.exitCode, 1);
    const std::string line = "[error] Channel 0: " + name + ": 9.8-9.17: Division by zero";
    const std::vector<std::string> lines = logLinesOf(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << r.err;
    ASSERT_GE(line.size(), 251u);
    // The log record needs no answer: the kernel may read it after zel has ended.
    EXPECT_EQ(peers.kernel.journalLinesWait("LOG ", 1),
              std::vector<std::string>{"LOG flags=0x94 text=" + line.substr(0, 246) + " ..."});
    // The records before the error reached the kernel.
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")), (std::vector<std::string>{"10,0"}));
}

TEST(Nc2lRun, FailuresBeforeTheRunEndWithOne) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "G1 X10 F600\n");
    fileWrite(peers.file("bad.zel"), "G1 X10 F600\n{ x := ; }\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"group=1", "file=missing.zel"}, "?: Can not open file 'missing.zel'\n"},
        {{"group=1,2", "file=p.zel"}, "Number of group IDs must match the number of supplied input files\n"},
        {{"group=1", "file=p.zel,bad.zel"}, "Number of group IDs must match the number of supplied input files\n"},
    };
    for (const Case& c : cases) {
        const ZelRun r = peers.run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[1];
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err) << r.err;
    }
    // A compile error: its text on standard error, nothing sent.
    const ZelRun r = peers.run({"group=1", "file=bad.zel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("bad.zel: 2."), std::string::npos) << r.err;
    EXPECT_TRUE(peers.kernel.journalLines("BATCH ").empty());
}

TEST(Nc2lRun, WithoutARouterTheRunFails) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X10 F600\n");
    BackgroundProcess zel(ZEL_BINARY,
                          {"nif=nc2l", "-umRuntime=ux:" + dir.file("none.sock") + ":1", "group=1", "file=p.zel",
                           "searchpath=./", "workingdirectory=" + dir.file("wd")},
                          dir.path(), "zel");
    EXPECT_EQ(zel.waitExit(nc2lTimeoutMs), 1);
    const std::vector<std::string> lines = logLinesOf(zel.err());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[error] Terminate due to critical failure 'Error connecting to LUM router'"),
              lines.end())
        << zel.err();
}

TEST(Nc2lRun, RecordsLeftForAFullKernelAtTheEndStillGoOut) {
    // No M30 and so no closing sync: the machine finishes while a slow
    // kernel still refuses records, and the run sends them before it ends.
    Nc2lPeers peers({"--capacity", "6", "--consume", "1", "--tick", "5"});
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "G90 G17\nG1 X10 F600\nG1 Y1\nG1 X0\nG1 Y2\nG1 X10\nG1 Y3\nG1 X0\nG1 Y4\n");
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")),
              (std::vector<std::string>{"10,0", "10,1", "0,1", "0,2", "10,2", "10,3", "0,3", "0,4"}));
}

// Values that a unit factor or a derived speed carries beyond the range:
// a feed under a velocity unit, a dwell under a time unit, a programmable
// zero offset in inches, and the feed of an arc on a parallel path. Run
// without a kernel and against the kernel, each stops at its own block with
// exit code 1; the kernel gets the records before that block, and no record
// it gets holds a value that is not a finite number.
TEST(Nc2lRun, ValuesBeyondTheRangeStopAtTheirBlockAndNeverReachTheKernel) {
    const struct {
        const char* lines; // after the first move, on line 2
        int line;          // of the refused block
        const char* error;
        std::vector<std::string> points; // end points the kernel gets
    } cases[] = {
        {"{ unitvelocityset(unitlengthfoot, unittimesecond); }\nG1 X10 F1E306\n", 3,
         "Invalid value inf of parameter F: not a finite number.", {"1,1"}},
        {"{ unittimeset(unittimeminute); }\nG4 X1E307\n", 3, "Invalid value inf of parameter X: not a finite number.",
         {"1,1"}},
        {"G70\nG58 X1E308 Y0 Z0\nG54 G1 X1 F100\n", 3, "Invalid value inf of parameter X: not a finite number.",
         {"1,1"}},
        {"G1 X0 Y0 F1.7E308\n{ trcset(0, 0, 1, 0, 0, 0, 0, 0, -1); }\nG1 X1 Y0\nG3 X1 Y0.002 I0 J0.001\nG1 X0\n"
         "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\n",
         5, "Speed inf of the path is not a finite number.", {"1,1", "0,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string error =
            "p.zel: " + std::to_string(c.line) + ".1-" + std::to_string(c.line + 1) + ".1: " + c.error;
        Nc2lPeers peers;
        ASSERT_TRUE(peers.ready());
        fileWrite(peers.file("p.zel"), std::string("G90 G17 G1 X1 Y1 F100\n") + c.lines + "G1 X2 Y2\nM30\n");
        const ProcessResult null = zelRun({"nif=null", "file=p.zel", "searchpath=./"}, peers.dir.path());
        EXPECT_EQ(null.exitCode, 1);
        EXPECT_NE(null.err.find("Stackmachine p.zel error (" + error + "). Stopping controller."), std::string::npos)
            << null.err;

        const ZelRun r = peers.run({"group=1", "file=p.zel"});
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<std::string> lines = logLinesOf(r.err);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] Channel 0: " + error), lines.end()) << r.err;
        const std::vector<std::string> records = peers.decoded("REC ");
        EXPECT_EQ(endPoints(records), c.points);
        for (const std::string& record : records)
            for (const char* value : {"=inf", "=-inf", "=nan", "=-nan"})
                EXPECT_EQ(record.find(value), std::string::npos) << record;
    }
}

// The last guard: a helix whose finite height over a sweep of 2E-8 gives an
// axial advance per radian beyond the range. Without a kernel the path
// needs no such field and the run ends normally; against the kernel the
// helix record is not sent and the run ends with the error at the block.
TEST(Nc2lRun, ARecordFieldBeyondTheRangeEndsTheRunInsteadOfGoingOut) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "G90 G17 G1 X1000 Y0 F100\nG3 X1000 Y0.00002 Z1E308 I-1000 J0\nG1 X2 Y2\nM30\n");
    const ProcessResult null = zelRun({"nif=null", "file=p.zel", "searchpath=./"}, peers.dir.path());
    EXPECT_EQ(null.exitCode, 0) << null.err;
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = logLinesOf(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[error] Channel 0: p.zel: 2.1-3.1: Invalid value inf at byte 112 of a kernel record: not a "
                        "finite number."),
              lines.end())
        << r.err;
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")), std::vector<std::string>{"1000,0"});
}

// The channel's tool data file is "<id>.WZ" inside the working directory:
// the program reads the tools it holds, and the table the program changed
// is written back there; nothing is written beside the directory.
TEST(Nc2lRun, TheToolDataFileLiesInTheWorkingDirectory) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    const std::string tools = peers.workingDirectory() + "/0.WZ";
    std::string table = "42;20;1.5;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
    for (int tool = 2; tool <= 255; ++tool)
        table += "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
    fileWrite(tools, table);
    fileWrite(peers.file("p.zel"), "{ print('tool ', toolparam(1, 0), ' ', toolparam(1, 2), '$N');\n"
                                   "toolparamset(2, 0, 77); }\nG1 X1 F600\nM30\n");
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "tool 42.000000 1.500000\n");
    const std::string saved = fileRead(tools);
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "42;20;1.5;0;0;0;0;0;0;0;0;0;0;0;0;0;") << saved;
    EXPECT_EQ(saved.find("\n77;"), saved.find('\n')) << saved;
    // Only the program and the working directory: no "wd\\0.WZ" beside it.
    std::vector<std::string> names;
    if (DIR* dir = opendir(peers.dir.path().c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name).find("WZ") != std::string::npos)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    EXPECT_TRUE(names.empty()) << testing::PrintToString(names);
}

TEST(Nc2lRun, AChannelThatCanNotBeBuiltEndsWithOne) {
    // Channel 0 reads its tool data when it is built; a broken file ends the
    // run before anything is sent.
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "G1 X10 F600\n");
    const std::string tools = peers.workingDirectory() + "/0.WZ";
    fileWrite(tools, "1;2;\n");
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Can not set up the kernel channels: ?: Invalid number of columns in file '" + tools +
                         "', line '1'. Expected 16 columns, but 2 are defined.\n");
    EXPECT_TRUE(peers.kernel.journalLines("BATCH ").empty());
}

TEST(Nc2lRun, BezierRecordsGoInBatchesOfTheirOwnTag) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "{\nVAR\n    i : DINT;\nEND_VAR\n}\n"
                                   "G90 G17\n"
                                   "{\nFOR i := 1 TO 6 DO\n}\n"
                                   "G1 X10 Y=2*i F600\n"
                                   "{ movebezier3(20, 2*i + 1, 0, 15, 2*i, 0, 20, 2*i + 0.5, 0); }\n"
                                   "{\nEND_FOR;\n}\n"
                                   "M30\n");
    const ZelRun r = peers.run({"group=1", "file=p.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each batch carries one tag, at most 8 records of that tag's size, in
    // the order the program made them.
    std::string tag;
    size_t size = 0, inBatch = 0, batches61 = 0;
    std::vector<std::string> kinds;
    for (const std::string& line : peers.kernel.journalLines("")) {
        if (line.rfind("BATCH ", 0) == 0) {
            tag = journalField(line, "tag");
            size = tag == "0x61" ? 208 : 160;
            inBatch = std::stoul(journalField(line, "count"));
            batches61 += tag == "0x61";
            EXPECT_LE(inBatch, 8u) << line;
            EXPECT_EQ(journalField(line, "bytes"), std::to_string(inBatch * size)) << line;
        } else if (line.rfind("REC ", 0) == 0) {
            ASSERT_GT(inBatch, 0u) << line;
            --inBatch;
            EXPECT_EQ(journalField(line, "raw").size(), 2 * size) << line;
            kinds.push_back(journalField(line, "type") + (journalField(line, "type") == "2" ? "." + journalField(line, "sub") : ""));
        }
    }
    EXPECT_EQ(batches61, 6u);
    std::vector<std::string> expected = {"13", "7", "14", "5", "8"};
    for (int i = 1; i <= 6; ++i) {
        if (i > 1)
            expected.push_back("8"); // back to lines
        expected.insert(expected.end(), {"2.1", "8", "2.10"});
    }
    expected.insert(expected.end(), {"13", "7", "14", "5", "10"});
    EXPECT_EQ(kinds, expected);
    // The first curve: its end point and control points in the program's order.
    const std::vector<std::string> curves = peers.decoded("REC group=1 type=2 serial=3 ");
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_NE(curves[0].find(" sub=10 x=20 y=3 z=0 speed=10 cp1x=15 cp1y=2 cp1z=0 cp2x=20 cp2y=2.5 cp2z=0 "),
              std::string::npos)
        << curves[0];
}

namespace {

constexpr const char* routerLostLine = "Connection to the router lost";
// Far longer than a run that notices the loss takes to end.
constexpr int lossEndMs = 20000;

// How the router connection of a run goes away, and what the program waits
// for then: nothing (it runs a long loop after a line), the axes of its
// start, or a sync.
enum class Loss { routerSigterm, routerSigkill, portClosed, rawRouterEnds };
enum class Waiting { nothing, axes, sync };

struct LossCase {
    const char* name;
    Loss loss;
    Waiting waiting;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class Nc2lRouterLoss : public testing::TestWithParam<LossCase> {};

// Whether zel holds the answer to every batch the kernel took, so that none
// of its requests is on its way: zel logs each answer (category debugKiIO).
bool everyBatchAnswered(const BackgroundProcess& zel, const Nc2lPeers& peers) {
    const std::vector<std::string> lines = logLinesOf(zel.err());
    const size_t answered = size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[debugKiIO] ChannelNc2::flush cnt=", 0) == 0;
    }));
    return answered == peers.kernel.journalLines("BATCH ").size();
}

} // namespace

// The kernel executes nothing, so the program waits for the axes of its
// start, or, given them by a kernel event, for its sync, or runs its loop.
// Whatever it does, a run whose router connection is lost ends with 1 and
// says so once; the kernel peer ends with 3 when its router is gone.
TEST_P(Nc2lRouterLoss, EndsTheRunWithOneAndOneLine) {
    const LossCase& c = GetParam();
    Nc2lPeers peers({}, c.loss == Loss::rawRouterEnds ? Nc2lPeers::rawRouter : Nc2lPeers::routerPeer);
    ASSERT_TRUE(peers.ready());
    ASSERT_EQ(peers.kernel.command("pause"), "OK pause");
    fileWrite(peers.file("p.zel"), c.waiting == Waiting::nothing
                                       ? "{\nVAR\n    i : DINT;\n    k : DINT;\nEND_VAR\n}\n"
                                         "G90 G17\nG1 X10 F600\n"
                                         "{\nFOR i := 1 TO 2000000000 DO\n    k := k + 1;\nEND_FOR;\n}\n"
                                         "G1 Y10\nM30\n"
                                       : "G90 G17\nG1 X10 F600\n{ sync(); }\nG1 Y10\nM30\n");
    std::unique_ptr<BackgroundProcess> zel = peers.start({"group=1", "file=p.zel", "debugKiIO"});
    ASSERT_NE(peers.kernel.waitLine("^QUERYAXES ", 20000), "") << zel->err();
    ASSERT_NE(peers.kernel.waitLine("^BATCH ", 20000), "");
    if (c.waiting != Waiting::axes) {
        ASSERT_EQ(peers.kernel.command("event 3 0"), "OK");
        // The sync record, or the line that idle flushes send during the loop.
        const char* sent = c.waiting == Waiting::sync ? "^REC group=1 type=10 " : "^REC group=1 type=2 ";
        ASSERT_NE(peers.kernel.waitLine(sent, 20000), "") << zel->err();
    }
    ASSERT_TRUE(eventually([&] { return everyBatchAnswered(*zel, peers); }, 20000)) << zel->err();
    ASSERT_TRUE(zel->running()) << zel->err();

    switch (c.loss) {
    case Loss::routerSigterm:
        EXPECT_EQ(peers.router->terminate(), 0);
        break;
    case Loss::routerSigkill:
        kill(peers.router->pid(), SIGKILL);
        EXPECT_EQ(peers.router->terminate(), 128 + SIGKILL);
        break;
    case Loss::portClosed: // the server's port only; the router and the kernel stay
        EXPECT_EQ(peers.router->command("close 11600"), "OK close 11600");
        break;
    case Loss::rawRouterEnds:
        peers.raw.reset();
        break;
    }
    EXPECT_EQ(zel->waitExit(lossEndMs), 1) << zel->err();
    // The one line says it all: no machine failed on the way.
    const std::string err = zel->err();
    const std::vector<std::string> lines = logLinesOf(err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), routerLostLine), 1) << err;
    EXPECT_EQ(err.find("[error]"), std::string::npos) << err;
    if (c.loss != Loss::portClosed) {
        EXPECT_TRUE(eventually([&] { return !peers.kernel.running(); }));
        EXPECT_EQ(peers.kernel.terminate(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nc2lRun, Nc2lRouterLoss,
    testing::Values(LossCase{"RouterSigtermWhileWaitingForTheAxes", Loss::routerSigterm, Waiting::axes},
                    LossCase{"RouterSigkillWhileWaitingForASync", Loss::routerSigkill, Waiting::sync},
                    LossCase{"RouterSigkillWhileTheProgramRuns", Loss::routerSigkill, Waiting::nothing},
                    LossCase{"PortClosedByTheRouterWhileWaitingForASync", Loss::portClosed, Waiting::sync},
                    LossCase{"RawRouterEndsWhileWaitingForTheAxes", Loss::rawRouterEnds, Waiting::axes},
                    LossCase{"RawRouterEndsWhileWaitingForASync", Loss::rawRouterEnds, Waiting::sync}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A stopped router takes nothing: a record sent while it is stopped is
// refused, by the router (0x707) or, once the port knows of the stop, by the
// port itself (its last error 18); one already on its way is lost and times
// out (0x745). The run ends with that error as with any record that can not
// reach the kernel.
TEST(Nc2lRun, ARouterStoppedWhileRecordsAreSentEndsTheRunWithTheRefusedRecord) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    fileWrite(peers.file("p.zel"), "{\nVAR\n    i : DINT;\nEND_VAR\n}\nG90 G17 F600\n"
                                   "{\nFOR i := 1 TO 100000000 DO\n}\nG1 X10\nG1 X0\n{\nEND_FOR;\n}\nM30\n");
    std::unique_ptr<BackgroundProcess> zel = peers.start({"group=1", "file=p.zel"});
    // The loop's moves are on their way.
    ASSERT_TRUE(eventually([&] { return peers.kernel.journalLines("REC ").size() >= 100; }, 20000)) << zel->err();
    ASSERT_EQ(peers.router->command("stop"), "OK stop");
    EXPECT_EQ(zel->waitExit(nc2lTimeoutMs), 1) << zel->err();
    const std::string& err = zel->err();
    const auto ended = [&err](const char* code) {
        return err.find(std::string("[error] Channel 0: ?: Rix Error ") + code) != std::string::npos;
    };
    EXPECT_TRUE(ended("0x00000707") || ended("0x00000012") || ended("0x00000745")) << err;
    EXPECT_EQ(err.find("Connection to the router lost"), std::string::npos) << err;
}

// A router that reports itself stopped and then running again has not lost
// the connection: the waiting run goes on and ends as usual.
TEST(Nc2lRun, ARouterStoppedAndStartedAgainLeavesTheRunGoingOn) {
    Nc2lPeers peers;
    ASSERT_TRUE(peers.ready());
    ASSERT_EQ(peers.kernel.command("pause"), "OK pause");
    fileWrite(peers.file("p.zel"), "G90 G17\nG1 X10 F600\n{ sync(); }\nG1 Y10\nM30\n");
    std::unique_ptr<BackgroundProcess> zel = peers.start({"group=1", "file=p.zel", "debugKiIO"});
    ASSERT_NE(peers.kernel.waitLine("^QUERYAXES ", 20000), "") << zel->err();
    ASSERT_NE(peers.kernel.waitLine("^BATCH ", 20000), "");
    // A request on its way when the router stops is lost with its answer.
    ASSERT_TRUE(eventually([&] { return everyBatchAnswered(*zel, peers); }, 20000)) << zel->err();
    ASSERT_EQ(peers.router->command("stop"), "OK stop");
    // Many of the run's turns: a run that took the stop for a loss has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(zel->running()) << zel->err();
    ASSERT_EQ(peers.router->command("start"), "OK start");
    // Each port learns of the start on its receive thread, which looks again
    // every 10 ms while the router is stopped; a record sent before then is
    // refused as sent to a stopped router.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(peers.kernel.command("resume"), "OK resume");
    EXPECT_EQ(zel->waitExit(nc2lTimeoutMs), 0) << zel->err();
    EXPECT_EQ(zel->err().find("Connection to the router lost"), std::string::npos) << zel->err();
    EXPECT_EQ(endPoints(peers.kernel.journalLines("REC ")), (std::vector<std::string>{"10,0", "10,10"}));
}
