// UI_Game_c: the developer and cheat commands typed on the map screen's
// command line, and the cheat log they leave in the game variables.
#include "game/ui/ui_game.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"
#include "engine/zv/log.h"
#include "game/atoms/atom.h"
#include "game/atoms/boat_descriptor.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/logic/army.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/scenario/scenario_port.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/ui_text.h"
#include "platform/win/beep.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Commands compare case-insensitively, whole words.
bool same_word(const std::string& word, const char* name) {
    // Comparing the lengths first rejects prefixes and keeps word[i] in range. Only ASCII letters
    // are folded, so other bytes must match exactly.
    const std::size_t n = std::strlen(name);
    if (word.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(word[i]), b = static_cast<unsigned char>(name[i]);
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(a) != lower(b)) return false;
    }
    return true;
}

// The argument as a decimal integer, the default for text that is none.
std::int32_t number(const std::string& word, std::int32_t default_value) {
    return servlib::str_c(word.c_str()).to_int(default_value);
}

// Returns an empty string when from is past the last word, which is how a command without
// arguments yields empty text.
std::string join(const std::vector<std::string>& words, std::size_t from, const char* separator) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) out += separator;
        out += words[i];
    }
    return out;
}

logic_unit_c* session_hero() { return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr; }

// The hero's wide-string variable, replacing one of that name.
void set_wide_var(logic_unit_c& hero, const char* name, const std::u16string& value) {
    // The raw pointer is taken before the move because the unique_ptr is empty afterwards. The
    // text is set only once the variable is among the hero's own.
    auto variable = std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u);
    logic_var_c* kept = variable.get();
    hero.vars().put(std::move(variable), servlib::storage_name_t(name));
    kept->set_wstr(&hero, servlib::storage_wstr_t(value.c_str()));
}

// A command that needs the hero and an exact word count.
bool takes(const std::vector<std::string>& words, logic_unit_c* hero, std::size_t count) {
    return hero != nullptr && words.size() == count;
}

// A template the "item" command may give: a plain item (kind 1) without
// the definition bits 0, 3, 10, 12 and 13.
const item_builder_c* giveable_item(const std::string& name) {
    constexpr std::uint32_t kExcluded = 1u << 0 | 1u << 3 | 1u << 10 | 1u << 12 | 1u << 13;
    const item_template_if_c* templates = item_templates();
    if (templates == nullptr) return nullptr;
    std::uint32_t kind = 0, flags = 0;
    // kind and flags are judged only after definition has reported success. As an example of the
    // mask, flags of 4 (bit 2) pass while 8 (bit 3) is refused.
    if (!templates->definition(name.c_str(), kind, flags) || kind != 1 || (flags & kExcluded) != 0) return nullptr;
    return templates->find(name.c_str());
}

[[noreturn]] void manual_crash() {
    ZV_LOG(zv::LOG_FATAL, u"QXE", u"UI_Game_c::docmd", u"Manual crash");
    // A fault the installed crash handler turns into its report.
    std::raise(SIGSEGV);
    // raise can return if a handler does, so abort keeps the noreturn promise.
    std::abort();
}

}  // namespace

// Records a command as one text entry, named after the current location, in the "cheatlog" folder
// of the game variables. On day 3 the words "exp" and "500" become "day/3/cmd/exp/500". The folder
// is created on first use, and the entry name is empty when there is no session or location name.
void UI_Game_c::log_cheat(const std::vector<std::string>& words) {
    std::string text = "day/" + std::to_string(scenario_port().day_counter()) + "/cmd/" + join(words, 0, "/");
    servlib::storage_folder_c& vars = game_vars();
    servlib::storage_folder_c* log = vars.find_folder("cheatlog");
    if (log == nullptr) {
        log = new servlib::storage_folder_c("cheatlog");  // the variables take it
        vars.add(log);
    }
    const char* location = g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr;
    // Added, never put: several entries of one location stand side by side.
    log->add(new servlib::storage_wstr_c(location != nullptr ? location : "", ui_shell::widen(text.c_str()).c_str()));
}

// Returns the id kept in the "cbbuid" statistic, where 0 means that none has been given yet. The
// first call with a core advances the core's boat counter and stores the result, so later calls
// return the same id. Without a core and a stored id the result is 0.
std::uint32_t UI_Game_c::hero_boat_owner_id() {
    std::uint32_t id = stat_get_uint("cbbuid");
    if (id == 0 && g_core != nullptr) {
        id = ++g_core->uniqs[CORE_UNIQ_LAST_BOAT];
        stat_set_uint("cbbuid", id);
    }
    return id;
}

// Runs one command line: the first word picks the branch and the rest are its arguments. A branch
// that finds no hero, or the wrong word count where it checks one, returns silently with no log
// entry. An unknown command falls through to the end and does nothing.
void UI_Game_c::docmd(const std::vector<std::string>& words) {
    if (words.empty()) return;
    const std::string& command = words.front();
    const auto is = [&](const char* name) { return same_word(command, name); };
    logic_unit_c* hero = session_hero();
    const std::size_t count = words.size();

    if (is("beep")) {
        for (platform::DWORD frequency : {1500u, 3000u, 4500u, 1500u}) platform::Beep(frequency, 50);
        return;
    }
    if (is("crash")) manual_crash();
    if (is("fuck")) {
        if (hero == nullptr) return;
        // The hero ends up with a single peasant in slot 1. write_back comes last so that it
        // carries both the clearing and the new slot.
        army_c army;
        army.attach(hero);
        army.clear();
        army.set_slot(1, "peasant", 1, false);
        army.write_back();
        return;
    }
    if (is("name") || is("petname") || is("nickname")) {
        if (hero == nullptr) return;
        // The words after the command are joined again with single spaces, so a name may consist
        // of several words. With no argument the text is empty and the name is blanked.
        const std::u16string text = ui_shell::widen(join(words, 1, " ").c_str());
        if (is("name")) {
            // Each of the three names is kept twice, in start_params and as a variable of the
            // hero, and both copies must be set together.
            start_params.hero_name = text;
            set_wide_var(*hero, "name", text);
        } else if (is("petname")) {
            start_params.pet_name = text;
            set_wide_var(*hero, "petname", text);
        } else {
            start_params.nickname = text;
            set_wide_var(*hero, "nickname", text);
        }
        return;
    }
    if (is("replay")) {
        const game_config_c* config = g_game_config();
        if (config == nullptr || !config->save_combat_replay_log) return;
        // Without an argument 1000 is passed on. "replay 3" passes 3, and text that is no number
        // passes 0.
        game_form_arena_c::open_replay(count == 1 ? 1000 : number(words[1], 0));
        return;
    }
    if (is("canfly")) {
        if (hero == nullptr) return;
        auto variable = std::make_unique<logic_var_c>(servlib::storage_name_t("canfly"), 0u);
        // The value is set while the unique_ptr still owns the variable, since the add below moves
        // it away.
        variable->set_uint(hero, 1);
        hero->vars().add(std::move(variable));
        log_cheat(words);
        return;
    }
    if (is("levelup")) {
        if (hero == nullptr) return;
        // A missing or non-numeric argument counts as 1, and the range is held to 1..30, so
        // "levelup 50" acts as 30.
        const std::int32_t n = std::clamp(count >= 2 ? number(words[1], 1) : 1, 1, 30);
        const std::int32_t start = hero->item_count_by_name("experience");
        // Each step feeds the experience found for the next level back in as the start of the
        // following search. From 150, with next values of 200 and then 500, two steps reach 500
        // and the hero is given the difference of 350 in one go.
        std::int32_t reached = start;
        for (std::int32_t i = 0; i < n; ++i)
            reached = exp_table_find_level(hero_exp_table(), reached, difficulty_factor()).next;
        // Nothing is added when the table yields no gain, but the command is still logged.
        if (reached - start >= 1) hero->add_experience(reached - start);
        log_cheat(words);
        return;
    }
    if (is("magicbook")) {
        if (!takes(words, hero, 1)) return;
        ic_book_c book;
        // The book must be bound to the hero before it is filled, otherwise the spells would go
        // into a local object tied to nobody.
        hero->bind_spell_book(&book);
        book_view::add_every_spell(book);
        log_cheat(words);
        return;
    }
    if (is("item")) {
        if (!takes(words, hero, 2)) return;
        const item_builder_c* item = giveable_item(words[1]);
        if (item == nullptr) return;
        ic_rucksack_c rucksack;
        hero->bind_rucksack_items(&rucksack);
        // item_templates() cannot be null here, because giveable_item returns null without it.
        rucksack.add_item(item_templates()->new_state(item, hero), 1, -1);
        log_cheat(words);
        return;
    }
    // The counters: n clamped to 0..10000.
    const auto amount = [&] { return std::clamp(number(words[1], 0), 0, 10000); };
    if (is("exp")) {
        if (!takes(words, hero, 2)) return;
        // amount reads words[1], so it may be called only after the word count is checked. "exp
        // 20000" adds 10000, while "exp -5" adds 0.
        hero->add_experience(amount());
        log_cheat(words);
        return;
    }
    if (is("crystal")) {
        if (!takes(words, hero, 2)) return;
        hero->item_add_amount_by_name("crystals", amount());
        log_cheat(words);
        return;
    }
    if (is("rune")) {
        if (!takes(words, hero, 2)) return;
        const std::int32_t n = amount();
        // Each of the three runes gets the full amount, so "rune 5" hands out 15 in total.
        for (const char* rune : {"rune_might", "rune_mind", "rune_magic"}) hero->item_add_amount_by_name(rune, n);
        log_cheat(words);
        return;
    }
    if (is("mana") || is("rage")) {
        if (hero == nullptr) return;
        const char* counter = is("mana") ? "mana" : "rage";
        // With one argument both the limit and the count are given n, so "mana 50" leaves 50 of
        // 50. The limit goes first so that a raised count does not stand above it.
        if (count == 2) {
            const std::int32_t n = amount();
            hero->item_limit_change_by_name(counter, n);
            hero->item_count_change_by_name(counter, n);
        } else {
            // With any other word count the counter is refilled to its present limit, and the
            // limit stays as it is.
            hero->item_count_change_by_name(counter, hero->item_limit_by_name(counter));
        }
        log_cheat(words);
        return;
    }
    if (is("spirit")) {
        if (!takes(words, hero, 2)) return;
        std::vector<std::string> spirits;
        hero->get_spirit_upgrades(spirits, false);
        const std::int32_t level = std::clamp(number(words[1], 0), 0, 30);
        for (const std::string& spirit : spirits) {
            hero->serv_upgrade_spirit(spirit.c_str(), level, "",
                                      logic_unit_c::kSpiritSetLevel | logic_unit_c::kSpiritSetExperience);
            // The words are copied so that each spirit gets its own log entry with its name at the
            // end. A hero without spirits leaves no entry.
            std::vector<std::string> entry = words;
            entry.push_back(spirit);
            log_cheat(entry);
        }
        return;
    }
    if (is("pet")) {
        if (!takes(words, hero, 2)) return;
        std::vector<std::string> spirits;
        hero->get_spirit_upgrades(spirits, false);
        // The hero must already have the pet among the spirits; this command does not grant one.
        if (std::find(spirits.begin(), spirits.end(), "pet") == spirits.end()) return;
        const std::uint32_t flags = logic_unit_c::kSpiritSetLevel | logic_unit_c::kSpiritSetExperience;
        // The pet is put to level 0 first, so the second call starts from the same point whatever
        // level it had.
        hero->serv_upgrade_spirit("pet", 0, "", flags);
        hero->serv_upgrade_spirit("pet", std::clamp(number(words[1], 0), 0, 30), "", flags);
        log_cheat(words);
        return;
    }
    if (is("leadership")) {
        if (!takes(words, hero, 2)) return;
        hero->item_add_amount_by_name("leadership", amount());
        log_cheat(words);
        return;
    }
    if (is("money")) {
        if (!takes(words, hero, 2)) return;
        // Unlike the other counters this number is not clamped, so a negative one takes money
        // away.
        const std::int32_t n = number(words[1], 0);
        const std::int32_t money = hero->item_count_by_name("money");
        // The sum is formed in 64 bits so that the test cannot wrap. With 100 in hand, "money -40"
        // adds -40 and leaves 60, while "money -250" would give -150 and sets the money to 0
        // instead.
        if (static_cast<std::int64_t>(money) + n < 0)
            hero->item_count_change_by_name("money", 0);
        else
            hero->item_add_amount_by_name("money", n);
        log_cheat(words);
        return;
    }
    if (is("doublearmy")) {
        if (hero == nullptr) return;
        // Zero stands for all slots and is used unless there is exactly one argument. An argument
        // is forced into 1..5, so "doublearmy 9" doubles slot 5 and a non-number means slot 1.
        const std::int32_t only = count == 2 ? std::clamp(number(words[1], 1), 1, 5) : 0;
        army_c army;
        army.attach(hero);
        for (std::int32_t slot = 1; slot <= 5; ++slot) {
            if (only != 0 && slot != only) continue;
            std::string unit;
            // Starting at zero in every pass lets the check below skip a slot for which get_slot
            // reports no troops.
            std::int32_t troops = 0;
            army.get_slot(slot, &unit, &troops);
            if (troops <= 0) continue;
            // A count past the 32-bit range stays at its largest value.
            const auto doubled = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{troops} * 2, std::numeric_limits<std::int32_t>::max()));
            army.set_count(slot, doubled, false);
            // One entry is logged per doubled slot, with the unit and its new count: 40 of a unit
            // add its name and "80" to the words.
            std::vector<std::string> entry = words;
            entry.push_back(unit);
            entry.push_back(std::to_string(doubled));
            log_cheat(entry);
        }
        // The new counts go back to the hero before the army slots are refreshed, so the refresh
        // comes after the change.
        army.write_back();
        requests |= kRequestArmy;
        refresh_army_slots();
        return;
    }
    if (is("boat")) {
        if (hero == nullptr || g_core == nullptr || !g_core->session) return;
        game_location_c* location = g_core->session->current_location();
        auto* hero_atom = static_cast<atom_c*>(g_core->hero_atom);
        if (location == nullptr || hero_atom == nullptr) return;
        auto* walker = dynamic_cast<client_hero_c*>(hero_atom->client());
        // The cast gives null both for a missing client and for one of another class, and either
        // is fatal here.
        if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // The owner id is passed as a callback, so a new one is drawn only if the spawn asks for
        // it. The cheat is logged only when a boat was made.
        if (spawn_hero_boat(*location, *walker, [this] { return hero_boat_owner_id(); }) != nullptr) log_cheat(words);
        return;
    }
    // Compared exactly: "FPS" is no command.
    if (command == "fps" && g_core != nullptr) g_core->flags ^= 1u << 28;
}
