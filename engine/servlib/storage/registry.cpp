/*
 * Mirrors a folder tree into an open registry key and builds one from it. Writing first collects
 * the names the key holds, then writes the children, striking each one's name off that list, and
 * finally deletes what is left on it. Reading runs over the sub-keys first and the values second,
 * creating an item from each value's prefix letter and handing it to the folder, which then owns
 * it. Both directions recurse through sub-folders, and a sub-key handle is closed by the function
 * that opened it. The prefix letters tie the two directions together, so writer, reader and
 * clean-up have to agree on them.
 */
#include "engine/servlib/storage/registry.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace servlib {

using namespace platform;

namespace {

// Name buffers for enumeration; longer names cannot be enumerated back.
constexpr DWORD kNameBuffer = 1024;
// The clean-up pass treats just the values starting with one of these letters as its own. A letter
// added to prefix_of but not here would leave old values of that kind in the key for good.
constexpr char kPrefixes[] = "iawufdb";

// Adds 32 to the letters A to Z, so 'A' (65) becomes 'a' (97); other bytes, including those above
// 127, pass unchanged whatever the locale.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The registry matches names ignoring ASCII case, so the table of what the key
// holds does too: a value written as "ix" over an old "iX" must not be taken
// for a leftover and deleted.
struct registry_name_less {
    bool operator()(const std::string& a, const std::string& b) const {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Compared as unsigned bytes, so that bytes above 127 sort after ASCII on every
            // compiler, whether or not its char is signed.
            const auto ca = static_cast<unsigned char>(lower_ascii(a[i]));
            const auto cb = static_cast<unsigned char>(lower_ascii(b[i]));
            if (ca != cb) return ca < cb;
        }
        // With equal common parts the shorter name comes first; two names of equal length then
        // compare equivalent, so the map keeps one entry for "Abc" and "abc".
        return a.size() < b.size();
    }
};

// strchr also finds the terminating zero of the list, so without the first test a zero character
// would count as a prefix.
bool is_prefix(char c) { return c != 0 && std::strchr(kPrefixes, c) != nullptr; }

// Answers 0 for folders and for kinds without a registry form; callers take 0 as "not a value".
char prefix_of(std::uint32_t kind) {
    switch (kind) {
        case storage_kind_int: return 'i';
        case storage_kind_uint: return 'u';
        case storage_kind_float: return 'f';
        case storage_kind_double: return 'd';
        case storage_kind_str: return 'a';
        case storage_kind_wstr: return 'w';
        case storage_kind_file: return 'b';
        default: return 0;
    }
}

void set_value(HKEY key, const std::string& name, DWORD type, const void* data, std::size_t size) {
    RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

template <typename T>
LSTATUS query_fixed(HKEY key, const char* name, T& value) {
    // The size passed in caps the copy: a value with more data than T fails with ERROR_MORE_DATA,
    // while a shorter one succeeds and fills just the first bytes. Callers therefore start from a
    // zeroed variable. The registry type is not looked at.
    DWORD size = sizeof(T);
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
}

// The whole data of a value: the size first, then the bytes.
LSTATUS query_bytes(HKEY key, const char* name, std::vector<BYTE>& bytes) {
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    bytes.resize(size);
    if (size == 0) return status;
    status = RegQueryValueExA(key, name, nullptr, nullptr, bytes.data(), &size);
    // The value may change between the two queries. If it shrank, size now holds the smaller
    // count; if it grew, the call fails and the buffer is emptied, so no half-read data gets out.
    bytes.resize(status == ERROR_SUCCESS ? size : 0);
    return status;
}

// Calls f(name, length) for every sub-key (values: every value) of the key
// whose name fits the buffer; answers the status that ended the enumeration.
template <typename F>
LSTATUS for_each_name(HKEY key, bool values, F&& f) {
    char name[kNameBuffer];
    // Enumeration goes by index, so f must not add or delete entries of the kind being listed, or
    // names would be skipped or seen twice.
    for (DWORD i = 0;; ++i) {
        // Reset on each round, because the call overwrites it with the length of the name found,
        // without its zero.
        DWORD length = kNameBuffer;
        const LSTATUS status =
            values ? RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is passed over; the loop still moves on to the next
        // index.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return status;
        f(name, length);
    }
}

// A new empty item of the kind a value-name prefix stands for, or null.
storage_item_base_c* create_for_prefix(char prefix) {
    // Searches prefix_of backwards, so the letters are kept in one place. Folders have to be left
    // out explicitly: their prefix is 0, which is also what a value with an empty name passes in,
    // and that value would otherwise come back as a folder.
    for (std::uint32_t kind = storage_kind_file; kind <= storage_kind_double; ++kind)
        if (kind != storage_kind_folder && prefix_of(kind) == prefix)
            return storage_item_base_c::create(kind);
    return nullptr;
}

}  // namespace

// Folders go into a sub-key, created if absent, through storage_write_registry, which calls back
// here for each child; the recursion ends at folders without child folders.
void storage_item_write_registry(const storage_item_base_c& item, HKEY key) {
    const std::uint32_t kind = item.kind();
    if (kind == storage_kind_folder) {
        HKEY sub = nullptr;
        if (RegCreateKeyExA(key, item.name().c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &sub, nullptr) != ERROR_SUCCESS)
            return;
        storage_write_registry(static_cast<const storage_folder_c&>(item), sub);
        RegCloseKey(sub);
        return;
    }
    const char prefix = prefix_of(kind);
    if (prefix == 0) return;
    const std::string name = std::string(1, prefix) + item.name().c_str();
    switch (kind) {
        case storage_kind_int: {
            const std::int32_t v = static_cast<const storage_int_c&>(item).value();
            set_value(key, name, REG_DWORD, &v, 4);
            break;
        }
        case storage_kind_uint: {
            const std::uint32_t v = static_cast<const storage_uint_c&>(item).value();
            set_value(key, name, REG_DWORD, &v, 4);
            break;
        }
        // Copies the four bytes of the float as they are, so the value reads back bit for bit:
        // 1.0f is stored as the DWORD 0x3F800000.
        case storage_kind_float: {
            const float v = static_cast<const storage_float_c&>(item).value();
            set_value(key, name, REG_DWORD, &v, 4);
            break;
        }
        case storage_kind_double: {
            const double v = static_cast<const storage_double_c&>(item).value();
            set_value(key, name, REG_QWORD, &v, 8);
            break;
        }
        case storage_kind_str: {
            const storage_name_t& v = static_cast<const storage_str_c&>(item).value();
            // The size counts the closing zero, which the reader takes off again: "abc" is stored
            // as 4 bytes and read back as 3 characters.
            set_value(key, name, REG_SZ, v.c_str(), v.length() + 1);
            break;
        }
        case storage_kind_wstr: {
            const storage_wstr_t& v = static_cast<const storage_wstr_c&>(item).value();
            // Size in bytes, with the zero unit: "ab" takes 2 * 2 + 2 = 6 bytes.
            set_value(key, name, REG_BINARY, v.c_str(), 2 * std::size_t{v.length()} + 2);
            break;
        }
        case storage_kind_file: {
            std::uint32_t size = 0;
            const void* data = static_cast<const storage_file_c&>(item).get_data(size);
            // An empty file becomes a value of zero length, with a valid pointer passed even when
            // the item holds no block.
            set_value(key, name, REG_BINARY, size != 0 ? data : "", size);
            break;
        }
        default: break;
    }
}

void storage_write_registry(const storage_folder_c& folder, HKEY key) {
    // What the key holds now, by item name: sub-keys map to themselves, values
    // to their full name (a value replaces a sub-key of the same item name).
    std::map<std::string, std::string, registry_name_less> present;
    // All names are gathered before anything is written, since writing during an enumeration by
    // index would disturb it.
    for_each_name(key, false, [&](const char* name, DWORD length) {
        present[std::string(name, length)] = std::string(name, length);
    });
    for_each_name(key, true, [&](const char* name, DWORD length) {
        if (length > 0 && is_prefix(name[0]))
            present[std::string(name + 1, length - 1)] = std::string(name, length);
    });

    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* child = folder.get(i);
        // Struck off by item name without the prefix, so whatever is still in the table after the
        // loop belongs to no child.
        present.erase(child->name().c_str());
        storage_item_write_registry(*child, key);
    }

    for (const auto& [item_name, full_name] : present) {
        // A value's full name is one character longer than its item name, so the two are equal
        // just for sub-keys. Sub-keys are deleted with everything beneath them.
        if (full_name == item_name)
            SHDeleteKeyA(key, full_name.c_str());
        else
            SHDeleteValueA(key, "", full_name.c_str());
    }
}

// The item's kind decides how the data is understood, so the caller has to create the item to
// match the prefix. On a failed query the item keeps the value it had.
LSTATUS storage_read_registry(storage_item_base_c& item, HKEY key, const char* value_name) {
    switch (item.kind()) {
        case storage_kind_int: {
            std::int32_t v = 0;
            const LSTATUS s = query_fixed(key, value_name, v);
            if (s == ERROR_SUCCESS) static_cast<storage_int_c&>(item).set_value(v);
            return s;
        }
        case storage_kind_uint: {
            std::uint32_t v = 0;
            const LSTATUS s = query_fixed(key, value_name, v);
            if (s == ERROR_SUCCESS) static_cast<storage_uint_c&>(item).set_value(v);
            return s;
        }
        case storage_kind_float: {
            float v = 0;
            const LSTATUS s = query_fixed(key, value_name, v);
            if (s == ERROR_SUCCESS) static_cast<storage_float_c&>(item).set_value(v);
            return s;
        }
        case storage_kind_double: {
            double v = 0;
            const LSTATUS s = query_fixed(key, value_name, v);
            if (s == ERROR_SUCCESS) static_cast<storage_double_c&>(item).set_value(v);
            return s;
        }
        case storage_kind_str: {
            // Text items also take their name from the value name, past the prefix letter, and do
            // so before the query, so even a failed read names them.
            if (value_name != nullptr && value_name[0] != 0) item.set_name(value_name + 1);
            std::vector<BYTE> bytes;
            const LSTATUS s = query_bytes(key, value_name, bytes);
            // The stored text is followed by its zero: size - 1 characters.
            if (s == ERROR_SUCCESS && !bytes.empty())
                static_cast<storage_str_c&>(item).set_value(
                    storage_name_t(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<std::uint32_t>(bytes.size() - 1)));
            return s;
        }
        case storage_kind_wstr: {
            if (value_name != nullptr && value_name[0] != 0) item.set_name(value_name + 1);
            std::vector<BYTE> bytes;
            const LSTATUS s = query_bytes(key, value_name, bytes);
            // At least the zero unit has to be there, or the size - 1 below would wrap around. Six
            // bytes give 3 units and so a text of 2; an odd last byte is dropped by the division.
            if (s == ERROR_SUCCESS && bytes.size() >= 2) {
                std::vector<char16_t> units(bytes.size() / 2);
                // Copied into a char16_t array rather than cast, since the byte buffer is not an
                // array of that type.
                std::memcpy(units.data(), bytes.data(), units.size() * 2);
                static_cast<storage_wstr_c&>(item).set_value(
                    storage_wstr_t(units.data(), static_cast<std::uint32_t>(units.size() - 1)));
            }
            return s;
        }
        case storage_kind_file: {
            std::vector<BYTE> bytes;
            const LSTATUS s = query_bytes(key, value_name, bytes);
            // For a value without data the item is left as it was; a newly created one stays
            // empty.
            if (s == ERROR_SUCCESS && !bytes.empty())
                static_cast<storage_file_c&>(item).set_data(bytes.data(),
                                                            static_cast<std::uint32_t>(bytes.size()));
            return s;
        }
        // Folders end up here too: they have no value to query and are read by
        // storage_read_registry_tree.
        default: return ERROR_INVALID_PARAMETER;
    }
}

LSTATUS storage_read_registry_tree(storage_folder_c& folder, HKEY key) {
    for_each_name(key, false, [&](const char* name, DWORD) {
        HKEY sub = nullptr;
        // The name comes straight from the enumeration, so this normally opens an existing key;
        // KEY_READ is enough because nothing is written.
        if (RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            return;
        auto* child = new storage_folder_c(name);
        // The folder owns the child from here on. The child already has its name, which a sorted
        // folder needs to find its place.
        folder.add(child);
        storage_read_registry_tree(*child, sub);
        RegCloseKey(sub);
    });
    return for_each_name(key, true, [&](const char* name, DWORD length) {
        storage_item_base_c* item = create_for_prefix(length > 0 ? name[0] : 0);
        if (item == nullptr) return;
        // The name is set before add because a sorted folder places the item by it. Skipping one
        // character is valid: an empty name has no prefix and has already returned above.
        item->set_name(name + 1);
        // The status is dropped on purpose of keeping the item: a value that cannot be read is
        // still added, with its initial content.
        storage_read_registry(*item, key, name);
        folder.add(item);
    });
}

}  // namespace servlib
