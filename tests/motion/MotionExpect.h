// Checks shared by the motion tests: vectors compared within a tolerance,
// the path elements among the commands an interface received, and the
// message of a run-time error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "motion/Vec3.h"
#include "nclink/RecordingNInterface.h"

namespace KwKestoTest {

inline void expectNear(const Vec3& a, const Vec3& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The delivered commands of one kind, in order.
template <class Kind>
std::vector<const Kind*> deliveredKind(const RecordingNInterface& recorder) {
    std::vector<const Kind*> out;
    for (const auto& command : recorder.delivered)
        if (auto* kind = dynamic_cast<const Kind*>(command.get()))
            out.push_back(kind);
    return out;
}

inline std::vector<const Geo*> deliveredGeos(const RecordingNInterface& recorder) {
    std::vector<const Geo*> geos;
    for (const NCmdGeo* command : deliveredKind<NCmdGeo>(recorder))
        geos.push_back(command->geo.get());
    return geos;
}

// The message of the ExceptionRuntime the action raises, or "(no error)".
inline std::string runtimeMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ExceptionRuntime& e) {
        return e.message();
    }
    return "(no error)";
}

} // namespace KwKestoTest
