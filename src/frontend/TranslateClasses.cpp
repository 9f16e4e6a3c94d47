// Visit plans of classes, interfaces and methods. Methods are visited in
// three passes: labels, signatures (then the class completes and is
// declared), bodies. An interface is one pass: prototypes, completion.
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionUser.h"
#include "model/TypeClass.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The type a qualified name of EXTENDS or IMPLEMENTS denotes; a dotted name
// is one name and never found.
Type* namedType(T& t, const AstNode& n, size_t child) {
    return lookupOrFail(t.typeScope, T::lowerNameOf(n, child));
}

// classdecl ::= "CLASS" classdecl_2 identifier using_list classdecl_3 classdecl_4
//               classdecl_6 classdecl_7 "END_CLASS" [46]
Step classDeclaration(T& t, AstNode& n, int32_t at) {
    // The handler is entered again for each step: T::visit names the child and the negative step
    // to resume at, and its fourth argument is the pass the child runs in. Results come back in
    // fields of t that other handlers overwrite, so what a later step needs is kept in node.
    auto& node = T::as<AstNode_classdecl>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        node.members = t.pool().add(new Scope<Variable>());
        return T::visit(n, 7, -2, atPass0);
    case -2:
        return T::done();
    case atPass1:
        node.outer = t.contextSave();
        // EXTENDS is visited before the USING list and IMPLEMENTS after it, so the base class's
        // name is looked up in the type scope as it stood outside the class.
        return T::visit(n, 4, -3);
    case -3:
        node.base = t.baseClass;
        return T::visit(n, 3, -4);
    case -4:
        node.memory = t.pool().add(new MemoryObject());
        return T::visit(n, 1, -5);
    case -5:
        // Copied at once, because the methods visited later write the same two marks through their
        // own classdecl_2.
        node.isFinal = t.declFinal;
        node.isAbstract = t.declAbstract;
        node.methods = t.pool().add(new std::vector<ClassMethod*>());
        node.interfaces = t.pool().add(new std::vector<TypeInterface*>());
        t.interfaceList = node.interfaces;
        return T::visit(n, 5, -6);
    case -6:
        // The constructor takes the base, the interfaces and the marks, so those visits come
        // first; the member blocks come after it because they run with the new type as their
        // access context.
        node.type = t.pool().add(
            new TypeClass(T::lowerNameOf(n, 2), node.base, *node.interfaces, node.isFinal, node.isAbstract));
        t.declMemory = node.memory;
        t.lookupTypes = node.outer.typeScope;
        t.accessContext = node.type;
        t.outerVariables = node.outer.variableScope;
        t.variableScope = node.members;
        return T::visit(n, 6, -7);
    case -7:
        // The method handler reaches its class through this pointer in passes 1 and 2, so it is
        // set before the signatures and cleared after the bodies. Pass 0 runs without it and must
        // not use it.
        t.classDecl = &node;
        return T::visit(n, 7, -8, atPass1);
    case -8:
        node.methodScope = t.pool().add(new Scope<Function>(node.outer.functionScope));
        // Needs the method list that the signature pass has just filled, and must precede the
        // bodies, which link themselves to the member scope of the type's layout.
        node.type->complete(node.memory, *node.methods, t.globalMemory);
        node.declared = t.pool().add(newTypeScope(node.outer.typeScope, T::lowerNameOf(n, 2), node.type));
        return T::visit(n, 7, -9, atPass2);
    default:
        t.classDecl = nullptr;
        t.contextRestore(node.outer);
        // Has to follow the restore, since the saved context carries a type scope too and would
        // replace this one. From here on the code after the class sees its name.
        t.typeScope = node.declared;
        return T::done();
    }
}

// classdecl_2 ::= (empty) [47] | "FINAL" [48] | "ABSTRACT" [49]
Step finalAbstract(T& t, AstNode& n, int32_t) {
    // The empty production writes both marks as well, so nothing lingers from an earlier class or
    // method.
    t.declFinal = n.production == 48;
    t.declAbstract = n.production == 49;
    return T::done();
}

// classdecl_3 ::= (empty) [50] | "EXTENDS" qidentifier [51]
Step baseClass(T& t, AstNode& n, int32_t at) {
    if (n.production == 50) {
        t.baseClass = nullptr;
        return T::done();
    }
    if (at == atPass0)
        return T::visit(n, 1, -1);
    t.baseClass = namedType(t, n, 1)->asClass();
    return T::done();
}

// classdecl_5 and interfacedecl_3: qidentifier [54] [284] | list "," qidentifier [55] [285]
void listedInterface(T& t, AstNode& n, size_t item) {
    t.interfaceList->push_back(namedType(t, n, item)->asInterface());
}

// classdecl_8 ::= rd_block_var_external [60] | rd_block_var [61]: members
// are protected unless the block says otherwise.
Step memberBlock(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    // Only the default is set here, before the visit, so that an access given inside the block can
    // still replace it. Production 60 leaves the field alone.
    if (n.production == 61)
        t.declAccess = accessProtected;
    return T::visit(n, 0, -1);
}

// classdecl_7 ::= classdecl_7 methoddecl [59]: the methods in source order,
// in the pass the class asks for.
Step methodList(T&, AstNode& n, int32_t at) {
    // The resume step encodes the pass, as the handler keeps no other state: pass p resumes at -2p
    // - 1. The shorter list in child 0 goes first, which gives source order.
    if (at >= atPass0)
        return T::visit(n, 0, static_cast<int16_t>(-2 * at - 1), static_cast<int16_t>(at));
    // An odd step means the preceding methods are done, and decodes the pass for this one: pass 2
    // resumed at -5, and (5 - 1) / 2 is 2 again. The next step, -6, is even and ends the plan.
    if (at % 2 != 0)
        return T::visit(n, 1, static_cast<int16_t>(at - 1), static_cast<int16_t>((-at - 1) / 2));
    return T::done();
}

// methoddecl ::= "METHOD" access_spec classdecl_2 methoddecl_2 identifier typereturn
//                function_declaration_2 method_body "END_METHOD" [302]
Step method(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_methoddecl>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 4, -1);
    case -1:
        // Labels are gathered before any body is translated, so a jump can name a label further
        // down. Each method has a scope of its own, put back in step -2 and installed again for
        // the body in pass 2.
        node.labels = t.pool().add(new Scope<Label>());
        node.outerLabels = t.labelScope;
        t.labelScope = node.labels;
        return T::visit(n, 7, -2, atPass0);
    case -2:
        t.labelScope = node.outerLabels;
        return T::done();
    case atPass1:
        t.lookupTypes = t.classDecl->outer.typeScope;
        return T::visit(n, 5, -3);
    case -3:
        node.result = t.type;
        return T::visit(n, 3, -4);
    case -4:
        node.isOverride = t.declOverride;
        return T::visit(n, 2, -5);
    case -5: {
        const AstClassDecl& c = *t.classDecl;
        node.isFinal = t.declFinal;
        node.isAbstract = t.declAbstract;
        node.frame = t.pool().add(new MemoryParam());
        node.locals = t.pool().add(new MemoryLocal());
        node.text = T::lowerNameOf(n, 4);
        // The result is a variable under the method's own name and the first entry of the frame,
        // ahead of the parameters.
        node.resultScope = newScopedVariable(t.parser, node.text, node.frame, node.result);
        t.frameMemory = node.frame;
        t.localMemory = node.locals;
        t.lookupTypes = c.outer.typeScope;
        t.accessContext = c.type;
        t.outerVariables = c.outer.variableScope;
        t.variableScope = node.resultScope;
        return T::visit(n, 6, -6);
    }
    case -6:
        // The access specifier is visited last, so that t.declAccess in the next step is this
        // method's, whatever the declarations before it left there.
        return T::visit(n, 1, -7);
    case -7:
        // The object comes after the result and the parameters in the frame. The prototype handler
        // adds them in the same order; keep the two alike.
        newThisVariable(t.parser, node.frame, t.classDecl->type);
        node.method = t.pool().add(new MethodUser(node.text, t.variableScope, node.result, node.locals, node.frame,
                                                  t.declAccess, node.isOverride, node.isFinal, node.isAbstract,
                                                  T::rangeOf(n)));
        t.classDecl->methods->push_back(node.method);
        return T::done();
    case atPass2: {
        AstClassDecl& c = *t.classDecl;
        // The method's scopes were built in pass 1, before the class was complete; only now can
        // the members be linked in behind them as the parent of the result's scope.
        node.resultScope->parentSet(c.type->layout().memberScope.get());
        t.variableScope = node.method->scope();
        t.typeScope = c.outer.typeScope;
        // The body gets the function scope as it stands before this method is added; the line
        // below extends it for the bodies that follow.
        t.functionScope = c.methodScope;
        c.methodScope = t.pool().add(newFunctionScope(c.methodScope, node.text, node.method));
        // RETURN jumps to this label, which subprogramBody receives together with the statements.
        // The loop targets start as null because no loop of the caller's encloses a body.
        node.exitLabel = t.newLabel();
        t.returnTarget = node.exitLabel;
        t.continueTarget = nullptr;
        t.exitTarget = nullptr;
        t.caseWords = 0;
        t.accessContext = c.type;
        t.methodClass = c.type;
        t.labelScope = node.labels;
        // The body counts its own passes: labels were its pass 0, so its code is pass 1 although
        // the method is in pass 2.
        return T::visit(n, 7, -8, atPass1);
    }
    default:
        // The statement code is taken straight after the visit, while t.statementCode still holds
        // this body. The finished method is then appended to the code of the functions before it.
        node.method->setBody(subprogramBody(*node.locals, t.statementCode, node.exitLabel, T::rangeOf(n)));
        t.functionCode = joinCode(t.functionCode, node.method->code());
        return T::done();
    }
}

// methoddecl_2 ::= (empty) [303] | "OVERRIDE" [304]
Step overrideMark(T& t, AstNode& n, int32_t) {
    t.declOverride = n.production == 304;
    return T::done();
}

// interfacedecl ::= "INTERFACE" identifier using_list interfacedecl_2 interfacedecl_4
//                   "END_INTERFACE" [281]: pass 1 only; the name as written
//                   names the interface, its lower case declares it.
Step interfaceDeclaration(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_interfacedecl>(n);
    switch (at) {
    case atPass0:
        node.outer = t.contextSave();
        return T::visit(n, 1, -1);
    case -1:
        return T::visit(n, 2, -2);
    case -2:
        node.methods = t.pool().add(new std::vector<ClassMethod*>());
        node.extended = t.pool().add(new std::vector<TypeInterface*>());
        t.interfaceList = node.extended;
        return T::visit(n, 3, -3);
    case -3:
        // The list of extended interfaces is passed by reference and must be filled by now, hence
        // the visit of child 3 in the step before.
        node.type = t.pool().add(new TypeInterface(T::nameOf(n, 1), *node.extended));
        t.interfaceDecl = &node;
        return T::visit(n, 4, -4);
    default:
        t.interfaceDecl = nullptr;
        node.type->complete(*node.methods, t.globalMemory);
        t.contextRestore(node.outer);
        // As with a class, the name is declared only after the restore, and the prototypes are
        // visited without it in t.typeScope.
        t.typeScope = t.pool().add(newTypeScope(node.outer.typeScope, T::lowerNameOf(n, 1), node.type));
        return T::done();
    }
}

// methodproto ::= "METHOD" identifier typereturn methodproto_1 "END_METHOD" [305]:
// a public, abstract method without locals or body.
Step prototype(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_methodproto>(n);
    const AstInterfaceDecl& i = *t.interfaceDecl;
    switch (at) {
    case atPass0:
        return T::visit(n, 1, -1);
    case -1:
        t.lookupTypes = i.outer.typeScope;
        return T::visit(n, 2, -2);
    case -2:
        node.result = t.type;
        node.frame = t.pool().add(new MemoryParam());
        t.variableScope = newScopedVariable(t.parser, T::lowerNameOf(n, 1), node.frame, node.result);
        // A prototype has parameters but no locals, so the declarations get the frame as their one
        // memory, where a method supplies a frame and a local memory.
        t.declMemory = node.frame;
        t.lookupTypes = i.outer.typeScope;
        // Unlike a method, which uses its class here, a prototype keeps the access context that
        // surrounds the interface.
        t.accessContext = i.outer.accessContext;
        return T::visit(n, 3, -3);
    default:
        newThisVariable(t.parser, node.frame, i.type);
        // The null stands for the absent local memory; the three flags are override, final and
        // abstract, in that order.
        i.methods->push_back(t.pool().add(new MethodUser(T::lowerNameOf(n, 1), t.variableScope, node.result, nullptr,
                                                         node.frame, accessPublic, false, false, true,
                                                         T::rangeOf(n))));
        return T::done();
    }
}

// Several handlers compare n.production with these numbers (48, 49, 50, 61, 304), so a renumbered
// grammar must change both places. Rows 47 to 49 serve classes and methods alike, since methoddecl
// reuses classdecl_2.
constexpr PlanRow rows[] = {
    {46, nt_classdecl, classDeclaration},
    {47, nt_classdecl_2, finalAbstract},
    {48, nt_classdecl_2, finalAbstract},
    {49, nt_classdecl_2, finalAbstract},
    {50, nt_classdecl_3, baseClass},
    {51, nt_classdecl_3, baseClass},
    {52, nt_classdecl_4, nothing},
    {53, nt_classdecl_4, passOnSecond},
    {54, nt_classdecl_5, eachListItem<listedInterface>},
    {55, nt_classdecl_5, eachListItem<listedInterface>},
    {56, nt_classdecl_6, nothing},
    {57, nt_classdecl_6, visitInOrder<0, 1>},
    {60, nt_classdecl_8, memberBlock},
    {61, nt_classdecl_8, memberBlock},
    {58, nt_classdecl_7, nothing},
    {59, nt_classdecl_7, methodList},
    {302, nt_methoddecl, method},
    {303, nt_methoddecl_2, overrideMark},
    {304, nt_methoddecl_2, overrideMark},
    // method_body ::= statement_list [297]: labels in pass 0, code in pass 1.
    {297, nt_method_body, passOnEachPass},
    {281, nt_interfacedecl, interfaceDeclaration},
    {282, nt_interfacedecl_2, nothing},
    {283, nt_interfacedecl_2, passOnSecond},
    {284, nt_interfacedecl_3, eachListItem<listedInterface>},
    {285, nt_interfacedecl_3, eachListItem<listedInterface>},
    {286, nt_interfacedecl_4, nothing},
    {287, nt_interfacedecl_4, visitInOrder<0, 1>},
    {305, nt_methodproto, prototype},
    {306, nt_methodproto_1, nothing},
    {307, nt_methodproto_1, visitInOrder<0, 1>},
    {308, nt_methodproto_2, passOn},
    {309, nt_methodproto_2, passOn},
    {310, nt_methodproto_2, passOn},
};

} // namespace

std::span<const PlanRow> classPlans() {
    return rows;
}

} // namespace KwKesto
