// The registry file: defaults with and without a file, the exact bytes
// written before and after each change, the broken file set aside, and a
// save interrupted between writing and renaming.
#include "RegistryFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Reads a text value and turns each failure into text as well, so a mismatch in EXPECT_EQ shows
// what went wrong. A key that will not open gives "<no key>"; a failed query gives its code in
// angle brackets, so code 2 would read "<2>". The key is closed before the result is examined,
// which releases the handle on both outcomes.
std::string querySz(KwRegHandle root, const char* path, const char* name) {
    KwRegHandle key = 0;
    if (KwRegOpenKey(root, path, 0, 0, &key) != 0)
        return "<no key>";
    // Zero filling keeps shorter text terminated whatever the query writes after it. The size goes
    // in as the capacity of the buffer.
    char buffer[256] = {};
    uint32_t size = sizeof buffer;
    const uint32_t rc = KwRegQueryValue(key, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size);
    KwRegCloseKey(key);
    if (rc == 0)
        return buffer;
    std::string code = std::to_string(rc);
    code.insert(0, 1, '<');
    code.push_back('>');
    return code;
}

// Changes the first occurrence of the searched text. If there is none, the test records a failure
// and gets the text back unchanged, so an expectation that no longer fits the default document is
// reported here as well as in the byte comparison. The text is taken by value, so the caller's
// copy stays as it was.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

} // namespace

// The missing file is reported on standard error; standard output stays the program's.
TEST_F(RegistryTest, NoFileReadOnlyServesDefaultsInMemory) {
    // Both captures have to start before the first query, because that access is the one expected
    // to print the notice.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(querySz(KW_HKEY_LOCAL_MACHINE, "Software\\Velmont\\Corvex3", "CurrentVersion"), "3.1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), registryMissingNotice);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(querySz(KW_HKEY_LOCAL_MACHINE, "Ident", "DeviceType"), "KW/BSD");
    EXPECT_FALSE(CKwRegistry::Get(false, false)->writable());
    CKwRegistry::Get(true, false);
    EXPECT_FALSE(std::filesystem::exists(xmlPath()));
    // Counting directory entries is stricter than looking for the registry file: a backup or a
    // temporary file left behind would fail here too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base_), {}), 0);
}

// Opening for writing is enough to create the file; no KwRegSave is called before the bytes are
// compared.
TEST_F(RegistryTest, NoFileWritableWritesTheDefaultDocument) {
    ASSERT_NE(openWritable(), nullptr);
    EXPECT_EQ(fileRead(xmlPath()), defaultText());
    // Loading the written file again changes nothing and saves nothing.
    CKwRegistry::Get(true, false);
    // A rewrite with identical bytes would not show in the contents. The time stamp is therefore
    // set to the epoch of the file clock, a value a fresh write would not leave, and compared
    // after the instance has been opened and dropped again.
    std::filesystem::last_write_time(xmlPath(), std::filesystem::file_time_type{});
    ASSERT_NE(KwRegOpenWritable(), nullptr);
    EXPECT_FALSE(CKwRegistry::Get(false, false)->dirty());
    CKwRegistry::Get(true, false);
    EXPECT_EQ(std::filesystem::last_write_time(xmlPath()), std::filesystem::file_time_type{});
}

// Each change starts from the default file and is saved with KwRegSave.
TEST_F(RegistryTest, EachChangeWritesExactBytes) {
    // One table row: the change answers 0 on success, and expected derives the whole file from the
    // default text, so untouched parts are compared as well.
    struct Case {
        const char* what;
        std::function<uint32_t()> change;
        std::function<std::string(const std::string&)> expected;
    };
    // Sets a value below a key that must already exist, since the key is opened and not created.
    // The first code other than 0 is handed back, so a failed open is not hidden by the later
    // call. Numbers are passed as raw bytes, lowest first.
    auto set = [](const char* path, const char* name, uint32_t type, std::vector<uint8_t> data) {
        KwRegHandle key;
        uint32_t rc = KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, path, 0, 0, &key);
        if (rc == 0)
            rc = KwRegSetValue(key, name, 0, type, data.data(), static_cast<uint32_t>(data.size()));
        return rc;
    };
    // Each of these strings is a complete line with its tabs and line end. Appending to it
    // therefore inserts new lines right after it without disturbing the neighbours.
    const std::string deviceType = "\t\t\t<Value Name=\"DeviceType\" Type=\"SZ\">KW/BSD</Value>\r\n";
    const std::string currentVersion = "\t\t\t\t\t<Value Name=\"CurrentVersion\" Type=\"SZ\">3.1</Value>\r\n";
    const std::vector<Case> cases = {
        {"BIN appended to a key without sub-keys",
         [&] { return set("Ident", "Raw", kwRegBinary, {0x0A, 0xFF, 0x00}); },
         [&](const std::string& t) {
             // Each byte becomes two upper-case digits with leading zeros kept: 0x0A, 0xFF, 0x00
             // are written as 0AFF00.
             return replaced(t, deviceType, deviceType + "\t\t\t<Value Name=\"Raw\" Type=\"BIN\">0AFF00</Value>\r\n");
         }},
        {"DW inserted before the first sub-key",
         [&] { return set("Software\\Velmont\\Corvex3", "Count", kwRegDword, {42, 0, 0, 0}); },
         [&](const std::string& t) {
             // The new value follows the key's existing value, so values stay together ahead of
             // the sub-keys. The bytes 42, 0, 0, 0 are the number 42.
             return replaced(t, currentVersion,
                             currentVersion + "\t\t\t\t\t<Value Name=\"Count\" Type=\"DW\">42</Value>\r\n");
         }},
        {"QW", [&] { return set("Ident", "Big", kwRegQword, {0, 0, 0, 0, 1, 0, 0, 0}); },
         [&](const std::string& t) {
             // The fifth byte is 1, which stands for 1 shifted left by 32 bits, or 4294967296. A
             // value cut to 32 bits would be written as 0.
             return replaced(t, deviceType,
                             deviceType + "\t\t\t<Value Name=\"Big\" Type=\"QW\">4294967296</Value>\r\n");
         }},
        {"M_SZ", [&] { return set("Ident", "List", kwRegMultiSz, {'a', 0, 'b', 0, 0}); },
         [&](const std::string& t) {
             // The data holds "a" and "b", each with its terminator, and one more zero that ends
             // the list. That closing zero must not turn into a third, empty Sz element.
             return replaced(t, deviceType,
                             deviceType + "\t\t\t<Value Name=\"List\" Type=\"M_SZ\">\r\n"
                                          "\t\t\t\t<MultiSz>\r\n"
                                          "\t\t\t\t\t<Sz>a</Sz>\r\n"
                                          "\t\t\t\t\t<Sz>b</Sz>\r\n"
                                          "\t\t\t\t</MultiSz>\r\n"
                                          "\t\t\t</Value>\r\n");
         }},
        {"an SZ value overwritten as DW keeps its place and name",
         [&] { return set("Ident", "devicetype", kwRegDword, {7, 0, 0, 0}); },
         [&](const std::string& t) {
             // The value is found although the case of its name differs, and the spelling already
             // in the file wins over the one passed in.
             return replaced(t, deviceType, "\t\t\t<Value Name=\"DeviceType\" Type=\"DW\">7</Value>\r\n");
         }},
        {"keys created as empty elements",
         [&] {
             // One call has to create both missing levels. Success needs code 0 and disposition 1;
             // anything else becomes 99, so the common check against 0 in the loop covers both.
             KwRegHandle key;
             uint32_t disposition = 0;
             const uint32_t rc =
                 KwRegCreateKey(KW_HKEY_LOCAL_MACHINE, "Ident\\New\\Sub", 0, nullptr, 0, 0, nullptr, &key, &disposition);
             return rc == 0 && disposition == 1 ? 0u : 99u;
         },
         [&](const std::string& t) {
             return replaced(t, deviceType,
                             deviceType + "\t\t\t<Key Name=\"New\">\r\n\t\t\t\t<Key Name=\"Sub\" />\r\n\t\t\t</Key>\r\n");
         }},
        {"value deleted",
         [&] {
             KwRegHandle key;
             KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, "Ident", 0, 0, &key);
             return KwRegDeleteValue(key, "DEVICETYPE");
         },
         [&](const std::string& t) {
             // DeviceType is the key's only value, so the element without content collapses to the
             // self-closing form.
             return replaced(t, "\t\t<Key Name=\"Ident\">\r\n" + deviceType + "\t\t</Key>\r\n",
                             "\t\t<Key Name=\"Ident\" />\r\n");
         }},
        {"key without sub-keys deleted",
         [&] { return KwRegDeleteKey(KW_HKEY_LOCAL_MACHINE, "Ident"); },
         [&](const std::string& t) { return replaced(t, "\t\t<Key Name=\"Ident\">\r\n" + deviceType + "\t\t</Key>\r\n", ""); }},
        {"tree deleted",
         [&] { return KwRegDeleteTree(KW_HKEY_LOCAL_MACHINE, "Software\\Velmont"); },
         [&](const std::string& t) {
             // Cuts from the start of the Software element to the start of Ident, which relies on
             // Software standing directly before Ident in the default document. Software itself
             // remains, now empty, because the deletion names its child Velmont.
             const size_t from = t.find("\t\t<Key Name=\"Software\">");
             const size_t to = t.find("\t\t<Key Name=\"Ident\">");
             return t.substr(0, from) + "\t\t<Key Name=\"Software\" />\r\n" + t.substr(to);
         }},
    };
    // The order matters: the file is reset before the instance loads it, and the instance is
    // dropped at the end so that the next case does not start from changed data. The dirty check
    // sits between change and save to show that the change alone marks the instance as unsaved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileWrite(xmlPath(), defaultText());
        ASSERT_NE(KwRegOpenWritable(), nullptr);
        EXPECT_EQ(fileRead(xmlPath()), defaultText());
        EXPECT_EQ(c.change(), 0u);
        EXPECT_TRUE(CKwRegistry::Get(false, false)->dirty());
        EXPECT_EQ(KwRegSave(), 1);
        EXPECT_EQ(fileRead(xmlPath()), c.expected(defaultText()));
        CKwRegistry::Get(true, false);
    }
}

// The deletion succeeds on the instance in memory, while the save answers 0 and dropping the
// instance writes nothing either.
TEST_F(RegistryTest, ReadOnlyChangesStayInMemory) {
    fileWrite(xmlPath(), defaultText());
    EXPECT_EQ(KwRegDeleteKey(KW_HKEY_LOCAL_MACHINE, "Ident"), 0u);
    EXPECT_EQ(KwRegSave(), 0);
    CKwRegistry::Get(true, false);
    EXPECT_EQ(fileRead(xmlPath()), defaultText());
}

// The defaults must replace the broken content completely. The key "Oops" can be read before the
// text breaks off, so finding it would mean that a half-loaded tree was being served.
TEST_F(RegistryTest, BrokenFileReadOnlyIsLeftAlone) {
    const std::string broken = "<KwRegistry><Key Name=\"HKLM\"><Key Name=\"Oops\">";
    fileWrite(xmlPath(), broken);
    testing::internal::CaptureStderr();
    EXPECT_EQ(querySz(KW_HKEY_LOCAL_MACHINE, "Ident", "DeviceType"), "KW/BSD");
    EXPECT_EQ(querySz(KW_HKEY_LOCAL_MACHINE, "Oops", "x"), "<no key>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load Corvex registry(14).\n");
    CKwRegistry::Get(true, false);
    EXPECT_EQ(fileRead(xmlPath()), broken);
    EXPECT_FALSE(std::filesystem::exists(file("KwRegistry.bak")));
}

TEST_F(RegistryTest, BrokenFileWritableBecomesTheBackup) {
    const std::string broken = "<KwRegistry><Key Name=\"HKLM\">\r\n<Value Name=\"x\" Type=\"SZ\">&bad;</Value>";
    // The older backup is itself unreadable, which is why it may be overwritten by the newly
    // broken file.
    fileWrite(file("KwRegistry.bak"), "<KwRegistry><Key"); // an older broken backup
    fileWrite(xmlPath(), broken);
    std::string out;
    ASSERT_NE(openWritable(&out), nullptr);
    // Searching backwards from position 0 tests for a prefix, which leaves the number in the
    // message open.
    EXPECT_EQ(out.rfind("Failed to load Corvex registry(", 0), 0u) << out;
    EXPECT_EQ(fileRead(file("KwRegistry.bak")), broken);
    EXPECT_EQ(fileRead(xmlPath()), defaultText());
}

// Here the existing backup can be parsed, so it has to survive, and the broken file is kept under
// the .bad name instead.
TEST_F(RegistryTest, BrokenFileNeverReplacesAGoodBackup) {
    const std::string good = "<KwRegistry><Key Name=\"HKLM\"><Key Name=\"Kept\" /></Key></KwRegistry>";
    const std::string broken = "<KwRegistry><Key Name=\"HKLM\">";
    fileWrite(file("KwRegistry.bak"), good);
    fileWrite(xmlPath(), broken);
    ASSERT_NE(openWritable(), nullptr);
    EXPECT_EQ(fileRead(file("KwRegistry.bak")), good);
    EXPECT_EQ(fileRead(file("KwRegistry.bad")), broken);
    EXPECT_EQ(fileRead(xmlPath()), defaultText());
}

// A child process dies after writing the new file and before renaming it.
TEST_F(RegistryTest, CrashBeforeRenameLeavesTheOldFileWhole) {
    fileWrite(xmlPath(), defaultText());
    // The child works on its own copy of the memory, so neither the hook nor the deletion reaches
    // the parent. The two share the directory on disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the process at once, without destructors or exit handlers that could tidy up
        // the files. Code 3 proves that the save reached the hook; code 0 below means that it
        // never did.
        KwRegSetSaveHook([](const char*) { _exit(3); });
        if (KwRegOpenWritable() && KwRegDeleteTree(KW_HKEY_LOCAL_MACHINE, "Software") == 0)
            KwRegSave();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(fileRead(xmlPath()), defaultText());
    // The written new file is left beside it, whole, under a temporary name.
    int others = 0;
    // The prefix ends with a dot, so KwRegistry.xml itself is not counted.
    for (const auto& entry : std::filesystem::directory_iterator(base_))
        if (entry.path().filename().string().rfind("KwRegistry.xml.", 0) == 0) {
            ++others;
            EXPECT_EQ(fileRead(entry.path()).find("Software"), std::string::npos);
        }
    EXPECT_EQ(others, 1);
}

namespace {
// The uninitialise a save starts on another thread, and whether it ended
// while the save still ran.
std::thread* uninitialiser = nullptr;
// Atomic because the uninitialising thread writes it while the saving thread polls it inside the
// hook.
std::atomic<bool> uninitialised{false};
std::atomic<bool> uninitialisedDuringSave{false};
} // namespace

// Saving, flushing and reading the file back keep the instance: a
// concurrent uninitialise frees it only when they are done.
TEST_F(RegistryTest, UninitialiseWaitsForSaveFlushAndFileText) {
    // Each operation must reach the save hook, the flush and the file text included; otherwise no
    // thread is started and the check for one fails.
    const std::function<bool()> operations[] = {
        [] { return KwRegSave() == 1; },
        [] { return KwRegFlush() == 0; },
        [] {
            COsString text;
            return KwRegGetFileText(text) == 1 && text.GetLength() != 0;
        },
    };
    for (const auto& operation : operations) {
        testing::internal::CaptureStdout();
        CKwRegistry* const registry = KwRegOpenWritable();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(registry, nullptr);
        uninitialised = false;
        // The hook captures nothing and passes its results through the variables above.
        KwRegSetSaveHook([](const char*) {
            uninitialiser = new std::thread([] {
                KwRegUninitialize();
                uninitialised = true;
            });
            // Waits at most 20 times 10 ms. The limit is essential: the uninitialise is expected
            // to block until the save ends, and the save cannot end before this hook returns, so
            // an unlimited wait would deadlock.
            for (int i = 0; i < 20 && !uninitialised; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            uninitialisedDuringSave = uninitialised.load();
        });
        EXPECT_TRUE(operation());
        // The hook is removed first so that later saves start no further thread. Joining then
        // guarantees that the uninitialise has finished before its flag is checked.
        KwRegSetSaveHook(nullptr);
        ASSERT_NE(uninitialiser, nullptr);
        uninitialiser->join();
        delete uninitialiser;
        uninitialiser = nullptr;
        EXPECT_FALSE(uninitialisedDuringSave);
        EXPECT_TRUE(uninitialised);
        // The round has uninitialised the registry, so it is set up again for the next operation.
        KwRegInitialize();
    }
}

TEST_F(RegistryTest, FileTextAfterSave) {
    COsString text;
    EXPECT_EQ(KwRegGetFileText(text), 0); // no instance yet
    ASSERT_NE(openWritable(), nullptr);
    EXPECT_EQ(KwRegGetFileText(text), 1);
    EXPECT_EQ(std::string(text), defaultText());
    // Success is 0 here, while KwRegSave and KwRegGetFileText report it as 1.
    EXPECT_EQ(KwRegFlush(), 0);
}
