// The storage tree: the program's typed key/value container. Inner nodes are
// folders; leaves hold one value each (32-bit signed or unsigned integer,
// 32- or 64-bit float, 8-bit or UTF-16 string, raw byte block). Settings,
// profiles, location data, the logic libraries and every save game are
// storage trees, written and read in the binary form (storage_binary.cpp).
//
// Names are 8-bit, compared byte by byte as unsigned bytes, case-sensitive; a
// null name is the empty name. A folder owns its children. A sorted folder
// (flag bit 0) keeps its children in ascending name order and looks them up by
// binary search; an unsorted one keeps insertion order and scans.
//
// Kind codes above 7 belong to items other modules define; the binary reader
// creates them through storage_create_hook (the logic variables use 128).
//
// Stamps, for callers that keep what a look-up found: every folder carries
// one that changes whenever its list of children or its flags change, and
// the last rename of any item is one more (an item does not know its
// folder, so a rename in place is noted globally). All come from one
// sequence and none repeats, so a folder made at the address of a freed
// one still has a stamp of its own. Values are read in place and need no
// stamp: keep the children, not their values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/text/str.h"

namespace servlib {

class stream_input_c;
class stream_output_c;

// A stamp never given before (never 0), from any thread.
std::uint64_t storage_next_stamp();

// The stamp of the last rename of any item (set_name, or a name read by
// load); 0 before the first.
extern std::atomic<std::uint64_t> storage_rename_stamp_value;
inline std::uint64_t storage_rename_stamp() { return storage_rename_stamp_value.load(std::memory_order_relaxed); }

using storage_name_t = str_template_c<char>;
using storage_wstr_t = str_template_c<char16_t>;

enum storage_kind_e : std::uint32_t {
    storage_kind_file = 0,
    storage_kind_folder = 1,
    storage_kind_wstr = 2,
    storage_kind_str = 3,
    storage_kind_int = 4,
    storage_kind_uint = 5,
    storage_kind_float = 6,
    storage_kind_double = 7,
};

// Binary mode word: bit 0, no name part; bit 1 (folders only), fill only the
// first child.
enum : std::uint32_t {
    storage_mode_nameless = 1,
    storage_mode_first_child_only = 2,
};

// Folder flags word.
enum : std::uint32_t {
    storage_folder_sorted = 1,
    storage_folder_from_stream = 2,  // set by the binary writer
    storage_folder_nameless_children = 4,
};

class storage_item_base_c {
public:
    storage_item_base_c() = default;
    explicit storage_item_base_c(const char* name);
    explicit storage_item_base_c(const storage_name_t& name) : name_(name) {}
    virtual ~storage_item_base_c() = default;
    storage_item_base_c(const storage_item_base_c&) = delete;
    storage_item_base_c& operator=(const storage_item_base_c&) = delete;

    // Binary form: writes / reads the item's record (the kind code is the
    // parent's business). save always returns true; load returns false on a
    // malformed or short record.
    virtual bool save(stream_output_c& stream, std::uint32_t mode) const;
    virtual bool load(stream_input_c& stream, std::uint32_t mode);
    virtual const char* type_tag() const = 0;
    virtual std::uint32_t kind() const = 0;
    virtual storage_item_base_c* clone() const = 0;
    virtual std::uint32_t hash(bool with_name) const;
    virtual void* value_ptr() = 0;
    virtual void assign(const storage_item_base_c& other) = 0;
    virtual std::uint32_t saved_size() const;
    virtual storage_name_t get_str() const;
    virtual storage_wstr_t get_wstr() const;
    virtual std::int32_t get_int(std::int32_t default_value) const;
    virtual std::uint32_t get_uint() const;
    virtual float get_float() const;
    virtual double get_double() const;
    virtual bool equals(const storage_item_base_c& other) const = 0;

    const storage_name_t& name() const { return name_; }
    void set_name(const storage_name_t& name) {
        name_ = name;
        note_renamed();
    }
    void set_name(const char* name);

    // The factory of the binary reader: kinds 0 to 7 give a new nameless
    // empty item; other kinds go to storage_create_hook (null: no such kind),
    // or, with no hook installed, "unknown storage tag: <kind>" is shown and
    // the result is null.
    static storage_item_base_c* create(std::uint32_t kind);

protected:
    static void note_renamed() { storage_rename_stamp_value.store(storage_next_stamp(), std::memory_order_relaxed); }
    bool save_name(stream_output_c& stream) const;
    bool load_name(stream_input_c& stream);
    std::uint32_t name_part_size() const;
    std::uint32_t name_hash(bool with_name) const;

private:
    storage_name_t name_;
};

// Given a kind code, a new empty item or null.
using storage_create_hook_t = storage_item_base_c* (*)(std::uint32_t kind);
extern storage_create_hook_t storage_create_hook;

class storage_file_c final : public storage_item_base_c {
public:
    storage_file_c() = default;
    explicit storage_file_c(const char* name) : storage_item_base_c(name) {}
    storage_file_c(const char* name, const void* data, std::uint32_t size);
    storage_file_c(const char* name, const buf_granula_c& data);
    ~storage_file_c() override;

    // Frees the old block and returns a fresh uninitialised one of n bytes
    // (null for 0, or when it cannot be had: the size is then 0).
    void* alloc_data(std::uint32_t n);
    void set_data(const buf_granula_c& data);
    void set_data(const void* data, std::uint32_t size);
    const void* get_data(std::uint32_t& size) const {
        size = size_;
        return data_;
    }
    std::uint32_t size() const { return size_; }

    bool save(stream_output_c& stream, std::uint32_t mode) const override;
    bool load(stream_input_c& stream, std::uint32_t mode) override;
    const char* type_tag() const override { return "fi"; }
    std::uint32_t kind() const override { return storage_kind_file; }
    storage_item_base_c* clone() const override;
    std::uint32_t hash(bool with_name) const override;
    void* value_ptr() override { return data_; }
    void assign(const storage_item_base_c& other) override;
    std::uint32_t saved_size() const override;
    bool equals(const storage_item_base_c& other) const override;

private:
    void free_data();

    std::uint8_t* data_ = nullptr;  // from the "servlib/strg" heap
    std::uint32_t size_ = 0;
};

// The two string items share this template: the 8-bit storage_str_c (kind 3,
// "as") and the UTF-16 storage_wstr_c (kind 2, "ws"). Values share their
// buffer with the strings they come from and with clones.
template <typename C, std::uint32_t Kind>
class storage_text_c final : public storage_item_base_c {
public:
    using value_t = str_template_c<C>;

    storage_text_c() = default;
    storage_text_c(const char* name, const value_t& value) : storage_item_base_c(name), value_(value) {}

    const value_t& value() const { return value_; }
    void set_value(const value_t& value) { value_ = value; }

    bool save(stream_output_c& stream, std::uint32_t mode) const override;
    bool load(stream_input_c& stream, std::uint32_t mode) override;
    const char* type_tag() const override;
    std::uint32_t kind() const override { return Kind; }
    storage_item_base_c* clone() const override;
    std::uint32_t hash(bool with_name) const override;
    void* value_ptr() override { return &value_; }
    void assign(const storage_item_base_c& other) override;
    std::uint32_t saved_size() const override;
    // Between the widths through the engine's code page; 8-bit bytes the code
    // page does not map become U+FFFD (never fatal).
    storage_name_t get_str() const override;
    storage_wstr_t get_wstr() const override;
    std::int32_t get_int(std::int32_t default_value) const override;
    std::uint32_t get_uint() const override;
    float get_float() const override;
    double get_double() const override;
    bool equals(const storage_item_base_c& other) const override;

private:
    value_t value_;
};

using storage_str_c = storage_text_c<char, storage_kind_str>;
using storage_wstr_c = storage_text_c<char16_t, storage_kind_wstr>;

extern template class storage_text_c<char, storage_kind_str>;
extern template class storage_text_c<char16_t, storage_kind_wstr>;

// The four number items share this template: raw little-endian value in the
// binary form, value copy on assign and clone, numeric equality.
template <typename T, std::uint32_t Kind>
class storage_value_c : public storage_item_base_c {
public:
    storage_value_c() = default;
    storage_value_c(const char* name, T value) : storage_item_base_c(name), value_(value) {}
    storage_value_c(const storage_name_t& name, T value) : storage_item_base_c(name), value_(value) {}

    T value() const { return value_; }
    void set_value(T value) { value_ = value; }

    bool save(stream_output_c& stream, std::uint32_t mode) const override;
    bool load(stream_input_c& stream, std::uint32_t mode) override;
    const char* type_tag() const override;
    std::uint32_t kind() const override { return Kind; }
    storage_item_base_c* clone() const override;
    std::uint32_t hash(bool with_name) const override;
    void* value_ptr() override { return &value_; }
    void assign(const storage_item_base_c& other) override;
    std::uint32_t saved_size() const override;
    storage_name_t get_str() const override;
    storage_wstr_t get_wstr() const override;
    std::int32_t get_int(std::int32_t default_value) const override;
    std::uint32_t get_uint() const override;
    float get_float() const override;
    double get_double() const override;
    bool equals(const storage_item_base_c& other) const override;

private:
    T value_{};
};

using storage_int_c = storage_value_c<std::int32_t, storage_kind_int>;
using storage_uint_c = storage_value_c<std::uint32_t, storage_kind_uint>;
using storage_float_c = storage_value_c<float, storage_kind_float>;
using storage_double_c = storage_value_c<double, storage_kind_double>;

extern template class storage_value_c<std::int32_t, storage_kind_int>;
extern template class storage_value_c<std::uint32_t, storage_kind_uint>;
extern template class storage_value_c<float, storage_kind_float>;
extern template class storage_value_c<double, storage_kind_double>;

class storage_folder_c final : public storage_item_base_c {
public:
    // Bit 31 of find_index: the name is absent; the rest is where it would go.
    static constexpr std::uint32_t absent_bit = 0x80000000u;

    storage_folder_c();
    explicit storage_folder_c(const char* name);
    explicit storage_folder_c(const storage_name_t& name);
    // Deep copy: shares the name, copies the flags, clones every child.
    storage_folder_c(const storage_folder_c& other);
    ~storage_folder_c() override;

    std::uint32_t flags() const { return flags_; }
    // Changes with every change of the children or the flags (see the top).
    std::uint64_t stamp() const { return stamp_; }
    bool is_sorted() const { return (flags_ & storage_folder_sorted) != 0; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(children_.size()); }
    // The child at index, or null (reported) past the end. Inline: walks
    // over a folder's children call it for every one.
    storage_item_base_c* get(std::uint32_t index) const {
        if (index < children_.size()) [[likely]]
            return children_[index];
        return get_past_end();
    }

    // Lookups (name: zero-terminated 8-bit text, null counts as empty).
    std::uint32_t find_index(const char* name) const;
    storage_item_base_c* find_item(const char* name) const;
    storage_folder_c* find_folder(const char* name) const;
    // As find_folder, and "Folder not found: <name>" to the error hook.
    storage_folder_c* get_folder(const char* name) const;
    std::int32_t find_prefix(const char* text) const;

    // Typed getters: the child converts its value; defaults apply only when
    // the child is absent.
    std::int32_t get_int(const char* name) const { return get_int(name, 0); }
    std::int32_t get_int(const char* name, std::int32_t default_value) const;
    std::uint32_t get_uint(const char* name) const { return get_uint(name, 0); }
    std::uint32_t get_uint(const char* name, std::uint32_t default_value) const;
    float get_float(const char* name, float default_value) const;
    storage_name_t get_str(const char* name) const;
    storage_name_t get_str_or(const char* name, const storage_name_t& default_value) const;
    storage_wstr_t get_wstr(const char* name) const;
    using storage_item_base_c::get_float;
    using storage_item_base_c::get_int;
    using storage_item_base_c::get_str;
    using storage_item_base_c::get_uint;
    using storage_item_base_c::get_wstr;

    bool get_binary16(const char* name, void* destination16) const;
    void add_binary16(const char* name, const void* source16);
    // A 64-byte file item holding the 16 floats of a 4 x 4 matrix, added by
    // the folder's add rule.
    void add_block64(const char* name, const float m[16]);

    // Calls f(item) on every child with exactly that name; stops with false
    // when f does. Sorted folders visit the run around the found index:
    // downwards first, then upwards.
    template <typename F>
    bool for_each_named(const char* name, F&& f) const;
    template <typename F>
    bool for_each_named(const char* name, F&& f);

    // Changes (items passed in become the folder's).
    std::uint32_t add(storage_item_base_c* item);
    void put(storage_item_base_c* item);
    bool remove(const char* name);
    void remove_all(const char* name);
    void remove_at(std::uint32_t index);
    void delete_item(storage_item_base_c* item);
    // Takes the child out without deleting it; the caller owns it then.
    storage_item_base_c* remove_item(storage_item_base_c* item);
    // Forgets every child without deleting: the caller has taken them over.
    void detach_all();
    void clear();
    void copy_from(const storage_folder_c& other);
    void merge(const storage_folder_c& other);
    void sort(bool recursive);
    void sort_numeric();
    void truncate(std::uint32_t index);

    bool save(stream_output_c& stream, std::uint32_t mode) const override;
    bool load(stream_input_c& stream, std::uint32_t mode) override;
    const char* type_tag() const override { return "fo"; }
    std::uint32_t kind() const override { return storage_kind_folder; }
    storage_item_base_c* clone() const override;
    std::uint32_t hash(bool with_name) const override;
    void* value_ptr() override { return nullptr; }
    // Folders have no value to assign: "storage_folder_c::unsupported".
    void assign(const storage_item_base_c& other) override;
    std::uint32_t saved_size() const override;
    bool equals(const storage_item_base_c& other) const override;

private:
    storage_item_base_c* get_past_end() const;
    void insert_at(std::uint32_t index, storage_item_base_c* item);
    void report_renamed() const;
    void changed() { stamp_ = storage_next_stamp(); }

    std::uint32_t flags_ = 0;
    std::uint64_t stamp_ = storage_next_stamp();
    std::vector<storage_item_base_c*> children_;  // owned
};

// Binary search on any name-sorted range of named items (elements give their
// name through name()). found: equal name at *index; else *index is where it
// would be inserted. count < 0: the whole range.
bool find_sorted_index_by_name(storage_item_base_c* const* items, std::int32_t count, const char* name,
                               std::uint32_t* index);
bool find_sorted_index_by_name(storage_item_base_c* const* items, std::int32_t count,
                               const storage_name_t& name, std::uint32_t* index);

// ---- template bodies --------------------------------------------------------------

// -1 when a comes first, 0 when equal, 1 when after; unsigned bytes.
inline int storage_name_compare(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    // Names are short: a plain loop (bytes as unsigned char, as strcmp)
    // beats a library call in the sorted look-ups.
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

template <typename F>
bool storage_folder_c::for_each_named(const char* name, F&& f) const {
    const std::uint32_t n = count();
    if (!is_sorted()) {
        for (std::uint32_t i = 0; i < n && i < count(); ++i)
            if (storage_name_compare(children_[i]->name().c_str(), name) == 0 &&
                !f(static_cast<const storage_item_base_c*>(children_[i])))
                return false;
        return true;
    }
    const std::uint32_t found = find_index(name);
    if (found & absent_bit) return true;
    for (std::uint32_t i = found; i-- > 0;) {
        if (storage_name_compare(children_[i]->name().c_str(), name) != 0) break;
        if (!f(static_cast<const storage_item_base_c*>(children_[i]))) return false;
    }
    for (std::uint32_t i = found; i < count(); ++i) {
        if (storage_name_compare(children_[i]->name().c_str(), name) != 0) break;
        if (!f(static_cast<const storage_item_base_c*>(children_[i]))) return false;
    }
    return true;
}

template <typename F>
bool storage_folder_c::for_each_named(const char* name, F&& f) {
    const std::uint32_t n = count();
    if (!is_sorted()) {
        for (std::uint32_t i = 0; i < n && i < count(); ++i)
            if (storage_name_compare(children_[i]->name().c_str(), name) == 0 && !f(children_[i])) return false;
        return true;
    }
    const std::uint32_t found = find_index(name);
    if (found & absent_bit) return true;
    // The callee may rename the child; the order of a sorted folder is then
    // broken, which is reported (the folder is not re-sorted).
    auto visit = [&](std::uint32_t i) {
        const storage_name_t before = children_[i]->name();
        const bool go_on = f(children_[i]);
        if (i < count() && storage_name_compare(children_[i]->name().c_str(), before.c_str()) != 0)
            report_renamed();
        return go_on;
    };
    for (std::uint32_t i = found; i-- > 0;) {
        if (i >= count() || storage_name_compare(children_[i]->name().c_str(), name) != 0) break;
        if (!visit(i)) return false;
    }
    for (std::uint32_t i = found; i < count(); ++i) {
        if (storage_name_compare(children_[i]->name().c_str(), name) != 0) break;
        if (!visit(i)) return false;
    }
    return true;
}

}  // namespace servlib
