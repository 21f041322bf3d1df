/*
 * Keeps label texts under a 32-bit hash of their names and builds display texts from them. A
 * leading template marker selects markup whose slots take the text's parameters; then bracketed
 * keys are replaced from the template's own block, the common block or a callback. Loading and
 * set_label store raw and processed text. At request time build_text and expand_labels work on
 * these and call each other for nested label tags, sharing a budget that stops endless expansion.
 * Serial numbers show when templates or labels may have changed, and prepared templates rely on
 * them.
 */
#include "engine/servlib/text/servlang.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace servlib {

namespace {

std::uint32_t lang_wlen(const char16_t* text) {
    return text != nullptr ? static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)) : 0;
}

std::string lang_narrow(const lang_str_t& text) { return std::string(str_template_c<char>(text).c_str()); }

// Letters and digits get distinct codes: '1' to '9' give 0 to 8, 'a' to 'z' 11 to 36, 'A' to 'Z'
// 37 to 62. Everything else shares 63, so names that differ only in punctuation, such as "a_b" and
// "a.b", hash alike, while letter case matters.
std::uint32_t label_char_code(char16_t c) {
    if (c >= u'0' && c <= u'9') return static_cast<std::uint32_t>(c - 49) & 0xFFFF;  // '0' gives 0xFFFF
    if (c >= u'a' && c <= u'z') return c - 86u;
    if (c >= u'A' && c <= u'Z') return c - 28u;
    return 63;
}

// The run of decimal digits that ends the name.
lang_str_t trailing_digits(const lang_str_t& name) {
    // "item12" gives "12". A name without final digits gives an empty text, and '#' marks replaced
    // by it simply vanish.
    std::uint32_t start = name.length();
    while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9') --start;
    return name.mid(start);
}

// Replaces every '#' of text[from, to) by the digits; answers the new end.
std::uint32_t replace_hashes(lang_str_t& text, std::uint32_t from, std::uint32_t to, const lang_str_t& digits) {
    // Inserted digits are stepped over and the end moves with them. For "a#b#" with digits "12"
    // and an end of 4, the first mark takes i to 3 and the end to 5, and the answer is 6. Empty
    // digits shrink the range by one at a mark.
    for (std::uint32_t i = from; i < to && i < text.length();) {
        if (text[i] == u'#') {
            text.replace(i, 1, digits.c_str(), digits.length());
            i += digits.length();
            to = to + digits.length() - 1;
        } else {
            ++i;
        }
    }
    return to;
}

// Tries the key as written, then in lower case, so a reference in any case finds an entry stored
// in lower case. An entry stored with capitals is found only by its exact spelling.
const lang_str_t* find_key(const block_par_c& block, const lang_str_t& key) {
    if (const lang_str_t* v = block.get_par(key)) return v;
    lang_str_t lower = key;
    lower.to_lower();
    return block.get_par(lower);
}

// Copies a template's markup into the output and records its parameter
// slots (the output's length at each '$' outside the brackets); text outside
// the brackets is reported and left out.
void read_frame(const lang_str_t& template_name, const lang_str_t& frame, lang_str_t& output,
                std::vector<std::uint32_t>& slots) {
    // For "<b>$</b><i>$</i>" the output is "<b></b><i></i>" and the slots are 3 and 10. They are
    // positions in the markup without parameters, so whoever fills them in order must add the
    // length already inserted. A '$' inside a tag is copied as markup.
    std::int32_t depth = 0;
    for (std::uint32_t i = 0; i < frame.length(); ++i) {
        const char16_t c = frame[i];
        if (c == u'<') {
            ++depth;
            output.append(c);
        } else if (c == u'>') {
            output.append(c);
            if (--depth < 0)
                message_box("bad syntax in template %s (index %i)", lang_narrow(frame).c_str(), static_cast<int>(i + 1));
        } else if (depth > 0) {
            output.append(c);
        } else if (c == u'$') {
            slots.push_back(output.length());
        } else {
            const char16_t one[2] = {c, 0};
            message_box("bug in lng template <%s>: unknown char found: %s", lang_narrow(template_name).c_str(),
                        lang_narrow(lang_str_t(one)).c_str());
        }
    }
}

}  // namespace

// Rotates the hash left by 6 bits, then adds the character code mixed with its position. "ab"
// gives 11 after 'a' (0 ^ 11), then 11 * 64 + (1 ^ 12) = 717. An empty name gives 0.
std::uint32_t label_hash(const char16_t* name, std::uint32_t length) {
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        h = (h << 6) | (h >> 26);
        h += (i & 0xFFFF0000u) | ((i ^ label_char_code(name[i])) & 0xFFFFu);
    }
    return h;
}

std::uint32_t label_hash(const lang_str_t& name) { return label_hash(name.c_str(), name.length()); }

// Writes the form expand_labels looks for. A comma in the name would be read there as the end of a
// template part.
lang_str_t make_label_tag(const lang_str_t& name) {
    lang_str_t tag(u"<label=");
    tag.append(name);
    tag.append(u'>');
    return tag;
}

// ---- the parser context -----------------------------------------------------------------

bool servlang_base_c::expansion_budget_s::take(std::uint32_t length) {
    // Charges one replacement by the current text length, since the work of a step grows with the
    // text. A refusal deducts nothing; the caller must then stop, because this limit is what ends
    // a text that keeps producing itself.
    if (replacements == 0 || length > text_limit || work < length) return false;
    --replacements;
    work -= length;
    return true;
}

// True on the first call only, so nested expansions that share a budget show a single message.
bool servlang_base_c::expansion_budget_s::report_once() {
    if (reported) return false;
    reported = true;
    return true;
}

servlang_base_c::enum_bp_add::enum_bp_add(const servlang_base_c&, const block_par_c* common,
                                          const block_par_c* templates, lang_replace_fn replace,
                                          std::int32_t serial_counter, expansion_budget_s* budget)
    : serial(serial_counter),
      common_(common),
      templates_(templates),
      replace_(replace),
      shared_budget_(budget) {}

lang_str_t servlang_base_c::enum_bp_add::parse(const lang_str_t& name, const lang_str_t& text) {
    // Without a shared budget each text starts with a full allowance, so a looping text does not
    // use up that of the next one.
    if (shared_budget_ == nullptr) own_budget_ = expansion_budget_s{};
    current_ = text;
    bool templated = false;
    // False means the text is final and is returned without key replacement. A text with no usable
    // template answers true and still goes on to replace_keys.
    if (!apply_template(text, templated)) return current_;
    replace_keys(name, templated);
    return current_;
}

// Does the parameter half of apply_template for a frame read earlier. The parameters are cut at
// '^' and go into the slots in order: with slots 3 and 10, "x^yy" puts "x" at 3 and "yy" at 11.
// Slots without a parameter stay empty and surplus parameters are dropped.
lang_str_t servlang_base_c::enum_bp_add::parse_framed(const lang_str_t& name, const lang_str_t& frame,
                                                      const std::vector<std::uint32_t>& slots,
                                                      const block_par_c* key_block, const lang_str_t& params) {
    if (shared_budget_ == nullptr) own_budget_ = expansion_budget_s{};
    output_ = frame;
    std::uint32_t start = 0;
    std::uint32_t inserted = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (start > params.length()) break;
        std::uint32_t end = start;
        while (end < params.length() && params[end] != u'^') ++end;
        output_.insert(slots[s] + inserted, params.c_str() + start, end - start);
        inserted += end - start;
        start = end + 1;
    }
    current_ = output_;
    key_block_ = key_block;
    replace_keys(name, true);
    return current_;
}

// Reads "^name^param^param", or "^name/anything^param", where the part from '/' to the next '^' is
// skipped. An unknown name or a missing terminator leaves current_ as the whole text, marker
// included, with templated still false.
bool servlang_base_c::enum_bp_add::apply_template(const lang_str_t& text, bool& templated) {
    if (templates_ == nullptr || templates_->entry_count() == 0 || text.empty() || text[0] != u'^') return true;
    // The "^?^" prefix marks a final text. It is recognised only when templates exist, as the test
    // above returns first otherwise.
    if (text.length() >= 3 && text[1] == u'?' && text[2] == u'^') {
        current_ = text.mid(3);
        return false;
    }
    output_.clear();
    slots_.clear();
    std::uint32_t term = 1;
    while (term < text.length() && text[term] != u'^' && text[term] != u'/') ++term;
    if (term >= text.length()) return true;
    const lang_str_t template_name = text.mid(1, term);
    const lang_str_t* frame = templates_->get_par(template_name);
    if (frame == nullptr) return true;
    // Null here sends the keys to the common block. The value outlives this call: later texts in
    // the same context that use no template keep this block until it is set again or cleared.
    key_block_ = templates_->get_block(template_name);

    read_frame(template_name, *frame, output_, slots_);

    std::uint32_t start = term + 1;
    bool has_params = true;
    if (text[term] == u'/') {
        std::uint32_t caret = term + 1;
        while (caret < text.length() && text[caret] != u'^') ++caret;
        // Without a '^' after the '/' there are no parameters, and the slots stay empty.
        has_params = caret < text.length();
        start = caret + 1;
    }
    std::uint32_t inserted = 0;
    for (std::size_t s = 0; has_params && s < slots_.size(); ++s) {
        if (start > text.length()) break;
        std::uint32_t end = start;
        while (end < text.length() && text[end] != u'^') ++end;
        output_.insert(slots_[s] + inserted, text.c_str() + start, end - start);
        inserted += end - start;
        start = end + 1;
    }
    current_ = output_;
    templated = true;
    return true;
}

// Searches from the start of the text after each replacement, so keys inside inserted values are
// resolved as well. The budget ends the loop when values refer to each other in a circle.
void servlang_base_c::enum_bp_add::replace_keys(const lang_str_t& name, bool templated) {
    const block_par_c* source = key_block_;
    if (source == nullptr) {
        if (common_ == nullptr || common_->entry_count() == 0) return;
        source = common_;
    }
    const lang_str_t digits = trailing_digits(name);
    bool first = true;
    expansion_budget_s& budget = shared_budget_ != nullptr ? *shared_budget_ : own_budget_;
    for (;;) {
        const std::int32_t open = current_.index_of(u'[');
        if (open < 0) return;
        const std::int32_t close = current_.index_of(u']');
        // A ']' in front of the first '[' counts as malformed too. The text stays as far as it has
        // been replaced.
        if (close < 0 || close < open) {
            if (warning_hook != nullptr) warning_hook(("incorrect label: " + lang_narrow(name)).c_str());
            return;
        }
        key_ = current_.mid(static_cast<std::uint32_t>(open) + 1, static_cast<std::uint32_t>(close));
        if (!budget.take(current_.length())) {
            if (budget.report_once())
                message_box("replacement keys loop in label %s at [%s]", lang_narrow(name).c_str(), lang_narrow(key_).c_str());
            return;
        }
        const lang_str_t* found = find_key(*source, key_);
        if (found == nullptr && source != common_) {
            if (common_ == nullptr) return;
            // The switch lasts for the rest of this call: after one key missing from the
            // template's block, later keys are looked up in the common block only.
            source = common_;
            found = find_key(*source, key_);
        }
        lang_str_t value;
        if (found != nullptr) {
            value = *found;
        } else if (replace_ != nullptr && (function_output_.clear(), replace_(function_output_, key_))) {
            value = function_output_;
        } else {
            // The missing key is shown in braces, not brackets, so the next round does not find it
            // again and the loop moves on.
            value = u"{";
            value.append(key_);
            value.append(u'}');
            error_hook(("replacement [" + lang_narrow(key_) + "] not found for label [" + lang_narrow(name) + "]").c_str());
        }
        const std::uint32_t at = static_cast<std::uint32_t>(open);
        current_.replace(at, static_cast<std::uint32_t>(close - open) + 1, value.c_str(), value.length());
        // The value's marks are replaced first, while its position still holds. For label
        // "item12", "No # [unit]" with unit "x#" becomes "No # x#", then "No # x12", and the next
        // line makes it "No 12 x12". That line runs only for the first key of an untemplated text.
        replace_hashes(current_, at, at + value.length(), digits);
        if (first && !templated) replace_hashes(current_, 0, at, digits);
        first = false;
    }
}

// ---- the table ---------------------------------------------------------------------------

namespace {

// Serials of templates blocks, process-wide: a table made where another was
// never shows that one's serial.
std::uint32_t next_templates_serial() {
    static std::uint32_t last = 0;
    return ++last;
}

// Serials of label sets, process-wide for the same reason.
std::uint32_t next_labels_serial() {
    static std::uint32_t last = 0;
    return ++last;
}

}  // namespace

servlang_base_c::servlang_base_c() : templates_serial_(next_templates_serial()), labels_serial_(next_labels_serial()) {
    labels_.reserve(2048);
}

// Handing out the block for change counts as a change, so templates prepared earlier stop using
// their frames. Edits through a reference kept from before do not renew the serial; fetch the
// block again for them.
block_par_c& servlang_base_c::templates_block() {
    templates_serial_ = next_templates_serial();
    return templates_;
}
servlang_base_c::~servlang_base_c() = default;

servlang_label_s* servlang_base_c::record(std::uint32_t hash) {
    // The record is handed out for change.
    labels_serial_ = next_labels_serial();
    const auto it = labels_.find(hash);
    return it != labels_.end() ? &it->second : nullptr;
}

// Leaves the label serial alone, so lookups through a const table do not count as changes.
const servlang_label_s* servlang_base_c::record(std::uint32_t hash) const {
    const auto it = labels_.find(hash);
    return it != labels_.end() ? &it->second : nullptr;
}

// Only hashes are compared, never the stored name, so two names with equal hashes reach the same
// label. A null or empty name finds nothing.
const servlang_label_s* servlang_base_c::find_label(const char16_t* name) const {
    const std::uint32_t length = lang_wlen(name);
    return length != 0 ? record(label_hash(name, length)) : nullptr;
}

const lang_str_t* servlang_base_c::find_text(const char16_t* name) const {
    const servlang_label_s* label = find_label(name);
    return label != nullptr ? &label->text : nullptr;
}

const lang_str_t* servlang_base_c::find_raw_text(const char16_t* name) const {
    const servlang_label_s* label = find_label(name);
    return label != nullptr ? &label->raw : nullptr;
}

void servlang_base_c::get_label(lang_str_t& output, const char16_t* name) const {
    if (const lang_str_t* text = find_text(name)) {
        output = *text;
        return;
    }
    message_box("Label not found: %s", lang_narrow(lang_str_t(name != nullptr ? name : u"")).c_str());
    output.clear();
}

void servlang_base_c::read_table_file(block_par_c& target, const char* file, std::uint32_t) {
    // Cleared before the file is opened, so a file that cannot be read leaves an empty block and
    // not the previous content.
    target.clear();
    servfile_c* provider = file_provider();
    void* handle = provider != nullptr && file != nullptr ? provider->open(file) : nullptr;
    if (handle == nullptr) return;
    target.load_from_buffer(provider->buffer(handle), provider->size(handle), false);
    provider->close(handle);
}

void servlang_base_c::insert_label(std::uint32_t hash, std::int32_t serial, const lang_str_t& name,
                                   const lang_str_t& text, const lang_str_t& raw) {
    labels_serial_ = next_labels_serial();
    servlang_label_s& label = labels_[hash];
    label.hash = hash;
    label.serial = serial;
    label.name = name;
    label.text = text;
    label.raw = raw;
}

void servlang_base_c::remove_hash(std::uint32_t hash) {
    labels_serial_ = next_labels_serial();
    labels_.erase(hash);
}

void servlang_base_c::set_label(lang_replace_fn replace, const char16_t* name, const lang_str_t& text,
                                const block_par_c* common, const block_par_c* templates) {
    const lang_str_t label_name(name != nullptr ? name : u"");
    if (label_name.empty()) return;
    enum_bp_add context(*this, common != nullptr ? common : &common_, templates != nullptr ? templates : &templates_,
                        replace, -1);
    const lang_str_t processed = context.parse(label_name, text);
    const std::uint32_t hash = label_hash(label_name);
    // An existing label keeps its name and serial; only its texts change.
    if (servlang_label_s* existing = record(hash)) {
        existing->raw = text;
        existing->text = processed;
        return;
    }
    insert_label(hash, 0, label_name, processed, text);
}

void servlang_base_c::remove_label(const char16_t* name) {
    const std::uint32_t length = lang_wlen(name);
    if (length != 0) remove_hash(label_hash(name, length));
}

void servlang_base_c::build_text(lang_str_t& output, const lang_str_t& spec, const lang_str_t& name,
                                 bool literal) const {
    expansion_budget_s budget;
    build_text(output, spec, name, literal, budget);
}

void servlang_base_c::build_text(lang_str_t& output, const lang_str_t& spec, const lang_str_t& name, bool literal,
                                 expansion_budget_s& budget) const {
    enum_bp_add context(*this, &common_, &templates_, nullptr, 0, &budget);
    if (!literal) {
        // With no template asked for, the raw text is parsed afresh, since it may carry its own
        // template marker. With one, the processed text becomes the parameter: spec "b^red" and
        // text "hi" make "^b^red^hi", so "hi" fills the second slot.
        const lang_str_t* source = spec.empty() ? find_raw_text(name.c_str()) : find_text(name.c_str());
        if (source == nullptr) {
            output = u"{";
            output.append(name);
            output.append(u'}');
            return;
        }
        if (spec.empty()) {
            output = context.parse(name, *source);
            return;
        }
        lang_str_t text(u"^");
        text.append(spec);
        text.append(u'^');
        text.append(*source);
        output = context.parse(name, text);
        return;
    }
    lang_str_t text;
    if (!spec.empty()) {
        text = u"^";
        text.append(spec);
        text.append(u'^');
    }
    text.append(name);
    // Tags are expanded before the template is read, so those in the spec count too, and a '^'
    // brought in by a label separates parameters.
    expand_labels(text, budget);
    output = context.parse(lang_str_t(u"?"), text);
}

// ---- prepared templates -------------------------------------------------------------------

servlang_prepared_c::servlang_prepared_c(const servlang_base_c& table, const lang_str_t& spec)
    : table_(&table), spec_(spec), serial_(table.templates_serial()) {
    const block_par_c& templates = table.templates_;
    // The early returns here leave the template unprepared, and build_text then takes the table's
    // full path.
    if (spec.empty() || templates.entry_count() == 0) return;
    // What build_text parses: "^" + spec + "^" + the label's text. The part
    // before the label's text is read here once.
    lang_str_t text(u"^");
    text.append(spec);
    text.append(u'^');
    if (text[1] == u'?' && text[2] == u'^') return;  // a final text: no template
    // Needs no bound: text always ends in the '^' appended above. The two scans below rely on the
    // same character.
    std::uint32_t term = 1;
    while (text[term] != u'^' && text[term] != u'/') ++term;
    const lang_str_t template_name = text.mid(1, term);
    const lang_str_t* frame = templates.get_par(template_name);
    if (frame == nullptr) return;
    key_block_ = templates.get_block(template_name);
    std::vector<std::uint32_t> slots;
    read_frame(template_name, *frame, frame_, slots);

    std::uint32_t start = term + 1;
    if (text[term] == u'/') {
        std::uint32_t caret = term + 1;
        while (text[caret] != u'^') ++caret;
        start = caret + 1;
    }
    // Every parameter of the template text ends at a '^' of it; the label's
    // text starts right after the last one.
    const std::uint32_t end_of_spec = text.length();
    std::uint32_t inserted = 0;
    std::size_t s = 0;
    for (; s < slots.size() && start < end_of_spec; ++s) {
        std::uint32_t end = start;
        while (text[end] != u'^') ++end;
        frame_.insert(slots[s] + inserted, text.c_str() + start, end - start);
        inserted += end - start;
        start = end + 1;
    }
    // Slots the spec did not fill are kept for the label's text, moved by what was inserted before
    // them. With slots 3 and 10 and spec "t^x", "x" goes in at 3 and the slot left over is 11.
    for (; s < slots.size(); ++s) slots_.push_back(slots[s] + inserted);
    spec_has_bracket_ = spec.index_of(u'<') >= 0;
    framed_ = true;
}

void servlang_prepared_c::build_text(lang_str_t& output, const lang_str_t& name, bool literal) const {
    // The frame and key block come from the templates as they were at construction, so a new
    // serial rules them out. A literal text with '<' in the spec also goes the full way, because
    // there label tags in the spec are expanded as well.
    if (!framed_ || table_->templates_serial() != serial_ || (literal && spec_has_bracket_)) {
        table_->build_text(output, spec_, name, literal);
        return;
    }
    servlang_base_c::expansion_budget_s budget;
    servlang_base_c::enum_bp_add context(*table_, &table_->common_, &table_->templates_, nullptr, 0, &budget);
    if (!literal) {
        const lang_str_t* source = table_->find_text(name.c_str());
        if (source == nullptr) {
            output = u"{";
            output.append(name);
            output.append(u'}');
            return;
        }
        output = context.parse_framed(name, frame_, slots_, key_block_, *source);
        return;
    }
    lang_str_t text = name;
    table_->expand_labels(text, budget);
    output = context.parse_framed(lang_str_t(u"?"), frame_, slots_, key_block_, text);
}

bool servlang_base_c::expand_labels(lang_str_t& text) const {
    expansion_budget_s budget;
    return expand_labels(text, budget);
}

// Replaces "<label=name>" by the label's processed text and "<label=spec,name>" by the text built
// with that template. Answers whether anything was replaced, which can be true even if the pass
// stopped early.
bool servlang_base_c::expand_labels(lang_str_t& text, expansion_budget_s& budget) const {
    static const char16_t tag[] = u"<label=";
    constexpr std::uint32_t tag_length = 7;
    bool replaced = false;
    std::uint32_t from = 0;
    for (;;) {
        const std::int32_t start = text.find(from, tag, tag_length);
        if (start < 0) return replaced;
        const std::int32_t close = text.find_char(static_cast<std::uint32_t>(start) + tag_length, u'>');
        if (close < 0) {
            // An unclosed tag ends the pass; replacements already made stay in the text.
            report_assertion(__FILE__, __LINE__);
            return replaced;
        }
        const std::uint32_t at = static_cast<std::uint32_t>(start);
        const std::uint32_t inside_from = at + tag_length;
        const std::uint32_t inside_to = static_cast<std::uint32_t>(close);
        if (!budget.take(text.length())) {
            if (budget.report_once())
                message_box("label references loop at <label=%s>", lang_narrow(text.mid(inside_from, inside_to)).c_str());
            return replaced;
        }
        // Most tags name a label: it is looked up in place, without a copy of
        // the name (a copy per tag was most of the cost of long expansions).
        const char16_t* chars = text.c_str();
        std::uint32_t comma = inside_from;
        while (comma < inside_to && chars[comma] != u',') ++comma;
        lang_str_t value;
        const lang_str_t* replacement = &value;
        if (comma < inside_to) {
            const lang_str_t inside = text.mid(inside_from, inside_to);
            const std::uint32_t split = comma - inside_from;
            // The nested build draws on the same budget, so a circle through several labels runs
            // out as a direct one does.
            build_text(value, inside.mid(0, split), inside.mid(split + 1), false, budget);
            // A nested level has hit the limit and reported it; this level stops as well and
            // leaves its tag unreplaced.
            if (budget.reported) return replaced;
        } else {
            // The name ends at the tag's end or at a NUL inside it, as a
            // name read as a C string does.
            std::uint32_t name_end = inside_from;
            while (name_end < inside_to && chars[name_end] != 0) ++name_end;
            const servlang_label_s* label =
                name_end != inside_from ? record(label_hash(chars + inside_from, name_end - inside_from)) : nullptr;
            if (label == nullptr) {
                // An unknown label leaves its tag in the text. The search resumes one character
                // later, so the same tag is not found again.
                from = at + 1;
                continue;
            }
            replacement = &label->text;
        }
        text.replace(at, static_cast<std::uint32_t>(close) + 1 - at, replacement->c_str(), replacement->length());
        replaced = true;
        // The search resumes at the start of the inserted text, so tags inside it are expanded
        // too.
        from = at;
    }
}

// ---- loading --------------------------------------------------------------------------------

void servlang_c::load_tables(const str_array_c& files, const char* common_file, const char* templates_file,
                             lang_reader_fn reader, std::uint32_t user) {
    // Only the two blocks are emptied. Labels already in the table stay unless one of the files
    // names them again.
    common_.clear();
    templates_.clear();
    templates_serial_ = next_templates_serial();
    if (reader == nullptr) reader = read_table_file;
    if (common_file != nullptr && *common_file != 0) reader(common_, common_file, user);
    if (templates_file != nullptr && *templates_file != 0) reader(templates_, templates_file, user);

    enum_bp_add context(*this, &common_, &templates_, nullptr, 2);
    for (std::uint32_t f = 0; f < files.count(); ++f) {
        block_par_c block;
        reader(block, files.get(f).c_str(), user);
        // Labels named in this file are removed first, so a later file replaces the text of an
        // earlier one. Without this pass the second loop would append to it as a continued line.
        for (block_par_entry_c* e = block.first_par_entry(); e != nullptr; e = e->next())
            if (e->kind() == bp_kind_par && !e->name().empty()) remove_hash(label_hash(e->name()));
        for (block_par_entry_c* e = block.first_par_entry(); e != nullptr; e = e->next()) {
            if (e->kind() != bp_kind_par || e->name().empty()) continue;
            const std::uint32_t hash = label_hash(e->name());
            servlang_label_s* existing = record(hash);
            if (existing == nullptr) {
                // A new label starts without the key block left by the previous label's template.
                context.clear_key_block();
                const lang_str_t processed = context.parse(e->name(), *e->value());
                insert_label(hash, ++context.serial, e->name(), processed, *e->value());
                continue;
            }
            // Equal serials mean no other label was added in between. For entries A, A, B, A the
            // serials are 3 for A and 4 for B: the second A joins quietly and keeps the key block,
            // while the last one is reported, loses the block and is still appended.
            if (existing->serial != context.serial) {
                message_box("duplicate label hash found: %s", lang_narrow(e->name()).c_str());
                context.clear_key_block();
            }
            // A repeated name joins the label as a continued line.
            existing->text.append(context.parse(e->name(), *e->value()));
        }
        context.serial += 2;
    }
}

}  // namespace servlib
