// STUBS: the buffered server, filled in by the kernel link's work.
#include "nclink/RixServerBuffered.h"

namespace KwKesto {

RixServerBuffered::RixServerBuffered(uint16_t port, const char* name, uint32_t version)
    : CRixR3(0, name, 0), port_(port), deviceVersion_(version) {}
RixServerBuffered::~RixServerBuffered() = default;
void RixServerBuffered::RixReadDeviceInfoIndication(const LumAddr*, uint32_t) {}
void RixServerBuffered::RixWriteIndication(const LumAddr*, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void RixServerBuffered::RixReadIndication(const LumAddr*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void RixServerBuffered::RixReadWriteIndication(const LumAddr*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                               const uint8_t*) {}
void RixServerBuffered::HandleFrame(LumHeader*) {}
const char* RixServerBuffered::GetDeviceName() { return deviceName_; }
void RixServerBuffered::connect() {}
void RixServerBuffered::disconnect() {}
void RixServerBuffered::waitEvent(int32_t) {}
void RixServerBuffered::wake() {}
std::unique_ptr<RixServerBuffered::Event> RixServerBuffered::takeEvent() { return nullptr; }
void RixServerBuffered::append(std::unique_ptr<Event>) {}

} // namespace KwKesto
