// Circle definitions through blocks: G2/G3 by centre and by radius, G303
// through an intermediate point, helices, centre-point correction, the
// circle-centre reference, and every message of a rejected circle.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "MotionExpect.h"
#include "ProcessorRig.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

constexpr double circlePi = std::numbers::pi;

struct CircleCase {
    const char* blocks; // blocks separated by ";", the last one the circle
    const char* expected; // the element's trace, or the error's message
    std::function<void(GProcessorNc2&)> setup = nullptr;
};

std::string circleOf(const CircleCase& c) {
    ProcessorRig rig;
    if (c.setup)
        c.setup(rig.processor);
    std::string blocks = c.blocks;
    std::string error = runtimeMessage([&] {
        size_t at = 0;
        for (size_t end; (end = blocks.find(';', at)) != std::string::npos; at = end + 1)
            rig.block(blocks.substr(at, end - at));
        rig.block(blocks.substr(at));
    });
    if (error != "(no error)")
        return error;
    std::vector<const Geo*> geos = deliveredGeos(rig.recorder);
    return geos.empty() ? "(no element)" : geoTrace(*geos.back());
}

} // namespace

TEST(Circle, Definitions) {
    const CircleCase cases[] = {
        // By centre, relative to the start (the default).
        {"g=2 x=10 i=5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 1.000) "
                         "a=-3.142 h=0.000 F0.000"},
        {"g=3 x=10 i=5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 1.000) "
                         "a=3.142 h=0.000 F0.000"},
        {"g=2 x=0 i=5", "Helix (0.000 0.000 0.000)->(0.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 1.000) "
                        "a=-6.283 h=0.000 F0.000"},
        {"g=3 x=0 i=5", "Helix (0.000 0.000 0.000)->(0.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 1.000) "
                        "a=6.283 h=0.000 F0.000"},
        {"g=3 x=5 y=5 i=5", "Helix (0.000 0.000 0.000)->(5.000 5.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 "
                            "1.000) a=4.712 h=0.000 F0.000"},
        {"g=2 x=5 y=5 i=5", "Helix (0.000 0.000 0.000)->(5.000 5.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 "
                            "1.000) a=-1.571 h=0.000 F0.000"},
        // By radius: the half circle either way, then the short and the long arc.
        {"g=2 x=10 u=5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 1.000) "
                         "a=-3.142 h=0.000 F0.000"},
        {"g=2 x=10 u=-5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 "
                          "1.000) a=-3.142 h=0.000 F0.000"},
        {"g=3 x=10 u=10", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 8.660 0.000) n(0.000 0.000 "
                          "1.000) a=1.047 h=0.000 F0.000"},
        {"g=3 x=10 u=-10", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 -8.660 0.000) n(0.000 0.000 "
                           "1.000) a=5.236 h=0.000 F0.000"},
        {"g=2 x=10 u=10", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 -8.660 0.000) n(0.000 0.000 "
                          "1.000) a=-1.047 h=0.000 F0.000"},
        {"g=2 x=10 u=4.999996", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 "
                                "0.000 1.000) a=-3.142 h=0.000 F0.000"},
        {"g=70 g=2 x=1 u=0.5", "Helix (0.000 0.000 0.000)->(25.400 0.000 0.000) c(12.700 0.000 0.000) n(0.000 "
                               "0.000 1.000) a=-3.142 h=0.000 F0.000"},
        // Through an intermediate point: the circle's own normal; a point
        // beyond the centre lies on the long arc.
        {"g=303 x=10 i=5 j=5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 0.000 "
                               "-1.000) a=3.142 h=0.000 F0.000"},
        {"g=303 x=10 i=5 j=-5", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 0.000 0.000) n(0.000 "
                                "0.000 1.000) a=3.142 h=0.000 F0.000"},
        {"g=303 x=10 i=5 j=-8.660254037844387", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 -2.887 "
                                                "0.000) n(0.000 0.000 1.000) a=4.189 h=0.000 F0.000"},
        {"g=303 x=10 i=5 j=1", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 -12.000 0.000) n(0.000 "
                               "0.000 -1.000) a=0.790 h=0.000 F0.000"},
        {"g=303 x=10 i=5 j=-13", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 -5.538 0.000) n(0.000 "
                                 "0.000 1.000) a=4.814 h=0.000 F0.000"},
        // In G18 the y difference makes a helix; it does not enter the radii.
        {"g=18 g=2 x=10 y=5 i=5", "Helix (0.000 0.000 0.000)->(10.000 5.000 0.000) c(5.000 0.000 0.000) n(0.000 "
                                  "1.000 0.000) a=-3.142 h=5.000 F0.000"},
        // An absolute centre takes the start's coordinate for a missing word.
        {"g=1 x=2 y=1;g=2 x=8 i=5", "Helix (2.000 1.000 0.000)->(8.000 1.000 0.000) c(5.000 1.000 0.000) n(0.000 "
                                    "0.000 1.000) a=-3.142 h=0.000 F0.000",
         [](GProcessorNc2& p) { p.circleCenterReferenceSet(referenceAbsolute); }},
        // Centre-point correction: radii 5.05 and 5 become 5.025 on the same
        // side of the chord, keeping the long arc.
        {"g=2 x=10 i=5.025125 j=0.5006183520157803", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 "
                                                     "0.501 0.000) n(0.000 0.000 1.000) a=-3.341 h=0.000 F0.000"},
        {"g=3 x=10 i=5.025125 j=0.5006183520157803", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) c(5.000 "
                                                     "0.501 0.000) n(0.000 0.000 1.000) a=2.942 h=0.000 F0.000"},
        {"g=2 x=10 i=5.025125 j=0.5006183520157803",
         "Difference between start-radius (5.0500) and end-radius (5.0000) exceeds limit (0.0400).",
         [](GProcessorNc2& p) { p.centerCorrectionLimit = 0.04; }},
        // Without correction the centre is used as given; the canvas's own
        // check then admits radii that differ by less than 0.001 only.
        {"g=2 x=10 i=5.0002500125 j=0.050000624933613555", "Helix (0.000 0.000 0.000)->(10.000 0.000 0.000) "
                                                           "c(5.000 0.050 0.000) n(0.000 0.000 1.000) a=-3.162 "
                                                           "h=0.000 F0.000",
         [](GProcessorNc2& p) { p.centerCorrection = 0; }},
        {"g=2 x=10 i=5.025125 j=0.5006183520157803", "Inconsistent radii (5.050000 != 5.000000) in definition of helix",
         [](GProcessorNc2& p) { p.centerCorrection = 0; }},
        // Rejected definitions.
        {"g=2 x=10 i=0", "Centerpoint of circle is equivalent to startpoint with respect to workingplane."},
        {"g=2 x=10 i=10", "Centerpoint of circle is equivalent to endpoint with respect to workingplane."},
        {"g=2 x=10 u=4.99", "Invalid definition of circle. Distance between start-point and end-point (=10.000000) "
                            "is larger than diameter (=9.980000)."},
        {"g=1 y=1;g=2 y=1 z=5 u=5", "Invalid circle. Startpoint ([0.00,1.00,0.00]) and endpoint ([0.00,1.00,5.00]) "
                                    "are the same with respect to the workingplane."},
        {"g=303 x=10 i=5 j=0", "Invalid midpoint or endpoint with respect to startpoint."},
        {"g=303 x=10 i=0 j=0", "Invalid midpoint or endpoint with respect to startpoint."},
        {"g=303 x=0 i=5 j=5", "Invalid midpoint or endpoint with respect to startpoint."},
    };
    for (const CircleCase& c : cases)
        EXPECT_EQ(circleOf(c), c.expected) << c.blocks;
}

// Half circles from X-1E308 to X1E308: the chord overflows, the circle
// fits. Each definition gives the circle about the origin with its sweep;
// a radius below half the chord is refused as a chord beyond the range.
TEST(Circle, HalfCirclesAcrossTheRange) {
    const struct {
        const char* circle;
        Vec3 centre;
        double angle;
        const char* error = "";
    } cases[] = {
        {"g=3 x=1.0E308 i=1.0E308", {0, 0, 0}, circlePi},
        {"g=2 x=1.0E308 i=1.0E308", {0, 0, 0}, -circlePi},
        {"g=3 x=1.0E308 u=1.0E308", {0, 0, 0}, circlePi},
        {"g=2 x=1.0E308 u=-1.0E308", {0, 0, 0}, -circlePi},
        // Through (0, -1E308): counter-clockwise about its own normal.
        {"g=303 x=1.0E308 i=1.0E308 j=-1.0E308", {0, 0, 0}, circlePi},
        {"g=3 x=1.0E308 u=9.0E307", {}, 0, "Invalid value inf of parameter X: not a finite number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.circle);
        ProcessorRig rig;
        rig.block("g=1 x=-1.0E308");
        const std::string error = runtimeMessage([&] { rig.block(c.circle); });
        if (*c.error) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(error, "(no error)");
        auto* arc = dynamic_cast<const GeoHelix*>(deliveredGeos(rig.recorder).back());
        ASSERT_NE(arc, nullptr);
        expectNear(arc->center, c.centre, 1e292);
        EXPECT_NEAR(arc->angle, c.angle, 1e-15);
        EXPECT_EQ(arc->radius, 1.0E308);
        EXPECT_EQ(arc->height, 0.0);
        EXPECT_EQ(arc->to, (Point6{1.0E308, 0, 0}));
    }
}

TEST(Circle, TraceLine) {
    ProcessorRig rig;
    LogCapture log({logDebugGProcessor});
    rig.block("g=2 x=10 u=5");
    EXPECT_TRUE(log.contains("[debugGProcessor] MOVE CIRCLE to=[10.00,0.00,0.00,0.00,0.00,0.00] "
                             "center=[5.00,0.00,0.00] normal=[0.00,0.00,1.00] angle=-3.141593"));
}
