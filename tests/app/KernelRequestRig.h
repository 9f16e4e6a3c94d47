// zel in the nc2l run beside the kernel peer on one router, each a real
// process on private paths, and the bytes of the kernel's requests to the
// interpreter: the answer codes, the index groups of channel 0 and the
// request records the kernel writes.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
#include "support/ProcessRun.h"

namespace KwKestoTest {

using Bytes = std::vector<uint8_t>;

inline constexpr int zelTimeoutMs = 60000;

// Rix answers.
inline constexpr uint32_t ok = 0;
inline constexpr uint32_t failed = 1792;
inline constexpr uint32_t notSupported = 1793;
inline constexpr uint32_t noChannel = 1794;
inline constexpr uint32_t badOffset = 1795;
inline constexpr uint32_t notPermitted = 1796;
inline constexpr uint32_t badSize = 1797;
inline constexpr uint32_t badValue = 1798;
inline constexpr uint32_t badMode = 1803;

// Index groups of channel 0: add the channel id for another channel.
inline constexpr uint32_t params = 0x2000, state = 0x2100, funcs = 0x2200, io = 0x2300;

template <class T>
void append(Bytes& bytes, T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}
inline Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes bytes;
    for (uint32_t v : values)
        append(bytes, v);
    return bytes;
}
inline Bytes f64s(std::initializer_list<double> values) {
    Bytes bytes;
    for (double v : values)
        append(bytes, v);
    return bytes;
}
// The block-search request: length in percent, block id, mode, flags.
inline Bytes blockSearch(double length, uint32_t id, uint16_t mode, uint16_t flags) {
    Bytes bytes;
    append(bytes, length);
    append(bytes, id);
    append(bytes, uint32_t(0));
    append(bytes, mode);
    append(bytes, flags);
    append(bytes, uint32_t(0));
    return bytes;
}
// The retrace request: direction (1 forward, 2 backward), the command's
// sequence number, the mark x, y, z and q1..q5.
inline Bytes retrace(uint32_t direction, uint32_t commandIndex,
                     std::initializer_list<double> mark = {1.0, 2.0, 3.0, 0.5, 0.0, 0.0, 0.0, 0.0}) {
    Bytes bytes = u32s({direction, commandIndex});
    for (double v : mark)
        append(bytes, v);
    return bytes;
}

// The kernel's record lines from the index on, without their bytes. A
// function record shows as "FUNC F A,B": the function and the words at
// bytes 8 and 12 of its payload.
inline std::vector<std::string> records(const NcKernelProcess& kernel, size_t from) {
    const std::vector<std::string> lines = kernel.journalLines("REC ");
    std::vector<std::string> out;
    for (size_t k = from; k < lines.size(); ++k) {
        if (journalField(lines[k], "type") != "4") {
            out.push_back(lines[k].substr(0, lines[k].find(" raw=")));
            continue;
        }
        const Bytes raw = kernelBytes(journalField(lines[k], "raw"));
        out.push_back(raw.size() < 40 ? lines[k]
                                      : "FUNC " + journalField(lines[k], "func") + " " + std::to_string(raw[32]) + "," +
                                            std::to_string(raw[36]));
    }
    return out;
}

// zel nif=nc2l on files in a temporary directory with the kernel peer.
class RequestRun {
public:
    explicit RequestRun(const std::vector<std::string>& kernelArgs = {})
        : router({"--no-logger"}), kernel(router.socketPath(), kernelArgs) {}

    // Starts zel on the files once both peers are up; more log categories
    // (or options) in extra.
    bool launch(const std::string& groups, const std::string& files, const std::vector<std::string>& extra = {}) {
        if (!router.ready() || !kernel.ready())
            return false;
        mkdir(dir.file("wd").c_str(), 0700);
        std::vector<std::string> args = {"nif=nc2l", "-umRuntime=ux:" + router.socketPath() + ":1",
                                         "workingdirectory=" + dir.file("wd"), "searchpath=./", "group=" + groups,
                                         "file=" + files, "debugKiIO"};
        args.insert(args.end(), extra.begin(), extra.end());
        zel = std::make_unique<BackgroundProcess>(ZEL_BINARY, args, dir.path(), "zel");
        return true;
    }
    // Launches and waits until the kernel's requests are served.
    bool start(const std::string& groups, const std::string& files) {
        if (!launch(groups, files))
            return false;
        // Served once the link's server port is open.
        for (int i = 0; i < 200; ++i) {
            const NcKernelProcess::Answer a = kernel.read(state, 3, 4);
            if (a.answered && a.result == ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // One program on group 1 (channel 0).
    bool start(const std::string& program) {
        fileWrite(dir.file("p.zel"), program);
        return start("1", "p.zel");
    }

    // Releases the channel's wait(): until the machine waits, the kernel's
    // release is refused (0x410A). The last answer.
    uint32_t release(uint32_t channel) {
        uint32_t result = ~0u;
        for (int i = 0; i < 200 && result != ok; ++i) {
            result = kernel.write(funcs + channel, 48, {}).result;
            if (result != ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return result;
    }

    // Stops the channel's program, loads the file through the kernel and
    // starts it.
    bool loadAndStart(uint32_t channel, const std::string& name) {
        const std::string path = dir.file(name);
        return kernel.write(funcs + channel, 17, {}).result == ok &&
               kernel.write(funcs + channel, 4, Bytes(path.begin(), path.end())).result == ok &&
               kernel.write(funcs + channel, 2, {}).result == ok;
    }

    int finish() {
        const int code = zel->waitExit(zelTimeoutMs);
        if (code < 0)
            zel->stop();
        return code;
    }
    std::vector<std::string> log() const { return logLinesOf(zel->err()); }
    bool logged(const std::string& line) const {
        const std::vector<std::string> lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TempDir dir;
    RouterProcess router;
    NcKernelProcess kernel;
    std::unique_ptr<BackgroundProcess> zel;
};

} // namespace KwKestoTest
