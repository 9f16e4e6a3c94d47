// libFuzzer target: the watch server's request handlers over a downloaded
// symbol table, with client lists, so that notifications are added, checked,
// refused by the router and deleted in any order.
// Input: u32 download length (little-endian) and the download, then steps
// of u8 kind, u16 length and that many bytes (cut at the end of the input):
//   0 Read, 1 Write, 2 ReadWrite, 3 AddDeviceNotification,
//   4 DelDeviceNotification: the bytes are the request's payload;
//   5 a check of list u8 bytes[0] at the u32 time in bytes 1..4;
//   6 a stream returned undelivered with the u32 result in bytes 0..3.
// Other kinds end the input. Every answer and stream sent is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzWatchServer.h"

namespace {

using namespace KwKesto;

uint32_t u32At(const uint8_t* data, size_t size, size_t at) {
    uint8_t bytes[4] = {};
    for (size_t i = 0; i < 4 && at + i < size; ++i)
        bytes[i] = data[at + i];
    return RixGet32(bytes);
}

constexpr uint16_t commands[] = {RixCmdRead, RixCmdWrite, RixCmdReadWrite, RixCmdAddDeviceNotification,
                                 RixCmdDelDeviceNotification};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    const size_t downloadLength = std::min<size_t>(RixGet32(data), size - 4);
    KwKestoFuzz::FuzzWatchServer server;
    if (server.InitClientLists(0, 2) != 0)
        return 0;
    server.write(RIXIGRP_SYM_DOWNLOAD2, 0, data + 4, uint32_t(downloadLength));

    const LumAddr peer{{10, 0, 0, 2, 1, 1}, 30000};
    size_t at = 4 + downloadLength;
    for (int step = 0; step < 256 && at + 3 <= size; ++step) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        if (kind < 5)
            server.request(commands[kind], bytes, length);
        else if (kind == 5)
            server.CheckNotificationList(u32At(bytes, length, 1), length != 0 ? bytes[0] : 0);
        else if (kind == 6)
            server.RixDeviceNotificationConfirmation(&peer, 0, u32At(bytes, length, 0));
        else
            break;
    }
    return 0;
}
