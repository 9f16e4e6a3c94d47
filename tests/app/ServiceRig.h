// zel's service run beside the kernel peer on one router, each a real
// process on private paths: channels come only from the kernel's
// discovery. The kernel takes port 100, so its logger journals the
// interpreter's error lines.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
#include "platform/ServerMsgQueue.h"
#include "support/ProcessRun.h"

namespace KwKestoTest {

struct ServiceRig {
    // category: the log category zel writes to its standard error.
    explicit ServiceRig(const std::vector<std::string>& kernelArgs, const std::string& category = "debugKiState")
        : router({"--no-logger"}), kernel(router.socketPath(), withLogger(kernelArgs)), queue(dir.file("q.sock")),
          workingDirectory(madeDirectory(dir.file("wd"))),
          zel(ZEL_BINARY,
              {"nif=service", "searchpath=./", "-umRuntime=ux:" + router.socketPath() + ":1",
               "workingdirectory=" + workingDirectory, category},
              dir.path(), "zel", {std::string(KwKesto::serverMsgQueueEnvironment) + "=" + queue}) {}
    static std::string madeDirectory(const std::string& path) {
        mkdir(path.c_str(), 0700);
        return path;
    }
    static std::vector<std::string> withLogger(std::vector<std::string> args) {
        args.push_back("--logger");
        return args;
    }
    // The messages through the service queue; svcqueue's answer lines.
    std::string send(const std::vector<std::string>& messages) {
        std::vector<std::string> args = {"--timeout", "30000", "--socket", queue};
        args.insert(args.end(), messages.begin(), messages.end());
        return processRun(SVCQUEUE_BINARY, args).out;
    }
    TempDir dir;
    RouterProcess router;
    NcKernelProcess kernel;
    std::string queue;
    // The channels' tool data files go here.
    std::string workingDirectory;
    BackgroundProcess zel;
};

} // namespace KwKestoTest
