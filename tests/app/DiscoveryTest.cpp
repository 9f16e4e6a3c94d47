// Discovery of the kernel's channels and groups against the kernel peer:
// the link in this process (its channels, groups and R-parameter words),
// and zel's service run, where only the kernel's own port may command or
// ask the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "app/Nc2Processes.h"
#include "app/ServiceRig.h"
#include "base/ExceptionKesto.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
#include "platform/ServerMsgQueue.h"
#include "rix/UmRouterScope.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

constexpr uint32_t discoveryFailed = 0x4000;

// A router, the kernel peer with the given tables and a started link of
// this process on them.
struct LinkRig {
    explicit LinkRig(const std::vector<std::string>& kernelArgs)
        : kernel(router.socketPath(), kernelArgs) {
        // The R-parameters are LREAL: the predefined types as zel has them.
        if (lrealType == nullptr) {
            initTypeSystem();
            ownsTypes = true;
        }
        UmRouterScope::useSocket(router.socketPath());
        link = std::make_unique<KernelInterfaceNc2>(&controller, dir.file("wd"));
        link->start();
    }
    ~LinkRig() {
        link.reset();
        if (ownsTypes)
            finiTypeSystem();
    }

    // Sends the discovery frame and serves until the kernel has the answer:
    // its error code, or -1 when none came.
    int discover() {
        if (kernel.command("discover") != "OK")
            return -1;
        // A time budget, not a count of turns: events may end a turn's wait early.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            link->execute();
            link->wait();
            const std::string answer = kernel.waitLine("^ANSWER cmd=0x401e ", 1);
            if (!answer.empty())
                return std::stoi(journalField(answer, "error"));
        }
        return -1;
    }

    std::vector<uint32_t> channelIds() const {
        std::vector<uint32_t> ids;
        for (const auto& channel : link->channels)
            ids.push_back(channel->id);
        return ids;
    }
    // The reads of one index group as "offset,offset,...".
    std::string reads(const std::string& group) const {
        std::string out;
        for (const std::string& line : kernel.journalLines("READ group=" + group + " "))
            out += (out.empty() ? "" : ",") + journalField(line, "offset");
        return out;
    }
    // The word offset of a machine's variable named name.
    int64_t variableOffset(ChannelNc2& channel, const std::string& name) {
        for (Variable* variable : controller.variables(channel.entry))
            if (variable->name() == name)
                return int64_t(variable->offset());
        return -1;
    }

    TempDir dir;
    RouterProcess router;
    UmRouterScope scope{router.file("missing/")};
    NcKernelProcess kernel;
    Controller controller;
    std::unique_ptr<KernelInterfaceNc2> link;
    bool ownsTypes = false;
};

void putDouble(uint64_t* word, double value) { std::memcpy(word, &value, sizeof value); }

} // namespace

TEST(Discovery, ChannelsGroupsAndTheRParameterLayoutComeFromTheKernelsTables) {
    LinkRig rig({"--channel", "1:One:1", "--channel", "2:Two:2:Second", "--channel", "3:Three:-:-:2", "--group",
                 "4:1:Other:1", "--group", "5:9"});
    ASSERT_TRUE(rig.kernel.ready());
    EXPECT_EQ(rig.link->sectionLimitWord(), nullptr);
    EXPECT_EQ(rig.link->sectionLimit(), ~uint64_t(0));
    // The second channel's name comes without its zero byte.
    ASSERT_EQ(rig.kernel.command("answer 0x2002 2 5477"), "OK answer");

    EXPECT_EQ(rig.discover(), 0) << rig.kernel.journal();
    // Channel 3 has interpolation type 2: read, but no channel.
    EXPECT_EQ(rig.channelIds(), (std::vector<uint32_t>{1, 2}));
    ChannelNc2& one = *rig.link->channelById(1);
    ChannelNc2& two = *rig.link->channelById(2);
    EXPECT_EQ(one.name, "One");
    EXPECT_EQ(two.name, "Tw");
    EXPECT_EQ(one.bufferSize, 4096u);
    EXPECT_EQ(rig.reads("0x2003"), "2,5,4");
    // Groups 1 and 2 are attached to their channels; group 4's channel type
    // is 1 (nothing more is read); group 5's channel does not exist.
    ASSERT_EQ(one.groups.size(), 1u);
    ASSERT_EQ(two.groups.size(), 1u);
    const GroupNc2& second = *two.groups.at(2);
    EXPECT_EQ(second.name, "Second");
    EXPECT_EQ(second.type, 1u);
    EXPECT_EQ(second.nrInChannel, 1u);
    EXPECT_EQ(second.channel, &two);
    EXPECT_EQ(rig.reads("0x3004"), "35");
    EXPECT_EQ(rig.reads("0x3005"), "35,3,2,33");

    // r0..r899 of each channel, by index and then by channel, and
    // r900..r999 once; word 0, r0 of the first channel, is the section limit.
    EXPECT_EQ(rig.controller.sharedSize(), 2u * 900 + 100);
    EXPECT_EQ(rig.link->rVariables.size(), 2u * 900 + 100);
    uint64_t* shared = rig.controller.sharedData();
    ASSERT_EQ(rig.link->sectionLimitWord(), shared);
    ASSERT_EQ(rig.link->rParameterWord(1000), shared);
    std::set<uint64_t*> words;
    for (uint32_t n = 0; n < 1000; ++n) {
        uint64_t* a = rig.link->rParameterWord(1000 + n);
        uint64_t* b = rig.link->rParameterWord(2000 + n);
        ASSERT_NE(a, nullptr) << n;
        ASSERT_NE(b, nullptr) << n;
        ASSERT_EQ(a == b, n >= 900) << n;
        words.insert(a);
        words.insert(b);
        EXPECT_EQ(a - shared, rig.variableOffset(one, "r" + std::to_string(n))) << n;
        EXPECT_EQ(b - shared, rig.variableOffset(two, "r" + std::to_string(n))) << n;
    }
    EXPECT_EQ(words.size(), 1900u);
    EXPECT_EQ(rig.link->rParameterWord(3000), nullptr);
    EXPECT_EQ(rig.link->rParameterWord(1000 + 1000), rig.link->rParameterWord(2000));
    EXPECT_EQ(rig.link->rParameterWord(999), nullptr);

    // The block starts zeroed: limit 0. R0 of the first channel moves it
    // (truncated), R0 of the second does not; NaN and negative values give 0.
    EXPECT_EQ(rig.link->sectionLimit(), 0u);
    putDouble(rig.link->rParameterWord(2000), 13.0);
    EXPECT_EQ(rig.link->sectionLimit(), 0u);
    putDouble(rig.link->rParameterWord(1000), 7.9);
    EXPECT_EQ(rig.link->sectionLimit(), 7u);
    for (double value : {std::nan(""), -3.0}) {
        putDouble(rig.link->rParameterWord(1000), value);
        EXPECT_EQ(rig.link->sectionLimit(), 0u) << value;
    }
    putDouble(rig.link->rParameterWord(1000), 1e300);
    EXPECT_EQ(rig.link->sectionLimit(), ~uint64_t(0));

    // Every channel's state is reported. It leaves on the client's port and
    // the answer on the server's, so the kernel may see them in either order.
    EXPECT_EQ(rig.kernel.waitLine("^STATE channel=1 ", 5000), "STATE channel=1 offset=3 data=01000000")
        << rig.kernel.journal();
    EXPECT_EQ(rig.kernel.waitLine("^STATE channel=2 ", 5000), "STATE channel=2 offset=3 data=01000000");
}

TEST(Discovery, RediscoveryReplacesEverythingAndCountZeroLeavesTheSharedParameters) {
    LinkRig rig({"--channel", "1:One:1"});
    ASSERT_TRUE(rig.kernel.ready());
    ASSERT_EQ(rig.discover(), 0) << rig.kernel.journal();
    ASSERT_EQ(rig.channelIds(), (std::vector<uint32_t>{1}));
    putDouble(rig.link->rParameterWord(1000), 5.0);

    // The kernel now has no channel and no group.
    ASSERT_EQ(rig.kernel.command("answer 0x1100 1 00000000"), "OK answer");
    ASSERT_EQ(rig.kernel.command("answer 0x1100 2 00000000"), "OK answer");
    EXPECT_EQ(rig.discover(), 0);
    EXPECT_TRUE(rig.link->channels.empty());
    EXPECT_TRUE(rig.controller.entries().empty());
    EXPECT_EQ(rig.link->rVariables.size(), 100u);
    EXPECT_TRUE(rig.link->rParameters.empty());
    EXPECT_EQ(rig.controller.sharedSize(), 100u);
    EXPECT_EQ(rig.link->sectionLimitWord(), rig.controller.sharedData());
    EXPECT_EQ(rig.link->sectionLimit(), 0u);
    // Neither list was read for a count of 0.
    EXPECT_EQ(rig.kernel.journalLines("READ group=0x1100 offset=49 ").size(), 1u);
    EXPECT_EQ(rig.kernel.journalLines("READ group=0x1100 offset=50 ").size(), 1u);

    // And back: a new channel 1 with its own words.
    EXPECT_EQ(rig.discover(), 0);
    EXPECT_EQ(rig.channelIds(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(rig.controller.entries().size(), 1u);
    EXPECT_EQ(rig.link->rVariables.size(), 1000u);
    EXPECT_EQ(rig.controller.sharedSize(), 1000u);
}

TEST(Discovery, FailuresAnswer0x4000AndKeepWhatWasMade) {
    struct Case {
        const char* name;
        std::vector<std::string> kernelArgs;
        std::vector<std::string> controls;
        std::string error; // the logged text after "RixError 4000: " or of the runtime error
        std::vector<uint32_t> channels;
    };
    const std::vector<std::string> oneTwo = {"--channel", "1:One:1", "--channel", "2:Two:2"};
    const std::vector<Case> cases = {
        {"id list 1,1", {"--channel", "1:One:1", "--channel", "1:Again:-"}, {}, "Channelid used more than one", {1}},
        {"channel count", oneTwo, {"answer 0x1100 1 00010000"}, "Channel count above 255", {}},
        {"channel id", oneTwo, {"answer 0x1100 0x31 0100000000010000"}, "Channel id above 255", {}},
        {"short id list", oneTwo, {"answer 0x1100 0x31 01000000"}, "Cannot read channel id list", {}},
        {"failed read", oneTwo, {"fail 0x2002 5 1861"}, "Cannot read channel buffsize", {1}},
        {"group count", oneTwo, {"answer 0x1100 2 2c010000"}, "Group count above 255", {1, 2}},
        {"group id", oneTwo, {"answer 0x1100 0x32 01000000ff010000"}, "Group id above 255", {1, 2}},
        {"group nrinchn", oneTwo, {"fail 0x3002 0x24 1794"}, "Cannot read group nrinchn", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig(c.kernelArgs);
        ASSERT_TRUE(rig.kernel.ready());
        for (const std::string& control : c.controls)
            ASSERT_EQ(rig.kernel.command(control).rfind("OK", 0), 0u) << control;
        LogCapture log({logError});
        EXPECT_EQ(rig.discover(), int(discoveryFailed)) << rig.kernel.journal();
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        const std::string text = c.name == std::string("id list 1,1")
                                     ? ExceptionRuntime(c.error).what()
                                     : "RixError 4000: CNcIntpService::LumSignalInit() " + c.error;
        EXPECT_EQ(lines[0], "[error] Initialization of interpreter failed: " + text);
        EXPECT_EQ(rig.channelIds(), c.channels);
        // The layout is made for the channels that exist; sections are on.
        EXPECT_EQ(rig.controller.sharedSize(), 900 * c.channels.size() + 100);
        for (uint32_t id : c.channels)
            EXPECT_NE(rig.link->rParameterWord(id * 1000), nullptr);
        EXPECT_EQ(rig.link->sectionLimit(), 0u);
    }
}

TEST(DiscoveryService, OnlyTheKernelsPortMayCommandOrAsk) {
    ServiceRig s({"--channel", "1:One:1", "--channel", "1:Again:-"});
    ASSERT_TRUE(s.kernel.ready());
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    ASSERT_EQ(s.send({"INIT", "START"}), "INIT 0x00000000\nSTART 0x00000000\n");

    // The id list 1,1: channel 1 is made, the answer is 0x4000.
    EXPECT_EQ(s.kernel.discover(), int(discoveryFailed)) << s.kernel.journal() << s.zel.err();
    EXPECT_NE(s.kernel.waitLine("^LOG .*Initialization of interpreter failed: .*Channelid used more than one$", 10000),
              "");
    EXPECT_NE(s.kernel.waitLine("^STATE channel=1 offset=3 data=01000000$", 10000), "") << s.kernel.journal();

    // Another port of this node: requests refused, frames dropped without
    // an answer and without effect.
    ASSERT_EQ(s.kernel.command("from 600"), "OK from 600");
    ASSERT_EQ(s.kernel.command("discover"), "OK");
    EXPECT_NE(s.kernel.waitLine("^SENT cmd=0x401e "), ""); // taken, so that the next discover waits for its own
    ASSERT_EQ(s.kernel.command("event 4 1 0 01000000"), "OK");
    const NcKernelProcess::Answer read = s.kernel.read(0x2101, 0, 4);
    EXPECT_TRUE(read.answered);
    EXPECT_EQ(read.result, 1796u);
    EXPECT_EQ(s.kernel.write(0x2201, 15, {}).result, 1796u);
    EXPECT_EQ(s.kernel.readWrite(0x2301, 2, 8, {}).result, 1796u);
    // Every other request too: a stranger's STOP changes no state, and it
    // learns neither the state nor the device.
    for (const NcKernelProcess::Answer& answer :
         {s.kernel.writeControl(6, 0), s.kernel.readState(), s.kernel.deviceInfo()}) {
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(answer.result, 1796u);
        EXPECT_TRUE(answer.data.empty());
    }
    for (int command : {2, 3, 9, 5, 4, 1}) {
        const std::string refused = s.kernel.waitLine(
            "^LOG .*RixServerBuffered: request cmdId=" + std::to_string(command) + " from [0-9.]+:600 refused", 10000);
        EXPECT_NE(refused, "") << command << "\n" << s.kernel.journal();
    }
    EXPECT_NE(s.kernel.waitLine("^LOG .*frame cmdId=16414 from [0-9.]+:600 dropped, not the kernel$", 10000), "");
    EXPECT_NE(s.kernel.waitLine("^LOG .*frame cmdId=16406 from [0-9.]+:600 dropped, not the kernel$", 10000), "");
    EXPECT_TRUE(s.kernel.journalLines("ANSWER ").size() == 1u) << s.kernel.journal();
    EXPECT_EQ(s.kernel.journalLines("READ group=0x1100 offset=1 ").size(), 1u);

    // The kernel again: its state is as it was, and it may set it; discovery
    // goes on as before.
    ASSERT_EQ(s.kernel.command("from 500"), "OK from 500");
    EXPECT_EQ(s.kernel.readState().data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.kernel.writeControl(5, 0).result, 0u);
    EXPECT_EQ(s.kernel.readState().data, (std::vector<uint8_t>{5, 0, 0, 0}));
    const NcKernelProcess::Answer device = s.kernel.deviceInfo();
    EXPECT_EQ(device.result, 0u);
    ASSERT_EQ(device.data.size(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(device.data.data() + 4)), "KwMcZel");
    EXPECT_EQ(s.kernel.discover(), int(discoveryFailed));
    EXPECT_EQ(s.kernel.journalLines("READ group=0x1100 offset=1 ").size(), 2u);
    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
}

TEST(DiscoveryService, TheServiceRunDiscoversAndReportsItsChannels) {
    ServiceRig s({"--channel", "1:One:1", "--channel", "2:Two:2", "--channel", "3:Three:3:-:2", "--group",
                  "4:1:Other:1"});
    ASSERT_TRUE(s.kernel.ready());
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    ASSERT_EQ(s.send({"INIT", "START"}), "INIT 0x00000000\nSTART 0x00000000\n");
    EXPECT_EQ(s.kernel.discover(), 0) << s.kernel.journal();
    EXPECT_NE(s.kernel.waitLine("^STATE channel=1 offset=3 data=01000000$", 10000), "") << s.kernel.journal();
    EXPECT_NE(s.kernel.waitLine("^STATE channel=2 offset=3 data=01000000$", 10000), "");
    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    const std::vector<std::string> lines = logLinesOf(s.zel.err());
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("[debugKiState] KernelInterfaceNc2::InitInterpreter channelCount=3")) << s.zel.err();
    EXPECT_TRUE(has("[debugKiState] KernelInterfaceNc2::InitInterpreter groupCount=4"));
    EXPECT_TRUE(has("[debugKiState] KernelInterfaceNc2::channelAdd id=2 name=Two bufferSize=4096 itpType=1"));
    EXPECT_FALSE(has("[debugKiState] KernelInterfaceNc2::channelAdd id=3 name=Three bufferSize=4096 itpType=1"));
    EXPECT_TRUE(has("[debugKiState] ChannelNc2::groupAdd id=2 type=1 name=Group2 channelId=2"));
    EXPECT_EQ(s.kernel.journalLines("STATE channel=3 ").size(), 0u);
}
