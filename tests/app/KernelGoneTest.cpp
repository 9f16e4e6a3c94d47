// A kernel that goes away while a run waits for it: for its axes, a sync,
// or room in its buffer. The router answers a request for a port without
// a peer with "no such port" (6); zel asks the kernel's port whether it is
// still there once a waiting machine has heard nothing for a second, and
// ends the run where it waits. A kernel that is there but slow, the peer
// or a raw one that answers only what it is asked, is waited for.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/KernelRequestRig.h"
#include "app/ServiceRig.h"

using namespace KwKestoTest;

namespace {

// Far longer than a run takes to find its kernel gone: a second of quiet,
// then a probe, which the router answers at once (two client time-outs of
// 5 s at the most).
constexpr int goneEndMs = 30000;

const char* const startProgram = "G90 G17\nG1 X10 F600\nM30\n";
const char* const syncProgram = "G90 G17\nG1 X10 F600\n{ sync(); }\nG1 Y10\nM30\n";
// Far more records than the kernel's buffer and the congestion limit hold.
const char* const manyRecordsProgram = "{\nVAR\n    i : DINT;\nEND_VAR\n}\n"
                                       "G90 G17\n"
                                       "{\nFOR i := 1 TO 700 DO\n}\n"
                                       "G1 X10 Y=i F600\n"
                                       "G1 X0\n"
                                       "{\nEND_FOR;\n}\n"
                                       "M30\n";

std::string goneMessage(const std::string& code) {
    return "The NC kernel has gone away while the program waits for it (Rix Error " + code + ").";
}

const std::string presenceLine = "[debugKiIO] KernelInterfaceNc2: kernel presence asked, result=";

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

size_t errorLines(const std::vector<std::string>& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("[error]", 0) == 0; }));
}

} // namespace

// The kernel takes the start's axis query and closes instead of answering
// it, or executes the records up to a sync and closes instead of sending
// the sync back: the run ends with 1 and one error line where the program
// waits, which names the router's answer to the probe.
TEST(KernelGone, AnNc2lRunWaitingForTheAxesOrASyncEndsWithTheErrorLine) {
    const struct {
        const char* vanishAt;
        const char* program;
        const char* where;
    } cases[] = {
        {"queryaxes", startProgram, "1.2-1.4"},
        {"sync", syncProgram, "3.3-3.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vanishAt);
        RequestRun run({"--vanish-at", c.vanishAt});
        fileWrite(run.dir.file("p.zel"), c.program);
        ASSERT_TRUE(run.launch("1", "p.zel"));
        EXPECT_EQ(run.zel->waitExit(goneEndMs), 1) << run.zel->err();
        const std::vector<std::string> lines = run.log();
        EXPECT_EQ(countOf(lines, "[error] Channel 0: p.zel: " + std::string(c.where) + ": " +
                                     goneMessage("0x00000006")),
                  1u)
            << run.zel->err();
        EXPECT_EQ(errorLines(lines), 1u) << run.zel->err();
        EXPECT_EQ(countOf(lines, presenceLine + "6"), 1u) << run.zel->err();
        EXPECT_EQ(run.zel->err().find("Connection to the router lost"), std::string::npos);
        // The kernel went away where it was told to, after taking every batch.
        EXPECT_EQ(run.kernel.terminate(), 4);
        const std::vector<std::string> journal = run.kernel.journalLines("");
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), std::string("VANISH at=") + c.vanishAt);
        for (const std::string& batch : run.kernel.journalLines("BATCH "))
            EXPECT_EQ(journalField(batch, "result"), "0") << batch;
    }
}

namespace {

// The run waits for the axes of its start: the paused kernel holds its
// records and so never answers the query. True once it has answered the
// batch, so that no request of the run is on its way.
testing::AssertionResult waitingForTheAxes(RequestRun& run) {
    if (run.kernel.command("pause") != "OK pause" || !run.launch("1", "p.zel"))
        return testing::AssertionFailure() << "not started";
    if (run.kernel.waitLine("^BATCH ", 20000).empty())
        return testing::AssertionFailure() << "no batch\n" << run.zel->err();
    const bool answered = eventually(
        [&run] {
            const std::vector<std::string> lines = run.log();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("[debugKiIO] ChannelNc2::flush cnt=", 0) == 0;
            });
        },
        20000);
    return answered ? testing::AssertionSuccess() : testing::AssertionFailure() << "batch not answered";
}

size_t presenceAsked(const std::vector<std::string>& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind(presenceLine, 0) == 0; }));
}

size_t presenceAsked(const RequestRun& run) { return presenceAsked(run.log()); }

} // namespace

// A kernel that answers nothing at all, not even its device information
// (held with SIGSTOP): the probe times out (0x745), a second one at once
// times out too, and the run ends with that error where it waits.
TEST(KernelGone, AKernelThatAnswersNothingEndsTheWaitAfterTwoTimeOuts) {
    RequestRun run;
    fileWrite(run.dir.file("p.zel"), startProgram);
    ASSERT_TRUE(waitingForTheAxes(run));
    ProcessHold hold(run.kernel.pid());
    ASSERT_TRUE(hold.held());
    EXPECT_EQ(run.zel->waitExit(goneEndMs), 1) << run.zel->err();
    hold.release();
    const std::vector<std::string> lines = run.log();
    EXPECT_EQ(countOf(lines, presenceLine + "1861"), 2u) << run.zel->err();
    EXPECT_EQ(countOf(lines, "[error] Channel 0: p.zel: 1.2-1.4: " + goneMessage("0x00000745")), 1u)
        << run.zel->err();
    EXPECT_EQ(errorLines(lines), 1u) << run.zel->err();
}

// A stopped router refuses the probes (0x707 from the router, 18 from the
// port that knows of the stop): no kernel has gone away, and the run waits
// on through the stop and ends as usual once the kernel goes on.
TEST(KernelGone, ProbesRefusedByAStoppedRouterEndNothing) {
    RequestRun run;
    fileWrite(run.dir.file("p.zel"), startProgram);
    ASSERT_TRUE(waitingForTheAxes(run));
    ASSERT_EQ(run.router.command("stop"), "OK stop");
    ASSERT_TRUE(eventually([&run] { return presenceAsked(run) >= 2; }, 20000)) << run.zel->err();
    EXPECT_TRUE(run.zel->running()) << run.zel->err();
    // One reading of the log for both counts: the run goes on asking.
    const std::vector<std::string> lines = run.log();
    EXPECT_EQ(countOf(lines, presenceLine + "1799") + countOf(lines, presenceLine + "18"), presenceAsked(lines))
        << run.zel->err();
    ASSERT_EQ(run.router.command("start"), "OK start");
    // Each port learns of the start on its receive thread within a few turns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(run.kernel.command("resume"), "OK resume");
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    EXPECT_EQ(errorLines(run.log()), 0u) << run.zel->err();
}

// A machine held because the kernel's buffer is full (more than 1024
// records waiting) is asked for by the retried batches: a killed kernel's
// port answers the next one "no such port", and the run ends where the
// machine is held. A batch that was on its way as the kernel died is lost
// and times out instead (5 s), which ends the run with that error.
TEST(KernelGone, AMachineHeldForRoomInTheKernelsBufferEndsWhenTheKernelIsKilled) {
    RequestRun run({"--capacity", "64", "--consume", "16", "--tick", "2"});
    fileWrite(run.dir.file("p.zel"), manyRecordsProgram);
    ASSERT_TRUE(run.launch("1", "p.zel", {"debugPerf"}));
    ASSERT_NE(run.kernel.waitLine("^AXES ", 20000), "") << run.zel->err();
    ASSERT_EQ(run.kernel.command("pause"), "OK pause");
    ASSERT_TRUE(run.zel->waitOutput("[debugPerf]  CH flush congestion\n", 20000, true));
    kill(run.kernel.pid(), SIGKILL);
    EXPECT_EQ(run.kernel.terminate(), 128 + SIGKILL);
    EXPECT_EQ(run.zel->waitExit(goneEndMs), 1) << run.zel->err();
    const std::vector<std::string> lines = run.log();
    const std::regex gone("\\[error\\] Channel 0: p\\.zel: [0-9]+\\.[0-9]+-[0-9]+\\.[0-9]+: The NC kernel has gone "
                          "away while the program waits for it \\(Rix Error 0x00000006\\)\\.");
    const size_t ended = size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, gone) || line == "[error] Channel 0: ?: Rix Error 0x00000745";
    }));
    EXPECT_EQ(ended, 1u) << run.zel->err();
    EXPECT_EQ(errorLines(lines), 1u) << run.zel->err();
}

// In the service run the channel whose program waits for a kernel that has
// gone away goes to the error state, and the run goes on: a kernel that
// takes the port again finds the channel in error (12), runs a program on
// it to its end, and the queue's STOP and QUIT end the run with 0.
TEST(KernelGoneService, TheWaitingChannelGoesToTheErrorStateAndTheRunServesOn) {
    ServiceRig s({"--channel", "1:One:1", "--vanish-at", "queryaxes"}, "debugKiIO");
    ASSERT_TRUE(s.kernel.ready());
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    ASSERT_EQ(s.send({"INIT", "START"}), "INIT 0x00000000\nSTART 0x00000000\n");
    ASSERT_EQ(s.kernel.discover(), 0) << s.kernel.journal();
    const std::string first = s.dir.file("p.zel");
    fileWrite(first, startProgram);
    ASSERT_EQ(s.kernel.write(funcs + 1, 4, Bytes(first.begin(), first.end())).result, ok);
    ASSERT_EQ(s.kernel.write(funcs + 1, 2, {}).result, ok);
    ASSERT_TRUE(eventually([&] { return !s.kernel.running(); }, 20000)) << s.kernel.journal();
    EXPECT_EQ(s.kernel.terminate(), 4);

    const std::string error = "[error] One: " + first + ": 1.2-1.4: " + goneMessage("0x00000006");
    EXPECT_TRUE(s.zel.waitOutput(error + "\n", goneEndMs, true)) << s.zel.err();
    EXPECT_EQ(countOf(logLinesOf(s.zel.err()), error), 1u) << s.zel.err();

    NcKernelProcess again(s.router.socketPath(), {"--channel", "1:One:1", "--logger"});
    ASSERT_TRUE(again.ready());
    const NcKernelProcess::Answer channelState = again.read(state + 1, 3, 4);
    EXPECT_EQ(channelState.result, ok);
    EXPECT_EQ(channelState.data, u32s({12}));
    const std::string second = s.dir.file("q.zel");
    fileWrite(second, startProgram);
    EXPECT_EQ(again.write(funcs + 1, 17, {}).result, ok);
    EXPECT_EQ(again.write(funcs + 1, 4, Bytes(second.begin(), second.end())).result, ok);
    EXPECT_EQ(again.write(funcs + 1, 2, {}).result, ok);
    EXPECT_NE(again.waitLine("^STATE channel=1 offset=3 data=09000000$", 20000), "")
        << again.journal() << s.zel.err();
    EXPECT_EQ(again.journalLines("REC group=1 type=2 ").size(), 1u) << again.journal();

    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
}

// A kernel that is there but executes nothing for seconds: the run waits
// for the axes of its start, for a sync, or for room in the full buffer,
// and goes on to its end once the kernel does. While it waits for the axes
// or a sync it asks the quiet kernel now and then, which answers; while
// the full kernel answers its retried batches it asks nothing.
TEST(KernelGone, AKernelThatIsThereButSlowIsWaitedFor) {
    enum class Waiting { axes, sync, room };
    for (const Waiting waiting : {Waiting::axes, Waiting::sync, Waiting::room}) {
        SCOPED_TRACE(int(waiting));
        RequestRun run(waiting == Waiting::room ? std::vector<std::string>{"--capacity", "64", "--consume", "16"}
                                                : std::vector<std::string>{});
        fileWrite(run.dir.file("p.zel"), waiting == Waiting::room ? manyRecordsProgram : syncProgram);
        if (waiting != Waiting::room) {
            ASSERT_EQ(run.kernel.command("pause"), "OK pause");
        }
        ASSERT_TRUE(run.launch("1", "p.zel", {"debugPerf"}));
        if (waiting == Waiting::room) {
            ASSERT_NE(run.kernel.waitLine("^AXES ", 20000), "") << run.zel->err();
            ASSERT_EQ(run.kernel.command("pause"), "OK pause");
            ASSERT_TRUE(run.zel->waitOutput("[debugPerf]  CH flush congestion\n", 20000, true));
            // Held for seconds, asking the full kernel again every 250 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_EQ(presenceAsked(run), 0u) << run.zel->err();
        } else {
            ASSERT_NE(run.kernel.waitLine("^QUERYAXES ", 20000), "") << run.zel->err();
            if (waiting == Waiting::sync) {
                ASSERT_EQ(run.kernel.command("event 3 0"), "OK");
                ASSERT_NE(run.kernel.waitLine("^REC group=1 type=10 ", 20000), "") << run.zel->err();
            }
            const size_t before = presenceAsked(run);
            ASSERT_TRUE(eventually([&] { return presenceAsked(run) >= before + 2; }, 20000)) << run.zel->err();
            const std::vector<std::string> lines = run.log();
            EXPECT_EQ(countOf(lines, presenceLine + "0"), presenceAsked(lines)) << run.zel->err();
        }
        EXPECT_TRUE(run.zel->running()) << run.zel->err();
        ASSERT_EQ(run.kernel.command("resume"), "OK resume");
        EXPECT_EQ(run.finish(), 0) << run.zel->err();
        EXPECT_EQ(errorLines(run.log()), 0u) << run.zel->err();
        // The program's sync, if any, and that of its end.
        EXPECT_EQ(run.kernel.journalLines("SYNC ").size(), waiting == Waiting::room ? 1u : 2u);
    }
}

namespace {

// A kernel that does only what the protocol promises: on the router's port
// 500 it answers each request it is sent (a write with 0, a batch as taken
// whole, device information with its name, anything else as not
// supported) and sends nothing of its own: no axis positions, no syncs.
class RawKernel {
public:
    bool connect(const std::string& socketPath) { return client_.connectPort(socketPath, 500) == 500; }
    // Answers what comes within ms; the commands of the requests answered.
    std::vector<uint16_t> serve(int ms) {
        std::vector<uint16_t> served;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return served;
            Bytes prefix, body;
            if (!take(6, int(left.count()), prefix))
                return served;
            const uint32_t length = get32(prefix.data() + 2);
            if (!take(length, 5000, body))
                return served;
            // Frames only (kind 0), and of those the Rix requests.
            if (get16(prefix.data()) != 0 || length < 32 || (get16(body.data() + 18) & 0x5) != 0x4)
                continue;
            served.push_back(get16(body.data() + 16));
            answer(body);
        }
    }
    void close() { client_.close(); }

private:
    // The next n bytes of the connection, waiting at most timeoutMs for
    // each piece; false when they did not come (what came is kept).
    bool take(size_t n, int timeoutMs, Bytes& out) {
        while (in_.size() < n) {
            const Bytes piece = client_.receive(n - in_.size(), timeoutMs);
            if (piece.empty())
                return false;
            in_.insert(in_.end(), piece.begin(), piece.end());
        }
        out.assign(in_.begin(), in_.begin() + std::ptrdiff_t(n));
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(n));
        return true;
    }
    static uint16_t get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
    static uint32_t get32(const uint8_t* at) { return uint32_t(get16(at) | get16(at + 2) << 16); }

    void answer(const Bytes& request) {
        const uint16_t command = get16(request.data() + 16);
        Bytes payload;
        if (command == 1) { // device information: result, version, name
            payload = u32s({ok, 0x10000});
            const char name[16] = "RawKernel";
            payload.insert(payload.end(), name, name + sizeof name);
        } else if (command == 3) { // write
            payload = u32s({ok});
        } else if (command == 9 && request.size() >= 48) { // a batch: every record taken
            const uint32_t tag = get32(request.data() + 36);
            const uint32_t records = get32(request.data() + 44) / (tag == 0x61 ? 208 : 160);
            payload = u32s({ok, 8, records, 4096});
        } else {
            payload = u32s({notSupported, 0});
        }
        Bytes frame(request.begin(), request.begin() + 32);
        std::memcpy(frame.data(), request.data() + 8, 8); // target: the requester
        std::memcpy(frame.data() + 8, request.data(), 8); // source: this port
        const uint16_t flags = uint16_t(get16(request.data() + 18) | 0x1);
        std::memcpy(frame.data() + 18, &flags, 2);
        const uint32_t dataLength = uint32_t(payload.size());
        std::memcpy(frame.data() + 20, &dataLength, 4);
        std::memset(frame.data() + 24, 0, 4);
        frame.insert(frame.end(), payload.begin(), payload.end());
        // The router's message: kind 0 (a frame) and the frame's length before it.
        Bytes message;
        message.reserve(6 + frame.size());
        append(message, uint16_t(0));
        append(message, uint32_t(frame.size()));
        message.insert(message.end(), frame.begin(), frame.end());
        client_.send(message);
    }

    RawClient client_;
    Bytes in_;
};

} // namespace

// The raw kernel takes the axis query and the batch of the start and never
// sends the positions: the run waits, asking the quiet kernel, which
// answers; once the kernel's connection closes, the router answers the
// next question "no such port" and the run ends where it waits.
TEST(KernelGone, ARawKernelIsWaitedForUntilItsPortLosesItsPeer) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    RawKernel kernel;
    ASSERT_TRUE(kernel.connect(router.socketPath()));
    TempDir dir;
    mkdir(dir.file("wd").c_str(), 0700);
    fileWrite(dir.file("p.zel"), startProgram);
    BackgroundProcess zel(ZEL_BINARY,
                          {"nif=nc2l", "-umRuntime=ux:" + router.socketPath() + ":1", "group=1", "file=p.zel",
                           "searchpath=./", "workingdirectory=" + dir.file("wd"), "debugKiIO"},
                          dir.path(), "zel");
    std::vector<uint16_t> served;
    for (int i = 0; i < 300 && std::count(served.begin(), served.end(), 1) < 2; ++i) {
        const std::vector<uint16_t> more = kernel.serve(100);
        served.insert(served.end(), more.begin(), more.end());
    }
    // The query (a write) and the batch (a read-write), then only questions.
    ASSERT_EQ(served.size(), 4u) << zel.err();
    EXPECT_EQ(std::vector<uint16_t>(served.begin(), served.begin() + 2), (std::vector<uint16_t>{3, 9}));
    EXPECT_EQ(std::vector<uint16_t>(served.begin() + 2, served.end()), (std::vector<uint16_t>{1, 1}));
    EXPECT_TRUE(zel.running()) << zel.err();
    // zel logs each answer once it has read it, which may be after the
    // kernel has sent it.
    EXPECT_TRUE(zel.waitLogLines(presenceLine + "0", 2, 20000)) << zel.err();
    EXPECT_EQ(countOf(logLinesOf(zel.err()), presenceLine + "0"), 2u) << zel.err();

    kernel.close();
    EXPECT_EQ(zel.waitExit(goneEndMs), 1) << zel.err();
    const std::vector<std::string> lines = logLinesOf(zel.err());
    EXPECT_EQ(countOf(lines, "[error] Channel 0: p.zel: 1.2-1.4: " + goneMessage("0x00000006")), 1u) << zel.err();
    EXPECT_EQ(errorLines(lines), 1u) << zel.err();
}
