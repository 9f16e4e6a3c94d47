// The tool's reach of a programmed contour: distances in the plane from a
// point to the contour's lines and planar circles, the elements near a
// point found through a grid of cells.
#include "motion/ToolReach.h"

#include <algorithm>
#include <cmath>

namespace KwKesto::collision {

namespace {

// Below this many elements every one is tested.
constexpr size_t gridFrom = 32;
// Cells per axis at the most, so that the grid stays small whatever the
// contour's size; an element that would cover more cells than this by its
// box is entered along its length, and one longer than this many cells is
// tested for every point.
constexpr double cellsPerAxis = 0x1p20;
constexpr int64_t boxCells = 16;
constexpr double alongCells = 4096.0;

Vec3 flat(const Vec3& p) { return Vec3{p.x, p.y, 0.0}; }

int64_t cellKey(int64_t x, int64_t y) { return x * (int64_t(1) << 22) + y; }

} // namespace

ToolReach::ToolReach(const std::vector<PlaneShape>& shapes, const TransMatrix& toPlane, double radius, double unit)
    : shapes_(shapes), toPlane_(toPlane), radius_(radius), unit_(unit) {
    segments_.reserve(shapes_.size());
    for (const PlaneShape& shape : shapes_) {
        const double ex = shape.to.x - shape.from.x, ey = shape.to.y - shape.from.y, ee = ex * ex + ey * ey;
        segments_.push_back({shape.from.x, shape.from.y, ex, ey, ee > 0.0 ? 1.0 / ee : 0.0});
    }
    if (shapes_.size() >= gridFrom)
        gridBuild();
}

// About the squared distance in the frame from (x, y) to the line c: up to
// a few units in the last place, which the margins of inReach cover.
double ToolReach::lineDistance2(size_t c, double x, double y) const {
    const Segment& s = segments_[c];
    const double px = x - s.ax, py = y - s.ay;
    const double t = std::clamp((px * s.ex + py * s.ey) * s.inverse, 0.0, 1.0);
    const double dx = px - t * s.ex, dy = py - t * s.ey;
    return dx * dx + dy * dy;
}

void ToolReach::cellAdd(int64_t x, int64_t y, uint32_t c) {
    std::vector<uint32_t>& list = cells_[cellKey(x, y)];
    if (list.empty() || list.back() != c)
        list.push_back(c);
}

// Cells of half the reach: a point's reach covers a few cells each way,
// and a cell holds few more elements than pass within its reach.
void ToolReach::gridBuild() {
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
    auto box = [&](const PlaneShape& shape, double& x0, double& y0, double& x1, double& y1) {
        if (shape.kind == PlaneShape::line) {
            x0 = std::min(shape.from.x, shape.to.x);
            y0 = std::min(shape.from.y, shape.to.y);
            x1 = std::max(shape.from.x, shape.to.x);
            y1 = std::max(shape.from.y, shape.to.y);
            return true;
        }
        if (shape.kind != PlaneShape::circle)
            return false;
        const double r = length2(shape.from - shape.center);
        x0 = shape.center.x - r;
        y0 = shape.center.y - r;
        x1 = shape.center.x + r;
        y1 = shape.center.y + r;
        return true;
    };
    for (const PlaneShape& shape : shapes_) {
        double x0, y0, x1, y1;
        if (!box(shape, x0, y0, x1, y1))
            continue;
        lowX = std::min(lowX, x0);
        lowY = std::min(lowY, y0);
        highX = std::max(highX, x1);
        highY = std::max(highY, y1);
    }
    cell_ = std::max({radius_ / unit_ / 2.0, (highX - lowX) / cellsPerAxis, (highY - lowY) / cellsPerAxis});
    const double magnitude = std::max({std::fabs(lowX), std::fabs(lowY), std::fabs(highX), std::fabs(highY)});
    if (!std::isfinite(cell_) || !(cell_ > 0.0) || !std::isfinite(magnitude))
        return;
    origin_ = Vec3{lowX - cell_, lowY - cell_, 0.0};
    auto index = [this](double v, double o) { return static_cast<int64_t>(std::floor((v - o) / cell_)); };
    tested_.assign(shapes_.size(), 0);
    for (size_t c = 0; c < shapes_.size(); ++c) {
        const PlaneShape& shape = shapes_[c];
        const auto id = static_cast<uint32_t>(c);
        double x0, y0, x1, y1;
        if (!box(shape, x0, y0, x1, y1))
            continue;
        const int64_t ix0 = index(x0, origin_.x), ix1 = index(x1, origin_.x);
        const int64_t iy0 = index(y0, origin_.y), iy1 = index(y1, origin_.y);
        if ((ix1 - ix0 + 1) * (iy1 - iy0 + 1) <= boxCells) {
            for (int64_t x = ix0; x <= ix1; ++x)
                for (int64_t y = iy0; y <= iy1; ++y)
                    cellAdd(x, y, id);
            continue;
        }
        // Along the element at half a cell: every cell it passes through is
        // one of those about a point of it.
        const double length = shape.kind == PlaneShape::line
                                  ? length2(shape.to - shape.from)
                                  : length2(shape.from - shape.center) * std::min(std::fabs(shape.angle), twoPi);
        const double steps = std::ceil(length / (cell_ / 2.0));
        if (!(steps <= alongCells)) {
            wide_.push_back(id);
            continue;
        }
        const int count = static_cast<int>(steps);
        const Vec3 centre = flat(shape.center), arm = flat(shape.from) - centre;
        const double sweep = std::copysign(std::min(std::fabs(shape.angle), twoPi), shape.angle);
        for (int j = 0; j <= count; ++j) {
            const double f = count == 0 ? 0.0 : static_cast<double>(j) / count;
            Vec3 q;
            if (shape.kind == PlaneShape::line) {
                q = flat(shape.from) + (flat(shape.to) - flat(shape.from)) * f;
            } else {
                const double a = sweep * f;
                q = centre + Vec3{arm.x * std::cos(a) - arm.y * std::sin(a), arm.x * std::sin(a) + arm.y * std::cos(a),
                                  0.0};
            }
            const int64_t x = index(q.x, origin_.x), y = index(q.y, origin_.y);
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (int64_t dy = -1; dy <= 1; ++dy)
                    cellAdd(x + dx, y + dy, id);
        }
    }
    grid_ = true;
}

template <class F>
bool ToolReach::anyNear(const Vec3& q, double reach, size_t near, F&& test) const {
    if (!grid_) {
        for (size_t c = 0; c < shapes_.size(); ++c)
            if (test(c))
                return true;
        return false;
    }
    if (++query_ == 0) {
        std::fill(tested_.begin(), tested_.end(), 0);
        query_ = 1;
    }
    auto once = [&](size_t c) {
        if (tested_[c] == query_)
            return false;
        tested_[c] = query_;
        return test(c);
    };
    if (near < shapes_.size())
        for (size_t c = near > 2 ? near - 2 : 0; c <= std::min(near + 2, shapes_.size() - 1); ++c)
            if (once(c))
                return true;
    for (uint32_t c : wide_)
        if (once(c))
            return true;
    // The cells that the square about q of twice the reach covers; a point
    // beyond the grid's elements by more than its reach is near none (and
    // its cells could not be indexed).
    const double limit = cellsPerAxis + 4.0;
    const double x0 = std::floor((q.x - reach - origin_.x) / cell_), x1 = std::floor((q.x + reach - origin_.x) / cell_);
    const double y0 = std::floor((q.y - reach - origin_.y) / cell_), y1 = std::floor((q.y + reach - origin_.y) / cell_);
    if (!(x1 >= 0.0 && y1 >= 0.0 && x0 <= limit && y0 <= limit))
        return false;
    for (auto x = static_cast<int64_t>(std::max(x0, 0.0)); x <= static_cast<int64_t>(std::min(x1, limit)); ++x)
        for (auto y = static_cast<int64_t>(std::max(y0, 0.0)); y <= static_cast<int64_t>(std::min(y1, limit)); ++y) {
            const auto found = cells_.find(cellKey(x, y));
            if (found == cells_.end())
                continue;
            for (uint32_t c : found->second)
                if (once(c))
                    return true;
        }
    return false;
}

double ToolReach::frameDistance(size_t c, const Vec3& point) const {
    const PlaneShape& shape = shapes_[c];
    const Vec3 q = flat(point);
    if (shape.kind == PlaneShape::line) {
        const Vec3 a = flat(shape.from), e = flat(shape.to) - a;
        const double ee = e.dot(e);
        const double t = ee > 0.0 ? std::clamp((q - a).dot(e) / ee, 0.0, 1.0) : 0.0;
        return (q - (a + t * e)).length() * unit_;
    }
    // Within the sweep the nearest point lies on the radius through p, else
    // at an end.
    const Vec3 centre = flat(shape.center);
    if (unitInterval(circleParameter(q, shape.center, shape.from, shape.angle)))
        return std::fabs((q - centre).length() - length2(shape.from - shape.center)) * unit_;
    return std::min(length2(q - shape.from), length2(q - shape.to)) * unit_;
}

bool ToolReach::inReach(const Vec3& p, double slack, bool touching, size_t near) const {
    const double margin = std::max(slack, placeRounding * std::max(vec3LargestMagnitude(p), radius_));
    const Vec3 q = toPlane_.transformPoint(p);
    int atRadius = 0;
    // The reach in the frame, a little more than the radius and margin.
    const double reach = (radius_ + margin) / unit_ * (1.0 + 1e-9);
    // Squared distances in the frame well inside or well beyond the reach
    // decide as the distances do; between them the distance decides.
    const double inside = (radius_ - margin) / unit_, beyond = reach * (1.0 + 1e-9);
    const double surelyIn = inside > 0.0 ? inside * inside * (1.0 - 1e-9) : 0.0, surelyOut = beyond * beyond;
    return anyNear(q, reach, near, [&](size_t c) {
        const PlaneShape& shape = shapes_[c];
        if (shape.kind == PlaneShape::curve)
            return false;
        if (shape.kind == PlaneShape::line) {
            const double d2 = lineDistance2(c, q.x, q.y);
            if (d2 > surelyOut)
                return false;
            if (d2 < surelyIn)
                return true;
        }
        const double d = frameDistance(c, q);
        return d < radius_ - margin || (touching && d <= radius_ + margin && ++atRadius == 2);
    });
}

} // namespace KwKesto::collision
