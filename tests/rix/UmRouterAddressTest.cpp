// The -umRuntime value: the unix and TCP forms that set the router address,
// and the malformed ones with their codes, which leave the settings alone.
#include "rix/lum/UmRouter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace KwKesto;

namespace {

struct UmRouterAddressTest : ::testing::Test {
    void SetUp() override { UmRouterResetForTests(); }
    void TearDown() override { UmRouterResetForTests(); }
};

} // namespace

TEST_F(UmRouterAddressTest, SetsTheUnixOrTheTcpAddress) {
    struct Case {
        const char* text;
        const char* path;
        const char* ipv4;
        uint16_t port;
        uint16_t number;
    };
    const Case cases[] = {
        {"ux:/var/run/r.sock:5", "/var/run/r.sock", "0.0.0.0", 0, 5},
        {"ux:/a:b:7", "/a:b", "0.0.0.0", 0, 7},
        {"ux:/p: +12", "/p", "0.0.0.0", 0, 12},   // leading blanks and a sign
        {"ux:/p:70001x", "/p", "0.0.0.0", 0, 4465}, // low 16 bits, stops at the letter
        {"127.0.0.1:48898:2", "", "127.0.0.1", 48898, 2},
        {"10.1.2.3:1:65534", "", "10.1.2.3", 1, 65534},
    };
    for (const Case& c : cases) {
        // The other form first, so that each form is seen to clear the other.
        uint16_t number = 0;
        ASSERT_EQ(UmRouterSetAddress(c.path[0] != '\0' ? "192.168.9.9:600:1" : "ux:/before:1", &number), 0u);
        number = 0;
        EXPECT_EQ(UmRouterSetAddress(c.text, &number), 0u) << c.text;
        UmRouterAddress address = UmRouterGetAddress();
        char ipv4[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address.ipv4, ipv4, sizeof ipv4);
        EXPECT_EQ(address.socketPath, c.path) << c.text;
        EXPECT_STREQ(ipv4, c.ipv4) << c.text;
        EXPECT_EQ(ntohs(address.tcpPort), c.port) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
}

TEST_F(UmRouterAddressTest, RefusesMalformedValuesAndKeepsTheSettings) {
    struct Case {
        const char* text;
        uint32_t code;
    };
    const Case cases[] = {
        {nullptr, 1803},
        {"ux::5", 1803},             // the last separator is the one after "ux"
        {"ux:/a:", 1803},            // nothing after the last separator
        {"ux:/a:0", 1803},           // number 0
        {"ux:/a:x", 1803},           // no number
        {"localhost:48898:2", 1803}, // names are not looked up
        {"127.0.0.1:0:2", 1803},
        {"127.0.0.1:70000:2", 1803},
        {"127.0.0.1:48898:65535", 1803},
        {"127.0.0.1:48898:0", 1803},
        {"127.0.0.1:x:2", 1803},
        {"127.0.0:48898:2", 1803},
        {"127.0.0.1:2", 1793}, // a single separator
        {":48898:2", 1793},    // empty host
        {"", 1793},
    };
    uint16_t number = 0;
    ASSERT_EQ(UmRouterSetAddress("ux:/kept.sock:9", &number), 0u);
    for (const Case& c : cases) {
        number = 77;
        EXPECT_EQ(UmRouterSetAddress(c.text, &number), c.code) << (c.text ? c.text : "null");
        EXPECT_EQ(number, 77) << (c.text ? c.text : "null");
        UmRouterAddress address = UmRouterGetAddress();
        EXPECT_EQ(address.socketPath, "/kept.sock");
        EXPECT_EQ(address.ipv4, 0u);
        EXPECT_EQ(address.tcpPort, 0);
    }
}

TEST_F(UmRouterAddressTest, FurtherSettersSetOneFormAndClearTheOther) {
    EXPECT_EQ(UmRouterSetSocketPath(nullptr), 1803u);
    EXPECT_EQ(UmRouterSetTcpAddress(AF_INET, "127.0.0.1", 0), 1803u);
    EXPECT_EQ(UmRouterSetTcpAddress(AF_INET6, "127.0.0.1", 5), 1803u);
    EXPECT_EQ(UmRouterSetTcpAddress(AF_INET, "host", 5), 1803u);
    EXPECT_EQ(UmRouterSetSocketPath("/s"), 0u);
    EXPECT_EQ(UmRouterSetTcpAddress(AF_INET, "127.0.0.2", 5), 0u);
    UmRouterAddress address = UmRouterGetAddress();
    EXPECT_EQ(address.socketPath, "");
    EXPECT_EQ(address.ipv4, htonl(0x7F000002));
    EXPECT_EQ(address.tcpPort, htons(5));
    EXPECT_EQ(UmRouterSetSocketPath("/s"), 0u);
    address = UmRouterGetAddress();
    EXPECT_EQ(address.socketPath, "/s");
    EXPECT_EQ(address.ipv4, 0u);

    // A null host switches the user-mode router off for good.
    EXPECT_EQ(UmRouterSetTcpAddress(AF_INET, nullptr, 0), 0u);
    EXPECT_TRUE(UmRouterGetAddress().disabled);
    EXPECT_FALSE(UmRouterIsAvailable());
}
