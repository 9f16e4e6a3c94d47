// The source input: include trees in a temporary directory with the exact
// preprocessed text, display text and positions, and every include error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/ExceptionKesto.h"
#include "frontend/IncludeSearchPaths.h"
#include "frontend/ScannerInputFile.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using KwKestoTest::fileWrite;

namespace {

class SourceInput : public ::testing::Test {
protected:
    void SetUp() override { saved_ = includeSearchPaths; }
    void TearDown() override { includeSearchPaths = saved_; }

    // Writes the file below the temporary directory, creating its folders.
    std::string put(const std::string& name, const std::string& content) {
        std::string path = dir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fileWrite(path, content);
        return path;
    }

    // "file line.col fileOffset" at the text offset.
    static std::string where(ScannerInputFile& in, uint32_t offset) {
        SourcePosition p = in.positionOfOffset(offset);
        EXPECT_EQ(p.inputOffset, offset);
        return p.file.str() + " " + std::to_string(p.line) + "." + std::to_string(p.column) + " " +
               std::to_string(p.fileOffset);
    }

    // The text of the exception open raises; it must carry no location.
    static std::string openError(ScannerInputFile& in, const std::string& name) {
        try {
            in.open(name);
        } catch (const ExceptionKesto& e) {
            EXPECT_FALSE(e.location().valid);
            return e.message();
        }
        return "no error";
    }

    KwKestoTest::TempDir dir;

private:
    std::vector<std::string> saved_;
};

} // namespace

TEST_F(SourceInput, IncludeTree) {
    const std::string d = dir.path();
    put("q/lib.zel", "L1\nL2");
    put("p/main.zel", "A\n#include <lib.zel>\nB\n#include \"sub/x.zel\"\r\n");
    put("p/sub/x.zel", "X1\n#include \"y.zel\"   \t\r\nX3\n");
    put("p/sub/y.zel", "");
    put("p/lib.zel.not", "");
    includeSearchPaths = {d + "/p/", d + "/q/"};

    ScannerInputFile in;
    in.open("main.zel");
    EXPECT_EQ(in.preprocessedText(), "A\nL1\nL2\nB\nX1\n\nX3\n\n\n");
    EXPECT_EQ(in.displayTextWhole(), in.preprocessedText());
    const std::string x = d + "/p/sub/x.zel", y = d + "/p/sub/y.zel";
    struct Row {
        uint32_t offset;
        std::string position;
    };
    for (const Row& r : std::vector<Row>{
             {0, "main.zel 1.1 0"},
             {1, "main.zel 1.2 1"},
             {2, "lib.zel 1.1 0"}, // angled: the name as written, found in the second search path
             {5, "lib.zel 2.1 3"},
             {7, "lib.zel 2.3 5"},   // the "\n" behind a file: its last line, behind its last byte
             {8, "main.zel 3.1 21"}, // behind the directive's LF
             {10, x + " 1.1 0"},     // quoted: the including file's directory joined with the name
             {13, y + " 1.1 0"},     // an empty file contributes its "\n" only
             {14, x + " 3.1 25"},
             {17, x + " 3.4 28"},
             {18, "main.zel 5.1 45"}, // a file that ends with a directive keeps its own "\n"
         })
        EXPECT_EQ(where(in, r.offset), r.position) << r.offset;
    EXPECT_FALSE(in.positionOfOffset(10).encrypted);

    // Reading from the front: look-ahead, text, positions, consumption.
    EXPECT_EQ(in.charAt(0), 'A');
    in.consume(2);
    EXPECT_EQ(in.text(5), "L1\nL2");
    EXPECT_EQ(in.displayText(2), "L1");
    EXPECT_EQ(in.positionAt(3).line, 2u);
    in.consume(in.textLength() - 5); // three characters left
    EXPECT_EQ(in.charAt(3), ScannerInput::endOfInput);
    EXPECT_EQ(in.charAt(2), '\n');
    EXPECT_EQ(in.text(10), "\n\n\n");
    in.consume(3);
    EXPECT_EQ(in.charAt(0), ScannerInput::endOfInput);
    EXPECT_EQ(in.text(1), "");
    // The whole display text stays readable by absolute offset.
    EXPECT_EQ(in.displayTextAt(8, 4), "B\nX1");
    EXPECT_EQ(in.displayTextAt(100, 4), "");
}

TEST_F(SourceInput, DirectiveForms) {
    const std::string d = dir.path() + "/";
    put("t.zel", "T");
    includeSearchPaths = {d};
    struct Row {
        const char* title;
        std::string content;
        std::string text;
    };
    for (const Row& r : std::vector<Row>{
             {"empty file", "", "\n"},
             {"included twice in a row", "#include \"t.zel\"\n#include \"t.zel\"\n", "T\nT\n\n"},
             {"no space before the name", "#include\"t.zel\"\n#include<t.zel>\n", "T\nT\n\n"},
             {"trailing blanks and CR", "#include <t.zel> \t \r\nA", "T\nA\n"},
             {"last line without LF", "A\n#include \"t.zel\"", "A\nT\n\n"},
             {"behind a CR behind a LF", "A\n\r#include \"t.zel\"\n", "A\n\rT\n\n"},
             {"ordinary text", "x #include \"t.zel\"\n\t#include \"t.zel\"\n #include <t.zel>\n#INCLUDE \"t.zel\"\n",
              "x #include \"t.zel\"\n\t#include \"t.zel\"\n #include <t.zel>\n#INCLUDE \"t.zel\"\n\n"},
             {"an absolute quoted name", "#include \"" + d + "t.zel\"\n", "T\n\n"},
         }) {
        put("m.zel", r.content);
        ScannerInputFile in;
        in.open(d + "m.zel");
        EXPECT_EQ(in.preprocessedText(), r.text) << r.title;
        EXPECT_EQ(in.positionOfOffset(0).line, 1u) << r.title;
    }
}

TEST_F(SourceInput, Errors) {
    const std::string d = dir.path() + "/";
    put("t.zel", "T");
    put("a.zel", "#include \"b.zel\"\n");
    put("b.zel", "B\n#include \"a.zel\"\n");
    put("s.zel", "#include <s.zel>\n");
    std::filesystem::create_directories(d + "sub");
    // A pipe without a writer: reading it would wait for ever.
    ASSERT_EQ(::mkfifo((d + "pipe").c_str(), 0600), 0);
    // Sparse: one byte beyond the bound on a source file.
    put("huge", "");
    std::filesystem::resize_file(d + "huge", (uint64_t(256) << 20) + 1);
    // Each within the bound, together beyond it.
    put("mid", "");
    std::filesystem::resize_file(d + "mid", uint64_t(2) << 20);
    put("big", "");
    std::filesystem::resize_file(d + "big", uint64_t(255) << 20);
    struct Row {
        const char* title;
        std::string content;
        std::vector<std::string> searchPaths;
        std::string error;
    };
    for (const Row& r : std::vector<Row>{
             {"recursion through another file",
              "#include \"a.zel\"\n",
              {},
              "Detected recursive inclusion in file '" + d + "a.zel'."},
             {"angled recursion", "#include <s.zel>\n", {d}, "Detected recursive inclusion in file 's.zel'."},
             {"no search path", "#include <t.zel>\n", {}, "Can not open file 't.zel'"},
             {"not in the search paths", "#include <nope.zel>\n", {d, d + "sub/"}, "Can not open file 'nope.zel'"},
             {"absolute angled",
              "#include <" + d + "t.zel>\n",
              {d},
              "Absolute path can not be combines with search path"},
             {"missing quoted", "#include \"nope.zel\"\n", {}, "Can not open file '" + d + "nope.zel'"},
             {"a directory", "#include \"sub\"\n", {}, "Can not open file '" + d + "sub'"},
             {"itself through ./", "#include \"./m.zel\"\n", {},
              "Detected recursive inclusion in file '" + d + "./m.zel'."},
             {"beyond the size bound", "#include \"huge\"\n", {},
              "File '" + d + "huge' exceeds the limit of 268435456 bytes of source text"},
             {"beyond the size bound with the includes expanded", "#include \"mid\"\n#include \"big\"\n", {},
              "Including file '" + d + "big' makes the source text exceed the limit of 268435456 bytes"},
             {"a device", "#include \"/dev/zero\"\n", {}, "Can not open file '/dev/zero'"},
             {"a pipe", "#include \"pipe\"\n", {}, "Can not open file '" + d + "pipe'"},
             {"comment behind", "#include \"t.zel\" // c\n", {}, "Invalid characters after #include directive."},
             {"tab before the name", "#include\t\"t.zel\"\n", {}, "Missing '\"' or '<' after #include."},
             {"nothing behind", "#include", {}, "Missing '\"' or '<' after #include."},
             {"angled closed by a quote", "#include <t.zel\"\n", {}, "Missing '>' at end of #include."},
             {"quoted closed by >", "#include \"t.zel>\n", {}, "Missing '\"' at end of #include."},
             {"name broken by the line end", "#include \"t.zel\n\"\n", {}, "Missing '\"' at end of #include."},
             {"angled name at the end", "#include <t.zel", {}, "Missing '>' at end of #include."},
         }) {
        includeSearchPaths = r.searchPaths;
        put("m.zel", r.content);
        ScannerInputFile in;
        EXPECT_EQ(openError(in, d + "m.zel"), r.error) << r.title;
    }
    // A relative top file is looked up in the search paths only.
    includeSearchPaths = {};
    ScannerInputFile in;
    EXPECT_EQ(openError(in, "m.zel"), "Can not open file 'm.zel'");
    includeSearchPaths = {"/nonexistent/", d};
    EXPECT_EQ(openError(in, "t.zel"), "no error");
    EXPECT_EQ(in.positionOfOffset(0).file.str(), "t.zel");
    // The classes of the errors.
    put("m.zel", "#include <" + d + "t.zel>\n");
    EXPECT_THROW(in.open(d + "m.zel"), ExceptionSemantic);
    EXPECT_THROW(in.open(d + "missing.zel"), ExceptionSyntax);
}
