// Vectors and transformation trees: composition order, cached compositions
// and inverses, angle extraction, the square plane test, text forms.
#include <gtest/gtest.h>

#include <numbers>

#include "base/ExceptionKesto.h"
#include "motion/MotionExpect.h"
#include "motion/Trans.h"

using namespace KwKesto;
using KwKestoTest::expectNear;

namespace {

constexpr double transPi = std::numbers::pi;

std::unique_ptr<TransMatrix> rotation(const Vec3& axis, double angle) {
    auto m = std::make_unique<TransMatrix>();
    m->rotationSet(axis, angle);
    return m;
}

std::unique_ptr<TransMatrix> scale(const Vec3& s) {
    auto m = std::make_unique<TransMatrix>();
    m->scaleSet(s);
    return m;
}

} // namespace

TEST(TransTest, VectorHelpers) {
    expectNear(vec3Reject({3, 4, 5}, {0, 0, 2}), {3, 4, 0});
    expectNear(vec3Rotate({1, 0, 0}, {0, 0, transPi / 2}), {0, 1, 0});
    expectNear(vec3Rotate({0, 0, 3}, {0, 0, 1}), {0, 0, 3}); // parallel to the axis
    EXPECT_EQ(vec3NormalizeSafe({0, 0, 0}), (Vec3{0, 0, 0}));
    expectNear(vec3NormalizeSafe({0, 3, 4}), {0, 0.6, 0.8});
    // A finite vector whose squared length overflows keeps its direction.
    expectNear(vec3Normalize({3.0E300, -4.0E300, 0}), {0.6, -0.8, 0}, 1e-15);
    EXPECT_EQ(vec3NormalizeSafe({0, 1.0E200, 0}), (Vec3{0, 1, 0}));
    EXPECT_EQ(point6ToString({1, 2, 3, 0, 0, 0}), "[1.00,2.00,3.00,0.00,0.00,0.00]");
    EXPECT_EQ(vec3ToString({-0.004, 1, 2.5}), "[-0.00,1.00,2.50]");
}

TEST(TransTest, EmptyListIsIdentity) {
    TransList list;
    TransMatrix& m = list.matrix();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m.m[i], (i == 0 || i == 5 || i == 10) ? 1.0 : 0.0);
    const TransMatrix& inverse = m.inverseUpdate();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(inverse.m[i], m.m[i]);
}

// The last child acts first: push A (translation), then B (rotation).
TEST(TransTest, CompositionOrder) {
    TransList list;
    auto a = std::make_unique<TransMatrix>();
    a->translationSet({10, 0, 0});
    list.push(std::move(a));
    list.push(rotation({0, 0, 1}, transPi / 2));
    expectNear(list.matrix().transformPoint({1, 0, 0}), {10, 1, 0});
    expectNear(list.matrix().transformVector({1, 0, 0}), {0, 1, 0});
    Point6 p = list.matrix().transformPoint6({1, 0, 0, 0.1, 0.2, 0.3});
    EXPECT_EQ(p.a, 0.1);
    EXPECT_EQ(p.c, 0.3);
}

// A change two levels down reaches the root; the root and the changed
// matrix's inverse are recomputed when read again.
TEST(TransTest, ChangesPropagate) {
    TransList root;
    auto inner = std::make_unique<TransList>();
    auto leaf = std::make_unique<TransMatrix>();
    TransMatrix* m = leaf.get();
    inner->push(std::move(leaf));
    root.push(std::move(inner));
    expectNear(root.matrix().transformPoint({1, 1, 1}), {1, 1, 1});
    expectNear(m->inverseUpdate().transformPoint({1, 1, 1}), {1, 1, 1});

    m->translationSet({0, 0, 5});
    expectNear(root.matrix().transformPoint({1, 1, 1}), {1, 1, 6});
    expectNear(m->inverseUpdate().transformPoint({1, 1, 1}), {1, 1, -4});

    root.restore(0);
    expectNear(root.matrix().transformPoint({1, 1, 1}), {1, 1, 1});
}

TEST(TransTest, InverseOfComposition) {
    TransList list;
    auto t = std::make_unique<TransMatrix>();
    t->translationSet({1, 2, 3});
    list.push(std::move(t));
    list.push(rotation({1, 1, 0}, 0.7));
    list.push(scale({2, 2, -2}));
    TransMatrix& m = list.matrix();
    Vec3 p{0.3, -4, 7};
    expectNear(m.inverseUpdate().transformPoint(m.transformPoint(p)), p);
}

TEST(TransTest, RotationKeepsTranslation) {
    TransMatrix m;
    m.translationSet({4, 5, 6});
    m.rotationSet({0, 0, 1}, transPi);
    expectNear(m.transformPoint({1, 0, 0}), {3, 5, 6});
}

// The axis counts by its direction only, however long it is.
TEST(TransTest, RotationAboutAHugeAxis) {
    TransMatrix huge, small;
    huge.rotationSet({0, -3.0E300, 4.0E300}, 0.5);
    small.rotationSet({0, -3, 4}, 0.5);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(huge.m[i], small.m[i], 1e-15) << i;
}

TEST(TransTest, SingularMatrixIsRefused) {
    TransMatrix m;
    m.scaleSet({1, 0, 1});
    try {
        m.inverseUpdate();
        FAIL();
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Matrix can not be inverted");
    }
    m.scaleSet({1, 2, 1}); // usable again once regular
    expectNear(m.inverseUpdate().transformPoint({1, 2, 1}), {1, 1, 1});
}

// A determinant or an inverse entry beyond the range would make an inverse
// of zeros or infinities: refused like a singular matrix.
TEST(TransTest, InverseBeyondTheRangeIsRefused) {
    TransMatrix m;
    m.scaleSet({2, 2, 2});
    expectNear(m.inverseUpdate().transformPoint({2, 4, 6}), {1, 2, 3});
    TransMatrix huge;
    huge.scaleSet({1.0E103, 1.0E103, 1.0E103}); // the determinant overflows
    TransMatrix far;
    far.scaleSet({1.0E-200, 1.0E-200, 1.0E-200});
    far.m[3] = 1.0E200; // the inverse's translation overflows
    for (TransMatrix* bad : {&huge, &far}) {
        try {
            bad->inverseUpdate();
            ADD_FAILURE();
        } catch (const ExceptionRuntime& e) {
            EXPECT_EQ(e.message(), "Matrix can not be inverted");
        }
    }
    m.scaleSet({1.0E103, 1.0E103, 1.0E103});
    EXPECT_THROW(m.inverseUpdate(), ExceptionRuntime);
    // Tiny and huge factors whose inverse fits pass.
    m.scaleSet({1.0E-100, 1.0E-100, 1.0E-100});
    expectNear(m.inverseUpdate().transformPoint({1.0E-100, 0, 0}), {1, 0, 0});
    m.scaleSet({1.0E102, 1.0E102, 1.0E102});
    expectNear(m.inverseUpdate().transformPoint({1.0E102, 0, 0}), {1, 0, 0});
}

// A cofactor that underflows to zero, or a subnormal determinant, leaves an
// inverse that is finite but has lost its digits: it does not invert, so
// it is refused like a singular matrix. Neighbours that keep their digits,
// and an ill-conditioned stack of ordinary rotations, mirrors and scales
// (its product with the inverse is off the identity by some 6e-5 in an
// entry, the rounding of its large terms), keep their inverse.
TEST(TransTest, AnInverseThatDoesNotInvertIsRefused) {
    for (const Vec3& s : {Vec3{1.0E-200, 1.0E-200, 1.0E200}, Vec3{1.0E-160, 1.0E-160, 1},
                          Vec3{1.0E-161, 1.0E-161, 1.0E161}, Vec3{1, 1.0E-170, 1.0E-150}}) {
        TransMatrix m;
        m.scaleSet(s);
        try {
            m.inverseUpdate();
            ADD_FAILURE() << vec3ToString(s);
        } catch (const ExceptionRuntime& e) {
            EXPECT_EQ(e.message(), "Matrix can not be inverted");
        }
    }
    for (const Vec3& s : {Vec3{1.0E-150, 1.0E-150, 1.0E150}, Vec3{1.0E-155, 1.0E-155, 1.0E155}}) {
        TransMatrix m;
        m.scaleSet(s);
        expectNear(m.inverseUpdate().transformPoint(s), {1, 1, 1}, 1e-12);
    }
    TransList list;
    list.push(rotation({1, 2, 3}, 0.7));
    list.push(scale({1000, 0.001, -1}));
    list.push(rotation({3, -1, 2}, 1.1));
    list.push(scale({1000, 0.001, 1}));
    TransMatrix& m = list.matrix();
    const Vec3 p{0.3, -4, 7};
    expectNear(m.inverseUpdate().transformPoint(m.transformPoint(p)), p, 1e-3);
}

// The identity check scales terms that overflow instead of refusing: scales
// whose factors differ by 316 to 600 orders of magnitude on the two axes
// that a rotation mixes (the products with the inverse have terms beyond
// 1e308) keep their exact inverse.
TEST(TransTest, AnIdentityCheckWhoseTermsOverflowRefusesNothing) {
    for (const Vec3& s : {Vec3{1, 1.0E158, 1.0E-158}, Vec3{1, 1.0E300, 1.0E-300}, Vec3{1, 1.0E-200, 1.0E200}}) {
        TransList list;
        list.push(scale(s));
        list.push(rotation({1, 0, 0}, transPi / 6));
        TransMatrix& m = list.matrix();
        const Vec3 p{4, 2, 5};
        expectNear(m.inverseUpdate().transformPoint(m.transformPoint(p)), p, 1e-14);
    }
}

namespace {

std::unique_ptr<TransMatrix> translation(const Vec3& t) {
    auto m = std::make_unique<TransMatrix>();
    m->translationSet(t);
    return m;
}

std::unique_ptr<TransMatrix> rotationDegrees(const Vec3& axis, double degrees) {
    return rotation(axis, degrees * (transPi / 180));
}

// Each coordinate within count units in the last place of expected's.
void expectUlps(const Vec3& a, const Vec3& expected, double count) {
    for (const auto& [value, exact] : {std::pair{a.x, expected.x}, {a.y, expected.y}, {a.z, expected.z}})
        EXPECT_LE(std::fabs(value - exact), count * std::fabs(exact) * 2.220446049250313e-16) << exact;
}

} // namespace

// The point a tree maps onto a machine point, through its leaves' own
// inverses: within an ulp or two of the exact preimage (computed apart in
// 3000-bit arithmetic from the same leaves) where the composed matrix's
// adjugate inverse is off in its sixth digit (a rotation, scales of 0.001
// and 1000, a rotation, uneven scales: z 1304668.40 for 1304668.66), and
// through leaves whose own determinant underflows. Nested lists,
// translations and a mirror in their order.
TEST(TransTest, PreimageThroughTheLeaves) {
    TransList stack;
    stack.push(rotationDegrees({1, 1, 1}, 45));
    stack.push(scale({0.001, 1000, 0.001}));
    stack.push(rotationDegrees({1, 1, 1}, 45));
    stack.push(scale({1000, 1000, 0.001}));
    const Vec3 image{1, 0, 1};
    const Vec3 exact{-0.0094625937958812788022, 0.50953198353782964732, 1304668.6596445624577};
    expectUlps(transPreimage(stack, image), exact, 2);
    EXPECT_GT(std::fabs(stack.matrix().inverseUpdate().transformPoint(image).z - exact.z), 0.1);

    TransList tiny;
    tiny.push(scale({1.0E-110, 1.0E-110, 1.0E-110}));
    tiny.push(scale({1.0E110, 1.0E110, 1.0E110}));
    expectUlps(transPreimage(tiny, {1, 2, 3}),
               {0.99999999999999992521, 1.9999999999999998504, 2.9999999999999997756}, 1);

    TransList root;
    root.push(translation({5, 6, 7}));
    auto inner = std::make_unique<TransList>();
    inner->push(rotationDegrees({0, 0, 1}, 30));
    inner->push(scale({1000, 1000, 1000}));
    inner->push(translation({1, 2, 3}));
    inner->push(scale({-1, 1, 1}));
    root.push(std::move(inner));
    root.push(translation({0, 0, -2}));
    const Vec3 p{0.3, -4, 7};
    expectNear(transPreimage(root, root.matrix().transformPoint(p)), p, 1e-12);
}

TEST(TransTest, AnglesOfScaledRotation) {
    TransList list;
    list.push(rotation({0, 0, 1}, 0.3));
    list.push(rotation({0, 1, 0}, 0.2));
    list.push(rotation({1, 0, 0}, 0.1));
    list.push(scale({2, 2, 2}));
    double rx = 9, ry = 9, rz = 9;
    ASSERT_TRUE(list.matrix().anglesGet(rx, ry, rz));
    EXPECT_NEAR(rx, 0.1, 1e-12);
    EXPECT_NEAR(ry, 0.2, 1e-12);
    EXPECT_NEAR(rz, 0.3, 1e-12);

    double untouched = 9;
    EXPECT_FALSE(scale({2, 1, 1})->anglesGet(untouched, untouched, untouched));
    EXPECT_FALSE(scale({-1, 1, 1})->anglesGet(untouched, untouched, untouched));
    EXPECT_EQ(untouched, 9);

    // 90 degrees about y: the gimbal branch.
    ASSERT_TRUE(rotation({0, 1, 0}, transPi / 2)->anglesGet(rx, ry, rz));
    EXPECT_NEAR(ry, transPi / 2, 1e-12);
    EXPECT_EQ(rz, 0.0);
    EXPECT_NEAR(rx, 0.0, 1e-12);
}

TEST(TransTest, SquarePlane) {
    Vec3 z{0, 0, 1};
    EXPECT_TRUE(rotation({1, 2, 3}, 0.4)->isSquareInPlane(z));
    EXPECT_TRUE(scale({3, 3, 1})->isSquareInPlane(z));
    EXPECT_TRUE(scale({-1, 1, 1})->isSquareInPlane(z));
    EXPECT_FALSE(scale({2, 1, 1})->isSquareInPlane(z));
    EXPECT_TRUE(scale({1, 1, 7})->isSquareInPlane(z));
    EXPECT_FALSE(scale({1, 1, 7})->isSquareInPlane({1, 0, 0}));
    // Equal image lengths that are not perpendicular, with either sign of the dot product.
    for (double shear : {0.5, -0.5}) {
        TransMatrix m;
        m.axesSet({1, shear, 0}, {shear, 1, 0}, {0, 0, 1}, {0, 0, 0});
        EXPECT_FALSE(m.isSquareInPlane(z)) << shear;
    }
}
