// The registry client and the option overlay against the router process:
// its registry service, or (with --no-registry) a raw client that owns port
// 10000 and reads and answers the requests byte by byte. In-process for the
// key functions, through the built zel for start-up.
#include "app/Parameters.h"
#include "app/RegistryParameters.h"
#include "peers/RouterPeer.h"
#include "rix/RixCommands.h"
#include "rix/UmRouterScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexBytes;
using handhex::hexNorm;
using handhex::hexOf;
using handhex::le16;
using handhex::le32;

namespace {

const std::string optionsKey = "SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel";
constexpr int64_t noSuchPort = 6; // the router's header error for a port nobody owns
constexpr intptr_t hkeyCurrentUser = static_cast<intptr_t>(static_cast<int32_t>(0x80000001));

// One frame as the router delivers it: 32 header bytes, then the data.
struct Frame {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
    uint16_t sourcePort() const { return uint16_t(header[14] | header[15] << 8); }
    std::string invokeHex() const { return hexOf(header.data() + 28, 4); }
};

bool frameRead(RawClient& client, Frame& frame, int timeoutMs = 10000) {
    const std::vector<uint8_t> prefix = client.receive(6, timeoutMs);
    if (prefix.size() != 6 || RixGet32(prefix.data() + 2) < 32)
        return false;
    const uint32_t length = RixGet32(prefix.data() + 2);
    const std::vector<uint8_t> body = client.receive(length);
    if (body.size() != length)
        return false;
    frame.header.assign(body.begin(), body.begin() + 32);
    frame.data.assign(body.begin() + 32, body.end());
    return true;
}

// The registry read the client must send from port source with the frame's
// invoke id: group 200, offset 0, the read length, key NUL name NUL.
std::string expectedRequest(const Frame& frame, uint16_t source, uint32_t readLength, const std::string& name) {
    const std::string write = hexText(optionsKey) + " 00 " + (name.empty() ? "" : hexText(name) + " ") + "00";
    const uint32_t writeLength = uint32_t(optionsKey.size() + name.size() + 2);
    return hexNorm("7F 00 00 01 01 01 10 27 | 7F 00 00 01 01 01 " + le16(source) + " | 09 00 04 00 | " +
                   le32(16 + writeLength) + " | 00 00 00 00 | " + frame.invokeHex() + " | C8 00 00 00 | 00 00 00 00 | " +
                   le32(readLength) + " | " + le32(writeLength) + " | " + write);
}

std::string frameHex(const Frame& frame) { return hexOf(frame.header) + " " + hexOf(frame.data); }

// Answers a request: back to its source with its command and invoke id, the
// header error, and the payload as given in hex.
void frameAnswer(RawClient& client, const Frame& request, const std::string& payloadHex, uint32_t headerError = 0) {
    const std::vector<uint8_t> payload = hexBytes(payloadHex);
    client.sendHex("00 00 " + le32(32 + uint32_t(payload.size())) + " | " + hexOf(request.header.data() + 8, 8) + " | " +
                   hexOf(request.header.data(), 8) + " | " + hexOf(request.header.data() + 16, 2) + " 05 00 | " +
                   le32(uint32_t(payload.size())) + " | " + le32(headerError) + " | " + request.invokeHex() + " | " +
                   hexOf(payload));
}

// A read-write answer: result, length, the bytes.
std::string readWriteAnswer(uint32_t result, const std::string& bytes = "") {
    return le32(result) + " " + le32(uint32_t(bytes.size())) + " " + hexText(bytes);
}

// The router on its socket in a private folder, and this process's ports
// pointed at it.
class RegistryRouterTest : public ::testing::Test {
protected:
    explicit RegistryRouterTest(const std::vector<std::string>& args) : router(args) {}

    void SetUp() override {
        ASSERT_TRUE(router.ready()) << router.readyLine();
        UmRouterScope::useSocket(router.socketPath());
    }

    // The header error with which the router answers a frame to the port,
    // or -1 when nothing comes within 2 s.
    int64_t probe(uint16_t port) {
        if (!probeConnected_) {
            probeConnected_ = true;
            EXPECT_GT(prober_.connectPort(router.socketPath(), 0), 0);
        }
        prober_.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 " + le16(port) +
                        " | 00 00 00 00 00 00 00 00 | 02 01 00 00 | 00 00 00 00 | 00 00 00 00 | 01 00 00 00");
        const std::vector<uint8_t> answer = prober_.receive(38, 2000);
        return answer.size() == 38 ? int64_t(RixGet32(answer.data() + 6 + 24)) : -1;
    }
    // Whether the router no longer knows the port. A port's close reaches the
    // router on its own connection, so a probe sent right after it may still
    // find the port (and get no answer): probed again a few times.
    bool portGone(uint16_t port) {
        for (int attempt = 0; attempt < 5; ++attempt)
            if (probe(port) == noSuchPort)
                return true;
        return false;
    }

    TempDir dir;
    UmRouterScope scope{dir.file("missing/")};
    RouterProcess router;

private:
    RawClient prober_;
    bool probeConnected_ = false;
};

class RegistryKeyTest : public RegistryRouterTest {
protected:
    RegistryKeyTest() : RegistryRouterTest({"--reg", optionsKey + "|file=abc.zel"}) {}
};

class RegistryWireTest : public RegistryRouterTest {
protected:
    RegistryWireTest() : RegistryRouterTest({"--no-registry"}) {}

    void SetUp() override {
        RegistryRouterTest::SetUp();
        service.emplace();
        ASSERT_EQ(service->connectPort(router.socketPath(), registryServicePort), registryServicePort);
    }

    // Owns port 10000; reset when the service leaves.
    std::optional<RawClient> service;

    // Declared after a zel started in the background: when a test ends early
    // the port goes first, so zel's remaining queries fail at once instead of
    // each waiting out the client's time-out before the test can end.
    struct ServiceLeaves {
        std::optional<RawClient>& service;
        ~ServiceLeaves() { service.reset(); }
    };
};

} // namespace

TEST(RegistryKey, OnlyTheLocalMachineRootOpens) {
    // The root is the handle value sign-extended: its zero-extended form is another root.
    for (intptr_t root : {hkeyCurrentUser, static_cast<intptr_t>(uint32_t(0x80000002)), intptr_t(0)}) {
        RegistryKey* key = nullptr;
        EXPECT_EQ(registryKeyOpen(&key, root, optionsKey), registryOpenFailed) << root;
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(RegistryKeyTest, OpensOnARouterPortAndReopeningClosesThePreviousKey) {
    RegistryKey* key = nullptr;
    ASSERT_EQ(registryKeyOpen(&key, hkeyLocalMachine, optionsKey), 0u);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->helper, nullptr);
    EXPECT_EQ(key->path, optionsKey);
    const uint16_t first = key->helper->ownAddr().port;
    EXPECT_GE(first, 30000); // a number the router chose
    const LumAddr target = key->helper->targetAddr();
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&target), sizeof target), hexNorm("7F 00 00 01 01 01 10 27"));

    char buffer[1024];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(registryValueQuery(&key, "FILE", nullptr, buffer, &size), 0u);
    EXPECT_EQ(std::string(buffer, size), std::string("abc.zel\0", 8));
    size = sizeof buffer;
    EXPECT_EQ(registryValueQuery(&key, "missing", nullptr, buffer, &size), registryQueryFailed);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_NE(probe(first), noSuchPort);

    ASSERT_EQ(registryKeyOpen(&key, hkeyLocalMachine, optionsKey), 0u);
    ASSERT_NE(key, nullptr);
    const uint16_t second = key->helper->ownAddr().port;
    EXPECT_NE(second, first);
    EXPECT_TRUE(portGone(first)); // the first key's port is gone
    size = sizeof buffer;
    EXPECT_EQ(registryValueQuery(&key, "file", nullptr, buffer, &size), 0u);
    EXPECT_EQ(size, 8u);

    // A refused open still closes what the handle held.
    EXPECT_EQ(registryKeyOpen(&key, hkeyCurrentUser, optionsKey), registryOpenFailed);
    EXPECT_EQ(key, nullptr);
    EXPECT_TRUE(portGone(second));
    registryKeyClose(&key); // an empty handle is left alone
    EXPECT_EQ(key, nullptr);
}

TEST(RegistryKeyNoRouter, OpenFailsWithoutARouter) {
    TempDir dir;
    UmRouterScope scope{dir.file("missing/")};
    UmRouterScope::useSocket(dir.file("none.sock"));
    RegistryKey* key = nullptr;
    EXPECT_EQ(registryKeyOpen(&key, hkeyLocalMachine, optionsKey), registryOpenFailed);
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryWireTest, QueriesSendTheirRequestAndTakeTheAnswer) {
    RegistryKey* key = nullptr;
    ASSERT_EQ(registryKeyOpen(&key, hkeyLocalMachine, optionsKey), 0u);
    const uint16_t source = key->helper->ownAddr().port;

    struct Case {
        const char* what;
        const char* name;    // null: no name
        bool ownBuffer;      // else the key's scratch buffer
        uint32_t size;       // in
        uint32_t readLength; // on the wire
        std::string answer;  // payload hex
        uint32_t headerError;
        uint32_t result;
        uint32_t sizeAfter;
        std::string bytes; // what the buffer then starts with
    };
    const Case cases[] = {
        {"value", "file", true, 1024, 1024, readWriteAnswer(0, std::string("abc\0", 4)), 0, 0, 4, std::string("abc\0", 4)},
        {"no name", nullptr, true, 1024, 1024, readWriteAnswer(0, ""), 0, 0, 0, ""},
        {"buffer size is the read length", "nif", true, 16, 16, readWriteAnswer(0, std::string("null\0", 5)), 0, 0, 5,
         std::string("null\0", 5)},
        {"Rix error", "file", true, 1024, 1024, readWriteAnswer(0x70C), 0, registryQueryFailed, 1024, ""},
        {"header error", "file", true, 1024, 1024, "", 0x707, registryQueryFailed, 1024, ""},
        {"scratch buffer", "lang", false, 7, 4096, readWriteAnswer(0, std::string("zel\0", 4)), 0, 0, 4,
         std::string("zel\0", 4)},
        // An answer longer than asked for fills the buffer and no more.
        {"longer answer", "lang", false, 0, 4096, readWriteAnswer(0, std::string(5000, 'y')), 0, 0, 4096,
         std::string(4096, 'y')},
        {"longer answer, own buffer", "lang", true, 16, 16, readWriteAnswer(0, std::string(20, 'y')), 0, 0, 16,
         std::string(16, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(c.size, '\x55');
        uint32_t size = c.size;
        auto query = std::async(std::launch::async, [&] {
            return registryValueQuery(&key, c.name, nullptr, c.ownBuffer ? buffer.data() : nullptr, &size);
        });
        Frame request;
        ASSERT_TRUE(frameRead(*service, request));
        EXPECT_EQ(frameHex(request), expectedRequest(request, source, c.readLength, c.name ? c.name : ""));
        frameAnswer(*service, request, c.answer, c.headerError);
        EXPECT_EQ(query.get(), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        const char* read = c.ownBuffer ? buffer.data() : reinterpret_cast<const char*>(key->scratch);
        EXPECT_EQ(std::string(read, c.bytes.size()), c.bytes);
    }
    EXPECT_EQ(key->scratchSize, registryScratchSize);

    // The helper's other requests: a write maps a Rix error to its negative
    // form; a read-write without a place for the count is refused unsent.
    auto write = std::async(std::launch::async, [&] { return key->helper->Write(200, 4, 2, "ab"); });
    Frame request;
    ASSERT_TRUE(frameRead(*service, request));
    EXPECT_EQ(hexOf(request.data), hexNorm("C8 00 00 00 | 04 00 00 00 | 02 00 00 00 | 61 62"));
    frameAnswer(*service, request, le32(0x70C));
    EXPECT_EQ(write.get(), static_cast<int32_t>(0x9811070C));
    char small[4];
    EXPECT_EQ(key->helper->ReadWrite(200, 0, 4, small, 2, "a", nullptr), resultInvalidArgument);
    EXPECT_TRUE(service->silent(100));
    registryKeyClose(&key);
}

namespace {

// The log lines of stderr without their time stamps.
std::vector<std::string> registryLogLines(const std::string& err) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < err.size(); at = end + 1) {
        end = err.find('\n', at);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(at, end - at);
        const size_t bracket = line.find(" [");
        lines.push_back(bracket != std::string::npos ? line.substr(bracket + 1) : line);
    }
    return lines;
}

// The lines that start with prefix, in order.
std::vector<std::string> linesStarting(const std::string& err, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : registryLogLines(err))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

std::string loading(const std::string& name, const std::string& text) {
    return "[info] Loading parameter " + name + "='" + text + "' from registry";
}

} // namespace

TEST(RegistryStartup, RegistryValuesReplaceTheCommandLine) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n");
    const std::string file = dir.file("p.zel");
    struct Case {
        const char* what;
        std::vector<std::string> pairs; // NAME=VALUE under the options key
        int exitCode;
        std::vector<std::string> loaded; // the "Loading parameter" lines
        std::string errContains;
    };
    const Case cases[] = {
        {"a run from the registry",
         {"debugGCode=0", "nif=null", "file=" + file, "searchpath=" + dir.path() + "/"},
         0,
         {loading("file", file), loading("searchpath", dir.path() + "/"), loading("nif", "null"),
          loading("debugGCode", "0")},
         "[debugGCode] gcodeExecute "},
        {"a number that does not read",
         {"nif=null", "file=" + file, "disablemask=abc"},
         1,
         {loading("file", file), loading("nif", "null"), loading("disablemask", "abc")},
         "Invalid value 'abc' for option 'disablemask'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::string& pair : c.pairs)
            args.insert(args.end(), {"--reg", optionsKey + "|" + pair});
        RouterProcess router(args);
        ASSERT_TRUE(router.ready()) << router.readyLine();
        // The command line's nif loses against the registry's.
        auto r = zelRun({"-umRuntime=ux:" + router.socketPath() + ":1", "nif=bogus"}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(linesStarting(r.err, "[info] Loading parameter "), c.loaded) << r.err;
        EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[warning]"), std::string::npos) << r.err;
    }
}

TEST_F(RegistryWireTest, StartupQueriesEveryOptionInTableOrder) {
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n");
    const std::string file = dir.file("p.zel");
    auto zel = std::async(std::launch::async, [&] {
        return zelRun({"-umRuntime=ux:" + router.socketPath() + ":1", "searchpath=./"}, dir.path());
    });
    ServiceLeaves leaves{service};
    // Values as the service sends them; every other option is not found.
    const std::map<std::string, std::string> values = {
        {"file", file + std::string("\0", 1)},
        {"nif", std::string("null\0junk", 9)},       // the text ends at the first NUL
        {"debugGCode", std::string("1\0", 2)},
        {"debugController", "1"},                      // no NUL: not used
        {"logFile", std::string(1024, 'x')},           // a full buffer without a NUL: not used
    };
    std::set<std::string> invokeIds;
    uint16_t source = 0;
    for (int32_t i = 0; i < optionTableSize; ++i) {
        const std::string name = optionTable[i].name;
        SCOPED_TRACE(name);
        Frame request;
        ASSERT_TRUE(frameRead(*service, request));
        if (i == 0) {
            source = request.sourcePort();
            EXPECT_GE(source, 30000); // a number the router chose
        }
        EXPECT_EQ(frameHex(request), expectedRequest(request, source, 1024, name));
        invokeIds.insert(request.invokeHex());
        const auto value = values.find(name);
        if (name == "group")
            frameAnswer(*service, request, "", 0x707); // an answer from the router's side
        else
            frameAnswer(*service, request, value != values.end() ? readWriteAnswer(0, value->second) : readWriteAnswer(0x70C));
    }
    const ProcessResult r = zel.get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(invokeIds.size(), size_t(optionTableSize));
    EXPECT_EQ(linesStarting(r.err, "[info] Loading parameter "),
              (std::vector<std::string>{loading("file", file), loading("nif", "null"), loading("debugGCode", "1")}))
        << r.err;
    EXPECT_NE(r.err.find("[debugGCode] gcodeExecute "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[debugController]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[warning]"), std::string::npos) << r.err;
    EXPECT_TRUE(service->silent(100));
}

TEST_F(RegistryWireTest, AServiceThatLeavesLeavesTheOtherOptionsAsGiven) {
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n");
    auto zel = std::async(std::launch::async, [&] {
        return zelRun({"-umRuntime=ux:" + router.socketPath() + ":1", "nif=null", "file=p.zel", "searchpath=./"},
                      dir.path());
    });
    ServiceLeaves leaves{service};
    // The first query is answered, then the port goes: the router answers
    // every later query "no such port", and each is skipped silently.
    Frame request;
    ASSERT_TRUE(frameRead(*service, request));
    frameAnswer(*service, request, readWriteAnswer(0, std::string("p.zel\0", 6)));
    service.reset();
    const ProcessResult r = zel.get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesStarting(r.err, "[info] Loading parameter "), (std::vector<std::string>{loading("file", "p.zel")}))
        << r.err;
    EXPECT_EQ(r.err.find("[warning]"), std::string::npos) << r.err;
}

TEST(RegistryStartup, WithoutARouterTheOverlayWarnsAndStartupGoesOn) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n");
    RouterProcess router;
    ASSERT_TRUE(router.ready()) << router.readyLine();
    const std::string address = "-umRuntime=ux:" + router.socketPath() + ":1";
    ASSERT_EQ(router.terminate(), 0); // a router that was there and is gone
    auto r = zelRun({address, "nif=null", "file=p.zel", "searchpath=./"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesStarting(r.err, "[warning] "), std::vector<std::string>{"[warning] Error opening registry key (5)"});
    EXPECT_TRUE(linesStarting(r.err, "[info] Loading parameter ").empty()) << r.err;
}
