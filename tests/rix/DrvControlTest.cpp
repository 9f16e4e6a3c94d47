// The kernel driver interface against a stand-in driver: the control block
// byte for byte in its inline and pointer forms, reads, writes, failures;
// and the real device, which this machine does not have.
#include "FakeDriver.h"

#include "platform/OsErrno.h"

#include <cstdio>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexNorm;
using handhex::hexOf;

namespace {

std::string zeros(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " 00";
    return text;
}

// An open request for port 851, parameter 80, kind 1, flags 0x15, name "Ab".
const std::string requestHex =
    "01 00 00 00 | 53 03 | 50 00 | 01 00 00 00 | 15 00 00 00 | 41 62" + zeros(29) + " | 00 | 00 00 00 00";

LumPortRequest request851() {
    LumPortRequest r{};
    r.portGiven = 1;
    r.port = 851;
    r.portParameter = 80;
    r.portKind = 1;
    r.portFlags = 0x15;
    std::strcpy(r.name, "Ab");
    return r;
}

struct KernelInterface : ::testing::Test {
    void SetUp() override { ASSERT_EQ(iface.Open(iface.GetDeviceName(), 1), 0u); }
    FakeDriver driver;
    CRuRozEvaIFace iface;
};

} // namespace

TEST_F(KernelInterface, SmallInputTravelsInlineInTheWholeBlock) {
    driver.netId = LumNetId{{0xC0, 0xA8, 0x00, 0x0A, 0x01, 0x01}};
    const LumPortRequest request = request851();
    LumPortAnswer answer{};
    uint32_t bytes = 0;
    ASSERT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 52, &answer, 4, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(answer.port, 851);
    EXPECT_EQ(answer.result, 0);

    ASSERT_EQ(driver.controls.size(), 1u);
    EXPECT_EQ(driver.controls[0].fd, 100);
    EXPECT_EQ(driver.controls[0].request, 0xc0804806ul);
    EXPECT_EQ(hexOf(driver.controls[0].block),
              hexNorm("22 22 22 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 34 00 00 00 00 00 00 00 |"
                      " 00 00 00 00 00 00 00 00 | 04 00 00 00" + zeros(28) + " | " + requestHex + zeros(12)));

    // The output comes back from the inline data, at most 64 bytes of it.
    uint8_t output[100];
    std::memset(output, 0xEE, sizeof output);
    ASSERT_EQ(iface.IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, output, 100, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 64u);
    EXPECT_EQ(hexOf(output, 8), hexNorm("C0 A8 00 0A 01 01 00 00"));
    EXPECT_EQ(output[64], 0xEE);
    EXPECT_EQ(hexOf(driver.controls[1].block),
              hexNorm("52 22 22 00" + zeros(28) + " 64 00 00 00" + zeros(28) + zeros(64)));
}

TEST_F(KernelInterface, LargerInputTravelsByAddressInTheFirst64Bytes) {
    uint8_t input[100];
    for (int i = 0; i < 100; ++i)
        input[i] = uint8_t(i);
    uint8_t output[8] = {};
    uint32_t bytes = 0;
    ASSERT_EQ(iface.IoControl(0x222206, input, 100, output, 8, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 8u);

    ASSERT_EQ(driver.controls.size(), 1u);
    const FakeDriver::Control& control = driver.controls[0];
    EXPECT_EQ(control.request, 0xc0404813ul);
    auto address = [](const void* p) {
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(p));
        return hexOf(reinterpret_cast<const uint8_t*>(&a), 8);
    };
    EXPECT_EQ(hexOf(control.block), hexNorm("06 22 22 00 00 00 00 00 " + address(input) + " 64 00 00 00 00 00 00 00 " +
                                            address(output) + " 08 00 00 00" + zeros(28)));
    EXPECT_EQ(control.pointerInput, FakeDriver::Bytes(input, input + 100));
}

TEST_F(KernelInterface, FailuresAnswerTheSystemErrorAndLeaveTheOutput) {
    driver.failControl = DRV_CTL_LOCAL_NETID;
    uint8_t output[6] = {1, 2, 3, 4, 5, 6};
    uint32_t bytes = 77;
    EXPECT_EQ(iface.IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, output, 6, &bytes, nullptr), uint32_t(BSD_EIO));
    EXPECT_EQ(hexOf(output, 6), hexNorm("01 02 03 04 05 06"));
    EXPECT_EQ(bytes, 77u);

    driver.writeErrno = EPIPE;
    EXPECT_EQ(iface.Write(output, 6, &bytes, nullptr), uint32_t(BSD_EPIPE));
    driver.scriptError(EINTR);
    EXPECT_EQ(iface.Read(output, 6, &bytes, nullptr), uint32_t(BSD_EINTR));
}

TEST_F(KernelInterface, ReadsAtTheDescriptorsPositionAndWritesWhole) {
    driver.script({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t buffer[16] = {};
    uint32_t bytes = 0;
    DrvReadDescriptor read;
    read.position = 851;
    ASSERT_EQ(iface.Read(buffer, sizeof buffer, &bytes, &read), 0u);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(driver.reads[0].offset, 851);
    EXPECT_EQ(driver.reads[0].size, 16u);
    driver.scriptStatus(3);
    ASSERT_EQ(iface.Read(buffer, sizeof buffer, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(driver.reads[1].offset, 0);

    const uint8_t frame[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(iface.Write(frame, 5, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(hexOf(driver.written[0]), hexNorm("01 02 03 04 05"));

    EXPECT_EQ(iface.Close(), 0u);
    EXPECT_EQ(driver.closed, std::vector<int>{100});
    EXPECT_EQ(driver.opened, std::vector<std::string>{"/dev/rurozeva rw"});
}

TEST(DrvControl, DeviceMissingOnThisMachineFailsTheOpen) {
    if (std::FILE* device = std::fopen("/dev/rurozeva", "r")) {
        std::fclose(device);
        GTEST_SKIP() << "the driver device exists here";
    }
    CDrvControl control{CDrvControl::KernelOnly{}};
    EXPECT_EQ(control.Open(1), uint32_t(BSD_ENOENT));
    EXPECT_EQ(control.Close(), 0u);
}

TEST(DrvControl, BaseNameIsThePartAfterTheLastBackslashBeforeTheLastDot) {
    CRuRozEvaIFace iface;
    const char* kind = nullptr;
    EXPECT_EQ(iface.GetDriverKind(&kind), 1u);
    EXPECT_STREQ(kind, "sys");
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"C:\\dir\\driver.sys", "driver"}, {"a.b.c", "a.b"},   {"\\.hidden", ".hidden"},
        {"noext", "noext"},                {"x\\y\\", ""},      {"dir.d\\file", "file"},
    };
    for (const auto& c : cases) {
        std::string base;
        iface.GetBaseName(c.path, base);
        EXPECT_EQ(base, c.base) << c.path;
    }
}
