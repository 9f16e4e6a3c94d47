// The auxiliary axes: where a value set lies between two others, values at
// a fraction, moves queued from the current values, and the queue's split
// of such a move.
#include <gtest/gtest.h>

#include "motion/InterpolationLinear.h"
#include "nclink/NCmdQueue.h"
#include "nclink/RecordingNInterface.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

struct AxesRig {
    AxesRig() {
        for (const char* name : {"q1", "q2", "q3", "q4", "q5"})
            axes.push_back(space.add(name));
        queue.nInterfaceSet(&recorder);
    }
    Space space;
    std::vector<Space::Entry*> axes;
    RecordingNInterface recorder;
    NCmdQueue queue;
};

} // namespace

TEST(Interpolation, ParameterAndValues) {
    AxesRig rig;
    InterpolationLinear q(rig.queue, rig.axes);
    using V = std::vector<double>;
    const V a{0, 0, 0, 0, 0}, b{10, 0, 0, 0, 0};
    EXPECT_EQ(q.parameterOf(a, b, V{5, 7, 0, 0, 0}), 0.5);
    EXPECT_EQ(q.parameterOf(a, b, V{-3, 0, 0, 0, 0}), 0.0);
    EXPECT_EQ(q.parameterOf(a, b, V{12, 0, 0, 0, 0}), 1.0);
    // Ends closer than 1e-6 (squared distance): the middle.
    EXPECT_EQ(q.parameterOf(a, a, V{3, 0, 0, 0, 0}), 0.5);
    EXPECT_EQ(q.parameterOf(a, V{0.0005, 0, 0, 0, 0}, V{0, 0, 0, 0, 0}), 0.5);
    EXPECT_EQ(q.interpolate(a, b, 0.0), a);
    EXPECT_EQ(q.interpolate(a, b, 1.0), b);
    EXPECT_EQ(q.interpolate(V{0, 4, 0, 0, 0}, V{8, 0, 0, 0, 0}, 0.25), (V{2, 3, 0, 0, 0}));
}

TEST(Interpolation, MovesStartWhereTheLastOneEnded) {
    AxesRig rig;
    InterpolationLinear q(rig.queue, rig.axes);
    EXPECT_EQ(q.values(), (std::vector<double>(5, 0.0)));
    q.moveTo({1, 2, 3, 4, 5}, BlockContext{}, StreamPosition{1, 0.0}, 10);
    q.moveTo({2, 2, 2, 2, 2}, BlockContext{}, StreamPosition{1, 0.0}, 20);
    EXPECT_EQ(q.values(), (std::vector<double>{2, 2, 2, 2, 2}));
    rig.queue.deliverUpTo({2, blockBoundary});
    ASSERT_EQ(rig.recorder.delivered.size(), 2u);
    auto* second = dynamic_cast<const NCmdInterpolate*>(rig.recorder.delivered[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->from, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(second->interpolation, &q);
    // The queue cuts a move at fractions of it.
    EXPECT_EQ(second->split(0.0, 0.5)->to, (std::vector<double>{1.5, 2, 2.5, 3, 3.5}));
    q.setPosition({7, 7, 7, 7, 7});
    q.setPosition(q.values());
    EXPECT_EQ(q.values(), (std::vector<double>(5, 7.0)));
}
