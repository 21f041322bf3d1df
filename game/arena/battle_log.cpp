#include "game/arena/battle_log.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <typeinfo>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace std::literals;

namespace {

std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::u16string decimal(std::int64_t value) { return widen(std::to_string(value)); }

std::u16string label_tag(std::u16string_view name) {
    std::u16string out = u"<label=";
    out += name;
    out += u">";
    return out;
}

bool ally_side(std::uint32_t side) { return (side & 3u) != 0; }

// N: "2" for a stack of more than one creature.
char16_t count_digit(const client_arena_actor_c& unit) { return unit_creature_count(unit) > 1 ? u'2' : u'1'; }
// K: "0", "1" or "2" for no kill, one, more.
char16_t kill_digit(std::int32_t killed) { return killed == 0 ? u'0' : killed == 1 ? u'1' : u'2'; }

client_arena_actor_c* cell_unit(const chesscell_c* cell) {
    atom_c* atom = cell != nullptr ? cell->get_atom() : nullptr;
    return atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
}

bool is_chess_piece(const client_arena_actor_c& unit) {
    return unit.atom != nullptr && unit.atom->kind() == CELL_ATOM_CHESSPIECE;
}

// ---- one-pass tag filling ---------------------------------------------------------------------
// A line's label text is copied once into its output buffer; each known
// tag is written in place by the filler, straight into that buffer (no
// temporary strings, no repeated find-and-replace over the whole text).
// Inserted texts are not searched again.

// A line is written through a short buffer on the stack and handed to the
// line's string in large pieces: most pieces (tag names, unit names,
// numbers, the runs between tags) are a few characters long, and appending
// each to the string alone cost more than writing it.
class line_writer_c {
public:
    explicit line_writer_c(std::u16string& out) : out_(out) {}
    ~line_writer_c() { flush(); }
    line_writer_c(const line_writer_c&) = delete;
    line_writer_c& operator=(const line_writer_c&) = delete;

    void add(std::u16string_view text) {
        if (text.size() > kRoom - used_) {
            flush();
            if (text.size() > kRoom) {
                out_.append(text);
                return;
            }
        }
        std::copy(text.begin(), text.end(), buf_ + used_);
        used_ += text.size();
    }
    void add(char16_t c) {
        if (used_ == kRoom) flush();
        buf_[used_++] = c;
    }
    void add_widened(std::string_view text) {
        for (const char c : text) add(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    void add_decimal(std::int64_t value) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        add_widened(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void flush() {
        if (used_ == 0) return;
        out_.append(buf_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kRoom = 256;
    std::u16string& out_;
    std::size_t used_ = 0;
    char16_t buf_[kRoom];
};

// "<label=cpn_" / "<label=cpsn_" + the atom's name + ">".
void append_unit_ref(line_writer_c& out, const client_arena_actor_c& unit, bool plural) {
    out.add(plural ? u"<label=cpsn_"sv : u"<label=cpn_"sv);
    if (unit.atom != nullptr) out.add_widened(std::string_view(unit.atom->name().c_str()));
    out.add(u'>');
}
void append_unit_ref(std::u16string& out, const client_arena_actor_c& unit, bool plural) {
    line_writer_c writer(out);
    append_unit_ref(writer, unit, plural);
}

void append_count_ref(line_writer_c& out, const client_arena_actor_c& unit) {
    append_unit_ref(out, unit, unit_creature_count(unit) > 1);
}
void append_count_ref(std::u16string& out, const client_arena_actor_c& unit) {
    line_writer_c writer(out);
    append_count_ref(writer, unit);
}

void append_coloured_name(line_writer_c& out, const client_arena_actor_c& unit, bool plural) {
    out.add(ally_side(unit.get_belligerent()) ? u"<label=blog_ally_unit>"sv : u"<label=blog_enemy_unit>"sv);
    append_unit_ref(out, unit, plural);
    out.add(u"</color>"sv);
}

// The tags a line's text may hold, by their names.
enum tag_e : std::uint8_t {
    none,
    targeta,
    target,
    targets,
    damage,
    dead,
    troopdef,
    miss,
    krit,
    undera,
    under_one,
    unders,
    special,
    special2,
    name_tag,
    names_tag,
    saname_tag,
    hero_tag,
};

tag_e tag_by_name(std::u16string_view tag) {
    // By length first: most "<...>" runs of a text are label references and
    // line breaks, which fail on the length or the first letter.
    switch (tag.size()) {
        case 4:
            return tag == u"dead"sv ? dead : tag == u"miss"sv ? miss : tag == u"krit"sv ? krit : tag == u"name"sv ? name_tag : none;
        case 5:
            return tag == u"under"sv ? under_one : tag == u"names"sv ? names_tag : none;
        case 6:
            return tag == u"target"sv ? target : tag == u"damage"sv ? damage : tag == u"undera"sv ? undera
                   : tag == u"unders"sv ? unders : tag == u"saname"sv ? saname_tag : none;
        case 7:
            return tag == u"targeta"sv ? targeta : tag == u"targets"sv ? targets : tag == u"special"sv ? special : none;
        case 8:
            return tag == u"troopdef"sv ? troopdef : tag == u"special2"sv ? special2 : none;
        case 9:
            return tag == u"hero_name"sv ? hero_tag : none;
        default:
            return none;
    }
}

// A label text read once: where its tags are ("<" name ">", only the last
// "<" before a ">" opening one, as no tag holds "<"), so a line is built by
// copying the runs between them. Tags a line has no part for stay as text.
struct parsed_tag_s {
    std::uint32_t open = 0;  // at "<"
    std::uint32_t end = 0;   // past ">"
    tag_e kind = none;
};
struct parsed_label_s {
    std::u16string text;
    std::vector<parsed_tag_s> tags;
    bool has_repl = false;  // holds "<repl": its blocks are filled first
};

void parse_label(parsed_label_s& out, std::u16string_view text) {
    out.text.assign(text);
    out.tags.clear();
    out.has_repl = false;
    std::size_t open = std::u16string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'<') {
            if (text.substr(i + 1, 4) == u"repl"sv) out.has_repl = true;
            open = i;
            continue;
        }
        if (text[i] != u'>' || open == std::u16string_view::npos) continue;
        const tag_e kind = tag_by_name(text.substr(open + 1, i - open - 1));
        if (kind != none)
            out.tags.push_back({static_cast<std::uint32_t>(open), static_cast<std::uint32_t>(i + 1), kind});
        open = std::u16string_view::npos;
    }
}

// The read label texts of the language table last used, by label name.
// Made again whenever the table's labels serial moves: another language
// loaded, a label set or removed.
class parsed_labels_c {
public:
    // The label's read text; an absent label warns (every time, as a plain
    // look-up does) and gives the empty text.
    const parsed_label_s& find(const servlib::servlang_base_c& language, std::u16string_view key) {
        if (language.labels_serial() != serial_) {
            by_name_.clear();
            serial_ = language.labels_serial();
        }
        if (const auto it = by_name_.find(key); it != by_name_.end()) return it->second;
        const std::u16string name(key);
        const servlib::lang_str_t* text = language.find_text(name.c_str());
        if (text == nullptr) {
            servlib::lang_str_t warned;
            language.get_label(warned, name.c_str());
            return absent_;
        }
        parsed_label_s& parsed = by_name_[name];
        parse_label(parsed, std::u16string_view(text->c_str(), text->length()));
        return parsed;
    }

private:
    // Label names are short: FNV-1a over their units is enough.
    struct name_hash_s {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view name) const {
            std::size_t h = 14695981039346656037ull;
            for (const char16_t c : name) h = (h ^ c) * 1099511628211ull;
            return h;
        }
    };
    std::uint32_t serial_ = 0;
    std::unordered_map<std::u16string, parsed_label_s, name_hash_s, std::equal_to<>> by_name_;
    parsed_label_s absent_;
};

const parsed_label_s& parsed_label(const servlib::servlang_base_c& language, std::u16string_view key) {
    thread_local parsed_labels_c cache;
    return cache.find(language, key);
}

// The tags of a damage sentence or of an action's line. Each part is
// optional: a tag whose part is missing stays as it is.
struct line_tags_s {
    const damage_result_s* result = nullptr;  // target*, damage, dead, troopdef, miss, krit; under*
    const aa_attack_c* attack = nullptr;      // special, special2 (empty without an attack when result is set)
    bool special_tags = false;
    const client_arena_actor_c* name = nullptr;   // name: coloured, by count
    const client_arena_actor_c* names = nullptr;  // names: coloured, plural
    const std::u16string* saname = nullptr;
    const std::u16string* hero = nullptr;
    // The unit under the result's target, looked up on the first under tag.
    mutable const client_arena_actor_c* under = nullptr;
    mutable bool under_known = false;

    const client_arena_actor_c* under_unit() const;
    // The tag's kind, none when it is not one of this line's.
    tag_e kind(std::u16string_view tag) const { return available(tag_by_name(tag)); }
    tag_e available(tag_e found) const;
    void write(line_writer_c& out, tag_e kind) const;
};

// Copies the text to the end of out; a "<" name ">" tag that the tags know
// (kind() not none) is written by write() instead. With stop_at_repl, a
// text holding "<repl" is left alone (out as it was, false): its blocks are
// filled first.
bool fill_tags(std::u16string& out, std::u16string_view text, const line_tags_s& tags, bool stop_at_repl = false) {
    if (stop_at_repl)
        for (std::size_t at = text.find(u'<'); at != std::u16string_view::npos; at = text.find(u'<', at + 1))
            if (text.substr(at + 1, 4) == u"repl"sv) return false;
    line_writer_c writer(out);
    const char16_t* const end = text.data() + text.size();
    const char16_t* from = text.data();
    // Only the last "<" before a ">" can open a known tag (no tag holds "<").
    const char16_t* open = nullptr;
    for (const char16_t* c = text.data(); c != end; ++c) {
        if (*c == u'<') {
            open = c;
            continue;
        }
        if (*c != u'>' || open == nullptr) continue;
        const auto kind = tags.kind(std::u16string_view(open + 1, static_cast<std::size_t>(c - open - 1)));
        if (kind != none) {
            writer.add(std::u16string_view(from, static_cast<std::size_t>(open - from)));
            tags.write(writer, kind);
            from = c + 1;
        }
        open = nullptr;
    }
    writer.add(std::u16string_view(from, static_cast<std::size_t>(end - from)));
    return true;
}

// Copies a read label text to the end of out, its tags that the line has a
// part for written by the tags. With stop_at_repl, a text holding "<repl"
// is left alone (out as it was, false): its blocks are filled first.
bool fill_parsed(std::u16string& out, const parsed_label_s& label, const line_tags_s& tags, bool stop_at_repl = false) {
    if (stop_at_repl && label.has_repl) return false;
    const std::u16string_view text = label.text;
    line_writer_c writer(out);
    std::size_t from = 0;
    for (const parsed_tag_s& tag : label.tags) {
        const tag_e kind = tags.available(tag.kind);
        if (kind == none) continue;
        writer.add(text.substr(from, tag.open - from));
        tags.write(writer, kind);
        from = tag.end;
    }
    writer.add(text.substr(from));
    return true;
}

// One action's damage results, gathered from the queued damage commands.
struct result_table_s {
    std::array<damage_result_s*, battle_log_c::kMaxResults> items{};
    std::size_t count = 0;
};

void collect_results(game_location_arena_c* arena, result_table_s& table) {
    if (arena == nullptr) return;
    for (const std::unique_ptr<move_event_s>& event : arena->running_events) {
        // Both kinds are final: the exact type says it (cheaper than a
        // dynamic cast, and this runs for every queued event of every line).
        move_event_s* const any = event.get();
        if (any == nullptr || typeid(*any) != typeid(move_event_command_s)) continue;
        auto* queued = static_cast<move_event_command_s*>(any);
        cmd_server_c* command = queued->command.get();
        if (command == nullptr || typeid(*command) != typeid(cmd_server_arena_actor_damage_c)) continue;
        auto* damage = static_cast<cmd_server_arena_actor_damage_c*>(command);
        if (table.count == battle_log_c::kMaxResults) {
            DAchtung("%s", "Too many damages per action");
            return;
        }
        // The blow's target is the hooked one (gone: the blow tells nothing).
        damage->blow.target = damage->target.get<client_arena_actor_c>();
        if (damage->blow.target == nullptr) continue;
        table.items[table.count++] = &damage->blow;
    }
}

// The event code of the pet's emotion on the first hit of the action.
void assign_pet_emotion(location_arena_data_c& data, const result_table_s& table, client_arena_actor_c* actor,
                        bool ally_action) {
    if (actor == data.pet) return;
    damage_result_s* first = nullptr;
    bool crit[2] = {false, false}, half[2] = {false, false}, destroyed[2] = {false, false};
    std::int32_t enemy_hits = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        damage_result_s& r = *table.items[i];
        if (r.damage <= 0) continue;
        if (first == nullptr) first = &r;
        const std::int32_t size = is_chess_piece(*r.target) ? unit_creature_count(*r.target) : 1;
        const std::uint32_t side = r.target->get_belligerent();
        int who = -1;
        if ((side & 0xCu) != 0) {
            who = 0;
            ++enemy_hits;
        } else if (ally_side(side)) {
            who = 1;
        }
        if (who < 0) continue;
        crit[who] = crit[who] || (r.flags & BATTLE_LOG_CRITICAL) != 0;
        half[who] = half[who] || r.new_count < size / 2;
        destroyed[who] = destroyed[who] || r.new_count <= 0;
    }
    if (first == nullptr) return;
    std::uint32_t code = 0;
    if (ally_action) {
        if (crit[0]) code = 1;
        if (half[0]) code = 2;
        if (destroyed[0]) code = 3;
        if (enemy_hits > 2) code = 4;
    } else {
        const bool much = (crit[1] || half[1] || destroyed[1]) && data.is_enemy_much_stronger();
        if (crit[1]) code = much ? 8 : 5;
        if (half[1]) code = much ? 9 : 6;
        if (destroyed[1]) code = much ? 10 : 7;
    }
    first->pet_emotion = code;
}

}  // namespace

// ---- names ----------------------------------------------------------------------------------

std::u16string special_attack_name_key(const aa_attack_c* attack) {
    if (attack == nullptr || attack->hinthead.empty()) return {};
    const std::u16string& head = attack->hinthead;
    return head.substr(0, head.size() > 4 ? head.size() - 4 : 0) + u"name";
}

std::u16string get_side_leader_label(std::uint32_t side_bits) {
    if ((side_bits & 2u) != 0) return u"<label=erig_name>";
    if ((side_bits & 1u) == 0) {
        // The enemy side: the enemy hero's own name when its actor is found.
        game_location_arena_c* arena = game_location_arena_c::current();
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        const hero_c* hero = data != nullptr ? data->get_enemy_hero() : nullptr;
        auto* actors = hero != nullptr && g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
        if (const actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, hero->id) : nullptr) {
            const servlib::lang_str_t tag = servlib::make_label_tag(actor->name_text());
            return std::u16string(tag.c_str(), tag.length());
        }
    }
    return u"<label=hero_name>";
}

std::int32_t unit_creature_count(const client_arena_actor_c& unit) {
    return unit.logic_params != nullptr ? unit.logic_params->count : unit.count;
}

std::u16string unit_singular_ref(const client_arena_actor_c& unit) {
    std::u16string out;
    append_unit_ref(out, unit, false);
    return out;
}
std::u16string unit_plural_ref(const client_arena_actor_c& unit) {
    std::u16string out;
    append_unit_ref(out, unit, true);
    return out;
}
std::u16string unit_count_ref(const client_arena_actor_c& unit) {
    std::u16string out;
    append_count_ref(out, unit);
    return out;
}

std::u16string unit_coloured_name(const client_arena_actor_c& unit, const std::u16string& reference) {
    std::u16string out = ally_side(unit.get_belligerent()) ? u"<label=blog_ally_unit>" : u"<label=blog_enemy_unit>";
    out += reference;
    out += u"</color>";
    return out;
}

void replace_all(std::u16string& text, std::u16string_view tag, std::u16string_view by) {
    if (tag.empty()) return;
    std::size_t at = text.find(tag);
    if (at == std::u16string::npos) return;
    std::u16string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::u16string::npos; at = text.find(tag, from)) {
        out.append(text, from, at - from);
        out += by;
        from = at + tag.size();
    }
    out.append(text, from, std::u16string::npos);
    text.swap(out);
}

const servlib::servlang_base_c& battle_log_language() {
    static const servlib::servlang_base_c empty;
    return g_core != nullptr && g_core->language ? *g_core->language : empty;
}

// ---- tags -----------------------------------------------------------------------------------

namespace {

const client_arena_actor_c* line_tags_s::under_unit() const {
    if (!under_known) {
        under_known = true;
        const client_arena_actor_c& unit = *result->target;
        auto* arena = unit.atom != nullptr ? dynamic_cast<game_location_arena_c*>(unit.atom->location()) : nullptr;
        under = cell_unit(aa_attack_c::unit_cell(arena, &unit));
    }
    return under;
}

tag_e line_tags_s::available(tag_e found) const {
    switch (found) {
        case none:
            return none;
        case undera:
        case under_one:
        case unders:
            return result != nullptr && under_unit() != nullptr ? found : none;
        case special:
        case special2:
            return special_tags ? found : none;
        case name_tag:
            return name != nullptr ? found : none;
        case names_tag:
            return names != nullptr ? found : none;
        case saname_tag:
            return saname != nullptr ? found : none;
        case hero_tag:
            return hero != nullptr ? found : none;
        default:
            return result != nullptr ? found : none;
    }
}

void line_tags_s::write(line_writer_c& out, tag_e kind) const {
    switch (kind) {
        case none:
            return;
        case targeta:
            return append_count_ref(out, *result->target);
        case target:
        case targets:
            return append_unit_ref(out, *result->target, kind == targets);
        case damage:
            return out.add_decimal(result->damage);
        case dead:
            return out.add_decimal(result->killed);
        case troopdef:
            if (result->killed == unit_creature_count(*result->target)) out.add(u"<label=troop_defeated>"sv);
            return;
        case miss:
            if ((result->flags & BATTLE_LOG_MISS) != 0) out.add(u"<label=miss> "sv);
            return;
        case krit:
            if ((result->flags & BATTLE_LOG_HALF) != 0)
                out.add(u"<label=half> "sv);
            else if ((result->flags & BATTLE_LOG_CRITICAL) != 0)
                out.add(u"<label=critical_damage> "sv);
            return;
        case undera:
            return append_count_ref(out, *under_unit());
        case under_one:
        case unders:
            return append_unit_ref(out, *under_unit(), kind == unders);
        case special:
        case special2:
            if (attack != nullptr) out.add(kind == special ? attack->special_log : attack->special_log2);
            return;
        case name_tag:
            return append_coloured_name(out, *name, unit_creature_count(*name) > 1);
        case names_tag:
            return append_coloured_name(out, *names, true);
        case saname_tag:
            out.add(*saname);
            return;
        case hero_tag:
            out.add(*hero);
            return;
    }
}

}  // namespace

// ---- sentences ------------------------------------------------------------------------------

std::u16string battle_log_c::label(std::u16string_view key) const {
    servlib::lang_str_t out;
    const std::u16string name(key);
    language_.get_label(out, name.c_str());
    return std::u16string(out.c_str(), out.length());
}

void battle_log_c::append_addlog(std::u16string& text, const damage_result_s& result) const {
    client_arena_actor_c& target = *result.target;
    if (target.damage_log.empty()) return;
    if ((target.flags & CLIENT_FLAG_DAMAGE_LOG) != 0 || result.killed < unit_creature_count(target))
        text += label(widen(target.damage_log) + count_digit(target));
    target.damage_log.clear();
}

void battle_log_c::fill_repl_blocks(std::u16string& text, const client_arena_actor_c& unit) const {
    static constexpr std::u16string_view open = u"<repl";
    static constexpr std::u16string_view close = u"</repl>";
    static constexpr std::size_t tag = 7;
    std::size_t from = 0;
    for (std::size_t p = text.find(open, from); p != std::u16string::npos; p = text.find(open, from)) {
        const std::size_t q = text.find(close, p);
        const char16_t digit = p + open.size() < text.size() ? text[p + open.size()] : u'\0';
        std::string entry;
        if (digit >= u'1' && digit <= u'4' && unit.logic_params != nullptr)
            entry = unit.logic_params->repl_labels[digit - u'1'];
        if (entry.empty()) {
            // The default text stays; the tags go (the closing one first, so
            // p still points at the opening one).
            if (q != std::u16string::npos) text.erase(q, close.size());
            text.erase(p, tag);
            from = p;
            continue;
        }
        const std::size_t end = q == std::u16string::npos ? text.size() : q + close.size();
        const std::u16string by = label(widen(entry));
        text.replace(p, end - p, by);
        from = p + by.size();
    }
}

void battle_log_c::fill_under_tags(std::u16string& text, const client_arena_actor_c& unit) const {
    if (text.find(u"<under") == std::u16string::npos) return;
    auto* arena = unit.atom != nullptr ? dynamic_cast<game_location_arena_c*>(unit.atom->location()) : nullptr;
    const client_arena_actor_c* under = cell_unit(aa_attack_c::unit_cell(arena, &unit));
    if (under == nullptr) return;
    replace_all(text, u"<undera>", unit_count_ref(*under));
    replace_all(text, u"<under>", unit_singular_ref(*under));
    replace_all(text, u"<unders>", unit_plural_ref(*under));
}

void battle_log_c::fill_damage_tags(std::u16string& text, const damage_result_s& result,
                                    const aa_attack_c* attack) const {
    line_tags_s tags;
    tags.result = &result;
    tags.attack = attack;
    tags.special_tags = true;
    tags.under_known = true;  // the under tags are fill_under_tags'
    std::u16string out;
    fill_tags(out, text, tags);
    text.swap(out);
}

void battle_log_c::damage_sentence(std::u16string& line, const damage_result_s& result,
                                   const aa_attack_c* attack) const {
    const client_arena_actor_c& target = *result.target;
    const char16_t key[] = {u'a', u'r', u'c', u'v', u'_', count_digit(target), kill_digit(result.killed), u'\0'};
    // The text as read once, unless an add-log or a replacement block
    // changes it first.
    const parsed_label_s& parsed = parsed_label(language_, key);
    line_tags_s tags;
    tags.result = &result;
    tags.attack = attack;
    tags.special_tags = true;
    tags.name = &target;
    line += u"<br>";
    if (target.damage_log.empty() && fill_parsed(line, parsed, tags, true)) return;
    std::u16string changed(parsed.text);
    append_addlog(changed, result);
    fill_repl_blocks(changed, target);
    fill_tags(line, changed, tags);
}

// ---- lines ----------------------------------------------------------------------------------

std::u16string battle_log_c::compose_action(std::int32_t kind, const attack_execute_params_s& params,
                                            client_arena_actor_c* actor, aa_attack_c* attack) const {
    game_location_arena_c* arena = params.arena;
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "battle_log", __LINE__);
    result_table_s table;
    collect_results(arena, table);
    const std::u16string hero = get_side_leader_label(params.side);
    const std::uint32_t acting_side = actor != nullptr ? actor->get_belligerent() : params.side;
    const bool ally = ally_side(acting_side);
    if (location_arena_data_c* data = arena->battle_data()) assign_pet_emotion(*data, table, actor, ally);
    if (attack == nullptr || attack->log_label == u"null") return {};

    // The line opens with its picture; without text it is no line.
    const auto image_tag = [&](std::u16string& out) {
        line_writer_c writer(out);
        writer.add(u"<label="sv);
        if (!attack->log_image.empty()) {
            writer.add(attack->log_image);
        } else {
            writer.add(ally ? u"blog_ally_"sv : u"blog_enemy_"sv);
            writer.add(kind == 0 ? u"unit_img"sv : kind == 1 ? u"spell_img"sv : u"spirit_img"sv);
        }
        writer.add(u'>');
    };
    std::u16string line;
    std::size_t head = 0;  // the picture's length when written in front already
    const attack_selection_s& cells = params.selection;
    chesscell_c* single = cells.count == 1 ? cells.cells[0] : nullptr;
    if (kind == 1 || kind == 2) {
        std::u16string subject;
        if (kind == 1) {
            std::string spell;
            if (!attack->spell_log_name(spell)) FatalError("NULL pointer conversion: %s:%i", "battle_log", __LINE__);
            subject = std::u16string(u"<label=blog_") + (ally ? u"ally" : u"enemy") + u"_spell>" +
                      label_tag(widen(spell) + u"_name") + u"</color>";
        } else {
            subject = u"<label=blog_ally_spirit>" + label_tag(u"sp_attack_" + widen(attack->name)) + u"</color>";
        }
        const std::u16string caster = actor != nullptr ? unit_coloured_name(*actor, unit_singular_ref(*actor)) : hero;
        if (table.count == 0 && cells.count <= 1) {
            if (kind == 2 && attack->log_label.empty()) return {};
            atom_c* atom = single != nullptr ? single->get_atom() : nullptr;
            const std::u16string key =
                !attack->log_label.empty() ? attack->log_label : atom != nullptr ? u"hero_casts_a_spell_2" : u"hero_casts_a_spell_1";
            line = label(key);
            replace_all(line, u"<hero_name>", caster);
            replace_all(line, u"<spell>", subject);
            if (const client_arena_actor_c* unit = cell_unit(single)) replace_all(line, u"<targeta>", unit_count_ref(*unit));
        } else if (table.count > 1) {
            line = label(!attack->log_label.empty() ? attack->log_label : u"sdmg");
            replace_all(line, u"<hero_name>", caster);
            replace_all(line, u"<spell>", subject);
            for (std::size_t i = 0; i < table.count; ++i) damage_sentence(line, *table.items[i], attack);
        } else {
            const damage_result_s* one = table.count == 1 ? table.items[0] : nullptr;
            std::u16string key = attack->log_label;
            if (key.empty())
                key = one == nullptr        ? u"sdmg_0"
                      : one->killed == 0 ? u"sdmg_1"
                      : one->killed == 1 ? u"sdmg_2"
                                         : u"sdmg_3";
            line = label(key);
            if (one != nullptr) {
                append_addlog(line, *one);
                fill_repl_blocks(line, *one->target);
                fill_under_tags(line, *one->target);
            }
            replace_all(line, u"<spell>", subject);
            replace_all(line, u"<hero_name>", caster);
            replace_all(line, u"<damage>", decimal(one != nullptr ? one->damage : 0));
            replace_all(line, u"<dead>", decimal(one != nullptr ? one->killed : 0));
            replace_all(line, u"<miss>", u"");
            replace_all(line, u"<krit>", u"");
            replace_all(line, u"<special>", attack->special_log);
            replace_all(line, u"<special2>", attack->special_log2);
            replace_all(line, u"<troopdef>",
                        one != nullptr && one->killed == unit_creature_count(*one->target) ? u"<label=troop_defeated>"
                                                                                           : u"");
            if (one != nullptr) {
                replace_all(line, u"<target>", unit_singular_ref(*one->target));
                replace_all(line, u"<targets>", unit_plural_ref(*one->target));
                replace_all(line, u"<targeta>", unit_count_ref(*one->target));
            }
        }
    } else if (kind == 0 && actor != nullptr) {
        damage_result_s pseudo;
        std::u16string start;
        if (table.count == 0) {
            pseudo.target = actor;
            atom_c* atom = single != nullptr ? single->get_atom() : nullptr;
            if (atom != nullptr && atom->kind() == CELL_ATOM_BOX && std::string_view(atom->name().c_str()).rfind("pseudobox", 0) != 0) {
                start = u"openbox_";
            } else if (attack->has_flag(ATTACK_MOVEATTACK) && attack->log_label.empty()) {
                return {};
            } else if (client_arena_actor_c* unit = cell_unit(single)) {
                start = u"use_sattack_2";
                pseudo.target = unit;
            } else {
                start = u"use_sattack_1";
            }
            table.items[0] = &pseudo;
            table.count = 1;
        }
        const damage_result_s& first = *table.items[0];
        // Room for the picture, the heading and the sentences at once.
        line.reserve(160 + (table.count > 1 ? table.count * 128 : 0));
        image_tag(line);
        head = line.size();
        const char16_t n = count_digit(*actor);
        std::u16string special;
        std::u16string s;
        if (!attack->has_flag(ATTACK_BASE_ATTACK) && !attack->hinthead.empty()) {
            const std::u16string name_key = special_attack_name_key(attack);
            special = std::u16string(ally ? u"<label=blog_ally_unit>" : u"<label=blog_enemy_unit>") +
                      label_tag(name_key) + u"</color>";
            s = u"s";
        }
        std::u16string base;
        const std::u16string& own = attack->log_label;
        if ((first.flags & (BATTLE_LOG_CRITICAL | BATTLE_LOG_MISS)) == (BATTLE_LOG_CRITICAL | BATTLE_LOG_MISS))
            base = u"crit_evasion_";
        else if (!own.empty())
            base = own.size() >= 3 && (own[own.size() - 2] == u'1' || own[own.size() - 2] == u'2') ? u"" : own;
        else
            base = start;
        const bool one = table.count == 1;
        const parsed_label_s& parsed = parsed_label(
            language_, !base.empty() ? base + n
                                     : std::u16string(u"admg_") + n + (one ? std::u16string(1, kill_digit(first.killed)) : u"") + s);
        line_tags_s tags;
        tags.result = one ? &first : nullptr;
        tags.attack = attack;
        tags.special_tags = true;
        tags.name = actor;
        tags.names = actor;
        tags.saname = &special;
        tags.hero = &hero;
        if (one && (!first.target->damage_log.empty() || parsed.has_repl)) {
            std::u16string text = parsed.text;
            append_addlog(text, first);
            fill_repl_blocks(text, *first.target);
            fill_tags(line, text, tags);
        } else {
            fill_parsed(line, parsed, tags);
        }
        if (table.count > 1)
            for (std::size_t i = 0; i < table.count; ++i) damage_sentence(line, *table.items[i], attack);
    } else {
        return {};
    }
    if (line.size() == head) return {};
    if (head == 0) {
        std::u16string image;
        image_tag(image);
        line.insert(0, image);
    }
    return line;
}

std::u16string battle_log_c::compose_defense(const client_arena_actor_c& unit, std::int32_t value) const {
    const bool ally = ally_side(unit.get_belligerent());
    const bool single = unit_creature_count(unit) < 2;
    std::u16string text = label(std::u16string(value != -1 ? u"dfc_" : u"wait_") + (single ? u'1' : u'2'));
    replace_all(text, u"<name>", unit_coloured_name(unit, single ? unit_singular_ref(unit) : unit_plural_ref(unit)));
    replace_all(text, u"<defense>", decimal(value));
    return std::u16string(ally ? u"<label=blog_ally_unit_img>" : u"<label=blog_enemy_unit_img>") + text;
}

// ---- the battle data's strength judgement ----------------------------------------------------

bool location_arena_data_c::is_enemy_much_stronger() {
    if (enemy_much_stronger != 0) return enemy_much_stronger == 2;
    std::int64_t enemy = 0;
    std::int64_t friendly = 0;
    for (const client_arena_actor_c* u : units) {
        if (u == nullptr || u->logic_params == nullptr) continue;
        const std::int64_t value = static_cast<std::int64_t>(u->logic_params->leadership_value) * u->logic_params->count;
        const std::uint32_t side = u->get_belligerent();
        if (side == 1 || side == 2) friendly += value;
        if (side == 4 || side == 8) enemy += value;
    }
    enemy_much_stronger = enemy > 2 * friendly ? 2 : 1;
    return enemy_much_stronger == 2;
}
