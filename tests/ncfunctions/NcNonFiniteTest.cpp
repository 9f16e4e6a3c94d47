// NaN and infinite arguments of the NC natives: every real parameter that
// becomes path geometry, a transformation, a stored setting or a kernel
// record is refused with the G-code words' message, naming the parameter,
// before anything changes; through the built zel the machine stops at the
// call with exit code 1, and nothing that is not a finite number reaches
// the log's moves or the path page; the radius and sweep of an approach or
// depart arc are refused as well when negative. Finite arguments that
// overflow in machine coordinates stop the move that would take them;
// G-code words that their unit carries beyond the range stop their block
// before it changes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "NcRig.h"
#include "PathPage.h"
#include "motion/ZeroOffset.h"
#include "nclink/NCmdQueue.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// One argument of a call: the parameter's name for a real that must be
// refused, "" for an argument that is not checked (integers, enumerations,
// booleans); its finite value.
struct Arg {
    const char* name;
    const char* value;
};

struct Native {
    const char* name;
    std::vector<Arg> args;
};

// Every native with a refused real, each argument in declaration order with
// a value that the call accepts.
const std::vector<Native> natives = {
    {"transrotx", {{"angle", "30"}}},
    {"transroty", {{"angle", "30"}}},
    {"transrotz", {{"angle", "30"}}},
    {"transrota", {{"x", "0"}, {"y", "0"}, {"z", "1"}, {"angle", "30"}}},
    {"transscale", {{"factor", "2"}}},
    {"transscalexyz", {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
    {"transscaleaxis", {{"", "1"}, {"factor", "2"}}},
    {"transtranslate", {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
    {"movecircle3d",
     {{"cx", "0"}, {"cy", "0"}, {"cz", "0"}, {"nx", "0"}, {"ny", "0"}, {"nz", "1"}, {"angle", "90"}, {"height", "0"}}},
    {"centerpointcorrectionlimitset", {{"limit", "0.5"}}},
    {"smoothingset", {{"", "smoothingbezier5"}, {"", "smoothingadaptive"}, {"value", "0.1"}}},
    {"dynoverrideset", {{"value", "0.5"}}},
    {"axisdynamicsset", {{"", "1"}, {"acc", "1"}, {"dec", "2"}, {"jerk", "3"}}},
    {"pathdynamicsset", {{"acc", "1"}, {"dec", "2"}, {"jerk", "3"}}},
    {"historyreplay",
     {{"", "0"},   {"x1", "0"},  {"y1", "0"},  {"z1", "0"},  {"q11", "0"}, {"q21", "0"}, {"q31", "0"},
      {"q41", "0"}, {"q51", "0"}, {"", "5"},   {"x2", "1"},  {"y2", "0"},  {"z2", "0"},  {"q12", "0"},
      {"q22", "0"}, {"q32", "0"}, {"q42", "0"}, {"q52", "0"}, {"", "TRUE"}}},
    {"toolset",
     {{"", "1"},
      {"", "7"},
      {"", "tooltypemill"},
      {"length", "10"},
      {"radius", "2"},
      {"lengthadd", "0.1"},
      {"radiusadd", "0.2"},
      {"offsetx", "1"},
      {"offsety", "2"},
      {"offsetz", "3"}}},
    {"toolparamset", {{"", "1"}, {"", "3"}, {"val", "2.5"}}},
    {"workingplaneset", {{"x", "1"}, {"y", "0"}, {"z", "0"}}},
    {"zerooffsetshiftset", {{"", "54"}, {"x", "1"}, {"y", "2"}, {"z", "3"}}},
    {"trcset",
     {{"nx", "0"},
      {"ny", "0"},
      {"nz", "1"},
      {"offset", "0.5"},
      {"approachradius", "1"},
      {"approachangle", "90"},
      {"departradius", "1"},
      {"departangle", "90"},
      {"", "-1"}}},
    {"trcapproachdepartset",
     {{"approachradius", "2"}, {"approachangle", "90"}, {"departradius", "3"}, {"departangle", "45"}}},
    {"trcoffsetset", {{"offset", "0.5"}}},
    {"collisionelimination", {{"nx", "0"}, {"ny", "0"}, {"nz", "1"}, {"", "5"}}},
    {"movebezier3",
     {{"x", "20"}, {"y", "0"}, {"z", "0"}, {"cx1", "12"}, {"cy1", "5"}, {"cz1", "0"}, {"cx2", "18"}, {"cy2", "5"},
      {"cz2", "0"}}},
    {"movebezier5",
     {{"x", "20"}, {"y", "0"}, {"z", "0"}, {"cx1", "11"}, {"cy1", "3"}, {"cz1", "0"}, {"cx2", "13"}, {"cy2", "5"},
      {"cz2", "0"}, {"cx3", "17"}, {"cy3", "5"}, {"cz3", "0"}, {"cx4", "19"}, {"cy4", "3"}, {"cz4", "0"}}},
    {"transbspline",
     {{"breakangle", "30"}, {"breaklength", "2"}, {"linemergediff", "0.5"}, {"linebreakangle", "20"},
      {"linebreaklength", "3"}, {"mergediff", "0.25"}}},
    {"autoaccuratestopset", {{"angle", "90"}}},
};

// The three values, as a program computes them, and as the message names them.
struct Bad {
    const char* expression;
    const char* text;
};
const Bad bads[] = {{"SQRT(-1.0)", "nan"}, {"EXP(1000.0)", "inf"}, {"-EXP(1000.0)", "-inf"}};

// The call of native with the argument at index replaced by the variable bad
// (index -1: all arguments as listed).
std::string call(const Native& native, int index) {
    std::string text = std::string(native.name) + "(";
    for (size_t i = 0; i < native.args.size(); ++i)
        text += (i ? ", " : "") + std::string(static_cast<int>(i) == index ? "bad" : native.args[i].value);
    return text + ")";
}

// Before each call: the history switched on, a move, a transformation and
// settings of every kind the natives change, so that a change shows; the
// call is on line 9.
std::string program(const std::string& expression, const std::string& statement) {
    return "{ historylimitset(1); }\nG1 X10 Y0 F100\n{\nVAR bad : LREAL; q : trcparamtype; END_VAR\nbad := " +
           expression +
           ";\ntransrotz(10); toolset(1, 3, tooltypedrill, 5, 1, 0, 0, 0, 0, 0); zerooffsetshiftset(54, 4, 5, 6);\n"
           "trcapproachdepartset(1, 2, 3, 4); trcoffsetset(0.25); transbspline(5, 1, 0.1, 5, 1, 0.1);\n"
           "autoaccuratestopset(45); suppressuntil(0, 9, 0.75, TRUE, FALSE); suppressuntil(0, 0, 0.0, TRUE, FALSE);\n" +
           statement + ";\n}\n";
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Everything a native of the table can change, as text.
std::string state(NcRig& rig) {
    GProcessorNc2& p = rig.processor;
    Canvas6d& canvas = p.canvas;
    const PProcChain& chain = canvas.chain;
    const NCmdQueue& queue = p.queue();
    std::string text = "depth " + std::to_string(p.transDepth());
    const Point6 at = p.programPosition();
    for (double v : {at.x, at.y, at.z, at.a, at.b, at.c, canvas.position.x, canvas.position.y, canvas.position.z})
        text += " " + number(v);
    text += "\nblock " + std::to_string(p.streamPosition().major) + " " + number(p.streamPosition().minor);
    text += "\ncorrection " + number(p.centerCorrectionLimit);
    const RadiusCompensationParams& r = p.radiusParams;
    text += "\ntrc " + number(r.approachradius) + " " + number(r.approachangle) + " " + number(r.departradius) + " " +
            number(r.departangle) + " " + number(r.offset) + " " + std::to_string(r.limit);
    text += "\nparallel " + std::to_string(canvas.parallelActive) + " " + vec3ToString(canvas.parallelNormal) + " " +
            number(canvas.parallelOffset) + " hold " + std::to_string(canvas.holdCount) + " collision " +
            std::to_string(canvas.collisionActive);
    text += "\ntool " + std::to_string(p.toolTable.number(1)) + " " + std::to_string(p.toolTable.type(1));
    for (int32_t column = 1; column <= 14; ++column)
        text += " " + number(p.toolTable.param(1, column));
    text += "\nplane " + number(p.planeNormal.x) + " " + number(p.planeNormal.y) + " " + number(p.planeNormal.z);
    for (int32_t i = 0; i < 4; ++i) {
        const ZeroOffset& z = p.zeroOffsetA(i);
        text += "\nzero " + number(z.x) + " " + number(z.y) + " " + number(z.z);
    }
    text += "\nchain " + number(chain.breakdetect.breakangle) + " " + number(chain.breakdetect.breaklength) + " " +
            number(chain.linemerge.linemergediff) + " " + number(chain.linemerge.linebreakangle) + " " +
            number(chain.linemerge.linebreaklength) + " " + number(chain.beziermerge.mergediff) + " skips " +
            std::to_string(chain.bezierSkip.skip) + std::to_string(chain.accurateStopSkip.skip) + " " +
            number(chain.accurateStopAuto.threshold);
    text += "\nsearch " + std::to_string(queue.suppressMode) + " " + std::to_string(queue.suppressTarget()) + " " +
            number(queue.suppressFraction()) + " " + std::to_string(queue.suppressAll) +
            std::to_string(queue.suppressWait);
    return text + "\nsent\n" + rig.trace();
}

// The moves that debugGProcessor logged in err, in order.
std::vector<std::string> loggedMoves(const std::string& err) {
    std::vector<std::string> moves;
    for (size_t at = err.find("MOVE "); at != std::string::npos; at = err.find("MOVE ", at + 1))
        moves.push_back(err.substr(at, err.find('\n', at) - at));
    return moves;
}

// The listing lines of the points on the page t.zel.html in dir, after
// checking that every point is finite numbers; none when the stopped run
// wrote no page.
std::vector<std::string> finitePageLines(const TempDir& dir, const std::string& what) {
    if (!std::filesystem::exists(dir.file("t.zel.html")))
        return {};
    const std::string page = fileRead(dir.file("t.zel.html"));
    const auto points = pagePoints(page);
    const auto lines = pageLines(page);
    EXPECT_EQ(lines.size(), points.size()) << what;
    for (const std::string& point : points)
        EXPECT_EQ(point.find_first_not_of("0123456789.,- e"), std::string::npos) << what << ": " << point;
    return lines;
}

// The state after the program up to, not including, the statement.
std::string stateBefore(const std::string& expression) {
    NcRig rig;
    EXPECT_EQ(rig.runOpen(program(expression, "bad := bad")), "");
    return state(rig);
}

} // namespace

// Each refused real of each native, with NaN, +inf and -inf: the message
// names the value and the parameter, and the channel is as it was before
// the call (no transformation pushed, no setting stored, no block ended,
// no command sent).
TEST(NcNonFinite, EveryRealParameterIsRefusedBeforeAnythingChanges) {
    size_t refused = 0;
    for (const Bad& bad : bads) {
        const std::string before = stateBefore(bad.expression);
        for (const Native& native : natives)
            for (size_t i = 0; i < native.args.size(); ++i) {
                if (!*native.args[i].name)
                    continue;
                const std::string statement = call(native, static_cast<int>(i));
                NcRig rig;
                const std::string error = rig.runOpen(program(bad.expression, statement));
                const std::string expected = std::string("Invalid value ") + bad.text + " of parameter " +
                                             native.args[i].name + ": not a finite number.";
                ASSERT_NE(error.find(": 9.1-9." + std::to_string(1 + statement.size()) + ": " + expected),
                          std::string::npos)
                    << statement << " with " << bad.text << ": " << error;
                EXPECT_EQ(state(rig), before) << statement << " with " << bad.text;
                ++refused;
            }
    }
    // 109 refused reals in 27 natives.
    EXPECT_EQ(refused, 3u * 109u);

    // The same calls with their finite values pass, and change the channel.
    for (const Native& native : natives) {
        NcRig rig;
        ASSERT_EQ(rig.runOpen(program("1.0", call(native, -1))), "") << native.name;
        EXPECT_NE(state(rig), stateBefore("1.0")) << native.name;
    }
}

// An approach or depart arc of negative radius or sweep can not be built:
// trcapproachdepartset, trcset and trcparamset refuse such a value at the
// call, naming it as given, before anything changes; -0.0 passes (0 is no
// arc).
TEST(NcNonFinite, NegativeRadiiAndSweepsOfApproachAndDepartArcsAreRefused) {
    const Bad negatives[] = {
        {"-4.0", "-4"}, {"-1.0E-300", "-1e-300"}, {"-1.7976931348623157E308", "-1.7976931348623157e+308"}};
    for (const auto& [value, text] : negatives) {
        const std::string before = stateBefore(value);
        std::vector<std::pair<std::string, std::string>> calls; // the call and the name of its bad argument
        for (const Native& native : natives) {
            const std::string name = native.name;
            if (name != "trcset" && name != "trcapproachdepartset")
                continue;
            for (size_t i = name == "trcset" ? 4 : 0; i < (name == "trcset" ? 8 : 4); ++i)
                calls.push_back({call(native, static_cast<int>(i)), native.args[i].name});
        }
        for (const char* member : {"approachradius", "approachangle", "departradius", "departangle"})
            calls.push_back({std::string("q := trcparam(); q.") + member + " := bad; trcparamset(q)",
                             std::string("param.") + member});
        for (const auto& [statement, name] : calls) {
            NcRig rig;
            const std::string error = rig.runOpen(program(value, statement));
            const std::string message = std::string("Invalid value ") + text + " of parameter " + name;
            EXPECT_NE(error.find(message + ": must be 0 or more."), std::string::npos)
                << statement << " with " << value << ": " << error;
            EXPECT_EQ(state(rig), before) << statement << " with " << value;
        }
    }
    NcRig rig;
    EXPECT_EQ(rig.runOpen(program("-0.0", "trcapproachdepartset(bad, bad, bad, bad)")), "");
    EXPECT_EQ(rig.processor.radiusParams.approachradius, 0.0);
}

// The members of trcparamset's structure are named param.<member>.
TEST(NcNonFinite, TrcParamSetNamesTheMember) {
    for (const Bad& bad : bads) {
        const std::string before = stateBefore(bad.expression);
        for (const char* member : {"approachradius", "approachangle", "departradius", "departangle", "offset"}) {
            NcRig rig;
            const std::string statement = std::string("q := trcparam(); q.") + member + " := bad; trcparamset(q)";
            const std::string error = rig.runOpen(program(bad.expression, statement));
            EXPECT_NE(error.find(std::string("Invalid value ") + bad.text + " of parameter param." + member +
                                 ": not a finite number."),
                      std::string::npos)
                << member << ": " << error;
            EXPECT_EQ(state(rig), before) << member;
        }
    }
}

// A finite argument that the length or angle unit carries beyond the range
// is refused as the G-code words are: with the value after the factor.
TEST(NcNonFinite, AFactorThatOverflowsIsRefused) {
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"unitlengthset(unitlengthinch); transtranslate(1.0E308, 0, 0)", "Invalid value inf of parameter x"},
        {"unitlengthset(unitlengthmeter); movecircle3d(0, 0, 0, 0, 0, 1, 90, -1.0E306)",
         "Invalid value -inf of parameter height"},
        {"unitangleset(unitangleturn); transrotz(1.0E308)", "Invalid value inf of parameter angle"},
        {"unitangleset(unitangleturn); transbspline(1.0E308, 1, 1, 1, 1, 1)",
         "Invalid value inf of parameter breakangle"},
    };
    for (const auto& c : cases) {
        NcRig rig;
        EXPECT_NE(rig.runOpen(program("0.0", c.statement)).find(c.error), std::string::npos) << c.statement;
    }
}

// Reals that the decisions leave alone: trcset reads nothing but its normal
// when it ends a parallel path; R-parameters, trigonometry and the history
// query's position are plain values of the program, as any LREAL variable;
// the block search's fraction is clamped by the queue, NaN to 0
// (HistoryNativesTest.cpp).
TEST(NcNonFinite, ValuesThatReachNoPathNorKernelPass) {
    TempDir dir;
    fileWrite(dir.file("t.zel"),
              "{\nVAR nan, r, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12 : LREAL; END_VAR\nnan := SQRT(-1.0);\n"
              "trcset(0, 0, 1, 0.5, 0, 0, 0, 0, -1);\n}\nG1 X10 F100\nG1 Y10\n{\n"
              "trcset(0, 0, 0, nan, nan, nan, nan, nan, -1);\n"
              "rset(7, nan); r := rget(7);\n"
              "suppressuntil(0, 12, nan, FALSE, FALSE); suppressuntil(0, 0, nan, FALSE, FALSE);\n"
              "print(r <> r, ' ', gsin(nan) <> gsin(nan), ' ', gatan2(nan, 1.0) <> gatan2(nan, 1.0), ' ');\n"
              "transhistory(major := 1, minor := nan, azosx => v1, azosy => v2, azosz => v3, pzos0x => v4,\n"
              "  pzos0y => v5, pzos0z => v6, pzos1x => v7, pzos1y => v8, pzos1z => v9, rotx => v10, roty => v11,\n"
              "  rotz => v12);\n"
              "print(v1, '$N');\n}\nG1 X1 F100\nM30\n");
    const ProcessResult run = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1 1 1 0.000000\n");
}

// Through the built zel, each refusing native with each value: the
// controller's error line names the call's range, and the run exits 1.
TEST(NcNonFinite, TheStandaloneRunStopsAtTheCall) {
    TempDir dir;
    for (const Native& native : natives) {
        std::vector<int> reals;
        for (size_t i = 0; i < native.args.size(); ++i)
            if (*native.args[i].name)
                reals.push_back(static_cast<int>(i));
        // NaN in the first real, +inf in the middle one, -inf in the last.
        const int chosen[3] = {reals.front(), reals[reals.size() / 2], reals.back()};
        for (int k = 0; k < 3; ++k) {
            const std::string statement = call(native, chosen[k]);
            fileWrite(dir.file("t.zel"), std::string("{ VAR bad : LREAL; END_VAR bad := ") + bads[k].expression +
                                             "; }\nG1 X10 Y0 F100\n{\n" + statement + ";\n}\nG1 X5\nM30\n");
            const ProcessResult run = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
            EXPECT_EQ(run.exitCode, 1) << statement;
            const std::string line = std::string("Stackmachine t.zel error (t.zel: 4.1-4.") +
                                     std::to_string(1 + statement.size()) + ": Invalid value " + bads[k].text +
                                     " of parameter " + native.args[static_cast<size_t>(chosen[k])].name +
                                     ": not a finite number.). Stopping controller.";
            EXPECT_NE(run.err.find(line), std::string::npos) << statement << "\n" << run.err;
        }
    }
}

// The examples of the fault, each followed by a line and a circle, through
// the path page: the run stops at the call with exit code 1, the move
// before it is made as programmed, no later move is made from a spoilt
// transformation or position, and no logged move holds a NaN. A page, when
// the stopped run writes one, holds finite points of the first line only.
TEST(NcNonFinite, NoNanReachesThePathPage) {
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"transrota(0, 0, 1, SQRT(-1.0))", "Invalid value nan of parameter angle"},
        {"transtranslate(EXP(1000.0), 0, 0)", "Invalid value inf of parameter x"},
        {"transscale(-EXP(1000.0))", "Invalid value -inf of parameter factor"},
        {"movecircle3d(0, 0, 0, 0, 0, 1, SQRT(-1.0), 100)", "Invalid value nan of parameter angle"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string call = c.call;
        std::filesystem::remove(dir.file("t.zel.html"));
        fileWrite(dir.file("t.zel"), "G1 X10 Y0 F100\n{ " + call + "; }\nG1 X5\nG2 X-5 Y0 I-5 J0\nM30\n");
        const ProcessResult run =
            zelRun({"nif=html", "file=t.zel", "searchpath=./", "debugGProcessor"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << call;
        EXPECT_NE(run.err.find("Stackmachine t.zel error (t.zel: 2.3-2." + std::to_string(3 + call.size()) + ": " +
                               c.error + ": not a finite number.). Stopping controller."),
                  std::string::npos)
            << call << "\n" << run.err;
        EXPECT_EQ(loggedMoves(run.err), std::vector<std::string>{"MOVE LINE to=[10.00,0.00,0.00,0.00,0.00,0.00]"})
            << call;
        EXPECT_EQ(run.err.find("parameter I"), std::string::npos) << call;
        const std::vector<std::string> lines = finitePageLines(dir, call);
        for (const std::string& line : lines)
            EXPECT_EQ(line, lines.front()) << call;
    }
}

// Finite arguments that the transformations or a circle's height carry
// beyond the range, through the built zel with and without the page: the
// run stops at the block or call that would put the value on the path,
// with exit code 1 and the axis named; no move is logged after the error,
// and the page holds finite points of the blocks before it only.
TEST(NcNonFinite, OverflowInMachineCoordinatesStopsTheMove) {
    const struct {
        const char* before; // lines after the first move
        const char* failing;
        const char* error;
    } cases[] = {
        // The scales' determinant, or the inverse's translation, overflows: no
        // inverse, so no position of the unprogrammed axes.
        {"{ transscale(1.0E300); transscale(1.0E300); }\n", "G1 X1", "Matrix can not be inverted"},
        {"{ transtranslate(1.0E308, 0, 0); transtranslate(1.0E308, 0, 0); }\n", "G1 X1", "Matrix can not be inverted"},
        {"{ transscale(10); }\n", "G1 X1.0E308", "Invalid value inf of parameter X: not a finite number."},
        {"{ transscalexyz(1.0E154, 1.0E154, 1); }\n", "G2 X2.0E154 Y0 I1.0E154 J0",
         "Invalid value inf of parameter X: not a finite number."},
        {"{ transscale(100); }\n", "{ movecircle3d(0, 0, 1.0E307, 0, 0, 1, 90, 0); }",
         "Invalid value inf of parameter K: not a finite number."},
        {"{ transscale(10); }\n", "{ movebezier3(1, 1, 0, 1.0E308, 0, 0, 2, 2, 0); }",
         "Invalid value inf of parameter X: not a finite number."},
        {"G1 Z1.0E308\n", "{ movecircle3d(0, 0, 0, 0, 0, 1, 90, 1.0E308); }",
         "Invalid value inf of parameter Z: not a finite number."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string before = c.before, failing = c.failing;
        const size_t line = 2 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::string range = failing[0] == '{' ? std::to_string(line) + ".3-" + std::to_string(line) + "." +
                                                          std::to_string(failing.size() - 2)
                                                    : std::to_string(line) + ".1-" + std::to_string(line + 1) + ".1";
        fileWrite(dir.file("t.zel"), "G1 X10 Y0 F100\n" + before + failing + "\nG1 X5\nG2 X-5 Y0 I-5 J0\nM30\n");
        for (const char* nif : {"nif=null", "nif=html"}) {
            std::filesystem::remove(dir.file("t.zel.html"));
            const ProcessResult run = zelRun({nif, "file=t.zel", "searchpath=./", "debugGProcessor"}, dir.path());
            EXPECT_EQ(run.exitCode, 1) << failing;
            const size_t error = run.err.find("Stackmachine t.zel error (t.zel: " + range + ": " + c.error +
                                              "). Stopping controller.");
            ASSERT_NE(error, std::string::npos) << failing << "\n" << run.err;
            EXPECT_EQ(loggedMoves(run.err.substr(error)), std::vector<std::string>{}) << failing;
            for (const std::string& listing : finitePageLines(dir, failing))
                EXPECT_LT(std::stoul(listing), line - 1) << failing;
        }
    }
}

// A direction whose squared length overflows is still its direction: each
// call with such a vector runs as the call with a short vector of the same
// direction does, to the same path, and the native leaves the same state.
TEST(NcNonFinite, HugeDirectionsActAsTheirShortOnes) {
    const struct {
        const char* huge;
        const char* small;
        const char* then;
    } cases[] = {
        {"transrota(1.0E200, 0, 0, 30)", "transrota(1, 0, 0, 30)", "G1 X1 Y2 Z3\n"},
        {"transrota(0, -3.0E300, 4.0E300, 30)", "transrota(0, -3, 4, 30)", "G1 X1 Y2 Z3\n"},
        {"workingplaneset(1.0E200, 0, 0)", "workingplaneset(1, 0, 0)", "G2 X10 Y0 Z10 J0 K5\n"},
        {"workingplaneset(0, -1.7E308, -1.7E308)", "workingplaneset(0, -1, -1)", "G1 X10 Y0 Z0\n"},
        {"collisionelimination(0, 0, 1.0E200, 5)", "collisionelimination(0, 0, 1, 5)",
         "G1 X20 Y10\nG1 X20 Y0\nG1 X10 Y10\n{ collisionelimination(0, 0, 0, 0); }\n"},
        {"movecircle3d(0, 0, 0, 0, 0, 1.0E200, 90, 0)", "movecircle3d(0, 0, 0, 0, 0, 1, 90, 0)", ""},
        {"movecircle3d(0, 0, 0, 1.0E200, 0, 1.0E200, 90, 0)", "movecircle3d(0, 0, 0, 1, 0, 1, 90, 0)", ""},
        // The normal's image overflows under the scale.
        {"transscale(10); movecircle3d(0, 0, 0, 0, 0, 1.0E308, 90, 0)",
         "transscale(10); movecircle3d(0, 0, 0, 0, 0, 1, 90, 0)", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths[2];
        std::string states[2];
        for (int k = 0; k < 2; ++k) {
            NcRig rig;
            const std::string call = k == 0 ? c.huge : c.small;
            ASSERT_EQ(rig.runOpen("G1 X10 Y0 F100\n{ " + call + "; }\n" + c.then), "") << call;
            const Vec3& plane = rig.processor.planeNormal;
            states[k] = number(plane.x) + " " + number(plane.y) + " " + number(plane.z) + " " +
                        vec3ToString(rig.processor.canvas.collisionNormal) + " depth " +
                        std::to_string(rig.processor.transDepth());
            paths[k] = rig.commands();
        }
        EXPECT_EQ(paths[0], paths[1]) << c.huge;
        EXPECT_EQ(states[0], states[1]) << c.huge;
    }
}

namespace {

// What a G-code block can change, as text: modes, feed, H memory, zero
// offsets, the block serial and the commands delivered.
std::string blockState(NcRig& rig) {
    GProcessorNc2& p = rig.processor;
    std::string text = "units " + std::to_string(p.unitLength) + " " + std::to_string(p.unitAngle) + " " +
                       std::to_string(p.unitTime) + " " + std::to_string(p.unitVelocityLength) + "/" +
                       std::to_string(p.unitVelocityTime) + " reference " + std::to_string(p.reference) +
                       " motion " + std::to_string(p.motionMode) + " feed " + number(p.feed) + " h " +
                       std::to_string(p.hstMemory.count('h')) + " selected " + std::to_string(p.zeroOffsetSelected);
    for (int32_t i = 0; i < 2; ++i)
        text += "\nprogrammable " + zeroOffsetToString(p.zeroOffsetP(i));
    for (int32_t i = 0; i < 4; ++i)
        text += "\nsettable " + zeroOffsetToString(p.zeroOffsetA(i));
    const Point6 at = p.programPosition();
    text += "\nat " + number(at.x) + " " + number(at.y) + " " + number(at.z) + " block " +
            std::to_string(p.streamPosition().major);
    return text + "\nsent\n" + rig.trace();
}

} // namespace

// Words whose unit factor carries a finite value beyond the range, each in
// a block that would also change the H memory and the programming
// reference: the block is refused at its line, naming the word as the
// words that are not finite are named, before it changes anything (a G70
// or G58 of the block included). The factor is the one the block reads the
// word with: its own G70, G71, G700 or G710, the time unit for X and F of a
// dwell, the velocity unit for F otherwise; a G58 or G59 offset, and the
// selection of a settable offset, are refused when their sum with the
// other offsets overflows. Finite neighbours pass.
TEST(NcNonFinite, WordsThatTheirUnitCarriesBeyondTheRangeAreRefusedAtTheirBlock) {
    const struct {
        const char* setup; // lines after the first move
        const char* block;
        const char* error; // null: the block passes
    } cases[] = {
        {"{ unitvelocityset(unitlengthfoot, unittimesecond); }", "G1 X20 F1.0E306", "inf of parameter F"},
        {"{ unitvelocityset(unitlengthfoot, unittimesecond); }", "G1 X20 F1.0E305", nullptr},
        {"{ unitvelocityset(unitlengthfoot, unittimesecond); }", "G710 G1 X20 F1.0E308", nullptr},
        {"{ unitvelocityset(unitlengthmillimeter, unittimemicrosecond); }", "F1.0E303", "inf of parameter F"},
        {"{ unittimeset(unittimeminute); }", "G4 X1.0E307", "inf of parameter X"},
        {"{ unittimeset(unittimehour); }", "G4 F-1.0E305", "-inf of parameter F"},
        {"{ unittimeset(unittimeminute); }", "G4 X1.0E306", nullptr},
        {"{ unitlengthset(unitlengthmeter); }", "G4 X1.0E306", nullptr},
        {"{ unitvelocityset(unitlengthfoot, unittimesecond); }", "G4 F1.0E306", nullptr},
        {"", "G70 G1 X1.0E308", "inf of parameter X"},
        {"{ unitlengthset(unitlengthmeter); }", "G1 Y-1.0E306", "-inf of parameter Y"},
        {"", "G700 G1 Z1.0E308", "inf of parameter Z"},
        {"", "G70 G2 X1 Y0 I1.0E308 J0", "inf of parameter I"},
        {"", "G70 G2 X1 Y0 I0 J-1.0E308", "-inf of parameter J"},
        {"", "G70 G18 G2 X1 Z0 I0 K1.0E308", "inf of parameter K"},
        {"", "G70 G3 X1 Y0 U1.0E308", "inf of parameter U"},
        {"", "G70 G1 X1.0E306", nullptr},
        {"{ unitlengthset(unitlengthinch); }", "G71 G1 X1.0E308", nullptr},
        {"{ unitangleset(unitangleturn); }", "G1 X20 A1.0E308", "inf of parameter A"},
        {"{ unitangleset(unitangleturn); }", "G1 X20 B-1.0E308", "-inf of parameter B"},
        {"{ unitangleset(unitangleturn); }", "G1 X20 C1.0E308", "inf of parameter C"},
        {"{ unitangleset(unitangleturn); }", "G1 X20 C1.0E307", nullptr},
        {"", "G70 G58 X1.0E308 Y0 Z0", "inf of parameter X"},
        {"", "G70 G59 X0 Y0 Z-1.0E308", "-inf of parameter Z"},
        {"", "G70 G58 X1.0E306 Y0 Z0", nullptr},
        {"{ zerooffsetshiftset(54, 0, 1.0E308, 0); }", "G54 G58 X0 Y1.0E308 Z0", "inf of parameter Y"},
        {"{ zerooffsetshiftset(54, 0, 1.0E308, 0); }", "G53 G58 X0 Y1.0E308 Z0", nullptr},
        {"G58 X1.0E308 Y0 Z0\n{ zerooffsetshiftset(55, 1.0E308, 0, 0); }", "G55", "inf of parameter X"},
        {"G58 X1.0E308 Y0 Z0\n{ zerooffsetshiftset(55, 1.0E308, 0, 0); }", "G54", nullptr},
        {"G54\nG58 X1.0E308 Y0 Z0", "{ zerooffsetshiftset(54, 1.0E308, 0, 0); }", "inf of parameter X"},
        {"G54\nG58 X1.0E308 Y0 Z0", "{ zerooffsetshiftset(55, 1.0E308, 0, 0); }", nullptr},
    };
    for (const auto& c : cases) {
        const std::string setup = c.setup, block = c.block;
        const std::string before = "G1 X10 Y0 F100\n" + (setup.empty() ? "" : setup + "\n");
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        NcRig reference;
        ASSERT_EQ(reference.runOpen(before), "") << block;
        const std::string unchanged = blockState(reference);
        NcRig rig;
        const std::string error =
            rig.runOpen(before + (block[0] == '{' ? block : "H3 G91 " + block) + "\nG90 G1 X5\n");
        if (!c.error) {
            EXPECT_EQ(error, "") << block;
            EXPECT_NE(blockState(rig), unchanged) << block;
            continue;
        }
        EXPECT_NE(error.find(": " + std::to_string(line) + "."), std::string::npos) << block << ": " << error;
        EXPECT_NE(error.find(std::string(": Invalid value ") + c.error + ": not a finite number."), std::string::npos)
            << block << ": " << error;
        EXPECT_EQ(blockState(rig), unchanged) << block;
    }
}

// The natives that read positions and offsets out into the program refuse
// a value that the unit carries beyond the range (1e306 mm in micrometres)
// at the call, and write none of their outputs: the program never sees an
// infinity. The same reads in millimetres give the values.
TEST(NcNonFinite, ReadingsThatTheUnitCarriesBeyondTheRangeAreRefusedAtTheCall) {
    const struct {
        const char* before;
        const char* read;
        const char* parameter;
        const char* shown;
    } cases[] = {
        {"}\nG1 X1.0E306 Y0 F100\n{ ", "frameget(x => x, y => y, z => z, a => a, b => b, c => c);", "x", "x"},
        {"zerooffsetshiftset(g := 55, x := 0.0, y := 1.0E306, z := 0.0); ",
         "zerooffsetshift(g := 55, x => x, y => y, z => z);", "y", "y"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        for (const char* unit : {"unitlengthmicrometer", "unitlengthmillimeter"}) {
            const std::string head = std::string("{ VAR x, y, z, a, b, c : LREAL; END_VAR\n") + c.before;
            const std::string program = head + "unitlengthset(" + unit + ");\n" + c.read + "\nprint('read ', " +
                                        c.shown + " / 1.0E300, '$N'); }\nM30\n";
            fileWrite(dir.file("t.zel"), program);
            const ProcessResult run = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
            const bool micro = std::string(unit) == "unitlengthmicrometer";
            if (!micro) {
                EXPECT_EQ(run.exitCode, 0) << program << run.err;
                EXPECT_EQ(run.out, "read 1000000.000000\n") << program;
                continue;
            }
            const size_t readLine = static_cast<size_t>(std::count(head.begin(), head.end(), '\n')) + 2;
            EXPECT_EQ(run.exitCode, 1) << program;
            EXPECT_EQ(run.out, "") << program;
            const std::string line = "Stackmachine t.zel error (t.zel: " + std::to_string(readLine) + ".1-" +
                                     std::to_string(readLine) + "." + std::to_string(std::strlen(c.read)) +
                                     ": Invalid value inf of parameter " + c.parameter + ": not a finite number.)";
            EXPECT_NE(run.err.find(line), std::string::npos) << program << "\n" << run.err;
        }
    }
}
