// The pointer array: growth steps, element access at the edges, the block
// operations (append, copy, insert, remove, free extra) including an array
// given itself, refused counts, and stores racing with unlocked reads.
#include "rix/RixErrors.h"
#include "rix/RixPtrArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace KwKesto;

namespace {

// Drives CRixPtrArray through its public calls and compares results, size, capacity and contents
// with values worked out by hand. The elements are small integers cast to pointers and are not
// dereferenced here, so fill() can load plain numbers and elements() can print an array as one
// line of text. Within a test the steps build on one another: moving one changes the contents the
// next expects. The last test shares one array between threads and checks its slots after joining
// them.
void* p(uintptr_t n) { return reinterpret_cast<void*>(n); }

// The elements as numbers, "-" for null.
std::string elements(const CRixPtrArray& array) {
    std::string out;
    for (int32_t i = 0; i < array.GetSize(); ++i) {
        uintptr_t n = reinterpret_cast<uintptr_t>(array.GetAt(i));
        out += (i ? " " : "") + (n ? std::to_string(n) : std::string("-"));
    }
    return out;
}

// SetSize(0) comes first so that storing at GetSize() appends from index 0. A failed ASSERT leaves
// only this helper; the calling test goes on.
void fill(CRixPtrArray& array, std::initializer_list<uintptr_t> values) {
    ASSERT_EQ(array.SetSize(0), 0u);
    for (uintptr_t v : values)
        ASSERT_EQ(array.SetAtGrow(array.GetSize(), p(v)), 0u);
}

} // namespace

TEST(RixPtrArray, GrowthSteps) {
    // A growBy of -1 leaves the step to the array. 100 / 8 is 12, giving 112; 9000 / 8 is 1125,
    // cut to 1024, giving 10024.
    const struct {
        int32_t from;
        int32_t to;
        int32_t growBy;
        int32_t capacity;
    } rows[] = {
        {0, 3, -1, 3},         // the first block has exactly the size
        {10, 11, -1, 14},      // below 40 elements: 4
        {10, 30, -1, 30},      // a larger jump takes the new size
        {100, 101, -1, 112},   // an eighth of the size
        {9000, 9001, -1, 10024}, // an eighth, at most 1024
        {10, 11, 50, 60},      // a step of one's own
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.to);
        CRixPtrArray array;
        // Starting from an empty array gives a block of exactly row.from elements, so the second
        // SetSize finds no spare room and has to grow.
        ASSERT_EQ(array.SetSize(row.from), 0u);
        ASSERT_EQ(array.SetSize(row.to, row.growBy), 0u);
        EXPECT_EQ(array.GetSize(), row.to);
        EXPECT_EQ(array.GetCapacity(), row.capacity);
    }
    CRixPtrArray array;
    ASSERT_EQ(array.SetSize(3), 0u);
    EXPECT_EQ(elements(array), "- - -");
}

TEST(RixPtrArray, AccessAtTheEdgesAndGrowingByIndex) {
    CRixPtrArray array;
    ASSERT_EQ(array.SetSize(2), 0u);
    EXPECT_EQ(array.SetAt(1, p(5)), 1);
    EXPECT_EQ(array.SetAt(2, p(6)), 0); // index equal to the size
    EXPECT_EQ(array.SetAt(-1, p(6)), 0);
    EXPECT_EQ(array.GetAt(2), nullptr);
    EXPECT_EQ(array.GetAt(-1), nullptr);
    // The size goes from 2 to 5, and the skipped slots 2 and 3 become null.
    ASSERT_EQ(array.SetAtGrow(4, p(9)), 0u);
    EXPECT_EQ(elements(array), "- 5 - - 9");
    ASSERT_EQ(array.SetSize(2), 0u); // shrinking keeps the block; growing again zeroes
    ASSERT_EQ(array.SetSize(4), 0u);
    EXPECT_EQ(elements(array), "- 5 - -");
}

TEST(RixPtrArray, AppendCopyInsertRemove) {
    CRixPtrArray array;
    CRixPtrArray other;
    fill(array, {1, 2});
    // Source and target are the same array, so the number of elements to copy has to be the size
    // before growing.
    EXPECT_EQ(array.Append(array), 2);
    EXPECT_EQ(elements(array), "1 2 1 2");

    fill(other, {7, 8});
    ASSERT_EQ(array.Copy(other), 0u);
    EXPECT_EQ(elements(array), "7 8");

    fill(array, {1, 2, 3});
    ASSERT_EQ(array.InsertAt(1, p(5), 2), 0u);
    EXPECT_EQ(elements(array), "1 5 5 2 3");
    ASSERT_EQ(array.InsertAt(7, p(6)), 0u); // behind the end
    EXPECT_EQ(elements(array), "1 5 5 2 3 - - 6");

    fill(array, {1, 2});
    ASSERT_EQ(array.InsertAt(1, other), 0u);
    EXPECT_EQ(elements(array), "1 7 8 2");
    // The inserted run is the content from before the call, 1 7 8 2, although opening the gap
    // shifts part of that same content.
    ASSERT_EQ(array.InsertAt(1, array), 0u);
    EXPECT_EQ(elements(array), "1 1 7 8 2 7 8 2");

    ASSERT_EQ(array.RemoveAt(2, 3), 0u);
    EXPECT_EQ(elements(array), "1 1 7 8 2");
    // 3 + 3 passes the size of 5. The call is refused as a whole and not cut down to the two
    // elements that exist.
    EXPECT_EQ(array.RemoveAt(3, 3), RIXERR_INVALIDPARM);
    EXPECT_EQ(elements(array), "1 1 7 8 2");
}

TEST(RixPtrArray, FreeExtraShrinksTheBlockToTheSize) {
    CRixPtrArray array;
    ASSERT_EQ(array.SetSize(8), 0u);
    ASSERT_EQ(array.RemoveAt(0, 8), 0u);
    ASSERT_EQ(array.FreeExtra(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetSize(), 0);

    fill(array, {1, 2, 3, 4, 5});
    ASSERT_EQ(array.FreeExtra(), 0u);
    EXPECT_EQ(array.GetCapacity(), 5);
    EXPECT_EQ(elements(array), "1 2 3 4 5");
}

TEST(RixPtrArray, RefusedSizesChangeNothing) {
    CRixPtrArray array;
    fill(array, {1, 2});
    EXPECT_EQ(array.SetSize(-1), RIXERR_INVALIDPARM);
    // Only -1 stands for the default step; other negative steps are refused.
    EXPECT_EQ(array.SetSize(4, -2), RIXERR_INVALIDPARM);
    // With two elements present, INT32_MAX more would overflow the 32-bit size, as would a size of
    // INT32_MAX + 1 in the next call.
    EXPECT_EQ(array.InsertAt(0, p(3), INT32_MAX), RIXERR_INVALIDPARM);
    EXPECT_EQ(array.InsertAt(INT32_MAX, p(3), 1), RIXERR_INVALIDPARM);
    EXPECT_EQ(array.InsertAt(0, p(3), -1), RIXERR_INVALIDPARM);
    EXPECT_EQ(array.SetAtGrow(INT32_MAX, p(3)), RIXERR_INVALIDPARM);
    EXPECT_EQ(array.RemoveAt(-1, 1), RIXERR_INVALIDPARM);
    EXPECT_EQ(elements(array), "1 2");
}

TEST(RixPtrArray, LockedStoresRaceWithUnlockedReads) {
    constexpr int32_t SIZE = 64;
    constexpr int ROUNDS = 2000;
    CRixPtrArray array;
    ASSERT_EQ(array.SetSize(SIZE), 0u);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (uintptr_t writer = 1; writer <= 3; ++writer)
        threads.emplace_back([&array, writer] {
            // 2000 rounds over 64 slots visit each slot at least 31 times, which is why no slot
            // may be null after the join.
            for (int round = 0; round < ROUNDS; ++round)
                array.SetAt(round % SIZE, p(writer));
        });
    threads.emplace_back([&array, &wrong] {
        for (int round = 0; round < ROUNDS; ++round) {
            uintptr_t n = reinterpret_cast<uintptr_t>(array.GetAt(round % SIZE));
            // Null is a legal reading, since the slot may not be written yet. A value above 3
            // would be one that no writer stored.
            if (n > 3)
                wrong = true;
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(wrong);
    for (int32_t i = 0; i < SIZE; ++i)
        EXPECT_NE(array.GetAt(i), nullptr);
}
