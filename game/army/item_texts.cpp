// The texts of an item template and the choice of their hint templates.
#include "game/army/item_texts.h"

#include "game/army/item_builder.h"

#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/servlang.h"

#include <iterator>


namespace {

// read() walks these names in this order and makes a list for each one the configuration holds. A
// kind without a list has no template, and build() then passes the label on alone.
constexpr const char16_t* kHintKinds[] = {u"hhint", u"hint", u"info", u"mhint", u"minfo"};

const servlib::servlang_base_c* item_texts_language() {
    return g_core != nullptr && g_core->language ? g_core->language.get() : nullptr;
}

std::u16string item_texts_wide(const servlib::lang_str_t& text) { return std::u16string(text.c_str(), text.length()); }
servlib::lang_str_t item_texts_lang(const std::u16string& text) {
    return servlib::lang_str_t(text.c_str(), static_cast<std::uint32_t>(text.size()));
}

// The expansion of the reference to a label: its text with the references
// inside expanded (what expanding "<label=" + name + ">" gives); a missing
// label is reported and reads empty.
servlib::lang_str_t item_texts_expand(const std::u16string& label) {
    const servlib::servlang_base_c* language = item_texts_language();
    if (language == nullptr) return {};
    // The comma decides the form: a plain label is looked up directly, while SPEC,NAME is wrapped
    // into a label tag and expanded in place, which leaves the finished text in the tag variable.
    if (label.find(u',') != std::u16string::npos) {
        // A template and its argument ("<label=SPEC,NAME>").
        servlib::lang_str_t tag = servlib::make_label_tag(item_texts_lang(label));
        language->expand_labels(tag);
        return tag;
    }
    const servlib::lang_str_t* found = language->find_text(label.c_str());
    if (found == nullptr) {
        servlib::lang_str_t missing;
        language->get_label(missing, label.c_str());
        return missing;
    }
    // expand_labels rewrites its argument, so the expansion works on a copy and the table's own
    // text keeps its references.
    servlib::lang_str_t text = *found;
    language->expand_labels(text);
    return text;
}

// A template (none: empty) applied to an argument: a label name, or
// (literal) a text.
servlib::lang_str_t item_texts_build(const servlib::lang_str_t* spec, const std::u16string& argument, bool literal) {
    const servlib::servlang_base_c* language = item_texts_language();
    if (language == nullptr) return {};
    static const servlib::lang_str_t no_spec;
    servlib::lang_str_t out;
    language->build_text(out, spec != nullptr ? *spec : no_spec, item_texts_lang(argument), literal);
    return out;
}

// The same through a template read once per language table (made or made
// again when the table is not the one it was read for).
servlib::lang_str_t item_texts_build_prepared(std::unique_ptr<servlib::servlang_prepared_c>& prepared,
                                              const servlib::lang_str_t& spec, const std::u16string& argument,
                                              bool literal) {
    const servlib::servlang_base_c* language = item_texts_language();
    if (language == nullptr) return {};
    // The table is compared by address and the spec is not compared at all, so a prepared slot
    // must be passed with the same template every time, as the entries and the spell header do.
    if (!prepared || &prepared->table() != language) prepared = std::make_unique<servlib::servlang_prepared_c>(*language, spec);
    servlib::lang_str_t out;
    prepared->build_text(out, item_texts_lang(argument), literal);
    return out;
}

// An 8-bit name through the engine's code page. Names are nearly always
// plain ASCII, which widens byte by byte: the code page's conversion costs
// more than building all the other texts of a template.
servlib::lang_str_t item_texts_widen(const servlib::storage_name_t& name) {
    char16_t plain[128];
    // Names of up to 127 characters fit the buffer. A longer one goes straight to the code page
    // conversion, which keeps the loop below inside the array.
    if (name.length() >= std::size(plain)) return servlib::lang_str_t(name);
    std::uint32_t n = 0;
    for (const char* p = name.c_str(); *p != 0; ++p, ++n) {
        // The cast matters because plain char may be signed, and a byte such as 0xE9 would then
        // compare as negative. One such byte drops the characters gathered so far and converts the
        // whole name.
        if (static_cast<unsigned char>(*p) >= 0x80) return servlib::lang_str_t(name);
        plain[n] = static_cast<char16_t>(*p);
    }
    return servlib::lang_str_t(plain, n);
}

}  // namespace

// ---- choosing a template ----------------------------------------------------------------------

bool hint_template_match_s::offer(std::uint32_t bits, bool any, std::u16string_view text) {
    // For props 6, an entry with bits 6 scores 4, bits 14 score 3, bits 2 score 2 and bits 8 score
    // 0, which cannot win. For props 0, a named entry with bits 0 scores 4 and one with other bits
    // scores 3, since it trivially holds all of the item's bits.
    int score = 0;
    // Tested first because a "*" entry carries bits 0, which would otherwise count as an exact
    // match for an item without properties.
    if (any)
        score = 1;
    else if (bits == props)
        score = 4;
    else if ((bits & props) == props)
        score = 3;
    else if ((bits & props) != 0)
        score = 2;
    if (score > best_score) {
        best_score = score;
        best = text;
    }
    // Only a 3 ends the walk. An exact match lets it go on, without effect on the result because
    // nothing scores above 4; an exact match placed after a 3 is not reached.
    return score != 3;
}

item_hint_templates_c::item_hint_templates_c() { read(game_config().config_table(), nullptr); }

item_hint_templates_c::item_hint_templates_c(const servlib::block_par_c& config, const char16_t* only) {
    read(config, only);
}

void item_hint_templates_c::read(const servlib::block_par_c& config, const char16_t* only) {
    const servlib::block_par_c* templates = config.get_block(u"templates");
    if (templates == nullptr) return;
    // Read before "objects" is looked for, so a configuration without that block still provides
    // the spell header.
    if (const servlib::bp_str_t* header = templates->get_par(u"item_hint_header_s")) spell_header_ = *header;
    const servlib::block_par_c* objects = templates->get_block(u"objects");
    if (objects == nullptr) return;
    const servlib::block_par_c* propbits = config.get_block(u"propbits");
    for (const char16_t* kind : kHintKinds) {
        if (only != nullptr && std::u16string_view(only) != kind) continue;
        const servlib::block_par_c* entries = objects->get_block(kind);
        if (entries == nullptr) continue;
        kind_s& parsed = kinds_.emplace_back();
        parsed.name = kind;
        parsed.entries.reserve(entries->par_count());
        for (std::uint32_t i = 0; i < entries->par_count(); ++i) {
            const servlib::bp_str_t* name = entries->get_par_name(i);
            const servlib::bp_str_t* value = entries->get_par_at(i);
            if (name == nullptr || value == nullptr) continue;
            entry_s& entry = parsed.entries.emplace_back();
            entry.any = std::u16string_view(name->c_str(), name->length()) == u"*";
            // Without "propbits" a named entry keeps bits 0 and so matches only items that have no
            // property bits either.
            if (!entry.any && propbits != nullptr) entry.bits = servlib::mask_from_block_names(*propbits, *name);
            entry.text = *value;
        }
    }
}

// Defined here because the header only forward-declares servlang_prepared_c, and the unique_ptr
// members need the complete type to delete it.
item_hint_templates_c::~item_hint_templates_c() = default;

const item_hint_templates_c::entry_s* item_hint_templates_c::find_entry(std::u16string_view kind,
                                                                        std::uint32_t props) const {
    // The result points into kinds_, which is filled in the constructors and not changed
    // afterwards, so it holds for the life of this object.
    for (const kind_s& parsed : kinds_) {
        if (parsed.name != kind) continue;
        hint_template_match_s match;
        match.props = props;
        const entry_s* best = nullptr;
        for (const entry_s& entry : parsed.entries) {
            const int before = match.best_score;
            const bool go_on = match.offer(entry.bits, entry.any, std::u16string_view(entry.text.c_str(), entry.text.length()));
            // offer() does not say whether the entry won, so a changed score shows it. This has to
            // come before the break, since the entry that ends the walk may be the winner.
            if (match.best_score != before) best = &entry;
            if (!go_on) break;
        }
        return best;
    }
    return nullptr;
}

const servlib::lang_str_t* item_hint_templates_c::find_text(std::u16string_view kind, std::uint32_t props) const {
    const entry_s* entry = find_entry(kind, props);
    return entry != nullptr ? &entry->text : nullptr;
}

servlib::lang_str_t item_hint_templates_c::build(std::u16string_view kind, std::uint32_t props,
                                                 const std::u16string& label) const {
    const entry_s* entry = find_entry(kind, props);
    if (entry == nullptr) return item_texts_build(nullptr, label, false);
    // Although the method is const, the first call for an entry fills its mutable prepared reader,
    // and later calls with the same language table reuse it.
    return item_texts_build_prepared(entry->prepared, entry->text, label, false);
}

servlib::lang_str_t item_hint_templates_c::build_spell_header() const {
    return item_texts_build_prepared(spell_header_prepared_, spell_header_, std::u16string(), true);
}

std::u16string_view item_hint_templates_c::find(std::u16string_view kind, std::uint32_t props) const {
    const servlib::lang_str_t* text = find_text(kind, props);
    // The view looks into the stored entry and must not outlive this object. An empty result
    // covers both a missing entry and an empty template; find_text tells them apart.
    return text != nullptr ? std::u16string_view(text->c_str(), text->length()) : std::u16string_view();
}

// ---- the texts of a template ------------------------------------------------------------------

void item_builder_c::build_texts() const {
    // The text members are caches written from a const method, and this flag marks them as filled.
    // hint_templates_ must be set by now, as it is dereferenced without a test.
    texts_built_ = true;
    const item_hint_templates_c& templates = *hint_templates_;
    get_name_text();
    get_header_text(templates);
    get_info_text(templates);
    get_map_hint_text(templates);
    get_map_info_text(templates);
}

// Objects apply the kind's template to the value; other items expand the
// value as a label.
servlib::lang_str_t item_builder_c::applied_text(const item_hint_templates_c& templates, const char16_t* kind,
                                            const std::u16string& value) const {
    if (category_ == item_kind_object) return templates.build(kind, get_props(), value);
    return item_texts_expand(value);
}

void item_builder_c::get_name_text() const { name_text_ = label().empty() ? item_texts_widen(name_) : item_texts_expand(label()); }

void item_builder_c::get_header_text(const item_hint_templates_c& templates) const {
    switch (category_) {
    case item_kind_counter:
        header_text_ = servlib::lang_str_t();
        break;
    case item_kind_object: {
        // Without a label of its own an object gets one made from its name: "sword" becomes
        // "itm_sword_name", which is passed to the header template as a label, not as literal
        // text.
        const std::u16string shown = label().empty() ? u"itm_" + item_texts_wide(item_texts_widen(name_)) + u"_name" : label();
        header_text_ = templates.build(u"hhint", get_props(), shown);
        break;
    }
    case item_kind_spell:
        header_text_ = templates.build_spell_header();
        break;
    default:
        FatalError("unknown item category");
    }
}

void item_builder_c::get_info_text(const item_hint_templates_c& templates) const {
    info_text_ = information_label().empty() ? item_texts_widen(name_) : applied_text(templates, u"info", information_label());
}

void item_builder_c::get_map_hint_text(const item_hint_templates_c& templates) const {
    // The flag follows the label, not the finished text, so a label that expands to nothing still
    // counts as present.
    has_map_hint_ = !maphint().empty();
    map_hint_text_ = has_map_hint_ ? applied_text(templates, u"mhint", maphint()) : servlib::lang_str_t();
}

void item_builder_c::get_map_info_text(const item_hint_templates_c& templates) const {
    has_map_info_ = !mapinfo().empty();
    map_info_text_ = has_map_info_ ? applied_text(templates, u"minfo", mapinfo()) : servlib::lang_str_t();
}

std::u16string item_builder_c::get_hint() const {
    if (hint().empty()) return item_texts_wide(item_texts_widen(name_));
    if (category_ != item_kind_object) return item_texts_wide(item_texts_expand(hint()));
    // Unlike the texts of build_texts this one is not cached: each call for an object reads the
    // "hint" templates anew, and no other kind. Other items have returned by now.
    const item_hint_templates_c templates(game_config().config_table(), u"hint");
    return item_texts_wide(applied_text(templates, u"hint", hint()));
}

bool item_builder_c::map_label(const char16_t* kind, const std::u16string& value, std::u16string& out) const {
    // Cleared first so that a false answer leaves no earlier label in the caller's string.
    out.clear();
    if (value.empty()) return false;
    std::u16string inside = value;
    // Builds an unexpanded reference: a spell's value "NAME" gives "<label=NAME>", while an object
    // whose template is "SPEC" gives "<label=SPEC,NAME>".
    if (category_ == item_kind_object) inside = find_hint_template(kind) + u"," + value;
    out = u"<label=" + inside + u">";
    return true;
}

bool item_builder_c::get_map_hint_label(std::u16string& out) const { return map_label(u"mhint", maphint(), out); }
bool item_builder_c::get_map_info_label(std::u16string& out) const { return map_label(u"minfo", mapinfo(), out); }
