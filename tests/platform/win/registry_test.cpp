/*
 * Exercises the registry calls against a store that lives in one file, with a fresh temporary
 * folder for each test. Closing a key saves the tree, and reloadRegistry() makes the following
 * calls start from what the file holds, so the pair stands in for one process ending and another
 * starting. The later tests interfere with that path: a save cut short, a damaged file, a rename
 * that cannot succeed. The last one covers a processor key built from text instead of the stored
 * tree. The small helpers in the fixture wrap the raw calls, and handles they return are closed by
 * the tests.
 */
#include "platform/win/registry.h"
#include "platform/win/report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace platform;

class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer,
        // and pattern holds the real folder afterwards.
        std::string pattern = testing::TempDir() + "regXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Neither cfg nor ulmgard exists yet, so the first save has to create the folders itself.
        file_ = dir_ + "/cfg/ulmgard/registry.dat";
        setRegistryFile(file_);
    }
    void TearDown() override {
        // Both settings belong to the process and outlive the fixture, so they are put back before
        // the folder is removed.
        setRegistryCrashAfterBytesForTest(-1);
        setRegistryFile("");
        std::error_code ec;
        // The error_code overload does not throw, and ec is not looked at, so a failed cleanup
        // does not fail the test.
        std::filesystem::remove_all(dir_, ec);
    }

    // Uses EXPECT because ASSERT returns without a value and so only compiles in void functions.
    // The caller closes the returned key.
    static HKEY create(HKEY parent, const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // A failing ASSERT here leaves only this helper; the calling test goes on.
    static void setDword(HKEY key, const char* name, DWORD v) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
                  ERROR_SUCCESS);
    }
    // Any failed query yields the fallback, so tests read 0xDEAD as "no such value". Do not store
    // 0xDEAD itself in a test, since the two could not be told apart.
    static DWORD getDword(HKEY key, const char* name, DWORD fallback = 0xDEAD) {
        DWORD v = 0, size = 4, type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS)
            return fallback;
        EXPECT_EQ(type, REG_DWORD);
        return v;
    }
    // Lists the direct sub-keys by counting the index up until the first call that does not
    // succeed. A name of 64 or more characters would therefore end the list early.
    static std::vector<std::string> subkeys(HKEY key) {
        std::vector<std::string> out;
        for (DWORD i = 0;; ++i) {
            char name[64];
            // Set again in each round, because the call replaces the buffer size with the length
            // of the name it found.
            DWORD len = sizeof name;
            if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out.emplace_back(name, len);
        }
        return out;
    }

    std::string dir_;
    std::string file_;
};

TEST_F(RegistryTest, KeysAndValuesPersistAcrossReload) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Vostrel\\UlmgardAshlund\\Common");
    ASSERT_NE(key, nullptr);
    setDword(key, "ix", 5);
    const char text[] = "C:\\game?D:\\media";
    // The size counts the closing zero: 16 characters and the terminator make 17 bytes, and the
    // same 17 must come back after the reload.
    ASSERT_EQ(RegSetValueExA(key, "Paths", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    // All eight bytes differ, so a value cut to 32 bits or with its bytes in another order would
    // not compare equal.
    const std::uint64_t q = 0x0123456789ABCDEFull;
    ASSERT_EQ(RegSetValueExA(key, "dq", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8),
              ERROR_SUCCESS);
    HKEY sub = create(key, "y");
    RegCloseKey(sub);
    RegCloseKey(key);

    reloadRegistry();
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VOSTREL\\UlmgardAshlund\\Common", 0,
                            KEY_READ, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(getDword(again, "IX"), 5u);  // names ignore case
    char buf[64];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueExA(again, "Paths", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(buf, text);
    std::uint64_t q2 = 0;
    size = 8;
    ASSERT_EQ(RegQueryValueExA(again, "dq", nullptr, &type, reinterpret_cast<BYTE*>(&q2), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(subkeys(again), std::vector<std::string>{"y"});
    RegCloseKey(again);
}

TEST_F(RegistryTest, EnumerationOrderSizesAndErrors) {
    HKEY key = create(HKEY_CURRENT_USER, "T");
    // Plain byte order would put "C" before "a" and "b"; the expected list shows that sorting
    // ignores case.
    for (const char* n : {"b", "C", "a"}) RegCloseKey(create(key, n));
    EXPECT_EQ(subkeys(key), (std::vector<std::string>{"a", "b", "C"}));  // name order
    setDword(key, "z", 1);
    setDword(key, "a", 2);
    char name[8];
    DWORD len = sizeof name, type = 0, size = 0;
    // Values enumerate in creation order; a null data pointer asks the size.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &len, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "z");
    // The length comes back without the terminator, although the size passed in has to leave room
    // for it.
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(size, 4u);
    len = sizeof name;
    // Two values take the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(RegEnumValueA(key, 2, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // A name buffer without room for the terminator, and a too small data buffer.
    len = 1;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    BYTE small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "a", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    // The failed call still reports the size needed, 4 instead of the 2 passed in, so a caller can
    // retry with a larger buffer.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, "nope\\deeper", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    HKEY key = create(HKEY_CURRENT_USER, "D");
    // The handle is for the innermost key, "x\inner", not for "x"; the missing "x" is created on
    // the way.
    HKEY x = create(key, "x\\inner");
    setDword(x, "v", 1);
    setDword(key, "ix", 3);
    // A key with sub-keys is not removed by the plain delete.
    EXPECT_EQ(RegDeleteKeyA(key, "x"), ERROR_ACCESS_DENIED);
    // An empty sub-key name means the key itself, and so does the null one further down.
    EXPECT_EQ(SHDeleteValueA(key, "", "ix"), ERROR_SUCCESS);
    EXPECT_EQ(getDword(key, "ix"), 0xDEADu);
    EXPECT_EQ(SHDeleteKeyA(key, "x"), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(key).empty());
    // The open handle of a deleted key answers, and does not crash.
    EXPECT_EQ(RegSetValueExA(x, "v", 0, REG_DWORD, nullptr, 0), ERROR_KEY_DELETED);
    RegCloseKey(x);
    EXPECT_EQ(SHDeleteValueA(key, nullptr, "ix"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, CrashDuringWriteKeepsTheOldFile) {
    HKEY key = create(HKEY_CURRENT_USER, "S");
    setDword(key, "iold", 1);
    // The save happens on close, so its result is the one that tells whether the data reached the
    // disk.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    key = create(HKEY_CURRENT_USER, "S");
    setDword(key, "inew", 2);
    // Set only after the first save has gone through, so that just the second one breaks off,
    // after 20 bytes.
    setRegistryCrashAfterBytesForTest(20);
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);

    reloadRegistry();  // a new process after the crash
    key = create(HKEY_CURRENT_USER, "S");
    EXPECT_EQ(getDword(key, "iold"), 1u);
    EXPECT_EQ(getDword(key, "inew"), 0xDEADu);
    // The next write succeeds over the left-over temporary file.
    setDword(key, "inew", 2);
    // Nothing here lifts the 20 byte limit, so it must no longer apply once the write has failed
    // and the registry was reloaded.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    reloadRegistry();
    key = create(HKEY_CURRENT_USER, "S");
    EXPECT_EQ(getDword(key, "inew"), 2u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedFileStartsEmptyAndIsKeptAside) {
    HKEY key = create(HKEY_CURRENT_USER, "S");
    setDword(key, "i1", 1);
    RegCloseKey(key);
    std::vector<char> bytes;
    {
        std::ifstream in(file_, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps the subtractions below in range; on a very short file size() - 5 would wrap around to
    // a huge number.
    ASSERT_GT(bytes.size(), 20u);
    // A flipped payload byte, a cut file and a wrong magic are all refused.
    for (int variant = 0; variant < 3; ++variant) {
        // Starts from the good bytes each time, so every variant has exactly one kind of damage.
        std::vector<char> bad = bytes;
        // One bit changes and the length stays the same, so only a check of the content can notice
        // it.
        if (variant == 0) bad[bad.size() - 3] ^= 0x40;
        if (variant == 1) bad.resize(bad.size() - 5);
        if (variant == 2) bad[0] = 'X';
        {
            std::ofstream out(file_, std::ios::binary | std::ios::trunc);
            out.write(bad.data(), static_cast<std::streamsize>(bad.size()));
        }
        reloadRegistry();
        key = nullptr;
        // "S" was in the good file, so not finding it shows that nothing of the damaged file was
        // taken over.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "S", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
            << variant;
    }
    // The first write keeps the damaged file beside the new one.
    key = create(HKEY_CURRENT_USER, "S");
    setDword(key, "i2", 2);
    RegCloseKey(key);
    std::ifstream kept(file_ + ".bad", std::ios::binary);
    EXPECT_TRUE(kept.good());
}

// A plain function used as a hook cannot capture anything, so the texts are collected in this
// static list, which lasts across tests.
std::vector<std::string>& registryTestReports() {
    static std::vector<std::string> reports;
    return reports;
}

void registryTestReport(int, const char* text, const char*, int, const char*) {
    registryTestReports().emplace_back(text);
}

TEST_F(RegistryTest, ADamagedFileThatCannotBeKeptAsideIsLeftAsItWas) {
    const std::string damaged = "ULMR not a registry";
    std::filesystem::create_directories(dir_ + "/cfg/ulmgard");
    {
        std::ofstream out(file_, std::ios::binary);
        out << damaged;
    }
    // A folder in the way of the ".bad" name makes the rename fail.
    std::filesystem::create_directories(file_ + ".bad/in_the_way");
    // The list is emptied and the hook set before the reload, so that the report of the damage is
    // counted too.
    registryTestReports().clear();
    setReportHook(&registryTestReport);
    reloadRegistry();
    // Two rounds, so that the rename fails twice while only one report of it is expected.
    for (DWORD value : {1u, 2u}) {
        HKEY key = create(HKEY_CURRENT_USER, "S");
        setDword(key, "v", value);
        RegCloseKey(key);
    }
    std::ifstream in(file_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    ASSERT_EQ(registryTestReports().size(), 2u) << "the damage, then the failed rename once";
    EXPECT_NE(registryTestReports()[1].find("could not be kept as " + file_ + ".bad"), std::string::npos)
        << registryTestReports()[1];
    EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));

    // Once the way is clear the next write keeps the damaged file and saves.
    std::filesystem::remove_all(file_ + ".bad");
    HKEY key = create(HKEY_CURRENT_USER, "S");
    setDword(key, "w", 3);
    RegCloseKey(key);
    setReportHook(nullptr);
    std::ifstream kept(file_ + ".bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
    reloadRegistry();
    key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "S", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Neither earlier close could save this value. It stayed in memory, the second round's 2
    // replacing the 1, and reached the file together with "w".
    EXPECT_EQ(getDword(key, "v"), 2u);
    EXPECT_EQ(getDword(key, "w"), 3u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, TheProcessorKeyIsAReadOnlyViewOfTheFirstProcessor) {
    // The layout of Linux's /proc/cpuinfo, where a blank line ends a processor's block. The extra
    // blanks around the model name and the fraction in the MHz line are there for the checks
    // below.
    const std::string text =
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
        "model name\t:   Test CPU @ 3.00GHz  \nstepping\t: 10\ncpu MHz\t\t: 2999.6\n\n"
        "processor\t: 1\nmodel name\t: Second\n";
    setProcessorInfoForTest(&text);
    const char* path = "Hardware\\Description\\System\\CentralProcessor\\0";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\DESCRIPTION\\system\\centralprocessor\\0", 0, 1, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD mhz = 0;
    DWORD size = sizeof mhz;
    EXPECT_EQ(RegQueryValueExA(key, "~Mhz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // 2999.6 is rounded to the nearest whole number; cutting off the fraction would give 2999.
    EXPECT_EQ(mhz, 3000u);
    char name[64] = {};
    size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key, "ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Test CPU @ 3.00GHz");
    size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key, "Identifier", nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "x86 Family 6 Model 158 Stepping 10");
    // A write lands on the view only: the next open knows nothing of it.
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "Extra", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, 1, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Extra", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    // Nor is the view part of the stored tree.
    reloadRegistry();
    HKEY stored = nullptr;
    // Opening the view has not created its parent keys in the stored tree either.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description", 0, 1, &stored), ERROR_FILE_NOT_FOUND);

    // Missing lines leave their values out; other processors do not count.
    const std::string bare = "processor\t: 0\n\nmodel name\t: Later\n";
    setProcessorInfoForTest(&bare);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, 1, &key), ERROR_SUCCESS);
    for (const char* value : {"~Mhz", "ProcessorNameString", "Identifier"})
        EXPECT_EQ(RegQueryValueExA(key, value, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND) << value;
    RegCloseKey(key);
    // Another processor's key is an ordinary (missing) key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor\\1", 0, 1, &key),
              ERROR_FILE_NOT_FOUND);
    // TearDown resets only the crash limit and the file, so the processor text is dropped here,
    // while the string it was given is still alive.
    setProcessorInfoForTest(nullptr);
}

}  // namespace
