// Joining, walking, releasing and linking code ropes. No traversal recurses
// (walks keep their own stack of nodes; release threads its work through the
// joins being freed), so a rope that is a chain of a million joins is as
// safe as a short one.
#include "model/Code.h"

#include "base/ExceptionKesto.h"

namespace KwKesto {

namespace {

// Plain counter: compiling and linking run on one thread at a time.
uint32_t labelCounter = 0;

} // namespace

CodeJoin::CodeJoin(CodeNode* l, CodeNode* r) : CodeNode(true), left(l), right(r) {
    ++left->refCount;
    ++right->refCount;
}

CodeJoin::~CodeJoin() { stampSet(nullptr); }

void CodeJoin::stampSet(CodeStamp* stamp) {
    if (stamp)
        ++stamp->holders;
    if (stamp_ && --stamp_->holders == 0)
        delete stamp_;
    stamp_ = stamp;
}

void CodeJoin::stampHandDown() {
    if (!stamp_)
        return;
    for (CodeNode* child : {left, right}) {
        if (child->isJoin())
            static_cast<CodeJoin*>(child)->stampSet(stamp_);
        else
            static_cast<CodeItem*>(child)->setLocation(stamp_->range);
    }
}

CodeNode* CodeJoin::releaseChildren(CodeJoin*& waiting) {
    CodeNode* next = --left->refCount == 0 ? left : nullptr;
    right = --right->refCount == 0 ? right : nullptr;
    left = waiting;
    waiting = this;
    return next;
}

Label::Label() : id(labelCounter++) {}

Label::Label(const Label& other) : CodeItem(other), id(labelCounter++) {}

std::string Label::toString() const { return "Label " + std::to_string(id); }

CodeItem* Label::clone() const { return new Label(*this); }

void releaseCodeNode(CodeNode* node) {
    if (!node || --node->refCount != 0)
        return;
    // The joins being released are the work stack: each waits until the
    // left side is done, then gives its right child and is deleted.
    CodeJoin* waiting = nullptr;
    CodeNode* n = node;
    for (;;) {
        while (n) {
            CodeNode* next = n->releaseChildren(waiting);
            if (!n->isJoin())
                delete n;
            n = next;
        }
        if (!waiting)
            return;
        CodeJoin* join = waiting;
        waiting = static_cast<CodeJoin*>(join->left);
        n = join->right;
        delete join;
    }
}

void nextCodeLeaf(CodeNodeStack& stack) {
    if (stack.empty())
        return;
    CodeNode* n = stack.back();
    stack.pop_back();
    while (n->isJoin()) {
        auto* join = static_cast<CodeJoin*>(n);
        join->stampHandDown();
        stack.push_back(join->right);
        n = join->left;
    }
    stack.push_back(n);
}

CodeLeafWalk::CodeLeafWalk(const Code& code) {
    if (code.node()) {
        stack_.push_back(code.node());
        nextCodeLeaf(stack_);
    }
}

Code::Code(CodeItem* item) : node_(item) {
    if (node_)
        ++node_->refCount;
}

Code::Code(CodeJoin* join) : node_(join) { ++node_->refCount; }

Code::Code(const Code& other) : node_(other.node_) {
    if (node_)
        ++node_->refCount;
}

Code& Code::operator=(const Code& other) {
    if (other.node_)
        ++other.node_->refCount;
    releaseCodeNode(node_);
    node_ = other.node_;
    return *this;
}

Code& Code::operator=(Code&& other) noexcept {
    if (this != &other) {
        releaseCodeNode(node_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

Code::~Code() { releaseCodeNode(node_); }

Code joinCode(const Code& a, const Code& b) {
    if (!a.node_)
        return b;
    if (!b.node_)
        return a;
    return Code(new CodeJoin(a.node_, b.node_));
}

Code joinCodes(std::initializer_list<Code> pieces) {
    Code out;
    for (const Code& piece : pieces)
        out = joinCode(out, piece);
    return out;
}

namespace {

// The stamp of one setLocation, held while it runs.
class StampHold {
public:
    explicit StampHold(const SourceRange& range) : stamp_(new CodeStamp{range}) { ++stamp_->holders; }
    StampHold(const StampHold&) = delete;
    StampHold& operator=(const StampHold&) = delete;
    ~StampHold() {
        if (--stamp_->holders == 0)
            delete stamp_;
    }
    CodeStamp* get() const { return stamp_; }

private:
    CodeStamp* stamp_;
};

// A child that only its parent holds, with nothing below it that another
// holder could reach: a leaf, or a join with a stamp.
bool heldAlone(const CodeNode* child) {
    return child->refCount == 1 && (!child->isJoin() || static_cast<const CodeJoin*>(child)->stamp());
}

} // namespace

void Code::setLocation(const SourceRange& range) {
    if (!node_)
        return;
    if (!node_->isJoin()) {
        static_cast<CodeItem*>(node_)->setLocation(range);
        return;
    }
    const StampHold stamp(range);
    // Leaves take the range; a join with a stamp takes the new stamp and
    // is not entered. The joins entered are listed parents first.
    std::vector<CodeJoin*> entered;
    CodeNodeStack stack{node_};
    while (!stack.empty()) {
        CodeNode* n = stack.back();
        stack.pop_back();
        if (!n->isJoin()) {
            static_cast<CodeItem*>(n)->setLocation(range);
            continue;
        }
        auto* join = static_cast<CodeJoin*>(n);
        if (join->stamp()) {
            join->stampSet(stamp.get());
            continue;
        }
        entered.push_back(join);
        stack.push_back(join->right);
        stack.push_back(join->left);
    }
    // Children before parents: a join whose children are held by it alone
    // keeps the stamp, so the next range stamped over it stops there.
    for (auto it = entered.rbegin(); it != entered.rend(); ++it)
        if (heldAlone((*it)->left) && heldAlone((*it)->right))
            (*it)->stampSet(stamp.get());
}

uint64_t Code::itemCount(uint64_t atMost) const {
    uint64_t n = 0;
    for (CodeLeafWalk w(*this); !w.done() && n < atMost; w.next())
        ++n;
    return n;
}

bool Code::containsLabel() const {
    for (CodeLeafWalk w(*this); !w.done(); w.next())
        if (w.leaf()->asLabel())
            return true;
    return false;
}

std::string Code::toString() const {
    std::string text;
    for (CodeLeafWalk w(*this); !w.done(); w.next()) {
        text += w.leaf()->toString();
        text += '\n';
    }
    return text;
}

CodeLinked::CodeLinked(const Code& code) {
    std::vector<CodeItem*> leaves;
    for (CodeLeafWalk w(code); !w.done(); w.next())
        leaves.push_back(w.leaf());
    link(leaves, std::vector<bool>(leaves.size(), false));
}

CodeLinked::CodeLinked(Code&& code) {
    const Code rope(std::move(code));
    // A leaf is held by this rope alone when every node on its way down,
    // the root included, has one holder: then it occurs once and nobody
    // else can see it change.
    struct Entry {
        CodeNode* node;
        bool sole;
    };
    std::vector<Entry> stack;
    std::vector<CodeItem*> leaves;
    std::vector<bool> taken;
    if (rope.node())
        stack.push_back({rope.node(), rope.node()->refCount == 1});
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        while (e.node->isJoin()) {
            auto* join = static_cast<CodeJoin*>(e.node);
            join->stampHandDown();
            stack.push_back({join->right, e.sole && join->right->refCount == 1});
            e = {join->left, e.sole && join->left->refCount == 1};
        }
        auto* leaf = static_cast<CodeItem*>(e.node);
        leaves.push_back(leaf);
        // Labels and instructions with a label operand (unresolved before
        // linking) are copied, so the rope's own stay as they were.
        taken.push_back(e.sole && !leaf->asLabel() && leaf->isResolved());
    }
    link(leaves, taken);
}

void CodeLinked::link(const std::vector<CodeItem*>& leaves, const std::vector<bool>& taken) {
    try {
        items_.reserve(leaves.size());
        LabelMap labels;
        for (size_t i = 0; i < leaves.size(); ++i) {
            CodeItem* copy = taken[i] ? leaves[i] : leaves[i]->clone();
            ++copy->refCount;
            items_.push_back(copy);
            if (Label* label = copy->asLabel()) {
                labels[leaves[i]->asLabel()] = label;
                label->pc = static_cast<int64_t>(i);
            }
        }
        for (CodeItem* item : items_)
            item->remapLabels(labels);
        // A reference to a label outside this code would dangle once the
        // rope is gone: refuse it here rather than at run time.
        for (size_t i = 0; i < items_.size(); ++i)
            if (!items_[i]->isResolved())
                semanticAssert(0, "Reference to a label that is not part of the linked code ('%s')",
                               leaves[i]->toString().c_str());
    } catch (...) {
        releaseAll();
        throw;
    }
}

CodeLinked::CodeLinked(const CodeLinked& other) : items_(other.items_) {
    for (CodeItem* item : items_)
        ++item->refCount;
}

CodeLinked& CodeLinked::operator=(const CodeLinked& other) {
    if (this == &other)
        return *this;
    for (CodeItem* item : other.items_)
        ++item->refCount;
    releaseAll();
    items_ = other.items_;
    return *this;
}

CodeLinked& CodeLinked::operator=(CodeLinked&& other) noexcept {
    if (this != &other) {
        releaseAll();
        items_ = std::move(other.items_);
        other.items_.clear();
    }
    return *this;
}

CodeLinked::~CodeLinked() { releaseAll(); }

void CodeLinked::releaseAll() {
    for (CodeItem* item : items_)
        releaseCodeNode(item);
    items_.clear();
}

std::string CodeLinked::toString() const {
    std::string text;
    for (const CodeItem* item : items_) {
        text += item->toString();
        text += '\n';
    }
    return text;
}

} // namespace KwKesto
