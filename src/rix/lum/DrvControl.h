// Driver controls: how a router port reaches the Lum router. A CDrvControl
// owns one driver interface, shaped like a device file with read, write and
// control requests: the kernel driver device or a user-mode router connection.
#pragma once

#include "platform/OsSync.h"
#include "rix/lum/LumPortRequest.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KwKesto {

class CLumTcpClientSocket;

// Returned by a read that is still pending; then GetOverlappedResult asks for it.
inline constexpr uint32_t DRV_ERROR_IO_PENDING = 997;
// The user-mode interface's answer to a missing connection or a bad request.
inline constexpr uint32_t DRV_ERROR_FAILED = 0xFFFFFFFF;

// Request codes of the kernel driver: the whole 128-byte control block with
// the data inline, or its first 64 bytes with the data passed by address.
inline constexpr unsigned long DRV_IOCTL_INLINE = 0xc0804806ul;
inline constexpr unsigned long DRV_IOCTL_POINTER = 0xc0404813ul;
inline constexpr uint32_t DRV_INLINE_MAX = 64;

// The kernel driver's control block (little-endian, unnamed bytes zero).
struct DrvControlBlock {
    uint32_t code;
    uint32_t reserved0;
    uint64_t input;        // address, pointer form only
    uint32_t inputLength;
    uint32_t reserved1;
    uint64_t output;       // address, pointer form only
    uint32_t outputLength;
    uint8_t reserved2[28];
    uint8_t inlineData[DRV_INLINE_MAX]; // input on the way in, output on the way back
};
static_assert(sizeof(DrvControlBlock) == 128 && offsetof(DrvControlBlock, inputLength) == 16 &&
              offsetof(DrvControlBlock, outputLength) == 32 && offsetof(DrvControlBlock, inlineData) == 64);

// The system calls of the kernel interface, replaceable so that tests can
// stand in for the driver.
struct DrvSysCalls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*ioctl)(int fd, unsigned long request, void* argument);
};
// Installs calls (null: the real ones); answers the table in use before.
const DrvSysCalls* DrvSetSysCalls(const DrvSysCalls* calls);

// What a read passes along: the position carries the port number, the event
// the port's read event.
struct DrvReadDescriptor {
    uint64_t position = 0;
    OS_USER_EVENT_HANDLE event = nullptr;
};

// Errors: 0, the system's error number (kernel) or DRV_ERROR_FAILED (user mode).
class CDrvIFace {
public:
    virtual ~CDrvIFace() = default;
    CDrvIFace() = default;
    CDrvIFace(const CDrvIFace&) = delete;
    CDrvIFace& operator=(const CDrvIFace&) = delete;

    virtual uint32_t Open(const char* deviceName, uint32_t openFlag) = 0;
    virtual uint32_t Close() = 0;
    // Reads one frame or a status count 0..5 into bytesOut.
    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) = 0;
    virtual uint32_t IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength, uint32_t* bytesOut, DrvReadDescriptor* read) = 0;
    // "sys", answers 1.
    virtual uint32_t GetDriverKind(const char** text);
    virtual const char* GetDeviceName() = 0;
    // The part of path after the last backslash and before its last dot.
    virtual void GetBaseName(const char* path, std::string& text);
    // 1 when the pending read's result is there.
    virtual uint32_t GetOverlappedResult(DrvReadDescriptor* read, uint32_t* bytesOut, bool wait) = 0;

    // Operations without a name of their own: each interface answers a
    // constant. Those of 3, 6 and 13 are the same for every interface.
    virtual uint32_t Reserved2() { return 1; }
    virtual uint32_t Reserved3() { return 0; }
    virtual uint32_t Reserved4() { return 1; }
    virtual uint32_t Reserved6() { return 0; }
    virtual uint32_t Reserved7() { return 1; }
    virtual uint32_t Reserved9() { return 1; }
    virtual uint32_t Reserved13() { return 1; }
    // A query that answers two texts, with two further values passed on; 0
    // when there is no answer (no interface has one).
    virtual uint32_t QueryTexts(const char*, const char**, const char**, uintptr_t, uintptr_t) { return 0; }
    // A value query: the base answers 1 with the value 0.
    virtual uint32_t QueryValue(uint32_t* value);
    // Whether the way to the router has ended. Only a user-mode connection
    // tells: the kernel driver answers through its read statuses.
    virtual bool ConnectionLost() { return false; }
};

// The kernel driver device.
class CRuRozEvaIFace : public CDrvIFace {
public:
    ~CRuRozEvaIFace() override;
    uint32_t Open(const char* deviceName, uint32_t openFlag) override;
    uint32_t Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) override;
    uint32_t IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* bytesOut, DrvReadDescriptor* read) override;
    const char* GetDeviceName() override { return "/dev/rurozeva"; }
    uint32_t GetOverlappedResult(DrvReadDescriptor*, uint32_t*, bool) override { return 1; }
    uint32_t Reserved2() override { return 0; }
    uint32_t Reserved4() override { return 0; }
    uint32_t Reserved7() override { return 0; }
    uint32_t Reserved9() override { return 0; }
    uint32_t QueryValue(uint32_t*) override { return 0; }

private:
    int fd_ = -1;
};

// A user-mode router connection, shared by the port's two controls.
class CUmDrvIFace : public CDrvIFace {
public:
    ~CUmDrvIFace() override;
    uint32_t Open(const char*, uint32_t) override { return 0; }
    uint32_t Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) override;
    uint32_t IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* bytesOut, DrvReadDescriptor* read) override;
    const char* GetDeviceName() override { return "KwLoopback"; }
    uint32_t GetOverlappedResult(DrvReadDescriptor*, uint32_t*, bool) override { return 1; }
    uint32_t Reserved7() override { return 0; }
    uint32_t Reserved9() override { return 0; }
    // The connection is closed: by the router, by a failure, or by the
    // port's own close (which stops the port's reads first).
    bool ConnectionLost() override;

private:
    void releaseConnection();

    // The port's close request releases it while the receive thread may be
    // about to read; the write control's reference keeps it alive meanwhile.
    std::atomic<CLumTcpClientSocket*> connection_{nullptr};
};

// True when ports reach the router through the user-mode router.
bool DrvUseUserModeRouter();

class CDrvControl {
public:
    // The user-mode interface when DrvUseUserModeRouter, else the kernel's.
    CDrvControl();
    // Always the kernel interface.
    struct KernelOnly {};
    explicit CDrvControl(KernelOnly);
    virtual ~CDrvControl();
    CDrvControl(const CDrvControl&) = delete;
    CDrvControl& operator=(const CDrvControl&) = delete;

    // Opens the interface's device; the open flag is passed on unused.
    uint32_t Open(uint32_t openFlag);
    uint32_t Close();

    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read);
    virtual uint32_t Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read);
    virtual uint32_t IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength, uint32_t* bytesOut, DrvReadDescriptor* read);
    virtual uint32_t GetOverlappedResult(DrvReadDescriptor* read, uint32_t* bytesOut, bool wait);
    // The interface's unnamed operation 13.
    virtual uint32_t Reserved13();
    // The interface's: whether its way to the router has ended.
    bool ConnectionLost();
    // The driver kind's text into buffer: 0 without a size pointer, or when
    // the text with its NUL does not fit; *size becomes the text's length
    // whenever the kind is known.
    virtual uint32_t GetDriverKind(char* buffer, uint32_t* size);
    virtual uint32_t QueryValue(uint32_t* value);
    // The interface's two-text query, the texts copied when they fit (each
    // size then their length): the query's answer, 0 when a text does not fit.
    virtual uint32_t QueryTexts(const char* query, char* first, uint32_t* firstSize, char* second,
                                uint32_t* secondSize, uintptr_t extra1, uintptr_t extra2);
    // The same into growable texts: once for the sizes, once for the texts.
    virtual uint32_t QueryTexts(const char* query, std::string& first, std::string& second, uintptr_t extra1,
                                uintptr_t extra2);

    // The interface's unnamed operations; 0 without an interface.
    uint32_t Reserved2();
    uint32_t Reserved3();
    uint32_t Reserved4();
    uint32_t Reserved6();
    uint32_t Reserved7();
    uint32_t Reserved9();
    // Control codes without a caller in the port: the u32 the driver answers
    // to DRV_CTL_QUERY_VALUE (0 when none); DRV_CTL_SET_VALUE with 8 bytes,
    // its u16 answer kept (KeptValue), answers 0; DRV_CTL_NOTIFY, answers 0.
    uint32_t QueryDriverValue();
    uint32_t SetDriverValue(const uint8_t value[8]);
    uint32_t NotifyDriver();
    uint16_t KeptValue() const { return keptValue_; }

    CDrvIFace* driverInterface() { return iface_; }

private:
    CDrvIFace* iface_;
    uint16_t keptValue_ = 0;
};

} // namespace KwKesto
