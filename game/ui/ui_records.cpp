#include "game/ui/ui_records.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "game/scenario/quest_pool.h"
#include "game/session/session_data.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// ---- the stored fields, in the file's key order ---------------------------------------

enum class field_kind_e { integer, narrow, wide };

struct stored_field_s {
    const char16_t* key;
    field_kind_e kind;
    std::int32_t game_record_s::* integer;
    std::string game_record_s::* narrow;
    std::u16string game_record_s::* wide;
};

constexpr stored_field_s int_field(const char16_t* key, std::int32_t game_record_s::* member) {
    return {key, field_kind_e::integer, member, nullptr, nullptr};
}
constexpr stored_field_s narrow_field(const char16_t* key, std::string game_record_s::* member) {
    return {key, field_kind_e::narrow, nullptr, member, nullptr};
}
constexpr stored_field_s wide_field(const char16_t* key, std::u16string game_record_s::* member) {
    return {key, field_kind_e::wide, nullptr, nullptr, member};
}

// Everything before the unit entries; "pet_info" follows them.
constexpr stored_field_s kStoredFields[] = {
    int_field(u"type", &game_record_s::type),
    wide_field(u"hero_name", &game_record_s::hero_name),
    int_field(u"hero_class", &game_record_s::hero_class),
    narrow_field(u"hero_picture", &game_record_s::hero_picture),
    narrow_field(u"hero_title", &game_record_s::hero_title),
    int_field(u"hero_rank", &game_record_s::hero_rank),
    narrow_field(u"hero_heraldry", &game_record_s::hero_heraldry),
    int_field(u"hero_experience", &game_record_s::hero_experience),
    int_field(u"game_over_date", &game_record_s::game_over_date),
    int_field(u"quests_completed", &game_record_s::quests_completed),
    int_field(u"quests_failed", &game_record_s::quests_failed),
    int_field(u"quests_ready", &game_record_s::quests_ready),
    int_field(u"hero_leadership", &game_record_s::hero_leadership),
    int_field(u"hero_companion_count", &game_record_s::hero_companion_count),
    int_field(u"hero_attack", &game_record_s::hero_attack),
    int_field(u"hero_defence", &game_record_s::hero_defence),
    int_field(u"hero_intellect", &game_record_s::hero_intellect),
    int_field(u"hero_rage", &game_record_s::hero_rage),
    int_field(u"hero_mana", &game_record_s::hero_mana),
    int_field(u"runes_might_received", &game_record_s::runes_might_received),
    int_field(u"runes_mind_received", &game_record_s::runes_mind_received),
    int_field(u"runes_magic_received", &game_record_s::runes_magic_received),
    int_field(u"res_money_received", &game_record_s::res_money_received),
    int_field(u"res_crystals_received", &game_record_s::res_crystals_received),
    int_field(u"battles_count", &game_record_s::battles_count),
    int_field(u"battles_loose", &game_record_s::battles_loose),
    int_field(u"enemy_units_killed", &game_record_s::enemy_units_killed),
    int_field(u"enemy_units_lead", &game_record_s::enemy_units_lead),
    int_field(u"own_units_dead", &game_record_s::own_units_dead),
    int_field(u"own_units_lead", &game_record_s::own_units_lead),
    int_field(u"enemy_heroes_killed", &game_record_s::enemy_heroes_killed),
    int_field(u"bosses_defeated", &game_record_s::bosses_defeated),
    int_field(u"damage_army", &game_record_s::damage_army),
    int_field(u"damage_magic", &game_record_s::damage_magic),
    int_field(u"damage_pet", &game_record_s::damage_pet),
    narrow_field(u"medals", &game_record_s::medals),
    wide_field(u"pet_name", &game_record_s::pet_name),
    int_field(u"game_difficult", &game_record_s::game_difficult),
    int_field(u"play_time", &game_record_s::play_time),
};

// The numbers the score script gets, by key.
struct script_field_s {
    const char* key;
    std::int32_t game_record_s::* member;
};
constexpr script_field_s kScriptFields[] = {
    {"type", &game_record_s::type},
    {"hero_class", &game_record_s::hero_class},
    {"hero_rank", &game_record_s::hero_rank},
    {"hero_experience", &game_record_s::hero_experience},
    {"game_over_date", &game_record_s::game_over_date},
    {"quests_completed", &game_record_s::quests_completed},
    {"quests_failed", &game_record_s::quests_failed},
    {"quests_ready", &game_record_s::quests_ready},
    {"hero_leadership", &game_record_s::hero_leadership},
    {"hero_companion_count", &game_record_s::hero_companion_count},
    {"hero_attack", &game_record_s::hero_attack},
    {"hero_defence", &game_record_s::hero_defence},
    {"hero_intellect", &game_record_s::hero_intellect},
    {"hero_rage", &game_record_s::hero_rage},
    {"hero_mana", &game_record_s::hero_mana},
    {"runes_might_received", &game_record_s::runes_might_received},
    {"runes_mind_received", &game_record_s::runes_mind_received},
    {"runes_magic_received", &game_record_s::runes_magic_received},
    {"res_money_received", &game_record_s::res_money_received},
    {"res_crystals_received", &game_record_s::res_crystals_received},
    {"battles_count", &game_record_s::battles_count},
    {"battles_loose", &game_record_s::battles_loose},
    {"enemy_units_killed", &game_record_s::enemy_units_killed},
    {"enemy_units_lead", &game_record_s::enemy_units_lead},
    {"own_units_dead", &game_record_s::own_units_dead},
    {"own_units_lead", &game_record_s::own_units_lead},
    {"enemy_heroes_killed", &game_record_s::enemy_heroes_killed},
    {"bosses_defeated", &game_record_s::bosses_defeated},
    {"damage_army", &game_record_s::damage_army},
    {"damage_magic", &game_record_s::damage_magic},
    {"damage_pet", &game_record_s::damage_pet},
    {"game_difficult", &game_record_s::game_difficult},
    {"play_time", &game_record_s::play_time},
    {"hero_level", &game_record_s::hero_level},
};

// The score's argument table: the 34 keys are made once per thread and only
// the values are replaced for each record (the keys' strings and map nodes
// cost more than the script's own call). The slots are kept by address once
// every key is in (a slot stays put until its table gains a key).
struct score_arguments_c {
    score_arguments_c() {
        // Every key first: adding one may move the slots made before.
        for (const auto& field : kScriptFields) (void)lua_slot_by_name(&table, field.key);
        for (std::size_t i = 0; i < std::size(kScriptFields); ++i)
            values[i] = &lua_slot_by_name(&table, kScriptFields[i].key);
    }
    lua_TableValue table;
    std::array<lua_slot_t*, std::size(kScriptFields)> values{};
};

score_arguments_c& score_arguments() {
    thread_local score_arguments_c arguments;
    return arguments;
}

// Keeps the score script open while a whole table is scored: each score
// still runs it in a fresh state, but its bytes stay loaded between the
// rows instead of being read from disk eighteen times, and the scores take
// the held file instead of looking it up by name each time.
class score_script_hold_c {
public:
    // The outermost hold opens the script; one inside it (the table's load
    // sorts twice) shares that file.
    score_script_hold_c() : outer_(held_) {
        if (outer_ == nullptr) held_ = file_ = FileOpenByName("records_score_calc.txt");
    }
    ~score_script_hold_c() {
        if (outer_ == nullptr) {
            held_ = nullptr;
            FileClose(file_);
        }
    }
    score_script_hold_c(const score_script_hold_c&) = delete;
    score_script_hold_c& operator=(const score_script_hold_c&) = delete;

    // The script a hold keeps open on this thread, or null (no hold, or no
    // script to hold): a score then looks it up by name itself.
    static File_c* held() { return held_; }

private:
    static thread_local File_c* held_;
    File_c* outer_;
    File_c* file_ = nullptr;
};

thread_local File_c* score_script_hold_c::held_ = nullptr;

// ---- texts ------------------------------------------------------------------------------

std::u16string wide_of(const servlib::bp_str_t& text) { return std::u16string(text.c_str(), text.length()); }

// The leading decimal integer (optional blanks and sign), saturated to 32
// bits; 0 when there are no digits.
std::int32_t parse_decimal(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), std::int64_t{1} << 32);
    }
    if (!digits) return 0;
    if (negative) value = -value;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Digits and a sign are ASCII in every code page: written straight as units.
std::u16string record_decimal(std::int64_t value) {
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

// The unit entries' keys, "most_effective_army0" to "most_effective_army6"
// (each row reads all seven on every load).
constexpr std::array<const char16_t*, game_record_s::kArmyEntries> kArmyKeys = {
    u"most_effective_army0", u"most_effective_army1", u"most_effective_army2", u"most_effective_army3",
    u"most_effective_army4", u"most_effective_army5", u"most_effective_army6"};

const char16_t* army_key(std::size_t index) { return kArmyKeys[index]; }

// Every key a row reads, in the file's order: the stored fields, the unit
// entries, "pet_info".
constexpr std::size_t kRecordKeyCount = std::size(kStoredFields) + game_record_s::kArmyEntries + 1;

constexpr std::array<std::u16string_view, kRecordKeyCount> make_record_keys() {
    std::array<std::u16string_view, kRecordKeyCount> keys{};
    std::size_t n = 0;
    for (const stored_field_s& field : kStoredFields) keys[n++] = field.key;
    for (const char16_t* key : kArmyKeys) keys[n++] = key;
    keys[n] = u"pet_info";
    return keys;
}
constexpr std::array<std::u16string_view, kRecordKeyCount> kRecordKeys = make_record_keys();

// The value of each key a row reads (the first parameter of that name, as a
// look-up by name gives it; null when absent), found in one walk over the
// block: files hold the keys in this order (some may be left out), so the
// search for a name starts after the last key found and goes round.
void find_record_values(const servlib::block_par_c& block,
                        std::array<const servlib::bp_str_t*, kRecordKeyCount>& values) {
    values.fill(nullptr);
    std::size_t expected = 0;
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par) continue;
        const servlib::bp_str_t& name = e->name();
        std::size_t slot = kRecordKeyCount;
        for (std::size_t step = 0, k = expected; step < kRecordKeyCount; ++step, ++k) {
            if (k == kRecordKeyCount) k = 0;
            const std::u16string_view key = kRecordKeys[k];
            if (key.size() == name.length() &&
                std::memcmp(key.data(), name.c_str(), key.size() * sizeof(char16_t)) == 0) {
                slot = k;
                break;
            }
        }
        if (slot == kRecordKeyCount) continue;
        if (values[slot] == nullptr) values[slot] = e->value();
        expected = slot + 1;
    }
}

std::u16string_view view_of(const servlib::bp_str_t& text) { return {text.c_str(), text.length()}; }

// A text as the file can hold it: the writer ends every text at its first NUL,
// so a text read is cut there too.
std::u16string_view before_nul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

// A whole value as the file can hold it: cut at its first NUL, and without the
// blanks the cut leaves at its end, which the reader drops around a value
// (so a file read and written again stays the same).
std::u16string_view stored_value_of(const servlib::bp_str_t& value) {
    const std::u16string_view whole = view_of(value);
    std::u16string_view text = before_nul(whole);
    if (text.size() != whole.size())
        while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r' || text.back() == u'\n'))
            text.remove_suffix(1);
    return text;
}

// The text narrowed as ui_shell::narrow does, written straight into out (no
// temporary copies: every row reads eleven such texts on every load).
void assign_narrow(std::string& out, std::u16string_view text) {
    if (text.empty()) {
        out.clear();
        return;
    }
    out.resize(text.size() + 1);
    const std::uint32_t n = servlib::wide_to_mb(out.data(), static_cast<std::uint32_t>(out.size()), text.data(),
                                                static_cast<std::uint32_t>(text.size()));
    out.resize(n);
}

// ---- the player's file ------------------------------------------------------------------

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::uint8_t chunk[16384];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

// The text of the bytes as records.dat is read: an odd last byte dropped,
// the byte-order mark skipped only when the count is even.
std::u16string player_file_text(std::span<const std::uint8_t> bytes) {
    const std::size_t units = bytes.size() / 2;
    std::size_t first = 0;
    if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[0] == 0xFF && bytes[1] == 0xFE) first = 1;
    std::u16string text;
    text.reserve(units - first);
    for (std::size_t i = first; i < units; ++i)
        text.push_back(static_cast<char16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8)));
    return text;
}

// records.dat's text read straight into UTF-16 units, as player_file_text
// gives it from the file's bytes; false when the file cannot be opened.
bool read_player_text(const std::string& path, std::u16string& text, bool& any_bytes) {
    text.clear();
    any_bytes = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The size is a first guess only: a file that grows meanwhile is read on.
    struct stat info {};
    const off_t size = ::fstat(fd, &info) == 0 && info.st_size > 0 ? info.st_size : 0;
    text.resize(static_cast<std::size_t>(size) / 2 + 1);
    std::size_t bytes = 0;
    for (;;) {
        if (bytes + 1 >= text.size() * 2) text.resize(text.size() * 2);
        const ssize_t got = ::read(fd, reinterpret_cast<char*>(text.data()) + bytes, text.size() * 2 - bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes += static_cast<std::size_t>(got);
    }
    ::close(fd);
    any_bytes = bytes > 0;
    text.resize(bytes / 2);
    if constexpr (std::endian::native == std::endian::big)
        for (char16_t& c : text) c = static_cast<char16_t>((c >> 8) | (c << 8));
    if (bytes % 2 == 0 && !text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return true;
}

// What a records file holds: sub-blocks or the "selslot" line. A file with
// bytes and neither is no records file (damaged or foreign).
bool looks_like_records(const servlib::block_par_c& block) {
    return block.block_count() > 0 || block.get_par(u"selslot") != nullptr;
}

void put_utf16(std::string& out, const std::uint8_t* bytes, std::size_t n) {
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(0xFE));
    out.append(reinterpret_cast<const char*>(bytes), n);
}

// Writes the bytes to a temporary sibling, flushes it to disk and renames it
// over the path. The old file stays when any step fails.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    int write_error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (write_error == 0 && ::fsync(fd) != 0) write_error = errno;
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    if (write_error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) write_error = errno;
    if (write_error != 0) {
        ::unlink(temp.c_str());
        error = std::strerror(write_error);
        return false;
    }
    return true;
}

// The file name of a split-off part: after its last separator, lower-cased.
std::string part_file_name(const servlib::bp_str_t& name) {
    std::string text = ui_shell::narrow(wide_of(name));
    const std::size_t cut = text.find_last_of("/\\");
    if (cut != std::string::npos) text.erase(0, cut + 1);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ---- the running game -------------------------------------------------------------------

std::int32_t clamp_difficulty(std::int32_t difficulty) { return std::clamp(difficulty, 0, 3); }

logic_unit_c* running_hero() {
    return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
}

std::int32_t saturate(std::uint32_t value) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------

void game_record_s::clear() { *this = game_record_s{}; }

void game_record_s::read_block(const servlib::block_par_c& block) {
    std::array<const servlib::bp_str_t*, kRecordKeyCount> values;
    find_record_values(block, values);
    std::size_t slot = 0;
    for (const stored_field_s& field : kStoredFields) {
        const servlib::bp_str_t* value = values[slot++];
        switch (field.kind) {
            case field_kind_e::integer:
                this->*field.integer = value != nullptr ? parse_decimal(view_of(*value)) : 0;
                break;
            case field_kind_e::narrow:
                assign_narrow(this->*field.narrow, value != nullptr ? stored_value_of(*value) : std::u16string_view());
                break;
            case field_kind_e::wide:
                if (value != nullptr)
                    (this->*field.wide).assign(stored_value_of(*value));
                else
                    (this->*field.wide).clear();
                break;
        }
    }
    for (std::size_t i = 0; i < kArmyEntries; ++i) {
        effective_army_entry_s& entry = most_effective_army[i];
        entry.bought = 0;
        entry.share = 0.0f;
        entry.damage = 0;
        const servlib::bp_str_t* value = values[slot++];
        if (value == nullptr) {
            entry.name.clear();
            continue;
        }
        const std::u16string_view text = view_of(*value);
        std::u16string_view parts[3];
        std::size_t start = 0;
        for (std::size_t p = 0; p < 3 && start <= text.size(); ++p) {
            const std::size_t comma = text.find(u',', start);
            const std::size_t end = comma == std::u16string::npos ? text.size() : comma;
            parts[p] = text.substr(start, end - start);
            start = comma == std::u16string::npos ? text.size() + 1 : comma + 1;
        }
        assign_narrow(entry.name, before_nul(parts[0]));
        entry.bought = parse_decimal(parts[1]);
        entry.damage = parse_decimal(parts[2]);
    }
    const servlib::bp_str_t* pet = values[slot];
    pet_info = pet != nullptr ? parse_decimal(view_of(*pet)) : 0;
    if (pet == nullptr) pet_level = 0;
    sort_effective_army();
}

void game_record_s::write_block(servlib::block_par_c& block) const {
    for (const stored_field_s& field : kStoredFields) {
        std::u16string value;
        switch (field.kind) {
            case field_kind_e::integer: value = record_decimal(this->*field.integer); break;
            case field_kind_e::narrow: value = ui_shell::widen((this->*field.narrow).c_str()); break;
            case field_kind_e::wide: value = this->*field.wide; break;
        }
        block.add_par(field.key, value.c_str());
    }
    for (std::size_t i = 0; i < kArmyEntries; ++i) {
        const effective_army_entry_s& entry = most_effective_army[i];
        const std::u16string value =
            ui_shell::widen(entry.name.c_str()) + u"," + record_decimal(entry.bought) + u"," + record_decimal(entry.damage);
        block.add_par(army_key(i), value.c_str());
    }
    block.add_par(u"pet_info", record_decimal(pet_info).c_str());
}

void game_record_s::sort_effective_army() {
    std::size_t i = 1;
    while (i < kArmyEntries) {
        if (most_effective_army[i].name.empty()) break;
        if (most_effective_army[i].damage > most_effective_army[i - 1].damage) {
            std::swap(most_effective_army[i], most_effective_army[i - 1]);
            if (i > 1) --i;
        } else {
            ++i;
        }
    }
}

void game_record_s::build_from_game() {
    clear();
    type = 2;
    UI_Game_c* ui = game_ui();
    logic_unit_c* hero = running_hero();
    if (ui != nullptr) {
        hero_name = ui->start_params.hero_name + u" " + ui->start_params.nickname;
        hero_class = ui->start_params.hero_class;
        hero_picture = ui->get_hero_face(u"face", true);
        game_difficult = ui->start_params.difficulty;
    } else {
        hero_name = u" ";
    }
    if (hero != nullptr) {
        const auto var_int = [hero](const char* name) {
            const logic_var_c* var = hero->vars().find(name);
            return var != nullptr ? var->get_int(0) : 0;
        };
        hero_title = hero->hero_title().c_str();
        hero_rank = var_int("hrank");
        std::int32_t heraldry = var_int("heraldic");
        if (ui != nullptr) hero_heraldry = ui->get_heraldry_picture(heraldry);
        hero_experience = hero->item_count_by_name("experience");
        hero_leadership = hero->item_count_by_name("leadership");
        hero_attack = hero->item_count_by_name("attack");
        hero_defence = hero->item_count_by_name("defense");
        hero_intellect = hero->item_count_by_name("intellect");
        res_money_received = hero->item_count_by_name("money");
        hero_rage = hero->item_limit_by_name("rage");
        hero_mana = hero->item_limit_by_name("mana");
        hero_companion_count = saturate(hero->companion_count());
        for (const medal_entry_s& medal : hero->list_item_defs()) {
            if (!medals.empty()) medals += '/';
            medals += medal.icon_name() + "/" + std::to_string(medal.level);
        }
        const logic_var_c* pet = hero->vars().find("petname");
        pet_name = pet != nullptr ? wide_of(pet->get_string(hero)) : std::u16string(u"?");
        pet_info = hero->spirit_experience("pet");
    } else {
        pet_name = u"?";
    }
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) {
        if (const auto* data = dynamic_cast<const session_data_c*>(server->session_data()))
            game_over_date = saturate(data->day);
        if (const quest_pool_c* pool = dynamic_cast<const quest_pool_c*>(server->quests())) {
            const quest_pool_c::statistics_s counts = pool->statistics();
            quests_completed = saturate(counts.completed);
            quests_failed = saturate(counts.failed);
            quests_ready = saturate(counts.active);
        }
    }
    const servlib::storage_folder_c* stats = ui != nullptr ? ui->stats_folder() : nullptr;
    if (stats != nullptr) {
        const std::pair<std::int32_t game_record_s::*, const char*> counters[] = {
            {&game_record_s::runes_might_received, "runes_might_received"},
            {&game_record_s::runes_mind_received, "runes_mind_received"},
            {&game_record_s::runes_magic_received, "runes_magic_received"},
            {&game_record_s::res_crystals_received, "res_crystals_received"},
            {&game_record_s::battles_count, "battles_count"},
            {&game_record_s::battles_loose, "battles_loose"},
            {&game_record_s::enemy_units_killed, "enemy_units_killed"},
            {&game_record_s::enemy_units_lead, "enemy_units_leadership"},
            {&game_record_s::own_units_dead, "own_units_dead"},
            {&game_record_s::own_units_lead, "own_units_leadership"},
            {&game_record_s::enemy_heroes_killed, "enemy_heroes_killed"},
            {&game_record_s::bosses_defeated, "bosses_defeated"},
            {&game_record_s::damage_army, "damage_army"},
            {&game_record_s::damage_magic, "damage_magic"},
            {&game_record_s::damage_pet, "damage_pet"},
        };
        for (const auto& [member, name] : counters) this->*member = stats->get_int(name, 0);
        const servlib::storage_folder_c* damage = stats->find_folder("units_stats");
        const servlib::storage_folder_c* bought = stats->find_folder("units_kupleno");
        // Picks the greatest remaining counter above 0 seven times; the first
        // one in the folder wins a tie. The statistics stay as they are.
        std::vector<std::pair<std::string, std::int32_t>> left;
        if (damage != nullptr)
            for (std::uint32_t i = 0; i < damage->count(); ++i)
                if (const servlib::storage_item_base_c* item = damage->get(i))
                    left.emplace_back(item->name().c_str(), item->get_int(0));
        for (effective_army_entry_s& entry : most_effective_army) {
            auto best = left.end();
            for (auto it = left.begin(); it != left.end(); ++it)
                if (it->second > 0 && (best == left.end() || it->second > best->second)) best = it;
            if (best == left.end()) break;
            entry.name = best->first;
            entry.damage = best->second;
            entry.bought = bought != nullptr ? bought->get_int(entry.name.c_str(), 0) : 0;
            left.erase(best);
        }
    }
    sort_effective_army();
    if (g_core != nullptr) play_time = saturate(g_core->uniqs[CORE_UNIQ_PLAYED_SECONDS]);
    derive();
}

void game_record_s::derive() {
    if (!present()) return;
    for (effective_army_entry_s& entry : most_effective_army)
        entry.share = damage_army != 0
                          ? static_cast<float>(static_cast<double>(entry.damage) * 100.0 / static_cast<double>(damage_army))
                          : 0.0f;
    // The multipliers are looked up at the record's difficulty, clamped to
    // the four that exist (a file may hold any number).
    if (const UI_Game_c* ui = game_ui()) {
        const std::int32_t difficulty = clamp_difficulty(game_difficult);
        pet_level = record_table_level(ui->rules.battle_exp, pet_info,
                                       ui->rules.coefficient(difficulty_row_e::spexp, difficulty));
        hero_level = record_table_level(ui->rules.hero_exp, hero_experience,
                                        ui->rules.coefficient(difficulty_row_e::exp, difficulty));
    } else {
        pet_level = record_table_level({}, pet_info, 1.0f);
        hero_level = record_table_level({}, hero_experience, 1.0f);
    }
    const double total = static_cast<double>(damage_pet) + damage_army + damage_magic;
    if (total == 0.0) {
        damage_army_share = 1000000;
        damage_magic_share = 1000000;
    } else {
        damage_army_share = record_score_from_number(std::nearbyint(100.0 / total * damage_army));
        damage_magic_share = record_score_from_number(std::nearbyint(100.0 / total * damage_magic));
    }
    damage_pet_share = pet_damage_share();
    score = calc_score();
}

std::int32_t game_record_s::calc_score() const {
    lua_funcset_c lua;
    // Within a hold the script is already open; otherwise it is opened here.
    File_c* held = score_script_hold_c::held();
    if (File_c* file = held != nullptr ? held : FileOpenByName("records_score_calc.txt")) {
        lua.OpenMathLib();
        lua.OpenTableLib();
        lua.OpenStringLib();
        lua.OpenBaseLib();
        {
            FileBuffer_c bytes(file);
            lua.run_buffer(bytes, "calcrecords");
        }
        if (held == nullptr) FileClose(file);
    }
    // Each integer reaches the script as a 32-bit float, as it was written
    // for. Every value is set anew for this record.
    score_arguments_c& arguments = score_arguments();
    for (std::size_t i = 0; i < std::size(kScriptFields); ++i)
        lua_slot_set(*arguments.values[i], static_cast<float>(this->*kScriptFields[i].member));
    const lua_slot_t result = lua_call_global_with_table(lua, "calc_record_score", arguments.table);
    return record_score_from_number(lua_slot_to_float(result));
}

bool record_comes_before(const game_record_s& a, const game_record_s& b) {
    if (a.score != b.score) return a.score > b.score;
    // char16_t compares without sign, and a prefix is the smaller.
    if (a.hero_name != b.hero_name) return a.hero_name > b.hero_name;
    return a.game_over_date < b.game_over_date;
}

std::int32_t record_table_level(std::span<const std::int32_t> thresholds, std::int32_t value, float multiplier) {
    return static_cast<std::int32_t>(exp_table_find_level(thresholds, value, multiplier).reached) + 1;
}

std::int32_t record_score_from_number(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// ---- the table ----------------------------------------------------------------------------

void game_records_table_s::clear() {
    for (game_record_s& row : rows) row.clear();
    selslot = 0;
}

void game_records_table_s::load() {
    const score_script_hold_c script;
    clear();
    servlib::block_par_c presets;
    presets.load_resource("records.txt", false);
    std::int32_t i = 0;
    for (const servlib::block_par_entry_c* e = presets.first_block_entry(); e != nullptr && i < kRows;
         e = servlib::list_next_of_kind2(e), ++i) {
        rows[static_cast<std::size_t>(i)].read_block(*e->block());
        rows[static_cast<std::size_t>(i)].type = 0;
    }
    sort();
    game_records_table_s player;
    player.load_player_file();
    std::int32_t selected = -1;
    for (game_record_s& row : player.rows) {
        if (!row.present()) continue;
        const bool newest = row.type == 2;
        const std::int32_t position = insert(std::move(row));
        if (newest)
            selected = position;
        else if (position >= 0 && position < selected)
            ++selected;
    }
    selslot = selected;
}

void game_records_table_s::load_player_file() {
    // Read as units at once: no byte copy to decode on every load.
    std::u16string text;
    bool any_bytes = false;
    if (!read_player_text(records_player_file_path(), text, any_bytes) || !any_bytes) {
        clear();
        return;
    }
    load_player_text(text);
}

void game_records_table_s::load_player_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        clear();
        return;
    }
    load_player_text(player_file_text(bytes));
}

void game_records_table_s::load_player_text(std::u16string_view text) {
    clear();
    servlib::block_par_c block;
    if (!text.empty())
        block.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    if (block.entry_count() == 0) return;
    std::int32_t i = 0;
    for (const servlib::block_par_entry_c* e = block.first_block_entry(); e != nullptr && i < kRows;
         e = servlib::list_next_of_kind2(e), ++i) {
        game_record_s& row = rows[static_cast<std::size_t>(i)];
        row.read_block(*e->block());
        if (row.type == 0) row.type = 1;
    }
    const servlib::bp_str_t* slot = block.get_par(u"selslot");
    selslot = slot != nullptr ? parse_decimal(wide_of(*slot)) : 0;
    sort();
}

namespace {

// The player's rows (types 1 and 2) in table order, then "selslot".
void fill_player_block(const game_records_table_s& table, servlib::block_par_c& block) {
    for (const game_record_s& row : table.rows)
        if (row.type > 0)
            if (servlib::block_par_c* sub = block.add_block(u"")) row.write_block(*sub);
    block.add_par(u"selslot", record_decimal(table.selslot).c_str());
}

// The block's text with its byte-order mark; split-off parts go to parts.
std::string block_utf16_bytes(const servlib::block_par_c& block, servlib::block_par_include_list_t& parts) {
    servlib::buf_granula_c text;
    block.write_text(text, parts, 0);
    std::string out;
    put_utf16(out, text.bytes(), text.size());
    return out;
}

}  // namespace

std::string game_records_table_s::player_file_bytes() const {
    servlib::block_par_c block;
    fill_player_block(*this, block);
    servlib::block_par_include_list_t parts;
    return block_utf16_bytes(block, parts);
}

bool game_records_table_s::save_player_file() const {
    servlib::block_par_c block;
    fill_player_block(*this, block);
    const std::string path = records_player_file_path();
    // A records file that holds nothing readable is kept aside before it is
    // replaced: it may be a damaged file the player wants back.
    std::vector<std::uint8_t> old;
    if (read_whole_file(path, old) && !old.empty()) {
        const std::u16string text = player_file_text(old);
        servlib::block_par_c parsed;
        if (!text.empty())
            parsed.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
        if (!looks_like_records(parsed) && std::rename(path.c_str(), (path + ".bad").c_str()) != 0) {
            const std::string error = std::strerror(errno);
            DAchtung("%s", ("records file " + path + " could not be kept as " + path + ".bad (" + error +
                            "); it is left as it was and the records are not saved")
                               .c_str());
            return false;
        }
    }
    const std::size_t cut = path.find_last_of("/\\");
    return save_block_par_utf16(block, cut == std::string::npos ? std::string() : path.substr(0, cut + 1), path);
}

namespace {

// insert for a copied or a moved record.
template <class Record>
std::int32_t insert_record(std::array<game_record_s, game_records_table_s::kRows>& rows, Record&& record) {
    constexpr std::int32_t kRows = game_records_table_s::kRows;
    if (record.type == 2)
        for (game_record_s& row : rows)
            if (row.type == 2) row.type = 1;
    std::int32_t position = 0;
    while (position < kRows && !record_comes_before(record, rows[static_cast<std::size_t>(position)])) ++position;
    if (position == kRows) {
        if (record.type != 2) return -1;
        position = kRows - 1;
    }
    for (std::int32_t i = kRows - 1; i > position; --i)
        rows[static_cast<std::size_t>(i)] = std::move(rows[static_cast<std::size_t>(i - 1)]);
    rows[static_cast<std::size_t>(position)] = std::forward<Record>(record);
    return position;
}

}  // namespace

std::int32_t game_records_table_s::insert(const game_record_s& record) { return insert_record(rows, record); }

std::int32_t game_records_table_s::insert(game_record_s&& record) { return insert_record(rows, std::move(record)); }

void game_records_table_s::sort() {
    {
        const score_script_hold_c script;
        for (game_record_s& row : rows) row.derive();
    }
    // A stable order (equal rows keep their places), found on indices so
    // each row moves twice at most instead of once per neighbour it passes
    // (every load sorts two nearly reversed tables).
    std::array<std::size_t, kRows> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return record_comes_before(rows[a], rows[b]); });
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
    if (!moved) return;
    std::array<game_record_s, kRows> sorted;
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = std::move(rows[order[i]]);
    for (std::size_t i = 0; i < order.size(); ++i) rows[i] = std::move(sorted[i]);
}

std::string records_player_file_path() { return native_path(std::string(personal_folder()) + "records.dat"); }

bool save_block_par_utf16(const servlib::block_par_c& block, const std::string& folder, const std::string& path) {
    servlib::block_par_include_list_t parts;
    const std::string bytes = block_utf16_bytes(block, parts);
    std::string error;
    if (!replace_file(path, bytes, error)) {
        DAchtung("%s", ("records file " + path + " could not be written (" + error + "); the old file is kept").c_str());
        return false;
    }
    for (const auto& part : parts) {
        std::string part_bytes;
        put_utf16(part_bytes, part->bytes.bytes(), part->bytes.size());
        std::string part_path = folder;
        if (!part_path.empty() && part_path.back() != '/' && part_path.back() != '\\') part_path += '/';
        part_path += part_file_name(part->path);
        std::string part_error;
        replace_file(part_path, part_bytes, part_error);
    }
    return true;
}
