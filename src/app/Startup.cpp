// Start-up: the options in their order, the global settings they set, and
// the dispatch on the NC interface to one of the runs.
#include "app/Startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "KestoVersion.h"
#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "app/ControllerNc2Service.h"
#include "app/Nc2lRun.h"
#include "app/Parameters.h"
#include "dialect_qx/QxCompile.h"
#include "frontend/CompileFront.h"
#include "frontend/EncryptedSource.h"
#include "frontend/IncludeSearchPaths.h"
#include "frontend/ScannerInputFile.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "motion/GProcessor.h"
#include "nclink/KernelInterfaceNull.h"
#include "nclink/NInterfaceNull.h"
#include "platform/OsTime.h"
#include "platform/SystemDirectories.h"
#include "rix/lum/UmRouter.h"
#include "vm/Controller.h"

namespace KwKesto {

std::string workingDirectory = "/usr/local/etc/Corvex/Mc/Hrv";
bool debuggerWait = false;

namespace {

const char* const optionsKey = "SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel";
// R-parameters r0 .. r899 belong to each machine, the rest are shared.
constexpr uint32_t rParametersPrivate = 900;

void printBanner() {
    writeStderr(bannerText(__DATE__, __TIME__));
}

// The service run around the controller's: the debugger wait, its log lines
// and a second's pause at the end. 1 when the message queue could not be
// opened.
int runService(const std::string& programPath) {
    if (debuggerWait) {
        Log::print(logDebugController, "Wait for debugger to attach...");
        while (debuggerWait)
            OsUserSleep(500);
        Log::print(logDebugController, "debugger attached");
    }
    Log::print(logInfo, "Start ZEL-Interpreter service");
    const int code = ControllerNc2Service::run(programPath);
    Log::print(logInfo, "Stop ZEL-Interpreter service");
    OsUserSleep(1000);
    return code;
}

// The runs without a kernel: one machine per file with its own r0..r899
// and the shared r900..r999, compiled and run on this thread; html also
// writes each file's path page. Exit code 1 when a file can not be opened
// (its error on standard error) or compiled (logged by the kernel
// interface), when a machine ended in error or the controller failed.
int runNull(const std::vector<std::string>& files, const std::string& language, int64_t disableMask, bool html) {
    Log::logStderrSet(true);
    // Declared so that they go in the reverse order: the kernel interface,
    // the controller, the inputs, the variables.
    std::vector<std::unique_ptr<Variable>> rParameters;
    std::vector<std::unique_ptr<ScannerInputFile>> inputs;
    Controller controller;
    KernelInterfaceNull kernel(&controller);
    controller.kernel = &kernel;

    std::vector<StackmachineEntry*> entries;
    for (const std::string& file : files)
        entries.push_back(kernel.channelAdd(file));

    controller.sharedMemoryClear();
    auto rParameter = [&](const char* name) {
        rParameters.push_back(
            std::make_unique<Variable>(&controller.memory(), name, lrealType, varRParameter, accessNone));
        return rParameters.back().get();
    };
    for (uint32_t r = 0; r < 1000; ++r) {
        char name[16];
        std::snprintf(name, sizeof name, "r%u", r);
        if (r < rParametersPrivate) {
            for (StackmachineEntry* entry : entries)
                controller.addVariable(entry, rParameter(name));
        } else {
            controller.addVariable(nullptr, rParameter(name));
        }
    }
    controller.attachMemory();
    std::fill_n(controller.sharedData(), controller.sharedSize(), uint64_t(0));

    for (size_t i = 0; i < files.size(); ++i) {
        inputs.push_back(std::make_unique<ScannerInputFile>());
        try {
            inputs.back()->open(files[i]);
        } catch (const ExceptionKesto& error) {
            writeStderr(std::string(error.what()) + "\n");
            return 1;
        }
        NInterfaceNull* nInterface = KernelInterfaceNull::nInterfaceOf(*entries[i]);
        nInterface->sourceInput = inputs.back().get();
        if (html) {
            nInterface->htmlEnabled = 1;
            nInterface->outputPath = files[i] + ".html";
        }
        entries[i]->languageSet(language);
        try {
            entries[i]->compile(*inputs.back());
        } catch (const ExceptionKesto&) {
            return 1;
        }
        KernelInterfaceNull::processorOf(*entries[i])->disableMaskSet(
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(disableMask))));
        entries[i]->start();
    }

    controller.postStart();
    controller.stopWhenIdle = 1;
    if (!controller.run())
        return 1;
    for (StackmachineEntry* entry : entries)
        if (entry->state() == StackmachineEntry::stateError)
            return 1;
    return 0;
}

int startup(int argc, const char* const* argv) {
    Log::categorySet(logError, 1);
    Log::categorySet(logWarning, 1);
    Log::categorySet(logInfo, 1);
    Log::logStderrSet(true);

    // The predefined types live from here to every return of start-up.
    struct TypeSystemLifetime {
        TypeSystemLifetime() { initTypeSystem(); }
        ~TypeSystemLifetime() { finiTypeSystem(); }
    } typeSystem;

    Parameters params(argc, argv);

    if (params.has("help")) {
        printBanner();
        writeStderr("\nCommand Line Parameters: \n");
        params.printHelp();
        return 0;
    }
    if (params.has("registrySave"))
        return 0;

    // The router address comes first: reading the registry opens a router port.
    const bool umRuntime = params.has("-umRuntime");
    if (umRuntime) {
        uint16_t number = 0;
        if (UmRouterSetAddress(params.getString("-umRuntime", "").c_str(), &number) != 0)
            return -1;
    }
    if (argc <= 1 || params.has("registryLoad") || umRuntime)
        params.registryLoad(optionsKey, 0);

    workingDirectory = params.getString("workingdirectory", workingDirectory);
    // The key of encrypted sources is a file in the working directory.
    sourceKeyDirectory = workingDirectory;
    debuggerWait = params.has("debuggerWait");

    if (params.has("secEncrypt")) {
        encryptSourceFile(params.getString("secEncrypt", ""));
        return 0;
    }

    std::string searchPath = params.getString("searchpath", "");
    if (searchPath.empty())
        searchPath = defaultSearchPath();
    includeSearchPaths = searchPathsSplit(searchPath);

    Log::logStderrSet(params.has("logStderr"));
    if (params.has("logFile"))
        Log::fileOpen(params.getString("logFile", ""), params.has("logFileAppend"));
    for (uint32_t c = logDebugCode; c < logCategoryCount; ++c)
        Log::categorySet(c, params.has(Log::categoryName(c)));

    Log::print(logInfo, "ZEL-Interpreter FileVersion=%s ProductVersion=%s", KESTO_FILE_VERSION, KESTO_PRODUCT_VERSION);

    std::vector<std::string> files = listSplit(params.getString("file", "input.zel"), ',');
    // The front refuses a language it does not know when it compiles.
    const std::string language = params.getString("lang", "zel");
    zelqxCompilerSet(compileQxSource);
    int64_t disableMask = params.getInt("disablemask", 0);

    // The registry may name a router as well.
    if (params.has("-umRuntime")) {
        Log::logStderrSet(true);
        if (!ControllerNc2Um::run(params.getString("-umRuntime", "")))
            return 0;
    }

    std::string nif = params.getString("nif", "service");
    if (nif == "service") {
        if (params.has("serviceInstall")) {
            Log::print(logInfo, "Installing ZEL-Interpreter service");
            return 0;
        }
        if (params.has("serviceUninstall")) {
            Log::print(logInfo, "Uninstalling ZEL-Interpreter service");
            return 0;
        }
        return runService(argc > 0 ? argv[0] : "");
    }
    if (nif == "nc2l")
        return runNc2l(files, params.getString("group", ""), language);
    if (nif == "null" || nif == "html")
        return runNull(files, language, disableMask, nif == "html");
    writeStderr("Invalid value for nif\n");
    return 1;
}

} // namespace

std::vector<std::string> listSplit(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> searchPathsSplit(const std::string& text) {
    std::vector<std::string> paths = listSplit(text, ';');
    for (std::string& p : paths)
        if (p.back() != '/')
            p += '/';
    if (paths.empty())
        paths.emplace_back();
    return paths;
}

std::string bannerText(const char* date, const char* time) {
    // The compiler pads days below 10 with a second blank ("Mar  5 2025").
    std::string dateText;
    for (const char* c = date; *c != '\0'; ++c)
        if (*c != ' ' || (!dateText.empty() && dateText.back() != ' '))
            dateText += *c;
    return std::string("ZEL Interpreter (FileVersion=") + KESTO_FILE_VERSION + " ProductVersion=" +
           KESTO_PRODUCT_VERSION + " build=" + dateText + " " + time + ")\n";
}

std::string defaultSearchPath() {
    std::string dir;
    if (!KwGetSystemPathString(dir, 17, 1, 0))
        dir.clear();
    if (dir.size() < 3)
        return dir;
    size_t slash = dir.rfind('/', dir.size() - 2);
    if (slash == std::string::npos)
        return dir;
    return dir.substr(0, slash + 1) + "Mc/Hrv/";
}

int zelMain(int argc, const char* const* argv) {
    try {
        return startup(argc, argv);
    } catch (const OptionValueError& e) {
        writeStderr(std::string(e.what()) + "\n");
        return 1;
    } catch (const ExceptionKesto& e) {
        writeStderr(std::string(e.what()) + "\n");
        return 1;
    } catch (const std::bad_alloc&) {
        writeStderr("Out of memory\n");
        return 1;
    }
}

} // namespace KwKesto
