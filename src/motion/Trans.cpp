// Transformation nodes: matrix set operations, the adjugate inverse, angle
// extraction, the square plane test, and the lazily composed lists.
#include "motion/Trans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/ExceptionKesto.h"
#include "motion/Messages.h"

namespace KwKesto {

void TransBase::changed() {
    if (parent)
        parent->changed();
}

namespace {

constexpr double identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// How far an entry of the linear part of a matrix times its inverse may be
// from the identity's: absolutely, or relative to the sum of the magnitudes
// of its three terms. Regular maps of ordinary magnitudes stay within about
// 1e-15; an ill-conditioned stack of them (scales of 0.001 and 1000 between
// rotations) within the rounding of its terms; an inverse entry that lost
// its digits to underflow is off by far more than either.
constexpr double inverseTolerance = 1e-6;

// Whether an entry of a product, whose terms overflow although its factors
// are finite, is within the relative tolerance of the identity's. Each term
// is taken as mantissa x 2^exponent and all are scaled by 2^-e of the
// largest exponent e, which does not change the relative test; the
// identity's 0 or 1 is negligible beside such terms, and so is the absolute
// test.
bool hugeTermsWithinTolerance(const double* a, const double* b, double target) {
    double mantissas[3];
    int exponents[3];
    int largest = std::numeric_limits<int>::min();
    for (int k = 0; k < 3; ++k) {
        int ea, eb;
        mantissas[k] = std::frexp(a[k], &ea) * std::frexp(b[k * 4], &eb);
        exponents[k] = ea + eb;
        largest = std::max(largest, exponents[k]);
    }
    double sum = -std::ldexp(target, -largest), size = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double term = std::ldexp(mantissas[k], exponents[k] - largest);
        sum += term;
        size += std::fabs(term);
    }
    return std::fabs(sum) <= inverseTolerance * size;
}

// Whether the linear part of a x b is the identity within the tolerance; a
// product that is not a number is not. Terms that overflow are compared
// scaled: the check's own arithmetic never refuses an inverse.
bool linearProductIsIdentity(const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double* row = a + i * 4;
            const double terms[3] = {row[0] * b[j], row[1] * b[4 + j], row[2] * b[8 + j]};
            const double off = std::fabs(terms[0] + terms[1] + terms[2] - identity[i * 4 + j]);
            const double size = std::fabs(terms[0]) + std::fabs(terms[1]) + std::fabs(terms[2]);
            if (std::isinf(size)) [[unlikely]] {
                if (!hugeTermsWithinTolerance(row, b + j, identity[i * 4 + j]))
                    return false;
            } else if (!(off <= inverseTolerance || off <= inverseTolerance * size)) {
                return false;
            }
        }
    return true;
}

} // namespace

TransMatrix::TransMatrix() { std::copy(std::begin(identity), std::end(identity), m); }

TransMatrix::~TransMatrix() = default;

void TransMatrix::changed() {
    inverseValid_ = 0;
    TransBase::changed();
}

void TransMatrix::identitySet() {
    std::copy(std::begin(identity), std::end(identity), m);
    changed();
}

void TransMatrix::translationSet(const Vec3& t) {
    std::copy(std::begin(identity), std::end(identity), m);
    m[3] = t.x;
    m[7] = t.y;
    m[11] = t.z;
    changed();
}

void TransMatrix::rotationSet(const Vec3& axis, double angle) {
    Vec3 u = vec3Normalize(axis);
    double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    m[0] = t * u.x * u.x + c;
    m[1] = t * u.x * u.y - s * u.z;
    m[2] = t * u.x * u.z + s * u.y;
    m[4] = t * u.x * u.y + s * u.z;
    m[5] = t * u.y * u.y + c;
    m[6] = t * u.y * u.z - s * u.x;
    m[8] = t * u.x * u.z - s * u.y;
    m[9] = t * u.y * u.z + s * u.x;
    m[10] = t * u.z * u.z + c;
    changed();
}

void TransMatrix::scaleSet(const Vec3& s) {
    std::copy(std::begin(identity), std::end(identity), m);
    m[0] = s.x;
    m[5] = s.y;
    m[10] = s.z;
    changed();
}

void TransMatrix::axesSet(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& origin) {
    const Vec3* columns[4] = {&c0, &c1, &c2, &origin};
    for (int j = 0; j < 4; ++j) {
        m[j] = columns[j]->x;
        m[4 + j] = columns[j]->y;
        m[8 + j] = columns[j]->z;
    }
}

double TransMatrix::determinant() const {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

bool TransMatrix::anglesGet(double& rx, double& ry, double& rz) const {
    double d = determinant();
    if (d < 1e-6)
        return false;
    double k = std::cbrt(d);
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i * 4 + j] / k;
    auto column = [&](int j) { return Vec3{r[0][j], r[1][j], r[2][j]}; };
    for (int j = 0; j < 3; ++j)
        if (std::fabs(column(j).dot(column(j)) - 1.0) > 1e-6)
            return false;
    static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs)
        if (std::fabs(column(p[0]).dot(column(p[1]))) > 1e-6)
            return false;
    ry = std::asin(unitTolerant(-r[2][0]));
    if (std::cos(ry) > 1e-6) {
        rz = std::atan2(r[1][0], r[0][0]);
        rx = std::atan2(r[2][1], r[2][2]);
    } else {
        rx = std::atan2(r[0][1], r[0][2]);
        rz = 0.0;
    }
    return true;
}

bool TransMatrix::isSquareInPlane(const Vec3& normal) const {
    Vec3 u = std::fabs(normal.y) > std::fabs(normal.x) ? normal.cross({1, 0, 0}) : normal.cross({0, 1, 0});
    u = vec3Normalize(u);
    Vec3 v = vec3Normalize(normal.cross(u));
    Vec3 a = transformVector(u), b = transformVector(v);
    if (std::fabs(a.length() - b.length()) >= 1e-6)
        return false;
    return std::fabs(a.dot(b)) < 1e-6;
}

Vec3 TransMatrix::transformVector(const Vec3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

Vec3 TransMatrix::transformPoint(const Vec3& p) const { return transformVector(p) + Vec3{m[3], m[7], m[11]}; }

Point6 TransMatrix::transformPoint6(const Point6& p) const { return p.withXyz(transformPoint(p.xyz())); }

const TransMatrix& TransMatrix::inverseUpdate() {
    if (inverseValid_)
        return *inverse_;
    double d = determinant();
    // A determinant that overflows, or an inverse entry that does, would
    // give an inverse of zeros or infinities; refused as a singular one.
    runtimeAssert(d != 0.0 && std::isfinite(d), msgMatrixSingular);
    double r[12];
    r[0] = (m[5] * m[10] - m[6] * m[9]) / d;
    r[1] = (m[2] * m[9] - m[1] * m[10]) / d;
    r[2] = (m[1] * m[6] - m[2] * m[5]) / d;
    r[4] = (m[6] * m[8] - m[4] * m[10]) / d;
    r[5] = (m[0] * m[10] - m[2] * m[8]) / d;
    r[6] = (m[2] * m[4] - m[0] * m[6]) / d;
    r[8] = (m[4] * m[9] - m[5] * m[8]) / d;
    r[9] = (m[1] * m[8] - m[0] * m[9]) / d;
    r[10] = (m[0] * m[5] - m[1] * m[4]) / d;
    for (int i = 0; i < 3; ++i)
        r[i * 4 + 3] = -(r[i * 4] * m[3] + r[i * 4 + 1] * m[7] + r[i * 4 + 2] * m[11]);
    for (double v : r)
        runtimeAssert(std::isfinite(v), msgMatrixSingular);
    // A cofactor that underflows, or a subnormal determinant, leaves finite
    // entries that have lost their digits: such an inverse maps a position
    // elsewhere, and axes that were not programmed would move. Refused like
    // a singular matrix unless it inverts on both sides.
    runtimeAssert(linearProductIsIdentity(r, m) && linearProductIsIdentity(m, r), msgMatrixSingular);
    if (!inverse_)
        inverse_ = std::make_unique<TransMatrix>();
    std::copy(std::begin(r), std::end(r), inverse_->m);
    inverseValid_ = 1;
    return *inverse_;
}

namespace {

// A number of twice the precision: the unevaluated sum hi + lo.
struct Wide {
    double hi = 0.0;
    double lo = 0.0;

    double rounded() const { return std::isfinite(hi) ? hi + lo : hi; }
};

// a + b exactly, as the rounded sum and its error.
Wide twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// x + c to twice the precision.
Wide plus(const Wide& x, double c) {
    const Wide s = twoSum(x.hi, c);
    if (!std::isfinite(s.hi))
        return {s.hi, 0.0};
    return twoSum(s.hi, s.lo + x.lo);
}

using WidePoint = std::array<Wide, 3>;

// The linear part of a leaf, factored by Gaussian elimination with partial
// pivoting (a diagonal part divides exactly, without a determinant that
// could underflow).
class Factored {
public:
    explicit Factored(const double* m) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a_[i][j] = m[i * 4 + j];
        for (int k = 0; k < 3; ++k) {
            int pivot = k;
            for (int i = k + 1; i < 3; ++i)
                if (std::fabs(a_[i][k]) > std::fabs(a_[pivot][k]))
                    pivot = i;
            std::swap(a_[k], a_[pivot]);
            std::swap(order_[k], order_[pivot]);
            for (int i = k + 1; i < 3; ++i) {
                const double f = a_[i][k] / a_[k][k];
                a_[i][k] = f;
                for (int j = k + 1; j < 3; ++j)
                    a_[i][j] -= f * a_[k][j];
            }
        }
    }

    std::array<double, 3> solve(const std::array<double, 3>& b) const {
        std::array<double, 3> y;
        for (int i = 0; i < 3; ++i) {
            y[i] = b[order_[i]];
            for (int j = 0; j < i; ++j)
                y[i] -= a_[i][j] * y[j];
        }
        for (int i = 2; i >= 0; --i) {
            for (int j = i + 1; j < 3; ++j)
                y[i] -= a_[i][j] * y[j];
            y[i] /= a_[i][i];
        }
        return y;
    }

private:
    double a_[3][3];
    int order_[3] = {0, 1, 2};
};

std::array<double, 3> rounded(const WidePoint& v) { return {v[0].rounded(), v[1].rounded(), v[2].rounded()}; }

bool finite(const std::array<double, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// v := the point that the leaf m maps onto v. The solution of the
// factored system is corrected twice by the solution for its residual,
// which is computed to twice the precision (each product as its rounded
// value and that rounding's error).
void leafPreimage(const double* m, WidePoint& v) {
    WidePoint w;
    for (int i = 0; i < 3; ++i)
        w[i] = plus(v[i], -m[i * 4 + 3]);
    const Factored factored(m);
    const std::array<double, 3> first = factored.solve(rounded(w));
    for (int i = 0; i < 3; ++i)
        v[i] = {first[i], 0.0};
    if (!finite(first))
        return;
    for (int pass = 0; pass < 2; ++pass) {
        std::array<double, 3> residual;
        for (int i = 0; i < 3; ++i) {
            Wide r = w[i];
            for (int j = 0; j < 3; ++j) {
                const double a = m[i * 4 + j];
                const double product = a * v[j].hi;
                r = plus(plus(plus(r, -product), -std::fma(a, v[j].hi, -product)), -a * v[j].lo);
            }
            residual[i] = r.rounded();
        }
        if (!finite(residual))
            return;
        const std::array<double, 3> correction = factored.solve(residual);
        for (int i = 0; i < 3; ++i)
            v[i] = plus(v[i], correction[i]);
    }
}

void nodePreimage(const TransBase& node, WidePoint& v) {
    if (const auto* list = dynamic_cast<const TransList*>(&node)) {
        for (uint32_t i = 0; i < list->depth(); ++i)
            nodePreimage(list->child(i), v);
        return;
    }
    leafPreimage(static_cast<const TransMatrix&>(node).m, v);
}

} // namespace

Vec3 transPreimage(const TransBase& node, const Vec3& image) {
    WidePoint v{Wide{image.x}, Wide{image.y}, Wide{image.z}};
    nodePreimage(node, v);
    const std::array<double, 3> p = rounded(v);
    return {p[0], p[1], p[2]};
}

TransMatrix& TransMatrix::multiply(const TransMatrix& other) {
    const double* o = other.m;
    double r[12];
    for (int i = 0; i < 3; ++i) {
        const double* row = m + i * 4;
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = row[0] * o[j] + row[1] * o[4 + j] + row[2] * o[8 + j];
        r[i * 4 + 3] += row[3];
    }
    for (int i = 0; i < 12; ++i)
        m[i] = r[i];
    changed();
    return *this;
}

TransList::~TransList() {
    for (auto& child : children_)
        child.reset();
    children_.clear();
    TransList::changed();
}

TransMatrix& TransList::matrix() {
    refresh();
    return *composed_;
}

void TransList::changed() {
    composedValid_ = 0;
    TransBase::changed();
}

void TransList::push(std::unique_ptr<TransBase> child) {
    child->parent = this;
    children_.push_back(std::move(child));
    changed();
}

void TransList::restore(uint32_t depth) {
    for (size_t i = depth; i < children_.size(); ++i)
        children_[i].reset();
    if (depth < children_.size())
        children_.resize(depth);
    changed();
}

void TransList::refresh() {
    if (composedValid_)
        return;
    if (!composed_)
        composed_ = std::make_unique<TransMatrix>();
    composed_->identitySet();
    for (auto& child : children_)
        composed_->multiply(child->matrix());
    composedValid_ = 1;
}

} // namespace KwKesto
