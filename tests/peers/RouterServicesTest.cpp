// The router's own services on its node: the registry (port 10000), the
// logger (port 100) and the memory service (port 1).
#include "peers/RouterPeer.h"

#include "rix/RixLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;
using KwKesto::handhex::hexOf;
using KwKesto::handhex::le32;

namespace {

// The values cover the types the tests read back: 0x1A is answered as the decimal text "26", Big
// is the largest 64-bit number, and Blob has no text form. Key Other lies outside the subtree
// served by default and is reached only when a test moves the root.
const char* REGISTRY_XML = R"(<?xml version="1.0"?>
<KwRegistry>
  <Key Name="hklm">
    <Key Name="Software">
      <Key Name="Velmont">
        <Key Name="Corvex3">
          <Value Name="CurrentVersion" Type="SZ">3.1</Value>
          <Value Name="Hex" Type="DW">0x1A</Value>
          <Value Name="Big" Type="QW">18446744073709551615</Value>
          <Value Name="Blob" Type="BIN">0A0B</Value>
        </Key>
      </Key>
      <Key Name="Other"><Value Name="X" Type="SZ">secret</Value></Key>
    </Key>
  </Key>
</KwRegistry>
)";

// Gives each test its own router, with registry and log files in a private directory, and one
// client on port 0x7530. request sends a frame, registryRead builds on it, and registryAnswer
// reads the matching reply; these must be used in turn, since replies are taken from the stream in
// order.
class RouterServicesTest : public ::testing::Test {
protected:
    // Derived fixtures pass further router options through extra. The router starts here, before
    // SetUp runs, so options cannot be changed later.
    explicit RouterServicesTest(const std::vector<std::string>& extra = {}) : router{args(dir, extra)} {}

    // Static because it runs while router is still being constructed. It writes the registry file
    // before the arguments that name it reach the router.
    static std::vector<std::string> args(const TempDir& dir, const std::vector<std::string>& extra) {
        fileWrite(dir.file("reg.xml"), REGISTRY_XML);
        // The --reg text holds key, name and value as key|name=value, and adds a value under a key
        // the XML does not have.
        std::vector<std::string> all = {"--reg", "SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel|file=abc.zel",
                                        "--registry-xml", dir.file("reg.xml"), "--log-file", dir.file("log.txt")};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    void SetUp() override {
        ASSERT_TRUE(router.ready()) << router.readyLine();
        // Asks for any port and counts on the first one being 0x7530. The expected frames below
        // carry it as 30 75, so a client connected earlier would upset them.
        ASSERT_EQ(port.connectPort(router.socketPath(), 0), 0x7530);
    }

    // A Rix frame from port 0x7530 to the service port, the payload in hex.
    void request(const char* servicePort, const char* command, const std::string& payload, const char* invoke = "2A 00 00 00") {
        const std::vector<uint8_t> data = hexBytes(payload);
        // The length field counts the 32-byte header and the payload but not its own 6 leading
        // bytes, so a frame is 38 bytes plus the payload. The source address is sent as zeros; the
        // router fills it in. The invoke value comes back unchanged in the answer.
        port.sendHex("00 00 " + le32(32 + uint32_t(data.size())) + " | 7F 00 00 01 01 01 " +
                     servicePort + " | 00 00 00 00 00 00 00 00 | " + command + " 04 00 | " + le32(uint32_t(data.size())) +
                     " | 00 00 00 00 | " + invoke + " | " + payload);
    }

    // A registry read: group 200, offset 0, the read length, key NUL name NUL.
    void registryRead(const std::string& key, const std::string& name, uint32_t readLength = 1024) {
        // Both texts keep their NUL, so the length sent is key + name + 2: 35 + 4 + 2 = 41, or
        // 0x29, for the KwMcZel key and "file". An empty name leaves just its NUL.
        const std::string data = hexText(key) + " 00 " + (name.empty() ? "" : hexText(name) + " ") + "00";
        request("10 27", "09 00", "C8 00 00 00 | 00 00 00 00 | " + le32(readLength) + " | " +
                                      le32(uint32_t(key.size() + name.size() + 2)) + " | " + data);
    }

    // The registry's answer to registryRead: header to port 0x7530, then the payload.
    std::string registryAnswer() {
        // Reads the 6 leading bytes and the 32-byte header first, since only the header tells how
        // much payload follows.
        const std::vector<uint8_t> head = port.receive(38);
        if (head.size() != 38)
            return "no answer";
        // The data length starts at byte 26: 6 leading bytes, two 8-byte addresses, then command
        // and flags of 2 bytes each. Its two low bytes are enough for the short answers here, and
        // the comparison below covers all four.
        const uint32_t length = head[26] | (head[27] << 8);
        // The addresses are swapped against the request and the header error must be 0. Registry
        // errors stand in the payload, so even a refused read passes this check.
        EXPECT_EQ(hexOf(head.data(), 38), hexNorm("00 00 " + le32(32 + length) +
                                                  " | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 10 27 | 09 00 05 00 | " +
                                                  le32(length) + " | 00 00 00 00 | 2A 00 00 00"));
        return hexOf(port.receive(length));
    }

    // Waits at most 5 s for the log file to hold the lines.
    std::vector<std::string> logLines(size_t count) { return fileLinesWait(dir.file("log.txt"), count); }

    // The order of these members matters: dir must exist before router is built from its paths,
    // and must outlive the router, which still writes there. Destruction runs the other way,
    // client first.
    TempDir dir;
    RouterProcess router;
    RawClient port;
};

TEST_F(RouterServicesTest, RegistryAnswersAValueByteForByte) {
    // Written out in full without the helpers, so that a mistake in them cannot hide here. 0x59 is
    // 89 = 32 + 57, and 0x39 is 57 = 16 bytes of fixed fields + 41 of text.
    port.sendHex("00 00 59 00 00 00 | 7F 00 00 01 01 01 10 27 | 00 00 00 00 00 00 00 00 | 09 00 04 00 | 39 00 00 00 |"
                 " 00 00 00 00 | 2A 00 00 00 | C8 00 00 00 | 00 00 00 00 | 00 04 00 00 | 29 00 00 00 |"
                 " 53 4F 46 54 57 41 52 45 5C 56 65 6C 6D 6F 6E 74 5C 43 6F 72 76 65 78 33 5C 4E 63 5C 4B 77 4D 63 5A 65 6C 00"
                 " 66 69 6C 65 00");
    // 54 bytes are 6 + 32 + 16; the payload is a 4-byte result, a 4-byte length and the 8 bytes of
    // "abc.zel" with its NUL.
    EXPECT_EQ(port.receiveHex(54), hexNorm("00 00 30 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 10 27 |"
                                           " 09 00 05 00 | 10 00 00 00 | 00 00 00 00 | 2A 00 00 00 |"
                                           " 00 00 00 00 | 08 00 00 00 | 61 62 63 2E 7A 65 6C 00"));
}

TEST_F(RouterServicesTest, RegistryAnswersWithinTheSubtreeOnly) {
    // Keys and names match without regard to case. The read length includes the NUL, so "3.1" fits
    // in 4 bytes but not in 3. Corvex3Evil begins with the letters of the root yet is another key,
    // so the root must match whole key names; its parent Velmont is refused in the same way with
    // 0x723. An absent value below the root gives 0x70C instead.
    const struct {
        const char* key;
        const char* name;
        uint32_t readLength;
        const char* payload; // result, length, data
    } cases[] = {
        {"software\\velmont\\corvex3\\nc\\kwmczel", "FILE", 1024, "00 00 00 00 | 08 00 00 00 | 61 62 63 2E 7A 65 6C 00"},
        {"SOFTWARE\\Velmont\\Corvex3", "CurrentVersion", 1024, "00 00 00 00 | 04 00 00 00 | 33 2E 31 00"},
        {"SOFTWARE\\Velmont\\Corvex3", "Hex", 1024, "00 00 00 00 | 03 00 00 00 | 32 36 00"},
        {"SOFTWARE\\Velmont\\Corvex3", "Big", 1024,
         "00 00 00 00 | 15 00 00 00 | 31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 35 00"},
        {"SOFTWARE\\Velmont\\Corvex3", "CurrentVersion", 4, "00 00 00 00 | 04 00 00 00 | 33 2E 31 00"},
        {"SOFTWARE\\Velmont\\Corvex3", "CurrentVersion", 3, "05 07 00 00 | 00 00 00 00"}, // no room for the NUL
        {"SOFTWARE\\Velmont\\Corvex3", "Blob", 1024, "0E 07 00 00 | 00 00 00 00"},          // no text form
        {"SOFTWARE\\Velmont\\Corvex3", "Missing", 1024, "0C 07 00 00 | 00 00 00 00"},
        {"SOFTWARE\\Velmont\\Corvex3\\Nc", "file", 1024, "0C 07 00 00 | 00 00 00 00"},
        {"SOFTWARE\\Other", "X", 1024, "23 07 00 00 | 00 00 00 00"},
        {"SOFTWARE\\Velmont\\Corvex3Evil", "X", 1024, "23 07 00 00 | 00 00 00 00"},
        {"SOFTWARE\\Velmont", "", 1024, "23 07 00 00 | 00 00 00 00"},
        {"SOFTWARE\\Velmont\\Corvex3\\\\Nc", "file", 1024, "06 07 00 00 | 00 00 00 00"},
    };
    // All cases share one connection, so each also shows that the refusal before it left the
    // stream in step.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "|" + c.name);
        registryRead(c.key, c.name, c.readLength);
        EXPECT_EQ(registryAnswer(), hexNorm(c.payload));
    }
}

TEST_F(RouterServicesTest, RegistryRefusesMalformedRequests) {
    // The payload fields are group, offset, read length, write length and data. "41 00 42 00" is a
    // well-formed pair, A and B, so the first two cases fail by their group and offset alone. In
    // the last case 9 bytes are claimed and 4 are sent.
    const struct {
        const char* what;
        const char* payload;
        const char* answer;
    } cases[] = {
        {"group 201", "C9 00 00 00 | 00 00 00 00 | 00 04 00 00 | 04 00 00 00 | 41 00 42 00", "02 07 00 00 | 00 00 00 00"},
        {"offset 1", "C8 00 00 00 | 01 00 00 00 | 00 04 00 00 | 04 00 00 00 | 41 00 42 00", "03 07 00 00 | 00 00 00 00"},
        {"no final NUL", "C8 00 00 00 | 00 00 00 00 | 00 04 00 00 | 04 00 00 00 | 41 00 42 43", "06 07 00 00 | 00 00 00 00"},
        {"three texts", "C8 00 00 00 | 00 00 00 00 | 00 04 00 00 | 05 00 00 00 | 41 00 42 00 00", "06 07 00 00 | 00 00 00 00"},
        {"write length beyond the data", "C8 00 00 00 | 00 00 00 00 | 00 04 00 00 | 09 00 00 00 | 41 00 42 00",
         "05 07 00 00 | 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        request("10 27", "09 00", c.payload);
        EXPECT_EQ(registryAnswer(), hexNorm(c.answer));
    }
}

TEST_F(RouterServicesTest, OtherCommandsAndTheMemoryServiceAreRefused) {
    // A Read of the registry and a Read of the memory service (group 4):
    // response headers with error 0x701 and no payload.
    request("10 27", "02 00", "C8 00 00 00 | 00 00 00 00 | 04 00 00 00");
    // Unlike a refused registry read, the error stands in the header and the data length is 0, so
    // the frame ends after 38 bytes.
    EXPECT_EQ(port.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 10 27 |"
                                           " 02 00 05 00 | 00 00 00 00 | 01 07 00 00 | 2A 00 00 00"));
    // Uses another invoke value, so that an answer with a fixed or left-over one would be noticed.
    request("01 00", "02 00", "04 00 00 00 | 40 00 00 00 | 0C 00 00 00", "00 00 FE 00");
    EXPECT_EQ(port.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 01 00 |"
                                           " 02 00 05 00 | 00 00 00 00 | 01 07 00 00 | 00 00 FE 00"));
    // A frame without the Rix flag: error 11.
    port.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 01 00 | 00 00 00 00 00 00 00 00 |"
                 " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | 01 00 00 00");
    // The answer keeps the request's flags and sets the lowest bit: 04 00 became 05 00 above, and
    // here 00 00 becomes 01 00.
    EXPECT_EQ(port.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 01 00 |"
                                           " 42 00 01 00 | 00 00 00 00 | 0B 00 00 00 | 01 00 00 00"));
}

class RouterServicesOtherRootTest : public RouterServicesTest {
protected:
    RouterServicesOtherRootTest() : RouterServicesTest({"--registry-root", "software\\other"}) {}
};

// The option replaces the root rather than adding one: "secret" with its NUL is now readable as 7
// bytes, while the key served by default gets 0x723.
TEST_F(RouterServicesOtherRootTest, RegistryRootOptionMovesTheSubtree) {
    registryRead("SOFTWARE\\Other", "X");
    EXPECT_EQ(registryAnswer(), hexNorm("00 00 00 00 | 07 00 00 00 | 73 65 63 72 65 74 00"));
    registryRead("SOFTWARE\\Velmont\\Corvex3", "CurrentVersion");
    EXPECT_EQ(registryAnswer(), hexNorm("23 07 00 00 | 00 00 00 00"));
}

// Starts the router with the registry file still named but the service off, which leaves port
// 10000 free for a client.
class RouterServicesNoRegistryTest : public RouterServicesTest {
protected:
    RouterServicesNoRegistryTest() : RouterServicesTest({"--no-registry"}) {}
};

TEST_F(RouterServicesNoRegistryTest, PortTenThousandBelongsToAPeer) {
    // Without a peer on it, a registry read finds no port (header error 6).
    registryRead("SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel", "file");
    EXPECT_EQ(port.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 10 27 |"
                                           " 09 00 05 00 | 00 00 00 00 | 06 00 00 00 | 2A 00 00 00"));
    // A peer owns the port and gets the request as it was sent.
    RawClient service;
    // Asks for port 10000 by number, and the answer must give that same number back.
    ASSERT_EQ(service.connectPort(router.socketPath(), 10000), 10000);
    registryRead("SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel", "file");
    // 95 bytes are 6 leading, 32 header, 16 fixed fields and 41 text. One thing differs from what
    // was sent: the source, sent as zeros, now holds the sender's address and port.
    EXPECT_EQ(service.receiveHex(6 + 32 + 16 + 41),
              hexNorm("00 00 59 00 00 00 | 7F 00 00 01 01 01 10 27 | 7F 00 00 01 01 01 30 75 | 09 00 04 00 |"
                      " 39 00 00 00 | 00 00 00 00 | 2A 00 00 00 | C8 00 00 00 | 00 00 00 00 | 00 04 00 00 |"
                      " 29 00 00 00 | " +
                      hexText("SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel") + " 00 66 69 6C 65 00"));
    // The service has not replied, so anything arriving here would be an answer made by the router
    // itself.
    EXPECT_TRUE(port.silent(100));
}

// Builds records as a sender does and as a broken sender might.
class RecordSink : public KwKesto::CRixLog {
public:
    // Keeps the record in bytes instead of sending it, and overwrites the one before. Stamping
    // comes before the copy, so that bytes holds the stamped record.
    uint32_t LogOutput(KwKesto::RixLogRecord& record) override {
        StampRecord(record, 0);
        bytes.assign(record.Data(), record.Data() + record.Size());
        return 0;
    }
    // The control character shows up in the log as the four characters \x01, which checks that
    // device names are escaped too.
    const char* GetDeviceName() override { return "Dev\x01"; }
    std::vector<uint8_t> bytes;
};

// The record goes out behind its own size as four bytes, which the logger checks before it looks
// inside.
std::string notificationPayload(const std::vector<uint8_t>& record) {
    return le32(uint32_t(record.size())) + " " + hexOf(record);
}

TEST_F(RouterServicesTest, LoggerWritesOneSafeLinePerRecord) {
    RecordSink sink;
    // A record made the regular way. The line feed passed through %s must appear as \x0A, or one
    // record could write two log lines; %5.1f pads 2.5 to five characters.
    ASSERT_EQ(sink.LogPrintf(0x94, "axis %d at %5.1f mm: %s%c %% %llx", -5, 2.5, "ok\n", 'Z', 0x1234ULL), 0u);
    std::vector<std::string> payloads = {notificationPayload(sink.bytes)};

    // Records no sender packs: built item by item.
    auto raw = [&](const char* format, auto&& items) {
        // Clear sets the type 0x12 and id 7 seen in the expected lines. No device name is given,
        // hence the empty brackets.
        KwKesto::RixLogRecord record;
        record.Clear(0x12, 7);
        record.AddString(format);
        items(record);
        payloads.push_back(notificationPayload(std::vector<uint8_t>(record.Data(), record.Data() + record.Size())));
    };
    // %n is not carried out: the text from there on is logged as a bad conversion, and the %s
    // after it is not tried either.
    raw("%n%s", [](KwKesto::RixLogRecord&) {});
    raw("a %s %d", [](KwKesto::RixLogRecord& r) { r.AddString("b"); });
    // %5% prints a percent sign and takes no argument, so the 3 is still there for %d.
    raw("%5% %d", [](KwKesto::RixLogRecord& r) { r.AddU32(3); });
    // The width is cut to 255, giving 254 spaces and the 7, so a record cannot ask for a line of a
    // million characters.
    raw("[%999999d]", [](KwKesto::RixLogRecord& r) { r.AddU32(7); });
    // The star takes its width from the first item, 4, and pads "x" on the right. The precision
    // counts characters before escaping: two are taken, \x7f and the backslash, and they are
    // logged as six.
    raw("[%-*s|%.2s]", [](KwKesto::RixLogRecord& r) {
        r.AddU32(4);
        r.AddString("x");
        r.AddString("\x7f\\yz");
    });
    // The last two payloads fail at different depths. This one has 2 bytes where the size alone
    // needs 4; the next has a correct size, 0x30 = 20 + 4 + 24, and fails at the length inside the
    // record.
    payloads.push_back("01 02"); // not even the record size
    // A head whose data length (255) exceeds the data area.
    payloads.push_back("30 00 00 00 | " + hexOf(std::vector<uint8_t>(20, 0)) + " FF 00 00 00 " +
                       hexOf(std::vector<uint8_t>(24, 0)));
    for (const std::string& payload : payloads)
        request("64 00", "08 00", payload, "00 00 00 00");
    // Each payload, even a malformed one, must give exactly one line. As no answer marks the end
    // of the work, the test waits on the file.
    const std::vector<std::string> lines = logLines(payloads.size());
    // The sender comes from the frame's source address and port, 7F 00 00 01 01 01 and 0x7530, and
    // not from the record, so the malformed ones can be traced as well.
    const std::vector<std::string> expected = {
        "127.0.0.1.1.1:30000 type 0x94 id 0 [Dev\\x01] axis -5 at   2.5 mm: ok\\x0AZ % 1234",
        "127.0.0.1.1.1:30000 type 0x12 id 7 [] [bad conversion: %n%s]",
        "127.0.0.1.1.1:30000 type 0x12 id 7 [] a b [missing argument: %d]",
        "127.0.0.1.1.1:30000 type 0x12 id 7 [] % 3",
        "127.0.0.1.1.1:30000 type 0x12 id 7 [] [" + std::string(254, ' ') + "7]",
        "127.0.0.1.1.1:30000 type 0x12 id 7 [] [x   |\\x7F\\\\]",
        "127.0.0.1.1.1:30000 [malformed log record: no size]",
        "127.0.0.1.1.1:30000 [malformed log record: data length]",
    };
    EXPECT_EQ(lines, expected);
    // Nothing is answered.
    EXPECT_TRUE(port.silent(100));
}

} // namespace
