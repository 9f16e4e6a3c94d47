// System directories from the default registry: every kind, sizes and the
// slash rule, placeholders, the environment block and the getters.
#include "RegistryFixture.h"

#include "platform/SystemDirectories.h"

#include <cstring>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Checks how numbered directory kinds turn into paths taken from registry values, in the buffer,
// string, placeholder and environment block forms. SetUp runs the base fixture first, loads the
// registry and then derives d_, the base directory with its slash, on which most expected paths
// are built. Values changed through set() go into the same registry that the following lookups
// read. The order inside a test therefore matters, since a value set early also shapes the later
// checks.
class SystemDirectoriesTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        loadQuietly();
        d_ = base_ + "/";
    }
    // Creates the key if needed and stores the text with its NUL, hence size() + 1. A fatal
    // assertion here returns from this helper only, so the calling test goes on.
    void set(const char* path, const char* name, const std::string& value) {
        KwRegHandle key;
        ASSERT_EQ(KwRegCreateKey(KW_HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), 0u);
        ASSERT_EQ(KwRegSetValue(key, name, 0, kwRegSz, reinterpret_cast<const uint8_t*>(value.c_str()),
                                static_cast<uint32_t>(value.size() + 1)),
                  0u);
        KwRegCloseKey(key);
    }
    // Goes through the raw buffer form, where size is the capacity on entry and the length with
    // the NUL on return.
    std::string expand(const std::string& text) {
        char out[4096];
        uint64_t size = sizeof out;
        EXPECT_EQ(KwExpandSystemPaths(text.c_str(), out, &size, 1), 0u);
        EXPECT_EQ(size, strlen(out) + 1);
        return out;
    }
    std::string d_;
};

const char* const versionKey = "Software\\Velmont\\Corvex3\\3.1";
const char* const systemKey = "Software\\Velmont\\Corvex3\\System";

} // namespace

TEST_F(SystemDirectoriesTest, EveryKindWithTheDefaultRegistry) {
    struct Case {
        uint32_t kind;
        uint32_t rc;
        std::string path; // below the base directory
    };
    // Kinds 8 and 14 answer 4 here and succeed in SystemKeyAndPlcKinds once their values are set,
    // while 18, 21 and 1000 answer 5. Kinds 0 and 17 both give the base directory itself.
    const std::vector<Case> cases = {
        {0, 0, ""},          {1, 0, "Config/"},       {2, 0, "CustomConfig/"},        {3, 0, "Target/"},
        {4, 0, "System/"},   {5, 0, "Boot/"},         {6, 0, "Boot/Plc/"},             {7, 0, "Repository/"},
        {8, 4, ""},          {9, 4, ""},              {10, 0, "Target/Resource/"},     {11, 0, "Driver/"},
        {12, 0, "Driver/AutoInstall/"},               {13, 0, "Driver/AutoLoad/"},     {14, 4, ""},
        {15, 4, ""},         {16, 4, ""},             {17, 0, ""},                     {18, 5, ""},
        {19, 0, "Runtimes/"}, {20, 4, ""},            {21, 5, ""},                     {1000, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        char buffer[1024];
        uint64_t size = sizeof buffer;
        EXPECT_EQ(KwGetSystemPathEx(buffer, &size, c.kind, 0), c.rc);
        std::string path;
        // The string form folds the codes into true or false, so it must be true exactly where the
        // buffer form answers 0.
        EXPECT_EQ(KwGetSystemPathString(path, c.kind, 1, 0), c.rc == 0);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buffer), d_ + c.path);
            // The size counts the NUL: "Config/" for kind 1 gives d_.size() + 7 + 1.
            EXPECT_EQ(size, d_.size() + strlen(c.path.c_str()) + 1);
            EXPECT_EQ(path, d_ + c.path);
        } else {
            EXPECT_EQ(path, "");
        }
    }
}

TEST_F(SystemDirectoriesTest, SizesAndTheSlashRule) {
    uint64_t size = 0;
    EXPECT_EQ(KwGetSystemPathEx(nullptr, &size, 0, 0), 0u); // size only: path, NUL and a slash
    EXPECT_EQ(size, d_.size() + 2);
    char buffer[1024];
    size = 0;
    // A null buffer goes with size 0 and a real buffer with a size above 0; either mixture answers
    // 2.
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 0, 0), 2u);
    size = 10;
    EXPECT_EQ(KwGetSystemPathEx(nullptr, &size, 0, 0), 2u);

    // A value without its slash in a buffer of exactly its length and NUL.
    set(versionKey, "SystemDir", "/x/sys");
    // The old text ends in a slash, so a slash test on stale content would wrongly succeed.
    strcpy(buffer, "zz/");
    size = 7;
    // "/x/sys" has 6 characters and fits 7 bytes with its NUL, but the added slash needs an
    // eighth. The call answers 1, reports 8 and empties the buffer.
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 4, 0), 1u);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(buffer, "");
    std::string path;
    EXPECT_TRUE(KwGetSystemPathString(path, 4, 1, 0));
    EXPECT_EQ(path, "/x/sys/");
    // Too small for the value itself: nothing older in the buffer passes for it.
    strcpy(buffer, "zz/");
    // Four bytes cannot hold even the value, yet the reported need is still the full 8 with the
    // slash.
    size = 4;
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 4, 0), 1u);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(buffer, "");
    // A suffix that does not fit clears the buffer.
    size = d_.size() + 3;
    // The install path and its NUL fit in d_.size() + 3 bytes, the 13 characters of the suffix do
    // not. The reported size is path, NUL, suffix and one byte for a slash, even though this path
    // already ends in one.
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 2, 0), 1u); // InstallDir + "CustomConfig/"
    EXPECT_EQ(size, d_.size() + 1 + 13 + 1);
    EXPECT_STREQ(buffer, "");

    // At 1500 characters the value is longer than the 1024 byte buffers used above, so the string
    // form has to cope with any such length itself.
    std::string longPath(1500, 'p');
    set(versionKey, "DataDir", "/" + longPath);
    EXPECT_TRUE(KwGetSystemPathString(path, 17, 1, 0));
    EXPECT_EQ(path, "/" + longPath + "/");
    // Kind 2 now builds on DataDir and joins the suffix directly. No slash is put between them, so
    // a stored directory must bring its own.
    EXPECT_TRUE(KwGetSystemPathString(path, 2, 1, 0));
    EXPECT_EQ(path, "/" + longPath + "CustomConfig/");
}

TEST_F(SystemDirectoriesTest, SystemKeyAndPlcKinds) {
    set(systemKey, "UserPath3", "/u3");
    set(systemKey, "SysCtrlPath", "/sys/ctrl");
    set("Software\\Velmont\\Corvex3\\Plc", "BootDir", "/plc/boot/");
    std::string path;
    // The last argument picks the numbered value, here UserPath3. Kind 14 returns it as stored,
    // without the slash that kind 8 gains below.
    EXPECT_TRUE(KwGetSystemPathString(path, 14, 1, 3));
    EXPECT_EQ(path, "/u3");
    EXPECT_TRUE(KwGetSystemPathString(path, 8, 1, 0));
    EXPECT_EQ(path, "/sys/ctrl/");
    // The stored path already ends in a slash and gets no second one.
    EXPECT_TRUE(KwGetSystemPathString(path, 6, 1, 0));
    EXPECT_EQ(path, "/plc/boot/");
    char buffer[8];
    uint64_t size = sizeof buffer;
    // "/sys/ctrl" is 9 characters, which with NUL and slash makes the 11 bytes reported.
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 8, 0), 1u);
    EXPECT_EQ(size, 11u);
    ASSERT_EQ(KwRegDeleteTree(KW_HKEY_LOCAL_MACHINE, systemKey), 0u);
    size = sizeof buffer;
    // With the whole key gone the answer is 2, not the 4 that kind 8 gives with the default
    // registry.
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 8, 0), 2u);
    KwRegHandle key;
    EXPECT_EQ(KwOpenSystemKey(&key, 1), 3u);
    set("Software\\Velmont\\Corvex\\System", "UserPath0", "/old");
    // The system key is also looked for under a second path, and kind 14 then reads its value from
    // there.
    EXPECT_EQ(KwOpenSystemKey(&key, 1), 0u);
    EXPECT_TRUE(KwGetSystemPathString(path, 14, 1, 0));
    EXPECT_EQ(path, "/old");
}

TEST_F(SystemDirectoriesTest, Placeholders) {
    // The install path is replaced at each place it occurs.
    EXPECT_EQ(expand("%KW_INSTALLPATH%a;%KW_INSTALLPATH%b"), d_ + "a;" + d_ + "b");
    // The last two placeholders have no value behind them and stay in the text unchanged.
    EXPECT_EQ(expand("%KW_CONFIGPATH%|%KW_CUSTOMCONFIGPATH%|%KW_TARGETPATH%|%KW_SYSTEMPATH%|%KW_BOOTPRJPATH%|"
                     "%KW_RESOURCEPATH%|%KW_REPOSITORYPATH%|%KW_DRIVERPATH%|%KW_DRIVERAUTOINSTALLPATH%|"
                     "%KW_DRIVERAUTOLOADPATH%|%KW_SYSSRVEXEPATH%|%KW_USERPATH1%"),
              d_ + "Config/|" + d_ + "CustomConfig/|" + d_ + "Target/|" + d_ + "System/|" + d_ + "Boot/|" + d_ +
                  "Target/Resource/|" + d_ + "Repository/|" + d_ + "Driver/|" + d_ + "Driver/AutoInstall/|" + d_ +
                  "Driver/AutoLoad/|%KW_SYSSRVEXEPATH%|%KW_USERPATH1%");
    set(systemKey, "UserPath3", "/u3");
    // Unlike the install path, a numbered user path is replaced at its first place only.
    EXPECT_EQ(expand("<%KW_USERPATH3%><%KW_USERPATH3%>"), "</u3><%KW_USERPATH3%>");
    // A user path placeholder without a digit stays, and it also keeps the valid one after it from
    // being expanded.
    EXPECT_EQ(expand("%KW_USERPATH%x%KW_USERPATH3%"), "%KW_USERPATH%x%KW_USERPATH3%");
    EXPECT_EQ(expand("%KW_USERPATH3"), "%KW_USERPATH3");

    char small[4];
    uint64_t size = sizeof small;
    EXPECT_EQ(KwExpandSystemPaths("%KW_INSTALLPATH%", small, &size, 1), 234u);
    // The size needed is text plus NUL. No byte is added for a slash, unlike in KwGetSystemPathEx.
    EXPECT_EQ(size, d_.size() + 1);

    uint64_t blockSize = 0;
    char* block = KwGetSystemPathEnvironment(0, 1, &blockSize);
    ASSERT_NE(block, nullptr);
    std::vector<std::string> entries;
    // The block is a run of NUL-terminated entries closed by an empty one, which ends the loop.
    for (const char* p = block; *p; p += strlen(p) + 1)
        entries.push_back(p);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0], "%KW_INSTALLPATH%=" + d_);
    EXPECT_EQ(entries[9], "%KW_DRIVERAUTOINSTALLPATH%=" + d_ + "Driver/AutoInstall/");
    // Starts at 1 for the NUL that closes the block; each entry then adds its own length and NUL.
    uint64_t total = 1;
    for (const std::string& e : entries)
        total += e.size() + 1;
    EXPECT_EQ(blockSize, total);
    KwFreeSystemPathEnvironment(block);
    block = KwGetSystemPathEnvironment(2, 1, &blockSize);
    EXPECT_EQ(blockSize, 2u);
    // The explicit length is needed on both sides, since a plain C string would stop at the first
    // NUL and compare nothing.
    EXPECT_EQ(std::string(block, 2), std::string("\0\0", 2));
    KwFreeSystemPathEnvironment(block);
}

TEST_F(SystemDirectoriesTest, GettersAndSetters) {
    COsString dir;
    EXPECT_TRUE(KwGetTargetDir(dir));
    EXPECT_STREQ(dir, (d_ + "Target/").c_str());
    EXPECT_TRUE(KwGetInstallDir(dir));
    EXPECT_STREQ(dir, d_.c_str());
    // This getter fails without a DataDir value, although kind 17 answers the base directory in
    // the same state.
    EXPECT_FALSE(KwGetDataDir(dir));
    EXPECT_TRUE(KwGetRepositoryDir(dir)); // fallback: InstallDir and the suffix
    // The fallback suffix ends in a backslash, where kind 7 gives "Repository/".
    EXPECT_STREQ(dir, (d_ + "Repository\\").c_str());
    EXPECT_FALSE(KwGetDriverAutoInstallDir(dir));
    // Expands in place, and two placeholders that touch, as in "%%", are still told apart.
    COsString text("%KW_TARGETPATH%x%KW_CONFIGPATH%%KW_USERPATH1%");
    KwExpandSystemPathsString(text);
    EXPECT_STREQ(text, (d_ + "Target/x" + d_ + "Config/%KW_USERPATH1%").c_str());

    EXPECT_EQ(KwSetSystemPath("/boot", 5, 0, 0), 0u);
    EXPECT_EQ(KwSetSystemPath("/u7", 14, 0, 7), 0u);
    // Kind 3 can be read but not set.
    EXPECT_EQ(KwSetSystemPath("/x", 3, 0, 0), 5u);
    std::string path;
    EXPECT_TRUE(KwGetSystemPathString(path, 5, 1, 0));
    // The slash is added on reading, so "/boot" comes back as "/boot/", while the user path below
    // comes back as it was set.
    EXPECT_EQ(path, "/boot/");
    EXPECT_TRUE(KwGetSystemPathString(path, 14, 1, 7));
    EXPECT_EQ(path, "/u7");

    char buffer[64];
    EXPECT_EQ(KwGetVersionKeyPath(buffer, sizeof buffer, "\\Plc"), 0u);
    EXPECT_STREQ(buffer, "Software\\Velmont\\Corvex3\\3.1\\Plc");
    EXPECT_EQ(KwGetVersionKeyPath(buffer, 10, nullptr), 234u);
    COsString baseDir;
    EXPECT_EQ(KwGetBaseDir(baseDir), 1);
    EXPECT_STREQ(baseDir, base_.c_str());

    // A CurrentVersion of ten characters or more makes no version key.
    set("Software\\Velmont\\Corvex3", "CurrentVersion", "1234567890");
    // "1234567890" is exactly ten characters, the shortest length refused.
    EXPECT_FALSE(KwGetSystemPathString(path, 17, 1, 0));
    uint64_t size = sizeof buffer;
    EXPECT_EQ(KwGetSystemPathEx(buffer, &size, 17, 0), 3u);
    // The getters then read the product key itself.
    EXPECT_FALSE(KwGetInstallDir(dir));
    set("Software\\Velmont\\Corvex3", "InstallDir", "/product");
    EXPECT_TRUE(KwGetInstallDir(dir));
    // A path without a closing separator gets a backslash here, while d_ above kept its slash.
    EXPECT_STREQ(dir, "/product\\");
}

TEST_F(SystemDirectoriesTest, Impersonation) {
    char user[16], password[16], domain[16];
    uint32_t userSize = sizeof user, passwordSize = sizeof password, domainSize = sizeof domain;
    // The odd start value shows that the flag is cleared even when the call fails.
    uint8_t enabled = 9;
    EXPECT_EQ(KwGetImpersonation(user, &userSize, password, &passwordSize, domain, &domainSize, &enabled), 2u);
    EXPECT_EQ(enabled, 0);
    set(systemKey, "ImpersonateUserName", "op");
    set(systemKey, "ImpersonatePassword", "pw");
    set(systemKey, "ImpersonateUserDomain", "dom");
    KwRegHandle key;
    ASSERT_EQ(KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, systemKey, 0, 0, &key), 0u);
    const uint32_t on = 1;
    // Written directly because set() stores strings only, and this value is a 4 byte number.
    KwRegSetValue(key, "ImpersonatedFileAccess", 0, kwRegDword, reinterpret_cast<const uint8_t*>(&on), 4);
    // The first call received this size by address, so the full capacity is given again.
    userSize = sizeof user;
    EXPECT_EQ(KwGetImpersonation(user, &userSize, password, &passwordSize, domain, &domainSize, &enabled), 0u);
    EXPECT_EQ(enabled, 1);
    EXPECT_STREQ(user, "op");
    EXPECT_STREQ(domain, "dom");
}

TEST_F(SystemDirectoriesTest, RegistryPaths) {
    char paths[7][1024];
    KwGetRegistryPaths(paths);
    EXPECT_EQ(std::string(paths[0]), base_ + "/KwRegistry.xml");
    EXPECT_EQ(std::string(paths[1]), base_ + "/KwRegistry.bak");
    EXPECT_EQ(std::string(paths[6]), base_ + "/Driver/AutoLoad/");
    KwRegSetDriverAutoLoadDir("/drivers");
    KwGetRegistryPaths(paths);
    // The rows were filled before this call, so row 6 still shows the override when it is
    // compared. The override also gained a closing slash.
    KwRegSetDriverAutoLoadDir(nullptr);
    EXPECT_EQ(std::string(paths[6]), "/drivers/");
}
