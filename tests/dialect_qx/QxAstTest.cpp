// The dialect's syntax tree: node classes and their attributes, deletion
// without recursion on deep input, and the parser helpers for names and
// variables.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "QxTestSupport.h"
#include "dialect_qx/ZelQxParserAst.h"
#include "frontend/AstNodes.h"
#include "model/Variable.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Runs work on a thread with a stack of 256 KiB, far too small for any
// recursion over the depth of the inputs below.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

uint64_t treeSize(const AstNode* root, uint32_t& depth) {
    uint64_t count = 0;
    depth = 0;
    std::vector<std::pair<const AstNode*, uint32_t>> work{{root, 1}};
    while (!work.empty()) {
        auto [node, d] = work.back();
        work.pop_back();
        ++count;
        depth = std::max(depth, d);
        for (const AstNode* c : node->children)
            work.push_back({c, d + 1});
    }
    return count;
}

} // namespace

// Attributes as the translator will keep them; ZEL's classes of the same
// names live apart in ZelParserAst.
static_assert(std::is_base_of_v<AstNode, ZelQxParserAst::AstNode_qx_statement>);
static_assert(ZelQxParserAst::AstNode_qx_statement::nonTerminal == 8 && ZelParserAst::AstNode_gword_list::nonTerminal == 8);
static_assert(!std::is_same_v<ZelQxParserAst::AstNode_root, ZelParserAst::AstNode_root>);
static_assert(std::tuple_size_v<decltype(ZelQxParserAst::AstNode_methoddecl::names)> == 1 &&
              std::tuple_size_v<decltype(ZelQxParserAst::AstNode_methoddecl::plains)> == 9);
static_assert(std::tuple_size_v<decltype(ZelQxParserAst::AstNode_subrange::codes)> == 2 &&
              std::tuple_size_v<decltype(ZelQxParserAst::AstNode_subrange::plains)> == 2);

TEST(QxAst, FactoryMakesEachNonTerminalsClass) {
    ZelQxParserAst::AstNode_identifier* id =
        dynamic_cast<ZelQxParserAst::AstNode_identifier*>(createQxAstNode(20, nullptr, nullptr, nullptr, 219));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->production, 219u);
    EXPECT_EQ(id->parent, nullptr);
    EXPECT_EQ(id->index, 0u);
    EXPECT_TRUE(id->children.empty());
    EXPECT_EQ(id->names[0], "");
    deleteQxAstSubtree(id);

    auto* xorNode = dynamic_cast<ZelQxParserAst::AstNode_expression_xor*>(createQxAstNode(134, nullptr, nullptr, nullptr, 165));
    ASSERT_NE(xorNode, nullptr);
    EXPECT_TRUE(xorNode->codes[0].empty());
    EXPECT_EQ(xorNode->plains, (std::array<uintptr_t, 6>{}));
    deleteQxAstSubtree(xorNode);

    EXPECT_STREQ(qxNonTerminalName(0), "root");
    EXPECT_STREQ(qxNonTerminalName(8), "qx_statement");
    EXPECT_STREQ(qxNonTerminalName(176), "param_assignment");
    EXPECT_EQ(qxNonTerminalName(177), nullptr);
    EXPECT_DEATH(createQxAstNode(177, nullptr, nullptr, nullptr, 0), "");
}

TEST(QxAst, DeletionLeavesTheTokens) {
    deleteQxAstSubtree(nullptr);
    QxRun run("G1 X10\n");
    ASSERT_EQ(run.parse(), "");
    Scanner::Token* first = run.scanner.firstToken();
    run.parser.clear();
    EXPECT_EQ(run.scanner.firstToken(), first);
    EXPECT_EQ(first->text, "G");
    EXPECT_EQ(first->nextToken->text, "1");
}

TEST(QxAst, DeepInputScansParsesAndIsDeletedWithoutRecursion) {
    const uint32_t depth = 100000;
    std::string nested = "!x := " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n";
    std::string lines;
    for (uint32_t i = 0; i < depth; ++i)
        lines += "G1 X" + std::to_string(i) + "\n";
    // A statement whose parentheses are never closed fails with the whole
    // depth on the stack, which the parser deletes as well.
    std::string open = "!x := " + std::string(depth, '(') + "1;";

    std::string errorOfOpen;
    uint64_t nodes[2] = {};
    uint32_t depths[2] = {};
    onSmallStack([&] {
        for (int i = 0; i < 2; ++i) {
            QxRun run(i == 0 ? nested : lines);
            if (run.parse().empty())
                nodes[i] = treeSize(run.parser.root(), depths[i]);
        }
        QxRun run(open);
        errorOfOpen = run.parse();
    });
    // Each parenthesis adds the twelve expression levels and its own leaves.
    EXPECT_GT(nodes[0], 12ull * depth);
    EXPECT_GT(depths[0], 12u * depth);
    // The program is a left-recursive chain of one list node per line.
    EXPECT_GT(nodes[1], 10ull * depth);
    EXPECT_GT(depths[1], depth);
    EXPECT_EQ(errorOfOpen.substr(0, 15), "Unexpected ';'.");
}

TEST(QxAst, NamesAndVariablesOfTheHelpers) {
    EXPECT_EQ(qxToLowerCopy("MyVar_1"), "myvar_1");
    EXPECT_EQ(qxToLowerCopy(""), "");
    EXPECT_EQ(qxToLowerCopy("\xC4Z\x80"), "\xC4z\x80");

    ZelQxParser parser;
    Scope<Variable> outer;
    Scope<Variable>* scope = qxDeclareVariables(&outer, {"a", "b"}, nullptr, nullptr, 0x10, accessPublic, parser);
    EXPECT_EQ(scope->parent(), &outer);
    EXPECT_EQ(scope->names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scope->items()[1]->name(), "b");
    try {
        qxDeclareVariables(&outer, {"c", "c"}, nullptr, nullptr, 0, accessNone, parser);
        FAIL();
    } catch (const ExceptionSemantic& e) {
        EXPECT_EQ(e.message(), "Multiple declarations of 'c' in scope.");
    }

    Scope<Variable>* result = parser.newScopedVariable("result", nullptr, nullptr);
    EXPECT_EQ(result->parent(), nullptr);
    ASSERT_EQ(result->items().size(), 1u);
    EXPECT_EQ(result->items()[0]->flags(), 0x1000u);
    EXPECT_EQ(result->items()[0]->access(), accessNone);
}
