// Log records that reach the kernel peer's logger port: a 48-byte head
// (message type at 24, data length at 20) and a data area that holds the
// format string and then the arguments in binary form, one item each.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto::NcKernel {

struct LogEntry {
    uint32_t type = 0;
    std::string text; // formatted, escaped; "<bad record ...>" when it does not hold together
};

// payload: the notification's u32 record size followed by the record.
// The format is read here, never handed to printf as it stands: each
// conversion takes its packed item, width and precision are bounded.
LogEntry logRecordRead(const uint8_t* payload, uint32_t length);

} // namespace KwKesto::NcKernel
