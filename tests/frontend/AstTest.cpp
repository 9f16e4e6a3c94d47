// The syntax tree: the node table, the factory, and deletion of deep and
// wide trees without recursion.
#include <gtest/gtest.h>

#include <typeinfo>

#include "frontend/AstNodes.h"
#include "frontend/ZelScanner.h"

using namespace KwKesto;
using namespace KwKesto::ZelParserAst;

// Checked while compiling: the owned-member base decides which members a node class has to
// release, so a node tied to the wrong base stops the build here.
static_assert(std::is_base_of_v<AstOwnedNone, AstNode_root>);
static_assert(std::is_base_of_v<AstOwnedCode1, AstNode_gterm>);
static_assert(std::is_base_of_v<AstOwnedString, AstNode_identifier>);
static_assert(std::is_base_of_v<AstOwnedCode2, AstNode_subrange>);
static_assert(std::is_base_of_v<AstOwnedString, AstNode_methoddecl>);
static_assert(std::is_base_of_v<AstOwnedCode2, AstNode_if_statement_2>);
static_assert(std::is_base_of_v<AstOwnedCode3, AstNode_for_statement>);
static_assert(std::is_base_of_v<AstOwnedCode1, AstNode_label_statement>);
// The numbering does not follow the suffixes: classdecl_8 comes before classdecl_7.
static_assert(AstNode_classdecl_8::nonTerminal == 106 && AstNode_classdecl_7::nonTerminal == 107);

TEST(Ast, FactoryMakesTheClassOfEachNonTerminal) {
    // Each entry of the .def file expands to the type_info address of its class. The entries must
    // stand in id order, because the loop below uses the id as the index.
    const std::type_info* classes[] = {
#define ZEL_NONTERMINAL(id, name, owned) &typeid(AstNode_##name),
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
    };
    ASSERT_EQ(std::size(classes), astNonTerminalCount);
    ZelScanner::Token a("a", SourceRange(), tokIdentifier), b("b", SourceRange(), tokIdentifier);
    for (uint32_t id = 0; id < astNonTerminalCount; ++id) {
        // Two different tokens and a null lookahead make swapped arguments visible. The production
        // is the same for every id, so the class can only come from the id.
        AstNode* n = createAstNode(id, &a, &b, nullptr, 400);
        EXPECT_EQ(typeid(*n), *classes[id]) << id;
        EXPECT_EQ(n->production, 400u);
        EXPECT_EQ(n->first, &a);
        EXPECT_EQ(n->last, &b);
        EXPECT_EQ(n->lookahead, nullptr);
        EXPECT_EQ(n->parent, nullptr);
        EXPECT_EQ(n->index, 0u);
        EXPECT_TRUE(n->children.empty());
        deleteAstSubtree(n);
    }
    EXPECT_STREQ(astNonTerminalName(0), "root");
    EXPECT_STREQ(astNonTerminalName(106), "classdecl_8");
    EXPECT_STREQ(astNonTerminalName(192), "label_statement");
    EXPECT_EQ(astNonTerminalName(193), nullptr);
    // The name lookup answers an id past the end with null, but the factory must end the process.
    // The empty pattern accepts whatever is printed on the way out.
    EXPECT_DEATH(createAstNode(astNonTerminalCount, &a, &a, &a, 0), "");
}

TEST(Ast, DeepTreeIsDeletedWithoutRecursion) {
    // A statement list of 300000 statements nests 300000 levels deep; every
    // level holds the same code, which must survive the tree.
    constexpr uint32_t depth = 300000;
    ZelScanner::Token token("x", SourceRange(), tokIdentifier);
    // The local handle is the first reference, so the count is 1 before the loop and again once
    // the tree is gone.
    Code shared(new Label());
    AstNode* root = nullptr;
    for (uint32_t i = 0; i < depth; ++i) {
        auto* list =
            static_cast<AstNode_statement_list*>(createAstNode(nt_statement_list, &token, &token, &token, 415));
        list->code = shared;
        AstNode* leaf = new AstTerminal(&token);
        // The list built so far becomes the first child, so each round adds one level on top. In
        // the innermost list that child is null, which the deletion has to accept.
        list->children = {root, leaf};
        for (uint32_t c = 0; c < 2; ++c) {
            if (list->children[c]) {
                // The factory leaves parent null and index 0, so both links are set by hand, index
                // being the position among the parent's children.
                list->children[c]->parent = list;
                list->children[c]->index = c;
            }
        }
        root = list;
    }
    // One reference per list plus the local handle: 300000 + 1.
    EXPECT_EQ(shared.node()->refCount, depth + 1);
    deleteAstSubtree(root);
    EXPECT_EQ(shared.node()->refCount, 1u);
    EXPECT_EQ(token.text, "x"); // leaves never delete their token
    deleteAstSubtree(nullptr);
}

TEST(Ast, WideTreeAndOwnedMembers) {
    ZelScanner::Token token("x", SourceRange(), tokIdentifier);
    Code shared(new Label());
    AstNode* root = createAstNode(nt_root, &token, &token, nullptr, 366);
    // The new slots start as null pointers, and the loop fills every one through the reference.
    root->children.resize(200000);
    for (AstNode*& child : root->children) {
        auto* f = static_cast<AstNode_for_statement*>(createAstNode(nt_for_statement, &token, &token, &token, 183));
        f->code3 = shared;
        child = f;
    }
    auto* id = static_cast<AstNode_identifier*>(createAstNode(nt_identifier, &token, &token, &token, 236));
    // A hundred characters exceed the in-object buffer of the common standard libraries, so the
    // text lives on the heap and a leak checker would notice if the node's destructor were
    // skipped.
    id->text = std::string(100, 'n');
    root->children.push_back(id);
    EXPECT_EQ(shared.node()->refCount, 200001u);
    deleteAstSubtree(root);
    EXPECT_EQ(shared.node()->refCount, 1u);
}
