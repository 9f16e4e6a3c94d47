// The registration of the NC natives for one compilation: the types and
// the 80 natives in their order with their parameters, the binding of each
// compilation's natives to its own channel, the natives' lifetime with the
// code that calls them, and the refusal of a unit value that its
// enumeration does not have.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "NcRig.h"
#include "functions/SectionNatives.h"
#include "model/SymbolTable.h"
#include "ncfunctions/UnitNatives.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// The registration test looks each of these up in the symbol table. The resulting pointers let
// signature() print a type by its declared name; without them the trcparamtype parameter of
// trcparamset would appear as its whole field list.
const char* const typeNames[] = {"unitlength", "unitangle", "unittime", "feedmodetype", "feedinterpolationtype",
                                 "tooltype", "smoothingmaintype", "smoothingsubtype", "referencetype",
                                 "trcparamtype"};

// "name(a, b, out c) : result", types named by their declared names.
std::string signature(const FunctionNative& native, const std::map<const Type*, std::string>& names) {
    // The lookup goes by pointer, so a type matches through its identity in the symbol table and
    // not through its text. A type that is not in the map, such as lreal, falls back to its own
    // name().
    auto typeName = [&](const Type* type) {
        auto it = names.find(type);
        return it != names.end() ? it->second : type->name();
    };
    std::string text = native.name + "(";
    // Empty for the first parameter and a comma after it, so a native without parameters yields
    // "sync() : <void>" and no stray comma appears.
    const char* separator = "";
    for (const Variable* parameter : native.frame()->variables()) {
        // The frame can also hold a variable named like the function itself. It is no parameter,
        // so it is left out here; the result type is printed after the colon instead.
        if (parameter->name() == native.name)
            continue;
        text += separator;
        // The parentheses are needed: + binds tighter than ?:, so without them the name and type
        // would belong to the else branch and an output parameter would print as "out " alone.
        text += (parameter->flags() & varOutput ? "out " : "") + parameter->name() + ":" + typeName(parameter->type());
        separator = ", ";
    }
    return text + ") : " + typeName(native.result());
}

} // namespace

// The section natives go into the vector first and the processor appends its own behind them, so
// the order of the two calls fixes the indexes used below: 0 to 2 come from the sections, 3 onward
// from the processor.
TEST(NcRegistration, TypesAndNativesInOrder) {
    RecordingNInterface recorder;
    GProcessorNc2 processor(&recorder);
    SymbolTable table;
    std::vector<FunctionNative*> natives;
    registerSectionFunctions(natives);
    processor.registerNatives(table, natives);

    std::map<const Type*, std::string> names;
    for (const char* name : typeNames) {
        Type* type = table.types()->lookup(name);
        // An unknown name ends the test here, before a null pointer becomes a key in the map or
        // the lambda below calls asEnum() on it.
        ASSERT_NE(type, nullptr) << name;
        names[type] = name;
    }
    // Values in declaration order, the first one the default.
    auto values = [&](const char* name) {
        const TypeEnum* type = table.types()->lookup(name)->asEnum();
        // The enumeration hands out its entries by name. Keying them again by number makes the
        // text independent of that order, and the numbers then rise in the order in which the
        // values are declared.
        std::map<int32_t, std::string> byValue;
        for (const auto& [value, entry] : type->values())
            byValue[entry->value()] = value;
        // The first value is printed apart from the list, so a changed default shows even when
        // names and numbers stay the same.
        std::string text = type->firstValue()->name() + ":";
        for (const auto& [number, value] : byValue)
            text += " " + value + "=" + std::to_string(number);
        return text;
    };
    EXPECT_EQ(values("unitlength"), "unitlengthmeter: unitlengthmeter=0 unitlengthcentimeter=1 "
                                    "unitlengthmillimeter=2 unitlengthmicrometer=3 unitlengthnanometer=4 "
                                    "unitlengthinch=5 unitlengthfoot=6");
    // These numbers start at 10 and leave a gap, and smoothingsubtype starts at 1. The check
    // therefore pins the numbers themselves, which a program may see, and not just the positions.
    EXPECT_EQ(values("tooltype"), "tooltypedrill: tooltypedrill=10 tooltypemill=20");
    EXPECT_EQ(values("smoothingsubtype"),
              "smoothingradius: smoothingradius=1 smoothingdistance=2 smoothingadaptive=3");
    // A struct type is named by its fields, so this one comparison covers their names, order and
    // types. The limit is ulint here, while the native trcset declares its own limit as int.
    EXPECT_EQ(table.types()->lookup("trcparamtype")->name(),
              "Struct (approachradius:lreal; approachangle:lreal; departradius:lreal; departangle:lreal; "
              "offset:lreal; limit:ulint)");

    // Three section natives plus the 80 compared below. A wrong count must stop the test, since
    // the next check reads natives[0] without asking whether it exists.
    ASSERT_EQ(natives.size(), 83u);
    EXPECT_EQ(natives[0]->name, "currentldt");
    std::vector<std::string> got;
    for (size_t i = 3; i < natives.size(); ++i)
        got.push_back(signature(*natives[i], names));
    // Whole vectors are compared, so a native that is added, removed or moved fails the test even
    // if its signature is right. Neighbouring literals without a comma between them join into one
    // entry, as in transhistory, so a comma put inside such a group would split it in two.
    const std::vector<std::string> expected = {
        "unitlengthcur() : unitlength",
        "unitlengthset(unitlength:unitlength) : <void>",
        "unitanglecur() : unitangle",
        "unitangleset(unitangle:unitangle) : <void>",
        "unittimecur() : unittime",
        "unittimeset(unittime:unittime) : <void>",
        "unitvelocitylengthcur() : unitlength",
        "unitvelocitytimecur() : unittime",
        "unitvelocityset(unitlength:unitlength, unittime:unittime) : <void>",
        "transrotx(angle:lreal) : <void>",
        "transroty(angle:lreal) : <void>",
        "transrotz(angle:lreal) : <void>",
        "transrota(x:lreal, y:lreal, z:lreal, angle:lreal) : <void>",
        "transmirrorx() : <void>",
        "transmirrory() : <void>",
        "transmirrorz() : <void>",
        "transscale(factor:lreal) : <void>",
        "transscalexyz(x:lreal, y:lreal, z:lreal) : <void>",
        "transscaleaxis(axisno:udint, factor:lreal) : <void>",
        "transtranslate(x:lreal, y:lreal, z:lreal) : <void>",
        "transpop() : <void>",
        "transdepth() : uint",
        "transrestore(depth:uint) : <void>",
        "transhistoryactiveset(active:bool) : <void>",
        "transhistory(major:ulint, minor:lreal, out azosx:lreal, out azosy:lreal, out azosz:lreal, "
        "out pzos0x:lreal, out pzos0y:lreal, out pzos0z:lreal, out pzos1x:lreal, out pzos1y:lreal, "
        "out pzos1z:lreal, out rotx:lreal, out roty:lreal, out rotz:lreal) : <void>",
        "transhistorytime(out major:ulint, out minor:lreal) : <void>",
        "movecircle3d(cx:lreal, cy:lreal, cz:lreal, nx:lreal, ny:lreal, nz:lreal, angle:lreal, height:lreal) "
        ": <void>",
        "feedmodeset(feedmode:feedmodetype) : <void>",
        "centerpointcorrectionset(on:bool) : <void>",
        "centerpointcorrectionlimitset(limit:lreal) : <void>",
        "feedinterpolationset(feedinterpolation:feedinterpolationtype) : <void>",
        "frameget(out x:lreal, out y:lreal, out z:lreal, out a:lreal, out b:lreal, out c:lreal) : <void>",
        "qaxisget(out q1:lreal, out q2:lreal, out q3:lreal, out q4:lreal, out q5:lreal) : <void>",
        "trcset(nx:lreal, ny:lreal, nz:lreal, offset:lreal, approachradius:lreal, approachangle:lreal, "
        "departradius:lreal, departangle:lreal, limit:int) : <void>",
        "collisionelimination(nx:lreal, ny:lreal, nz:lreal, limit:ulint) : <void>",
        "collisioneliminationflush() : <void>",
        "msg(str:string[255]) : <void>",
        "toolparamset(tidx:usint, col:usint, val:lreal) : <void>",
        "toolset(index:usint, nr:int, tooltype:tooltype, length:lreal, radius:lreal, lengthadd:lreal, "
        "radiusadd:lreal, offsetx:lreal, offsety:lreal, offsetz:lreal) : <void>",
        "toolparam(tidx:usint, col:usint) : lreal",
        "sync() : <void>",
        "wait() : <void>",
        "queryaxes() : <void>",
        "workingplaneset(x:lreal, y:lreal, z:lreal) : <void>",
        "workingplaneget(out x:lreal, out y:lreal, out z:lreal) : <void>",
        "zerooffsetshift(g:usint, out x:lreal, out y:lreal, out z:lreal) : <void>",
        "zerooffsetshiftset(g:usint, x:lreal, y:lreal, z:lreal) : <void>",
        "disablemask() : lword",
        "disablemaskset(mask:lword) : <void>",
        "trcapproachdepartset(approachradius:lreal, approachangle:lreal, departradius:lreal, "
        "departangle:lreal) : <void>",
        "trcoffsetset(offset:lreal) : <void>",
        "trclimitset(limit:ulint) : <void>",
        "gsin(angle:lreal) : lreal",
        "gcos(angle:lreal) : lreal",
        "gtan(angle:lreal) : lreal",
        "gasin(val:lreal) : lreal",
        "gacos(val:lreal) : lreal",
        "gatan(val:lreal) : lreal",
        "gatan2(y:lreal, x:lreal) : lreal",
        "transbspline(breakangle:lreal, breaklength:lreal, linemergediff:lreal, linebreakangle:lreal, "
        "linebreaklength:lreal, mergediff:lreal) : lreal",
        "movebezier3(x:lreal, y:lreal, z:lreal, cx1:lreal, cy1:lreal, cz1:lreal, cx2:lreal, cy2:lreal, "
        "cz2:lreal) : lreal",
        "movebezier5(x:lreal, y:lreal, z:lreal, cx1:lreal, cy1:lreal, cz1:lreal, cx2:lreal, cy2:lreal, "
        "cz2:lreal, cx3:lreal, cy3:lreal, cz3:lreal, cx4:lreal, cy4:lreal, cz4:lreal) : lreal",
        "autoaccuratestopset(angle:lreal) : <void>",
        "runfile(path:string[255]) : <void>",
        "smoothingset(maintype:smoothingmaintype, subtype:smoothingsubtype, value:lreal) : <void>",
        "dynoverrideset(value:lreal) : <void>",
        "programmingreferenceget() : referencetype",
        "programmingreferenceset(value:referencetype) : <void>",
        "circlecenterreferenceget() : referencetype",
        "circlecenterreferenceset(value:referencetype) : <void>",
        "trcparam() : trcparamtype",
        "trcparamset(param:trcparamtype) : trcparamtype",
        "deldtg() : <void>",
        "rget(index:lint) : lreal",
        "rset(index:lint, value:lreal) : <void>",
        "historylimitset(limit:lint) : <void>",
        "historyreplay(first:lint, x1:lreal, y1:lreal, z1:lreal, q11:lreal, q21:lreal, q31:lreal, q41:lreal, "
        "q51:lreal, last:lint, x2:lreal, y2:lreal, z2:lreal, q12:lreal, q22:lreal, q32:lreal, q42:lreal, "
        "q52:lreal, forward:bool) : <void>",
        "suppressuntil(n:lint, serial:lint, fraction:lreal, wait:bool, all:bool) : <void>",
        "axisdynamicsset(axisno:udint, acc:lreal, dec:lreal, jerk:lreal) : <void>",
        "pathdynamicsset(acc:lreal, dec:lreal, jerk:lreal) : <void>",
    };
    EXPECT_EQ(got, expected);
    // This loop covers the section natives as well: runfile must be the one native in the vector
    // that asks for an extra address word.
    for (FunctionNative* native : natives)
        EXPECT_EQ(native->extraAddressWord(), native->name == "runfile") << native->name;
    // No code was compiled against these natives and the vector holds plain pointers, so the test
    // deletes them itself, while the symbol table and the processor still exist.
    for (FunctionNative* native : natives)
        delete native;
}

// Each file is a channel of its own: a unit and a rotation set by one
// program do not reach the other, although both registered the same
// natives. The page samples 0.1 mm steps, the end left to the next element.
TEST(NcRegistration, EachCompilationActsOnItsOwnChannel) {
    TempDir dir;
    fileWrite(dir.file("a.zel"), "{ unitlengthset(unitlengthinch); transrotz(90); }\nG1 X1 F100\n");
    fileWrite(dir.file("b.zel"), "G1 X1 F100\n");
    // Both files go through a single run of the program, with a.zel first, so a setting that
    // leaked from it would show in the page of b.zel.
    const ProcessResult run = zelRun({"nif=html", "file=a.zel,b.zel", "searchpath=./"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Cuts out the last row before the end marker: from behind the tab that starts the row up to
    // the comma that closes it. If the marker is missing, end is npos and the rest of the page
    // after its last tab comes back, which fails the comparison instead of reading out of range.
    auto lastVertex = [&](const std::string& page) {
        const std::string text = fileRead(dir.file(page));
        const size_t end = text.find(",\n\t]; /* VERTICES_END */");
        return text.substr(text.rfind('\t', end) + 1, end - text.rfind('\t', end) - 1);
    };
    // One inch is 25.4 mm, divided into 255 equal steps, so the last sample lies at 25.4 * 254 /
    // 255 = 25.3004. The rotation by 90 degrees turns X into Y; the tiny X is 25.3004 times the
    // cosine of 90 degrees in double precision, about 6.12e-17.
    EXPECT_EQ(lastVertex("a.zel.html"), "1.5492e-15,  25.3004,  0");
    // One millimetre in 11 steps gives 10 / 11 = 0.909091, still along X. With the inch or the
    // rotation of a.zel in force, the length or the axis would differ.
    EXPECT_EQ(lastVertex("b.zel.html"), "0.909091,  0,  0");
}

// The natives a program calls live on with its code, one reference per
// call instruction; the others are gone once the compilation is over.
TEST(NcRegistration, NativesLiveWithTheirCalls) {
    NcRig rig;
    ASSERT_EQ(rig.run("{ VAR v : LREAL; END_VAR v := gsin(30) + gsin(60); transrotz(v); }\n"), "");
    // Keyed by name, so the two calls of gsin write the same entry twice. The 2 expected below is
    // thus the native's own reference count and not a tally made by this loop.
    std::map<std::string, uint32_t> references;
    for (size_t i = 0; i < rig.machine.code().size(); ++i)
        if (auto* call = dynamic_cast<const CmdCallNative*>(rig.machine.code().item(i)->asCmd()))
            references[call->native()->name] = call->native()->references();
    // Comparing the whole map also shows that the code calls no third native.
    EXPECT_EQ(references, (std::map<std::string, uint32_t>{{"gsin", 2}, {"transrotz", 1}}));
}

// A unit value outside its enumeration can only come from memory written
// as an integer; each setter of a length, angle or time unit, and both of
// the velocity's, refuses the first value past its table instead of
// indexing beyond it, and changes nothing; the last value in the table is
// taken.
TEST(NcRegistration, UnitSetterRefusesAValueOutsideItsEnumeration) {
    RecordingNInterface recorder;
    GProcessorNc2 processor(&recorder);
    SymbolTable table;
    std::vector<FunctionNative*> natives;
    processor.registerNatives(table, natives);
    std::map<std::string, FunctionNative*> byName;
    for (FunctionNative* native : natives)
        byName[native->name] = native;
    Stackmachine machine;
    // The machine runs no program here, so the stack pointer is put at the base by hand before
    // arguments are pushed.
    machine.spSet(machine.stackBase());
    // The refusals must stand before the accepted values: each refusal checks that the processor
    // still has its initial units, which the last three cases change. Values count from 0, so the
    // count itself is the first invalid one: 7 for a length whose last value is 6. The velocity
    // cases pair a valid value with an invalid one, so the message must name the right parameter.
    const struct {
        const char* native;
        std::vector<uint32_t> values; // in declaration order
        const char* refused;          // the message's start, or null when taken
    } cases[] = {
        {"unitlengthset", {unitLengthCount}, "Invalid value 7 for parameter 'unitlength'"},
        {"unitangleset", {unitAngleCount}, "Invalid value 4 for parameter 'unitangle'"},
        {"unittimeset", {unitTimeCount}, "Invalid value 5 for parameter 'unittime'"},
        {"unitvelocityset", {unitLengthCount, unitMinute}, "Invalid value 7 for parameter 'unitlength'"},
        {"unitvelocityset", {unitMillimeter, unitTimeCount}, "Invalid value 5 for parameter 'unittime'"},
        {"unitlengthset", {unitLengthCount - 1}, nullptr},
        {"unitangleset", {unitAngleCount - 1}, nullptr},
        {"unittimeset", {unitTimeCount - 1}, nullptr},
    };
    for (const auto& c : cases) {
        for (uint32_t value : c.values)
            machine.push<st::U32>(value);
        // at() throws for a name that was not registered, where operator[] would insert a null
        // pointer to be dereferenced.
        FunctionNative& native = *byName.at(c.native);
        if (!c.refused) {
            native.execute(machine, SourceRange());
        } else {
            try {
                native.execute(machine, SourceRange());
                // Reached when the native returns without throwing. It records the failure and
                // goes on, so the unit checks and the remaining cases still run.
                ADD_FAILURE() << c.native;
            } catch (const ExceptionRuntime& e) {
                EXPECT_EQ(e.message(), std::string(c.refused) + " in function '" + c.native + "'.");
            }
            // The velocity has its own length and time unit, apart from the plain ones. All five
            // are checked after each refusal, so a setter that wrote to the wrong one would show
            // as well.
            EXPECT_EQ(processor.unitLength, unitMillimeter) << c.native;
            EXPECT_EQ(processor.unitAngle, unitDegree) << c.native;
            EXPECT_EQ(processor.unitTime, unitSecond) << c.native;
            EXPECT_EQ(processor.unitVelocityLength, unitMillimeter) << c.native;
            EXPECT_EQ(processor.unitVelocityTime, unitMinute) << c.native;
        }
        // Drops whatever the call left on the stack, including after an exception, so the next
        // case finds its arguments at the base again.
        machine.spSet(machine.stackBase());
    }
    // The three accepted calls ran last, so their values remain: 6, 3 and 4, each the highest of
    // its enumeration.
    EXPECT_EQ(processor.unitLength, unitLengthCount - 1);
    EXPECT_EQ(processor.unitAngle, unitAngleCount - 1);
    EXPECT_EQ(processor.unitTime, unitTimeCount - 1);
    for (FunctionNative* native : natives)
        delete native;
}
