// The hint templates of the item texts. The game configuration's
// "templates" block holds "item_hint_header_s" (the header of spells) and
// the sub-block "objects" with one sub-block per kind of text: "hhint"
// (header), "hint", "info", "mhint" (map hint), "minfo" (map information).
// An entry there is named "*" (any item) or by comma-separated property
// names ("propbits" gives each name its mask); its value is the template.
//
// An item takes the entry that fits its property bits best: the same bits
// 4, all of its bits and more 3 (and nothing after it is looked at), a bit
// in common 2, "*" 1; the first of equal scores; none when nothing scores.
//
// Reading the entries turns each name list into a mask once: a table load
// reads the configuration once for all its templates.
#pragma once

#include "engine/servlib/text/str.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace servlib {
class block_par_c;
class servlang_prepared_c;
}

// The walk over one kind's entries for one item.
struct hint_template_match_s {
    std::uint32_t props = 0;
    std::u16string_view best;
    int best_score = 0;

    // Scores an entry ("*" when any); false once the walk is over.
    bool offer(std::uint32_t bits, bool any, std::u16string_view text);
};

class item_hint_templates_c {
public:
    // Every kind, read from the game configuration (its tables loaded first
    // when they are not yet).
    item_hint_templates_c();
    // Only the kind given (null: every kind), from that configuration.
    item_hint_templates_c(const servlib::block_par_c& config, const char16_t* only);

    // The template of the kind for those property bits; empty when none.
    std::u16string_view find(std::u16string_view kind, std::uint32_t props) const;
    // The same as the language table takes it; null when none.
    const servlib::str_template_c<char16_t>* find_text(std::u16string_view kind, std::uint32_t props) const;
    // "templates"/"item_hint_header_s"; empty when absent.
    const servlib::str_template_c<char16_t>& spell_header() const { return spell_header_; }

    // The kind's template for those bits applied to a label (none: the
    // label as build_text gives it without a template) through the current
    // language table; each template is read once per table.
    servlib::str_template_c<char16_t> build(std::u16string_view kind, std::uint32_t props,
                                            const std::u16string& label) const;
    // The spell header template applied to the empty literal text.
    servlib::str_template_c<char16_t> build_spell_header() const;

    item_hint_templates_c(const item_hint_templates_c&) = delete;
    item_hint_templates_c& operator=(const item_hint_templates_c&) = delete;
    ~item_hint_templates_c();

private:
    // A template read for the language table of its first use.
    using prepared_t = std::unique_ptr<servlib::servlang_prepared_c>;
    struct entry_s {
        std::uint32_t bits = 0;
        bool any = false;
        servlib::str_template_c<char16_t> text;
        mutable prepared_t prepared;
    };
    struct kind_s {
        std::u16string name;
        std::vector<entry_s> entries;
    };
    void read(const servlib::block_par_c& config, const char16_t* only);
    const entry_s* find_entry(std::u16string_view kind, std::uint32_t props) const;

    std::vector<kind_s> kinds_;
    servlib::str_template_c<char16_t> spell_header_;
    mutable prepared_t spell_header_prepared_;
};
