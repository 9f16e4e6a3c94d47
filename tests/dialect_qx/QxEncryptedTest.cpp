// Literal errors in an encrypted file compiled as the dialect quote the
// literal masked, as they do in ZEL: the source text never reaches a message.
#include <gtest/gtest.h>

#include <string>

#include "base/ExceptionKesto.h"
#include "dialect_qx/QxCompile.h"
#include "frontend/EncryptedSource.h"
#include "frontend/ScannerInputFile.h"
#include "model/TypeSystem.h"
#include "support/ProcessRun.h"

using namespace KwKesto;

namespace {

const std::string shippedKey = KESTO_TEST_DIR "/../etc/zelsource.key";

class QxEncrypted : public ::testing::Test {
protected:
    void SetUp() override {
        initTypeSystem();
        saved_ = sourceKeyDirectory;
        sourceKeyDirectory = dir.path();
        KwKestoTest::fileWrite(dir.file(sourceKeyFileName), KwKestoTest::fileRead(shippedKey));
    }
    void TearDown() override { sourceKeyDirectory = saved_; }

    // The compile error of main.zelqx including the encrypted text.
    std::string errorOf(const std::string& secret) {
        KwKestoTest::fileWrite(dir.file("e.zelqx"),
                               encryptSourceWithKey(secret, sourceKeyLoad("e.zelqx"), 5));
        KwKestoTest::fileWrite(dir.file("main.zelqx"), "#include \"e.zelqx\"\n");
        ScannerInputFile input;
        input.open(dir.file("main.zelqx"));
        try {
            compileQxSource(input, nullptr, {});
        } catch (const ExceptionKesto& e) {
            return e.message();
        }
        return "no error";
    }

    KwKestoTest::TempDir dir;

private:
    std::string saved_;
};

} // namespace

TEST_F(QxEncrypted, LiteralErrorsQuoteMaskedText) {
    const struct {
        const char* secret;
        const char* message;
    } cases[] = {
        {"/99999999999999999999 G1 X1\n", "Invalid literal '********************'"},
        {"{ VAR x : LINT; END_VAR x := 99999999999999999999; }\n", "Invalid literal '********************'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.secret), c.message) << c.secret;
}
