// Visit plans of classes, interfaces and methods. A class is visited once
// by its parent and walks its methods twice: first their signatures (then
// the class completes and is declared), then their bodies, which see the
// complete class. An interface is one visit: prototypes, completion. What
// a class or interface declares inside reaches nothing after it but its
// own name.
#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionUser.h"
#include "model/Messages.h"
#include "model/TypeClass.h"
#include "model/TypeInterface.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// The type a qualified name of EXTENDS or IMPLEMENTS denotes, looked up
// whole (a dotted name is never found).
Type* listedType(Scope<Type>* types, const AstNode& n, size_t child) {
    const std::string name = qxToLowerCopy(T::nameOf(n, child));
    Type* type = types->lookup(name);
    semanticAssert(type != nullptr, msgUndeclaredIdentifier, name.c_str());
    return type;
}

// The names of a list qidentifier | list "," qidentifier, after its visit,
// resolved in source order.
void listedInterfaces(T& t, AstNode& list) {
    std::vector<const AstNode*> nodes;
    for (const AstNode* at = &list;; at = at->children[0]) {
        nodes.push_back(at);
        if (at->children.size() == 1)
            break;
    }
    QxClassFrame& c = t.classes.back();
    for (size_t i = nodes.size(); i > 0; --i)
        c.listed->push_back(listedType(c.outerTypes, *nodes[i - 1], nodes[i - 1]->children.size() - 1)->asInterface());
}

// A new class or interface frame for the scopes current now.
QxClassFrame& classFrameBegin(T& t) {
    t.classes.emplace_back();
    QxClassFrame& c = t.classes.back();
    c.outerVariables = t.currentVariableScope;
    c.outerTypes = t.currentTypeScope;
    c.outerFunctions = t.currentFunctionScope;
    c.methods = t.pool().add(new std::vector<ClassMethod*>());
    c.listed = t.pool().add(new std::vector<TypeInterface*>());
    return c;
}

// The frame's scopes current again, the declared type named below the type
// scope, which becomes current.
void classFrameEnd(T& t, const std::string& name, Type* declared) {
    QxClassFrame& c = t.classes.back();
    t.currentVariableScope = c.outerVariables;
    t.currentFunctionScope = c.outerFunctions;
    t.currentTypeScope = t.pool().add(newTypeScope(c.outerTypes, name, declared));
    t.classes.pop_back();
}

// A method's or prototype's frame: VAR_EXTERNAL looks in the variables at
// the class, the result type and the blocks resolve in its types.
void memberFrameOpen(T& t, const QxClassFrame& c) {
    t.frames.emplace_back();
    t.frames.back().outerVariables = c.outerVariables;
    t.frames.back().types = c.outerTypes;
    t.block.types = c.outerTypes;
}

// classdecl ::= "CLASS" classdecl_2 identifier using_list classdecl_3 classdecl_4
//               classdecl_6 classdecl_7 "END_CLASS" [35]
Step classDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        classFrameBegin(t);
        return T::visit(n, 2, -1);
    case -1:
        t.classes.back().members = t.pool().add(new Scope<Variable>());
        return T::visit(n, 4, -2);
    case -2:
        return T::visit(n, 3, -3);
    case -3:
        t.classes.back().memory = t.pool().add(new MemoryObject());
        return T::visit(n, 1, -4);
    case -4:
        t.classes.back().isFinal = t.declFinal;
        t.classes.back().isAbstract = t.declAbstract;
        return T::visit(n, 5, -5);
    case -5: {
        QxClassFrame& c = t.classes.back();
        c.type = t.pool().add(new TypeClass(T::lowerNameOf(n, 2), c.base, *c.listed, c.isFinal, c.isAbstract));
        t.keptDecls.push_back(t.decl);
        t.decl.accessContext = c.type;
        t.currentVariableScope = c.members;
        return T::visit(n, 6, -6);
    }
    case -6:
        return T::visit(n, 7, -7, atPass0);
    case -7: {
        QxClassFrame& c = t.classes.back();
        c.methodScope = t.pool().add(new Scope<Function>(c.outerFunctions));
        c.type->complete(c.memory, *c.methods, t.decl.staticMemory);
        return T::visit(n, 7, -8, atPass1);
    }
    default: {
        t.decl = t.keptDecls.back();
        t.keptDecls.pop_back();
        Type* declared = t.classes.back().type;
        classFrameEnd(t, T::lowerNameOf(n, 2), declared);
        return T::done();
    }
    }
}

// classdecl_2 ::= (empty) [36] | "FINAL" [37] | "ABSTRACT" [38]
Step finalAbstract(T& t, AstNode& n, int32_t) {
    t.declFinal = n.production == 37;
    t.declAbstract = n.production == 38;
    return T::done();
}

// classdecl_3 ::= (empty) [39] | "EXTENDS" qidentifier [40]
Step baseClass(T& t, AstNode& n, int32_t at) {
    QxClassFrame& c = t.classes.back();
    if (n.production == 39)
        return T::done();
    if (at == atPass0)
        return T::visit(n, 1, -1);
    c.base = listedType(c.outerTypes, n, 1)->asClass();
    return T::done();
}

// classdecl_4 ::= (empty) [41] | "IMPLEMENTS" classdecl_5 [42], and
// interfacedecl_2 ::= (empty) [260] | "EXTENDS" interfacedecl_3 [261]: the
// names visited from the last to the first, resolved in source order.
Step implementsList(T& t, AstNode& n, int32_t at) {
    if (n.children.empty())
        return T::done();
    if (at == atPass0)
        return T::visit(n, 1, -1);
    listedInterfaces(t, *n.children[1]);
    return T::done();
}

// classdecl_8 ::= rd_block_var_external [49] | rd_block_var [50]: members
// in the object memory, protected unless the block says otherwise;
// VAR_EXTERNAL looks in the variables current at the class.
Step memberBlock(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    const QxClassFrame& c = t.classes.back();
    t.block = QxBlockContext{accessProtected, c.memory, c.outerTypes, 0, c.outerVariables};
    return T::visit(n, 0, -1);
}

// classdecl_7 ::= (empty) [47] | classdecl_7 methoddecl [48]: the methods
// in source order, in the visit the class asks for.
Step methodList(T&, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case -1:
        return T::visit(n, 1, -2, atPass0);
    case atPass1:
        return T::visit(n, 0, -3, atPass1);
    case -3:
        return T::visit(n, 1, -4, atPass1);
    default:
        return T::done();
    }
}

// methoddecl ::= "METHOD" access_spec classdecl_2 methoddecl_2 identifier typereturn
//                function_declaration_2 method_body "END_METHOD" [278]
Step method(T& t, AstNode& n, int32_t at) {
    QxClassFrame& c = t.classes.back();
    switch (at) {
    case atPass0:
        memberFrameOpen(t, c);
        return T::visit(n, 4, -1);
    case -1:
        return T::visit(n, 5, -2);
    case -2:
        t.frames.back().result = t.type;
        return T::visit(n, 3, -3);
    case -3:
        return T::visit(n, 2, -4);
    case -4:
        frameBegin(t, T::lowerNameOf(n, 4), t.frames.back().result);
        t.keptMarks.push_back({t.declOverride, t.declFinal, t.declAbstract});
        return T::visit(n, 6, -5);
    case -5:
        t.frames.back().scope = t.currentVariableScope;
        return T::visit(n, 1, -6);
    case -6: {
        QxFrame& frame = t.frames.back();
        const QxMarks marks = t.keptMarks.back();
        t.keptMarks.pop_back();
        t.parser.newThisVariable(frame.params, c.type);
        auto* made = t.pool().add(new MethodUser(frame.name, frame.scope, frame.result, frame.locals, frame.params,
                                                 static_cast<uint32_t>(t.word), marks.isOverride, marks.isFinal,
                                                 marks.isAbstract, T::rangeOf(n)));
        frame.function = made;
        c.methods->push_back(made);
        c.methodFrames.push_back(std::move(frame));
        t.frames.pop_back();
        t.currentVariableScope = c.members;
        return T::done();
    }
    case atPass1: {
        t.frames.push_back(c.methodFrames[c.nextBody++]);
        QxFrame& frame = t.frames.back();
        frame.resultScope->parentSet(c.type->layout().memberScope.get());
        // Each body sees the methods before it, not itself.
        frame.exit = t.newLabel();
        Scope<Function>* before = c.methodScope;
        c.methodScope = t.pool().add(newFunctionScope(c.methodScope, frame.name, frame.function));
        t.stmt = QxStatementContext{c.type, frame.exit, c.type, before, c.outerTypes, frame.scope};
        t.statementCode = Code();
        return T::visit(n, 7, -7);
    }
    default:
        frameEnd(t, *t.frames.back().function, T::rangeOf(n));
        t.frames.pop_back();
        return T::done();
    }
}

// methoddecl_2 ::= (empty) [279] | "OVERRIDE" [280]
Step overrideMark(T& t, AstNode& n, int32_t) {
    t.declOverride = n.production == 280;
    return T::done();
}

// interfacedecl ::= "INTERFACE" identifier using_list interfacedecl_2 interfacedecl_4
//                   "END_INTERFACE" [259]: the name as written names the
// interface, its lower case declares it.
Step interfaceDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        classFrameBegin(t);
        return T::visit(n, 1, -1);
    case -1:
        return T::visit(n, 2, -2);
    case -2:
        return T::visit(n, 3, -3);
    case -3: {
        QxClassFrame& c = t.classes.back();
        c.interface = t.pool().add(new TypeInterface(T::nameOf(n, 1), *c.listed));
        return T::visit(n, 4, -4);
    }
    default: {
        QxClassFrame& c = t.classes.back();
        c.interface->complete(*c.methods, t.decl.staticMemory);
        Type* declared = c.interface;
        classFrameEnd(t, T::lowerNameOf(n, 1), declared);
        return T::done();
    }
    }
}

// methodproto ::= "METHOD" identifier typereturn methodproto_1 "END_METHOD" [281]:
// a public, abstract method without locals or body.
Step prototype(T& t, AstNode& n, int32_t at) {
    QxClassFrame& c = t.classes.back();
    switch (at) {
    case atPass0:
        memberFrameOpen(t, c);
        return T::visit(n, 1, -1);
    case -1:
        return T::visit(n, 2, -2);
    case -2:
        frameBegin(t, T::lowerNameOf(n, 1), t.type);
        return T::visit(n, 3, -3);
    default: {
        QxFrame& frame = t.frames.back();
        t.parser.newThisVariable(frame.params, c.interface);
        c.methods->push_back(t.pool().add(new MethodUser(frame.name, t.currentVariableScope, frame.result, nullptr,
                                                         frame.params, accessPublic, false, false, true,
                                                         T::rangeOf(n))));
        t.frames.pop_back();
        t.currentVariableScope = c.outerVariables;
        return T::done();
    }
    }
}

// qidentifier ::= identifier [309] | qidentifier "." identifier [310], and
// nsname [299] [300]: the names joined with "." as written.
void dottedName(T&, AstNode& n, size_t last) {
    std::string text = last != 0 ? T::nameOf(n, 0) + "." + T::nameOf(n, last) : T::nameOf(n, 0);
    if (n.production == 309 || n.production == 310)
        T::as<AstNode_qidentifier>(n).names[0] = std::move(text);
    else
        T::as<AstNode_nsname>(n).names[0] = std::move(text);
}

constexpr QxPlanRow rows[] = {
    {35, nt_classdecl, classDeclaration},
    {36, nt_classdecl_2, finalAbstract},
    {37, nt_classdecl_2, finalAbstract},
    {38, nt_classdecl_2, finalAbstract},
    {39, nt_classdecl_3, baseClass},
    {40, nt_classdecl_3, baseClass},
    {41, nt_classdecl_4, implementsList},
    {42, nt_classdecl_4, implementsList},
    {43, nt_classdecl_5, qxLastItemFirst},
    {44, nt_classdecl_5, qxLastItemFirst},
    {45, nt_classdecl_6, qxNothing},
    {46, nt_classdecl_6, qxVisitInOrder<0, 1>},
    {49, nt_classdecl_8, memberBlock},
    {50, nt_classdecl_8, memberBlock},
    {47, nt_classdecl_7, qxNothing},
    {48, nt_classdecl_7, methodList},
    {278, nt_methoddecl, method},
    {279, nt_methoddecl_2, overrideMark},
    {280, nt_methoddecl_2, overrideMark},
    {259, nt_interfacedecl, interfaceDeclaration},
    {260, nt_interfacedecl_2, implementsList},
    {261, nt_interfacedecl_2, implementsList},
    {262, nt_interfacedecl_3, qxLastItemFirst},
    {263, nt_interfacedecl_3, qxLastItemFirst},
    {264, nt_interfacedecl_4, qxNothing},
    {265, nt_interfacedecl_4, qxVisitInOrder<0, 1>},
    {281, nt_methodproto, prototype},
    {309, nt_qidentifier, eachListItem<dottedName, T>},
    {310, nt_qidentifier, eachListItem<dottedName, T>},
    {299, nt_nsname, eachListItem<dottedName, T>},
    {300, nt_nsname, eachListItem<dottedName, T>},
};

} // namespace

std::span<const QxPlanRow> qxClassPlans() {
    return rows;
}

} // namespace KwKesto
