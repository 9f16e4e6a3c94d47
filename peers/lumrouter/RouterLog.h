// The router's logger service: one line of text per log record.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

// The text of the log record in a DeviceNotification payload (u32 record
// size, then the record). The record's format is interpreted here and never
// handed to printf: each conversion takes its packed item, width and
// precision are bounded, and bytes outside printable ASCII are escaped as
// \xHH. A record that does not hold together gives a line that says so.
std::string RouterLogLine(const uint8_t* payload, uint32_t length);

} // namespace KwKesto
