// The kernel's requests as the controller thread serves them, on a channel
// of the light link: the effects on the channel's machine and queue that the
// answers do not show, the interpolation-rules words, and the source lines
// and block records of a loaded program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "frontend/ScannerInputFile.h"
#include "nclink/ExceptionRix.h"
#include "nclink/Nc2Channel.h"
#include "nclink/NCmdQueue.h"
#include "vm/Stackmachine.h"
#include "vm/StackmachineEntry.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Packs the 24-byte block search request: the length as a double at byte 0, the id at 8, the mode
// at 16 and the flags at 18. Bytes 12 to 15 and 20 to 23 stay zero. The fields are copied in the
// host's byte order.
std::vector<uint8_t> blockSearch(double length, uint32_t id, uint16_t mode, uint16_t flags) {
    std::vector<uint8_t> bytes(24, 0);
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, &id, 4);
    std::memcpy(bytes.data() + 16, &mode, 2);
    std::memcpy(bytes.data() + 18, &flags, 2);
    return bytes;
}

// Deriving from Nc2Channel as well gives each test its own link and channel, so requests go
// straight into the link's write handler and the tests then read the state of queue and machine
// directly.
class KernelRequests : public ::testing::Test, public Nc2Channel {
protected:
    // A write of channel 0's functions as the controller serves the
    // kernel's; its answer goes to no one.
    void write(uint32_t offset, const std::vector<uint8_t>& data) {
        RixServerBuffered::Write event;
        event.indexGroup = 0x2200;
        event.indexOffset = offset;
        // The announced length is a field of its own beside the data. It is taken from the data
        // here, and tests that build their own event must keep the two in step.
        event.length = uint32_t(data.size());
        event.data = data;
        link.executeEventWrite(event);
    }
    NCmdQueue& queue() { return ch->gProcessor->queue(); }
    Stackmachine& machine() { return *ch->machine(); }
};

} // namespace

TEST_F(KernelRequests, BlockSearchFlagsTakeEffectBeforeTheModeIsChecked) {
    // The length 50 arrives in the queue as the fraction 0.5, and the id 7 as the search target.
    write(24, blockSearch(50, 7, 2, 1));
    EXPECT_EQ(machine().enableGet(), 32u);
    EXPECT_EQ(queue().suppressAll, 1);
    EXPECT_EQ(queue().suppressWait, 1);
    EXPECT_EQ(queue().suppressTarget(), 7);
    EXPECT_DOUBLE_EQ(queue().suppressFraction(), 0.5);
    // Flags 3 with the unknown mode 3: refused, the flags already set.
    write(24, blockSearch(50, 9, 3, 3));
    // Only suppressAll moves, from 1 to 0, which shows that flags 3 were taken over. The target is
    // still 7 and not the 9 of this request, so the search itself was not restarted.
    EXPECT_EQ(queue().suppressAll, 0);
    EXPECT_EQ(queue().suppressWait, 1);
    EXPECT_EQ(queue().suppressTarget(), 7);
    // A length that is no number changes nothing.
    write(24, blockSearch(std::numeric_limits<double>::infinity(), 11, 0, 0));
    // This request carries flags 0 where flags 3 are in force, so an unchanged suppressWait shows
    // that the length is judged before the flags are stored.
    EXPECT_EQ(queue().suppressWait, 1);
}

TEST_F(KernelRequests, ContinueAfterAHitSignalsTheMachineAndEnablesEverything) {
    write(24, blockSearch(0, 3, 2, 1));
    // Counted after the search request, so that the comparisons below see only what the continue
    // requests add.
    const int32_t before = machine().signalCount(5);
    // Without a hit: refused, nothing changes.
    write(25, {});
    EXPECT_EQ(machine().enableGet(), 32u);
    EXPECT_EQ(machine().signalCount(5), before);
    // 4 is the mode the queue takes once its search has hit the target. Setting it by hand spares
    // the test from queueing and delivering commands up to a hit.
    queue().suppressMode = 4;
    write(25, {});
    EXPECT_EQ(machine().signalCount(5), before + 1);
    EXPECT_EQ(machine().enableGet(), ~uint64_t(0));
}

TEST_F(KernelRequests, HistorySwitchesAndTheRelease) {
    RixServerBuffered::Write history;
    history.indexGroup = 0x2000;
    history.indexOffset = 0x54;
    history.data = {1, 0, 0, 0};
    history.length = 4;
    link.executeEventWrite(history);
    // The request carries just on or off: 1 becomes the largest possible limit and 0 becomes a
    // limit of 0, which stops the recording.
    EXPECT_EQ(queue().historyLimit(), std::numeric_limits<int64_t>::max());
    history.data = {0, 0, 0, 0};
    link.executeEventWrite(history);
    EXPECT_EQ(queue().historyLimit(), 0);
    history.indexOffset = 0x53;
    // In little-endian order these bytes are 256. The lowest byte alone would read as off, so the
    // switch has to look at the whole word, and it stores 1 rather than 256.
    history.data = {0, 1, 0, 0};
    link.executeEventWrite(history);
    EXPECT_EQ(ch->gProcessor->historyActive, 1);

    // The release signals only a machine that waits on signal 1.
    machine().wait(1);
    write(48, {});
    EXPECT_EQ(machine().signalCount(1), 1);
    write(48, {});
    // The second release finds no wait left to answer, so the count stays at 1 instead of growing
    // to 2.
    EXPECT_EQ(machine().signalCount(1), 1);
}

TEST_F(KernelRequests, DescriptorsAreClearedBeforeTheirLengthIsChecked) {
    RixServerBuffered::Write descriptors;
    descriptors.indexGroup = 0x2000;
    descriptors.indexOffset = 17;
    descriptors.data.assign(2 * MFuncDesc::size, 0);
    // The first byte of each record carries the low part of its number, so this write defines the
    // functions 7 and 8 with all other fields zero.
    descriptors.data[0] = 7;
    descriptors.data[MFuncDesc::size] = 8;
    descriptors.length = uint32_t(descriptors.data.size());
    link.executeEventWrite(descriptors);
    ASSERT_NE(ch->mFuncDesc(7), nullptr);
    ASSERT_NE(ch->mFuncDesc(8), nullptr);
    // One complete record for 7 plus a single byte is no whole number of records. Even the
    // complete record is not stored, and the old table is gone as well.
    descriptors.data.resize(MFuncDesc::size + 1);
    descriptors.length = uint32_t(descriptors.data.size());
    link.executeEventWrite(descriptors);
    EXPECT_EQ(ch->mFuncDesc(7), nullptr);
    EXPECT_TRUE(ch->mFuncDescs.empty());
}

TEST(KernelRequestsRules, WordsOfTheEntry) {
    struct Case {
        const char* what;
        void (*set)(TransHistoryEntry&);
        size_t word;
        uint32_t value;
    };
    // Each case changes the base entry and names the one 32-bit word to look at. Plane normals
    // need not have length 1, as {2, 0, 0} still counts as yz, but the sign matters: {0, 1, 0}
    // gives 0x1012 and {0, -1, 0} gives 0.
    const std::vector<Case> cases = {
        {"motion mode", [](TransHistoryEntry& e) { e.motionMode = 3; }, 1, 0x1003},
        {"plane yz", [](TransHistoryEntry& e) { e.planeNormal = {2, 0, 0}; }, 3, 0x1013},
        {"plane zx", [](TransHistoryEntry& e) { e.planeNormal = {0, -1, 0}; }, 3, 0},
        {"plane xz", [](TransHistoryEntry& e) { e.planeNormal = {0, 1, 0}; }, 3, 0x1012},
        {"slanted plane", [](TransHistoryEntry& e) { e.planeNormal = {1, 1, 0}; }, 3, 0},
        {"parallel path left",
         [](TransHistoryEntry& e) {
             e.parallelActive = 1;
             e.parallelNormal = {0, 0, 1};
         },
         4, 0x1029},
        {"parallel path right",
         [](TransHistoryEntry& e) {
             e.parallelActive = 1;
             e.parallelNormal = {0, 0, -1};
         },
         4, 0x102A},
        {"tool along -normal", [](TransHistoryEntry& e) { e.toolDirection = 0; }, 5, 0x2003},
        {"no zero offset", [](TransHistoryEntry& e) { e.zeroOffsetSelected = -1; }, 6, 0x1035},
        {"G57", [](TransHistoryEntry& e) { e.zeroOffsetSelected = 3; }, 6, 0x1039},
        {"exact stop", [](TransHistoryEntry& e) { e.accurateStop = 1; }, 7, 0x103C},
        {"relative", [](TransHistoryEntry& e) { e.reference = 1; }, 9, 0x105B},
        {"mm, mm/s", [](TransHistoryEntry& e) { e.unitVelocityTime = unitSecond; }, 10, 0x1047},
        {"inch, inch/min",
         [](TransHistoryEntry& e) {
             e.unitLength = unitInch;
             e.unitVelocityLength = unitInch;
         },
         10, 0x12BC},
        {"inch, mm/min", [](TransHistoryEntry& e) { e.unitLength = unitInch; }, 10, 0x1046},
        {"other length unit", [](TransHistoryEntry& e) { e.unitLength = 0; }, 10, 0},
        {"feed mode 2", [](TransHistoryEntry& e) { e.feedMode = 2; }, 11, 0x2007},
        {"feed mode 3", [](TransHistoryEntry& e) { e.feedMode = 3; }, 11, 0},
        {"no centre correction", [](TransHistoryEntry& e) { e.centerCorrection = 0; }, 12, 0x2009},
        {"absolute centres", [](TransHistoryEntry& e) { e.circleCenterReference = 0; }, 13, 0x200B},
        {"collision elimination", [](TransHistoryEntry& e) { e.collisionActive = 1; }, 14, 0x200C},
        {"rotation about x",
         [](TransHistoryEntry& e) { e.transformation = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0}; }, 15, 0x200E},
        {"rotation by -90 about z",
         [](TransHistoryEntry& e) { e.transformation = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0}; }, 15, 0x200F},
        {"mirror", [](TransHistoryEntry& e) { e.transformation = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; }, 15,
         0x200F},
    };
    // The base: line, plane xy, G54, mm and mm/min, unrotated.
    TransHistoryEntry base;
    base.motionMode = 1;
    base.planeNormal = {0, 0, 1};
    // Word 6 follows this index in the tested cases: 0 gives 0x1036, 3 gives 0x1039 and -1, for
    // none, gives 0x1035.
    base.zeroOffsetSelected = 0;
    base.toolDirection = 1;
    base.unitLength = unitMillimeter;
    base.unitVelocityLength = unitMillimeter;
    base.unitVelocityTime = unitMinute;
    base.centerCorrection = 1;
    base.circleCenterReference = 1;
    // Three rows of four numbers, here the identity. The cases that leave the z axis alone, the
    // turn about z and the mirrored x, keep 0x200F; the turn about x tilts it and gives 0x200E.
    base.transformation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    uint8_t out[80];
    // The filler exposes any word that is not written: the unused words at the end must come back
    // as 0, not as 0xAAAAAAAA.
    std::memset(out, 0xAA, sizeof out);
    KernelInterfaceNc2::ipolRulesGet(12, base, out);
    uint32_t words[20];
    std::memcpy(words, out, sizeof words);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 20),
              (std::vector<uint32_t>{12, 0x1001, 0, 0x1011, 0x1028, 0x2002, 0x1036, 0, 0, 0x105A, 0x12C6, 0x2005,
                                     0x2008, 0x200A, 0x200D, 0x200F, 0, 0, 0, 0}));
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's change from leaking into the next.
        TransHistoryEntry entry = base;
        c.set(entry);
        KernelInterfaceNc2::ipolRulesGet(12, entry, out);
        uint32_t value;
        std::memcpy(&value, out + 4 * c.word, 4);
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST_F(KernelRequests, SourceLinesAndBlockRecordsOfTheLoadedProgram) {
    const std::string text = "G90\nG1 X1\n\nG1 Y2\nM30\n";
    fileWrite(dir.file("p.zel"), text);
    ch->program = std::make_unique<ScannerInputFile>();
    ch->program->open(dir.file("p.zel"));
    struct Case {
        int32_t offset, before, after;
        std::string lines;
    };
    // The lines start at the offsets 0, 4, 10, 11 and 17 and the text has 21 characters, so y is
    // 11. Offset y + 2 is inside "G1 Y2", and asking for five lines before it just stops at the
    // start of the file.
    const uint32_t y = uint32_t(text.find("G1 Y2"));
    const std::vector<Case> cases = {
        {0, 0, 0, "G90\n"},
        {0, 2, 2, "G90\nG1 X1\n\n"},
        {int32_t(y + 2), 1, 1, "\nG1 Y2\nM30\n"},
        {int32_t(y + 2), 5, 0, text.substr(0, y + 6)},
        // A line feed belongs to the line after it as its start.
        {3, 0, 0, ""},
        {int32_t(text.size() - 2), 0, 0, "M30\n"},
        {int32_t(text.size()), 0, 0, ""},
        {int32_t(text.size() + 1), 0, 0, ""},
        {-1, 1, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourceLinesGet(ch, c.offset, c.before, c.after), c.lines)
            << c.offset << " " << c.before << " " << c.after;
    EXPECT_EQ(sourceLinesGet(nullptr, 0, 1, 1), "");

    // Block record: the start of the offset's line, 0xFFFFFFFF for the
    // kernel's current block.
    const Nc2BlockInfo info = ch->blockInfoGet(y + 3);
    uint32_t kind, offset;
    std::memcpy(&kind, info.data(), 4);
    std::memcpy(&offset, info.data() + 4, 4);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(offset, y);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 8)), dir.file("p.zel"));
    // Offset 5 is inside "G1 X1", whose line starts at 4.
    ch->currentOffset = 5;
    std::memcpy(&offset, ch->blockInfoGet(0xFFFFFFFF).data() + 4, 4);
    EXPECT_EQ(offset, 4u);
    // An offset beyond the text throws here, whereas sourceLinesGet answers it with an empty
    // string.
    EXPECT_THROW(ch->blockInfoGet(uint32_t(text.size() + 100)), ExceptionRix);
}

// The text is formed when the error is made: every call of what() hands out
// the same characters, also to several threads at once.
TEST(ExceptionRix, TextFormedOnceAndSharedByThreads) {
    const ExceptionRix error(0x705, "size");
    const char* text = error.what();
    EXPECT_STREQ(text, "RixError 705: size");
    std::vector<std::thread> readers;
    // Four threads increment this at once; a plain int would be a data race and could lose counts.
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Equal pointers show that no call builds a new text, and the comparison shows that
            // the characters stay intact. Four threads with 1000 rounds each make 4000.
            for (int i = 0; i < 1000; ++i)
                if (error.what() == text && std::strcmp(error.what(), "RixError 705: size") == 0)
                    ++same;
        });
    // The threads use error, text and same by reference, and destroying a thread that is not
    // joined ends the program, so all are joined before the count is read.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(same.load(), 4000);
    // A copy must bring the text and the code with it; its pointer is not compared, since it may
    // hold its own characters.
    const ExceptionRix copy = error;
    EXPECT_STREQ(copy.what(), "RixError 705: size");
    EXPECT_EQ(copy.code, 0x705u);
}
