// The service run: the controller loop on a thread of its own with the NC
// kernel link, driven from the main thread by the messages of the service
// message queue; and the user-mode router run.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

class Controller;
class ServerMsgQueue;

class ControllerNc2Service {
public:
    // INIT waits this many 1 ms polls for the kernel interface to be ready.
    static constexpr int32_t initReadyPolls = 20000;

    // Signal handlers, the queue, a controller with a KernelInterfaceNc2,
    // the controller thread and the message loop, then teardown. 0 at the
    // end of the loop; 1 when the queue can not be created or initialised
    // (logged as an error).
    static int run(const std::string& programPath);
    // The controller thread: the loop of the run's controller until quit.
    static void main();
    // The message loop over an initialised queue, with the controller thread
    // (controller.kernel set) started before and joined after it.
    static void serve(ServerMsgQueue& queue, Controller& controller, int32_t initPolls = initReadyPolls);
};

class ControllerNc2Um {
public:
    // Signal handlers, the router address once more, the first log line.
    // False when the address is not usable. The address was set before the
    // registry was read, so every port of the process reaches the router;
    // the dispatch on nif follows.
    static bool run(const std::string& address);
};

// The SIGTERM and SIGINT handlers of the service run and of the user-mode
// router run: they write "sigterm" and change nothing.
extern "C" void serviceSignalHandler(int);
extern "C" void umSignalHandler(int);
// Installs the service run's handlers; a failed set-up ends the process
// with exit code 1.
void serviceSignalHandlersInstall();

} // namespace KwKesto
