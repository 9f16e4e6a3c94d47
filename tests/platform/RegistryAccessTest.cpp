// The registry's key and value functions: path rules, result codes, value
// decoding by type, enumeration and deletion with open handles.
#include "RegistryFixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

const KwRegHandle hklm = KW_HKEY_LOCAL_MACHINE;

// Registry in memory from the default document, without messages.
class RegistryAccessTest : public RegistryTest {
protected:
    void SetUp() override {
        // The base set-up drops any earlier instance and sets the temporary base directory, so it
        // has to come before the load.
        RegistryTest::SetUp();
        loadQuietly();
    }
    // A failed open is reported with its path but doesn't stop the test; the caller then gets 0.
    KwRegHandle open(const char* path) {
        KwRegHandle key = 0;
        EXPECT_EQ(KwRegOpenKey(hklm, path, 0, 0, &key), 0u) << path;
        return key;
    }
};

// Any non-zero result code comes back as "?", which is not the name of a key in these tests.
std::string keyName(KwRegHandle key, uint32_t index) {
    char name[64];
    uint32_t size = sizeof name;
    return KwRegEnumKey(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == 0 ? name : "?";
}

} // namespace

TEST_F(RegistryAccessTest, PathRules) {
    KwRegHandle a = open("Software\\Velmont\\Corvex3");
    // Names are matched without regard to case, and each open yields a handle of its own, even for
    // the same key.
    KwRegHandle b = open("software\\VELMONT\\corvex3");
    EXPECT_GE(a, 1u);
    EXPECT_NE(a, b);
    char version[8];
    uint32_t size = sizeof version;
    EXPECT_EQ(KwRegQueryValue(b, "currentversion", nullptr, nullptr, reinterpret_cast<uint8_t*>(version), &size), 0u);
    EXPECT_STREQ(version, "3.1");

    EXPECT_EQ(keyName(open("Software\\"), 0), "Velmont");
    // An empty part ends the path, so this opens Software and its first sub-key is Velmont. Had
    // the path gone on to Velmont, the answer would be Corvex3.
    EXPECT_EQ(keyName(open("Software\\\\Velmont"), 0), "Velmont"); // ends at Software

    KwRegHandle key = 0;
    // A path that is null, empty or starts with a backslash, or a null result pointer, is a bad
    // argument (87). An unknown handle or an absent root answers 1168, and a path that is not
    // found below a valid root answers 2.
    EXPECT_EQ(KwRegOpenKey(hklm, "\\Software", 0, 0, &key), 87u);
    EXPECT_EQ(KwRegOpenKey(hklm, "", 0, 0, &key), 87u);
    EXPECT_EQ(KwRegOpenKey(hklm, nullptr, 0, 0, &key), 87u);
    EXPECT_EQ(KwRegOpenKey(hklm, "Software", 0, 0, nullptr), 87u);
    EXPECT_EQ(KwRegOpenKey(0x1234, "Software", 0, 0, &key), 1168u);
    EXPECT_EQ(KwRegOpenKey(KW_HKEY_CURRENT_USER, "Software", 0, 0, &key), 1168u); // root absent from the document
    EXPECT_EQ(KwRegCloseKey(0x1234), 1168u);
    EXPECT_EQ(KwRegCloseKey(a), 0u);
    // Closing removed the handle, so a second close meets an unknown one.
    EXPECT_EQ(KwRegCloseKey(a), 1168u);
}

TEST_F(RegistryAccessTest, CreateAndOpenMissingKeys) {
    uint32_t subKeys = 0;
    // This handle is opened before the sub-keys exist and is used again at the end, where it must
    // show the new key.
    KwRegHandle ident = open("Ident");
    KwRegHandle key = 0;
    EXPECT_EQ(KwRegOpenKey(hklm, "Ident\\A\\B", 0, 0, &key), 2u);
    EXPECT_EQ(KwRegQueryInfoKey(ident, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              0u);
    // The failed open above must not have created any part of its path.
    EXPECT_EQ(subKeys, 0u);
    uint32_t disposition = 0;
    // Creation also makes the missing parent A. The disposition is 1 for a new key and 2 for one
    // that was already there.
    EXPECT_EQ(KwRegCreateKey(hklm, "Ident\\A\\B", 0, nullptr, 0, 0, nullptr, &key, &disposition), 0u);
    EXPECT_EQ(disposition, 1u);
    EXPECT_EQ(KwRegCreateKey(hklm, "ident\\a\\b", 0, nullptr, 0, 0, nullptr, &key, &disposition), 0u);
    EXPECT_EQ(disposition, 2u);
    // The second creation spelled the path in lower case but found the existing key, so the first
    // spelling stays.
    EXPECT_EQ(keyName(ident, 0), "A");
}

TEST_F(RegistryAccessTest, QuerySizesAndMultiStrings) {
    KwRegHandle corvex = open("Software\\Velmont\\Corvex3");
    uint8_t data[8];
    // The filler shows which bytes a call has written and which it has left alone.
    memset(data, 'x', sizeof data);
    uint32_t type = 0, size = 2;
    // CurrentVersion needs 4 bytes, three characters and the terminating NUL. With room for 2 the
    // call answers 234, still reports the type and the size needed, and copies nothing.
    EXPECT_EQ(KwRegQueryValue(corvex, "CurrentVersion", nullptr, &type, data, &size), 234u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, kwRegSz);
    EXPECT_EQ(data[0], 'x');
    size = 4;
    EXPECT_EQ(KwRegQueryValue(corvex, "CurrentVersion", nullptr, &type, data, &size), 0u);
    // Both strings are built with an explicit length so that the terminating NUL is compared too.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), std::string("3.1\0", 4));
    EXPECT_EQ(KwRegQueryValue(corvex, "CurrentVersion", nullptr, &type, nullptr, &size), 0u); // size only
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(KwRegQueryValue(corvex, "Missing", nullptr, &type, data, &size), 2u);
    EXPECT_EQ(KwRegQueryValue(corvex, nullptr, nullptr, &type, data, &size), 87u);
    EXPECT_EQ(KwRegQueryValue(corvex, "CurrentVersion", nullptr, &type, data, nullptr), 87u);

    // A multi-string is a run of NUL-terminated strings closed by one more NUL: "a" and "b" take 5
    // bytes.
    const uint8_t list[] = {'a', 0, 'b', 0, 0};
    EXPECT_EQ(KwRegSetValue(corvex, "List", 0, kwRegMultiSz, list, sizeof list), 0u);
    size = sizeof data;
    EXPECT_EQ(KwRegQueryValue(corvex, "List", nullptr, &type, data, &size), 0u);
    EXPECT_EQ(type, kwRegMultiSz);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(memcmp(data, list, 5), 0);
    // Too small: the strings that fit are copied.
    memset(data, 'x', sizeof data);
    // In 3 bytes "a" fits with its NUL, but "b" would need bytes 3 and 4, so the last byte keeps
    // its filler. The size still reports the full 5.
    size = 3;
    EXPECT_EQ(KwRegQueryValue(corvex, "List", nullptr, &type, data, &size), 234u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), std::string("a\0x", 3));
    // This list has no closing NULs and is refused. From here on the array's name hides the
    // fixture's open().
    const uint8_t open[] = {'a', 0, 'b', 'c'};
    EXPECT_EQ(KwRegSetValue(corvex, "Bad", 0, kwRegMultiSz, open, sizeof open), 87u);
    EXPECT_EQ(KwRegSetValue(corvex, nullptr, 0, kwRegSz, list, 1), 87u);
    EXPECT_EQ(KwRegSetValue(corvex, "x", 0, kwRegSz, nullptr, 1), 87u);
}

TEST_F(RegistryAccessTest, ValueDecodingByType) {
    // This replaces the instance loaded in SetUp, so keys must be opened after it. The root is
    // written in lower case here and is still found.
    fromXml("<KwRegistry><Key Name=\"hklm\"><Key Name=\"V\">"
            "<Value Name=\"hex\" Type=\"DW\">0x1A</Value>"
            "<Value Name=\"hash\" Type=\"DW\">#x1A</Value>"
            "<Value Name=\"upper\" Type=\"DW\">0X1A</Value>"
            "<Value Name=\"dec\" Type=\"DW\">4294967295</Value>"
            "<Value Name=\"bin\" Type=\"BIN\">0a1G</Value>"
            "<Value Name=\"binFirstBad\" Type=\"BIN\">G1ff</Value>"
            "<Value Name=\"binOdd\" Type=\"BIN\">abC</Value>"
            "<Value Name=\"sz\" Type=\"SZ\">text</Value>"
            "<Value Name=\"esz\" Type=\"E_SZ\"><![CDATA[%x%]]></Value>"
            "<Value Name=\"emptyList\" Type=\"M_SZ\"><MultiSz/></Value>"
            "<Value Name=\"noList\" Type=\"M_SZ\"/>"
            "<Value Name=\"qw\" Type=\"QW\">18446744073709551615</Value>"
            "<Value Name=\"untyped\">1</Value>"
            "<Value Name=\"odd\" Type=\"dw\">1</Value>"
            "</Key></Key></KwRegistry>");
    struct Case {
        const char* name;
        uint32_t rc, type, size;
        std::vector<uint8_t> bytes; // the first bytes of a buffer that held 0xEE
    };
    // Only the prefixes 0x and #x mark hexadecimal; 0X1A is read as decimal, stops at the X and
    // gives 0. A binary size is half the text's length rounded down, yet decoding stops at a bad
    // digit: 0a1G reports 2 bytes but writes only 0x0A. An empty MultiSz element yields two NULs,
    // a missing one yields no bytes. Type names are case-sensitive, so "dw" is refused with 5,
    // just like a missing type.
    const std::vector<Case> cases = {
        {"hex", 0, kwRegDword, 4, {26, 0, 0, 0}},
        {"hash", 0, kwRegDword, 4, {26, 0, 0, 0}},
        {"upper", 0, kwRegDword, 4, {0, 0, 0, 0}},
        {"dec", 0, kwRegDword, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"bin", 0, kwRegBinary, 2, {0x0A, 0xEE}},
        {"binFirstBad", 0, kwRegBinary, 2, {0x01, 0xEE}},
        {"binOdd", 0, kwRegBinary, 1, {0xAB, 0xEE}},
        {"sz", 0, kwRegSz, 5, {'t', 'e', 'x', 't', 0}},
        {"esz", 0, kwRegExpandSz, 4, {'%', 'x', '%', 0}},
        {"emptyList", 0, kwRegMultiSz, 2, {0, 0, 0xEE}},
        {"noList", 0, kwRegMultiSz, 0, {0xEE}},
        {"qw", 0, kwRegQword, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"untyped", 5, 0, 0, {0xEE}},
        {"odd", 5, 0, 0, {0xEE}},
    };
    KwRegHandle key = open("V");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data[16];
        memset(data, 0xEE, sizeof data);
        // Both start with values that no case expects, so even the zeros of the refused values
        // have to be written by the call.
        uint32_t type = 99, size = sizeof data;
        EXPECT_EQ(KwRegQueryValue(key, c.name, nullptr, &type, data, &size), c.rc);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // The comparison may reach past the reported size, which shows that the bytes behind the
        // value were left untouched.
        EXPECT_EQ(std::vector<uint8_t>(data, data + c.bytes.size()), c.bytes);
    }
    // A value without a Type attribute cannot be overwritten.
    const uint8_t one[4] = {1};
    EXPECT_EQ(KwRegSetValue(key, "untyped", 0, kwRegDword, one, 4), 2u);
}

TEST_F(RegistryAccessTest, EnumerationAndDescription) {
    fromXml("<KwRegistry><Key Name=\"HKLM\"><Key Name=\"E\">"
            "<Value Name=\"first\" Type=\"SZ\">12345678</Value>"
            "<Value Type=\"DW\">1</Value>"
            "<Value Name=\"second\" Type=\"DW\">2</Value>"
            "<Key Name=\"LongSubKeyName\"/><Key/>"
            "</Key><Key Name=\"Empty\"/></Key></KwRegistry>");
    KwRegHandle key = open("E");
    char name[32];
    uint32_t nameSize = sizeof name, type = 0;
    EXPECT_EQ(KwRegEnumValue(key, 1, name, &nameSize, nullptr, &type, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "second"); // the nameless value is skipped
    // On success the size returned is the name's length without its NUL.
    EXPECT_EQ(nameSize, 6u);
    nameSize = sizeof name;
    // 259 marks the end of the enumeration: only two of the three values have a name, so index 2
    // is already past it.
    EXPECT_EQ(KwRegEnumValue(key, 2, name, &nameSize, nullptr, &type, nullptr, nullptr), 259u);
    nameSize = 3;
    // "first" needs 6 bytes with its NUL. The call answers 234 and reports the length 5, so a
    // caller must add one before trying again.
    EXPECT_EQ(KwRegEnumValue(key, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), 234u);
    EXPECT_EQ(nameSize, 5u);
    nameSize = sizeof name;
    EXPECT_EQ(KwRegEnumValue(open("Empty"), 0, name, &nameSize, nullptr, &type, nullptr, nullptr), 259u);

    uint32_t subKeys, maxSubKey, values, maxValueName, maxData;
    EXPECT_EQ(KwRegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                &maxValueName, &maxData, nullptr, nullptr),
              0u);
    // The nameless sub-key counts as well.
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 14u);
    EXPECT_EQ(values, 3u); // counted with the nameless one
    EXPECT_EQ(maxValueName, 6u);
    // The longest data is the text of eight characters plus its NUL.
    EXPECT_EQ(maxData, 9u);

    nameSize = 4;
    EXPECT_EQ(KwRegEnumKey(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 234u);
    EXPECT_EQ(nameSize, 14u);
    nameSize = sizeof name;
    char className[4] = "xyz";
    uint32_t classSize = sizeof className;
    uint64_t lastWrite = 7;
    // Index 1 is the nameless key: unlike nameless values, keys without a name are enumerated,
    // with an empty name. The class always comes back empty here and the write time 0, which the
    // fillers "xyz" and 7 make visible.
    EXPECT_EQ(KwRegEnumKey(key, 1, name, &nameSize, nullptr, className, &classSize, &lastWrite), 0u);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(className, "");
    EXPECT_EQ(classSize, 0u);
    EXPECT_EQ(lastWrite, 0u);
    nameSize = sizeof name;
    classSize = 0;
    // The class is empty but still needs a byte for its NUL, so a class size of 0 answers 234 even
    // without a class buffer.
    EXPECT_EQ(KwRegEnumKey(key, 0, name, &nameSize, nullptr, nullptr, &classSize, nullptr), 234u);
    EXPECT_EQ(KwRegEnumKey(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 259u);
    nameSize = 0;
    // A name buffer of size 0 is a bad argument, not one that is merely too small.
    EXPECT_EQ(KwRegEnumKey(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 87u);
}

TEST_F(RegistryAccessTest, DeletionDetachesOpenHandles) {
    KwRegHandle velmont = open("Software\\Velmont");
    KwRegHandle software = open("Software");
    // Deleting a single key refuses one with sub-keys and leaves it in place, so the tree deletion
    // below still finds it.
    EXPECT_EQ(KwRegDeleteKey(hklm, "Software"), 5u); // has sub-keys
    EXPECT_EQ(KwRegDeleteKey(hklm, "Nothing"), 2u);
    EXPECT_EQ(KwRegDeleteTree(hklm, "Software"), 0u);
    KwRegHandle key;
    uint32_t size = 4;
    // Handles to keys in the deleted tree remain but no longer lead to a key, so using them
    // answers 1168 like an unknown handle.
    EXPECT_EQ(KwRegOpenKey(velmont, "Corvex3", 0, 0, &key), 1168u);
    EXPECT_EQ(KwRegQueryValue(software, "x", nullptr, nullptr, nullptr, &size), 1168u);
    EXPECT_EQ(KwRegDeleteTree(velmont, nullptr), 1168u);
    EXPECT_EQ(KwRegCloseKey(velmont), 0u); // still in the map, without its key

    // Without a path the key stays and loses what is below it.
    KwRegHandle ident = open("Ident");
    KwRegHandle sub;
    uint32_t disposition;
    ASSERT_EQ(KwRegCreateKey(ident, "Sub", 0, nullptr, 0, 0, nullptr, &sub, &disposition), 0u);
    EXPECT_EQ(KwRegDeleteTree(ident, nullptr), 0u);
    // The 9s make sure that the zeros checked below were written by the query.
    uint32_t subKeys = 9, values = 9;
    EXPECT_EQ(KwRegQueryInfoKey(ident, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(subKeys + values, 0u);
    // The handle to the removed sub-key is detached (1168), while `ident` still works and only
    // finds its value gone (2).
    EXPECT_EQ(KwRegDeleteValue(sub, "x"), 1168u);
    EXPECT_EQ(KwRegDeleteValue(ident, "DeviceType"), 2u);
    EXPECT_EQ(KwRegDeleteValue(ident, nullptr), 87u);
}

TEST_F(RegistryAccessTest, FileWithoutHklmAnswersBadHandle) {
    fromXml("<KwRegistry><Key Name=\"HKCU\"/></KwRegistry>");
    KwRegHandle key;
    EXPECT_EQ(KwRegOpenKey(hklm, "Software", 0, 0, &key), 1168u);
    // Without HKLM even the root that the document does hold can't be opened.
    EXPECT_EQ(KwRegOpenKey(KW_HKEY_CURRENT_USER, "Software", 0, 0, &key), 1168u);
}

TEST_F(RegistryAccessTest, WideQueryAndUnsupported) {
    KwRegHandle corvex = open("Software\\Velmont\\Corvex3");
    wchar_t text[8];
    // The size is given in bytes, not in wide characters.
    uint32_t type = 0, size = sizeof text;
    EXPECT_EQ(KwRegQueryValueW(corvex, L"CurrentVersion", nullptr, &type, text, &size), 0u);
    EXPECT_EQ(std::wstring(text), L"3.1");
    // A buffer too small for the value keeps nothing of what it held within
    // the size given.
    std::fill(std::begin(text), std::end(text), L'x');
    size = sizeof(wchar_t);
    // DeviceType holds "KW/BSD", which can't fit in one wide character. The part of the buffer
    // covered by the size is cleared, and text[1] beyond it stays as it was.
    EXPECT_EQ(KwRegQueryValueW(open("Ident"), L"DeviceType", nullptr, &type, text, &size), 234u);
    EXPECT_EQ(text[0], L'\0');
    EXPECT_EQ(text[1], L'x');
    size = 0;
    // A buffer with size 0 is a bad argument, whereas a null buffer asks only for the size.
    EXPECT_EQ(KwRegQueryValueW(corvex, L"CurrentVersion", nullptr, &type, text, &size), 87u);
    EXPECT_EQ(KwRegQueryValueW(corvex, L"CurrentVersion", nullptr, &type, nullptr, &size), 0u);
    // The size reported is 4, one for each character and the NUL, and not the number of bytes the
    // wide text takes.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(KwRegConnectRegistry(nullptr, hklm, nullptr), 50u);
    EXPECT_EQ(KwRegSaveKey(hklm, "x", nullptr), 50u);
}

// Concurrent first uses create one instance; handles are shared safely.
TEST_F(RegistryTest, ConcurrentFirstUseMakesOneInstance) {
    // This test uses the plain fixture, which loads nothing, so the threads themselves race to
    // create the instance. The file is written first so that any of them can load it.
    fileWrite(xmlPath(), defaultText());
    std::vector<std::thread> threads;
    // The vector has its full size from the start and each thread writes only its own slot, so no
    // lock is needed.
    std::vector<CKwRegistry*> seen(8, nullptr);
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // A round counts only if open, query, close and the value read all succeed, so 8
            // threads with 50 rounds must reach exactly 400.
            for (int i = 0; i < 50; ++i) {
                KwRegHandle key;
                char version[8] = {};
                uint32_t size = sizeof version;
                if (KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, "Software\\Velmont\\Corvex3", 0, 0, &key) == 0 &&
                    KwRegQueryValue(key, "CurrentVersion", nullptr, nullptr, reinterpret_cast<uint8_t*>(version),
                                    &size) == 0 &&
                    KwRegCloseKey(key) == 0 && std::string(version) == "3.1")
                    ++good;
            }
            seen[t] = CKwRegistry::Get(false, false);
        });
    // All threads must have ended before `seen` is read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, 400);
    for (CKwRegistry* r : seen)
        EXPECT_EQ(r, seen[0]);
}
