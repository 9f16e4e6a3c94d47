// Builders of the port request records: every field given, the defaults of
// the 52- and 58-byte forms, and the record of no port.
#include "rix/lum/LumPortRequest.h"

#include <cstring>

namespace KwKesto {

namespace {

// The fields the three forms share; each form begins with them.
template <class Record>
void fillHead(Record* request, uint32_t portGiven, uint16_t port, uint16_t portParameter, uint32_t portKind,
              uint32_t portFlags, const char* name) {
    request->portGiven = portGiven;
    request->port = port;
    request->portParameter = portParameter;
    request->portKind = portKind;
    request->portFlags = portFlags;
    // Zeroing all 31 bytes first pads the name and ends it, since the copy below adds no zero of
    // its own.
    std::memset(request->name, 0, sizeof request->name);
    // The copy stops at 30 characters, so name[30] stays 0: a 40-character name keeps its first
    // 30. A null name skips the copy and leaves the field empty, as closePort relies on.
    if (name != nullptr)
        std::memcpy(request->name, name, strnlen(name, sizeof request->name - 1));
    request->terminator = 0;
}

} // namespace

void LumPortRequestFill(LumPortRequest* request, uint32_t portGiven, uint16_t port, uint16_t portParameter,
                        uint32_t portKind, uint32_t portFlags, const char* name, uint32_t close) {
    fillHead(request, portGiven, port, portParameter, portKind, portFlags, name);
    // fillHead covers bytes 0 to 47, which the short form shares; close follows at offset 48.
    request->close = close;
}

void LumPortRequestShortFill(LumPortRequestShort* request, uint32_t portGiven, uint16_t port,
                             uint16_t portParameter, uint32_t portKind, uint32_t portFlags, const char* name) {
    fillHead(request, portGiven, port, portParameter, portKind, portFlags, name);
}

void LumPortRequestExFill(LumPortRequestEx* request, uint32_t portGiven, uint16_t port, uint16_t portParameter,
                          uint32_t portKind, uint32_t portFlags, const char* name, uint32_t close,
                          const LumNetId& netId) {
    // The nested record takes the first 52 bytes, so the net id lands at offsets 52 to 57.
    LumPortRequestFill(&request->request, portGiven, port, portParameter, portKind, portFlags, name, close);
    request->netId = netId;
}

// The name must be set separately in a fresh record, because the whole record is copied to the
// router.
void LumPortRequestDefault(LumPortRequest* request) {
    request->portGiven = 0;
    request->port = 0;
    request->portParameter = 80;
    request->portKind = 1;
    request->portFlags = 4;
    request->terminator = 0;
    request->close = 0;
}

// Leaves portGiven, port, name and netId untouched, so the caller sets them before or after.
void LumPortRequestExDefault(LumPortRequestEx* request) {
    request->request.portParameter = 80;
    request->request.portKind = 5;
    request->request.portFlags = 2;
    request->request.terminator = 0;
    request->request.close = 0;
}

int32_t LumPortRequestInvalid(LumPortRequestShort* request) {
    // The 12-character name leaves 19 zero bytes behind it.
    LumPortRequestShortFill(request, 0, 0, 80, 0xFFFFFFFF, 0, "INVALID_PORT");
    return -1;
}

} // namespace KwKesto
