// Rix error codes. 0 is success; codes below 1792 come from the Lum port and
// the operating-system layer and are passed through unchanged.
#pragma once

#include <cstdint>

namespace KwKesto {

enum RixError : uint32_t {
    RIXERR_NOERROR = 0,
    RIXERR_LOCKTIMEOUT = 20, // the synchronous client's port lock not taken in time
    RIXERR_GENERIC = 0x700,
    RIXERR_SRVNOTSUPP = 0x701,
    RIXERR_INVALIDGRP = 0x702,
    RIXERR_INVALIDOFFSET = 0x703,
    RIXERR_INVALIDACCESS = 0x704,
    RIXERR_INVALIDSIZE = 0x705,
    RIXERR_INVALIDDATA = 0x706,
    RIXERR_NOTREADY = 0x707,
    RIXERR_BUSY = 0x708,
    RIXERR_INVALIDCONTEXT = 0x709,
    RIXERR_NOMEMORY = 0x70A,
    RIXERR_INVALIDPARM = 0x70B,
    RIXERR_NOTFOUND = 0x70C,
    RIXERR_SYNTAX = 0x70D,
    RIXERR_INCOMPATIBLE = 0x70E,
    RIXERR_EXISTS = 0x70F,
    RIXERR_SYMBOLNOTFOUND = 0x710,
    RIXERR_SYMBOLVERSIONINVALID = 0x711,
    RIXERR_INVALIDSTATE = 0x712,
    RIXERR_TRANSMODENOTSUPP = 0x713,
    RIXERR_NOTIFYHNDINVALID = 0x714,
    RIXERR_CLIENTUNKNOWN = 0x715,
    RIXERR_NOMOREHDLS = 0x716,
    RIXERR_INVALIDWATCHSIZE = 0x717,
    RIXERR_NOTINIT = 0x718,
    RIXERR_TIMEOUT = 0x719,
    RIXERR_NOINTERFACE = 0x71A,
    RIXERR_INVALIDINTERFACE = 0x71B,
    RIXERR_INVALIDCLSID = 0x71C,
    RIXERR_INVALIDOBJID = 0x71D,
    RIXERR_PENDING = 0x71E,
    RIXERR_ABORTED = 0x71F,
    RIXERR_WARNING = 0x720,
    RIXERR_INVALIDARRAYIDX = 0x721,
    RIXERR_SYMBOLNOTACTIVE = 0x722,
    RIXERR_ACCESSDENIED = 0x723,
    RIXERR_EXCEPTION = 0x72C,
    RIXERR_INVALIDFUNCID = 0x733,
    RIXERR_OUTOFRANGE = 0x734,
    RIXERR_INVALIDALIGNMENT = 0x735,
    RIXERR_WRONGPLATFORM = 0x736,
    RIXERR_MISSINGDATA = 0x741,   // a payload length given without its data
    RIXERR_CLIENTTIMEOUT = 0x745, // no response within the client's time-out
    RIXERR_CLIENTWAIT = 0x746,    // waiting for the response failed
    RIXERR_NOINVOKEID = 0x751,    // no free invoke id, or notification table full
    RIXERR_NOTIFYUNKNOWN = 0x752, // notification unknown to the client
};

// The HRESULT form of a Rix code: 0x700 + k becomes 0x98110700 + k.
constexpr uint32_t rixHresult(uint32_t code) { return (code & 0xE7EEFFFFu) ^ 0x98110000u; }

} // namespace KwKesto
