// Encrypted sources: the format, the key file, damaged and foreign files,
// reading them through the source input with their text masked, and
// `zel secEncrypt=...` through the built binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "FrontendTestSupport.h"
#include "base/ExceptionKesto.h"
#include "frontend/EncryptedSource.h"
#include "frontend/Literals.h"
#include "frontend/ScannerInputFile.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using KwKestoTest::fileRead;
using KwKestoTest::fileWrite;
using KwKestoTest::zelRun;

namespace {

const std::string shippedKey = KESTO_TEST_DIR "/../etc/zelsource.key";

// Takes the bytes as numbers, so the string may hold zero bytes, at which construction from a
// plain literal would stop.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Reads the four-byte word number i, low byte first; word 4 is bytes 16 to 19, the seed of an
// encrypted file. The string must reach to the end of that word. The cast to uint8_t keeps bytes
// from 0x80 up from being sign-extended over the rest of the word.
uint32_t wordAt(const std::string& s, size_t i) {
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b)
        w = w << 8 | static_cast<uint8_t>(s[4 * i + b]);
    return w;
}

// Builds the 20-byte header as five words, low byte first: magic, version, lower and upper half of
// the length, seed. A length of 1 << 40, for example, gives a lower half of 0 and an upper half of
// 256.
std::string header(uint32_t version, uint64_t length, uint32_t seed) {
    std::string s;
    for (uint32_t w :
         {encryptedMagic, version, static_cast<uint32_t>(length), static_cast<uint32_t>(length >> 32), seed})
        for (int b = 0; b < 4; ++b)
            s += static_cast<char>(w >> (8 * b));
    return s;
}

// The error text a call raises, or "no error".
template <class F> std::string encryptedErrorOf(F f) {
    try {
        f();
    } catch (const ExceptionKesto& e) {
        // message() comes without the range that what() puts in front, so the texts expected here
        // lack the "?: " seen in the program's output.
        return e.message();
    }
    // Not a text that any expected message equals, so a call that should fail and does not is
    // reported.
    return "no error";
}

class EncryptedSource : public ::testing::Test {
protected:
    void SetUp() override {
        // The key directory is a global setting shared by all tests in the process; it is saved
        // here and put back in TearDown, so that later tests do not look in a deleted directory.
        savedKeyDirectory_ = sourceKeyDirectory;
        sourceKeyDirectory = dir.path();
        // The tests work on a copy of the key file, since one of them removes it. The copy has to
        // be in place before sourceKeyLoad looks for it in the directory set above.
        fileWrite(dir.file(sourceKeyFileName), fileRead(shippedKey));
        key = sourceKeyLoad("x.zel");
    }
    void TearDown() override { sourceKeyDirectory = savedKeyDirectory_; }

    KwKestoTest::TempDir dir;
    SourceKey key{};

private:
    std::string savedKeyDirectory_;
};

} // namespace

TEST_F(EncryptedSource, Format) {
    std::string e = encryptSourceWithKey("hello", key, 0x01020304);
    // The header takes 20 bytes, and the five bytes of text are filled up to two whole words, 8
    // bytes.
    ASSERT_EQ(e.size(), 28u);
    EXPECT_EQ(e.substr(0, 20), bytes({0xD2, 0xEE, 0x5E, 0x11, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
    // The keystream: xorshift128 seeded with the seed and the seed XOR each constant.
    uint32_t x = 0x01020304, y = x ^ key.constants[0], z = x ^ key.constants[1], w = x ^ key.constants[2];
    uint32_t stream[2];
    for (uint32_t& out : stream) {
        // One step of the generator gives one word, enough for four bytes of text. t must be taken
        // from the old x, because the next line moves the state along and overwrites it.
        uint32_t t = x ^ (x << key.shifts[0]);
        x = y, y = z, z = w;
        w = w ^ (w >> key.shifts[1]) ^ t ^ (t >> key.shifts[2]);
        out = w;
    }
    // The text begins at word 5, right behind the five header words. With the low byte first,
    // "hell" reads as 0x6C6C6568, the h being 0x68.
    EXPECT_EQ(wordAt(e, 5), 0x6C6C6568u ^ stream[0]); // "hell"
    EXPECT_EQ(wordAt(e, 6), 0x0000006Fu ^ stream[1]); // "o" and zero bits
    EXPECT_EQ(decryptSource(e, "x.zel"), "hello");
    // An empty text leaves just the header.
    EXPECT_EQ(encryptSourceWithKey("", key, 7).size(), 20u);
    EXPECT_EQ(decryptSource(encryptSourceWithKey("", key, 7), "x.zel"), "");
    // Every byte value, CR, LF and zero bytes survive, at every length.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    all += "\r\n\0\0";
    // The piece grows by one byte with each n, so the twelve rounds meet every remainder of the
    // length divided by 4 three times, each round with its own seed.
    for (size_t n = 0; n < 12; ++n)
        EXPECT_EQ(decryptSource(encryptSourceWithKey(all.substr(250 - n), key, static_cast<uint32_t>(n)), "x.zel"),
                  all.substr(250 - n));
    // Another key reads other text.
    SourceKey other = key;
    // A single changed bit in one constant alters the generator's starting state. Decryption does
    // not notice the wrong key: it returns different text and raises no error.
    other.constants[1] ^= 1;
    EXPECT_NE(decryptSourceWithKey(encryptSourceWithKey(all, key, 9), other, "x.zel"), all);
}

TEST_F(EncryptedSource, ForeignAndDamagedFiles) {
    // Not recognised: returned as they are, without a key.
    sourceKeyDirectory = dir.path() + "/none";
    // The first two begin with the magic bytes but are 7 and 10 bytes long, not a whole number of
    // four-byte words, and so count as plain text. The third has no magic at all.
    for (const std::string& plain :
         {bytes({0xD2, 0xEE, 0x5E, 0x11, 1, 0, 0}), bytes({0xD2, 0xEE, 0x5E, 0x11, 1, 0, 0, 0, 0, 0}),
          std::string("G01 X1\nG02 Y2\n")})
        EXPECT_EQ(decryptSource(plain, "p.zel"), plain);
    // Recognition does not look at the version: these eight bytes count as encrypted although
    // "abcd" is no version number that decryption accepts.
    EXPECT_TRUE(isEncryptedSource(bytes({0xD2, 0xEE, 0x5E, 0x11, 'a', 'b', 'c', 'd'})));
    struct Row {
        const char* title;
        std::string content;
        std::string error;
    };
    // All rows fail on the header alone, as no key file can be found at this point. The last row
    // puts its whole length into the upper half, so a reader that used only the lower word would
    // see 0 and miss the error.
    for (const Row& r : std::vector<Row>{
             {"short header", header(1, 0, 0).substr(0, 12),
              "Invalid encrypted file 'p.zel': the header is incomplete"},
             {"version", header(2, 0, 0), "Invalid encrypted file 'p.zel': unsupported format version 2"},
             {"length beyond the data", header(1, 17, 0),
              "Invalid encrypted file 'p.zel': stored length 17 does not fit its 0 bytes of data"},
             {"length beyond any text", header(1, uint64_t{1} << 40, 0) + std::string(8, 'x'),
              "Invalid encrypted file 'p.zel': stored length 1099511627776 does not fit its 8 bytes of data"},
         })
        EXPECT_EQ(encryptedErrorOf([&] { decryptSource(r.content, "p.zel"); }), r.error) << r.title;
    // The header is checked first; a sound file needs the key file.
    EXPECT_EQ(encryptedErrorOf([&] { decryptSource(header(1, 6, 0), "p.zel"); }),
              "Can not open key file '" + dir.path() + "/none/zelsource.key' needed for the encrypted source 'p.zel'");
    // A length a little beyond the data reads as zero bytes.
    EXPECT_EQ(decryptSourceWithKey(header(1, 6, 0), key, "p.zel"), std::string(6, '\0'));
    // Through the source input, a damaged include is an error naming it, not an empty text.
    sourceKeyDirectory = dir.path();
    // The stored length 4 matches the four bytes of data, which leaves the version as the only
    // thing wrong with this file.
    fileWrite(dir.file("v2.zel"), header(2, 4, 0) + "abcd");
    fileWrite(dir.file("main.zel"), "#include \"v2.zel\"\n");
    ScannerInputFile in;
    EXPECT_EQ(encryptedErrorOf([&] { in.open(dir.file("main.zel")); }),
              "Invalid encrypted file '" + dir.file("v2.zel") + "': unsupported format version 2");
}

TEST_F(EncryptedSource, KeyFile) {
    // Used only in the messages; the parser is given the content as a string, so no such file has
    // to exist.
    const std::string path = "/k/zelsource.key";
    const std::string good =
        "constant1 = 1\nconstant2=0x2 # two\n\n  constant3 = 0xFFFFFFFF\r\nshift1 = 11\nshift2 = 19\nshift3 = 8";
    SourceKey k = sourceKeyParse("# comment\n" + good, path);
    EXPECT_EQ(k.constants[1], 2u);
    EXPECT_EQ(k.constants[2], 0xFFFFFFFFu);
    EXPECT_EQ(k.shifts[2], 8u);
    struct Row {
        std::string content;
        std::string error;
    };
    // The number rows stand just outside the limits: 0x100000000 is one more than 32 bits hold,
    // and 0 and 32 enclose the shifts 1 to 31. Shifting a 32-bit word by 32 is undefined in C++,
    // and a first shift of 0 would make x ^ (x << 0) zero for every x.
    for (const Row& r : std::vector<Row>{
             {good + "\nconstant1", "Invalid key file '/k/zelsource.key': line 8 is not 'name = value'"},
             {good + "\nshift4 = 1", "Invalid key file '/k/zelsource.key': unknown name 'shift4'"},
             {good + "\nshift1 = 1", "Invalid key file '/k/zelsource.key': 'shift1' is given twice"},
             {"constant1 = 0x100000000",
              "Invalid key file '/k/zelsource.key': 'constant1' must be a number from 0 to 0xFFFFFFFF"},
             {"constant2 = -1",
              "Invalid key file '/k/zelsource.key': 'constant2' must be a number from 0 to 0xFFFFFFFF"},
             {"constant3 = 12x",
              "Invalid key file '/k/zelsource.key': 'constant3' must be a number from 0 to 0xFFFFFFFF"},
             {"shift1 = 0", "Invalid key file '/k/zelsource.key': 'shift1' must be a number from 1 to 31"},
             {"shift2 = 32", "Invalid key file '/k/zelsource.key': 'shift2' must be a number from 1 to 31"},
             {"shift3 =", "Invalid key file '/k/zelsource.key': 'shift3' must be a number from 1 to 31"},
             {"", "Invalid key file '/k/zelsource.key': 'constant1' is missing"},
             {"constant1 = 1\nconstant2 = 2\nconstant3 = 3\nshift1 = 1\nshift3 = 1",
              "Invalid key file '/k/zelsource.key': 'shift2' is missing"},
         })
        EXPECT_EQ(encryptedErrorOf([&] { sourceKeyParse(r.content, path); }), r.error) << r.content;
}

TEST_F(EncryptedSource, ReadThroughTheSourceInput) {
    fileWrite(dir.file("e.zel"), encryptSourceWithKey("secret key\r\nmore\n", key, 5));
    // The include stands inside a string literal, so that one token begins in plain text, runs
    // through the encrypted file and ends in plain text again.
    fileWrite(dir.file("main.zel"), "{x := 'a\n#include \"e.zel\"\nb';\n}\n");
    ScannerInputFile in;
    in.open(dir.file("main.zel"));
    // The input adds a newline behind the end of each file: one after the text of e.zel and one at
    // the very end.
    EXPECT_EQ(in.preprocessedText(), "{x := 'a\nsecret key\r\nmore\n\nb';\n}\n\n");
    // Masking replaces character for character and keeps the line ends, so offsets and columns are
    // the same in both texts.
    EXPECT_EQ(in.displayTextWhole(), "{x := 'a\n**********\r\n****\n\nb';\n}\n\n");
    // The nine characters of the first line are offsets 0 to 8, so e.zel starts at 9 and offset 14
    // is its column 6.
    SourcePosition p = in.positionOfOffset(14);
    EXPECT_EQ(p.file.str(), dir.file("e.zel"));
    EXPECT_EQ(p.column, 6u);
    EXPECT_EQ(p.encrypted, 1);
    EXPECT_EQ(in.positionOfOffset(26).encrypted, 1); // the "\n" behind the encrypted file
    // Offset 27 is the b of main.zel, the first character of plain text after the include.
    EXPECT_EQ(in.positionOfOffset(27).encrypted, 0);

    // A string that runs from plain text across the encrypted file is quoted
    // masked; plain tokens are quoted as they are.
    ZelScanner scanner(in, true);
    std::vector<std::string> quoted;
    for (Scanner::Token* t = scanner.next(); !t->isEnd(); t = scanner.next())
        quoted.push_back(t->messageText());
    // The string token is masked as a whole, including its plain ends 'a and b'. The braces give
    // no tokens, and the last two newlines arrive as one.
    EXPECT_EQ(quoted, (std::vector<std::string>{"x", ":=", "**\n**********\r\n****\n\n**", ";", "\n\n"}));
    // Literals quote masked text.
    EXPECT_EQ(encryptedErrorOf([] { parseIntegerLiteral("99999999999999999999", 10, true); }),
              "Invalid literal '********************'");
}

TEST_F(EncryptedSource, IncludeErrorsInEncryptedFilesHideTheName) {
    fileWrite(dir.file("e.zel"), encryptSourceWithKey("#include \"hidden.zel\"\n", key, 5));
    ScannerInputFile in;
    // The stars stand for the complete path: the directory plus the 11 characters of
    // "/hidden.zel".
    EXPECT_EQ(encryptedErrorOf([&] { in.open(dir.file("e.zel")); }),
              "Can not open file '" + std::string(dir.path().size() + 11, '*') + "'");
    // The key had been loaded before, in SetUp and for the first open, so this error shows that
    // each open reads the key file again. The outer file's own name is quoted unmasked.
    std::filesystem::remove(dir.file(sourceKeyFileName));
    EXPECT_EQ(encryptedErrorOf([&] { in.open(dir.file("e.zel")); }),
              "Can not open key file '" + dir.file(sourceKeyFileName) + "' needed for the encrypted source '" +
                  dir.file("e.zel") + "'");
}

TEST_F(EncryptedSource, SecEncryptThroughTheProgram) {
    const std::string plain = "G01 X1\n{ y := 'caf\xE9'; }\r\n";
    fileWrite(dir.file("p.zel"), plain);
    auto r = zelRun({"secEncrypt=p.zel", "workingdirectory=" + dir.path()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string first = fileRead(dir.file("p.zel.e"));
    // The text has 25 bytes, which fill seven words, so the file has 20 + 28 = 48 bytes.
    ASSERT_EQ(first.size(), 20 + (plain.size() + 3) / 4 * 4);
    // Compares magic, version and length; the seed in the last four header bytes is left out, as
    // it changes from run to run.
    EXPECT_EQ(first.substr(0, 16), header(1, plain.size(), 0).substr(0, 16));
    EXPECT_EQ(decryptSource(first, "p.zel.e"), plain);
    // The second run replaces the p.zel.e that the first one wrote.
    EXPECT_EQ(zelRun({"secEncrypt=p.zel", "workingdirectory=" + dir.path()}, dir.path()).exitCode, 0);
    std::string second = fileRead(dir.file("p.zel.e"));
    EXPECT_NE(wordAt(first, 4), wordAt(second, 4)) << "a new seed each time";
    EXPECT_EQ(decryptSource(second, "p.zel.e"), plain);
    // Read back as a program source.
    ScannerInputFile in;
    in.open(dir.file("p.zel.e"));
    EXPECT_EQ(in.preprocessedText(), plain + "\n");
    EXPECT_EQ(in.displayTextWhole(), "******\n****************\r\n\n");

    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // A directory with the name of the output file makes opening the output fail, although the
    // source d.zel can be read.
    std::filesystem::create_directories(dir.file("d.zel.e"));
    fileWrite(dir.file("d.zel"), "x");
    for (const Row& row : std::vector<Row>{
             {{"secEncrypt=missing.zel"}, "?: Can not open file 'missing.zel'\n"},
             {{"secEncrypt=p.zel", "workingdirectory=/nonexistent"},
              "?: Can not open key file '/nonexistent/zelsource.key' needed for the encrypted source 'p.zel'\n"},
             {{"secEncrypt=d.zel"}, "?: Can not open file 'd.zel.e'\n"},
         }) {
        std::vector<std::string> args = row.args;
        // Rows that give no working directory of their own get the test's directory, where the key
        // file lies.
        if (args.size() == 1)
            args.push_back("workingdirectory=" + dir.path());
        auto failed = zelRun(args, dir.path());
        EXPECT_EQ(failed.exitCode, 1) << row.err;
        EXPECT_EQ(failed.err, row.err);
    }
}
