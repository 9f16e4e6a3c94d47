// libFuzzer target: the kernel's reads, writes and read-writes as the
// controller thread serves them, on one channel of the light kernel link
// with a loaded program. The server's port stays closed: answers go
// nowhere, only the handlers' checks and effects are exercised.
// Input: steps of u8 kind (0 read, 1 write, 2 read-write; others end the
// input), u8 range (its low two bits pick 0x2000..0x2300; 0xFF a range the
// server does not serve), u8 channel id, u32 index offset, u32 read length,
// u16 data length and that many bytes (cut at the end of the input).
// Writes of the channel functions that start, load, stop or reset the
// program or touch the tool data file are left out: they compile files,
// run the machine or talk to the kernel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/Log.h"
#include "frontend/ScannerInputFile.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "vm/Controller.h"

namespace {

using namespace KwKesto;

uint32_t u32At(const uint8_t* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

bool functionLeftOut(uint32_t offset) {
    switch (offset) {
    case 2:  // start
    case 4:  // load
    case 16: // reset
    case 17: // stop
    case 34: // save tool data
    case 35: // load tool data
        return true;
    default:
        return false;
    }
}

// One channel (id 0) with a short program, made once: the handlers keep no
// state of their own, and the channel's state may wander between inputs.
struct Rig {
    Rig() {
        char pattern[] = "/tmp/kesto-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            std::abort();
        base = dir;
        std::ofstream(base + "/p.zel") << "N10 G01 X10 Y0 F1000\nN20 X10 Y10\n\nN30 G02 X0 Y0 I-5 J-5\nM30\n";
        link = std::make_unique<KernelInterfaceNc2Light>(&controller, base + "/wd");
        channel = new ChannelNc2(link.get(), 0, "Channel 0", 65536, 1);
        link->channelAdd(channel);
        channel->program = std::make_unique<ScannerInputFile>();
        channel->program->open(base + "/p.zel");
        for (uint32_t category = 0; category < 64; ++category)
            Log::categorySet(category, 0);
        Log::logStderrSet(false);
    }
    // The channel saves its tool data file as it goes; then the folder goes.
    ~Rig() {
        link.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    std::string base;

    Controller controller;
    std::unique_ptr<KernelInterfaceNc2Light> link;
    ChannelNc2* channel;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    constexpr size_t head = 13;
    size_t at = 0;
    for (int step = 0; step < 64 && at + head <= size; ++step) {
        const uint8_t kind = data[at];
        const uint32_t range = data[at + 1] == 0xFF ? 0x4000 : 0x2000 + 0x100 * (data[at + 1] & 3);
        const uint32_t indexGroup = range + data[at + 2];
        const uint32_t offset = u32At(data + at + 3);
        const uint32_t readLength = u32At(data + at + 7);
        size_t length = size_t(data[at + 11]) | size_t(data[at + 12]) << 8;
        at += head;
        length = std::min(length, size - at);
        const std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        if (kind == 0) {
            RixServerBuffered::Read read;
            read.indexGroup = indexGroup;
            read.indexOffset = offset;
            read.length = readLength;
            rig.link->executeEventRead(read);
        } else if (kind == 1) {
            if (range == 0x2200 && functionLeftOut(offset))
                continue;
            RixServerBuffered::Write write;
            write.indexGroup = indexGroup;
            write.indexOffset = offset;
            write.length = uint32_t(bytes.size());
            write.data = bytes;
            rig.link->executeEventWrite(write);
        } else if (kind == 2) {
            RixServerBuffered::Readwrite readwrite;
            readwrite.indexGroup = indexGroup;
            readwrite.indexOffset = offset;
            readwrite.readLength = readLength;
            readwrite.writeLength = uint32_t(bytes.size());
            readwrite.data = bytes;
            rig.link->executeEventReadwrite(readwrite);
        } else {
            break;
        }
    }
    // Records a retrace queued are never sent here.
    rig.channel->pendingClear();
    return 0;
}
