// NC command kinds: texts, copies, reversed copies and splits.
#include <gtest/gtest.h>

#include "motion/Interpolation.h"
#include "nclink/NCmd.h"

using namespace KwKesto;

namespace {

// Shared by the tests below. The block number 40 and the source range are what a command must
// carry over into its copies.
const BlockContext context{SourceRange({"a.zel", 3, 1, 10, 10, 0}, {"a.zel", 3, 9, 18, 18, 0}), 40.0};
// The printed texts show only the 7 of this position (time=7), so the tests compare the time field
// itself to cover the 0.5 as well.
const StreamPosition when{7, 0.5};

// The straight-line interpolation of the auxiliary axes.
struct Linear : Interpolation {
    // A constant is enough here: the split results expected below follow from interpolate alone.
    double parameterOf(const std::vector<double>&, const std::vector<double>&,
                       const std::vector<double>&) const override {
        return 0.0;
    }
    // Weights the two ends per axis, for example 0 and 8 at t = 0.25 give 0 * 0.75 + 8 * 0.25 = 2.
    // At t = 0 and t = 1 it returns the ends exactly, which the exact comparisons below rely on.
    // The length comes from a, so b must have at least as many values.
    std::vector<double> interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                    double t) const override {
        std::vector<double> r;
        for (size_t i = 0; i < a.size(); ++i)
            r.push_back(a[i] * (1.0 - t) + b[i] * t);
        return r;
    }
};

// Compares the common fields and the text. Data that a kind leaves out of its text, such as the
// payload of NCmdNc2Func, is not covered and needs its own check.
void expectSameBase(const NCmd& copy, const NCmd& original) {
    EXPECT_EQ(copy.time, original.time);
    EXPECT_EQ(copy.snr, original.snr);
    EXPECT_EQ(copy.n, original.n);
    EXPECT_EQ(copy.source.toString(), original.source.toString());
    EXPECT_EQ(copy.toString(), original.toString());
}

} // namespace

// Every row of the table: a fresh command is unnumbered, a clone keeps every
// field (also a number given later), a reversed copy exists exactly for the
// reversible kinds and then equals the command.
TEST(NCmdTest, TableRows) {
    std::vector<std::pair<std::unique_ptr<NCmd>, bool>> rows;
// The two macros turn each row of the included table into one command plus its expected reversible
// flag, so a kind added to the table is tested without a change here. Value kinds are built with 3
// converted to their type.
#define NCMD_PLAIN(Class, text, reversible) rows.emplace_back(std::make_unique<Class>(context, when), reversible);
#define NCMD_VALUE(Class, Type, field, format, PrintType, reversible)                                         \
    rows.emplace_back(std::make_unique<Class>(Type(3), context, when), reversible);
#include "nclink/NCmdKinds.def"
#undef NCMD_PLAIN
#undef NCMD_VALUE
    for (auto& [command, reversible] : rows) {
        // Names the command kind in a failure message, since all rows run through the same checks.
        SCOPED_TRACE(command->toString());
        // All bits set marks a command that the queue has not numbered yet.
        EXPECT_EQ(command->snr, ~uint64_t(0));
        command->snr = 12;
        expectSameBase(*command->clone(), *command);
        auto reversed = command->cloneReversed();
        EXPECT_EQ(reversed != nullptr, reversible);
        if (reversed)
            expectSameBase(*reversed, *command);
    }
}

TEST(NCmdTest, ValueTexts) {
    EXPECT_EQ(NCmdWait(0.5, context, when).toString(), "Wait 0.5");
    EXPECT_EQ(NCmdMFunc(3, context, when).toString(), "MFunc 3");
    // Values are printed with six significant digits, so 1234567 is rounded and switches to
    // exponent form.
    EXPECT_EQ(NCmdMFunc(1234567, context, when).toString(), "MFunc 1.23457e+06");
    EXPECT_EQ(NCmdTool(7, context, when).toString(), "Tool 7");
    // The unsigned tool number is printed as a signed 32-bit value, so 4294967295 shows as -1.
    EXPECT_EQ(NCmdTool(4294967295u, context, when).toString(), "Tool -1");
    EXPECT_EQ(NCmdAccurateStop(context, when).toString(), "AccurateStop");
    // Only the new value 500 is printed; the previous value 0 does not appear in the text.
    EXPECT_EQ(NCmdHst('s', 500, 0, context, when).toString(), "HST s=500");
    EXPECT_EQ(NCmdMsg("tool change", context, when).toString(), "Msg tool change");
    EXPECT_EQ(NCmdNc2Func(Nc2FuncBytes{}, context, when).toString(), "NCmdNc2Func");
    EXPECT_EQ(NCmdSuppressCont({}, {}, context, when).toString(),
              "SuppressCont[0.00,0.00,0.00,0.00,0.00,0.00]");
    EXPECT_EQ(NCmdUpdateaxes({1, 2, 3, 0, 0, 0.5}, {}, context, when).toString(),
              "Updateaxes frame=[1.00,2.00,3.00,0.00,0.00,0.50]");
}

TEST(NCmdTest, HstReversedSwapsValues) {
    NCmdHst hst('h', 500, 0, context, when);
    // Value and previous change places, 500 and 0 becoming 0 and 500, while letter and time stay.
    auto reversed = hst.cloneReversed();
    auto* r = dynamic_cast<NCmdHst*>(reversed.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->letter, 'h');
    EXPECT_EQ(r->value, 0);
    EXPECT_EQ(r->previous, 500);
    EXPECT_EQ(r->time, when);
}

TEST(NCmdTest, CopiesOwnTheirData) {
    Linear linear;
    NCmdNc2Func func(Nc2FuncBytes{29, 0, 0, 0, 0, 0, 0, 0, 1}, context, when);
    auto funcCopy = func.clone();
    // Changing the original after cloning exposes shared storage: the copy must still hold 29.
    func.payload[0] = 6;
    EXPECT_EQ(dynamic_cast<NCmdNc2Func&>(*funcCopy).payload[0], 29);
    EXPECT_EQ(dynamic_cast<NCmdNc2Func&>(*funcCopy).payload[8], 1);
    // The size is 96 although only nine bytes were given, so it does not count the bytes supplied.
    EXPECT_EQ(dynamic_cast<NCmdNc2Func&>(*funcCopy).size(), 96u);
    EXPECT_EQ(func.cloneReversed(), nullptr);

    NCmdUpdateaxes update({1, 2, 3, 0, 0, 0}, {{&linear, {1, 2, 3, 4, 5}}}, context, when);
    auto updateCopy = update.clone();
    // The copy uses the same interpolation pointer as its key but has its own values, so its first
    // value remains 1. Reading it with at() throws if the key is missing, where the index operator
    // would insert an entry.
    update.values[&linear][0] = 9;
    EXPECT_EQ(dynamic_cast<NCmdUpdateaxes&>(*updateCopy).values.at(&linear)[0], 1);
    EXPECT_EQ(update.cloneReversed(), nullptr);
    EXPECT_EQ(NCmdSuppressCont({}, {}, context, when).cloneReversed(), nullptr);
    EXPECT_EQ(NCmdMsg("m", context, when).cloneReversed(), nullptr);

    NCmdGeo geo(std::make_unique<GeoLine>(Point6{0, 0, 0}, Point6{10, 0, 0}, MotionAttributes{5, 0}, context, when));
    auto geoCopy = geo.clone();
    // The command owns its element through a pointer, so a clone has to copy the element itself.
    // With a shared element the copy's text would end at 20 instead of 10.
    geo.geo->to.x = 20;
    EXPECT_EQ(geoCopy->toString(),
              "Line time=7 from=[0.00,0.00,0.00,0.00,0.00,0.00] to=[10.00,0.00,0.00,0.00,0.00,0.00]");
}

TEST(NCmdTest, GeoTakesElementTimeAndContext) {
    // The command is given no time or context of its own; both come from the element.
    NCmdGeo geo(std::make_unique<GeoLine>(Point6{0, 0, 0, 1, 0, 0}, Point6{8, 0, 0, 2, 0, 0}, MotionAttributes{5, 0},
                                          context, when));
    EXPECT_EQ(geo.time, when);
    EXPECT_EQ(geo.n, 40.0);
    EXPECT_EQ(geo.source.toString(), context.source.toString());
    // Set before reversing and splitting, since both results must carry the number over.
    geo.snr = 4;

    auto reversed = geo.cloneReversed();
    auto& r = dynamic_cast<NCmdGeo&>(*reversed);
    EXPECT_EQ(r.geo->from, (Point6{8, 0, 0, 2, 0, 0}));
    EXPECT_EQ(r.geo->to, (Point6{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(r.snr, 4u);

    // The start moves to x = 0 + 0.25 * 8 = 2. The fourth component is not interpolated: the piece
    // starts with 1, not 1.25, and ends with 2.
    auto piece = geo.split(0.25, 1.0);
    EXPECT_EQ(piece->geo->from, (Point6{2, 0, 0, 1, 0, 0}));
    EXPECT_EQ(piece->geo->to, (Point6{8, 0, 0, 2, 0, 0}));
    EXPECT_EQ(piece->snr, 4u);
    EXPECT_EQ(piece->time, when);
    EXPECT_EQ(geo.geo->from.x, 0.0); // the split command is unchanged
}

TEST(NCmdTest, Interpolate) {
    Linear linear;
    NCmdInterpolate move(&linear, {0, 1.5}, {8, 2}, 100, context, {4, 0});
    EXPECT_EQ(move.toString(), "Interpolate time=4 from=[0, 1.5] to=[8, 2] speed=100");
    move.snr = 9;

    // The second axis starts at 1.5 * 0.75 + 2 * 0.25 = 1.625. Speed, number and time are carried
    // over unchanged.
    auto piece = move.split(0.25, 1.0);
    EXPECT_EQ(piece->from, (std::vector<double>{2, 1.625}));
    EXPECT_EQ(piece->to, (std::vector<double>{8, 2}));
    EXPECT_EQ(piece->speed, 100);
    EXPECT_EQ(piece->snr, 9u);
    EXPECT_EQ(piece->time, (StreamPosition{4, 0}));

    // Reversing swaps the two ends only. The full ends in the text also show that the split left
    // the original move alone.
    auto reversed = move.cloneReversed();
    EXPECT_EQ(reversed->toString(), "Interpolate time=4 from=[8, 2] to=[0, 1.5] speed=100");
}

// Parameters beyond 0..1 or in reverse order never extrapolate or reverse a
// split piece.
TEST(NCmdTest, InterpolateSplitClamps) {
    Linear linear;
    NCmdInterpolate move(&linear, {0}, {8}, 100, context, when);
    // On a move from 0 to 8, equal parameters give a piece without length, and -0.5 to 1.5 is cut
    // to the whole move. For 0.75 and 0.25 the end is raised to the start, so both are 8 * 0.75 =
    // 6. NaN counts as 0 for the start and as 1 for the end.
    struct Case {
        double t0, t1, from, to;
    } cases[] = {{1.0, 1.0, 8, 8}, {-0.5, 1.5, 0, 8}, {0.75, 0.25, 6, 6}, {NAN, NAN, 0, 8}};
    for (const Case& c : cases) {
        auto piece = move.split(c.t0, c.t1);
        EXPECT_EQ(piece->from[0], c.from) << c.t0 << " " << c.t1;
        EXPECT_EQ(piece->to[0], c.to) << c.t0 << " " << c.t1;
    }
}
