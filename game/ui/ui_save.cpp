// UI_Game_c's share of a save game: the permission, the save history in the
// game variables, the UI's records around the logic server's and the core's,
// and its rows of "saveinfo". The packing, checksum and storing are the
// session's game_save_write, which asks the UI for its records.
#include "game/ui/ui_save.h"

#include "game/ui/ui_game.h"

#include "game/actions/switch_location_action.h"
#include "game/core/form_processing.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/session/game_save.h"
#include "game/session/save_manager.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/pack/md5.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The core's first state word: input arrived while developer mode was on.
constexpr std::uint32_t kCoreDeveloperModeUsed = 0x20;

// The word goes in low byte first by shifts, so the stored bytes do not depend on the machine's
// byte order.
void save_put_word_front(std::vector<std::uint8_t>& buffer, std::uint32_t word) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    buffer.insert(buffer.begin(), bytes, bytes + 4);
}

// Reads low byte first, matching save_put_word_front. The caller must make sure that four bytes
// exist from the offset on.
std::uint32_t save_word_at(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
    return static_cast<std::uint32_t>(buffer[offset]) | static_cast<std::uint32_t>(buffer[offset + 1]) << 8 |
           static_cast<std::uint32_t>(buffer[offset + 2]) << 16 | static_cast<std::uint32_t>(buffer[offset + 3]) << 24;
}

// An item of the right name but another kind also gives null, which keeps the static_cast valid.
servlib::storage_file_c* save_file_item(servlib::storage_folder_c& folder, const char* name) {
    servlib::storage_item_base_c* item = folder.find_item(name);
    return item != nullptr && item->kind() == servlib::storage_kind_file ? static_cast<servlib::storage_file_c*>(item)
                                                                         : nullptr;
}

// The words of a file item whose seal opens; false otherwise.
bool save_open_file(const servlib::storage_file_c& file, std::vector<std::uint8_t>& words) {
    std::uint32_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(file.get_data(size));
    // An item without data gives an empty list, which the opening then refuses. After a false
    // result the words may still hold the unverified contents, so a caller must not use them.
    words.assign(data, data + (data != nullptr ? size : 0));
    return ui_save::open_sealed_word_list(words);
}

// Takes the words by value because sealing changes the buffer, and the caller's list stays
// unsealed.
void save_put_sealed(servlib::storage_folder_c& folder, const char* name, std::vector<std::uint8_t> words) {
    ui_save::seal_word_list(words);
    folder.put(new servlib::storage_file_c(name, words.data(), static_cast<std::uint32_t>(words.size())));
}

// Works on the plain list, so a sealed one has to be opened first and sealed again afterwards.
void save_append_build(std::vector<std::uint8_t>& words) {
    const std::vector<std::uint8_t> word = ui_save::words_to_bytes(std::span<const std::uint32_t>(&ui_save::kBuildNumber, 1));
    words.insert(words.end(), word.begin(), word.end());
}

// Gives null while there is no core, no session or no hero, and write_save_info then writes its
// defaults.
logic_unit_c* save_hero() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

}  // namespace

namespace ui_save {

// Low byte first: 0x01020304 becomes 04 03 02 01. bytes_to_words is the inverse.
std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words) {
    std::vector<std::uint8_t> out;
    out.reserve(words.size() * 4);
    for (const std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

std::vector<std::uint32_t> bytes_to_words(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> out;
    out.reserve(bytes.size() / 4);
    // Leftover bytes that do not fill a word are dropped: 10 bytes give 2 words.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    return out;
}

// Puts four words in front of the list, hashes the whole and then writes the digest over those
// words. What is stored is therefore the digest followed by the plain list, and the markers take
// part in the hash without being kept.
void seal_word_list(std::vector<std::uint8_t>& buffer) {
    save_put_word_front(buffer, kSealMarkerFirst);
    // The size is taken before this word goes in, so it counts the list and the first marker: a
    // list of 8 bytes gives 12.
    save_put_word_front(buffer, static_cast<std::uint32_t>(buffer.size()));
    // After this the order is second marker, size, first marker, list. The word copied to the
    // front next starts 8 bytes before the end, which is the second-to-last list word, or the size
    // word when the list is empty.
    save_put_word_front(buffer, kSealMarkerSecond);
    // The buffer holds at least the three words just put in front.
    save_put_word_front(buffer, save_word_at(buffer, buffer.size() - 8));
    servlib::md5_c md5;
    md5.update(buffer.data(), buffer.size());
    md5.finish();
    // The four words in front take 16 bytes, the length of an MD5 digest. kSealDigestBytes has to
    // match that, or list bytes would be overwritten or header words left behind.
    std::memcpy(buffer.data(), md5.digest(), kSealDigestBytes);
}

// Takes off the digest, seals the remaining list again and compares the two digests. The markers
// and their order must therefore stay as they are for older sealed lists to open.
bool open_sealed_word_list(std::vector<std::uint8_t>& buffer) {
    // A buffer no longer than the digest is refused, so a sealed list without any word does not
    // open.
    if (buffer.size() <= kSealDigestBytes || buffer.size() % kWordBytes != 0) return false;
    std::uint8_t kept[kSealDigestBytes];
    std::memcpy(kept, buffer.data(), kSealDigestBytes);
    // From here on the buffer has lost its digest, whatever the comparison says. On false the
    // caller holds an unverified list.
    buffer.erase(buffer.begin(), buffer.begin() + kSealDigestBytes);
    // Sealing adds its words to the buffer it is given, so it runs on a copy and the caller gets
    // the plain list.
    std::vector<std::uint8_t> again = buffer;
    seal_word_list(again);
    return std::memcmp(again.data(), kept, kSealDigestBytes) == 0;
}

// Clones the history variables as they are now, so it must be built before record_save_history
// changes them. An absent variable is remembered as null.
save_history_keeper_c::save_history_keeper_c(servlib::storage_folder_c& vars) : vars_(vars) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const servlib::storage_item_base_c* item = vars.find_item(kNames[i]);
        kept_[i].reset(item != nullptr ? item->clone() : nullptr);
    }
}

// Destruction does not undo anything. The old history comes back only through an explicit
// restore().
save_history_keeper_c::~save_history_keeper_c() = default;

void save_history_keeper_c::restore() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // A variable that did not exist at construction is removed again. The others are put back
        // as fresh clones, so the kept ones stay here and restore() can be repeated.
        if (kept_[i])
            vars_.put(kept_[i]->clone());
        else
            vars_.remove(kNames[i]);
    }
}

}  // namespace ui_save

// Writes the choices of the game's start under short keys. The keys are part of the save's format,
// so renaming one changes what a reader has to look for.
void hero_start_params_s::save(servlib::storage_folder_c& folder) const {
    folder.add(new servlib::storage_wstr_c("pn", servlib::storage_wstr_t(pet_name.c_str())));
    folder.add(new servlib::storage_wstr_c("n", servlib::storage_wstr_t(hero_name.c_str())));
    folder.add(new servlib::storage_wstr_c("nickname", servlib::storage_wstr_t(nickname.c_str())));
    folder.add(new servlib::storage_int_c("h", heraldry));
    folder.add(new servlib::storage_int_c("c", hero_class));
    folder.add(new servlib::storage_int_c("d", difficulty));
}

// Answers whether a save is allowed at this moment. One refusal is enough, and kSaveAlways is
// tested first because it overrides all of them.
bool UI_Game_c::can_save() {
    if ((flags() & kSaveAlways) != 0) return true;
    if ((flags() & kLevelupFlag) != 0) return false;
    if (arena_link.target != nullptr) return false;
    if (scenario_locks > 0) return false;
    if (cutscene_running()) return false;
    // Two bits are masked out and do not forbid a save. Any other pause bit does.
    if ((pause_flags & ~(kPauseSaveRecorded | 0x2u)) != 0) return false;
    if (logic_action_switch_location_c::switch_pending()) return false;
    if (is_hero_in_flight_transition()) return false;
    return true;
}

// Brings the histories in the game variables up to date: a readable text, a sealed list of build
// words, and a second sealed list for developer mode. The text comes first, because a missing
// sealed list is rebuilt from it.
void UI_Game_c::record_save_history() {
    servlib::storage_folder_c& vars = game_vars();
    // The readable history: each build once at its end.
    std::string history = get_game_var(ui_save::kBuildHistoryVar);
    // The slash belongs to the comparison: for build 12 a history ending in "/112" ends in "12"
    // but not in "/12", so the build is still added.
    const std::string mark = "/" + std::to_string(ui_save::kBuildNumber);
    // The length test must come first, since the subtraction would wrap around on a history
    // shorter than the mark.
    if (history.size() < mark.size() || history.compare(history.size() - mark.size(), mark.size(), mark) != 0) {
        history += mark;
        set_game_var(ui_save::kBuildHistoryVar, history.c_str());
    }

    // The sealed history: one word per save.
    servlib::storage_item_base_c* sealed = vars.find_item(ui_save::kSealedBuildsVar);
    // The first sealed list is made from the text, which already ends with the current build, so
    // nothing more is appended. "/11/12" gives the words 11 and 12.
    if (sealed == nullptr) {
        std::vector<std::uint32_t> words;
        std::size_t start = 0;
        // The start may equal the size, after a trailing slash. The piece is then empty and is
        // skipped below.
        while (start <= history.size()) {
            const std::size_t slash = history.find('/', start);
            std::string_view piece(history.data() + start, (slash == std::string::npos ? history.size() : slash) - start);
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
            if (!piece.empty()) {
                std::uint32_t value = 0;
                for (const char c : piece) {
                    if (c < '0' || c > '9') {
                        // One character that is no digit makes the whole piece 0. The word is
                        // still added, so the entry keeps its place in the list.
                        value = 0;
                        break;
                    }
                    value = value * 10 + static_cast<std::uint32_t>(c - '0');
                }
                words.push_back(value);
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        save_put_sealed(vars, ui_save::kSealedBuildsVar, ui_save::words_to_bytes(words));
    } else if (sealed->kind() == servlib::storage_kind_file) {
        std::vector<std::uint8_t> words;
        // The words are a copy, so putting the new item cannot disturb the list being read. When
        // the seal does not open, the stored item stays untouched and gets no word for this save.
        if (save_open_file(*static_cast<servlib::storage_file_c*>(sealed), words)) {
            save_append_build(words);
            save_put_sealed(vars, ui_save::kSealedBuildsVar, std::move(words));
        }
    }

    // The developer history, only for a game touched in developer mode; a
    // broken list starts again.
    if (g_core != nullptr && (g_core->state & kCoreDeveloperModeUsed) != 0) {
        std::vector<std::uint8_t> words;
        const servlib::storage_file_c* developer = save_file_item(vars, ui_save::kDeveloperBuildsVar);
        // A list that failed to open may have left its contents in words, hence the clear before
        // the build is appended.
        if (developer == nullptr || !save_open_file(*developer, words)) words.clear();
        save_append_build(words);
        save_put_sealed(vars, ui_save::kDeveloperBuildsVar, std::move(words));
    }
}

// Checks the permission, updates the history, has the records written and tells the player. The
// result is false when the save was not permitted or the writer failed.
bool UI_Game_c::save_game(save_entry_c& entry) {
    if (!can_save()) return false;
    // The saved variables carry the history, so it is written first.
    ui_save::save_history_keeper_c history(game_vars());
    // write_ui_records_front copies the game variables into the save, so a history updated after
    // the write would be missing from it.
    record_save_history();
    // A refusal of the records is reported by the writer and answered false:
    // nothing was stored, and the history is as it was.
    if (!game_save_write(entry)) {
        history.restore();
        return false;
    }
    // The message needs a map form. Without one the save still counts as done.
    if (map_form_port_c* map = get_map_form()) {
        const servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"gamesaved"));
        map->show_message(text.c_str(), 5.0f, 0);
    }
    return true;
}

// Writes the UI's front records, then those of game_save_write_records, then the UI's back
// records. After a false result the tree may be partly filled and must not be stored.
bool UI_Game_c::write_ui_records(servlib::storage_folder_c& tree) {
    if (!write_ui_records_front(tree)) return false;
    if (!game_save_write_records(tree)) return false;
    write_ui_records_back(tree);
    return true;
}

bool UI_Game_c::write_ui_records_front(servlib::storage_folder_c& tree) {
    // The level-up rule of can_save() again, so the records are refused even when the writer was
    // not entered through save_game.
    if ((flags() & kLevelupFlag) != 0 && (flags() & kSaveAlways) == 0) return false;
    // Noise of 11 to 47 bytes from a generator of its own, so that a save
    // does not shift the draws of the shared generator.
    servlib::crt_random_c& noise = save_noise_;
    const auto draw = [&noise] { return static_cast<double>(noise.next()) / servlib::crt_random_c::max_value; };
    // The factor 36.45 rounds to 36 at most, which gives the upper size of 47. A draw of 0.5 gives
    // 18.225, so 18, and 29 bytes in all.
    const std::size_t extra = static_cast<std::size_t>(std::nearbyint(36.45 * draw()));
    std::vector<std::uint8_t> crap(11 + extra);
    // The factor 255.45 keeps the rounded value at 255 or below, so it fits a byte.
    for (std::uint8_t& b : crap) b = static_cast<std::uint8_t>(std::nearbyint(255.45 * draw()));
    tree.add(new servlib::storage_file_c("crap", crap.data(), static_cast<std::uint32_t>(crap.size())));
    // These two items are added only when their flag is set. For "pause" the presence is the
    // information, as its value is 0 in either case.
    if ((pause_flags & kPauseSaveRecorded) != 0) tree.add(new servlib::storage_uint_c("pause", 0));
    if ((flags() & kAlwaysShowUnitInfo) != 0) tree.add(new servlib::storage_uint_c("flags", 1));

    // The folder is added even when there are no clouds, and the same goes for the markers below.
    // A cloud's name is the item's name and its kind is the value.
    auto* clouds = new servlib::storage_folder_c("clouds");
    for (const map_cloud_s& cloud : map_clouds) clouds->add(new servlib::storage_uint_c(cloud.name.c_str(), cloud.kind));
    tree.add(clouds);

    auto* hero = new servlib::storage_folder_c("hero");
    start_params.save(*hero);
    tree.add(hero);

    auto* marks = new servlib::storage_folder_c("mapm");
    for (const map_marker_s& mark : map_markers) {
        // The marker's name becomes the folder's name, with the text and the position inside.
        auto* folder = new servlib::storage_folder_c(mark.name.c_str());
        folder->add(new servlib::storage_wstr_c("txt", servlib::storage_wstr_t(mark.text.c_str())));
        folder->add(new servlib::storage_int_c("x", mark.x));
        folder->add(new servlib::storage_int_c("y", mark.y));
        marks->add(folder);
    }
    tree.add(marks);

    auto* misc = new servlib::storage_folder_c("gamemisc");
    misc->add(new servlib::storage_float_c("objtickttl", item_effects.countdown));
    // can_save() refuses while this count is above 0, unless kSaveAlways is set. A save permitted
    // without that flag therefore stores no positive count.
    misc->add(new servlib::storage_int_c("hernm", scenario_locks));
    tree.add(misc);

    auto* variables = new servlib::storage_folder_c("gv");
    // This copy carries the history that record_save_history has just updated.
    variables->copy_from(game_vars());
    tree.add(variables);
    return true;
}

// Runs after the logic and core records are in the tree. The forms write into the root of the tree
// in the order of forms_, and the active camera comes last.
void UI_Game_c::write_ui_records_back(servlib::storage_folder_c& tree) {
    auto* ui = new servlib::storage_folder_c("ui");
    ui->add(new servlib::storage_uint_c("plid", player_id));
    tree.put(ui);
    for (const std::unique_ptr<game_form_c>& form : forms_) form->save_state(tree);
    game_camera_port().save_active_camera(tree);
}

// Fills the short description of the save from the hero, the start parameters and the army. It
// works without a hero too: variables get their defaults and counts become 0.
void UI_Game_c::write_save_info(servlib::storage_folder_c& info) {
    // A save made under kSaveAlways carries no pictures, so a reader must expect both items to be
    // absent.
    if ((flags() & kSaveAlways) == 0) {
        info.add(new servlib::storage_file_c("screenshot", save_thumbnail.data(),
                                             static_cast<std::uint32_t>(save_thumbnail.size())));
        info.add(new servlib::storage_file_c("slotpicture", save_thumbnail_small.data(),
                                             static_cast<std::uint32_t>(save_thumbnail_small.size())));
    }
    logic_unit_c* hero = save_hero();
    // Null stands for a missing hero as well as a missing variable, so the two helpers below need
    // one test to reach their fallback.
    const auto var = [hero](const char* name) { return hero != nullptr ? hero->vars().find(name) : nullptr; };
    const auto var_int = [&](const char* name, std::int32_t fallback) {
        const logic_var_c* v = var(name);
        return v != nullptr ? v->get_int(fallback) : fallback;
    };
    const auto var_text = [&](const char* name, const char16_t* fallback) {
        const logic_var_c* v = var(name);
        return v != nullptr ? v->get_string(hero) : servlib::storage_wstr_t(fallback);
    };
    const auto count = [hero](const char* item) { return hero != nullptr ? hero->item_count_by_name(item) : 0; };
    const auto limit = [hero](const char* item) { return hero != nullptr ? hero->item_limit_by_name(item) : 0; };
    info.add(new servlib::storage_int_c("level", var_int("level", -1)));
    info.add(new servlib::storage_wstr_c("name", var_text("name", u"Unknown")));
    info.add(new servlib::storage_wstr_c("nickname", var_text("nickname", u"Unknowy")));
    info.add(new servlib::storage_int_c("rank", var_int("hrank", 0)));
    info.add(new servlib::storage_int_c("heraldic", var_int("heraldic", 0)));
    // The class and the difficulty come from the start parameters, not from the hero's variables,
    // so they are present even without a hero.
    info.add(new servlib::storage_int_c("type", start_params.hero_class));
    info.add(new servlib::storage_int_c("leadership", count("leadership")));
    info.add(new servlib::storage_int_c("money", count("money")));
    info.add(new servlib::storage_int_c("dfclt", start_params.difficulty));
    const std::int32_t experience = count("experience");
    // The threshold where the current level begins. Both experience rows are given relative to it:
    // with 1200 points, a start of 1000 and a limit of 1500, "exp" is 200 and "exp_max" is 500.
    const std::int32_t start = exp_table_level_threshold(rules.hero_exp, experience, difficulty_factor());
    // The subtraction runs in 64 bits so that it cannot overflow before the result is narrowed.
    info.add(new servlib::storage_int_c("exp", static_cast<std::int32_t>(static_cast<std::int64_t>(experience) - start)));
    info.add(new servlib::storage_int_c(
        "exp_max", static_cast<std::int32_t>(static_cast<std::int64_t>(limit("experience")) - start)));
    info.add(new servlib::storage_int_c("rage", count("rage")));
    info.add(new servlib::storage_int_c("rage_max", limit("rage")));
    info.add(new servlib::storage_int_c("mana", count("mana")));
    info.add(new servlib::storage_int_c("mana_max", limit("mana")));
    if (hero != nullptr) {
        army_c army;
        army.attach(hero);
        // Slots count from 1, and the number in the row's name is the slot's number.
        for (int k = 1; k <= 5; ++k) {
            std::string unit;
            std::int32_t n = 0;
            army.get_slot(k, &unit, &n);
            // Empty slots get no rows, so the names can have gaps: with slots 1 and 3 filled,
            // "army_1" and "army_3" are written and "army_2" is absent.
            if (n <= 0) continue;
            info.add(new servlib::storage_str_c(("army_" + std::to_string(k)).c_str(),
                                                servlib::storage_name_t((unit + ".png").c_str())));
            info.add(new servlib::storage_int_c(("army_count_" + std::to_string(k)).c_str(), n));
        }
    }
    // The current build is added to a copy, so describing a save repeatedly does not lengthen
    // build_numbers. This list is stored plain, without a seal.
    std::vector<std::uint8_t> bytes = build_numbers;
    save_append_build(bytes);
    info.add(new servlib::storage_file_c("bnums", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}
