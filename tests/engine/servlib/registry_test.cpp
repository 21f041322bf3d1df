/*
 * Storage folder trees are written under a registry key and read back. Sub-folders become
 * sub-keys, and items become values whose names begin with a letter for their kind. The fixture
 * gives each test a registry file in its own temporary folder and one open key. The tests also use
 * the raw registry calls, to plant values that the storage code did not write and to inspect the
 * exact bytes it did.
 */
#include "engine/servlib/storage/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace servlib;
using namespace platform;

class StorageRegistry : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so afterwards the string is the folder's name. The
        // registry file has to be set before the key is opened, or the key would be created in
        // whatever registry was active before.
        std::string pattern = testing::TempDir() + "streg" + "XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setRegistryFile(dir_ + "/registry.dat");
        key_ = open("Software\\Vostrel\\UlmgardAshlund\\Common");
    }
    // Runs even when SetUp stopped early, hence the null check. The key is closed and the registry
    // pointed elsewhere before the folder is deleted, and the error code keeps a failed delete
    // from throwing.
    void TearDown() override {
        if (key_ != nullptr) RegCloseKey(key_);
        setRegistryFile("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Creates the key when it is missing and opens it otherwise, so it serves both the first use
    // and the return after a reload.
    static HKEY open(const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // The key's sub-keys and values as "k:name" and "v:name" entries.
    static std::vector<std::string> listing(HKEY key) {
        std::vector<std::string> out;
        char name[256];
        for (DWORD i = 0;; ++i) {
            // The length goes in as the buffer size and comes back as the name's length, so it
            // must be set again for each entry.
            DWORD len = sizeof name;
            if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out.push_back(std::string("k:") + name);
        }
        for (DWORD i = 0;; ++i) {
            DWORD len = sizeof name;
            if (RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out.push_back(std::string("v:") + name);
        }
        return out;
    }
    static std::vector<BYTE> data(HKEY key, const char* name, DWORD* type) {
        // Room for 64 bytes is enough for the values tested here; the call stores the real size,
        // and the vector is cut to it. For strings that includes the terminating zero.
        std::vector<BYTE> bytes(64);
        DWORD size = static_cast<DWORD>(bytes.size());
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, bytes.data(), &size), ERROR_SUCCESS) << name;
        bytes.resize(size);
        return bytes;
    }

    std::string dir_;
    HKEY key_ = nullptr;
};

TEST_F(StorageRegistry, IntAndFolderMirrorAndReadBack) {
    storage_folder_c folder;
    folder.add(new storage_int_c("x", 5));
    auto* y = new storage_folder_c("y");
    y->add(new storage_uint_c("n", 7));
    folder.add(y);
    storage_write_registry(folder, key_);

    // The item "x" is stored as "ix", kind letter first, while the folder "y" keeps its plain name
    // as a sub-key.
    EXPECT_EQ(listing(key_), (std::vector<std::string>{"k:y", "v:ix"}));
    DWORD type = 0;
    EXPECT_EQ(data(key_, "ix", &type), (std::vector<BYTE>{5, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);

    storage_folder_c back;
    // Running out of entries is the normal end of a complete read, so this code means success
    // here.
    EXPECT_EQ(storage_read_registry_tree(back, key_), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(back.count(), 2u);
    ASSERT_NE(back.find_folder("y"), nullptr);
    EXPECT_EQ(back.find_folder("y")->get_uint("n"), 7u);
    ASSERT_NE(back.find_item("x"), nullptr);
    EXPECT_EQ(back.find_item("x")->kind(), storage_kind_int);
    EXPECT_EQ(back.get_int("x"), 5);
}

TEST_F(StorageRegistry, EveryKindSurvivesTheFile) {
    storage_folder_c folder;
    folder.add(new storage_int_c("i", -3));
    // Above the largest int, so a reader that treated it as signed and clamped it would be
    // noticed.
    folder.add(new storage_uint_c("u", 0xFFFFFFF0u));
    folder.add(new storage_float_c("f", 1.5f));
    folder.add(new storage_double_c("d", -2.25));
    folder.add(new storage_str_c("s", storage_name_t("ab")));
    folder.add(new storage_wstr_c("w", storage_wstr_t(u"ab")));
    // Starts with a zero byte, which would cut the data short if it were handled as a string.
    const BYTE blob[] = {0, 1, 2, 250};
    folder.add(new storage_file_c("b", blob, sizeof blob));
    folder.add(new storage_file_c("empty"));
    auto* paths = new storage_folder_c("Paths");
    paths->add(new storage_str_c("data", storage_name_t("C:\\games\\data")));
    folder.add(paths);
    storage_write_registry(folder, key_);

    DWORD type = 0;
    EXPECT_EQ(data(key_, "aS", &type), (std::vector<BYTE>{'a', 'b', 0}));  // names ignore case
    EXPECT_EQ(type, REG_SZ);
    // UTF-16 in little-endian order with a two-byte terminator, kept as binary data and not as a
    // registry string.
    EXPECT_EQ(data(key_, "ww", &type), (std::vector<BYTE>{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data(key_, "dd", &type).size(), 8u);
    EXPECT_EQ(type, REG_QWORD);

    // A later run of the program reads the file.
    RegCloseKey(key_);
    reloadRegistry();
    // The handle was closed before the reload, so the key is opened again; TearDown then closes
    // this new one.
    key_ = open("Software\\Vostrel\\UlmgardAshlund\\Common");
    storage_folder_c back;
    storage_read_registry_tree(back, key_);
    EXPECT_EQ(back.get_int("i"), -3);
    EXPECT_EQ(back.get_uint("u"), 0xFFFFFFF0u);
    EXPECT_EQ(back.get_float("f", 0), 1.5f);
    ASSERT_NE(back.find_item("d"), nullptr);
    EXPECT_EQ(back.find_item("d")->get_double(), -2.25);
    EXPECT_TRUE(back.get_str("s").equals("ab"));
    EXPECT_TRUE(back.get_wstr("w").equals(u"ab"));
    auto* file = back.find_item("b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->kind(), storage_kind_file);
    std::uint32_t size = 0;
    const void* bytes = static_cast<storage_file_c*>(file)->get_data(size);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(bytes, blob, size), 0);
    ASSERT_NE(back.find_item("empty"), nullptr);
    // A file item without data comes back as an item of size 0 and is not lost.
    EXPECT_EQ(static_cast<storage_file_c*>(back.find_item("empty"))->size(), 0u);
    ASSERT_NE(back.find_folder("Paths"), nullptr);
    EXPECT_TRUE(back.find_folder("Paths")->get_str("data").equals("C:\\games\\data"));
    // Written back unchanged, the key's listing stays the same.
    const auto before = listing(key_);
    storage_write_registry(back, key_);
    EXPECT_EQ(listing(key_), before);
}

TEST_F(StorageRegistry, WritingRemovesWhatTheFolderLostAndKeepsForeignValues) {
    const DWORD one = 1;
    // Neither this value nor "Paths" below is read as a storage item, so writing a folder must
    // leave both in place.
    RegSetValueExA(key_, "q1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    const char paths[] = "C:\\game?D:\\media";
    RegSetValueExA(key_, "Paths", 0, REG_SZ, reinterpret_cast<const BYTE*>(paths), sizeof paths);

    storage_folder_c folder;
    folder.add(new storage_int_c("x", 5));
    auto* y = new storage_folder_c("y");
    y->add(new storage_folder_c("deep"));
    folder.add(y);
    storage_write_registry(folder, key_);

    storage_folder_c read;
    storage_read_registry_tree(read, key_);
    // The two are "x" and the folder "y".
    EXPECT_EQ(read.count(), 2u);  // q1 and Paths are not items

    folder.remove("x");
    storage_write_registry(folder, key_);
    // The value "ix" is gone because the folder no longer has "x", while the foreign values stay
    // in their order.
    EXPECT_EQ(listing(key_), (std::vector<std::string>{"k:y", "v:q1", "v:Paths"}));
    folder.remove("y");
    storage_write_registry(folder, key_);
    EXPECT_EQ(listing(key_), (std::vector<std::string>{"v:q1", "v:Paths"}));
    HKEY gone = nullptr;
    // Removing "y" must take the nested key "deep" along with it.
    EXPECT_EQ(RegOpenKeyExA(key_, "y\\deep", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

// The sub-key "x" and the value "ix" both stand for the name "x". After writing an empty folder
// the value is gone, but the sub-key is still there.
TEST_F(StorageRegistry, ValueShadowsSubKeyOfTheSameName) {
    HKEY x = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key_, "x", 0, nullptr, 0, KEY_WRITE, nullptr, &x, nullptr), ERROR_SUCCESS);
    RegCloseKey(x);
    const DWORD v = 9;
    RegSetValueExA(key_, "ix", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    storage_folder_c empty;
    storage_write_registry(empty, key_);
    EXPECT_EQ(listing(key_), (std::vector<std::string>{"k:x"}));
}

// Registry names ignore case, so writing "ix" updates the planted "iX". A clean-up that compared
// names by exact case would take it for a leftover and delete the value just written.
TEST_F(StorageRegistry, RewritingAValueOfOtherCaseKeepsIt) {
    const DWORD v = 1;
    RegSetValueExA(key_, "iX", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    storage_folder_c folder;
    folder.add(new storage_int_c("x", 2));
    storage_write_registry(folder, key_);
    storage_folder_c back;
    storage_read_registry_tree(back, key_);
    ASSERT_EQ(back.count(), 1u);
    // The fallback 0 differs from both the old value 1 and the new value 2, so a failed read
    // cannot pass.
    EXPECT_EQ(back.get(0)->get_int(0), 2);
}

TEST_F(StorageRegistry, UnreadableValuesGiveEmptyItems) {
    // An "i" value too big for an int and a string value of no bytes.
    const std::uint64_t big = 1;
    RegSetValueExA(key_, "ibig", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), 8);
    RegSetValueExA(key_, "anothing", 0, REG_SZ, nullptr, 0);
    storage_folder_c back;
    storage_read_registry_tree(back, key_);
    ASSERT_EQ(back.count(), 2u);
    // A missing item would give the fallback 77, so 0 proves that the item exists.
    EXPECT_EQ(back.get_int("big", 77), 0);  // added, with its empty value
    EXPECT_TRUE(back.get_str("nothing").empty());
}

}  // namespace
