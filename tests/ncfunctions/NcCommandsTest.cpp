// What the NC natives hand to the NC interface, through programs compiled
// and run on a channel with a recording interface: the kernel function
// payloads, feeds under the velocity unit, 3-D circles and Bezier moves
// with their blocks, waits and their signals, messages, smoothing and the
// automatic exact stop, and the parallel path's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "NcRig.h"
#include "motion/MotionExpect.h"
#include "nclink/NCmd.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// A 96-byte function payload built field by field, the rest 0.
struct Payload {
    explicit Payload(uint64_t function) { put(0, function); }
    template <class T>
    Payload& put(size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
    Nc2FuncBytes bytes{};
};

// The delivered commands' texts that contain word.
std::vector<std::string> commandsWith(NcRig& rig, const std::string& word) {
    std::vector<std::string> out;
    for (const std::string& command : rig.commands())
        if (command.find(word) != std::string::npos)
            out.push_back(command);
    return out;
}

} // namespace

// Each function command is a block of its own, carries its values as
// programmed (no unit factor) and leaves unlisted bytes 0; the override is
// clamped, an axis above 7 queues nothing.
TEST(NcCommands, FunctionPayloads) {
    NcRig rig;
    ASSERT_EQ(rig.run("{\n"
                      "dynoverrideset(1.5);\n"
                      "dynoverrideset(-0.2);\n"
                      "dynoverrideset(0.25);\n"
                      "unitlengthset(unitlengthinch);\n"
                      "pathdynamicsset(1.5, 2.5, 3.5);\n"
                      "axisdynamicsset(7, 4.5, 5.5, 6.5);\n"
                      "smoothingset(smoothingbezier5, smoothingadaptive, 0.1);\n"
                      "feedinterpolationset(filinear);\n"
                      "feedinterpolationset(ficonstant);\n"
                      "}\n"),
              "");
    const std::vector<Nc2FuncBytes> expected = {
        Payload(6).put(8, 1.0).bytes,
        Payload(6).put(8, 0.0).bytes,
        Payload(6).put(8, 0.25).bytes,
        Payload(14).put(8, 1.5).put(16, 2.5).put(24, 3.5).bytes,
        Payload(22).put(8, uint32_t(7)).put(16, 4.5).put(24, 5.5).put(32, 6.5).bytes,
        Payload(27).put(8, uint32_t(5)).put(12, uint32_t(3)).put(16, 0.1).bytes,
        Payload(29).put(8, uint32_t(1)).bytes,
        Payload(29).bytes,
    };
    const auto functions = deliveredKind<NCmdNc2Func>(rig.recorder);
    ASSERT_EQ(functions.size(), expected.size());
    for (size_t i = 0; i < functions.size(); ++i) {
        EXPECT_EQ(functions[i]->payload, expected[i]) << i;
        // Block 0 is the program start; each call ends the block after it.
        EXPECT_EQ(functions[i]->time, (StreamPosition{i + 1, 0.0})) << i;
    }
    EXPECT_EQ(rig.processor.streamPosition().major, expected.size() + 1);
}

// A feed in force keeps its value when the velocity unit changes; the next
// F word is read in the new unit.
TEST(NcCommands, FeedFollowsTheVelocityUnitFromTheNextF) {
    NcRig rig;
    ASSERT_EQ(rig.run("G1 X10 F100\n"
                      "{ unitvelocityset(unitlengthmeter, unittimesecond); }\n"
                      "G1 X20\n"
                      "G1 X30 F1\n"
                      "{ unitlengthset(unitlengthinch); }\n"
                      "G1 X2\n"),
              "");
    EXPECT_EQ(commandsWith(rig, "Line"), (std::vector<std::string>{
                                             "Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F1.667",
                                             "Line (10.000 0.000 0.000)->(20.000 0.000 0.000) F1.667",
                                             "Line (20.000 0.000 0.000)->(30.000 0.000 0.000) F1000.000",
                                             "Line (30.000 0.000 0.000)->(50.800 0.000 0.000) F1000.000",
                                         }));
}

// movecircle3d turns the position about an axis through the centre and
// carries the range of its call; the Bezier moves carry the last G-code
// block's. Each move ends its block.
TEST(NcCommands, CirclesAndBezierMoves) {
    NcRig rig;
    ASSERT_EQ(rig.run("G1 X10 F60\n"
                      "{\n"
                      "movecircle3d(0, 0, 0, 0, 0, 1, 90, 0);\n"
                      "movecircle3d(0, 0, 0, 1, 0, 0, 180, 5);\n"
                      "unitlengthset(unitlengthinch);\n"
                      "movebezier3(1, 0, 0, 0, 1, 0, 1, 1, 0);\n"
                      "unitlengthset(unitlengthmillimeter);\n"
                      "movebezier5(0, 0, 0, 5, 0, 0, 10, 5, 0, 5, 10, 0, 0, 5, 0);\n"
                      "}\n"
                      "G1 X1\n"),
              "");
    EXPECT_EQ(rig.commands(),
              (std::vector<std::string>{
                  "Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                  "Queryaxes",
                  "Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F1.000",
                  "Helix (10.000 0.000 0.000)->(0.000 10.000 0.000) c(0.000 0.000 0.000) n(0.000 0.000 1.000) "
                  "a=1.571 h=0.000 F1.000",
                  "Helix (0.000 10.000 0.000)->(5.000 -10.000 0.000) c(0.000 0.000 0.000) n(1.000 0.000 0.000) "
                  "a=3.142 h=5.000 F1.000",
                  "Bezier3 (5.000 -10.000 0.000)->(25.400 0.000 0.000) cp(0.000 25.400 0.000)(25.400 25.400 0.000) "
                  "F1.000",
                  "Bezier5 (25.400 0.000 0.000)->(0.000 0.000 0.000) cp(5.000 0.000 0.000)(10.000 5.000 0.000)"
                  "(5.000 10.000 0.000)(0.000 5.000 0.000) F1.000",
                  "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F1.000",
              }));
    const auto geos = deliveredKind<NCmdGeo>(rig.recorder);
    ASSERT_EQ(geos.size(), 6u);
    const uint32_t lines[] = {1, 3, 4, 1, 1, 10};
    for (size_t i = 0; i < geos.size(); ++i) {
        EXPECT_EQ(geos[i]->time.major, i + 1) << i;
        EXPECT_EQ(geos[i]->source.begin.line, lines[i]) << i;
    }
}

// sync and queryaxes queue their command, end the block and wait on signal
// 0 or 2; wait only waits on signal 1. A message goes out as a block of its
// own, also while a parallel path holds the path back.
TEST(NcCommands, WaitsSignalsAndMessages) {
    NcRig rig;
    ASSERT_EQ(rig.run("{ sync(); wait(); queryaxes(); msg('front'); msg(''); }\n"), "");
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                                        "Queryaxes", "Sync", "Queryaxes", "Msg front", "Msg "}));
    EXPECT_EQ(rig.machine.signalCount(0), 0);
    EXPECT_EQ(rig.machine.signalCount(1), 0);
    // The program start waited on signal 2 once already.
    EXPECT_EQ(rig.machine.signalCount(2), -1);
    EXPECT_EQ(rig.processor.streamPosition().major, 5u);

    NcRig held;
    ASSERT_EQ(held.run("G1 X0 Y0 F60\n"
                       "{ trcset(0, 0, 1, 0, 0, 0, 0, 0, 0); }\n"
                       "G1 X10\nG1 Y10\n"
                       "{ msg('held'); }\n"
                       "G1 X0\n"
                       "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n"),
              "");
    const auto messages = deliveredKind<NCmdMsg>(held.recorder);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->text, "held");
}

// With the break angle below 0.001 in the program's unit the Bezier stages
// are bypassed; the exact-stop angle is compared in radians, and an exact
// stop goes to every corner whose direction changes by more than pi minus
// that angle.
TEST(NcCommands, SmoothingAndAutomaticExactStopSwitches) {
    struct Smoothing {
        const char* setting;
        uint8_t skip;
        double breakangle;
    } smoothing[] = {
        {"transbspline(0.0005, 50, 0.05, 20, 50, 0.05);", 1, 0.0005 * M_PI / 180},
        {"transbspline(0.001, 50, 0.05, 20, 50, 0.05);", 0, 0.001 * M_PI / 180},
    };
    for (const Smoothing& c : smoothing) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen(std::string("{ ") + c.setting + " }\n"), "");
        const PProcChain& chain = rig.processor.canvas.chain;
        EXPECT_EQ(chain.bezierSkip.skip, c.skip) << c.setting;
        EXPECT_DOUBLE_EQ(chain.breakdetect.breakangle, c.breakangle) << c.setting;
    }
    NcRig inch;
    ASSERT_EQ(inch.runOpen("{ unitlengthset(unitlengthinch); transbspline(30, 2, 0.5, 20, 3, 0.25); }\n"), "");
    const PProcChain& chain = inch.processor.canvas.chain;
    EXPECT_DOUBLE_EQ(chain.breakdetect.breakangle, M_PI / 6);
    EXPECT_DOUBLE_EQ(chain.breakdetect.breaklength, 50.8);
    EXPECT_DOUBLE_EQ(chain.linemerge.linemergediff, 12.7);
    EXPECT_DOUBLE_EQ(chain.linemerge.linebreakangle, M_PI / 9);
    EXPECT_DOUBLE_EQ(chain.linemerge.linebreaklength, 76.2);
    EXPECT_DOUBLE_EQ(chain.beziermerge.mergediff, 6.35);

    struct Stop {
        const char* setting;
        uint8_t skip;
        double threshold;
    } stops[] = {
        {"autoaccuratestopset(90);", 0, M_PI / 2},
        {"autoaccuratestopset(0.05);", 1, 0.0},
        {"unitangleset(unitangleradian); autoaccuratestopset(0.001);", 0, M_PI - 0.001},
        {"autoaccuratestopset(90); autoaccuratestopset(0);", 1, M_PI / 2},
    };
    for (const Stop& c : stops) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen(std::string("{ ") + c.setting + " }\n"), "");
        const PProcChain& chain = rig.processor.canvas.chain;
        EXPECT_EQ(chain.accurateStopSkip.skip, c.skip) << c.setting;
        EXPECT_DOUBLE_EQ(chain.accurateStopAuto.threshold, c.threshold) << c.setting;
    }

    // A right angle is a direction change of 90 degrees: stopped under 120,
    // passed under 60.
    for (const auto& [angle, count] : {std::pair{"120", 1u}, std::pair{"60", 0u}}) {
        NcRig rig;
        ASSERT_EQ(rig.run(std::string("{ autoaccuratestopset(") + angle + "); }\nG1 X10 F60\nG1 Y10\n"), "");
        EXPECT_EQ(commandsWith(rig, "AccurateStop").size(), count) << angle;
    }
}

// trcset converts its vector, lengths and angles with the units of the
// call, and reads every negative limit (or none) as the largest.
TEST(NcCommands, ParallelPathValues) {
    struct Case {
        const char* call;
        uint64_t limit;
    } cases[] = {
        {"trcset(nx := 0, ny := 0, nz := 0.2, offset := 0.1, approachradius := 0.3, approachangle := 90, "
         "departradius := 0.4, departangle := 45);",
         ~uint64_t(0)},
        {"trcset(0, 0, 0.2, 0.1, 0.3, 90, 0.4, 45, -5);", ~uint64_t(0)},
        {"trcset(0, 0, 0.2, 0.1, 0.3, 90, 0.4, 45, 0);", 0},
        {"trcset(0, 0, 0.2, 0.1, 0.3, 90, 0.4, 45, 7);", 7},
    };
    for (const Case& c : cases) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen(std::string("{ unitlengthset(unitlengthcentimeter); ") + c.call + " }\n"), "");
        const Canvas6d& canvas = rig.processor.canvas;
        EXPECT_EQ(canvas.parallelActive, 1) << c.call;
        EXPECT_DOUBLE_EQ(canvas.parallelNormal.z, 2.0) << c.call;
        EXPECT_EQ(canvas.parallelLimit, c.limit) << c.call;
        EXPECT_DOUBLE_EQ(canvas.parallelOffset, 1.0);
        EXPECT_DOUBLE_EQ(canvas.approachradius, 3.0);
        EXPECT_DOUBLE_EQ(canvas.approachangle, M_PI / 2);
        EXPECT_DOUBLE_EQ(canvas.departradius, 4.0);
        EXPECT_DOUBLE_EQ(canvas.departangle, M_PI / 4);
        // The stored values of G41/G42 stay as they were.
        EXPECT_EQ(rig.processor.radiusParams.offset, 0.0);
    }
    // Collision elimination uses the unit normal whatever the length unit.
    NcRig rig;
    ASSERT_EQ(rig.runOpen("{ unitlengthset(unitlengthinch); collisionelimination(0, 0, 3, 4); }\n"), "");
    EXPECT_EQ(rig.processor.canvas.collisionActive, 1);
    expectNear(rig.processor.canvas.collisionNormal, Vec3{0, 0, 1});
    EXPECT_EQ(rig.processor.canvas.collisionLimit, 4u);
}

// The feed mode scales the feed of offset arcs: contour always by the
// radius ratio, internal radius only where the radius shrinks, tool centre
// point never. Without a call it is contour.
TEST(NcCommands, FeedModeOfTheParallelPath) {
    const std::string contour = "G1 X0 Y0 F600\n"
                                "{ trcset(0, 0, 2, 0, 0, 0, 0, 0, 0); }\n"
                                "G1 X10\nG3 X10 Y10 I0 J5\nG1 X0\nG2 X0 Y20 I0 J5\nG1 X10\n"
                                "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n";
    struct Case {
        const char* mode;
        std::vector<std::string> feeds;
    } cases[] = {
        {"", {"F6.000", "F14.000"}},
        {"feedmodeset(fmcontour);", {"F6.000", "F14.000"}},
        {"feedmodeset(fminternalradius);", {"F6.000", "F10.000"}},
        {"feedmodeset(fmtoolcenterpoint);", {"F10.000", "F10.000"}},
    };
    for (const Case& c : cases) {
        NcRig rig;
        ASSERT_EQ(rig.run(std::string("{ ") + c.mode + " }\n" + contour), "") << c.mode;
        std::vector<std::string> feeds;
        for (const std::string& helix : commandsWith(rig, "Helix"))
            feeds.push_back(helix.substr(helix.rfind(' ') + 1));
        EXPECT_EQ(feeds, c.feeds) << c.mode;
    }
}

// deldtg marks the next moving block, twice as once: after its motion come
// the delete-distance-to-go command and a sync point, and the machine waits.
TEST(NcCommands, DeleteDistanceToGo) {
    NcRig rig;
    ASSERT_EQ(rig.run("{ deldtg(); deldtg(); }\nG1 X1 F60\nG1 X2\n"), "");
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                                        "Queryaxes",
                                                        "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F1.000",
                                                        "DelDtg", "Sync",
                                                        "Line (1.000 0.000 0.000)->(2.000 0.000 0.000) F1.000"}));
    EXPECT_EQ(rig.machine.signalCount(0), 0);
}
