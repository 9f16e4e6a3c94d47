// Driver controls and their two interfaces: the kernel driver device through
// a replaceable table of system calls, and the user-mode router connection.
#include "rix/lum/DrvControl.h"

#include "platform/OsErrno.h"
#include "rix/lum/UmRouter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace KwKesto {

namespace {

// Carries open, read, write and control calls to either a kernel device or a user-mode router
// connection. CDrvControl picks one interface when it is built, owns it and forwards to it, with a
// fixed answer for the case that its allocation failed. The kernel interface reaches the system
// through the table in sysCalls and turns errno into the codes it returns. The router interface
// holds one counted connection, which a port request through IoControl sets up or drops and which
// Read and Write then use.
int realOpen(const char* path, int flags) { return ::open(path, flags); }
// open and ioctl take variable arguments, so the table needs these wrappers with fixed signatures.
int realIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

const DrvSysCalls realSysCalls = {realOpen, ::close, ::pread, ::write, realIoctl};
std::atomic<const DrvSysCalls*> sysCalls{&realSysCalls};

// The table is looked up anew at each call, so a replacement also takes effect for devices already
// open.
const DrvSysCalls& sys() { return *sysCalls.load(); }
// Call this directly after the failing system call, before anything else can change errno.
uint32_t lastErrno() { return osBsdErrno(errno); }

} // namespace

// Null puts the real calls back. The former table is returned so that the caller can restore it.
// The table is kept by address and must outlive its use.
const DrvSysCalls* DrvSetSysCalls(const DrvSysCalls* calls) {
    return sysCalls.exchange(calls != nullptr ? calls : &realSysCalls);
}

uint32_t CDrvIFace::GetDriverKind(const char** text) {
    *text = "sys";
    return 1;
}

uint32_t CDrvIFace::QueryValue(uint32_t* value) {
    *value = 0;
    return 1;
}

// Takes the part after the last backslash and cuts its last extension: "a\b.c.sys" gives "b.c". A
// dot in first place is kept, so ".sys" stays whole. Forward slashes do not separate.
void CDrvIFace::GetBaseName(const char* path, std::string& text) {
    const char* slash = std::strrchr(path, '\\');
    text = slash != nullptr ? slash + 1 : path;
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot != 0)
        text.resize(dot);
}

CRuRozEvaIFace::~CRuRozEvaIFace() {
    if (fd_ >= 0)
        sys().close(fd_);
}

uint32_t CRuRozEvaIFace::Open(const char* deviceName, uint32_t) {
    const int fd = sys().open(deviceName, O_RDWR);
    if (fd < 0)
        return lastErrno();
    // fd_ is set after success alone; a negative fd_ means that no device is open, which Close and
    // the destructor rely on.
    fd_ = fd;
    return 0;
}

uint32_t CRuRozEvaIFace::Close() {
    if (fd_ < 0)
        return 0;
    if (sys().close(fd_) != 0)
        return lastErrno();
    fd_ = -1;
    return 0;
}

uint32_t CRuRozEvaIFace::Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) {
    // Without a descriptor the read starts at position 0. pread leaves the file's own position
    // alone, whereas Write below goes to the current one.
    const off_t position = read != nullptr ? off_t(read->position) : 0;
    const ssize_t count = sys().pread(fd_, buffer, size, position);
    if (count < 0)
        return lastErrno();
    *bytesOut = uint32_t(std::min<uint64_t>(uint64_t(count), size));
    return 0;
}

uint32_t CRuRozEvaIFace::Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor*) {
    const ssize_t count = sys().write(fd_, buffer, size);
    if (count < 0)
        return lastErrno();
    *bytesOut = uint32_t(std::min<uint64_t>(uint64_t(count), size));
    return 0;
}

uint32_t CRuRozEvaIFace::IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                   uint32_t outputLength, uint32_t* bytesOut, DrvReadDescriptor*) {
    DrvControlBlock block{};
    block.code = code;
    block.inputLength = inputLength;
    block.outputLength = outputLength;
    // The input length alone picks the form. Short input travels inside the block, and the answer
    // is taken from the same inlineData, so at most DRV_INLINE_MAX bytes come back and bytesOut
    // tells how many. Longer input passes both buffers by address.
    if (inputLength <= DRV_INLINE_MAX) {
        // Callers such as NotifyDriver pass null pointers with length 0, so the copies are skipped
        // then.
        if (inputLength != 0)
            std::memcpy(block.inlineData, input, inputLength);
        if (sys().ioctl(fd_, DRV_IOCTL_INLINE, &block) != 0)
            return lastErrno();
        const uint32_t count = std::min(outputLength, DRV_INLINE_MAX);
        if (count != 0)
            std::memcpy(output, block.inlineData, count);
        *bytesOut = count;
        return 0;
    }
    block.input = uint64_t(reinterpret_cast<uintptr_t>(input));
    block.output = uint64_t(reinterpret_cast<uintptr_t>(output));
    // This form yields no byte count, so on success the full outputLength is reported.
    if (sys().ioctl(fd_, DRV_IOCTL_POINTER, &block) != 0)
        return lastErrno();
    *bytesOut = outputLength;
    return 0;
}

CUmDrvIFace::~CUmDrvIFace() { releaseConnection(); }

// The exchange hands the pointer to one caller, so the reference is released once even when Close
// and the destructor both come here.
void CUmDrvIFace::releaseConnection() {
    if (CLumTcpClientSocket* connection = connection_.exchange(nullptr))
        connection->ReleaseDriverRef();
}

uint32_t CUmDrvIFace::Close() {
    releaseConnection();
    return 0;
}

uint32_t CUmDrvIFace::Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor*) {
    CLumTcpClientSocket* connection = connection_.load();
    if (connection == nullptr)
        return DRV_ERROR_FAILED;
    return connection->ReadFrame(buffer, size, bytesOut);
}

uint32_t CUmDrvIFace::Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor*) {
    // The header's data length is read only when the buffer holds a header.
    CLumTcpClientSocket* connection = connection_.load();
    // A shorter buffer is refused before it is treated as a LumHeader. Any failure of the send
    // becomes DRV_ERROR_FAILED, while Read passes on the code of ReadFrame.
    if (connection == nullptr || size < LUM_HEADER_SIZE)
        return DRV_ERROR_FAILED;
    if (connection->SendLumFrame(static_cast<const LumHeader*>(buffer), size) != 0)
        return DRV_ERROR_FAILED;
    *bytesOut = size;
    return 0;
}

// Answers two controls itself: the local net id and the port request. Both demand exact structure
// sizes, and any other code is refused.
uint32_t CUmDrvIFace::IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                uint32_t outputLength, uint32_t* bytesOut, DrvReadDescriptor*) {
    if (code == DRV_CTL_LOCAL_NETID) {
        if (outputLength != sizeof(LumNetId))
            return DRV_ERROR_FAILED;
        LumNetId netId{};
        if (!CUmRouter::Instance().GetLocalNetId(&netId))
            return DRV_ERROR_FAILED;
        std::memcpy(output, &netId, sizeof netId);
        *bytesOut = sizeof netId;
        return 0;
    }
    if (code != DRV_CTL_PORT_REQUEST || inputLength != sizeof(LumPortRequest) ||
        outputLength != sizeof(LumPortAnswer))
        return DRV_ERROR_FAILED;
    LumPortRequest request;
    std::memcpy(&request, input, sizeof request);
    if (request.close != 0) {
        // Disconnect comes first because the pointer may no longer be used once the reference is
        // released. Closing without a connection also answers 0.
        if (CLumTcpClientSocket* connection = connection_.load())
            connection->Disconnect();
        releaseConnection();
        return 0;
    }
    LumPortAnswer answer{};
    CLumTcpClientSocket* connection = nullptr;
    const uint32_t result = CUmRouter::Instance().ConnectPort(request, &answer, &connection);
    // The earlier connection is given up only after the new one stands, so a failed request leaves
    // it in use. The interface takes over the reference that ConnectPort hands out.
    if (result == 0 && connection != nullptr) {
        releaseConnection();
        connection_.store(connection);
    }
    // The router client's code in 16 bits, in the answer and as the control's answer.
    answer.result = uint16_t(result);
    std::memcpy(output, &answer, sizeof answer);
    *bytesOut = sizeof answer;
    return answer.result;
}

// Without a connection the answer is false: nothing that was never connected, or was already
// released, counts as lost.
bool CUmDrvIFace::ConnectionLost() {
    CLumTcpClientSocket* connection = connection_.load();
    return connection != nullptr && connection->IsClosed();
}

bool DrvUseUserModeRouter() { return UmRouterIsAvailable(); }

// The router is preferred when it is available, and the choice holds for the control's lifetime. A
// failed allocation leaves iface_ null instead of throwing, which is why the forwarding methods
// test it.
CDrvControl::CDrvControl()
    : iface_(DrvUseUserModeRouter() ? static_cast<CDrvIFace*>(new (std::nothrow) CUmDrvIFace)
                                    : new (std::nothrow) CRuRozEvaIFace) {}

// Takes the kernel device without asking whether the router is available.
CDrvControl::CDrvControl(KernelOnly) : iface_(new (std::nothrow) CRuRozEvaIFace) {}

CDrvControl::~CDrvControl() { delete iface_; }

uint32_t CDrvControl::Open(uint32_t openFlag) {
    if (iface_ == nullptr)
        return BSD_ENOMEM;
    return iface_->Open(iface_->GetDeviceName(), openFlag);
}

// With no interface there is nothing to close, so this succeeds, while Read, Write and IoControl
// fail.
uint32_t CDrvControl::Close() { return iface_ != nullptr ? iface_->Close() : 0; }

uint32_t CDrvControl::Read(void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) {
    return iface_ != nullptr ? iface_->Read(buffer, size, bytesOut, read) : DRV_ERROR_FAILED;
}

uint32_t CDrvControl::Write(const void* buffer, uint32_t size, uint32_t* bytesOut, DrvReadDescriptor* read) {
    return iface_ != nullptr ? iface_->Write(buffer, size, bytesOut, read) : DRV_ERROR_FAILED;
}

uint32_t CDrvControl::IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                uint32_t outputLength, uint32_t* bytesOut, DrvReadDescriptor* read) {
    return iface_ != nullptr ? iface_->IoControl(code, input, inputLength, output, outputLength, bytesOut, read)
                             : DRV_ERROR_FAILED;
}

uint32_t CDrvControl::GetOverlappedResult(DrvReadDescriptor* read, uint32_t* bytesOut, bool wait) {
    return iface_ != nullptr ? iface_->GetOverlappedResult(read, bytesOut, wait) : 0;
}

uint32_t CDrvControl::Reserved2() { return iface_ != nullptr ? iface_->Reserved2() : 0; }
uint32_t CDrvControl::Reserved3() { return iface_ != nullptr ? iface_->Reserved3() : 0; }
uint32_t CDrvControl::Reserved4() { return iface_ != nullptr ? iface_->Reserved4() : 0; }
uint32_t CDrvControl::Reserved6() { return iface_ != nullptr ? iface_->Reserved6() : 0; }
uint32_t CDrvControl::Reserved7() { return iface_ != nullptr ? iface_->Reserved7() : 0; }
uint32_t CDrvControl::Reserved9() { return iface_ != nullptr ? iface_->Reserved9() : 0; }
uint32_t CDrvControl::Reserved13() { return iface_ != nullptr ? iface_->Reserved13() : 0; }
bool CDrvControl::ConnectionLost() { return iface_ != nullptr && iface_->ConnectionLost(); }
uint32_t CDrvControl::QueryValue(uint32_t* value) { return iface_ != nullptr ? iface_->QueryValue(value) : 0; }

namespace {

// Copies text with its NUL when it fits size bytes; *size becomes its length.
bool copyText(const char* text, char* buffer, uint32_t* size) {
    const size_t length = std::strlen(text);
    // The strict comparison leaves room for the NUL: "sys" needs a size of 4 and sets it to 3. A
    // null buffer asks for the length alone.
    const bool fits = buffer != nullptr && length < *size;
    if (fits)
        std::memcpy(buffer, text, length + 1);
    *size = uint32_t(length);
    return fits;
}

} // namespace

uint32_t CDrvControl::GetDriverKind(char* buffer, uint32_t* size) {
    const char* text = nullptr;
    if (size == nullptr || iface_ == nullptr)
        return 0;
    const uint32_t answer = iface_->GetDriverKind(&text);
    if (answer == 0 || text == nullptr)
        return answer;
    // When the buffer is too small the answer is 0, but size then holds the length without the
    // NUL; a retry needs one byte more.
    return copyText(text, buffer, size) ? answer : 0;
}

uint32_t CDrvControl::QueryTexts(const char* query, char* first, uint32_t* firstSize, char* second,
                                 uint32_t* secondSize, uintptr_t extra1, uintptr_t extra2) {
    const char* texts[2] = {nullptr, nullptr};
    if (iface_ == nullptr || firstSize == nullptr || secondSize == nullptr)
        return 0;
    const uint32_t answer = iface_->QueryTexts(query, &texts[0], &texts[1], extra1, extra2);
    if (answer == 0 || texts[0] == nullptr || texts[1] == nullptr)
        return answer;
    // Both copies run before the results are joined, so the second length is set even when the
    // first text does not fit.
    const bool firstFits = copyText(texts[0], first, firstSize);
    const bool secondFits = copyText(texts[1], second, secondSize);
    return firstFits && secondFits ? answer : 0;
}

uint32_t CDrvControl::QueryTexts(const char* query, std::string& first, std::string& second, uintptr_t extra1,
                                 uintptr_t extra2) {
    uint32_t firstSize = 0, secondSize = 0;
    // The first pass has no buffers and answers 0 even when texts exist, so its answer is ignored
    // and the lengths decide. A length of 5 leads to a buffer of 6 for the second pass, which sets
    // the size back to 5, and the resize drops the NUL. If a text no longer fits by then, both
    // strings end up empty.
    QueryTexts(query, nullptr, &firstSize, nullptr, &secondSize, extra1, extra2);
    if (firstSize == 0 && secondSize == 0)
        return 0;
    first.assign(size_t(firstSize) + 1, '\0');
    second.assign(size_t(secondSize) + 1, '\0');
    firstSize += 1;
    secondSize += 1;
    const uint32_t answer = QueryTexts(query, first.data(), &firstSize, second.data(), &secondSize, extra1, extra2);
    first.resize(answer != 0 ? firstSize : 0);
    second.resize(answer != 0 ? secondSize : 0);
    return answer;
}

uint32_t CDrvControl::QueryDriverValue() {
    uint32_t value = 0;
    uint32_t bytes = 0;
    // The result of the control is not looked at; value starts at 0, which is the answer when the
    // control fails.
    IoControl(DRV_CTL_QUERY_VALUE, nullptr, 0, &value, sizeof value, &bytes, nullptr);
    return value;
}

uint32_t CDrvControl::SetDriverValue(const uint8_t value[8]) {
    uint16_t answer = 0;
    uint32_t bytes = 0;
    // Sends 8 bytes and takes a 16-bit answer. keptValue_ changes just when the control succeeds,
    // and the caller gets 0 either way.
    if (IoControl(DRV_CTL_SET_VALUE, value, 8, &answer, sizeof answer, &bytes, nullptr) == 0)
        keptValue_ = answer;
    return 0;
}

uint32_t CDrvControl::NotifyDriver() {
    uint32_t bytes = 0;
    // Carries no data in either direction; the result is dropped and the caller gets 0.
    IoControl(DRV_CTL_NOTIFY, nullptr, 0, nullptr, 0, &bytes, nullptr);
    return 0;
}

} // namespace KwKesto
