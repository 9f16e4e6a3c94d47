// Router address settings and the process-wide router: availability, the
// local net id and the map of opened ports waiting for their second handle.
#include "rix/lum/UmRouter.h"

#include "rix/lum/UmRouterSettings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace KwKesto {

UmRouterState& UmState() {
    static UmRouterState state;
    return state;
}

namespace {

// Splits at the last colon, so the path may hold colons itself. In "ux:/run/r.sock:851" that colon
// is at 14, the path is the 14 - 3 = 11 characters from 3 on, and the number is 851. Relies on the
// "ux:" prefix the caller has checked, which ensures that a colon is found.
uint32_t setUnixAddress(const char* text, uint16_t* number) {
    const char* last = std::strrchr(text, ':');
    size_t at = static_cast<size_t>(last - text);
    // An at below 4 means an empty path: "ux::851" gives 3, and "ux:851" gives 2, the colon of the
    // prefix.
    if (at < 4 || last[1] == '\0')
        return UM_ERR_BAD_ADDRESS;
    long value = std::strtol(last + 1, nullptr, 10);
    if (value == 0)
        return UM_ERR_BAD_ADDRESS;
    UmRouterSetSocketPath(std::string(text + 3, at - 3).c_str());
    if (number != nullptr)
        *number = static_cast<uint16_t>(value);
    return 0;
}

uint32_t setTcpAddress(const char* text, uint16_t* number) {
    size_t length = std::strlen(text);
    if (length == 0)
        return UM_ERR_BAD_ADDRESS_FORM;
    size_t separators = 0;
    // Walks back from the end to the second colon, so the host is whatever stands before it. With
    // a host of 8 characters and ":48898:851" behind it, at ends at 8 and the scan below reads
    // 48898 and 851.
    size_t at = length;
    while (at > 0 && separators < 2)
        if (text[--at] == ':')
            ++separators;
    if (separators < 2 || at == 0)
        return UM_ERR_BAD_ADDRESS_FORM;
    unsigned port = 0;
    unsigned value = 0;
    if (std::sscanf(text + at + 1, "%u:%u", &port, &value) != 2 || port < 1 || port > 65535 || value < 1 ||
        value > 65534)
        return UM_ERR_BAD_ADDRESS;
    // A dotted IPv4 address only, no name lookup.
    if (UmRouterSetTcpAddress(AF_INET, std::string(text, at).c_str(), static_cast<uint16_t>(port)) != 0)
        return UM_ERR_BAD_ADDRESS;
    if (number != nullptr)
        *number = static_cast<uint16_t>(value);
    return 0;
}

} // namespace

uint32_t UmRouterSetAddress(const char* text, uint16_t* number) {
    if (text == nullptr)
        return UM_ERR_BAD_ADDRESS;
    if (std::strncmp(text, "ux:", 3) == 0)
        return setUnixAddress(text, number);
    return setTcpAddress(text, number);
}

uint32_t UmRouterSetTcpAddress(int family, const char* host, uint16_t port) {
    UmRouterAddress& address = UmState().address;
    if (host == nullptr) {
        address.disabled = true;
        return 0;
    }
    // The host is parsed into a local first, so a refused value leaves the stored settings whole.
    in_addr ipv4;
    if (family != AF_INET || port == 0 || inet_pton(AF_INET, host, &ipv4) != 1)
        return UM_ERR_BAD_ADDRESS;
    address.ipv4 = ipv4.s_addr;
    address.tcpPort = htons(port);
    // The path has to go: IsAvailable tests it before probing TCP and would still take the socket
    // branch.
    address.socketPath.clear();
    return 0;
}

uint32_t UmRouterSetSocketPath(const char* path) {
    if (path == nullptr)
        return UM_ERR_BAD_ADDRESS;
    UmRouterAddress& address = UmState().address;
    address.ipv4 = 0;
    address.tcpPort = 0;
    address.socketPath = path;
    return 0;
}

UmRouterAddress UmRouterGetAddress() { return UmState().address; }

std::string UmRouterSocketDirectorySeam(std::string directory) {
    std::string previous = std::move(UmState().socketDirectory);
    UmState().socketDirectory = std::move(directory);
    return previous;
}

void UmRouterResetForTests() {
    UmRouterState& state = UmState();
    state.address = UmRouterAddress{};
    state.directoryLookedUp = false;
    state.localNetId = LumNetId{};
    CUmRouter::Instance().ResetForTests();
}

bool UmRouterIsAvailable() { return CUmRouter::Instance().IsAvailable(); }

bool UmRouterGetLocalNetId(LumNetId* netId) { return CUmRouter::Instance().GetLocalNetId(netId); }

CUmRouter& CUmRouter::Instance() {
    static CUmRouter router;
    return router;
}

CUmRouter::CUmRouter() { OsUserInitializeCriticalSection(&lock_); }

CUmRouter::~CUmRouter() { OsUserDeleteCriticalSection(&lock_); }

void CUmRouter::ResetForTests() {
    OsCriticalSectionLock hold(lock_);
    // The map does not own its connections: they stay alive under their driver counts.
    ports_.clear();
    available_ = false;
    availabilityKnown_ = false;
}

// The first answer sticks, so address changes after it have no effect until ResetForTests. A
// disabled router is answered without filling the cache. A set socket path counts as available
// without a probe; a TCP address costs one probe on a temporary connection.
bool CUmRouter::IsAvailable() {
    if (availabilityKnown_)
        return available_;
    const UmRouterAddress& address = UmState().address;
    if (address.disabled)
        return false;
    if (address.ipv4 == 0 && address.socketPath.empty())
        available_ = false;
    else if (!address.socketPath.empty())
        available_ = true;
    else
        available_ = CLumTcpClientSocket().Probe();
    availabilityKnown_ = true;
    return available_;
}

bool CUmRouter::GetLocalNetId(LumNetId* netId) {
    LumNetId& cached = UmState().localNetId;
    // A failed question leaves the cache and *netId untouched, so the next call asks again.
    if (!LumNetIdIsComplete(cached)) {
        LumNetId asked;
        if (!CLumTcpClientSocket().AskLocalNetId(&asked))
            return false;
        cached = asked;
    }
    *netId = cached;
    return true;
}

// One call opens a port and one later attach may take it over, which removes it from the map. Both
// share one connection: the open counts 1, the attach makes it 2.
uint32_t CUmRouter::ConnectPort(const LumPortRequest& request, LumPortAnswer* answer,
                                CLumTcpClientSocket** connection) {
    if ((request.portFlags & LUM_PORT_FLAG_ATTACH) != 0) {
        CLumTcpClientSocket* opened = nullptr;
        {
            OsCriticalSectionLock hold(lock_);
            auto found = ports_.find(request.port);
            if (found == ports_.end())
                return UM_ERR_PORT_NOT_OPEN;
            opened = found->second;
            // Counted under the same lock as the lookup, so a Release by the first holder cannot
            // bring the count to 0 in between.
            ++opened->driverRefs_;
            ports_.erase(found);
        }
        answer->port = request.port;
        answer->result = 0;
        *connection = opened;
        return 0;
    }
    auto* opened = new (std::nothrow) CLumTcpClientSocket();
    if (opened == nullptr)
        return UM_ERR_NO_MEMORY;
    // Runs outside the lock, since waiting for the router's answer would block the other port
    // calls.
    const uint32_t error = opened->ConnectAndRequestPort(request.portGiven == 1 ? request.port : 0);
    if (error != 0) {
        delete opened;
        return error;
    }
    uint16_t port = opened->GetPortAddr().port;
    {
        OsCriticalSectionLock hold(lock_);
        ports_[port] = opened;
        ++opened->driverRefs_;
    }
    answer->port = port;
    answer->result = 0;
    *connection = opened;
    return 0;
}

// The map entry goes first, so no attach can find a connection that is being ended. Disconnect may
// wait for the send queue to drain and so runs without the lock.
void CUmRouter::DisconnectPort(CLumTcpClientSocket* connection) {
    {
        OsCriticalSectionLock hold(lock_);
        Forget(connection);
    }
    connection->Disconnect();
}

uint32_t CUmRouter::AddRef(CLumTcpClientSocket* connection) {
    OsCriticalSectionLock hold(lock_);
    return ++connection->driverRefs_;
}

uint32_t CUmRouter::Release(CLumTcpClientSocket* connection) {
    OsCriticalSectionLock hold(lock_);
    // A count of 0 stays 0 instead of wrapping. Reaching 0 removes the map entry under the same
    // lock; the connection itself is not deleted here.
    uint32_t left = connection->driverRefs_ == 0 ? 0 : --connection->driverRefs_;
    if (left == 0)
        Forget(connection);
    return left;
}

void CUmRouter::Forget(CLumTcpClientSocket* connection) {
    for (auto entry = ports_.begin(); entry != ports_.end();)
        entry = entry->second == connection ? ports_.erase(entry) : std::next(entry);
}

} // namespace KwKesto
