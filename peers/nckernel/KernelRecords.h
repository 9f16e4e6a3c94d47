// The command records the kernel peer takes: their sizes by tag, their text
// in the journal (one table of fields per record type) and what executing
// one changes: the axis positions, or a sync frame to send back.
#pragma once

#include "nckernel/KernelWire.h"

#include <cstdint>
#include <string>

namespace KwKesto::NcKernel {

inline constexpr uint32_t TAG_RECORD = 0x60;        // 160-byte records
inline constexpr uint32_t TAG_RECORD_LONG = 0x61;   // 208-byte records (Bezier curves)
inline constexpr size_t RECORD_SIZE = 160;
inline constexpr size_t RECORD_SIZE_LONG = 208;

inline constexpr uint32_t RECORD_GEOMETRY = 2;
inline constexpr uint32_t RECORD_SYNC = 10;
inline constexpr size_t SYNC_FRAME_OFFSET = 24;
inline constexpr size_t SYNC_FRAME_SIZE = 120;

// The record size of a batch tag; 0 for other offsets.
size_t recordSize(uint32_t tag);

// The fields after "REC group=G type=T": the header, the fields of the
// type (subtype-dependent for geometry and functions), then raw=HEX.
std::string recordText(const uint8_t* record, size_t size);

// x, y, z and q1..q5 of a channel.
struct Axes {
    double values[8] = {};
};

// A geometry record's end point (x, y, z at 32) and q1..q5 (at 120).
void recordAxes(const uint8_t* record, Axes& axes);

// Text without line breaks: bytes outside printable ASCII, the backslash
// and, in quoted text, the double quote as \xHH.
std::string textEscape(const char* text, size_t length, bool quoted = false);

// Shortest decimal form that reads back to the same double.
std::string numberText(double value);

} // namespace KwKesto::NcKernel
