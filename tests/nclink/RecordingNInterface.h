// An NInterface for tests that keeps every call and writes the canonical
// motion trace: one line per delivered command, numbers with three fixed
// decimals and -0 written as 0, path elements by their geometry.
#pragma once

#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nclink/NCmd.h"
#include "nclink/NInterface.h"

namespace KwKestoTest {

using namespace KwKesto;

inline std::string fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    return s == "-0.000" ? "0.000" : s;
}

inline std::string vecText(const Vec3& v) { return "(" + fixed(v.x) + " " + fixed(v.y) + " " + fixed(v.z) + ")"; }

// x y z, then a b c behind "|" when one of them is not zero.
inline std::string pointText(const Point6& p) {
    std::string text = fixed(p.x) + " " + fixed(p.y) + " " + fixed(p.z);
    std::string abc = fixed(p.a) + " " + fixed(p.b) + " " + fixed(p.c);
    return "(" + text + (abc == "0.000 0.000 0.000" ? "" : " | " + abc) + ")";
}

inline std::string timeText(const StreamPosition& t) {
    return std::to_string(t.major) + (t.minor == blockBoundary ? "" : "/" + fixed(t.minor));
}

// The geometry of one element: kind, ends, shape, feed.
inline std::string geoTrace(const Geo& geo) {
    std::string text;
    if (auto* helix = dynamic_cast<const GeoHelix*>(&geo)) {
        text = "Helix " + pointText(geo.from) + "->" + pointText(geo.to) + " c" + vecText(helix->center) + " n" +
               vecText(helix->normal) + " a=" + fixed(helix->angle) + " h=" + fixed(helix->height);
    } else if (auto* curve = dynamic_cast<const GeoBezier*>(&geo)) {
        text = "Bezier" + std::to_string(curve->controlPoints.size() + 1) + " " + pointText(geo.from) + "->" +
               pointText(geo.to) + " cp";
        for (const Vec3& c : curve->controlPoints)
            text += vecText(c);
    } else {
        text = "Line " + pointText(geo.from) + "->" + pointText(geo.to);
    }
    return text + (geo.attributes.feed == DBL_MAX ? " rapid" : " F" + fixed(geo.attributes.feed));
}

inline std::string commandTrace(const NCmd& command) {
    auto* geo = dynamic_cast<const NCmdGeo*>(&command);
    return std::to_string(static_cast<int64_t>(command.snr)) + " " + timeText(command.time) + " " +
           (geo ? geoTrace(*geo->geo) : command.toString());
}

class RecordingNInterface : public NInterface {
public:
    void reset() override {
        calls.push_back("reset");
        keySet = false;
    }
    void blockKeyReset() override { calls.push_back("blockKeyReset"); }
    void deliver(std::unique_ptr<NCmd> command) override {
        calls.push_back(commandTrace(*command));
        delivered.push_back(std::move(command));
    }
    void modalReset() override { calls.push_back("modalReset"); }
    void finish() override { calls.push_back("finish"); }
    // Like the kernel's interface, a key equal to the last one is no news
    // unless every call is asked for.
    void blockKeySet(const StreamPosition& position) override {
        if (!everyKey && keySet && position == key)
            return;
        key = position;
        keySet = true;
        calls.push_back("key " + timeText(position));
    }

    // The calls since the last take, one per line, each line ended by "\n".
    std::string take() {
        std::string text;
        for (const std::string& call : calls)
            text += call + "\n";
        calls.clear();
        return text;
    }

    std::vector<std::string> calls;
    std::vector<std::unique_ptr<NCmd>> delivered;
    bool everyKey = false;
    StreamPosition key;
    bool keySet = false;
};

} // namespace KwKestoTest
