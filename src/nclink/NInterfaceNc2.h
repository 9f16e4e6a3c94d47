// The NC interface of a kernel channel: gathers the commands of one stream
// position into one slot per kind and, when the position changes, turns
// them into the channel's kernel records in a fixed order. Messages and
// kernel function payloads are encoded the moment they arrive.
#pragma once

#include <memory>
#include <vector>

#include "motion/Vec3.h"
#include "nclink/NInterface.h"

namespace KwKesto {

class ChannelNc2;

class NInterfaceNc2 final : public NInterface {
public:
    explicit NInterfaceNc2(ChannelNc2* channel) : channel(channel) {}
    ~NInterfaceNc2() override;

    void reset() override;
    void blockKeyReset() override;
    void deliver(std::unique_ptr<NCmd> command) override;
    void modalReset() override;
    void finish() override {}
    void blockKeySet(const StreamPosition& position) override;

    // Turns the gathered commands into records.
    void blockFlush();

    StreamPosition key = streamStart;
    std::unique_ptr<NCmdGeo> geo;
    std::unique_ptr<NCmdWait> wait;
    std::unique_ptr<NCmdHst> hValue;
    std::unique_ptr<NCmdHst> sValue;
    std::unique_ptr<NCmdHst> tValue;
    std::vector<std::unique_ptr<NCmdMFunc>> mFuncs;
    std::unique_ptr<NCmdInterpolate> interpolate;
    std::unique_ptr<NCmdSync> sync;
    std::unique_ptr<NCmdQueryaxes> queryaxes;
    std::unique_ptr<NCmdAccurateStop> accurateStop;
    std::unique_ptr<NCmdDelDtg> delDtg;
    std::unique_ptr<NCmdSuppressCont> suppressCont;
    Point6 frame{};
    double qValues[5] = {};
    ChannelNc2* channel;

private:
    // Interpolation rules and the record of the geometry slot's element.
    void geometrySend();
};

} // namespace KwKesto
