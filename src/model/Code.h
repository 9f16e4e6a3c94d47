// Code ropes: shared, reference-counted trees of instructions and labels
// that the compiler joins without copying, and their linker into a flat
// program. Walking uses explicit work stacks, never recursion; releasing
// threads its work through the joins it frees, so it never allocates (it
// runs in destructors, also when memory has run out).
//
// A source range stamped on a rope reaches every leaf, as if each were
// stamped in turn, but a join whose whole piece is held by it alone keeps
// the range as a stamp instead: a later range stamped over it replaces the
// stamp without going down again, and a walk hands it down to the leaves
// as it passes. So calls nested in each other's arguments, each stamping
// all of its code, cost time in proportion to their code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/SourceRange.h"

namespace KwKesto {

class Cmd;
class Label;
class CodeNode;
class CodeJoin;
struct CodeStamp;

using CodeNodeStack = std::vector<CodeNode*>;
// The linker's map from a label of the rope to its clone in the linked program.
using LabelMap = std::unordered_map<const Label*, Label*>;

// Base of the rope. A node starts with no holder; whoever stores a pointer
// to it adds one reference. A destructor never touches the children: the
// releaser hands them on with releaseChildren.
class CodeNode {
public:
    CodeNode(const CodeNode&) : refCount(0), join_(false) {}
    CodeNode& operator=(const CodeNode&) = delete;
    virtual ~CodeNode() = default;
    // Drops the node's holds on its children and returns the one to
    // release next (null for none); a join then waits on waiting, holding
    // its other child if that is to be released too.
    virtual CodeNode* releaseChildren(CodeJoin*& waiting) = 0;

    bool isJoin() const { return join_; }

    uint32_t refCount = 0;

protected:
    explicit CodeNode(bool join) : join_(join) {}

private:
    bool join_;
};

// Inner node: runs left, then right. Holds one reference to each. While
// it is released, left links it to the join that waits below it and right
// is the child still to release (or null).
class CodeJoin final : public CodeNode {
public:
    CodeJoin(CodeNode* left, CodeNode* right);
    ~CodeJoin() override;
    CodeNode* releaseChildren(CodeJoin*& waiting) override;

    // The range every leaf below carries, or null. Only a join whose nodes
    // below are each held by their parent alone has one, so nothing reaches
    // those nodes but through it: a range stamped there covers them all,
    // and a stamp further down is older. Stays with the join until freed.
    CodeStamp* stamp() const { return stamp_; }
    void stampSet(CodeStamp* stamp);
    // Gives the stamp to both children: a leaf takes its range, a join the
    // stamp itself. Walks call it on their way down.
    void stampHandDown();

    CodeNode* left;
    CodeNode* right;

private:
    CodeStamp* stamp_ = nullptr;
};

// A range shared by the joins that carry it.
struct CodeStamp {
    SourceRange range;
    uint32_t holders = 0;
};

// Leaf: an instruction or a label, with the source range it came from.
class CodeItem : public CodeNode {
public:
    CodeItem() : CodeNode(false) {}
    CodeItem(const CodeItem&) = default;

    CodeNode* releaseChildren(CodeJoin*&) override { return nullptr; }
    virtual Label* asLabel() { return nullptr; }
    virtual Cmd* asCmd() { return nullptr; }
    // False while a label operand has not been linked.
    virtual bool isResolved() const { return true; }
    virtual void setLocation(const SourceRange& range) { location = range; }
    // One listing line: mnemonic and operands.
    virtual std::string toString() const = 0;
    // A copy with the same operands and location and no holder.
    virtual CodeItem* clone() const = 0;
    // Replaces label operands by their entries in the map (null when missing).
    virtual void remapLabels(const LabelMap&) {}

    SourceRange location;
};

// A jump target; it occupies one position of the linked program, where its
// pc is set. Ids come from one process-wide counter, clones take fresh ones.
class Label final : public CodeItem {
public:
    Label();
    Label(const Label& other);

    Label* asLabel() override { return this; }
    std::string toString() const override;
    CodeItem* clone() const override;

    const uint32_t id;
    int64_t pc = -1;
};

// Value handle on a rope; empty code has no node.
class Code {
public:
    Code() = default;
    // Code of one item (adds a reference to it).
    explicit Code(CodeItem* item);
    Code(const Code& other);
    Code(Code&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    Code& operator=(const Code& other);
    Code& operator=(Code&& other) noexcept;
    ~Code();

    CodeNode* node() const { return node_; }
    bool empty() const { return node_ == nullptr; }

    // Stamps every leaf; ropes sharing these leaves see it too. Costs a
    // step per node that is not below a join with a stamp.
    void setLocation(const SourceRange& range);
    // The number of leaves, counted up to atMost (a rope that shares its
    // pieces may hold far more leaves than nodes).
    uint64_t itemCount(uint64_t atMost = UINT64_MAX) const;
    bool containsLabel() const;
    // Every leaf's listing line followed by a newline.
    std::string toString() const;

    friend Code joinCode(const Code& a, const Code& b);

private:
    explicit Code(CodeJoin* join);
    CodeNode* node_ = nullptr;
};

// Code that runs a, then b; an empty side yields the other side's node.
Code joinCode(const Code& a, const Code& b);
// The pieces joined first to last; empty pieces add nothing.
Code joinCodes(std::initializer_list<Code> pieces);

// Drops one reference; frees what is no longer held, without recursion and
// without allocating.
void releaseCodeNode(CodeNode* node);

// One step of the in-order walk: leaves the next leaf on top of the stack.
// The joins it passes hand their stamps down, so the leaf's location is
// final.
void nextCodeLeaf(CodeNodeStack& stack);

// In-order walk over the leaves of a rope, in execution order.
class CodeLeafWalk {
public:
    explicit CodeLeafWalk(const Code& code);
    bool done() const { return stack_.empty(); }
    CodeItem* leaf() const { return static_cast<CodeItem*>(stack_.back()); }
    void next() {
        stack_.pop_back();
        nextCodeLeaf(stack_);
    }

private:
    CodeNodeStack stack_;
};

// The linked program: private clones of the rope's items in order, index =
// program counter, labels knowing their index and jumps referring to them.
class CodeLinked {
public:
    CodeLinked() = default;
    // Links the rope. A label operand that refers to a label not placed in
    // the rope is refused with an ExceptionSemantic.
    explicit CodeLinked(const Code& code);
    // Links the rope and empties code. An instruction that only this rope
    // holds and that has no label operand is taken over instead of copied.
    explicit CodeLinked(Code&& code);
    CodeLinked(const CodeLinked& other);
    CodeLinked(CodeLinked&& other) noexcept : items_(std::move(other.items_)) {}
    CodeLinked& operator=(const CodeLinked& other);
    CodeLinked& operator=(CodeLinked&& other) noexcept;
    ~CodeLinked();

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    CodeItem* item(size_t i) const { return items_[i]; }
    const std::vector<CodeItem*>& items() const { return items_; }

    // Every item's listing line followed by a newline, without numbering.
    std::string toString() const;

private:
    // Places the items (references held), numbers and remaps the labels.
    void link(const std::vector<CodeItem*>& leaves, const std::vector<bool>& taken);
    void releaseAll();
    std::vector<CodeItem*> items_;
};

} // namespace KwKesto
