// The LALR(1) construction: LR(0) item sets by closure and goto, then the
// lookaheads as the least solution of their propagation graph (lookaheads
// generated inside a closure, and carried along closures over nullable
// suffixes and along gotos), solved with a work list.
#include "LrBuilder.h"

#include <algorithm>
#include <map>
#include <memory>

namespace KwKesto {

namespace {

// An LR(0) item: production (the augmented one last) and dot position.
using Item = uint64_t;
// The rule sits in the high 32 bits and the dot in the low ones, so plain integer order sorts
// items by rule, then dot. Rule 3 with dot 2 is 0x300000002. Kernel sorting and the binary search
// in lookaheadsBuild use this order.
Item itemMake(uint32_t rule, uint32_t dot) {
    return (static_cast<uint64_t>(rule) << 32) | dot;
}
uint32_t itemRule(Item i) {
    return static_cast<uint32_t>(i >> 32);
}
uint32_t itemDot(Item i) {
    return static_cast<uint32_t>(i);
}

// Bit sets over the token kinds, stored flat, one per numbered slot.
class KindSets {
public:
    // The word count is rounded up, so 70 kinds take two words per slot. All bits start clear.
    KindSets(size_t count, uint32_t kinds) : words_((kinds + 63) / 64), bits_(count * words_, 0) {}
    // The storage is never resized after construction, so the pointer stays valid as long as the
    // object lives.
    uint64_t* at(size_t slot) { return &bits_[slot * words_]; }
    size_t words() const { return words_; }
    // Reports whether the slot gained a bit. Both fixed-point loops stop on this answer, and they
    // must end because bits are only added, never removed. `from` must have words() words.
    bool unite(size_t slot, const uint64_t* from) {
        uint64_t* to = at(slot);
        bool changed = false;
        for (size_t w = 0; w < words_; ++w) {
            uint64_t merged = to[w] | from[w];
            changed |= merged != to[w];
            to[w] = merged;
        }
        return changed;
    }
    bool any(size_t slot) {
        const uint64_t* s = at(slot);
        return std::any_of(s, s + words_, [](uint64_t w) { return w != 0; });
    }
    // Kind 70 is bit 6 of word 1.
    static bool test(const uint64_t* set, uint32_t kind) { return (set[kind / 64] >> (kind % 64)) & 1; }
    // The 1 is widened before the shift because the bit number can reach 63.
    static void set(uint64_t* set, uint32_t kind) { set[kind / 64] |= uint64_t(1) << (kind % 64); }

private:
    size_t words_;
    std::vector<uint64_t> bits_;
};

// A state is created with its kernel alone; automatonBuild fills in the closure, kernelSize and
// next when it reaches it.
struct State {
    std::vector<Item> items; // the kernel, sorted, then the closure
    size_t kernelSize;
    // Must stay sorted by symbol, since target() searches it by halving.
    std::vector<std::pair<uint32_t, uint32_t>> next; // (symbol, state), by symbol
};

class Builder {
public:
    // The rules are copied so that the augmented one can follow them under the next free number.
    // Left side nts_ is reserved for it, hence the nts_ + 1 slots here and below.
    explicit Builder(const LrGrammar& g)
        : g_(g), kinds_(g.kindCount()), nts_(g.nonTerminalCount()), augmented_(static_cast<uint32_t>(g.rules.size())),
          first_(nts_ + 1, kinds_) {
        for (const LrRule& r : g.rules) {
            lhs_.push_back(r.lhs);
            rhs_.push_back(r.rhs);
        }
        lhs_.push_back(nts_);
        // With the end kind inside the rule, it reaches the start symbol's rules as an ordinary
        // generated lookahead and needs no seed of its own.
        rhs_.push_back({kinds_ + g.start, g.endKind});
        rulesOf_.resize(nts_ + 1);
        for (uint32_t p = 0; p <= augmented_; ++p)
            rulesOf_[lhs_[p]].push_back(p);
        firstSetsBuild();
    }

    // The order is fixed: lookaheads number the items of the finished automaton, and the tables
    // read both.
    LrTableSet build() {
        automatonBuild();
        lookaheadsBuild();
        return tablesMake();
    }

private:
    // Kinds and non-terminals share one numbering: values below kinds_ are kinds, and non-terminal
    // a is kinds_ + a.
    bool isTerminal(uint32_t symbol) const { return symbol < kinds_; }

    // Repeats whole passes until nothing changes, since a rule may use a non-terminal whose set is
    // not yet complete. With A ::= B before B ::= x, the first pass finds x for B, the second for
    // A, and the third confirms the end.
    void firstSetsBuild() {
        nullable_.assign(nts_ + 1, 0);
        std::vector<uint64_t> scratch(first_.words());
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t p = 0; p <= augmented_; ++p) {
                std::fill(scratch.begin(), scratch.end(), 0);
                // The suffix is collected in scratch first because suffixFirst does not tell
                // whether it added anything; unite does.
                bool empty = suffixFirst(p, 0, scratch.data());
                changed |= first_.unite(lhs_[p], scratch.data());
                // A newly nullable symbol counts as a change even if no set grew, because suffixes
                // containing it can now reach further.
                if (empty && !nullable_[lhs_[p]])
                    nullable_[lhs_[p]] = changed = true;
            }
        }
    }

    // Adds FIRST of rhs[rule][from..] to out; true when that suffix can vanish.
    bool suffixFirst(uint32_t rule, uint32_t from, uint64_t* out) {
        const std::vector<uint32_t>& r = rhs_[rule];
        // For an empty suffix the loop does not run and the result is true. Bits already in out
        // are kept, so callers clear it first.
        for (size_t i = from; i < r.size(); ++i) {
            if (isTerminal(r[i])) {
                KindSets::set(out, r[i]);
                return false;
            }
            uint32_t a = r[i] - kinds_;
            const uint64_t* f = first_.at(a);
            for (size_t w = 0; w < first_.words(); ++w)
                out[w] |= f[w];
            // Only a symbol that can vanish lets the next one contribute: for B C with B nullable,
            // the result joins the sets of both.
            if (!nullable_[a])
                return false;
        }
        return true;
    }

    // Two kernels are the same state only if their vectors are equal, so the caller must pass the
    // items sorted.
    uint32_t stateFind(std::vector<Item>&& kernel) {
        // The map copies the kernel as its key, which leaves the original free to be moved into
        // the state. The size before the push is the new state's index.
        auto [it, fresh] = stateIds_.emplace(kernel, static_cast<uint32_t>(states_.size()));
        if (fresh)
            states_.push_back({std::move(kernel), 0, {}});
        return it->second;
    }

    void automatonBuild() {
        stateFind({itemMake(augmented_, 0)});
        std::vector<char> closed(nts_ + 1);
        // The list grows while it is walked: states found through stateFind are appended and
        // processed later by the same loop.
        for (uint32_t s = 0; s < states_.size(); ++s) {
            // Works on a copy because stateFind can reallocate states_ and would leave a reference
            // dangling.
            std::vector<Item> items = states_[s].items;
            size_t kernelSize = items.size();
            std::fill(closed.begin(), closed.end(), 0);
            std::map<uint32_t, std::vector<Item>> bySymbol;
            // Indexing rather than iterators is needed here too, as closure items are appended
            // during the loop and must themselves be expanded.
            for (size_t i = 0; i < items.size(); ++i) {
                uint32_t p = itemRule(items[i]), d = itemDot(items[i]);
                if (d == rhs_[p].size())
                    continue;
                uint32_t x = rhs_[p][d];
                bySymbol[x].push_back(itemMake(p, d + 1));
                // Each non-terminal is expanded once per state, which puts its rules in one
                // unbroken run in rulesOf_ order. lookaheadsBuild relies on that run.
                if (!isTerminal(x) && !closed[x - kinds_]) {
                    closed[x - kinds_] = 1;
                    for (uint32_t q : rulesOf_[x - kinds_])
                        items.push_back(itemMake(q, 0));
                }
            }
            std::vector<std::pair<uint32_t, uint32_t>> next;
            for (auto& [symbol, kernel] : bySymbol) {
                // Sorting makes equal kernels compare equal. The map visits symbols in ascending
                // order, which fixes the state numbering and leaves next sorted.
                std::sort(kernel.begin(), kernel.end());
                next.emplace_back(symbol, stateFind(std::move(kernel)));
            }
            states_[s].items = std::move(items);
            states_[s].kernelSize = kernelSize;
            states_[s].next = std::move(next);
        }
    }

    // The state must have a move on the symbol, since the search result is used unchecked. State 0
    // in the key sorts before or level with any real entry for that symbol.
    uint32_t target(uint32_t state, uint32_t symbol) const {
        const auto& next = states_[state].next;
        auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(symbol, uint32_t(0)));
        return it->second;
    }

    // Numbers every item of every state as a lookahead slot, seeds each slot
    // with the lookaheads generated inside closures and propagates along
    // the edges until nothing changes.
    void lookaheadsBuild() {
        offset_.resize(states_.size());
        size_t total = 0;
        for (uint32_t s = 0; s < states_.size(); ++s) {
            // With states of 3 and 5 items the offsets are 0 and 3, so item 2 of the second state
            // has slot 5.
            offset_[s] = total;
            total += states_[s].items.size();
        }
        la_ = std::make_unique<KindSets>(total, kinds_);
        std::vector<std::vector<uint32_t>> succ(total);
        std::vector<int64_t> closureAt(nts_ + 1);
        std::vector<uint64_t> scratch(la_->words());
        for (uint32_t s = 0; s < states_.size(); ++s) {
            const State& st = states_[s];
            std::fill(closureAt.begin(), closureAt.end(), -1);
            // Starts behind the kernel, because a kernel item can have the same left side without
            // belonging to the run of closure items.
            for (size_t i = st.kernelSize; i < st.items.size(); ++i)
                if (closureAt[lhs_[itemRule(st.items[i])]] < 0)
                    closureAt[lhs_[itemRule(st.items[i])]] = static_cast<int64_t>(i);
            for (size_t i = 0; i < st.items.size(); ++i) {
                uint32_t p = itemRule(st.items[i]), d = itemDot(st.items[i]);
                if (d == rhs_[p].size())
                    continue;
                uint32_t x = rhs_[p][d];
                const State& to = states_[target(s, x)];
                // Only the kernel part is sorted, so the search ends there. Moving the dot leaves
                // the lookaheads as they are, which makes this a plain propagation edge.
                auto k = std::lower_bound(to.items.begin(), to.items.begin() + to.kernelSize, itemMake(p, d + 1));
                size_t from = offset_[s] + i;
                succ[from].push_back(static_cast<uint32_t>(offset_[target(s, x)] + (k - to.items.begin())));
                if (isTerminal(x))
                    continue;
                std::fill(scratch.begin(), scratch.end(), 0);
                // For A ::= a . B c, the rules of B receive what c can begin with. If c can
                // vanish, they receive the lookaheads of this item as well, through the edges
                // added below.
                bool carries = suffixFirst(p, d + 1, scratch.data());
                size_t b = static_cast<size_t>(closureAt[x - kinds_]);
                // Covers the run of x's rules in this state. If x has no rules, closureAt is still
                // -1, but the run has length 0 and the loop does not start.
                for (size_t j = b; j < b + rulesOf_[x - kinds_].size(); ++j) {
                    la_->unite(offset_[s] + j, scratch.data());
                    // An edge from an item to itself could add nothing, so it is left out.
                    if (carries && j != i)
                        succ[from].push_back(static_cast<uint32_t>(offset_[s] + j));
                }
            }
        }
        std::vector<uint32_t> work;
        std::vector<char> queued(total, 0);
        for (size_t i = 0; i < total; ++i)
            if (la_->any(i)) {
                work.push_back(static_cast<uint32_t>(i));
                queued[i] = 1;
            }
        while (!work.empty()) {
            uint32_t i = work.back();
            work.pop_back();
            // Cleared before the successors are visited, so that a cycle leading back to this slot
            // can queue it again when it grows.
            queued[i] = 0;
            for (uint32_t j : succ[i])
                if (la_->unite(j, la_->at(i)) && !queued[j]) {
                    queued[j] = 1;
                    work.push_back(j);
                }
        }
    }

    // The augmented rule is not part of the grammar, so ruleText cannot print it and its three dot
    // positions are spelled out.
    std::string itemText(Item item) const {
        uint32_t p = itemRule(item), d = itemDot(item);
        if (p < augmented_)
            return g_.ruleText(p, d);
        return d == 0 ? "(accept) ::= . " + g_.nonTerminals[g_.start] + " " + g_.kinds[g_.endKind].name
               : d == 1 ? "(accept) ::= " + g_.nonTerminals[g_.start] + " . " + g_.kinds[g_.endKind].name
                        : "(accept) ::= " + g_.nonTerminals[g_.start] + " " + g_.kinds[g_.endKind].name + " .";
    }

    std::string kindText(uint32_t kind) const {
        return g_.kinds[kind].name + " (" + g_.kinds[kind].ident + ")";
    }

    LrTableSet tablesMake() {
        LrTableSet t;
        uint32_t count = static_cast<uint32_t>(states_.size());
        // Entries hold the state number within lrTargetMask. Beyond that limit the result has one
        // fault and empty tables.
        if (count > lrTargetMask + 1u) {
            t.faults.push_back(std::to_string(count) + " states: more than the tables can number");
            return t;
        }
        // The start state is 2, its goto on the start symbol 0, the shift of
        // the end kind from there 1, the rest in order of discovery.
        std::vector<uint32_t> number(count, UINT32_MAX);
        // Construction index 0 is the start state. This move and the one on the end kind exist
        // because the augmented rule begins with the start symbol and ends with the end kind.
        uint32_t startGoto = target(0, kinds_ + g_.start);
        number[0] = LrTableSet::startState;
        number[startGoto] = LrTableSet::startGotoState;
        number[target(startGoto, g_.endKind)] = LrTableSet::acceptState;
        // Numbers 0 to 2 are taken above; UINT32_MAX marks the states still without one.
        uint32_t n = 3;
        for (uint32_t& x : number)
            if (x == UINT32_MAX)
                x = n++;

        t.stateCount = count;
        // Zero stands for an empty entry, which the conflict check below depends on.
        t.action.assign(size_t(count) * kinds_, 0);
        t.gotos.assign(size_t(count) * nts_, 0);
        t.kernels.resize(count);
        // Leaves out the augmented rule, so production numbers equal the grammar's rule numbers.
        for (uint32_t p = 0; p < augmented_; ++p)
            t.productions.push_back({static_cast<uint16_t>(rhs_[p].size()), static_cast<uint16_t>(lhs_[p])});
        for (uint32_t s = 0; s < count; ++s) {
            const State& st = states_[s];
            uint32_t ns = number[s];
            for (size_t i = 0; i < st.kernelSize; ++i)
                t.kernels[ns].push_back(itemText(st.items[i]));
            // All shifts of the state are entered before its reductions, so a shift/reduce clash
            // shows up as an occupied slot. Two shifts cannot clash, as a state has one move per
            // symbol.
            for (auto [symbol, to] : st.next) {
                uint16_t entry = static_cast<uint16_t>(lrShift | number[to]);
                if (isTerminal(symbol))
                    t.action[size_t(ns) * kinds_ + symbol] = entry;
                else
                    t.gotos[size_t(ns) * nts_ + symbol - kinds_] = entry;
            }
            for (size_t i = 0; i < st.items.size(); ++i) {
                uint32_t p = itemRule(st.items[i]);
                // The completed augmented item gets no reduction: reaching its state by the shift
                // of the end kind is itself the acceptance.
                if (p == augmented_ || itemDot(st.items[i]) != rhs_[p].size())
                    continue;
                const uint64_t* la = la_->at(offset_[s] + i);
                for (uint32_t k = 0; k < kinds_; ++k) {
                    if (!KindSets::test(la, k))
                        continue;
                    uint16_t& slot = t.action[size_t(ns) * kinds_ + k];
                    // The lrReduce flag keeps a reduction by production 0 from looking like an
                    // empty entry.
                    if (slot == 0) {
                        slot = static_cast<uint16_t>(lrReduce | p);
                        continue;
                    }
                    // On a conflict the earlier entry stays in the table and the later reduction
                    // appears only in the fault.
                    std::string other = (slot & lrReduce) ? "reduce by " + g_.ruleText(slot & lrTargetMask)
                                                          : "shift to state " + std::to_string(slot & lrTargetMask);
                    std::string fault = "conflict in state " + std::to_string(ns) + " on " + kindText(k) + ": " +
                                        other + " or reduce by " + g_.ruleText(p) + "; the state's items:";
                    for (const std::string& item : t.kernels[ns])
                        fault += "\n    " + item;
                    t.faults.push_back(fault);
                }
            }
        }
        return t;
    }

    // Only borrowed: the grammar must outlive the builder.
    const LrGrammar& g_;
    const uint32_t kinds_;
    const uint32_t nts_;
    const uint32_t augmented_; // the number of the production (accept) ::= start end
    std::vector<uint32_t> lhs_;
    std::vector<std::vector<uint32_t>> rhs_;
    std::vector<std::vector<uint32_t>> rulesOf_;
    std::vector<char> nullable_;
    // Has to be declared after kinds_ and nts_, since members are initialised in declaration order
    // and its size comes from both.
    KindSets first_;
    std::vector<State> states_;
    std::map<std::vector<Item>, uint32_t> stateIds_;
    std::vector<size_t> offset_;
    std::unique_ptr<KindSets> la_;
};

} // namespace

// The builder lives only for this call, and the returned set holds its own copies of all texts and
// tables.
LrTableSet lrTablesBuild(const LrGrammar& grammar) {
    return Builder(grammar).build();
}

} // namespace KwKesto
