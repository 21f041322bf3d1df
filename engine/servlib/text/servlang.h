// Language labels and templates: every text the player reads.
//
// A label table maps label names to texts read from ".lng" parameter files.
// Records are found by the 32-bit label hash of their name (a hash table, so
// a table of any size loads in time proportional to its labels); names with
// equal hashes are one label. A label's text is processed when it is stored:
//   - "^TEMPLATE^p1^p2..." fills the '$' slots of a template from the
//     templates file ("^TEMPLATE/anything^p1..." too; "^?^text" is final);
//   - "[key]" is replaced by the key's value from the template's own key
//     block, else from the common file (then lower-cased); a '#' in the value
//     becomes the digits that end the label name; a missing key shows as
//     "{key}".
// Tags "<label=NAME>" and "<label=SPEC,NAME>" are expanded when a text is
// shown (expand_labels, build_text).
//
// Data errors go to the library's "sux" box (message_box); an unbalanced
// bracket ("incorrect label: NAME") to the warning hook, which the game
// routes to its log. Keys or tags that refer to themselves, directly or
// through others, are cut off and reported once in the box naming the label
// and the key or tag. One budget covers a whole expansion, nested tags and
// keys included: at most replacement_limit replacements, a text of at most
// text_limit characters, and at most work_limit characters moved in all, so
// no text can make an expansion run long.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/str_array.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace servlib {

using lang_str_t = str_template_c<char16_t>;

// The hash of a label name (the empty name hashes to 0 and has no label).
std::uint32_t label_hash(const char16_t* name, std::uint32_t length);
std::uint32_t label_hash(const lang_str_t& name);
// "<label=" + name + ">".
lang_str_t make_label_tag(const lang_str_t& name);

// Replacement function for keys no block defines: puts the key's value into
// the output and answers true, or answers false.
using lang_replace_fn = bool (*)(lang_str_t& output, const lang_str_t& key);
// Fills the block from the named file; the user value is passed through.
using lang_reader_fn = void (*)(block_par_c& target, const char* file, std::uint32_t user);

struct servlang_label_s {
    std::uint32_t hash = 0;
    std::int32_t serial = 0;
    lang_str_t name;
    lang_str_t text;  // processed
    lang_str_t raw;   // as read
};

class servlang_base_c {
public:
    static constexpr std::uint32_t replacement_limit = 4096;
    static constexpr std::uint32_t text_limit = 1u << 16;
    static constexpr std::uint64_t work_limit = 16ull * text_limit;

    // What one expansion may still do; shared by the nested steps of one
    // expand_labels, build_text, set_label or label of a load.
    struct expansion_budget_s {
        std::uint32_t replacements = replacement_limit;
        std::uint64_t work = work_limit;
        bool reported = false;
        // Takes one replacement in a text of `length` units; false once the
        // budget is spent or the text is past text_limit.
        bool take(std::uint32_t length);
        // True the first time only, so one expansion reports once.
        bool report_once();
    };

    servlang_base_c();
    virtual ~servlang_base_c();
    servlang_base_c(const servlang_base_c&) = delete;
    servlang_base_c& operator=(const servlang_base_c&) = delete;

    // The processed (raw) text of a label, or null when the name is empty or
    // no record has its hash.
    virtual const lang_str_t* find_text(const char16_t* name) const;
    virtual const lang_str_t* find_raw_text(const char16_t* name) const;

    // A copy of the processed text; an absent label shows "Label not found:
    // %s" and gives the empty string.
    void get_label(lang_str_t& output, const char16_t* name) const;
    // The library's reader: through the file provider into the cleared block.
    static void read_table_file(block_par_c& target, const char* file, std::uint32_t user);

    // Processes the text under the name with the given blocks (null: the
    // table's own) and adds or replaces the label.
    void set_label(lang_replace_fn replace, const char16_t* name, const lang_str_t& text,
                   const block_par_c* common = nullptr, const block_par_c* templates = nullptr);
    void remove_label(const char16_t* name);
    // Builds a text on demand: a label (literal false) or a literal text,
    // optionally framed by the template text `spec` (set between "^" marks).
    void build_text(lang_str_t& output, const lang_str_t& spec, const lang_str_t& name, bool literal) const;
    // Replaces the label tags in place; true when one was replaced.
    bool expand_labels(lang_str_t& text) const;
    // The same within a budget that the caller's expansion shares.
    void build_text(lang_str_t& output, const lang_str_t& spec, const lang_str_t& name, bool literal,
                    expansion_budget_s& budget) const;
    bool expand_labels(lang_str_t& text, expansion_budget_s& budget) const;

    block_par_c& common_block() { return common_; }
    // Handing the templates block out for change tells every prepared
    // template (servlang_prepared_c) that its frame may be out of date.
    block_par_c& templates_block();
    const block_par_c& templates_block() const { return templates_; }
    // Changes whenever the templates block may have changed; no two tables
    // of one process share a value.
    std::uint32_t templates_serial() const { return templates_serial_; }
    std::uint32_t label_count() const { return static_cast<std::uint32_t>(labels_.size()); }
    // Changes whenever a label may have been added, changed or removed; no
    // two tables of one process share a value, so a reader that keeps
    // something made from label texts can tell when to make it again.
    std::uint32_t labels_serial() const { return labels_serial_; }
    // The record with the name's hash, or null.
    const servlang_label_s* find_label(const char16_t* name) const;

    // The parser context of one load, one set_label or one build_text.
    class enum_bp_add {
    public:
        // Without a budget, each text parsed has a budget of its own.
        enum_bp_add(const servlang_base_c& table, const block_par_c* common, const block_par_c* templates,
                    lang_replace_fn replace, std::int32_t serial, expansion_budget_s* budget = nullptr);
        // The text processed under the label name.
        lang_str_t parse(const lang_str_t& name, const lang_str_t& text);
        void clear_key_block() { key_block_ = nullptr; }
        // The text a template use gives when its frame, with the leading
        // parameters already in, is known: the parameters ('^'-separated)
        // fill the remaining slots, then the keys are replaced from the
        // template's key block (null: the common block).
        lang_str_t parse_framed(const lang_str_t& name, const lang_str_t& frame, const std::vector<std::uint32_t>& slots,
                                const block_par_c* key_block, const lang_str_t& params);
        std::int32_t serial = 0;

    private:
        // False when the template step leaves the text final.
        bool apply_template(const lang_str_t& text, bool& templated);
        void replace_keys(const lang_str_t& name, bool templated);

        const block_par_c* common_;
        const block_par_c* templates_;
        lang_replace_fn replace_;
        lang_str_t output_;
        lang_str_t key_;
        lang_str_t function_output_;
        std::vector<std::uint32_t> slots_;
        const block_par_c* key_block_ = nullptr;
        lang_str_t current_;
        expansion_budget_s* shared_budget_;
        expansion_budget_s own_budget_;
    };

protected:
    // Adds the record, or replaces the one with the same hash.
    void insert_label(std::uint32_t hash, std::int32_t serial, const lang_str_t& name, const lang_str_t& text,
                      const lang_str_t& raw);
    void remove_hash(std::uint32_t hash);
    servlang_label_s* record(std::uint32_t hash);
    const servlang_label_s* record(std::uint32_t hash) const;

    std::unordered_map<std::uint32_t, servlang_label_s> labels_;  // by hash
    block_par_c common_;
    block_par_c templates_;
    std::uint32_t templates_serial_ = 0;
    std::uint32_t labels_serial_ = 0;

    friend class servlang_prepared_c;
};

// One template text (`spec`) read once for many texts: build_text gives
// what the table's build_text gives for the same template text, without
// looking the template up and reading its frame again for every text. Made
// for callers that frame many labels alike (the texts of a table of items).
// When the table's templates block changes after preparing, or the
// template text is no plain template use, each text takes the table's own
// way. The table must outlive it. A template with syntax errors reports
// them once, when prepared.
class servlang_prepared_c {
public:
    servlang_prepared_c(const servlang_base_c& table, const lang_str_t& spec);
    void build_text(lang_str_t& output, const lang_str_t& name, bool literal) const;
    const lang_str_t& spec() const { return spec_; }
    const servlang_base_c& table() const { return *table_; }
    // True when the frame was read here (the template text names a
    // template of the table).
    bool framed() const { return framed_; }

private:
    const servlang_base_c* table_;
    lang_str_t spec_;
    std::uint32_t serial_ = 0;
    bool framed_ = false;
    // A '<' in the template text could start a tag that expanding a
    // literal text would see: such literals take the table's own way.
    bool spec_has_bracket_ = false;
    lang_str_t frame_;                  // the template text's parameters in
    std::vector<std::uint32_t> slots_;  // in frame_, the slots left for the text
    const block_par_c* key_block_ = nullptr;
};

class servlang_c : public servlang_base_c {
public:
    // Fills the common and templates blocks (empty names: none), then applies
    // the label files in order; a later file replaces labels of earlier
    // ones, labels no file names again stay.
    void load_tables(const str_array_c& files, const char* common_file, const char* templates_file,
                     lang_reader_fn reader, std::uint32_t user);
};

}  // namespace servlib
