// The kernel driver interface against a stand-in driver: the control block
// byte for byte in its inline and pointer forms, reads, writes, failures;
// and the real device, which this machine does not have.
#include "FakeDriver.h"

#include "platform/OsErrno.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexNorm;
using handhex::hexOf;

namespace {

// Tests the request builders and the driver interface by comparing raw bytes with hex written by
// hand. In the KernelInterface tests a FakeDriver replaces the system calls, records what the
// interface passes down and supplies answers that a test sets beforehand. requestHex and
// request851() describe one request as bytes and as a structure, so the builder and transport
// tests share an expectation. The tests at the end create no fake, and the missing device test
// therefore reaches the real system. The zeros() text begins with a space so that it can follow
// other hex directly.
std::string zeros(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " 00";
    return text;
}

// An open request for port 851, parameter 80, kind 1, flags 0x15, name "Ab".
const std::string requestHex =
    "01 00 00 00 | 53 03 | 50 00 | 01 00 00 00 | 15 00 00 00 | 41 62" + zeros(29) + " | 00 | 00 00 00 00";

// The braces clear the structure, which gives the 29 zeros after the name in requestHex. Port 851
// is 0x353 and so appears there as 53 03.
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

TEST(LumPortRequestBuilders, FillEveryFormAndTheDefaults) {
    LumPortRequest request;
    // Filling with 0xAA first makes any byte that the builder forgets visible, including the rest
    // of the name field.
    std::memset(&request, 0xAA, sizeof request);
    LumPortRequestFill(&request, 1, 851, 80, 1, 0x15, "Ab", 0);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&request), sizeof request), hexNorm(requestHex));
    // A longer name keeps 30 characters; the default leaves the name as it is.
    LumPortRequestFill(&request, 7, 7, 7, 7, 7, "0123456789012345678901234567890123456789", 7);
    // Port, flags and kind go back to defaults (0, 4 and 1) and the parameter to 80, while the 30
    // characters kept from the longer name remain.
    LumPortRequestDefault(&request);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&request), sizeof request),
              hexNorm("00 00 00 00 | 00 00 | 50 00 | 01 00 00 00 | 04 00 00 00 | "
                      "30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 00 "
                      "| 00 | 00 00 00 00"));

    LumPortRequestEx extended;
    // The extended form is the same 52 bytes with the 6 byte net id behind them.
    LumPortRequestExFill(&extended, 1, 851, 80, 1, 0x15, "Ab", 0, LumNetId{{10, 1, 2, 3, 1, 1}});
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&extended), sizeof extended),
              hexNorm(requestHex + " | 0A 01 02 03 01 01"));
    // Only kind and flags differ afterwards, 1 to 5 and 0x15 to 2. Port 851, the name and the net
    // id are still there, unlike the plain default, which clears the port.
    LumPortRequestExDefault(&extended);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&extended), sizeof extended),
              hexNorm("01 00 00 00 | 53 03 | 50 00 | 05 00 00 00 | 02 00 00 00 | 41 62" + zeros(29) +
                      " | 00 | 00 00 00 00 | 0A 01 02 03 01 01"));

    LumPortRequestShort invalid;
    std::memset(&invalid, 0xAA, sizeof invalid);
    // The short form is 48 bytes and lacks the last four of the full request. The kind becomes -1,
    // seen as FF FF FF FF.
    EXPECT_EQ(LumPortRequestInvalid(&invalid), -1);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&invalid), sizeof invalid),
              hexNorm("00 00 00 00 | 00 00 | 50 00 | FF FF FF FF | 00 00 00 00 | "
                      "49 4E 56 41 4C 49 44 5F 50 4F 52 54" + zeros(19) + " | 00"));
    // A null name is accepted and clears all 31 name bytes, including the text left by the call
    // before.
    LumPortRequestShortFill(&invalid, 1, 2, 3, 4, 5, nullptr);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&invalid), sizeof invalid),
              hexNorm("01 00 00 00 | 02 00 | 03 00 | 04 00 00 00 | 05 00 00 00" + zeros(31) + " | 00"));
}

// The fake is declared before the interface, so its system calls are in place when the interface
// is constructed and still there when it is destroyed. The open in SetUp receives descriptor 100,
// the fake's first.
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
    // The 52 bytes of input fit the 64 byte inline area, so the request travels inside the block
    // itself.
    ASSERT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 52, &answer, 4, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(answer.port, 851);
    EXPECT_EQ(answer.result, 0);

    ASSERT_EQ(driver.controls.size(), 1u);
    EXPECT_EQ(driver.controls[0].fd, 100);
    // The request code carries the block size in its bits from 16 up: 0x80 here is 128 bytes, a 64
    // byte head and 64 bytes of data.
    EXPECT_EQ(driver.controls[0].request, 0xc0804806ul);
    // The head holds the code at 0, the input length 0x34 (52) at 16 and the output length 4 at
    // 32. Both address fields stay zero. The fake copies the block before it writes its answer, so
    // the request is still visible.
    EXPECT_EQ(hexOf(driver.controls[0].block),
              hexNorm("22 22 22 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 34 00 00 00 00 00 00 00 |"
                      " 00 00 00 00 00 00 00 00 | 04 00 00 00" + zeros(28) + " | " + requestHex + zeros(12)));

    // The output comes back from the inline data, at most 64 bytes of it.
    uint8_t output[100];
    std::memset(output, 0xEE, sizeof output);
    // The input size picks the form, not the output size: 100 bytes of output with no input still
    // go inline. The block asks for 0x64 bytes, but only 64 can come back.
    ASSERT_EQ(iface.IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, output, 100, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 64u);
    EXPECT_EQ(hexOf(output, 8), hexNorm("C0 A8 00 0A 01 01 00 00"));
    // The first byte past the inline data keeps its fill, so nothing was written beyond the 64.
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
    // At 100 bytes the input exceeds the inline area, and the block carries addresses instead. The
    // fake writes no output in this form, so the 8 reported is simply the length asked for.
    ASSERT_EQ(iface.IoControl(0x222206, input, 100, output, 8, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 8u);

    ASSERT_EQ(driver.controls.size(), 1u);
    const FakeDriver::Control& control = driver.controls[0];
    // The size part is now 0x40, so only the 64 byte head is passed.
    EXPECT_EQ(control.request, 0xc0404813ul);
    // Gives a pointer as the 8 bytes it occupies in the block, in the machine's own byte order.
    auto address = [](const void* p) {
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(p));
        return hexOf(reinterpret_cast<const uint8_t*>(&a), 8);
    };
    EXPECT_EQ(hexOf(control.block), hexNorm("06 22 22 00 00 00 00 00 " + address(input) + " 64 00 00 00 00 00 00 00 " +
                                            address(output) + " 08 00 00 00" + zeros(28)));
    // The fake followed the address during the call and copied what it found, which proves that
    // address and length belong together.
    EXPECT_EQ(control.pointerInput, FakeDriver::Bytes(input, input + 100));
}

TEST_F(KernelInterface, FailuresAnswerTheSystemErrorAndLeaveTheOutput) {
    driver.failControl = DRV_CTL_LOCAL_NETID;
    uint8_t output[6] = {1, 2, 3, 4, 5, 6};
    // An unlikely count, to show that a failed control leaves it alone.
    uint32_t bytes = 77;
    EXPECT_EQ(iface.IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, output, 6, &bytes, nullptr), uint32_t(BSD_EIO));
    EXPECT_EQ(hexOf(output, 6), hexNorm("01 02 03 04 05 06"));
    EXPECT_EQ(bytes, 77u);

    driver.writeErrno = EPIPE;
    EXPECT_EQ(iface.Write(output, 6, &bytes, nullptr), uint32_t(BSD_EPIPE));
    // A scripted error serves one read and sets errno for it; the interface returns the matching
    // BSD number.
    driver.scriptError(EINTR);
    EXPECT_EQ(iface.Read(output, 6, &bytes, nullptr), uint32_t(BSD_EINTR));
}

TEST_F(KernelInterface, ReadsAtTheDescriptorsPositionAndWritesWhole) {
    driver.script({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t buffer[16] = {};
    uint32_t bytes = 0;
    DrvReadDescriptor read;
    // The position becomes the offset of the read call. Without a descriptor, as in the second
    // read, the offset is 0.
    read.position = 851;
    ASSERT_EQ(iface.Read(buffer, sizeof buffer, &bytes, &read), 0u);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(driver.reads[0].offset, 851);
    EXPECT_EQ(driver.reads[0].size, 16u);
    // The fake returns a count of 3 here although it supplies 4 bytes, and the interface passes
    // the count on unchanged.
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
    // The fake adds "rw" when the open flags ask for reading and writing.
    EXPECT_EQ(driver.opened, std::vector<std::string>{"/dev/rurozeva rw"});
}

// The control codes the port does not use, as the driver sees them, and
// the driver kind copied into a caller's buffer.
TEST_F(KernelInterface, ControlForwardersAndTheDriverKindText) {
    CDrvControl control{CDrvControl::KernelOnly{}};
    // This is a second open beside the fixture's own, and both are served by the same fake. It
    // sends no control, since exactly three are counted after the three operations below.
    ASSERT_EQ(control.Open(1), 0u);
    driver.queryValue = 0x12345678;
    driver.setAnswer = 0xBEEF;
    EXPECT_EQ(control.QueryDriverValue(), 0x12345678u);
    const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(control.SetDriverValue(value), 0u);
    EXPECT_EQ(control.KeptValue(), 0xBEEF);
    EXPECT_EQ(control.NotifyDriver(), 0u);
    {
        // The lock must end with this block. The fake takes the same mutex in each system call, so
        // a control sent while it is held would never return.
        auto hold = driver.lock();
        ASSERT_EQ(driver.controls.size(), 3u);
        // code, input length, output length; the 8 bytes inline.
        EXPECT_EQ(hexOf(driver.controls[0].block.data(), 36),
                  hexNorm("42 22 22 00" + zeros(12) + " 00 00 00 00" + zeros(12) + " 04 00 00 00"));
        // Eight bytes go in and two come back, the width of the 16 bit answer.
        EXPECT_EQ(hexOf(driver.controls[1].block.data(), 36),
                  hexNorm("06 22 22 00" + zeros(12) + " 08 00 00 00" + zeros(12) + " 02 00 00 00"));
        EXPECT_EQ(hexOf(driver.controls[1].block.data() + 64, 8), hexNorm("01 02 03 04 05 06 07 08"));
        EXPECT_EQ(hexOf(driver.controls[2].block.data(), 36),
                  hexNorm("26 22 22 00" + zeros(12) + " 00 00 00 00" + zeros(12) + " 00 00 00 00"));
    }
    // A failed control keeps the value kept before; the query answers 0.
    driver.failControl = DRV_CTL_SET_VALUE;
    // A new answer is set so that a wrongly replaced value would show as 1 instead of 0xBEEF.
    driver.setAnswer = 1;
    // The return value is 0 even when the control fails, so only the kept value tells the two
    // cases apart.
    EXPECT_EQ(control.SetDriverValue(value), 0u);
    EXPECT_EQ(control.KeptValue(), 0xBEEF);
    driver.failControl = DRV_CTL_QUERY_VALUE;
    // The fake still holds 0x12345678, so this 0 comes from the failure.
    EXPECT_EQ(control.QueryDriverValue(), 0u);

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t size = sizeof buffer;
    // Returns 1 on success, and the size told is 3, without the NUL. The buffer still needs 4
    // bytes, as the next case shows.
    EXPECT_EQ(control.GetDriverKind(buffer, &size), 1u);
    EXPECT_STREQ(buffer, "sys");
    EXPECT_EQ(size, 3u);
    size = 3; // no room for the NUL: nothing copied, the length told
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(control.GetDriverKind(buffer, &size), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 'x');
    // A null size is refused with 0.
    EXPECT_EQ(control.GetDriverKind(buffer, nullptr), 0u);
    // No interface answers the two-text query.
    std::string first = "keep", second = "keep";
    uint32_t firstSize = 8, secondSize = 8;
    // Both overloads are tried, one with buffers and sizes, the other with strings.
    EXPECT_EQ(control.QueryTexts("q", buffer, &firstSize, buffer, &secondSize, 0, 0), 0u);
    EXPECT_EQ(control.QueryTexts("q", first, second, 0, 0), 0u);
    EXPECT_EQ(control.Close(), 0u);
}

// Each interface answers its own constants to the operations without a name.
TEST(DrvControl, UnnamedOperationsAnswerTheirInterfacesConstants) {
    // Neither interface is opened, so these answers need no device.
    CRuRozEvaIFace kernel;
    CUmDrvIFace userMode;
    uint32_t value = 77;
    const struct {
        CDrvIFace* iface;
        // Columns follow the numbers in the method names; the gaps are operations that have a
        // name.
        uint32_t answers[7]; // 2, 3, 4, 6, 7, 9, 13
        uint32_t valueAnswer, value;
    } cases[] = {
        {&kernel, {0, 0, 0, 0, 0, 0, 1}, 0, 77},
        {&userMode, {1, 0, 1, 0, 0, 0, 1}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iface->GetDeviceName());
        const uint32_t got[7] = {c.iface->Reserved2(), c.iface->Reserved3(), c.iface->Reserved4(),
                                 c.iface->Reserved6(), c.iface->Reserved7(), c.iface->Reserved9(),
                                 c.iface->Reserved13()};
        EXPECT_EQ(std::vector<uint32_t>(got, got + 7), std::vector<uint32_t>(c.answers, c.answers + 7));
        // Set again for each interface to show whether the call writes: the kernel one answers 0
        // and leaves 77, the user mode one answers 1 and stores 0.
        value = 77;
        EXPECT_EQ(c.iface->QueryValue(&value), c.valueAnswer);
        EXPECT_EQ(value, c.value);
    }
}

TEST(DrvControl, DeviceMissingOnThisMachineFailsTheOpen) {
    // On a machine that has the device the open could succeed, so the test is skipped there.
    if (std::FILE* device = std::fopen("/dev/rurozeva", "r")) {
        std::fclose(device);
        GTEST_SKIP() << "the driver device exists here";
    }
    CDrvControl control{CDrvControl::KernelOnly{}};
    EXPECT_EQ(control.Open(1), uint32_t(BSD_ENOENT));
    // Closing after a failed open is allowed and answers 0.
    EXPECT_EQ(control.Close(), 0u);
}

TEST(DrvControl, BaseNameIsThePartAfterTheLastBackslashBeforeTheLastDot) {
    CRuRozEvaIFace iface;
    const char* kind = nullptr;
    EXPECT_EQ(iface.GetDriverKind(&kind), 1u);
    EXPECT_STREQ(kind, "sys");
    // Only a dot after the last backslash counts, so "dir.d\file" gives "file". A dot that starts
    // the name is no extension and ".hidden" stays whole. A path ending in a backslash gives an
    // empty name.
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
