// Every error of the NC natives through the built zel: the machine stops
// with the message and the range of the call, and the run exits 1.
#include <gtest/gtest.h>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

// The text between "error (" and "). Stopping controller." of the machine's
// error line, or the whole standard error when there is none.
std::string machineError(const std::string& err) {
    const std::string open = "Stackmachine t.zel error (", close = "). Stopping controller.";
    const size_t begin = err.find(open);
    const size_t end = err.find(close, begin);
    if (begin == std::string::npos || end == std::string::npos)
        return err;
    return err.substr(begin + open.size(), end - begin - open.size());
}

// A parallel path holds the path back from line 3 on.
const std::string held = "G1 X0 Y0 F100\n{ trcset(0, 0, 1, 0, 0, 0, 0, 0, 0); }\nG1 X10\n";

} // namespace

TEST(NcErrors, EachNativeStopsTheMachineAtItsCall) {
    struct Case {
        std::string source;
        const char* error;
    } cases[] = {
        {"{ transrota(0, 0, 0, 90); }\n",
         "t.zel: 1.3-1.25: Invalid rotation-axis [0.00,0.00,0.00] in function 'transrota'."},
        {"{ transscale(0); }\n", "t.zel: 1.3-1.16: Factor for scaling must be non-zero"},
        {"{ transscalexyz(1, 0, 1); }\n", "t.zel: 1.3-1.25: All factors for scaling must be non-zero"},
        {"{ transscaleaxis(3, 0); }\n", "t.zel: 1.3-1.23: Invalid axis number"},
        {"{ transscaleaxis(1, 0); }\n", "t.zel: 1.3-1.23: Factor for scaling must be non-zero"},
        {"{ transpop(); }\n", "t.zel: 1.3-1.13: Invalid pop on empty transformation-stack in 'transpop'"},
        {"{ transrotz(1); transrestore(2); }\n",
         "t.zel: 1.17-1.32: The transformation-stack of depth 1 can not be reduced to depth 2 in function "
         "'transrestore'."},
        // Scales whose product underflows to 0.
        {"{ VAR x, y, z, a, b, c : LREAL; END_VAR transscale(1.0E-110);\n"
         "frameget(x => x, y => y, z => z, a => a, b => b, c => c); }\n",
         "t.zel: 2.1-2.57: Matrix can not be inverted"},
        // Scales whose determinant overflows: the inverse would be 0 (the
        // unprogrammed Y would move to 0) or NaN.
        {"G1 X1 Y1 F100\n{ transscale(1.0E103); }\nG1 X2\n", "t.zel: 3.1-3.8: Matrix can not be inverted"},
        {"G1 X1 Y1 F100\n{ transscale(1.0E155); }\nG1 X2\n", "t.zel: 3.1-3.8: Matrix can not be inverted"},
        {"{ axisdynamicsset(8, 1, 1, 1); }\n",
         "t.zel: 1.3-1.30: Invalid axis number 8 in axisdynamicsSet. Should be in range 0 to 7."},
        {"{ movecircle3d(0, 0, 0, 0, 0, 0, 90, 0); }\n", "t.zel: 1.3-1.40: Invalid normal of circular movement"},
        {"{ transscalexyz(1, 2, 1); movecircle3d(0, 0, 0, 0, 0, 1, 90, 0); }\n",
         "t.zel: 1.27-1.64: Invalid circular movement in non-square plane"},
        // The limit is in millimetres under any length unit: 0.8 mm fails 0.5.
        {"G1 X10 Y0 F100\n{ unitlengthset(unitlengthinch); centerpointcorrectionlimitset(0.5); "
         "unitlengthset(unitlengthmillimeter); }\nG2 X-10 Y0 I-9.6 J0\n",
         "t.zel: 3.1-3.22: Difference between start-radius (9.6000) and end-radius (10.4000) exceeds limit (0.5000)."},
        // Without the correction the programmed centre stays, and the arc's
        // own check refuses the two radii.
        {"G1 X10 Y0 F100\n{ centerpointcorrectionset(FALSE); }\nG2 X-10.05 Y0 I-10 J0\n",
         "t.zel: 3.1-3.24: Inconsistent radii (10.000000 != 10.050000) in definition of helix"},
        {"{ print(rget(-1)); }\n", "t.zel: 1.9-1.17: Invalid R-parameter r-1"},
        {"{ rset(1000, 1.0); }\n", "t.zel: 1.3-1.18: Invalid R-parameter r1000"},
        {"{ deldtg(); }\nG90\n", "t.zel: 2.1-2.6: Invalid DelDtg without any kind of movement"},
        {held + "{ sync(); }\n",
         "t.zel: 4.3-4.9: Invalid invocation of SYNC during stalling of command processing, e.g. active tool "
         "radius compensation (TRC)."},
        {held + "{ wait(); }\n",
         "t.zel: 4.3-4.9: Invalid invocation of WAIT during stalling of command processing, e.g. active tool "
         "radius compensation (TRC)."},
        {held + "{ queryaxes(); }\n",
         "t.zel: 4.3-4.14: Invalid invocation of QUERYAXES during stalling of command processing, e.g. active tool "
         "radius compensation (TRC)."},
        {"{ toolset(0, 1, tooltypemill, 1, 1, 0, 0, 0, 0, 0); }\n",
         "t.zel: 1.3-1.51: Invalid tool-index 0. Should be in range 1 to 255."},
        {"{ print(toolparam(0, 2)); }\n", "t.zel: 1.9-1.24: Invalid tool-index 0. Should be in range 1 to 255."},
        {"{ print(toolparam(1, 16)); }\n", "t.zel: 1.9-1.25: Invalid parameter-index 15. Should be in range 1 to 14."},
        {"{ toolparamset(1, 255, 1); }\n",
         "t.zel: 1.3-1.26: Invalid parameter-index 254. Should be in range 1 to 14."},
        // A type set by column that a D word then refuses.
        {"{ toolparamset(1, 1, 30); }\nD1\n", "t.zel: 2.1-2.5: Invalid tool type '30'."},
        {"{ workingplaneset(0, 0, 0.0000001); }\n", "t.zel: 1.3-1.35: Invalid workingplane normal vector."},
        {"{ VAR x, y, z : LREAL; END_VAR zerooffsetshift(g := 53, x => x, y => y, z => z); }\n",
         "t.zel: 1.32-1.80: Invalid G-Code G53 in function 'zerooffsetshift'. The G-Code must be one of G54 to G57."},
        {"{ zerooffsetshiftset(58, 1, 2, 3); }\n",
         "t.zel: 1.3-1.34: Invalid G-Code G58 in function 'zerooffsetshiftset'. The G-Code must be one of G54 to "
         "G57."},
        // An approach or depart arc of negative radius or sweep.
        {"{ trcapproachdepartset(-4, 90, 4, 90); }\n",
         "t.zel: 1.3-1.38: Invalid value -4 of parameter approachradius: must be 0 or more."},
        {"{ trcset(0, 0, 2, 0, 4, 90, 4, -0.5, -1); }\n",
         "t.zel: 1.3-1.41: Invalid value -0.5 of parameter departangle: must be 0 or more."},
        {"{ VAR q : trcparamtype; END_VAR q := trcparam(); q.approachangle := -90; trcparamset(q); }\n",
         "t.zel: 1.74-1.88: Invalid value -90 of parameter param.approachangle: must be 0 or more."},
    };
    TempDir dir;
    for (const Case& c : cases) {
        fileWrite(dir.file("t.zel"), c.source);
        const ProcessResult run = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.source;
        EXPECT_EQ(machineError(run.err), c.error) << c.source;
    }
}
