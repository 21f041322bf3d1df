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

// A line is written through a buffer on the stack and handed to the line's
// string in large pieces: most pieces (tag names, unit names, numbers, the
// runs between tags) are a few characters long, and appending each to the
// string alone cost more than writing it. One writer serves a whole line
// (its heading and every sentence), so a usual line reaches its string in
// one piece.
class line_writer_c {
public:
    explicit line_writer_c(std::u16string& out) : out_(out) {}
    ~line_writer_c() { flush(); }
    line_writer_c(const line_writer_c&) = delete;
    line_writer_c& operator=(const line_writer_c&) = delete;

    void add(std::u16string_view text) {
        if (text.size() > kRoom - used_) return add_long(text);
        std::char_traits<char16_t>::copy(buf_ + used_, text.data(), text.size());
        used_ += text.size();
    }
    // A string literal: its length known here, it is copied by a few moves
    // in place.
    template <std::size_t N>
    void add_literal(const char16_t (&text)[N]) {
        constexpr std::size_t n = N - 1;
        if (n > kRoom - used_) return add_long(std::u16string_view(text, n));
        std::char_traits<char16_t>::copy(buf_ + used_, text, n);
        used_ += n;
    }
    void add(char16_t c) {
        if (used_ == kRoom) flush();
        buf_[used_++] = c;
    }
    // Bytes widened one to one (names of atoms, numbers).
    void add_widened(const char* text, std::size_t n) {
        if (n > kRoom - used_) {
            flush();
            if (n > kRoom) {
                for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
                return;
            }
        }
        char16_t* const to = buf_ + used_;
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        used_ += n;
    }
    void add_decimal(std::int64_t value) {
        char16_t digits[24];
        char16_t* const end = std::end(digits);
        char16_t* p = end;
        std::uint64_t u = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            *--p = static_cast<char16_t>(u'0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (value < 0) *--p = u'-';
        add(std::u16string_view(p, static_cast<std::size_t>(end - p)));
    }
    void flush() {
        if (used_ == 0) return;
        out_.append(buf_, used_);
        used_ = 0;
    }
    // The line's length so far, written and buffered.
    std::size_t size() const { return out_.size() + used_; }

private:
    void add_long(std::u16string_view text) {
        flush();
        if (text.size() > kRoom) {
            out_.append(text);
            return;
        }
        std::char_traits<char16_t>::copy(buf_, text.data(), text.size());
        used_ = text.size();
    }

    static constexpr std::size_t kRoom = 1024;
    std::u16string& out_;
    std::size_t used_ = 0;
    char16_t buf_[kRoom];
};

// "<label=cpn_" / "<label=cpsn_" + the atom's name + ">".
void append_unit_ref(line_writer_c& out, const client_arena_actor_c& unit, bool plural) {
    if (plural)
        out.add_literal(u"<label=cpsn_");
    else
        out.add_literal(u"<label=cpn_");
    if (unit.atom != nullptr) {
        const servlib::str_c& name = unit.atom->name();
        out.add_widened(name.c_str(), name.length());
    }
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

// The unit's name framed by its side's colour (ally: the side as
// get_belligerent gives it, taken once by the caller).
void append_coloured_name(line_writer_c& out, const client_arena_actor_c& unit, bool plural, bool ally) {
    if (ally)
        out.add_literal(u"<label=blog_ally_unit>");
    else
        out.add_literal(u"<label=blog_enemy_unit>");
    append_unit_ref(out, unit, plural);
    out.add_literal(u"</color>");
}

// get_side_leader_label without a string of its own for the two fixed
// labels.
void append_side_leader_label(line_writer_c& out, std::uint32_t side_bits) {
    if ((side_bits & 3u) != 0) {
        out.add((side_bits & 2u) != 0 ? u"<label=erig_name>"sv : u"<label=hero_name>"sv);
        return;
    }
    out.add(get_side_leader_label(side_bits));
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

// The labels a line names by a key of fixed shape, by number: a damage
// sentence's "arcv_" N K (six) and a heading's "admg_" N [K] ["s"]
// (sixteen). Once read, such a label is found by its number alone.
constexpr std::size_t kSentenceLabels = 0;
constexpr std::size_t kHeadingLabels = 6;
constexpr std::size_t kFixedLabels = 22;

// "arcv_" N K: N '1' or '2', K '0' to '2'.
std::size_t sentence_label_id(char16_t n, char16_t k) {
    return kSentenceLabels + static_cast<std::size_t>(n - u'1') * 3 + static_cast<std::size_t>(k - u'0');
}
// "admg_" N, then K when given (not 0), then "s" when special.
std::size_t heading_label_id(char16_t n, char16_t k, bool special) {
    const std::size_t kill = k == 0 ? 0 : 1 + static_cast<std::size_t>(k - u'0');
    return kHeadingLabels + static_cast<std::size_t>(n - u'1') * 8 + kill * 2 + (special ? 1 : 0);
}

// The read label texts of the language table last used, by label name and
// by fixed number. Made again whenever the table's labels serial moves:
// another language loaded, a label set or removed.
class parsed_labels_c {
public:
    // Readies the cache for the table (dropping what another table or an
    // earlier state of this one gave).
    parsed_labels_c& use(const servlib::servlang_base_c& language) {
        if (language.labels_serial() != serial_) {
            by_name_.clear();
            fixed_.fill(nullptr);
            serial_ = language.labels_serial();
        }
        language_ = &language;
        return *this;
    }
    // The label's read text; an absent label warns (every time, as a plain
    // look-up does) and gives the empty text.
    const parsed_label_s& find(std::u16string_view key) {
        if (const auto it = by_name_.find(key); it != by_name_.end()) return it->second;
        const std::u16string name(key);
        const servlib::lang_str_t* text = language_->find_text(name.c_str());
        if (text == nullptr) {
            servlib::lang_str_t warned;
            language_->get_label(warned, name.c_str());
            return absent_;
        }
        parsed_label_s& parsed = by_name_[name];
        parse_label(parsed, std::u16string_view(text->c_str(), text->length()));
        return parsed;
    }
    // The same by fixed number (key: its name, asked when not read yet). An
    // absent label is asked for again each time.
    const parsed_label_s& find(std::size_t id, std::u16string_view key) {
        if (const parsed_label_s* known = fixed_[id]) return *known;
        const parsed_label_s& found = find(key);
        if (&found != &absent_) fixed_[id] = &found;
        return found;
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
    const servlib::servlang_base_c* language_ = nullptr;
    // Elements of an unordered map stay where they are until erased, so
    // the numbered entries may point into it.
    std::unordered_map<std::u16string, parsed_label_s, name_hash_s, std::equal_to<>> by_name_;
    std::array<const parsed_label_s*, kFixedLabels> fixed_{};
    parsed_label_s absent_;
};

parsed_labels_c& parsed_labels(const servlib::servlang_base_c& language) {
    thread_local parsed_labels_c cache;
    return cache.use(language);
}

// The tags of a damage sentence or of an action's line. Each part is
// optional: a tag whose part is missing stays as it is.
struct line_tags_s {
    const damage_result_s* result = nullptr;  // target*, damage, dead, troopdef, miss, krit; under*
    const aa_attack_c* attack = nullptr;      // special, special2 (empty without an attack when result is set)
    bool special_tags = false;
    const client_arena_actor_c* name = nullptr;   // name: coloured, by count
    const client_arena_actor_c* names = nullptr;  // names: coloured, plural
    bool name_ally = false;                       // the side colour of name and names
    const std::u16string* saname = nullptr;
    bool hero = false;  // hero_name: the leader of hero_side
    std::uint32_t hero_side = 0;
    // The unit under the result's target, looked up on the first under tag.
    mutable const client_arena_actor_c* under = nullptr;
    mutable bool under_known = false;

    const client_arena_actor_c* under_unit() const;
    // The tag's kind, none when it is not one of this line's.
    tag_e kind(std::u16string_view tag) const { return available(tag_by_name(tag)); }
    tag_e available(tag_e found) const;
    // Inlined into the fillers: one call per tag cost as much as writing it.
    [[gnu::always_inline]] inline void write(line_writer_c& out, tag_e kind) const;
};

// Copies the text to the end of the line; a "<" name ">" tag that the tags
// know (kind() not none) is written by write() instead.
void fill_tags(line_writer_c& writer, std::u16string_view text, const line_tags_s& tags) {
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
}

// Copies a read label text to the end of the line, its tags that the line
// has a part for written by the tags.
void fill_parsed(line_writer_c& writer, const parsed_label_s& label, const line_tags_s& tags) {
    const std::u16string_view text = label.text;
    std::size_t from = 0;
    for (const parsed_tag_s& tag : label.tags) {
        const tag_e kind = tags.available(tag.kind);
        if (kind == none) continue;
        writer.add(text.substr(from, tag.open - from));
        tags.write(writer, kind);
        from = tag.end;
    }
    writer.add(text.substr(from));
}

// One action's damage results, gathered from the queued damage commands.
// Each target's side is taken once (get_belligerent), for the pet's
// emotion and the colour of its name alike. Only the first count entries
// are written.
struct result_table_s {
    std::array<damage_result_s*, battle_log_c::kMaxResults> items;
    std::array<std::uint32_t, battle_log_c::kMaxResults> sides;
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
        table.sides[table.count] = damage->blow.target->get_belligerent();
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
        const std::uint32_t side = table.sides[i];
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
            return hero ? found : none;
        default:
            return result != nullptr ? found : none;
    }
}

inline void line_tags_s::write(line_writer_c& out, tag_e kind) const {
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
            if (result->killed == unit_creature_count(*result->target)) out.add_literal(u"<label=troop_defeated>");
            return;
        case miss:
            if ((result->flags & BATTLE_LOG_MISS) != 0) out.add_literal(u"<label=miss> ");
            return;
        case krit:
            if ((result->flags & BATTLE_LOG_HALF) != 0)
                out.add_literal(u"<label=half> ");
            else if ((result->flags & BATTLE_LOG_CRITICAL) != 0)
                out.add_literal(u"<label=critical_damage> ");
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
            return append_coloured_name(out, *name, unit_creature_count(*name) > 1, name_ally);
        case names_tag:
            return append_coloured_name(out, *names, true, name_ally);
        case saname_tag:
            out.add(*saname);
            return;
        case hero_tag:
            return append_side_leader_label(out, hero_side);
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
    {
        line_writer_c writer(out);
        fill_tags(writer, text, tags);
    }
    text.swap(out);
}

namespace {

// One result's sentence: "<br>" and its "arcv_" N K text, the target named
// in its side's colour (target_ally).
void write_sentence(line_writer_c& out, parsed_labels_c& labels, const battle_log_c& log,
                    const damage_result_s& result, const aa_attack_c* attack, bool target_ally) {
    const client_arena_actor_c& target = *result.target;
    const char16_t n = count_digit(target);
    const char16_t k = kill_digit(result.killed);
    const char16_t key[] = {u'a', u'r', u'c', u'v', u'_', n, k};
    const parsed_label_s& parsed = labels.find(sentence_label_id(n, k), std::u16string_view(key, std::size(key)));
    line_tags_s tags;
    tags.result = &result;
    tags.attack = attack;
    tags.special_tags = true;
    tags.name = &target;
    tags.name_ally = target_ally;
    out.add_literal(u"<br>");
    // The text as read once, unless an add-log or a replacement block
    // changes it first.
    if (target.damage_log.empty() && !parsed.has_repl) return fill_parsed(out, parsed, tags);
    std::u16string changed(parsed.text);
    log.append_addlog(changed, result);
    log.fill_repl_blocks(changed, target);
    fill_tags(out, changed, tags);
}

// The picture a line opens with.
void write_image_tag(line_writer_c& out, const aa_attack_c& attack, std::int32_t kind, bool ally) {
    if (!attack.log_image.empty()) {
        out.add_literal(u"<label=");
        out.add(attack.log_image);
        out.add(u'>');
    } else if (kind == 0) {
        ally ? out.add_literal(u"<label=blog_ally_unit_img>") : out.add_literal(u"<label=blog_enemy_unit_img>");
    } else if (kind == 1) {
        ally ? out.add_literal(u"<label=blog_ally_spell_img>") : out.add_literal(u"<label=blog_enemy_spell_img>");
    } else {
        ally ? out.add_literal(u"<label=blog_ally_spirit_img>") : out.add_literal(u"<label=blog_enemy_spirit_img>");
    }
}

}  // namespace

void battle_log_c::damage_sentence(std::u16string& line, const damage_result_s& result,
                                   const aa_attack_c* attack) const {
    line_writer_c writer(line);
    write_sentence(writer, parsed_labels(language_), *this, result, attack,
                   ally_side(result.target->get_belligerent()));
}

// ---- lines ----------------------------------------------------------------------------------

std::u16string battle_log_c::compose_action(std::int32_t kind, const attack_execute_params_s& params,
                                            client_arena_actor_c* actor, aa_attack_c* attack) const {
    game_location_arena_c* arena = params.arena;
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "battle_log", __LINE__);
    result_table_s table;
    collect_results(arena, table);
    const std::uint32_t acting_side = actor != nullptr ? actor->get_belligerent() : params.side;
    const bool ally = ally_side(acting_side);
    if (location_arena_data_c* data = arena->battle_data()) assign_pet_emotion(*data, table, actor, ally);
    if (attack == nullptr || attack->log_label == u"null") return {};

    std::u16string line;
    std::size_t head = 0;  // the picture's length when written in front already
    const attack_selection_s& cells = params.selection;
    chesscell_c* single = cells.count == 1 ? cells.cells[0] : nullptr;
    if (kind == 1 || kind == 2) {
        const std::u16string hero = get_side_leader_label(params.side);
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
            parsed_labels_c& labels = parsed_labels(language_);
            line_writer_c out(line);
            for (std::size_t i = 0; i < table.count; ++i)
                write_sentence(out, labels, *this, *table.items[i], attack, ally_side(table.sides[i]));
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
        const char16_t n = count_digit(*actor);
        std::u16string special;
        const bool special_attack = !attack->has_flag(ATTACK_BASE_ATTACK) && !attack->hinthead.empty();
        if (special_attack) {
            const std::u16string name_key = special_attack_name_key(attack);
            special = std::u16string(ally ? u"<label=blog_ally_unit>" : u"<label=blog_enemy_unit>") +
                      label_tag(name_key) + u"</color>";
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
        parsed_labels_c& labels = parsed_labels(language_);
        const parsed_label_s* parsed = nullptr;
        if (!base.empty()) {
            parsed = &labels.find(base + n);
        } else {
            // "admg_" N, K for a single result, "s" for a special attack.
            const char16_t k = one ? kill_digit(first.killed) : u'\0';
            char16_t key[8] = {u'a', u'd', u'm', u'g', u'_', n};
            std::size_t length = 6;
            if (k != u'\0') key[length++] = k;
            if (special_attack) key[length++] = u's';
            parsed = &labels.find(heading_label_id(n, k, special_attack), std::u16string_view(key, length));
        }
        line_tags_s tags;
        tags.result = one ? &first : nullptr;
        tags.attack = attack;
        tags.special_tags = true;
        tags.name = actor;
        tags.names = actor;
        tags.name_ally = ally;
        tags.saname = &special;
        tags.hero = true;
        tags.hero_side = params.side;
        line_writer_c out(line);  // flushed at the end of this branch
        write_image_tag(out, *attack, kind, ally);
        head = out.size();
        if (one && (!first.target->damage_log.empty() || parsed->has_repl)) {
            std::u16string text = parsed->text;
            append_addlog(text, first);
            fill_repl_blocks(text, *first.target);
            fill_tags(out, text, tags);
        } else {
            fill_parsed(out, *parsed, tags);
        }
        if (table.count > 1)
            for (std::size_t i = 0; i < table.count; ++i)
                write_sentence(out, labels, *this, *table.items[i], attack, ally_side(table.sides[i]));
    } else {
        return {};
    }
    if (line.size() == head) return {};
    if (head == 0) {
        std::u16string image;
        {
            line_writer_c out(image);
            write_image_tag(out, *attack, kind, ally);
        }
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
