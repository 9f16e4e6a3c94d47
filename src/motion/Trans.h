// Coordinate transformations as a tree: TransMatrix leaves hold one affine
// 3x4 map, TransList nodes compose their children. A change clears the
// cached compositions and inverses on the way to the root; they are rebuilt
// when read again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/Vec3.h"

namespace KwKesto {

class TransList;
class TransMatrix;

class TransBase {
public:
    virtual ~TransBase() = default;
    // The map this node stands for (a list refreshes its composition first).
    virtual TransMatrix& matrix() = 0;
    // Reports a change of this node's data or of a node below it upwards.
    virtual void changed();

    TransList* parent = nullptr;
};

class TransMatrix final : public TransBase {
public:
    TransMatrix();
    ~TransMatrix() override;

    TransMatrix& matrix() override { return *this; }
    void changed() override;

    void identitySet();
    void translationSet(const Vec3& t);
    // Linear part := rotation about the (normalised) axis; translation kept.
    void rotationSet(const Vec3& axis, double angle);
    void scaleSet(const Vec3& s);
    // Columns := c0, c1, c2, origin. Does not report a change: used on fresh
    // matrices before their inverse is asked for.
    void axesSet(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& origin);

    double determinant() const;
    // Angles of R = Rz(rz) Ry(ry) Rx(rx) for a uniformly scaled rotation;
    // false (outputs untouched) for mirrors, distortions and degenerate maps.
    bool anglesGet(double& rx, double& ry, double& rz) const;
    // Whether the plane orthogonal to normal maps onto a plane undistorted.
    bool isSquareInPlane(const Vec3& normal) const;

    Vec3 transformVector(const Vec3& v) const;
    Vec3 transformPoint(const Vec3& p) const;
    Point6 transformPoint6(const Point6& p) const;

    // Brings the cached inverse up to date and returns it; a singular linear
    // part, or one whose computed inverse is not finite or does not give the
    // identity with it, fails with "Matrix can not be inverted" and changes
    // nothing.
    const TransMatrix& inverseUpdate();
    // this := this x other: the result applies other first.
    TransMatrix& multiply(const TransMatrix& other);

    double m[12];

private:
    std::unique_ptr<TransMatrix> inverse_;
    uint8_t inverseValid_ = 0;
};

class TransList final : public TransBase {
public:
    TransList() = default;
    ~TransList() override;
    TransList(const TransList&) = delete;
    TransList& operator=(const TransList&) = delete;

    TransMatrix& matrix() override;
    void changed() override;

    void push(std::unique_ptr<TransBase> child);
    // Deletes the children from index depth on; a depth above the current
    // one deletes nothing.
    void restore(uint32_t depth);
    // Rebuilds the composition child[0] x child[1] x ... when it is stale.
    void refresh();
    uint32_t depth() const { return static_cast<uint32_t>(children_.size()); }
    TransBase& child(uint32_t index) const { return *children_[index]; }

private:
    std::vector<std::unique_ptr<TransBase>> children_;
    std::unique_ptr<TransMatrix> composed_;
    uint8_t composedValid_ = 0;
};

// The point that node maps onto image: the inverses of its leaves applied
// in reverse order (the first child's first), each leaf solved with
// partial pivoting and refined, the intermediate points kept to twice the
// precision. Correct to about the rounding of the result whenever the
// leaves are regular maps (rotations, scales, mirrors, translations),
// however ill-conditioned their product; where the composed matrix's own
// inverse loses its leading digits, this does not. Not finite where an
// intermediate point leaves the range.
Vec3 transPreimage(const TransBase& node, const Vec3& image);

} // namespace KwKesto
