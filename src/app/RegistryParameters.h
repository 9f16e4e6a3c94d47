// Registry-style access to the option values that the controller's system
// service serves over Rix (index group 200 on port 10000 of the local node).
// Only HKEY_LOCAL_MACHINE exists as a root; each open key owns one
// synchronous Rix client with its own Lum port.
#pragma once

#include <cstdint>
#include <string>

#include "rix/RixSync.h"

namespace KwKesto {

constexpr intptr_t hkeyLocalMachine = static_cast<intptr_t>(static_cast<int32_t>(0x80000002));

// Result codes of the component-style interfaces.
inline constexpr int32_t resultOk = 0;
inline constexpr int32_t resultNotImplemented = static_cast<int32_t>(0x80004001);
inline constexpr int32_t resultFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t resultInvalidArgument = static_cast<int32_t>(0x80070057);

// The registry service's port and index group, and the answer codes of the
// registry functions.
inline constexpr uint16_t registryServicePort = 10000;
inline constexpr uint32_t registryIndexGroup = 200;
inline constexpr uint32_t registryScratchSize = 4096;
inline constexpr uint32_t registryOpenFailed = 5;
inline constexpr uint32_t registryQueryFailed = 1168;

// The platform's component base: reference counted, with interface queries.
// Objects end through Release only.
class IUnknown {
public:
    virtual int32_t QueryInterface(const void* interfaceId, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// A synchronous Rix client behind the component interface; the operations
// in their slot order, the destructor last.
class IKwRixSync : public IUnknown {
public:
    virtual int32_t Write(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data) = 0;
    virtual int32_t Read(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data) = 0;
    virtual int32_t ReadEx(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data,
                           uint32_t* bytesRead) = 0;
    virtual int32_t ReadWrite(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, void* readData,
                              uint32_t writeLength, const void* writeData, uint32_t* bytesRead) = 0;
    virtual int32_t ReadState(uint16_t* rixState, uint16_t* deviceState) = 0;
    virtual int32_t WriteControl(uint16_t rixState, uint16_t deviceState, uint32_t length, const void* data) = 0;
    virtual int32_t ReadDeviceInfo(char* name, uint32_t* version) = 0;
    virtual int32_t AddDeviceNotification(uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                          uint32_t* notification) = 0;
    virtual int32_t DelDeviceNotification(uint32_t notification) = 0;
    virtual int32_t SetTimeout(uint32_t milliseconds) = 0;

protected:
    virtual ~IKwRixSync() = default;
};

// The registry client's Rix connection: every request goes to port 10000 of
// the node of its own port. Made by create, ended by the last Release.
class CRixSyncHelper final : public IKwRixSync {
public:
    // A helper whose port the router has opened (with a number the router
    // chose), or null.
    static CRixSyncHelper* create();

    int32_t QueryInterface(const void* interfaceId, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // Rix results map to (code AND 0xE7EEFFFF) XOR 0x98110000, success to 0.
    int32_t Write(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data) override;
    int32_t Read(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data) override;
    int32_t ReadEx(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data,
                   uint32_t* bytesRead) override;
    // Without bytesRead: 0x80070057.
    int32_t ReadWrite(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, void* readData,
                      uint32_t writeLength, const void* writeData, uint32_t* bytesRead) override;
    int32_t ReadState(uint16_t* rixState, uint16_t* deviceState) override;
    int32_t WriteControl(uint16_t rixState, uint16_t deviceState, uint32_t length, const void* data) override;
    int32_t ReadDeviceInfo(char* name, uint32_t* version) override;
    int32_t AddDeviceNotification(uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                  uint32_t* notification) override;
    int32_t DelDeviceNotification(uint32_t notification) override;
    int32_t SetTimeout(uint32_t milliseconds) override;

    const LumAddr& targetAddr() const { return target; }
    LumAddr ownAddr() { return rix.GetAddr(); }

private:
    CRixSyncHelper();
    ~CRixSyncHelper() override;

    CRixSync rix;
    LumAddr target;
    uint32_t refCount;
};

// One open key below HKEY_LOCAL_MACHINE.
struct RegistryKey {
    std::string path;
    uint8_t* scratch = nullptr; // 4096 bytes, for queries without a buffer of their own
    uint32_t scratchSize = 0;
    CRixSyncHelper* helper = nullptr; // one reference
};

// 0, or 5 when the root is not HKEY_LOCAL_MACHINE or no router port opens
// (the handle is then empty). A key the handle still holds is closed first.
uint32_t registryKeyOpen(RegistryKey** handle, intptr_t root, const std::string& path);
// 0, or 1168 when the value cannot be read. size in: the buffer's size;
// out: the bytes read (unchanged on failure). Without a buffer the key's
// scratch buffer takes at most 4096 bytes.
uint32_t registryValueQuery(RegistryKey** handle, const char* name, void* reserved, void* buffer, uint32_t* size);
// Closes the key and empties the handle; an empty handle is left alone.
void registryKeyClose(RegistryKey** handle);

} // namespace KwKesto
