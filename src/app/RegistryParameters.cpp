// The registry client: one Rix read-write request (index group 200, write
// data "key path NUL value name NUL") per value query, sent to port 10000
// of the local node from a Lum port the router numbers.
#include "app/RegistryParameters.h"

#include <cstring>
#include <new>

#include "platform/OsSync.h"
#include "rix/RixErrors.h"
#include "rix/lum/LumR3Port.h"

namespace KwKesto {

namespace {

// Fetches named values from a service on the local node through a handle that is opened, queried
// any number of times and closed. Opening makes a key that owns one reference to a client with its
// own port, and each query sends one request through that client. Rix errors are mapped to
// component-style result codes on the way back, and the query treats a negative one as failure.
// Closing frees the key and drops its reference, which closes the port when it was the last.
int32_t rixResult(uint32_t code) { return code == RIXERR_NOERROR ? resultOk : static_cast<int32_t>(rixHresult(code)); }

} // namespace

// The client's port is opened by create, on a number the router chooses.
CRixSyncHelper::CRixSyncHelper() : rix(0, 0, "RixSync"), refCount(1) { LumAddrClear(target); }

CRixSyncHelper::~CRixSyncHelper() { rix.ClosePort(); }

// Opening the port can fail and a constructor could not return that, so it happens here. The
// reference count starts at 1, and that reference belongs to the caller.
CRixSyncHelper* CRixSyncHelper::create() {
    CRixSyncHelper* helper = new (std::nothrow) CRixSyncHelper();
    if (helper == nullptr)
        return nullptr;
    // The client was made with port 0: keeping that choice lets the router
    // assign the number.
    if (helper->rix.OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER) == 0) {
        // Nobody else holds a reference yet, so the object is deleted directly instead of through
        // Release.
        delete helper;
        return nullptr;
    }
    // The client's own address supplies the node; only the port is replaced. It is read after the
    // port has opened.
    helper->target = helper->rix.GetAddr();
    helper->target.port = registryServicePort;
    return helper;
}

// Of the component operations only the reference counting, Write and ReadWrite do any work. This
// one and the group further down return resultNotImplemented and leave their output arguments
// untouched.
int32_t CRixSyncHelper::QueryInterface(const void*, void**) { return resultNotImplemented; }

uint32_t CRixSyncHelper::AddRef() { return OsUserInterlockedIncrement(&refCount); }

uint32_t CRixSyncHelper::Release() {
    // The count is kept in a local because the member no longer exists after the delete.
    const uint32_t count = OsUserInterlockedDecrement(&refCount);
    if (count == 0)
        delete this;
    return count;
}

int32_t CRixSyncHelper::Write(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data) {
    return rixResult(rix.RixSyncWrite(&target, indexGroup, indexOffset, length, data));
}

int32_t CRixSyncHelper::ReadWrite(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, void* readData,
                                  uint32_t writeLength, const void* writeData, uint32_t* bytesRead) {
    if (bytesRead == nullptr)
        return resultInvalidArgument;
    return rixResult(rix.RixSyncReadWriteEx(&target, indexGroup, indexOffset, readLength, readData, writeLength,
                                            writeData, bytesRead));
}

int32_t CRixSyncHelper::Read(uint32_t, uint32_t, uint32_t, void*) { return resultNotImplemented; }
int32_t CRixSyncHelper::ReadEx(uint32_t, uint32_t, uint32_t, void*, uint32_t*) { return resultNotImplemented; }
int32_t CRixSyncHelper::ReadState(uint16_t*, uint16_t*) { return resultNotImplemented; }
int32_t CRixSyncHelper::WriteControl(uint16_t, uint16_t, uint32_t, const void*) { return resultNotImplemented; }
int32_t CRixSyncHelper::ReadDeviceInfo(char*, uint32_t*) { return resultNotImplemented; }
int32_t CRixSyncHelper::AddDeviceNotification(uint32_t, uint32_t, uint32_t, uint32_t*) { return resultNotImplemented; }
int32_t CRixSyncHelper::DelDeviceNotification(uint32_t) { return resultNotImplemented; }
int32_t CRixSyncHelper::SetTimeout(uint32_t) { return resultNotImplemented; }

uint32_t registryKeyOpen(RegistryKey** handle, intptr_t root, const std::string& path) {
    if (handle == nullptr)
        return registryOpenFailed;
    // Reads the handle's current content, so the caller must initialise it to null or to an open
    // key. Because this comes before the root check, a wrong root also leaves the handle empty.
    registryKeyClose(handle);
    if (root != hkeyLocalMachine)
        return registryOpenFailed;
    // Nothing is asked of the service yet: a missing key shows in the queries.
    CRixSyncHelper* helper = CRixSyncHelper::create();
    if (helper == nullptr)
        return registryOpenFailed;
    RegistryKey* key = new (std::nothrow) RegistryKey;
    if (key == nullptr) {
        // The key that would have owned this reference was not made, so releasing it here ends the
        // client and closes its port.
        helper->Release();
        return registryOpenFailed;
    }
    key->path = path;
    key->helper = helper;
    *handle = key;
    return 0;
}

uint32_t registryValueQuery(RegistryKey** handle, const char* name, void*, void* buffer, uint32_t* size) {
    RegistryKey* key = handle != nullptr ? *handle : nullptr;
    if (key == nullptr || size == nullptr)
        return registryQueryFailed;
    // A key without a client gets one now and keeps it for later queries.
    if (key->helper == nullptr && (key->helper = CRixSyncHelper::create()) == nullptr)
        return registryQueryFailed;

    // key path NUL value name NUL
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    std::string request;
    // The 2 counts the terminators: a path of 3 characters and the name "lang" make 3 + 4 + 2 = 9
    // bytes. A null name is sent as an empty one.
    request.reserve(key->path.size() + nameLength + 2);
    request.append(key->path).push_back('\0');
    request.append(name != nullptr ? name : "", nameLength).push_back('\0');

    void* readData = buffer;
    uint32_t readLength = *size;
    // Without a buffer the incoming size is ignored and the scratch length is used; the caller is
    // told only the byte count. The scratch block is allocated on first need, reused by later
    // queries and freed with the key.
    if (readData == nullptr) {
        if (key->scratch == nullptr) {
            key->scratch = new (std::nothrow) uint8_t[registryScratchSize];
            if (key->scratch == nullptr)
                return registryQueryFailed;
            key->scratchSize = registryScratchSize;
        }
        readData = key->scratch;
        readLength = key->scratchSize;
    }

    uint32_t bytesRead = 0;
    if (key->helper->ReadWrite(registryIndexGroup, 0, readLength, readData, static_cast<uint32_t>(request.size()),
                               request.data(), &bytesRead) < 0)
        return registryQueryFailed;
    *size = bytesRead;
    return 0;
}

// Emptying the handle at the end makes a second close harmless.
void registryKeyClose(RegistryKey** handle) {
    if (handle == nullptr || *handle == nullptr)
        return;
    RegistryKey* key = *handle;
    delete[] key->scratch;
    if (key->helper != nullptr)
        key->helper->Release();
    delete key;
    *handle = nullptr;
}

} // namespace KwKesto
