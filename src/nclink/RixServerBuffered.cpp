// The buffered Rix server: the receive thread copies requests and raw frames
// into events; the controller thread takes them in arrival order.
#include "nclink/RixServerBuffered.h"

#include "base/Log.h"
#include "nclink/Messages.h"
#include "platform/OsTime.h"
#include "rix/RixErrors.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace KwKesto {

namespace {

// Pause after the port has closed, before the queued events are dropped.
constexpr uint32_t disconnectPauseMs = 500;

// A request event with the fields every request carries.
template <class Request>
std::unique_ptr<Request> requestEvent(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                      uint32_t indexOffset) {
    // Address and ids are copied into the event, so it stays complete after the receive thread's
    // call has returned. The length fields and data are left to the caller, because they differ by
    // kind.
    auto event = std::make_unique<Request>();
    event->requester = *source;
    event->invokeId = invokeId;
    event->indexGroup = indexGroup;
    event->indexOffset = indexOffset;
    return event;
}

} // namespace

RixServerBuffered::RixServerBuffered(uint16_t port, const char* name, uint32_t version, uint16_t requesterPort)
    : CRixR3(0, nullptr, 0), port_(port), requesterPort_(requesterPort), deviceVersion_(version) {
    // The copy takes at most 16 of the 17 bytes; strncpy adds no terminator when the name fills
    // them, so the zero the member starts with ends the string. A name of 20 characters keeps its
    // first 16, a null name leaves it empty.
    if (name != nullptr)
        std::strncpy(deviceName_, name, sizeof deviceName_ - 1);
}

RixServerBuffered::~RixServerBuffered() {
    // The receive thread calls this object's overrides: it ends first.
    ClosePort();
}

void RixServerBuffered::RixDispatchIndication(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                              const uint8_t* payload, uint32_t length) {
    if (fromRequester(*source)) {
        // The base class leads the request to the indications below, which still run on the
        // receive thread and so must not wait for the controller.
        CRixR3::RixDispatchIndication(source, invokeId, commandId, payload, length);
        return;
    }
    if (RixCommandShapeOf(commandId) == nullptr)
        return;
    Log::print(logError, kiNc2RequestRefused, int(commandId), netIdText(source->netId).c_str(),
               unsigned(source->port));
    RixAnswerFailure(source, invokeId, commandId, RIXERR_INVALIDACCESS);
}

// Both parts must match: another node can use the same port number, and other ports of this node
// are not the requester either.
bool RixServerBuffered::fromRequester(const LumAddr& source) {
    return source.port == requesterPort_ && LumNetIdEqual(source.netId, GetNetId());
}

std::string RixServerBuffered::netIdText(const LumNetId& netId) {
    char text[32];
    LumNetIdToString(netId, text, sizeof text);
    return text;
}

void RixServerBuffered::RixReadDeviceInfoIndication(const LumAddr* source, uint32_t invokeId) {
    RixReadDeviceInfoResponse(source, invokeId, 0, deviceName_, deviceVersion_);
}

void RixServerBuffered::RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t length, const uint8_t* data) {
    auto event = requestEvent<Write>(source, invokeId, indexGroup, indexOffset);
    event->length = length;
    if (length != 0)
        event->data.assign(data, data + length);
    append(std::move(event));
}

void RixServerBuffered::RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, uint32_t length) {
    auto event = requestEvent<Read>(source, invokeId, indexGroup, indexOffset);
    event->length = length;
    append(std::move(event));
}

void RixServerBuffered::RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                               const uint8_t* data) {
    // Only writeLength bytes come with the request; readLength is just the size asked for in the
    // answer and reserves nothing here.
    auto event = requestEvent<Readwrite>(source, invokeId, indexGroup, indexOffset);
    event->readLength = readLength;
    event->writeLength = writeLength;
    if (writeLength != 0)
        event->data.assign(data, data + writeLength);
    append(std::move(event));
}

void RixServerBuffered::HandleFrame(LumHeader* frame) {
    auto event = std::make_unique<Cmd>();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
    event->rawFrame.assign(bytes, bytes + LumFrameSize(frame));
    append(std::move(event));
}

const char* RixServerBuffered::GetDeviceName() { return deviceName_; }

// Adding at the back while takeEvent removes from the front keeps arrival order. The mutex is held
// just for the insertion, so the receive thread is not held up by the serving of an event.
void RixServerBuffered::append(std::unique_ptr<Event> event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(event));
    condition_.notify_all();
}

void RixServerBuffered::connect() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (state_ == stateConnected)
        return;
    // The mutex stays held while the port opens: a request that arrives at once waits in append
    // until the state is set. After a failure the state is not connected, so a further call tries
    // again.
    if (OpenPort(port_, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER) == 0) {
        state_ = stateFailed;
        throw std::runtime_error("Error connecting to LUM router");
    }
    state_ = stateConnected;
    condition_.notify_all();
}

void RixServerBuffered::disconnect() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (state_ == stateDisconnected)
            return;
    }
    // Closing joins the receive thread, which may be waiting for the mutex to
    // append: the port is closed without holding it. A port that is not open
    // (a failed connect) counts as closed.
    if (ClosePort() == 0 && IsPortOpen() != 0) {
        state_ = stateFailed;
        throw std::runtime_error("Error disconnecting from LUM router");
    }
    // The state changes before the pause, and the pause runs without the mutex, so during these
    // 500 ms takeEvent can still hand out what is queued.
    state_ = stateDisconnected;
    OsUserSleep(disconnectPauseMs);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.clear();
    }
    condition_.notify_all();
}

// The return does not tell its reason: it may be an event, a wake, the time limit or a spurious
// wakeup. The caller finds out through takeEvent and wakeCount.
void RixServerBuffered::waitEvent(int32_t ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (ms >= 1)
        condition_.wait_for(hold, std::chrono::milliseconds(ms));
    else
        condition_.wait(hold);
    // One return consumes at most one wake: with a count of 2 it leaves 1, and at 0 it stays 0.
    if (wakeCount_ > 0)
        --wakeCount_;
}

void RixServerBuffered::wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++wakeCount_;
    condition_.notify_all();
}

int32_t RixServerBuffered::wakeCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return wakeCount_;
}

// Does not wait: an empty list gives null at once. Ownership passes to the caller; the pointer is
// moved out before its list node is removed.
std::unique_ptr<RixServerBuffered::Event> RixServerBuffered::takeEvent() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (events_.empty())
        return nullptr;
    std::unique_ptr<Event> event = std::move(events_.front());
    events_.pop_front();
    return event;
}

} // namespace KwKesto
