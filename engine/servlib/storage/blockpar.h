// Parameter blocks: the in-memory form of the program's text data files.
//
// A block_par_c is an ordered list of entries (parameters "name=value",
// named sub-blocks, and the comment, blank and include lines of the text it
// was read from) with a name index. Entries of equal names form a "run" in
// insertion order; each entry knows its place in its run and the run's first
// entry the run's length. The index is a hash table from each name to its
// run, so adding, finding and removing cost the same in a block of any size
// (a sorted array would move its whole tail on every new name); lookups are
// exact, case-sensitive UTF-16 comparisons.
//
// Text format, one entry per line:
//   name=value        parameter (the value may hold further '=')
//   value             parameter with an empty name
//   name { ... }      sub-block; "name=file {}" replaces the body by a file
//   ==file            the file's entries are spliced in here
//   }                 ends the current block (at top level: ends the text)
//   // ...            comment to the end of the line, no quoting
// "case:XYZ" at the start of a text or block body lower-cases sub-block
// names (X), parameter names (Y) and values (Z) when the digit is 1.
//
// Included files are opened through the library's file provider. An include
// that leads back to a file still being read, a chain of includes deeper
// than include_depth_limit or blocks nested deeper than nesting_limit are
// reported through the warning hook and not followed.
#pragma once

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/text/str.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace servlib {

class storage_folder_c;
class block_par_c;

using bp_str_t = str_template_c<char16_t>;

enum block_par_kind_e : std::uint32_t {
    bp_kind_blank = 0,    // blank or comment-only line
    bp_kind_par = 1,      // parameter
    bp_kind_block = 2,    // sub-block
    bp_kind_include = 3,  // "==file" line
    bp_kind_include_end = 4,
};

class block_par_entry_c {
public:
    block_par_entry_c* prev() const { return prev_; }
    block_par_entry_c* next() const { return next_; }
    block_par_c* owner() const { return owner_; }
    std::uint32_t kind() const { return kind_; }
    const bp_str_t& name() const { return name_; }
    const bp_str_t& comment() const { return comment_; }
    void set_comment(const bp_str_t& comment) { comment_ = comment; }
    // The parameter's value (null for other kinds). Held in the entry itself:
    // one heap block less per parameter, and no pointer to follow on a read.
    bp_str_t* value() const { return kind_ == bp_kind_par ? &value_ : nullptr; }
    // The sub-block (null for other kinds).
    block_par_c* block() const { return block_.get(); }
    std::uint32_t run_position() const { return run_pos_; }
    std::uint32_t run_length() const { return run_len_; }

private:
    friend class block_par_c;
    friend class block_par_name_index_c;
    friend struct block_par_parser_s;
    block_par_entry_c* prev_ = nullptr;
    block_par_entry_c* next_ = nullptr;
    block_par_c* owner_ = nullptr;
    bp_str_t name_;
    bp_str_t comment_;
    mutable bp_str_t value_;  // empty unless kind_ is bp_kind_par
    std::unique_ptr<block_par_c> block_;
    std::uint32_t run_pos_ = 0;
    std::uint32_t run_len_ = 1;
    std::uint32_t kind_ = bp_kind_blank;
};

// The name index of a block: each name to its run, the entries of that name
// in insertion order. Open addressing with linear probing over a power-of-two
// slot array, so a look-up touches one or two slots; a slot's key is the name
// of its run's first entry, and a run of one entry (most names) needs no
// allocation of its own. The slots' hashes sit in an array of their own (4
// bytes a slot, 0 for empty): probing a large table then walks memory a
// quarter the size, and a slot itself is read only when its hash matches.
class block_par_name_index_c {
public:
    using run_t = std::span<block_par_entry_c* const>;

    block_par_name_index_c() = default;
    block_par_name_index_c(block_par_name_index_c&& other) noexcept { *this = std::move(other); }
    block_par_name_index_c& operator=(block_par_name_index_c&& other) noexcept;

    // The run of that name (empty when there is none); valid until the
    // index changes.
    run_t find(std::u16string_view name) const;
    // Appends the entry to the run of its name, setting its run position
    // and the run length on the run's first entry.
    void insert(block_par_entry_c* e);
    // Takes the entry out of its run; false (nothing changed) when the entry
    // is not where its run position says.
    bool remove(block_par_entry_c* e);
    void clear();

private:
    struct slot_s {
        block_par_entry_c* first = nullptr;
        std::unique_ptr<std::vector<block_par_entry_c*>> all;  // the whole run once it has two entries
    };
    slot_s* find_slot(std::u16string_view name, std::uint32_t hash) const;
    std::size_t empty_slot_for(std::uint32_t hash) const;
    void grow();
    void erase_slot(slot_s* slot);

    std::unique_ptr<std::uint32_t[]> hashes_;  // per slot; 0: the slot is empty
    std::unique_ptr<slot_s[]> slots_;
    std::size_t capacity_ = 0;  // 0 or a power of two
    std::size_t used_ = 0;
};

// One file produced by write_text for an include: the included entries, as
// UTF-16 LE text without a byte-order mark.
struct block_par_include_output_s {
    bp_str_t path;
    buf_granula_c bytes;
};
using block_par_include_list_t = std::vector<std::unique_ptr<block_par_include_output_s>>;

// What a look-up kept from an earlier call checks before it trusts what it
// found in a block: the block's own number (no two blocks of one run share
// one, so a block made where a freed one lay is told apart) and the count of
// entries added to it, removed from it or moved into or out of it. A value
// changed in place keeps its entry: a pointer to it stays good and reads the
// new text.
struct block_par_stamp_s {
    std::uint64_t block = 0;
    std::uint64_t changes = 0;
    friend bool operator==(const block_par_stamp_s&, const block_par_stamp_s&) = default;
};

class block_par_c {
public:
    static constexpr std::uint32_t nesting_limit = 256;
    static constexpr std::uint32_t include_depth_limit = 32;

    explicit block_par_c(block_par_c* parent = nullptr) : parent_(parent), number_(next_number()) {}
    ~block_par_c();
    block_par_c(const block_par_c&) = delete;
    block_par_c& operator=(const block_par_c&) = delete;

    block_par_c* parent() const { return parent_; }
    std::uint32_t entry_count() const { return entry_count_; }
    std::uint32_t par_count() const { return par_count_; }
    std::uint32_t block_count() const { return block_count_; }
    block_par_entry_c* first_entry() const { return first_; }
    block_par_entry_c* last_entry() const { return last_; }
    // Set on a sub-block whose header named a file; else null.
    const bp_str_t* include_path() const { return include_path_.get(); }
    // Changes whenever an entry is added, removed or moved (see
    // block_par_stamp_s); a sub-block's own entries count in its own stamp.
    block_par_stamp_s stamp() const { return {number_, changes_}; }

    // ---- lookup -----------------------------------------------------------------
    // The value of the first parameter of that name whose run position is k
    // or more (with only parameters of that name: the k-th of them).
    bp_str_t* get_par(const char16_t* name, std::uint32_t length, std::int32_t k = 0) const;
    bp_str_t* get_par(const char16_t* name, std::int32_t k = 0) const;
    bp_str_t* get_par(const bp_str_t& name, std::int32_t k = 0) const {
        return get_par(name.c_str(), name.length(), k);
    }
    // The first sub-block of that name, or null.
    block_par_c* get_block(const char16_t* name, std::uint32_t length) const;
    block_par_c* get_block(const char16_t* name) const;
    block_par_c* get_block(const bp_str_t& name) const { return get_block(name.c_str(), name.length()); }
    // The first parameter of that name in list order; with deep, then the
    // sub-blocks in order, depth first.
    bp_str_t* find_par_deep(const char16_t* name, bool deep) const;
    // By position among the entries of one kind; null past the end.
    bp_str_t* get_par_at(std::uint32_t n) const;
    const bp_str_t* get_par_name(std::uint32_t n) const;
    block_par_c* get_block_at(std::uint32_t n) const;
    const bp_str_t* get_block_name(std::uint32_t n) const;
    block_par_entry_c* first_par_entry() const;
    block_par_entry_c* first_block_entry() const;
    // The name under which the parent holds this block; null for a root.
    const bp_str_t* name_in_parent() const;

    // ---- changes ------------------------------------------------------------------
    block_par_entry_c* add_par(const char16_t* name, std::uint32_t name_length, const char16_t* value,
                               std::uint32_t value_length);
    block_par_entry_c* add_par(const char16_t* name, const char16_t* value);
    block_par_entry_c* set_par(const char16_t* name, std::uint32_t name_length, const char16_t* value,
                               std::uint32_t value_length);
    block_par_entry_c* set_par(const char16_t* name, const char16_t* value);
    block_par_c* add_block(const char16_t* name, std::uint32_t length);
    block_par_c* add_block(const char16_t* name);
    bool remove_par(const char16_t* name);
    bool remove_block(const char16_t* name);
    // Moves every entry of the other block, in order, to the end of this one;
    // with replace, the first parameter (sub-block) of the same name here is
    // removed before a parameter (sub-block) moves. Moved sub-blocks take
    // this block as their parent.
    void append_from(block_par_c& other, bool replace);
    // This block gets the other's entries, index, counts and include path.
    void take_over(block_par_c& other);
    void clear();

    // ---- reading text -----------------------------------------------------------
    // A text file by path: UTF-16 LE with its mark or 8-bit text. True when
    // text was parsed.
    bool load(const char16_t* path);
    // UTF-16 LE with its mark (an even byte count) or 8-bit text in the
    // engine's code page. Answers the characters consumed.
    std::uint32_t load_from_buffer(const void* bytes, std::uint32_t n, bool append);
    std::uint32_t parse_wide(const char16_t* text, std::uint32_t length, bool lower_blocks, bool lower_names,
                             bool lower_values, bool append);
    // Through the library's file provider; an absent resource clears the
    // block unless append.
    std::uint32_t load_resource(const char* name, bool append);

    // ---- writing text -----------------------------------------------------------
    void write_text(buf_granula_c& output, block_par_include_list_t& includes, std::uint32_t level) const;

    // ---- storage tree ---------------------------------------------------------------
    void to_storage_folder(storage_folder_c& folder, bool narrow) const;

private:
    friend struct block_par_parser_s;
    friend struct block_par_writer_s;

    block_par_entry_c* new_entry(std::uint32_t kind, bp_str_t name);
    void link_entry(block_par_entry_c* e);
    // Takes the entry out of the list and the index without freeing it.
    void unlink_entry(block_par_entry_c* e);
    void index_insert(block_par_entry_c* e);
    void index_remove(block_par_entry_c* e);
    // The entries of the name's run in insertion order (empty when none).
    block_par_name_index_c::run_t find_run(const char16_t* name, std::uint32_t length) const;
    block_par_entry_c* first_in_list(const char16_t* name, std::uint32_t length, std::uint32_t kind) const;
    void remove_entry(block_par_entry_c* e);
    bool remove_first(const char16_t* name, std::uint32_t length, std::uint32_t kind);

    block_par_c* parent_ = nullptr;
    block_par_entry_c* holder_ = nullptr;  // the parent's entry that holds this block
    block_par_entry_c* first_ = nullptr;
    block_par_entry_c* last_ = nullptr;
    std::uint32_t entry_count_ = 0;
    std::uint32_t par_count_ = 0;
    block_par_name_index_c index_;
    std::unique_ptr<bp_str_t> include_path_;
    std::uint32_t block_count_ = 0;
    static std::uint64_t next_number();
    std::uint64_t number_;
    std::uint64_t changes_ = 0;
};

// Appends, without clearing, first every parameter of the block (as UTF-16
// string items, in parameter order), then every sub-block as a folder,
// recursively. (The storage folder's own name for this is
// storage_folder_c::append_from_block_par.)
void append_from_block_par(storage_folder_c& folder, const block_par_c& block);

// The step of a walk over a block's sub-blocks begun with
// first_block_entry: the next entry of kind bp_kind_block after entry, or
// null past the last (also for a null entry).
block_par_entry_c* list_next_of_kind2(const block_par_entry_c* entry);

}  // namespace servlib
