// Payload shapes and checks, state and transmission-mode names.
#include "rix/RixCommands.h"

#include <iterator>

namespace KwKesto {

namespace {

// The ids stamped in order, so that a row's index is its id minus 1.
constexpr uint16_t shapeIds[] = {
#define RIX_COMMAND(id, name, reqFixed, reqLengthAt, resFixed, resLengthAt) id,
#include "rix/RixCommands.def"
#undef RIX_COMMAND
};

// False when a row is out of order, doubled or left out in between, since RixCommandShapeOf finds
// a shape at id - 1.
constexpr bool idsAreIndexPlusOne() {
    for (size_t i = 0; i < std::size(shapeIds); ++i)
        if (shapeIds[i] != i + 1)
            return false;
    return true;
}
static_assert(idsAreIndexPlusOne() && std::size(shapeIds) == std::size(RIX_COMMAND_SHAPES));

constexpr const char* stateNames[] = {"INVALID", "IDLE",         "RESET",     "INIT",     "START",
                                      "RUN",     "STOP",         "SAVECFG",   "LOADCFG",  "POWERFAILURE",
                                      "POWERGOOD", "ERROR",      "SHUTDOWN",  "SUSPEND",  "RESUME",
                                      "CONFIG",  "RECONFIG"};
// One name for each value from 0 to 16, so RixStateName can index by the state itself.
static_assert(std::size(stateNames) == RIXSTATE_MAX + 1);

// Indexed by mode: the five fillers at 5 to 9 keep CLIENT1REQ at index 10, the value of
// RIXTRANS_CLIENT1REQ.
constexpr const char* transModeNames[] = {"NOTRANS",        "CLIENTCYCLE", "CLIENTONCHANGE", "SERVERCYCLE",
                                          "SERVERONCHANGE", "",            "",               "",
                                          "",               "",            "CLIENT1REQ"};

} // namespace

uint32_t RixPayloadCheck(uint16_t commandId, bool response, const uint8_t* payload, uint32_t length) {
    const RixCommandShape* shape = RixCommandShapeOf(commandId);
    if (shape == nullptr)
        return RIXERR_INVALIDSIZE;
    const RixPayloadShape& part = response ? shape->response : shape->request;
    // Must come before the length word is read from the payload. A null payload passes this test
    // only where the fixed part is empty.
    if (length < part.fixed || (part.fixed != 0 && payload == nullptr))
        return RIXERR_INVALIDSIZE;
    if (part.lengthAt == RIX_NO_LENGTH)
        return RIXERR_NOERROR;
    // With a fixed part of 8 and a length word of 0xFFFFFFFF, a 32-bit sum would wrap to 7 and
    // pass. Extra bytes at the end are accepted.
    return uint64_t(part.fixed) + RixGet32(payload + part.lengthAt) <= length ? RIXERR_NOERROR : RIXERR_INVALIDSIZE;
}

const char* RixStateName(uint16_t state) { return state <= RIXSTATE_MAX ? stateNames[state] : nullptr; }

const char* RixTransModeName(uint32_t mode) { return mode < std::size(transModeNames) ? transModeNames[mode] : nullptr; }

} // namespace KwKesto
