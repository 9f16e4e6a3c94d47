// CLumWndPort: a router port that passes every received frame through one
// hook, meant for delivering frames to a window-message loop.
#pragma once

#include "rix/lum/LumR3Port.h"

namespace KwKesto {

class CLumWndPort : public CLumR3Port {
public:
    // Never opens during construction; with openNow it opens afterwards.
    CLumWndPort(uint16_t port, bool openNow, const char* name, uint32_t flags);
    ~CLumWndPort() override;

    void OnReceiveFrame(LumHeader* frame) override { OnWndFrame(frame); }
    // By default the frame goes to HandleFrame.
    virtual void OnWndFrame(LumHeader* frame) { HandleFrame(frame); }
};

} // namespace KwKesto
