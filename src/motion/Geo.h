// Path elements in machine coordinates: straight lines, circles and helices,
// cubic and quintic Bezier curves. Each is parametrised by t in [0, 1] from
// its start point to its end point and passes by unique_ptr with ownership.
#pragma once

#include <cfloat>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "motion/BlockContext.h"
#include "motion/StreamPosition.h"
#include "motion/Trans.h"
#include "motion/Vec3.h"

namespace KwKesto {

struct MotionAttributes {
    double feed = 0.0;      // path velocity in mm/s; DBL_MAX in a rapid move
    double rapidFeed = 0.0; // DBL_MAX in a rapid move, 0 otherwise

    static MotionAttributes rapid() { return {DBL_MAX, DBL_MAX}; }
    // Equal feed and rapid mode: the stages join only elements that agree.
    friend bool operator==(const MotionAttributes& a, const MotionAttributes& b) = default;
};

// The parameters of a piece from t0 to t1 pulled into [0, 1] (a NaN t0
// counts as 0, a NaN t1 as 1), t1 raised to t0 when below it: a piece is
// never reversed and never NaN.
std::pair<double, double> segmentParameters(double t0, double t1);

class Geo {
public:
    Geo(const MotionAttributes& attributes, const BlockContext& context, const StreamPosition& time)
        : time(time), attributes(attributes), source(context.source), n(context.n) {}
    virtual ~Geo() = default;

    virtual Vec3 startDirection() const = 0;
    virtual Vec3 endDirection() const = 0;
    virtual void transform(const TransMatrix& matrix) = 0;
    virtual Vec3 pointAt(double t) const = 0;
    virtual double length() const = 0;
    virtual std::string toString() const = 0;
    // The piece from t0 to t1, its parameters taken by segmentParameters.
    virtual std::unique_ptr<Geo> segment(double t0, double t1) const = 0;
    virtual double closestParameter(const Vec3& p) const = 0;
    virtual std::unique_ptr<Geo> clone() const = 0;
    virtual std::unique_ptr<Geo> reversed() const = 0;

    BlockContext context() const { return {source, n}; }

    StreamPosition time;
    MotionAttributes attributes;
    SourceRange source;
    double n;
    Point6 from;
    Point6 to;

protected:
    Geo(const Geo&) = default;
    // The end points of a segment: x, y, z at t0 and t1, a, b, c of from and to.
    std::pair<Point6, Point6> segmentEnds(double t0, double t1) const;
};

class GeoLine final : public Geo {
public:
    GeoLine(const Point6& from, const Point6& to, const MotionAttributes& attributes, const BlockContext& context,
            const StreamPosition& time);

    Vec3 startDirection() const override { return to.xyz() - from.xyz(); }
    Vec3 endDirection() const override { return to.xyz() - from.xyz(); }
    void transform(const TransMatrix& matrix) override;
    Vec3 pointAt(double t) const override;
    double length() const override;
    std::string toString() const override;
    std::unique_ptr<Geo> segment(double t0, double t1) const override;
    double closestParameter(const Vec3& p) const override;
    std::unique_ptr<Geo> clone() const override;
    std::unique_ptr<Geo> reversed() const override;
};

class GeoHelix final : public Geo {
public:
    // By end point: fails with "Inconsistent radii (%f != %f) in definition
    // of helix" when the end lies at another distance from the axis.
    GeoHelix(const Point6& from, const Point6& to, const Vec3& center, const Vec3& normal,
             const MotionAttributes& attributes, const BlockContext& context, const StreamPosition& time,
             double angle);
    // By sweep and axial height: the end point is the point at t = 1 with
    // a, b, c of from.
    GeoHelix(const Point6& from, const Vec3& center, const Vec3& normal, const MotionAttributes& attributes,
             const BlockContext& context, const StreamPosition& time, double angle, double height);

    Vec3 startDirection() const override { return tangentAt(from.xyz()); }
    Vec3 endDirection() const override { return tangentAt(to.xyz()); }
    void transform(const TransMatrix& matrix) override;
    Vec3 pointAt(double t) const override;
    double length() const override;
    std::string toString() const override;
    std::unique_ptr<Geo> segment(double t0, double t1) const override;
    double closestParameter(const Vec3& p) const override;
    std::unique_ptr<Geo> clone() const override;
    std::unique_ptr<Geo> reversed() const override;

    // Derives the centre in the start plane, radius and the frame u, v, w.
    void updateAxes();
    // Same point set, opposite description: normal, angle and height negated.
    void flip();

    Vec3 center;
    Vec3 normal;
    double angle = 0.0;
    double height = 0.0;
    double radius = 0.0;
    Vec3 u;
    Vec3 v;
    Vec3 w;

private:
    // angle (normal x (p - center)); where that overflows (a sweep over a
    // radius near the range), the same direction scaled down.
    Vec3 tangentAt(const Vec3& p) const;
};

class GeoBezier final : public Geo {
public:
    // Two control points make a cubic curve, four a quintic one.
    GeoBezier(const Point6& from, const Point6& to, std::vector<Vec3> controlPoints,
              const MotionAttributes& attributes, const BlockContext& context, const StreamPosition& time);

    Vec3 startDirection() const override { return startTangent; }
    Vec3 endDirection() const override { return endTangent; }
    void transform(const TransMatrix& matrix) override;
    Vec3 pointAt(double t) const override;
    double length() const override;
    std::string toString() const override;
    std::unique_ptr<Geo> segment(double t0, double t1) const override;
    double closestParameter(const Vec3& p) const override;
    std::unique_ptr<Geo> clone() const override;
    std::unique_ptr<Geo> reversed() const override;

    // [from, control points..., to].
    std::vector<Vec3> controlPolygon() const;
    // De Casteljau: the polygons of [0, t] and [t, 1], each as long as polygon.
    static std::pair<std::vector<Vec3>, std::vector<Vec3>> splitDeCasteljau(const std::vector<Vec3>& polygon,
                                                                             double t);
    // Every point projected onto the plane through the origin orthogonal to normal.
    std::unique_ptr<GeoBezier> projected(const Vec3& normal) const;

    std::vector<Vec3> controlPoints;
    Vec3 startTangent;
    Vec3 endTangent;

private:
    void tangentsUpdate();
    // A curve from the polygon's ends and inner points, with this curve's
    // attributes, context and time and the given rotary axes at the ends.
    std::unique_ptr<GeoBezier> fromPolygon(const std::vector<Vec3>& polygon, const Point6& abcFrom,
                                           const Point6& abcTo) const;
};

} // namespace KwKesto
