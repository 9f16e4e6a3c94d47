// Visit plans of NAMESPACE declarations and USING lists. Every member starts
// from the scopes current at the member list, and the scopes after the
// namespace are those before it: what a namespace declares is seen by
// nothing outside the member that declares it. USING paths are looked up
// and select nothing.
#include "dialect_qx/ZelQxTranslator.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// nsdecl ::= "NAMESPACE" nsdecl_2 nsname using_list nsdecl_3 "END_NAMESPACE" [289]
Step namespaceDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 3, -2);
    case -2:
        t.namespaces.push_back(
            QxNamespaceFrame{t.decl, t.currentVariableScope, t.currentTypeScope, t.currentFunctionScope});
        t.decl.currentNamespace = t.decl.currentNamespace->findOrCreate(T::nameOf(n, 2), t.pool());
        return T::visit(n, 4, -3);
    case -3:
        return T::visit(n, 1, -4);
    default: {
        const QxNamespaceFrame& frame = t.namespaces.back();
        t.decl = frame.outerDecl;
        t.currentVariableScope = frame.variables;
        t.currentTypeScope = frame.types;
        t.currentFunctionScope = frame.functions;
        t.namespaces.pop_back();
        return T::done();
    }
    }
}

// nsdecl_4 [294] .. [298]: a member, from the scopes at the member list.
Step member(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    const QxNamespaceFrame& frame = t.namespaces.back();
    t.currentVariableScope = frame.variables;
    t.currentTypeScope = frame.types;
    t.currentFunctionScope = frame.functions;
    return T::visit(n, 0, -1);
}

// using_1 ::= nsname [417] | using_1 "," nsname [418]: each path looked up
// from the root namespace; the result is not used.
void usingPath(T& t, AstNode& n, size_t item) {
    (void)t.decl.rootNamespace->find(T::nameOf(n, item));
}

constexpr QxPlanRow rows[] = {
    {289, nt_nsdecl, namespaceDeclaration},
    {290, nt_nsdecl_2, qxNothing},
    {291, nt_nsdecl_2, qxNothing},
    {292, nt_nsdecl_3, qxPassOn},
    {293, nt_nsdecl_3, qxVisitInOrder<0, 1>},
    {294, nt_nsdecl_4, member},
    {295, nt_nsdecl_4, member},
    {296, nt_nsdecl_4, member},
    {297, nt_nsdecl_4, member},
    {298, nt_nsdecl_4, member},
    {419, nt_using_list, qxPassOn},
    {420, nt_using_list_1, qxNothing},
    {421, nt_using_list_1, qxVisitInOrder<0, 1>},
    {416, nt_using, qxPassOnSecond},
    {417, nt_using_1, eachListItem<usingPath, T>},
    {418, nt_using_1, eachListItem<usingPath, T>},
};

} // namespace

std::span<const QxPlanRow> qxNamespacePlans() {
    return rows;
}

} // namespace KwKesto
