#include <gtest/gtest.h>

#include "base/ExceptionKesto.h"
#include "model/Code.h"

using namespace KwKesto;

namespace {

int liveItems = 0;
// Ranges given to items, one by one.
int rangesGiven = 0;

class Item : public CodeItem {
public:
    explicit Item(int n) : n(n) { ++liveItems; }
    Item(const Item& o) : CodeItem(o), n(o.n) { ++liveItems; }
    ~Item() override { --liveItems; }
    std::string toString() const override { return "Item " + std::to_string(n); }
    CodeItem* clone() const override { return new Item(*this); }
    void setLocation(const SourceRange& range) override {
        ++rangesGiven;
        CodeItem::setLocation(range);
    }
    int n;
};

// An item with a label operand, as jumps have.
class Jmp : public CodeItem {
public:
    explicit Jmp(Label* l) : label(l) {}
    std::string toString() const override { return "Jmp " + (label ? label->toString() : std::string("?")); }
    CodeItem* clone() const override { return new Jmp(*this); }
    bool isResolved() const override { return label && label->pc != -1; }
    void remapLabels(const LabelMap& map) override {
        auto it = map.find(label);
        label = it == map.end() ? nullptr : it->second;
    }
    Label* label;
};

Code item(int n) { return Code(new Item(n)); }

SourceRange at(uint32_t line) {
    SourcePosition p;
    p.file = "r.zel";
    p.line = line;
    p.column = 1;
    return SourceRange(p, p);
}

// The first line of every leaf's range, in order.
std::vector<uint32_t> lines(const Code& code) {
    std::vector<uint32_t> out;
    for (CodeLeafWalk w(code); !w.done(); w.next())
        out.push_back(w.leaf()->location.begin.line);
    return out;
}

std::vector<uint32_t> lines(const CodeLinked& linked) {
    std::vector<uint32_t> out;
    for (const CodeItem* i : linked.items())
        out.push_back(i->location.begin.line);
    return out;
}

} // namespace

TEST(CodeRope, JoinSharesNodesAndCopiesNothing) {
    Code empty;
    EXPECT_TRUE(joinCode(empty, empty).empty());

    Code a = item(1);
    EXPECT_EQ(a.node()->refCount, 1u);
    Code left = joinCode(empty, a);
    Code right = joinCode(a, empty);
    EXPECT_EQ(left.node(), a.node());
    EXPECT_EQ(right.node(), a.node());
    EXPECT_EQ(a.node()->refCount, 3u);

    int before = liveItems;
    Code ab = joinCode(a, item(2));
    EXPECT_TRUE(ab.node()->isJoin());
    EXPECT_EQ(ab.node()->refCount, 1u);
    EXPECT_EQ(a.node()->refCount, 4u);
    EXPECT_EQ(liveItems, before + 1);
    EXPECT_EQ(ab.toString(), "Item 1\nItem 2\n");
    EXPECT_EQ(Code().toString(), "");
}

TEST(CodeRope, ReleasingFreesEachNodeOnceWhenTheLastHolderGoes) {
    int before = liveItems;
    {
        Code a = item(1);
        Code shared = joinCode(a, a);
        Code twice = joinCode(shared, shared);
        Code copy = twice;
        const Code& copyAlias = copy; // self-assignment, past clang's warning
        copy = copyAlias;
        twice = Code();
        EXPECT_EQ(copy.itemCount(), 4u);
        EXPECT_EQ(liveItems, before + 1);
        CodeLinked linked(copy);
        EXPECT_EQ(liveItems, before + 5);
        CodeLinked other;
        other = linked;
        const CodeLinked& otherAlias = other;
        other = otherAlias;
        EXPECT_EQ(other.item(0), linked.item(0));
        EXPECT_EQ(linked.item(0)->refCount, 2u);
    }
    EXPECT_EQ(liveItems, before);
}

TEST(CodeRope, SharedItemLinksToIndependentClones) {
    Code x = item(7);
    x.setLocation(at(3));
    Code rope = joinCode(joinCode(x, x), x);
    EXPECT_EQ(rope.itemCount(), 3u);
    EXPECT_EQ(rope.toString(), "Item 7\nItem 7\nItem 7\n");
    CodeLinked linked(rope);
    ASSERT_EQ(linked.size(), 3u);
    EXPECT_NE(linked.item(0), linked.item(1));
    EXPECT_NE(linked.item(0), x.node());
    for (CodeItem* i : linked.items()) {
        EXPECT_EQ(i->refCount, 1u);
        EXPECT_EQ(i->location.begin.line, 3u);
    }
    // A later location stamped on the rope reaches every rope sharing the
    // item, not the linked clones.
    Code other = joinCode(item(1), x);
    rope.setLocation(at(9));
    CodeLeafWalk walk(other);
    walk.next();
    EXPECT_EQ(walk.leaf()->location.begin.line, 9u);
    EXPECT_EQ(linked.item(0)->location.begin.line, 3u);
}

// Each level joins items around the level below and stamps the whole, as
// nested calls do; the level below stays held elsewhere while it is
// stamped (the call's argument list holds it). Every leaf ends with the
// outermost range, given in a few steps per item rather than once per
// enclosing level.
TEST(CodeRope, NestedStampsEndWithTheOutermostRangeInAFewStepsPerItem) {
    const int levels = 2000;
    const int before = liveItems;
    auto nested = [&] {
        Code below = item(0);
        below.setLocation(at(1));
        for (int level = 1; level <= levels; ++level) {
            Code code = joinCodes({item(level), below, item(-level)});
            code.setLocation(at(static_cast<uint32_t>(level + 1)));
            below = code;
        }
        return below;
    };
    const std::vector<uint32_t> outermost(2 * levels + 1, levels + 1);
    {
        const int givenBefore = rangesGiven;
        const Code rope = nested();
        EXPECT_LE(rangesGiven - givenBefore, 3 * (2 * levels + 1));
        EXPECT_EQ(lines(CodeLinked(rope)), outermost);
        EXPECT_EQ(lines(rope), outermost);
        // Items the linker takes over from a rope held by nobody else.
        EXPECT_EQ(lines(CodeLinked(nested())), outermost);
    }
    EXPECT_EQ(liveItems, before);
}

// A stamp reaches every leaf below it whoever else holds the pieces: a
// piece held by another handle or shared with another rope shows the
// range stamped last on any rope that contains it.
TEST(CodeRope, TheLastStampOnAnyRopeHoldingALeafWins) {
    const int before = liveItems;
    {
        Code piece = joinCode(item(1), item(2));
        Code whole = joinCode(piece, item(3));
        whole.setLocation(at(1));
        piece.setLocation(at(2));
        EXPECT_EQ(lines(whole), (std::vector<uint32_t>{2, 2, 1}));
        whole.setLocation(at(3));
        EXPECT_EQ(lines(piece), (std::vector<uint32_t>{3, 3}));

        // Held by whole alone, the piece is passed over by later stamps
        // and still takes them.
        piece = Code();
        whole.setLocation(at(4));
        Code outer = joinCode(whole, item(5));
        outer.setLocation(at(5));
        EXPECT_EQ(lines(whole), (std::vector<uint32_t>{5, 5, 5}));
        Code other = joinCode(item(6), whole);
        other.setLocation(at(6));
        EXPECT_EQ(lines(outer), (std::vector<uint32_t>{6, 6, 6, 5}));
        outer.setLocation(at(7));
        EXPECT_EQ(lines(CodeLinked(other)), (std::vector<uint32_t>{6, 7, 7, 7}));
        // One item stamped alone after the rope around it.
        Code single = item(8);
        Code around = joinCode(joinCode(single, item(9)), item(10));
        around.setLocation(at(8));
        single.setLocation(at(9));
        EXPECT_EQ(lines(around), (std::vector<uint32_t>{9, 8, 8}));
    }
    EXPECT_EQ(liveItems, before);
}

TEST(CodeRope, LinkingRemapsLabelsToTheirClones) {
    Label* target = new Label;
    Code l(target);
    Code jump(new Jmp(target));
    // Jmp, Item, Label, Item, Label again: the jump goes to the later one.
    Code rope = joinCode(joinCode(jump, item(1)), joinCode(joinCode(l, item(2)), l));
    EXPECT_TRUE(rope.containsLabel());
    EXPECT_FALSE(static_cast<Jmp*>(jump.node())->isResolved());

    CodeLinked linked(rope);
    ASSERT_EQ(linked.size(), 5u);
    Label* first = linked.item(2)->asLabel();
    Label* second = linked.item(4)->asLabel();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->pc, 2);
    EXPECT_EQ(second->pc, 4);
    auto* linkedJump = static_cast<Jmp*>(linked.item(0));
    EXPECT_EQ(linkedJump->label, second);
    EXPECT_TRUE(linkedJump->isResolved());
    EXPECT_EQ(target->pc, -1);

    // Clones take fresh ids, so the listings differ in exactly the labels.
    EXPECT_GT(first->id, target->id);
    EXPECT_GT(second->id, first->id);
    std::string t = std::to_string(target->id), s = std::to_string(second->id);
    EXPECT_EQ(rope.toString(), "Jmp Label " + t + "\nItem 1\nLabel " + t + "\nItem 2\nLabel " + t + "\n");
    EXPECT_EQ(linked.toString(), "Jmp Label " + s + "\nItem 1\nLabel " + std::to_string(first->id) +
                                     "\nItem 2\nLabel " + s + "\n");
    EXPECT_EQ(Label().toString().rfind("Label ", 0), 0u);
}

TEST(CodeRope, LabelsAndTheirListing) {
    Code plain = joinCode(item(1), item(2));
    EXPECT_FALSE(plain.containsLabel());
    EXPECT_FALSE(Code().containsLabel());
    Label* l = new Label;
    Code withLabel = joinCode(plain, Code(l));
    EXPECT_TRUE(withLabel.containsLabel());
    EXPECT_EQ(l->pc, -1);
    EXPECT_TRUE(l->isResolved());
    EXPECT_EQ(l->asCmd(), nullptr);
    Label* copy = static_cast<Label*>(l->clone());
    EXPECT_EQ(copy->id, l->id + 1);
    EXPECT_EQ(copy->pc, -1);
    EXPECT_EQ(copy->refCount, 0u);
    delete copy;

    CodeLinked empty{Code()};
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.toString(), "");
}

TEST(CodeRope, JumpToALabelOutsideTheRopeIsRefused) {
    int before = liveItems;
    Label* stray = new Label;
    Code holder(stray);
    Code rope = joinCode(item(1), Code(new Jmp(stray)));
    try {
        CodeLinked linked(rope);
        FAIL() << "linked";
    } catch (const ExceptionSemantic& e) {
        EXPECT_EQ(std::string(e.what()),
                  "?: Reference to a label that is not part of the linked code ('Jmp Label " +
                      std::to_string(stray->id) + "')");
    }
    EXPECT_EQ(liveItems, before + 1); // the clones are gone again
}

TEST(CodeRope, MillionJoinsAreWalkedLinkedAndFreedWithoutRecursion) {
    const uint64_t n = 1000000;
    int before = liveItems;
    for (bool leftDeep : {true, false}) {
        Code shared = item(5);
        Code rope;
        for (uint64_t i = 0; i < n; ++i)
            rope = leftDeep ? joinCode(rope, shared) : joinCode(shared, rope);
        rope = joinCode(rope, Code(new Label));
        EXPECT_EQ(rope.itemCount(), n + 1);
        EXPECT_TRUE(rope.containsLabel());
        rope.setLocation(at(4));
        {
            CodeLinked linked(rope);
            ASSERT_EQ(linked.size(), n + 1);
            EXPECT_EQ(linked.item(n)->asLabel()->pc, static_cast<int64_t>(n));
            EXPECT_EQ(liveItems, before + 1 + static_cast<int>(n));
        }
        EXPECT_EQ(shared.node()->refCount, n + 1);
    }
    EXPECT_EQ(liveItems, before);
}
