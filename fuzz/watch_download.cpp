// libFuzzer target: a symbol download of the watch server from arbitrary
// bytes, then name lookups, reads, entries and releases of what they find,
// uploads and the name services, an online change of the same table and
// the lookups once more. (The layout services walk every element of an
// array, so their work grows with the table: they are not fuzzed.)
// Input: u32 download length (little-endian), the download (header and
// areas), then names separated by line feeds. Every request goes through
// the request dispatch; every answer sent is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzWatchServer.h"

namespace {

using namespace KwKesto;

using KwKestoFuzz::sink;
using KwKestoFuzz::touch;

class LookUpServer : public KwKestoFuzz::FuzzWatchServer {
public:
    void lookUp(const std::string& name) {
        const uint32_t handle = readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 4, name);
        readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 1024, name);
        readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 4096, name);
        if (handle == 0)
            return;
        read(RIXIGRP_SYM_VALBYHND, handle, 64);
        if (RixDynSymbol* dyn = RixGetDynSymbolArrayEntry(handle)) {
            char text[600];
            touch(reinterpret_cast<const uint8_t*>(text), GetDynSymbolName(dyn, text, sizeof text, nullptr, 0));
        }
        uint8_t data[4];
        RixPut32(data, handle);
        write(RIXIGRP_SYM_RELEASEHND, 0, data, 4);
    }
    void services() {
        for (const uint32_t offset : {0u, 1u, 2u, 0x80000000u, 0x80000001u})
            for (const uint32_t length : {64u, 65536u}) {
                read(RIXIGRP_SYM_UPLOAD, offset, length);
                read(RIXIGRP_SYM_DT_UPLOAD, offset, length);
            }
        read(RIXIGRP_SYM_UPLOADINFO2, 0, 64);
        if (table_ == nullptr)
            return;
        char text[64];
        for (uint32_t offset = 0; offset < 64; offset += 7)
            touch(reinterpret_cast<const uint8_t*>(text), GetSymbolNameAt(0x4020, offset, 2, text, sizeof text));
        for (uint32_t i = 0; i < table_->typeCount && i < 16; ++i)
            sink = GetMemberPath(table_->types[i], 2, 2, text, sizeof text);
        sink = FindDataTypeAt(0x4020, 4, 2, 0) != nullptr;
    }

};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    uint32_t downloadLength = RixGet32(data);
    if (downloadLength > size - 4)
        downloadLength = uint32_t(size - 4);
    std::vector<uint8_t> download(data + 4, data + 4 + downloadLength);
    std::vector<std::string> names;
    std::string current;
    for (size_t i = 4 + downloadLength; i < size; ++i) {
        if (data[i] == '\n') {
            names.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    names.push_back(current);
    if (names.size() > 64)
        names.resize(64);

    LookUpServer server;
    server.write(RIXIGRP_SYM_DOWNLOAD2, 0, download.data(), uint32_t(download.size()));
    for (const std::string& name : names)
        server.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 4, name); // kept: carried over below
    for (const std::string& name : names)
        server.lookUp(name);
    server.services();
    // The same table as an online change, then the names again.
    if (download.size() >= RIX_DOWNLOAD_HEADER_SIZE) {
        RixPut32(download.data() + 20, 1);
        server.write(RIXIGRP_SYM_DOWNLOAD2, 0, download.data(), uint32_t(download.size()));
        for (const std::string& name : names)
            server.lookUp(name);
        server.services();
    }
    return 0;
}
