// Visit plans of NAMESPACE declarations and USING lists. Every member starts
// from the context at the member list, so what a member declares is seen
// only inside it; USING paths are read and select nothing.
#include "frontend/Translator.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// nsdecl ::= "NAMESPACE" nsdecl_2 nsname using_list nsdecl_3 "END_NAMESPACE" [313]
Step namespaceDeclaration(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_nsdecl>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 4, -2, atPass0);
    case -2:
        return T::done();
    case atPass1:
        node.outer = t.contextSave();
        return T::visit(n, 3, -3);
    case -3:
        t.currentNamespace = t.currentNamespace->findOrCreate(T::nameOf(n, 2), t.pool());
        node.members = t.contextSave();
        node.enclosing = t.namespaceDecl;
        t.namespaceDecl = &node;
        return T::visit(n, 4, -4, atPass1);
    default:
        t.namespaceDecl = node.enclosing;
        t.contextRestore(node.outer);
        return T::done();
    }
}

// nsdecl_3 ::= nsdecl_4 [316] | nsdecl_3 nsdecl_4 [317]: in pass 1 each
// member from the context at the member list.
Step members(T& t, AstNode& n, int32_t at) {
    const size_t last = n.children.size() - 1;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case -1:
        return last ? T::visit(n, last, -2, atPass0) : T::done();
    case atPass1:
        if (!last)
            t.contextRestore(t.namespaceDecl->members);
        return T::visit(n, 0, -3, atPass1);
    case -3:
        if (!last)
            return T::done();
        t.contextRestore(t.namespaceDecl->members);
        return T::visit(n, last, -4, atPass1);
    default:
        return T::done();
    }
}

// nsdecl_4 [318] .. [322]: functions, classes and nested namespaces take part
// in both passes; type declarations and interfaces in pass 1, in one visit.
Step member(T&, AstNode& n, int32_t at) {
    const bool labels = n.production == 319 || n.production == 320 || n.production == 322;
    switch (at) {
    case atPass0:
        return labels ? T::visit(n, 0, -1, atPass0) : T::done();
    case atPass1:
        return T::visit(n, 0, -2, labels ? atPass1 : atPass0);
    default:
        return T::done();
    }
}

// nsname ::= identifier [323] | nsname "." identifier [324]: the path as written.
Step path(T&, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_nsname>(n);
    const size_t last = n.children.size() - 1;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (last)
            return T::visit(n, last, -2);
        [[fallthrough]];
    default:
        node.text = last ? T::nameOf(n, 0) + "." + T::nameOf(n, last) : T::nameOf(n, 0);
        return T::done();
    }
}

constexpr PlanRow rows[] = {
    {313, nt_nsdecl, namespaceDeclaration},
    {314, nt_nsdecl_2, nothing},
    {315, nt_nsdecl_2, nothing},
    {316, nt_nsdecl_3, members},
    {317, nt_nsdecl_3, members},
    {318, nt_nsdecl_4, member},
    {319, nt_nsdecl_4, member},
    {320, nt_nsdecl_4, member},
    {321, nt_nsdecl_4, member},
    {322, nt_nsdecl_4, member},
    {323, nt_nsname, path},
    {324, nt_nsname, path},
    {450, nt_using_list, passOn},
    {451, nt_using_list_1, nothing},
    {452, nt_using_list_1, visitInOrder<0, 1>},
    // using ::= "USING" using_1 ";" [447], using_1 ::= nsname [448] | using_1 "," nsname [449]
    {447, nt_using, passOnSecond},
    {448, nt_using_1, passOn},
    {449, nt_using_1, visitInOrder<0, 2>},
};

} // namespace

std::span<const PlanRow> namespacePlans() {
    return rows;
}

} // namespace KwKesto
