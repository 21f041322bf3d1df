// The map screen's command line on arbitrary words: any line reaches a hero
// with counters, spells and items without a crash; money never goes below
// 0, the set counters stay within their 10000 limit, and only a command
// that names one of the logged commands writes cheat-log entries. ("crash"
// and "beep" are left out: one ends the process, the other only logs.)
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/ui_game.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for a running game session: it hands out one registry and one hero. The registry holds
// the unit; hero is a plain pointer into it, set at the start of a run and null between runs.
struct fuzz_session_s final : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    const char* current_location_name() const override { return "map01"; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// Item table source in block text form. The counters have empty blocks, while fire and trip carry
// category s with a school and sword carries category o, so commands that take a name have
// something to find.
constexpr const char* kItems =
    "experience {\n}\nmoney {\n}\nmana {\n}\nrage {\n}\ncrystals {\n}\nleadership {\n}\n"
    "rune_might {\n}\nrune_mind {\n}\nrune_magic {\n}\n"
    "fire {\ncategory=s\nschool=1\n}\ntrip {\ncategory=s\nschool=5\n}\nsword {\ncategory=o\n}\n";

// Takes its argument by copy, so the words later handed to docmd keep their case. The lambda takes
// unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ModuleCore_c* core = ModuleCore_c::Instance();
    // The raw pointer is taken before the move, since made is null afterwards. core->session then
    // owns the object, so this pointer holds only while that session stays installed.
    static fuzz_session_s* session = [] {
        auto made = std::make_unique<fuzz_session_s>();
        fuzz_session_s* kept = made.get();
        core->session = std::move(made);
        return kept;
    }();
    static item_table_c* table = [] {
        servlib::block_par_c block;
        block.load_from_buffer(kItems, static_cast<std::uint32_t>(std::char_traits<char>::length(kItems)), false);
        item_table_c::load_context_s context;
        auto* made = new item_table_c();  // lives for the process
        made->load(&block, context);
        army_item_templates().set_table(made);
        army_install_item_templates();
        return made;
    }();
    static UI_Game_c* ui = new UI_Game_c();  // lives for the process
    (void)table;

    // Words split at blanks and newlines.
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the input, where c becomes a blank, so the last word is flushed too: "exp
    // 5" has size 5, and the step at i = 5 pushes "5".
    for (std::size_t i = 0; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : ' ';
        if (c == ' ' || c == '\n' || c == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // Must come before the hero is inserted, because this return bypasses the cleanup at the end.
    if (!words.empty() && (lower(words[0]) == "crash" || lower(words[0]) == "beep")) return 0;

    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    logic_unit_c* hero = session->hero;
    hero->items_var();
    // A non-zero start gives commands that take money away something to subtract from, so the
    // check below 0 means more.
    hero->item_add_amount_by_name("money", 500);
    ui->docmd(words);

    if (hero->item_count_by_name("money") < 0) std::abort();
    for (const char* counter : {"mana", "rage", "crystals", "leadership", "rune_might"})
        if (hero->item_count_by_name(counter) > 10000 || hero->item_limit_by_name(counter) > 10000) std::abort();
    servlib::storage_folder_c& vars = ui->game_vars();
    // The check runs one way: entries require a logged command, but a logged command may leave no
    // entries. An empty line gives an empty command, which matches no name.
    if (const servlib::storage_folder_c* log = vars.find_folder("cheatlog")) {
        static const char* const kLogged[] = {"canfly", "levelup", "magicbook", "item",     "exp",   "crystal",
                                              "rune",   "mana",    "rage",      "spirit",   "pet",   "leadership",
                                              "money",  "doublearmy", "boat"};
        const std::string command = words.empty() ? std::string() : lower(words[0]);
        const bool logged = std::find_if(std::begin(kLogged), std::end(kLogged),
                                         [&](const char* name) { return command == name; }) != std::end(kLogged);
        if (log->count() != 0 && !logged) std::abort();
        // ui outlives the run, so entries left here would be blamed on the next input's command.
        vars.remove("cheatlog");
    }
    session->registry.remove_unit(hero);
    // Cleared so get_hero_lu does not return the removed unit.
    session->hero = nullptr;
    return 0;
}
