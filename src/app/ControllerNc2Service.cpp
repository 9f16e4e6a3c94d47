// The service run and the user-mode router run. The main thread serves the
// queue's messages; the controller thread alone drives the machines and the
// kernel link. They meet only in the controller's posted events and its
// ready poll.
#include "app/ControllerNc2Service.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "app/Parameters.h"
#include "app/Startup.h"
#include "base/Log.h"
#include "nclink/KernelInterfaceNc2.h"
#include "platform/ServerMsgQueue.h"
#include "rix/lum/UmRouter.h"
#include "vm/Controller.h"

namespace KwKesto {

namespace {

// The controller the controller thread runs.
Controller* serviceController = nullptr;

void sigtermWrite() {
    static const char line[] = "sigterm\n";
    ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)written;
}

void signalHandlerInstall(int signal, void (*handler)(int), const char* failure) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
        writeStderr(std::string(failure) + "\n");
        std::exit(1);
    }
}

void debugController(const char* text) {
    if (Log::categoryTest(logDebugController))
        Log::print(logDebugController, "%s", text);
}

// The controller thread and the threads it starts (router ports) leave the
// signals to the main thread, whose waits go on after the handler.
std::thread controllerThreadStart() {
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::thread thread(&ControllerNc2Service::main);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

void signalHandlersInstall(void (*handler)(int)) {
    signalHandlerInstall(SIGTERM, handler, "Setup of SIGTERM-handler failed");
    signalHandlerInstall(SIGINT, handler, "Setup of SIGINT-handler failed");
}

} // namespace

extern "C" void serviceSignalHandler(int) { sigtermWrite(); }

extern "C" void umSignalHandler(int) { sigtermWrite(); }

void serviceSignalHandlersInstall() { signalHandlersInstall(serviceSignalHandler); }

void ControllerNc2Service::main() {
    debugController("ControllerNc2Service::main begin");
    serviceController->run();
    debugController("ControllerNc2Service::main end");
}

void ControllerNc2Service::serve(ServerMsgQueue& queue, Controller& controller, int32_t initPolls) {
    serviceController = &controller;
    std::thread controllerThread = controllerThreadStart();
    bool running = true;
    while (running) {
        uint32_t id = 0;
        if (queue.wait(&id) < 0)
            break;
        switch (id) {
        case serverMsgInit:
            debugController("ControllerNc2Service::run INIT");
            controller.postStart();
            if (controller.waitReady(initPolls)) {
                queue.reply(serverMsgOk);
            } else {
                Log::print(logError, "ControllerNc2Um::run failed to start kernel interface");
                queue.reply(static_cast<uint32_t>(serverMsgFail));
                controller.postStop();
                controller.postQuit();
            }
            break;
        case serverMsgStart:
            debugController("ControllerNc2Service::run START");
            queue.reply(serverMsgOk);
            break;
        case serverMsgShutdown:
            debugController("ControllerNc2Service::run SHUTDOWN");
            queue.reply(serverMsgOk);
            break;
        case serverMsgStop:
            debugController("ControllerNc2Service::run STOP");
            controller.postStop();
            controller.postQuit();
            queue.reply(serverMsgOk);
            break;
        case serverMsgQuit:
            debugController("ControllerNc2Service::run QUIT");
            running = false;
            queue.reply(serverMsgOk);
            break;
        default:
            if (Log::categoryTest(logDebugController))
                Log::print(logDebugController, "ControllerNc2Service::run unexpected message (id=%d)",
                           static_cast<int>(id));
            break;
        }
    }
    // Ends the controller loop however the message loop ended.
    controller.postQuit();
    debugController("ControllerNc2Service::run joining mainthread");
    controllerThread.join();
    serviceController = nullptr;
}

int ControllerNc2Service::run(const std::string& programPath) {
    debugController("ControllerNc2Service::run begin");
    serviceSignalHandlersInstall();

    ServerMsgQueue* queue = nullptr;
    int32_t result = CreateKwServerMsgQueue(&queue);
    if (result < 0) {
        Log::print(logError, "Failed to create message queue (hr=0x%08x)", static_cast<unsigned>(result));
        if (queue)
            queue->release();
        return 1;
    }
    // Released on every way out.
    std::unique_ptr<ServerMsgQueue, void (*)(ServerMsgQueue*)> owned(queue, [](ServerMsgQueue* q) { q->release(); });
    result = queue->init(programPath.c_str());
    if (result < 0) {
        Log::print(logError, "Failed to init message queue (hr=0x%08x)", static_cast<unsigned>(result));
        // The reason reaches standard error whatever the log's targets (the
        // log has written it there already when it writes to standard error).
        if (!Log::logStderr() && !queue->failure().empty())
            writeStderr(queue->failure() + "\n");
        return 1;
    }

    {
        // The kernel interface goes before the controller.
        Controller controller;
        KernelInterfaceNc2 kernel(&controller, workingDirectory);
        controller.kernel = &kernel;
        serve(*queue, controller);
    }
    debugController("ControllerNc2Service::run end");
    return 0;
}

bool ControllerNc2Um::run(const std::string& address) {
    signalHandlersInstall(umSignalHandler);
    uint16_t number = 0;
    if (UmRouterSetAddress(address.c_str(), &number) != 0)
        return false;
    Log::print(logDebugController, "ControllerNc2Um::run begin");
    return true;
}

} // namespace KwKesto
