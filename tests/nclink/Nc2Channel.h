// A kernel channel on the light kernel link for tests of its records: the
// pending records decoded into short texts for order checks, field readers
// at byte offsets, and a listener that keeps the trace lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "nclink/TraceCapture.h"
#include "motion/GProcessorNc2.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "nclink/NInterfaceNc2.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"

namespace KwKestoTest {

using namespace KwKesto;

template <class T>
T fieldAt(const ChannelNc2::Record& record, size_t offset) {
    T value;
    std::memcpy(&value, record.bytes.get() + offset, sizeof value);
    return value;
}
inline uint32_t u32At(const ChannelNc2::Record& r, size_t offset) { return fieldAt<uint32_t>(r, offset); }
inline double f64At(const ChannelNc2::Record& r, size_t offset) { return fieldAt<double>(r, offset); }

// One record in a few words: "line", "ipol 0,1,1,0,0,0", "Mset 3,8",
// "Mresetall", "stop", "wait", "H", "S", "T", "meas 2", "msg" ...
inline std::string recordText(const ChannelNc2::Record& r) {
    auto list = [&r](size_t from, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = u32At(r, from + 4 * i);
            if (v == 0xFFFFFFFFu)
                break;
            text += (i ? "," : "") + std::to_string(v);
        }
        return text;
    };
    switch (u32At(r, 0)) {
    case 2:
        switch (u32At(r, 24)) {
        case 1: return "line";
        case 2: return "circle";
        case 3: return "helix";
        case 4: return "aux";
        case 6: return "bezier5";
        case 10: return "bezier3";
        default: return "geo?";
        }
    case 4: return fieldAt<uint64_t>(r, 24) == 26 ? "msg" : "func";
    case 5:
        switch (u32At(r, 24)) {
        case 1: return "Mset " + list(28, 8);
        case 2: return "Mreset " + list(28, 8);
        case 3: return "Mtest " + list(28, 8);
        case 99: return "Mresetall" + list(28, 8);
        default: return "M?";
        }
    case 6: return "wait";
    case 7: return "S";
    case 8: return "ipol " + list(24, 6);
    case 10: return "sync";
    case 11: return "stop";
    case 13: return "H";
    case 14: return "T";
    case 16: return "meas " + std::to_string(u32At(r, 24));
    case 26: return "bsearch";
    default: return "type " + std::to_string(u32At(r, 0));
    }
}

// The channel, its NC interface and its G-code processor as a program
// would find them.
class Nc2Channel {
public:
    Nc2Channel() {
        ch = new ChannelNc2(&link, 0, "Channel 0", 65536, 0);
        link.channelAdd(ch);
        nif = ch->nInterface.get();
        pendingDrop();
    }

    void pendingDrop() {
        ch->pending.clear();
        ch->pendingCount = 0;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : ch->pending)
            out.push_back(recordText(r));
        return out;
    }
    const ChannelNc2::Record& record(size_t index) const {
        auto it = ch->pending.begin();
        std::advance(it, index);
        return *it;
    }
    // The first pending record with this text.
    const ChannelNc2::Record* find(const std::string& text) const {
        for (const auto& r : ch->pending)
            if (recordText(r) == text)
                return &r;
        return nullptr;
    }
    const Interpolation* auxAxes() const { return &ch->gProcessor->auxiliaryAxes; }

    // The tool data file of the channel lies beside the working directory,
    // so both go into the temporary directory.
    TempDir dir;
    Controller controller;
    KernelInterfaceNc2Light link{&controller, dir.file("wd")};
    ChannelNc2* ch;
    NInterfaceNc2* nif;
};

} // namespace KwKestoTest
