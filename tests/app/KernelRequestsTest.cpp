// The kernel's requests to the interpreter end to end: zel in the nc2l run
// with the kernel peer behind the router peer, each a real process. The
// kernel peer sends reads, writes and read-writes to the interpreter's
// server and the tests check the answer codes and bytes, the journal of what
// the interpreter sent back to the kernel, zel's log and its exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "app/KernelRequestRig.h"
#include "app/Nc2Processes.h"
#include "app/ServiceRig.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"

using namespace KwKestoTest;

namespace {

template <class T>
T at(const Bytes& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
std::vector<double> f64sOf(const Bytes& bytes) {
    std::vector<double> values;
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8)
        values.push_back(at<double>(bytes, k));
    return values;
}
std::vector<uint32_t> u32sOf(const Bytes& bytes) {
    std::vector<uint32_t> values;
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4)
        values.push_back(at<uint32_t>(bytes, k));
    return values;
}
// A text padded with zero bytes to length.
Bytes padded(const std::string& text, size_t length) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(length, 0);
    return bytes;
}
// A channel id no channel has.
constexpr uint32_t absent = 5;

// The program holds at wait() with the state the kernel reads: history on,
// settable zero offset 1 selected and shifted, a rotation about z.
const std::string waitingProgram = "{\n"
                                   "transhistoryactiveset(TRUE);\n"
                                   "zerooffsetshiftset(55, 1, 2, 3);\n"
                                   "transrota(0, 0, 1, 90);\n"
                                   "}\n"
                                   "G90 G17 G55\n"
                                   "G1 X10 F600\n"
                                   "{ sync(); wait(); }\n"
                                   "G1 Y10\n"
                                   "M30\n";

// Holds until the kernel releases it.
const std::string holdingProgram = "{ wait(); }\nM30\n";

// zel on the waiting program, once it synchronised before its wait().
bool startWaiting(RequestRun& run) {
    return run.start(waitingProgram) && run.kernel.waitLine("^SYNC channel=0", 20000) != "";
}

struct Request {
    const char* what;
    char kind; // 'r' read, 'w' write, 'x' read-write
    uint32_t group;
    uint32_t offset;
    uint32_t length; // read length
    Bytes data;      // written bytes
    uint32_t result;
};

NcKernelProcess::Answer send(NcKernelProcess& kernel, const Request& r) {
    switch (r.kind) {
    case 'r':
        return kernel.read(r.group, r.offset, r.length);
    case 'w':
        return kernel.write(r.group, r.offset, r.data);
    default:
        return kernel.readWrite(r.group, r.offset, r.length, r.data);
    }
}

// Checks every request's answer code; refused ones carry no data.
void expectAnswers(NcKernelProcess& kernel, const std::vector<Request>& requests) {
    for (const Request& r : requests) {
        const NcKernelProcess::Answer a = send(kernel, r);
        EXPECT_TRUE(a.answered) << r.what;
        EXPECT_EQ(a.result, r.result) << r.what;
        if (r.result != ok) {
            EXPECT_TRUE(a.data.empty()) << r.what;
        }
    }
}

// The service run started, and its channels discovered by the kernel.
testing::AssertionResult discovered(ServiceRig& s) {
    if (!s.kernel.ready())
        return testing::AssertionFailure() << "no kernel";
    if (!pathWait(s.queue, 10000))
        return testing::AssertionFailure() << "no service queue\n" << s.zel.err();
    const std::string started = s.send({"INIT", "START"});
    if (started != "INIT 0x00000000\nSTART 0x00000000\n")
        return testing::AssertionFailure() << "start answered " << started;
    if (s.kernel.discover() != 0)
        return testing::AssertionFailure() << "discovery failed\n" << s.kernel.journal();
    return testing::AssertionSuccess();
}

} // namespace

TEST(KernelRequests, ParametersToolsZeroOffsetsAndTheIoAreaWhileTheProgramWaits) {
    RequestRun run;
    ASSERT_TRUE(startWaiting(run)) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;

    // History switches: written and read back.
    expectAnswers(k, {
                         {"history on", 'w', params, 0x54, 0, u32s({1}), ok},
                         {"transformation history on", 'w', params, 0x53, 0, u32s({1}), ok},
                         {"history switch of 2 bytes", 'w', params, 0x54, 0, Bytes(2), badSize},
                         {"read history of 2 bytes", 'r', params, 0x54, 2, {}, badSize},
                         {"read trans history of 8 bytes", 'r', params, 0x53, 8, {}, badSize},
                     });
    EXPECT_EQ(k.read(params, 0x54, 8).data, u32s({1}));
    EXPECT_EQ(k.read(params, 0x53, 4).data, u32s({1}));

    // Zero offsets: slot 2j + 1 is settable offset j, even slots are 0.
    EXPECT_EQ(k.write(params, 0x00010201, f64s({5.5, 0.0, 7.5})).result, ok);
    EXPECT_EQ(f64sOf(k.read(params, 0x00010201, 24).data), (std::vector<double>{5.5, 0.0, 7.5}));
    // A nonzero value for an even slot: the value before it is kept, the
    // one after it not written (z of settable offset 1 is the program's).
    EXPECT_EQ(k.write(params, 0x00010301, f64s({1.25, 2.0, 3.0})).result, badValue);
    EXPECT_EQ(f64sOf(k.read(params, 0x00010301, 24).data), (std::vector<double>{1.25, 0.0, 3.0}));
    // Settable offset 1 (slot 3) holds the program's shift; slots 9 and 10
    // are the programmable offsets.
    EXPECT_EQ(f64sOf(k.read(params, 0x00010103, 8).data), (std::vector<double>{1.0}));
    EXPECT_EQ(f64sOf(k.read(params, 0x00010109, 16).data), (std::vector<double>{0.0, 0.0}));
    expectAnswers(k, {
                         {"read slot 11", 'r', params, 0x0001020B, 8, {}, badOffset},
                         {"read 88 bytes from slot 1", 'r', params, 0x00010201, 88, {}, badOffset},
                         {"read component 9", 'r', params, 0x00010901, 8, {}, badOffset},
                         {"read 12 bytes", 'r', params, 0x00010201, 12, {}, badOffset},
                         {"write slot 9", 'w', params, 0x00010209, 0, f64s({1.0}), badOffset},
                         {"write 72 bytes from slot 1", 'w', params, 0x00010201, 0, Bytes(72), badOffset},
                         {"write no value", 'w', params, 0x00010201, 0, {}, badOffset},
                     });

    // Tools: numbers and types as 16 bits, parameters by column, whole entries.
    Bytes entry = u32s({42, 20});
    for (int c = 1; c <= 14; ++c)
        append(entry, c * 0.5);
    expectAnswers(k, {
                         {"tool 5 number -3", 'w', params, 0x00020500, 0, {0xFD, 0xFF}, ok},
                         {"tool 6 type 10", 'w', params, 0x00030600, 0, {10, 0, 0, 0}, ok},
                         {"tool 7 column 3", 'w', params, 0x00040703, 0, f64s({2.5}), ok},
                         {"tool 9 entry", 'w', params, 0x00040900, 0, entry, ok},
                         {"tool 255 entry", 'w', params, 0x0004FF00, 0, entry, ok},
                         {"read tool 0", 'r', params, 0x00020000, 2, {}, badOffset},
                         {"read tools 255 and 256", 'r', params, 0x0002FF00, 4, {}, badOffset},
                         {"read parameters of tools 250..257", 'r', params, 0x0004FA01, 64, {}, badOffset},
                         {"read column 15", 'r', params, 0x0004070F, 8, {}, badOffset},
                         {"read odd length of numbers", 'r', params, 0x00020100, 3, {}, badSize},
                         {"read entry of 119 bytes", 'r', params, 0x00040900, 119, {}, badSize},
                         {"huge read of numbers", 'r', params, 0x00020100, 0x7FFFFFFE, {}, badOffset},
                         // Writes fail as the tool table's own errors do.
                         {"write tool 0", 'w', params, 0x00020000, 0, {1, 0}, failed},
                         {"write one byte", 'w', params, 0x00020100, 0, {1}, badSize},
                         {"write column 15", 'w', params, 0x0004010F, 0, f64s({1.0}), failed},
                         {"write entry of tool 0", 'w', params, 0x00040000, 0, entry, failed},
                         {"write entry of 8 bytes", 'w', params, 0x00040100, 0, Bytes(8), badSize},
                         {"unknown parameter", 'r', params, 0x00050000, 4, {}, badOffset},
                         {"unknown parameter write", 'w', params, 0x00050000, 0, Bytes(4), badOffset},
                         {"descriptor offset 18", 'w', params, 18, 0, {}, badOffset},
                     });
    EXPECT_EQ(k.read(params, 0x00020400, 6).data, (Bytes{0, 0, 0xFD, 0xFF, 0, 0}));
    EXPECT_EQ(k.read(params, 0x00030600, 2).data, (Bytes{10, 0}));
    EXPECT_EQ(f64sOf(k.read(params, 0x00040703, 16).data), (std::vector<double>{2.5, 0.0}));
    EXPECT_EQ(k.read(params, 0x00040900, 120).data, entry);
    EXPECT_EQ(k.read(params, 0x0004FF00, 120).data, entry);

    // M-function descriptors: records of 232 bytes; a wrong length still
    // clears the old ones.
    Bytes descriptors(2 * 232, 0);
    descriptors[0] = 7;
    descriptors[232] = 8;
    EXPECT_EQ(k.write(params, 17, descriptors).result, ok);
    EXPECT_EQ(k.write(params, 17, Bytes(100)).result, badSize);

    // Channel state.
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({5}));
    EXPECT_EQ(k.read(state, 16, 4).data, u32s({0xFFFFFFFF}));
    EXPECT_EQ(k.read(state, 0x700, 4).data, u32s({0}));

    // The I/O area: the nc2l run has no R-parameter words. A request looks
    // for its channel before its range is judged.
    EXPECT_EQ(k.read(io, 1, 32).data, padded("<DisplayText>", 32));
    expectAnswers(k, {
                         {"state offset 2", 'r', state, 2, 4, {}, badOffset},
                         {"state of 8 bytes", 'r', state, 3, 8, {}, badSize},
                         {"write state", 'w', state, 3, 0, u32s({1}), notPermitted},
                         {"read functions", 'r', funcs, 2, 4, {}, notPermitted},
                         {"read-write functions", 'x', funcs, 2, 4, u32s({0}), notPermitted},
                         {"read-write parameters", 'x', params, 0x54, 4, u32s({0}), badOffset},
                         {"R0 without a word", 'r', io, 0x10000000, 8, {}, badOffset},
                         {"R998 length 24", 'r', io, 0x10000000 + 998, 24, {}, badSize},
                         {"R0 length 0", 'r', io, 0x10000000, 0, {}, badSize},
                         {"R0 length 12", 'r', io, 0x10000000, 12, {}, badSize},
                         {"R1000", 'r', io, 0x10000000 + 1000, 8, {}, badOffset},
                         {"write R0 without a word", 'w', io, 0x10000000, 0, f64s({1.0}), badOffset},
                         {"write R999 twice", 'w', io, 0x10000000 + 999, 0, f64s({1.0, 2.0}), badSize},
                         {"write R1000", 'w', io, 0x10000000 + 1000, 0, f64s({1.0}), badOffset},
                         {"display text of 29", 'r', io, 1, 29, {}, badSize},
                         {"display text beyond a response", 'r', io, 1, 0x7FFFFFFF, {}, badSize},
                         {"I/O offset 2", 'r', io, 2, 8, {}, badOffset},
                         {"write I/O offset 2", 'w', io, 2, 0, f64s({1.0}), badOffset},
                         {"unknown I/O offset", 'r', io, 3, 8, {}, badOffset},
                         {"no channel read", 'r', params + absent, 0x54, 4, {}, noChannel},
                         {"no channel write", 'w', funcs + absent, 2, 0, {}, noChannel},
                         {"no channel source line", 'x', state + absent, 17, 16, u32s({0}), noChannel},
                         {"no channel block record", 'x', state + absent, 18, 268, u32s({0}), 0x4010},
                         {"other range", 'r', 0x2400, 0, 4, {}, badOffset},
                         {"other range write", 'w', 0x1F00, 0, 0, {}, badOffset},
                         {"other range of no channel", 'r', 0x2400 + absent, 0, 4, {}, noChannel},
                         {"other range write of no channel", 'w', 0x1F00 + absent, 0, 0, {}, noChannel},
                         {"other range read-write", 'x', 0x2400, 0, 4, u32s({0}), badOffset},
                     });

    // Tool data: saved to the channel's file, cleared, loaded again.
    EXPECT_EQ(k.write(funcs, 34, {}).result, ok);
    const std::string tools = fileRead(run.dir.file("wd") + "/0.WZ");
    EXPECT_NE(tools.find("-3;"), std::string::npos) << tools;
    EXPECT_EQ(k.write(funcs, 38, {}).result, ok);
    EXPECT_EQ(k.read(params, 0x00040900, 120).data, Bytes(120, 0));
    EXPECT_EQ(k.write(funcs, 35, {}).result, ok);
    EXPECT_EQ(k.read(params, 0x00020400, 6).data, (Bytes{0, 0, 0xFD, 0xFF, 0, 0}));
    // Zero offsets all cleared.
    EXPECT_EQ(k.write(funcs, 39, {}).result, ok);
    EXPECT_EQ(f64sOf(k.read(params, 0x00010101, 64).data), std::vector<double>(8, 0.0));

    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: READ CHNPARMS AZOS result [0]=5.500000 [1]=0.000000 "
                           "[2]=7.500000 [3]=0.000000 [4]=0.000000 [5]=0.000000 [6]=0.000000 [7]=0.000000 "
                           "[8]=0.000000 [9]=0.000000 "))
        << run.zel->err();
    EXPECT_TRUE(run.logged("[error] RixError: value for an unused zero-offset slot (1798)"));
    EXPECT_TRUE(run.logged("[error] KernelInterfaceNc2executeEventRead: RixError: tool index out of range (1795)"));
    EXPECT_TRUE(run.logged("[error] Channel 0: ?: Invalid tool-index 0. Should be in range 1 to 255. in line ''"))
        << run.zel->err();
    EXPECT_TRUE(run.logged("[error] Channel 0: ?: Invalid parameter-index 15. Should be in range 1 to 14. in line ''"));
    EXPECT_TRUE(run.logged("[error] KernelInterfaceNc2::executeEventRead: unhandeled groupRange=9216"));
}

TEST(KernelRequests, SourceLinesBlockRecordsInterpolationRulesOffsetsAndRotation) {
    RequestRun run;
    fileWrite(run.dir.file("h.zel"), holdingProgram);
    fileWrite(run.dir.file("p.zel"), waitingProgram);
    ASSERT_TRUE(run.start("1", "h.zel")) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    // A program compiled at start-up is no program loaded by the kernel:
    // no source lines, an empty block record.
    EXPECT_EQ(k.readWrite(state, 17, 16, u32s({0})).data, Bytes(16, 0));
    EXPECT_EQ(k.readWrite(io, 0x20000001, 30, u32s({0})).data, Bytes(30, 0));
    EXPECT_EQ(k.readWrite(state, 18, 268, u32s({0})).data, Bytes(268, 0));
    ASSERT_TRUE(run.loadAndStart(0, "p.zel")) << run.zel->err();
    // The history is complete once the sync of the waiting block came back.
    ASSERT_NE(k.waitLine("^SYNC channel=0", 20000), "") << k.journal();

    const uint32_t line = uint32_t(waitingProgram.find("G1 X10"));
    const uint32_t lineBefore = uint32_t(waitingProgram.find("G90 G17 G55"));
    // Source line: the line of the offset, cut to the read length.
    EXPECT_EQ(k.readWrite(state, 17, 40, u32s({line + 3})).data, padded("G1 X10 F600\n", 40));
    EXPECT_EQ(k.readWrite(state, 17, 10, u32s({line + 3})).data, padded("G1 X10 F60", 10));
    EXPECT_EQ(k.readWrite(state, 17, 16, u32s({0xFFFFFFFF})).data, Bytes(16, 0));
    EXPECT_EQ(k.readWrite(state, 17, 16, u32s({100000})).data, Bytes(16, 0));
    // Display text: the line with one before and one after; "---" without a channel.
    EXPECT_EQ(k.readWrite(io, 0x20000001, 60, u32s({line})).data,
              padded("G90 G17 G55\nG1 X10 F600\n{ sync(); wait(); }\n", 60));
    EXPECT_EQ(k.readWrite(io, 0x20000001, 30, u32s({0xFFFFFFFF})).data, Bytes(30, 0));
    EXPECT_EQ(k.readWrite(io + absent, 0x20000001, 30, u32s({0})).data, padded("---", 30));

    // Block record: kind 2, the offset of the line's start, the file name.
    const Bytes block = k.readWrite(state, 18, 300, u32s({line + 5})).data;
    ASSERT_EQ(block.size(), 268u);
    EXPECT_EQ(at<uint32_t>(block, 0), 2u);
    EXPECT_EQ(at<uint32_t>(block, 4), line);
    const std::string file(reinterpret_cast<const char*>(block.data() + 8));
    EXPECT_NE(file.find("p.zel"), std::string::npos) << file;
    EXPECT_EQ(block.back(), 0);
    EXPECT_EQ(at<uint32_t>(k.readWrite(state, 18, 268, u32s({lineBefore + 2})).data, 4), lineBefore);

    // Interpolation rules of the entry in force: line, plane xy, no
    // parallel path, G55, absolute, mm and mm/min, rotated.
    const std::vector<uint32_t> rules = u32sOf(k.readWrite(state, 19, 80, u32s({1000})).data);
    ASSERT_EQ(rules.size(), 20u);
    EXPECT_EQ(std::vector<uint32_t>(rules.begin(), rules.begin() + 11),
              (std::vector<uint32_t>{1000, 0x1001, 0, 0x1011, 0x1028, 0x2002, 0x1037, 0, 0, 0x105A, 0x12C6}));
    EXPECT_EQ(std::vector<uint32_t>(rules.begin() + 12, rules.end()),
              (std::vector<uint32_t>{0x2008, 0x200A, 0x200D, 0x200E, 0, 0, 0, 0}));
    EXPECT_EQ(k.readWrite(state, 19, 8, u32s({1000})).data, u32s({1000, 0x1001}));
    // Offsets: the serial, the selected settable offset, both programmable ones.
    const Bytes offsets = k.readWrite(state, 20, 80, u32s({1000})).data;
    EXPECT_EQ(u32sOf(Bytes(offsets.begin(), offsets.begin() + 8)), (std::vector<uint32_t>{1000, 0}));
    EXPECT_EQ(f64sOf(Bytes(offsets.begin() + 8, offsets.end())),
              (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    // Rotation in degrees.
    const Bytes rotation = k.readWrite(state, 21, 32, u32s({1000})).data;
    ASSERT_EQ(rotation.size(), 32u);
    EXPECT_EQ(at<uint32_t>(rotation, 0), 1000u);
    EXPECT_NEAR(at<double>(rotation, 8), 0.0, 1e-9);
    EXPECT_NEAR(at<double>(rotation, 16), 0.0, 1e-9);
    EXPECT_NEAR(at<double>(rotation, 24), 90.0, 1e-9);

    expectAnswers(k, {
                         {"rules without serial, 8 bytes", 'x', state, 19, 8, u32s({0xFFFFFFFF}), ok},
                         {"offsets without serial", 'x', state, 20, 80, u32s({0xFFFFFFFF}), ok},
                         {"rotation without serial", 'x', state, 21, 32, u32s({0xFFFFFFFF}), ok},
                         {"rules of 6 bytes", 'x', state, 19, 6, u32s({1000}), badSize},
                         {"offsets of 72 bytes", 'x', state, 20, 72, u32s({1000}), badSize},
                         {"rotation of 24 bytes", 'x', state, 21, 24, u32s({1000}), badSize},
                         {"source line of 9 bytes", 'x', state, 17, 9, u32s({0}), badSize},
                         {"block record of 267 bytes", 'x', state, 18, 267, u32s({0}), badSize},
                         {"block record beyond the text", 'x', state, 18, 268, u32s({100000}), badValue},
                         {"write of 8 bytes", 'x', state, 17, 16, Bytes(8), badSize},
                         {"state offset 22", 'x', state, 22, 16, u32s({0}), badOffset},
                         {"display text offset", 'x', io, 0x20000002, 30, u32s({0}), badOffset},
                         {"display text of 29", 'x', io, 0x20000001, 29, u32s({0}), badSize},
                         {"display text beyond a response", 'x', io, 0x20000001, 0x7FFFFFFF, u32s({0}), badSize},
                     });
    EXPECT_EQ(k.readWrite(state, 19, 8, u32s({0xFFFFFFFF})).data, Bytes(8, 0));
    EXPECT_EQ(k.readWrite(state, 21, 32, u32s({0xFFFFFFFF})).data, Bytes(32, 0));

    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    EXPECT_TRUE(run.logged("[error] KernelInterfaceNc2::executeEventReadwrite: GRPDISPTXT index out of range"));
    EXPECT_TRUE(run.logged("[error] KernelInterfaceNc2::executeEventReadwrite: RixError: offset beyond the program "
                           "text (1798)"));
}

TEST(KernelRequests, BlockSearchRetraceAndStepMode) {
    RequestRun run;
    ASSERT_TRUE(startWaiting(run)) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;

    expectAnswers(k, {
                         {"step mode of 16 bytes", 'w', funcs, 5, 0, Bytes(16), badSize},
                         {"step mode 0x1000", 'w', funcs, 5, 0, {0x00, 0x10}, ok},
                         {"step mode 0x1001", 'w', funcs, 5, 0, {0x01, 0x10}, ok},
                         {"step mode 2", 'w', funcs, 5, 0, {0x02, 0x00}, notSupported},
                         {"block search of 23 bytes", 'w', funcs, 24, 0, Bytes(23), badSize},
                         {"block search flags 4", 'w', funcs, 24, 0, blockSearch(50, 3, 2, 4), badMode},
                         {"block search mode 3", 'w', funcs, 24, 0, blockSearch(50, 3, 3, 0), badMode},
                         {"block search of NaN percent", 'w', funcs, 24, 0,
                          blockSearch(std::numeric_limits<double>::quiet_NaN(), 3, 2, 0), badValue},
                         {"block search off", 'w', funcs, 24, 0, blockSearch(0, 0, 0, 0), ok},
                         {"continue without a hit", 'w', funcs, 25, 0, {}, badMode},
                         {"retrace of 71 bytes", 'w', funcs, 20, 0, Bytes(71), badSize},
                         {"retrace direction 3", 'w', funcs, 20, 0, retrace(3, 1), badMode},
                         // A mark that is not finite changes nothing: no hold, no continue, no record.
                         {"retrace to a NaN x", 'w', funcs, 21, 0,
                          retrace(2, 1, {std::numeric_limits<double>::quiet_NaN(), 2, 3, 0.5, 0, 0, 0, 0}), badValue},
                         {"retrace to an infinite q5", 'w', funcs, 20, 0,
                          retrace(1, 1, {1, 2, 3, 0.5, 0, 0, 0, -std::numeric_limits<double>::infinity()}), badValue},
                         {"unknown function", 'w', funcs, 3, 0, {}, badOffset},
                     });
    // The retrace's function records: 28 {1, direction}, then 32 {2, 2}
    // backward, 28 {0, 1} forward. A retrace drops records not yet sent, so
    // the second waits for the first one's records.
    auto functions = [&k] {
        std::vector<std::string> out;
        for (int i = 0; i < 2; ++i) {
            const std::string rec = k.waitLine("^REC group=1 type=4 ", 10000);
            const std::vector<uint8_t> raw = kernelBytes(journalField(rec, "raw"));
            if (raw.size() < 40)
                return out;
            out.push_back(journalField(rec, "func") + "," + std::to_string(raw[32]) + "," + std::to_string(raw[36]) +
                          " snr=" + journalField(rec, "snr"));
        }
        return out;
    };
    EXPECT_EQ(k.write(funcs, 21, retrace(2, 1)).result, ok);
    EXPECT_EQ(functions(), (std::vector<std::string>{"28,1,2 snr=0", "32,2,2 snr=0"})) << k.journal();
    EXPECT_EQ(k.write(funcs, 20, retrace(1, 1)).result, ok);
    EXPECT_EQ(functions(), (std::vector<std::string>{"28,1,1 snr=0", "28,0,1 snr=0"})) << k.journal();

    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: BLOCKSEARCH length=50.000000 blockid=3 "
                           "blocksearchmode=2 mode=4"))
        << run.zel->err();
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: Retrace dir=2 cmdIdx=1 x=1.000000 y=2.000000 "
                           "z=3.000000 q1=0.500000 q2=0.000000 q3=0.000000 q4=0.000000 q5=0.000000 "));
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: hold stackmachine"));
    EXPECT_TRUE(run.logged("[debugKiIO] KernelInterfaceNc2: continue stackmachine"));
    EXPECT_TRUE(run.logged("[error] RixError: no block-search hit (1803)"));
}

TEST(KernelRequests, StopLoadStartAndResetOfAChannel) {
    RequestRun run({"--channel", "0:Channel0:1", "--channel", "1:Channel1:2"});
    fileWrite(run.dir.file("a.zel"), holdingProgram);
    fileWrite(run.dir.file("b.zel"), holdingProgram);
    mkdir(run.dir.file("sub").c_str(), 0755);
    const std::string bad = "G90\n{ x := ; }\nM30\n";
    fileWrite(run.dir.file("sub/bad.zel"), bad);
    fileWrite(run.dir.file("sub/good.zel"), "G90 G17\nG1 X5 F600\nM30\n");
    // Channel 1 keeps the run alive while channel 0 fails and loads again.
    ASSERT_TRUE(run.start("1,2", "a.zel,b.zel")) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    auto windows = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return Bytes(path.begin(), path.end());
    };

    // Stop: the group's stop, the machine unloaded; nothing waits any more.
    EXPECT_EQ(k.write(funcs, 17, {}).result, ok);
    EXPECT_NE(k.waitLine("^GFUNC group=1 func=2", 10000), "") << k.journal();
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({1}));
    EXPECT_EQ(k.write(funcs, 48, {}).result, 0x410Au);

    // A program that does not compile: 0x4111, the kernel's channel state
    // gets the code at offset 1, the machine keeps the error.
    Bytes badPath = windows(run.dir.file("sub/bad.zel"));
    badPath.push_back(0);
    badPath.push_back('x');
    EXPECT_EQ(k.write(funcs, 4, badPath).result, 0x4111u);
    EXPECT_NE(k.waitLine("^STATE channel=0 offset=1 data=11410000$", 10000), "") << k.journal();
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({12}));
    const uint32_t errorOffset = at<uint32_t>(k.read(state, 16, 4).data, 0);
    const std::string errorLine = "{ x := ; }\n";
    EXPECT_EQ(bad.rfind('\n', errorOffset - 1) + 1, bad.find(errorLine)) << errorOffset;
    EXPECT_EQ(k.readWrite(state, 17, 20, u32s({errorOffset})).data, padded(errorLine, 20));
    EXPECT_EQ(k.readWrite(io, 0x20000001, 30, u32s({0})).data, padded(errorLine, 30));
    const Bytes block = k.readWrite(state, 18, 268, u32s({0xFFFFFFFF})).data;
    EXPECT_EQ(at<uint32_t>(block, 0), 3u);
    EXPECT_EQ(at<uint32_t>(block, 4), errorOffset);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 8)), run.dir.file("sub/bad.zel"));
    // A missing file is a failed compilation too.
    EXPECT_EQ(k.write(funcs, 4, windows(run.dir.file("sub/none.zel"))).result, 0x4111u);
    EXPECT_EQ(k.write(funcs, 4, Bytes(1024, 'a')).result, badSize);

    // Reset: the group's reset, the channel's reset, no program any more.
    EXPECT_EQ(k.write(funcs, 16, {}).result, ok);
    EXPECT_NE(k.waitLine("^RESET channel=0", 10000), "") << k.journal();
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({1}));

    // Load with backslashes and start: the program runs to its end.
    const std::string good = run.dir.file("sub/good.zel");
    EXPECT_EQ(k.write(funcs, 4, windows(good)).result, ok);
    EXPECT_NE(k.waitLine("^STATE channel=0 offset=7 data=" + kernelHex(Bytes(good.begin(), good.end())) + "00$",
                         10000),
              "")
        << k.journal();
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({2}));
    EXPECT_EQ(k.write(funcs, 2, {}).result, ok);
    EXPECT_NE(k.waitLine("^REC group=1 type=2 .* x=5 ", 20000), "") << k.journal();

    EXPECT_EQ(run.release(1), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    // The compile error's log line names the channel and the failing line
    // (whose line feed ends the log line).
    bool found = false;
    for (const std::string& l : run.log())
        found = found || (l.rfind("[error] Channel 0: ", 0) == 0 && l.find(" in line '{ x := ; }") != l.npos);
    EXPECT_TRUE(found) << run.zel->err();
}

TEST(KernelRequestsService, RParametersAndTheSectionLimitOfDiscoveredChannels) {
    ServiceRig s({"--channel", "1:One:1"}, "debugKiIO");
    ASSERT_TRUE(discovered(s));
    NcKernelProcess& k = s.kernel;

    // R-parameters of channel 1, written and read back. The I/O area has
    // R-parameters and the display text only.
    EXPECT_EQ(k.write(io + 1, 0x10000005, f64s({1.5, -2.25})).result, ok);
    EXPECT_EQ(f64sOf(k.read(io + 1, 0x10000005, 16).data), (std::vector<double>{1.5, -2.25}));
    EXPECT_EQ(f64sOf(k.read(io + 1, 0x10000000 + 999, 8).data), (std::vector<double>{0.0}));
    expectAnswers(k, {
                         {"R998 length 24", 'r', io + 1, 0x10000000 + 998, 24, {}, badSize},
                         {"R-parameters of no channel", 'r', io + 2, 0x10000000, 8, {}, noChannel},
                         {"I/O offset 2", 'r', io + 1, 2, 8, {}, badOffset},
                         {"write I/O offset 2", 'w', io + 1, 2, 0, f64s({1.0}), badOffset},
                     });

    // A program loaded and started by the kernel sees the kernel's R5 and
    // leaves R7 for it.
    fileWrite(s.dir.file("r.zel"), "{ rset(7, rget(5) + 1.0); wait(); }\nM30\n");
    const std::string path = s.dir.file("r.zel");
    EXPECT_EQ(k.write(funcs + 1, 4, Bytes(path.begin(), path.end())).result, ok);
    EXPECT_EQ(k.write(funcs + 1, 2, {}).result, ok);
    std::vector<double> r7;
    for (int i = 0; i < 200 && r7 != std::vector<double>{2.5}; ++i) {
        r7 = f64sOf(k.read(io + 1, 0x10000007, 8).data);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(r7, (std::vector<double>{2.5})) << s.zel.err();
    uint32_t released = ~0u;
    for (int i = 0; i < 200 && released != ok; ++i) {
        released = k.write(funcs + 1, 48, {}).result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(released, ok);
    EXPECT_NE(k.waitLine("^STATE channel=1 offset=3 data=09000000$", 10000), "") << k.journal();

    // R0 of the first channel is the section limit (0 after discovery): the
    // program stops at section 1 until the kernel raises it; at limit 2 it
    // runs sections 1 and 2 and stops at 3.
    fileWrite(s.dir.file("s.zel"), "{ rset(7, 1.0); section(1); rset(7, 2.0); section(2); rset(7, 3.0);\n"
                                   "section(3); rset(7, 4.0); wait(); }\nM30\n");
    const std::string sections = s.dir.file("s.zel");
    EXPECT_EQ(k.write(io + 1, 0x10000000, f64s({0.0})).result, ok);
    EXPECT_EQ(k.write(funcs + 1, 4, Bytes(sections.begin(), sections.end())).result, ok);
    EXPECT_EQ(k.write(funcs + 1, 2, {}).result, ok);
    auto r7Once = [&](std::initializer_list<double> wanted) {
        std::vector<double> r7;
        for (int i = 0; i < 200; ++i) {
            r7 = f64sOf(k.read(io + 1, 0x10000007, 8).data);
            if (r7.size() == 1 && std::find(wanted.begin(), wanted.end(), r7[0]) != wanted.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r7;
    };
    EXPECT_EQ(r7Once({1.0, 2.0}), (std::vector<double>{1.0})) << s.zel.err();
    EXPECT_EQ(k.write(io + 1, 0x10000000, f64s({2.5})).result, ok);
    EXPECT_EQ(r7Once({3.0, 4.0}), (std::vector<double>{3.0})) << s.zel.err();
    EXPECT_EQ(k.read(state + 1, 3, 4).data, u32s({5}));
    EXPECT_EQ(k.write(io + 1, 0x10000000, f64s({3.0})).result, ok);
    EXPECT_EQ(r7Once({4.0}), (std::vector<double>{4.0})) << s.zel.err();

    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    const std::vector<std::string> lines = logLinesOf(s.zel.err());
    for (const char* line : {"[debugKiIO] KernelInterfaceNc2: R-Param write: R5=1.500000",
                             "[debugKiIO] KernelInterfaceNc2: R-Param write: R6=-2.250000",
                             "[debugKiIO] KernelInterfaceNc2: R-Param read: R7=2.500000"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << s.zel.err();
}

// Reals the kernel writes into a channel's offsets and tool table must be
// finite: NaN and infinities are answered 1798 and change nothing, so the
// tool data file saved afterwards is one its reader takes back.
TEST(KernelRequestsService, RealsThatAreNotFiniteAreRefusedAndNeverReachTheToolFile) {
    ServiceRig s({"--channel", "1:One:1"});
    ASSERT_TRUE(discovered(s));
    NcKernelProcess& k = s.kernel;
    const uint32_t p = params + 1;

    EXPECT_EQ(k.write(p, 0x00010101, f64s({1.5, 0.0, 2.5})).result, ok);
    EXPECT_EQ(k.write(p, 0x00040703, f64s({4.5})).result, ok);
    Bytes entry = u32s({42, 20});
    for (int c = 1; c <= 14; ++c)
        append(entry, c * 0.5);
    EXPECT_EQ(k.write(p, 0x00040900, entry).result, ok);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        Bytes badEntry = entry;
        std::memcpy(badEntry.data() + 8 + 8 * 13, &bad, 8); // the last column
        expectAnswers(k, {
                             // The finite value before the bad one is not written either.
                             {"zero offset", 'w', p, 0x00010101, 0, f64s({9.0, 0.0, bad}), badValue},
                             {"zero offset component 2", 'w', p, 0x00010201, 0, f64s({bad}), badValue},
                             {"tool column", 'w', p, 0x00040703, 0, f64s({bad}), badValue},
                             {"tool entry", 'w', p, 0x00040900, 0, badEntry, badValue},
                         });
    }
    EXPECT_EQ(f64sOf(k.read(p, 0x00010101, 24).data), (std::vector<double>{1.5, 0.0, 2.5}));
    EXPECT_EQ(f64sOf(k.read(p, 0x00010201, 8).data), (std::vector<double>{0.0}));
    EXPECT_EQ(f64sOf(k.read(p, 0x00040703, 8).data), (std::vector<double>{4.5}));
    EXPECT_EQ(k.read(p, 0x00040900, 120).data, entry);

    // Saved and loaded back: the file holds only numbers.
    EXPECT_EQ(k.write(funcs + 1, 34, {}).result, ok);
    const std::string tools = fileRead(s.workingDirectory + "/1.WZ");
    EXPECT_EQ(tools.find("nan"), std::string::npos) << tools;
    EXPECT_EQ(tools.find("inf"), std::string::npos) << tools;
    EXPECT_EQ(k.write(funcs + 1, 35, {}).result, ok);
    EXPECT_EQ(k.read(p, 0x00040900, 120).data, entry);

    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    EXPECT_NE(s.zel.err().find("RixError: value not finite (1798)"), std::string::npos) << s.zel.err();
}

namespace {

// Whether the kernel's journal ends with an answer to an event refused 1798.
bool journalEndsWithRefusal(const NcKernelProcess& kernel) {
    const std::vector<std::string> lines = kernel.journalLines("");
    return !lines.empty() && lines.back().rfind("ANSWER cmd=0x4016 ", 0) == 0 &&
           journalField(lines.back(), "error") == "1798";
}

// The records' "x,y" without their bytes, and whether any field is not a number.
std::vector<std::string> endPointsOf(const NcKernelProcess& kernel) {
    std::vector<std::string> points;
    for (const std::string& line : records(kernel, 0)) {
        for (const char* value : {"=nan", "=-nan", "=inf", "=-inf"})
            EXPECT_EQ(line.find(value), std::string::npos) << line;
        if (journalField(line, "type") == "2")
            points.push_back(journalField(line, "x") + "," + journalField(line, "y"));
    }
    return points;
}

// Holds before its axis query: the kernel changes the answer meanwhile.
const std::string queryingProgram = "G90 G17\nG1 X10 F600\n{ wait(); queryaxes(); }\nG1 Y10\nM30\n";

} // namespace

// The kernel's axis positions must be finite numbers: an answer to the axis
// query with NaN or an infinity is refused (1798) and taken nowhere. The
// program that waits for it, at its start or at queryaxes, ends with exit
// code 1 and the error where it waits; nothing is sent after the refused
// answer. The largest reals are positions like any other.
TEST(KernelRequests, AxisPositionsThatAreNotFiniteEndTheRunThatWaitsForThem) {
    const struct {
        const char* axes; // x y z q1..q5 of the refused answer
        bool atStart;     // the start's query, else the program's queryaxes
    } cases[] = {
        {"nan 0 0 0 0 0 0 0", true},
        {"0 0 0 0 0 0 0 -inf", true},
        {"0 inf 0 0 0 0 0 0", false},
        {"0 0 0 0 -nan 0 0 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axes);
        RequestRun run;
        NcKernelProcess& k = run.kernel;
        fileWrite(run.dir.file("p.zel"), queryingProgram);
        const std::string axes = std::string("axes 0 ") + c.axes;
        if (c.atStart) {
            ASSERT_EQ(k.command(axes), "OK axes");
        }
        ASSERT_TRUE(run.launch("1", "p.zel"));
        if (!c.atStart) {
            ASSERT_NE(k.waitLine("^AXES channel=0 ", 20000), "") << run.zel->err();
            ASSERT_EQ(k.command(axes), "OK axes");
            EXPECT_EQ(run.release(0), ok);
        }
        EXPECT_EQ(run.finish(), 1) << run.zel->err();
        // At the start the machine stands after its first instruction (the
        // G90 of line 1), at queryaxes after the call.
        const std::string where = c.atStart ? "1.2-1.4" : "3.11-3.22";
        EXPECT_TRUE(run.logged("[error] Channel 0: p.zel: " + where +
                               ": Axis positions from the kernel are not finite numbers."))
            << run.zel->err();
        EXPECT_TRUE(run.logged("[error] KernelInterfaceNc2::executeEventCmd: RixError: value not finite (1798)"));
        // The refused answer reaches the kernel, and nothing is sent after
        // it: the kernel's journal ends with the answer 1798 (zel's log has
        // it too), its only refusing answer. The kernel journals what it
        // reads, perhaps after zel has ended; what zel sent before the
        // refusal (records, answers to earlier events) may come after the
        // refused event, as the kernel answers a query once its input has
        // rested and the router reads zel's two ports in either order.
        for (int i = 0; i < 500 && !journalEndsWithRefusal(k); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(journalEndsWithRefusal(k)) << k.journal();
        std::vector<std::string> refusals;
        for (const std::string& answer : k.journalLines("ANSWER "))
            if (journalField(answer, "error") != "0")
                refusals.push_back(answer);
        EXPECT_EQ(refusals.size(), 1u) << k.journal();
        EXPECT_EQ(endPointsOf(k), c.atStart ? std::vector<std::string>{} : std::vector<std::string>{"10,0"});
    }

    // Finite answers as large as they come: taken as they are.
    RequestRun run;
    NcKernelProcess& k = run.kernel;
    fileWrite(run.dir.file("p.zel"), queryingProgram);
    ASSERT_EQ(k.command("axes 0 0 -1e308 0 0 0 0 0 1.7976931348623157e308"), "OK axes");
    ASSERT_TRUE(run.launch("1", "p.zel"));
    ASSERT_NE(k.waitLine("^AXES channel=0 ", 20000), "") << run.zel->err();
    ASSERT_EQ(k.command("axes 0 1e308 0 0 0 0 0 0 0"), "OK axes");
    EXPECT_EQ(run.release(0), ok);
    EXPECT_EQ(run.finish(), 0) << run.zel->err();
    EXPECT_EQ(endPointsOf(k), (std::vector<std::string>{"10,-1e+308", "1e+308,10"}));
    // Both axis events and the sync of the end answered; the last answer
    // may reach the kernel after zel has ended.
    const std::vector<std::string> answers = k.journalLinesWait("ANSWER cmd=0x4016 ", 3);
    EXPECT_EQ(answers.size(), 3u) << k.journal();
    for (const std::string& answer : answers)
        EXPECT_EQ(journalField(answer, "error"), "0") << answer;
}

// In the service run a channel that waits for no positions takes the
// refusal without harm: the axis event with NaN or an infinity is answered
// 1798 and the program reads the positions of the event before it; a later
// finite event is taken. A program that waits at its start for positions
// that are refused ends in the error state.
TEST(KernelRequestsService, AxisEventsThatAreNotFiniteChangeNothing) {
    ServiceRig s({"--channel", "1:One:1"});
    ASSERT_TRUE(discovered(s));
    NcKernelProcess& k = s.kernel;

    // Each release lets the program store the frame, q1..q5 and the round in
    // R10..R18.
    fileWrite(s.dir.file("r.zel"), "{\nVAR x, y, z, a, b, c, q1, q2, q3, q4, q5 : LREAL; i : INT; END_VAR\n"
                                   "FOR i := 1 TO 2 DO\n"
                                   "wait();\n"
                                   "frameget(x => x, y => y, z => z, a => a, b => b, c => c);\n"
                                   "qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5);\n"
                                   "rset(10, x); rset(11, y); rset(12, z); rset(13, q1); rset(14, q2);\n"
                                   "rset(15, q3); rset(16, q4); rset(17, q5); rset(18, i);\n"
                                   "END_FOR;\nwait();\n}\nM30\n");
    const std::string path = s.dir.file("r.zel");
    ASSERT_EQ(k.write(funcs + 1, 4, Bytes(path.begin(), path.end())).result, ok);
    ASSERT_EQ(k.write(funcs + 1, 2, {}).result, ok);
    ASSERT_NE(k.waitLine("^AXES channel=1 ", 20000), "") << s.zel.err();
    ASSERT_NE(k.waitLine("^ANSWER cmd=0x4016 .* error=0$", 10000), "") << k.journal();

    // Sends event 3 for channel 1 with the positions; the answer's code.
    auto event = [&k](std::initializer_list<double> positions) {
        if (k.command("event 3 1 0 " + kernelHex(f64s(positions))) != "OK")
            return std::string("not sent");
        return journalField(k.waitLine("^ANSWER cmd=0x4016 ", 10000), "error");
    };
    // The program stores a round once released; its values.
    auto released = [&](double round) {
        uint32_t result = ~0u;
        for (int i = 0; i < 200 && result != ok; ++i) {
            result = k.write(funcs + 1, 48, {}).result;
            if (result != ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<double> r;
        for (int i = 0; i < 200; ++i) {
            r = f64sOf(k.read(io + 1, 0x10000000 + 10, 72).data);
            if (r.size() == 9 && r[8] == round)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(event({1, 2, 3, 4, 5, 6, 7, 8}), "0");
    for (double bad : {nan, inf, -inf}) {
        EXPECT_EQ(event({bad, 20, 30, 40, 50, 60, 70, 80}), "1798");
        EXPECT_EQ(event({10, 20, 30, 40, 50, 60, 70, bad}), "1798");
    }
    EXPECT_EQ(released(1), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 1})) << s.zel.err();
    EXPECT_EQ(event({1e308, -1e308, 0, 0, 0, 0, 0, 1.7976931348623157e308}), "0");
    EXPECT_EQ(released(2), (std::vector<double>{1e308, -1e308, 0, 0, 0, 0, 0, 1.7976931348623157e308, 2}))
        << s.zel.err();

    // A program whose start is answered with an infinity: the error state
    // (kernel code 12) and the error reach the kernel.
    fileWrite(s.dir.file("q.zel"), "G90 G17\nG1 X10 F600\nM30\n");
    const std::string query = s.dir.file("q.zel");
    ASSERT_EQ(k.command("axes 1 0 0 inf 0 0 0 0 0"), "OK axes");
    EXPECT_EQ(k.write(funcs + 1, 17, {}).result, ok);
    EXPECT_EQ(k.write(funcs + 1, 4, Bytes(query.begin(), query.end())).result, ok);
    EXPECT_EQ(k.write(funcs + 1, 2, {}).result, ok);
    const std::string error = "q\\.zel: 1\\.2-1\\.4: Axis positions from the kernel are not finite numbers\\.$";
    EXPECT_NE(k.waitLine("^LOG .*" + error, 20000), "") << k.journal() << s.zel.err();
    EXPECT_NE(k.waitLine("^STATE channel=1 offset=3 data=0c000000$", 10000), "") << k.journal();
    EXPECT_EQ(k.read(state + 1, 3, 4).data, u32s({12}));

    EXPECT_EQ(s.send({"STOP", "QUIT"}), "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
}
