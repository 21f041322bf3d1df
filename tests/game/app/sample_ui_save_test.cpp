// A game on the sample data saved and loaded through the program's own game
// UI while the game's main loop runs at a fixed frame time: the stored
// block as Python's zlib and the storage-tree tool read it, and what a
// round trip keeps and what the load itself adds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/module.h"
#include "game/core/form_processing.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/app/title_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_save.h"
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"
#include "tools/storage_tree/storage_tree_tool.h"

#include <cstdio>
#include <cstring>

namespace {

struct decoded_save_s {
    bool decoded = false;
    std::string data;                              // the stored block
    std::vector<std::string> names;                // top-level records in order
    std::map<std::string, std::string> records;    // their bytes
    std::vector<std::uint32_t> sealed_builds;      // the sealed history, opened
    std::string info_session;
};

std::string item_bytes(const servlib::storage_item_base_c& item) {
    servlib::stream_output_memory_c<4096> out;
    if (!item.save(out, 0)) return "<unsaved>";
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

decoded_save_s decode_save(const std::string& folder) {
    decoded_save_s d;
    const std::string data = apptest::readFile(folder + "/data");
    d.data = data;
    const std::string crc = apptest::readFile(folder + "/crc");
    servlib::storage_folder_c tree;
    std::string file, where;
    d.decoded = game_save_decode(data.data(), static_cast<std::uint32_t>(data.size()), crc.data(),
                                 static_cast<std::uint32_t>(crc.size()), tree, &file, &where);
    if (!d.decoded) return d;
    if (auto* gv = dynamic_cast<servlib::storage_folder_c*>(tree.find_item("gv"))) {
        if (auto* sealed = dynamic_cast<servlib::storage_file_c*>(gv->find_item(ui_save::kSealedBuildsVar))) {
            std::uint32_t size = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(sealed->get_data(size));
            std::vector<std::uint8_t> words(bytes, bytes + size);
            if (ui_save::open_sealed_word_list(words)) d.sealed_builds = ui_save::bytes_to_words(words);
        }
        gv->remove(ui_save::kSealedBuildsVar);
    }
    for (std::uint32_t i = 0; i < tree.count(); ++i) {
        const servlib::storage_item_base_c* item = tree.get(i);
        d.names.emplace_back(item->name().c_str());
        d.records[item->name().c_str()] = item_bytes(*item);
    }
    const std::string info = apptest::readFile(folder + "/info");
    servlib::storage_folder_c saveinfo;
    if (game_save_read_info(info.data(), static_cast<std::uint32_t>(info.size()), saveinfo))
        d.info_session = saveinfo.get_str("session").c_str();
    return d;
}

// What Python's zlib makes of the block after its 12-byte header, and the
// header's two little-endian sizes.
struct inflated_s {
    std::string bytes;
    std::uint32_t first_size = 0, second_size = 0;
    int exit = -1;
};
inflated_s inflate_with_python(const std::string& block) {
    inflated_s r;
    if (block.size() < 12) return r;
    std::memcpy(&r.first_size, block.data() + 4, 4);
    std::memcpy(&r.second_size, block.data() + 8, 4);
    const std::string path = testing::TempDir() + "ui_save_data." + std::to_string(::getpid());
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return r;
        std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    const std::string command = "python3 -c \"import sys, zlib; "
                                "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()[12:]))\" '" +
                                path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.bytes.append(buffer, n);
    r.exit = pclose(pipe);
    std::remove(path.c_str());
    return r;
}

class UiSaveProbe : public Module_c {
public:
    UiSaveProbe() : Module_c("UiSaveProbe") {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        if (frames == kSaveFrame && started) save_load_save();
        Module_c::Update(frameSeconds);
    }

    void start_game() {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        started = session != nullptr && session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
        // The map screen in place of the menu, as a game shows it.
        ui->close_forms_except(nullptr);
        ui->open_form_by_name("map");
    }

    // Saves, loads what was listed, and again: three saves, two loads.
    void save_load_save() {
        UI_Game_c* ui = game_ui();
        // A mage's game; the title screen shows no hero until a load.
        ui->start_params.hero_class = 2;
        if (qx::TitleScreenManager* title = qx::TitleScreenManager::instance()) title->setMainHero(-1);
        for (int round = 0; round < 3; ++round) {
            save_entry_c entry;
            entry.name = u"Sample, through the UI";
            if (!ui->save_game(entry)) return;
            saves.push_back(decode_save(entry.local_path()));
            if (round == 2) break;
            save_list_t list;
            Savemanager::Instance().list_saves(list, nullptr, true, true);
            if (list.size() != 1 || !ui->load_game(*list[0])) return;
            ++loads;
            if (qx::TitleScreenManager* title = qx::TitleScreenManager::instance()) title_hero = title->heroClass();
            if (logic_unit_c* hero = g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr) {
                hero_unit = hero->name().c_str();
                level_for_experience = ui->hero_level_for(hero->item_count_by_name("experience"));
            }
            // The scenario takes the load's message, as the next update would.
            ModuleLogicServer_c::instance()->dispatch_messages();
            stack.clear();
            for (const auto& form : ui->open_forms()) stack.emplace_back(form->description_name());
        }
    }

    static constexpr int kSaveFrame = 10;
    int frames = 0;
    bool started = false;
    int loads = 0;
    std::int32_t title_hero = -7;
    std::string hero_unit;                 // the hero's logic unit after a load
    std::int32_t level_for_experience = -7;  // the level its experience reaches
    std::vector<std::string> stack;
    std::vector<decoded_save_s> saves;
};

}  // namespace

// A record's bytes without one of its items.
std::string without(const std::string& record, const char* item) {
    servlib::storage_folder_c folder;
    std::string error;
    if (!storage_tree_tool::binary_to_folder(record, folder, error)) return "<unreadable>";
    folder.remove(item);
    return storage_tree_tool::folder_to_binary(folder);
}

// A record's bytes without the item at that path (folders, then the item),
// and the removed item's bytes ("" when there was none).
struct taken_s {
    std::string rest, item;
};
taken_s take_out(const std::string& record, const std::vector<std::string>& path) {
    auto folder = std::make_unique<servlib::storage_folder_c>();
    std::string error;
    if (!storage_tree_tool::binary_to_folder(record, *folder, error)) return {"<unreadable>", ""};
    servlib::storage_folder_c* parent = folder.get();
    for (std::size_t i = 0; parent != nullptr && i + 1 < path.size(); ++i) parent = parent->find_folder(path[i].c_str());
    taken_s out;
    if (parent != nullptr) {
        if (const servlib::storage_item_base_c* item = parent->find_item(path.back().c_str())) {
            out.item = item_bytes(*item);
            parent->remove(path.back().c_str());
        }
    }
    out.rest = storage_tree_tool::folder_to_binary(*folder);
    return out;
}

std::uint32_t seed_of(const decoded_save_s& save) {
    const auto it = save.records.find("core");
    servlib::storage_folder_c wrapper;
    std::string error;
    if (it == save.records.end() || !storage_tree_tool::binary_to_folder(it->second, wrapper, error)) return 0;
    return wrapper.get_uint("seed", 0);
}

// Saved, loaded and saved again through the program's game UI, twice (the
// scenario taking the load's LOGIC_EVENT 14 before each save, as the next
// update would). A round trip changes nothing but the noise, the sealed
// history (one word more each save), the generator's seed (the clock of the
// save), the active queue of the server (swapped by the dispatch) and, at
// the first load, the hero's new "level".
TEST(SampleUiSave, SavedLoadedAndSavedAgainThroughTheGameUiTheTreesDifferOnlyInNoiseAndHistory) {
    UiSaveProbe probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r = apptest::runGame(
        "ulmgard_ui_save", {"--headless", "--frames", "20", "--fixed-step", "20", "-res", "160", "120", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_EQ(probe.saves.size(), 3u) << r.log;
    EXPECT_EQ(probe.loads, 2);
    EXPECT_EQ(probe.stack, std::vector<std::string>{"map"});
    EXPECT_EQ(probe.title_hero, 2);  // the title screen shows the loaded game's hero
    for (const decoded_save_s& save : probe.saves) ASSERT_TRUE(save.decoded);
    const decoded_save_s& first = probe.saves[0];
    const decoded_save_s& second = probe.saves[1];
    const decoded_save_s& third = probe.saves[2];

    // The stored block: "slcb", two sizes, then what Python's zlib inflates
    // to the unpacked size; the storage-tree tool reads that as the tree,
    // its records in this order.
    const std::string& block = first.data;
    ASSERT_GT(block.size(), 12u);
    EXPECT_EQ(block.substr(0, 4), "slcb");
    const inflated_s inflated = inflate_with_python(block);
    ASSERT_EQ(inflated.exit, 0);
    EXPECT_TRUE(inflated.bytes.size() == inflated.first_size || inflated.bytes.size() == inflated.second_size)
        << inflated.bytes.size() << " " << inflated.first_size << " " << inflated.second_size;
    servlib::storage_folder_c listed;
    std::string error;
    ASSERT_TRUE(storage_tree_tool::binary_to_folder(inflated.bytes, listed, error)) << error;
    std::vector<std::string> order;
    for (std::uint32_t i = 0; i < listed.count(); ++i) order.emplace_back(listed.get(i)->name().c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"crap", "clouds", "hero", "mapm", "gamemisc", "gv", "initserver",
                                                "session", "slavedeps", "spawndeps", "server", "core", "ui",
                                                "form_map", "cam_lah"}));
    EXPECT_EQ(order, first.names);
    EXPECT_EQ(second.names, first.names);
    EXPECT_EQ(third.names, first.names);

    // Every record comes back as it was, but for what the rules make a save
    // or a load change, each taken out before comparing and checked alone:
    // - "crap" is fresh noise at every save;
    // - "core" "seed" is the clock at the moment of saving (it reseeds the
    //   shared generator);
    // - "server" "pool" names the active one of the server's two queues,
    //   which each dispatch swaps: the load's message is dispatched between
    //   two saves;
    // - the first load gives the hero its "level" from its experience (the
    //   new game had none); from then on the saved one comes back.
    // "gv" lost its sealed history when decoded; it is compared below.
    ASSERT_FALSE(probe.hero_unit.empty());
    const std::vector<std::string> level = {"lus", "lubodies", probe.hero_unit, "vars", "level"};
    struct allowed_s {
        const char* record;
        std::vector<std::string> path;
    };
    const std::vector<allowed_s> allowed = {{"core", {"seed"}}, {"server", {"pool"}}, {"session", level}};
    struct round_s {
        const char* what;
        const decoded_save_s& before;
        const decoded_save_s& after;
    };
    const round_s rounds[] = {{"first load", first, second}, {"second load", second, third}};
    for (const round_s& round : rounds) {
        for (const std::string& name : first.names) {
            SCOPED_TRACE(std::string(round.what) + ": " + name);
            if (name == "crap") continue;
            std::string before = round.before.records.at(name), after = round.after.records.at(name);
            for (const allowed_s& a : allowed) {
                if (name != a.record) continue;
                const taken_s was = take_out(before, a.path), is = take_out(after, a.path);
                before = was.rest;
                after = is.rest;
                EXPECT_FALSE(is.item.empty()) << "saved again";
                if (name == "server") {
                    EXPECT_NE(is.item, was.item) << "the queues swapped once";
                } else if (name == "session") {
                    if (&round.before == &first) {
                        EXPECT_TRUE(was.item.empty()) << "a new game's hero";
                    } else {
                        EXPECT_TRUE(is.item == was.item);
                    }
                }
            }
            EXPECT_TRUE(after == before);
        }
    }
    // The level the load gave the hero is the one its experience reaches.
    servlib::storage_folder_c levelled;
    ASSERT_TRUE(storage_tree_tool::binary_to_folder(take_out(second.records.at("session"), level).item, levelled, error));
    EXPECT_EQ(levelled.get_int("strg", -7), probe.level_for_experience);
    EXPECT_GE(probe.level_for_experience, 1);
    const std::uint32_t drawn = seed_of(second) - seed_of(first);
    EXPECT_NE(seed_of(first), 0u);
    EXPECT_EQ(seed_of(third) - seed_of(second), drawn);

    // The sealed history: this build once more each save.
    ASSERT_FALSE(first.sealed_builds.empty());
    std::vector<std::uint32_t> grown = first.sealed_builds;
    grown.push_back(ui_save::kBuildNumber);
    EXPECT_EQ(second.sealed_builds, grown);
    grown.push_back(ui_save::kBuildNumber);
    EXPECT_EQ(third.sealed_builds, grown);
    EXPECT_EQ(second.info_session, first.info_session);
}
