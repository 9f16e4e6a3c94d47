// The command queue: order by stream position, groups, numbering, holds,
// the effective limit and the delivery runs seen by the NC interface.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Log.h"
#include "nclink/TraceCapture.h"
#include "nclink/NCmdQueue.h"
#include "nclink/RecordingNInterface.h"

using namespace KwKesto;
using KwKestoTest::RecordingNInterface;

namespace {

// Each test gets a fresh queue wired to a recorder, and checks the text the recorder collected. In
// those texts a numbered line is a delivered command and a key line closes a delivery run, even
// one that delivered nothing.
class NCmdQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.everyKey = true;
        queue.nInterfaceSet(&recorder);
    }
    // Detaching here leaves the queue without a pointer to an interface while the fixture is being
    // destroyed.
    void TearDown() override { queue.nInterfaceSet(nullptr); }

    // The M value identifies a command in the expected texts, so it shows the push order
    // independently of the position.
    void push(uint64_t major, double minor, double m) {
        queue.push(std::make_unique<NCmdMFunc>(m, BlockContext{}, StreamPosition{major, minor}));
    }

    // Declared before the queue, so it is destroyed after it and outlives the queue's pointer to
    // it.
    RecordingNInterface recorder;
    NCmdQueue queue;
};

} // namespace

TEST_F(NCmdQueueTest, NothingBeforeTheFirstBlockEnd) {
    push(0, 0.0, 1);
    queue.holdAdd({0, 0.0});
    // The release alone starts a run, which gives the one key line. The command sits exactly at
    // the limit 0/0.000 and stays pending, so the limit is exclusive.
    queue.holdRelease({0, 0.0});
    EXPECT_EQ(recorder.take(), "key 0/0.000\n");
    EXPECT_EQ(queue.pendingCount(), 1u);
}

// Groups of equal time in ascending order, each in push order, numbered in
// delivery order.
TEST_F(NCmdQueueTest, OrderAndNumbering) {
    push(2, 0.5, 1);
    push(1, 0.3, 2);
    push(2, 0.5, 3);
    push(1, 0.3, 4);
    queue.deliverUpTo({3, blockBoundary});
    EXPECT_EQ(recorder.take(), "0 1/0.300 MFunc 2\n"
                               "1 1/0.300 MFunc 4\n"
                               "2 2/0.500 MFunc 1\n"
                               "3 2/0.500 MFunc 3\n"
                               "key 3\n");
}

// A hold stops delivery at its block; releasing it delivers the rest.
TEST_F(NCmdQueueTest, HoldStopsItsBlock) {
    for (uint64_t major = 3; major <= 6; ++major)
        push(major, 0.0, double(major));
    // The requested limit is 7, but the hold lowers the effective one to 5/0.000: M 3 and M 4 go
    // out, M 5 and M 6 wait.
    queue.holdAdd({5, 0.0});
    queue.deliverUpTo({7, blockBoundary});
    EXPECT_EQ(recorder.take(), "0 3/0.000 MFunc 3\n"
                               "1 4/0.000 MFunc 4\n"
                               "key 5/0.000\n");
    // No new deliverUpTo is needed, because the queue remembers the requested limit 7. Numbering
    // continues at 2.
    queue.holdRelease({5, 0.0});
    EXPECT_EQ(recorder.take(), "2 5/0.000 MFunc 5\n"
                               "3 6/0.000 MFunc 6\n"
                               "key 7\n");
    EXPECT_EQ(queue.holdCount(), 0u);
}

// Equal holds count separately; releasing an unknown position removes nothing.
TEST_F(NCmdQueueTest, HoldsAreCounted) {
    push(2, 0.0, 1);
    queue.holdAdd({2, 0.0});
    queue.holdAdd({2, 0.0});
    queue.deliverUpTo({3, blockBoundary});
    queue.holdRelease({2, 0.0});
    // This matches no hold, yet it still starts a run. Of the three key 2/0.000 lines, one comes
    // from deliverUpTo, one from the first release and one from this call; adding holds writes
    // none.
    queue.holdRelease({1, 0.0});
    EXPECT_EQ(queue.holdCount(), 1u);
    queue.holdRelease({2, 0.0});
    EXPECT_EQ(recorder.take(), "key 2/0.000\nkey 2/0.000\nkey 2/0.000\n0 2/0.000 MFunc 1\nkey 3\n");
}

TEST_F(NCmdQueueTest, EffectiveLimitNeverMovesBack) {
    queue.deliverUpTo({6, blockBoundary});
    push(4, 0.0, 4);
    push(5, 0.0, 5);
    // Asking for 4 after 6 keeps the limit at 6, so M 5 is delivered too and the key line repeats
    // 6. The pushes deliver nothing by themselves, although both positions are already below the
    // limit.
    queue.deliverUpTo({4, blockBoundary});
    EXPECT_EQ(recorder.take(), "key 6\n0 4/0.000 MFunc 4\n1 5/0.000 MFunc 5\nkey 6\n");
}

// Both commands at 0/0.000 carry number 0 and the next one gets 1, so the pair advances the
// counter only once. They have the same position, so their push order decides which goes first.
TEST_F(NCmdQueueTest, UpdateaxesSharesItsNumber) {
    queue.push(std::make_unique<NCmdUpdateaxes>(Point6{}, AxesValues{}, BlockContext{}, StreamPosition{0, 0.0}));
    queue.push(std::make_unique<NCmdQueryaxes>(BlockContext{}, StreamPosition{0, 0.0}));
    push(1, 0.0, 3);
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(recorder.take(), "0 0/0.000 Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]\n"
                               "0 0/0.000 Queryaxes\n"
                               "1 1/0.000 MFunc 3\n"
                               "key 2\n");
}

TEST_F(NCmdQueueTest, ClearStartsAgain) {
    push(1, 0.0, 1);
    queue.deliverUpTo({2, blockBoundary});
    push(2, 0.0, 2);
    queue.holdAdd({2, 0.0});
    // Clearing drops M 2 and its hold, and the interface sees a reset. The limit returns to the
    // start and numbering to 0, which is why 1/0.000 can be used again below.
    queue.clear();
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(queue.holdCount(), 0u);
    EXPECT_EQ(queue.effectiveLimit(), streamStart);
    push(1, 0.0, 3);
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(recorder.take(), "0 1/0.000 MFunc 1\nkey 2\nreset\n0 1/0.000 MFunc 3\nkey 2\n");
}

// Without an interface nothing is delivered and nothing is lost.
TEST_F(NCmdQueueTest, NoInterfaceKeepsCommands) {
    queue.nInterfaceSet(nullptr);
    push(1, 0.0, 1);
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(queue.pendingCount(), 1u);
    // Attaching an interface starts no run of its own: the single key line comes from the
    // deliverUpTo that follows.
    queue.nInterfaceSet(&recorder);
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(recorder.take(), "0 1/0.000 MFunc 1\nkey 2\n");
}

// A command the interface refuses leaves the rest of its group queued.
TEST_F(NCmdQueueTest, RefusedCommandKeepsTheRest) {
    // Records the command first and throws afterwards, so the refused M 2 still appears in this
    // recorder's text.
    struct Refusing : RecordingNInterface {
        void deliver(std::unique_ptr<NCmd> command) override {
            // The text must be read before the move, which leaves the pointer empty.
            bool refuse = command->toString() == "MFunc 2";
            RecordingNInterface::deliver(std::move(command));
            if (refuse)
                throw std::runtime_error("refused");
        }
    } refusing;
    queue.nInterfaceSet(&refusing);
    push(1, 0.0, 1);
    push(1, 0.0, 2);
    push(1, 0.0, 3);
    // M 1 was delivered and M 2 was consumed by the refusal, so only M 3 remains pending. The
    // exception ends the run before its key line, so the refusing recorder has none.
    EXPECT_THROW(queue.deliverUpTo({2, blockBoundary}), std::runtime_error);
    EXPECT_EQ(queue.pendingCount(), 1u);
    // Replaces the local interface before it goes out of scope, so that the queue never keeps a
    // pointer to a destroyed object. The next run expects M 3 under number 3; number 2 appears in
    // neither text.
    queue.nInterfaceSet(&recorder);
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(refusing.take(), "0 1/0.000 MFunc 1\n1 1/0.000 MFunc 2\n");
    EXPECT_EQ(recorder.take(), "3 1/0.000 MFunc 3\nkey 2\n");
}

TEST_F(NCmdQueueTest, TraceLines) {
    // Held by pointer so that the capture can be ended before the comparison.
    auto capture = std::make_unique<KwKestoTest::TraceCapture>(std::initializer_list<uint32_t>{logDebugNCmdQueue});
    queue.push(std::make_unique<NCmdSync>(BlockContext{SourceRange({"p.zel", 2, 1, 0, 0, 0}, {"p.zel", 2, 4, 3, 3, 0}), 10},
                                          StreamPosition{1, 0.0}));
    queue.deliverUpTo({2, blockBoundary});
    // Copied because the captured lines go away with the capture in the next step.
    const std::vector<std::string> lines = capture->lines;
    capture.reset();
    EXPECT_EQ(lines, (std::vector<std::string>{
                                 "[debugNCmdQueue] NCmdQueue::delivery start",
                                 "[debugNCmdQueue] NCmdQueue::delivery time=1 n=10.000000 snr=0 p.zel: 2.1-2.4 Sync",
                                 "[debugNCmdQueue] NCmdQueue::delivery end",
                             }));
}
