// A new game on the sample session: its embryo definitions, config blocks
// and the maps its "session.txt" lists (four with embryo records, one of
// them listed in "skiplocs.txt"), a
// quest's reward box and an actor's box, built and rolled by the logic
// server's new game. Which records are rolled, the same state and world
// seed giving the same saved index, and a digest of it kept as a golden
// file (ULM_UPDATE_GOLDEN=1 writes it anew: run this binary with
// --gtest_filter=ArmySampleGame.* and that variable set).
#include "tests/game/army/box_fixture.h"
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"
#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "game/logic/logic_ports.h"
#include "game/logic/quest_pool_port.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/md5.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using boxtest::BoxFixture;
using servlib::storage_folder_c;

std::string sample_game_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sample_game_base() { return std::string(ULM_SAMPLE_DIR) + "/sessions/base/"; }

// The maps of the sample's "session.txt", in its order.
std::vector<std::string> sample_game_maps() {
    const std::string text = sample_game_read(sample_game_base() + "session.txt");
    servlib::block_par_c session;
    session.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    std::vector<std::string> maps;
    if (const servlib::block_par_c* listed = session.get_block(u"maps"))
        for (std::uint32_t i = 0; i < listed->par_count(); ++i)
            if (const servlib::bp_str_t* name = listed->get_par_name(i))
                maps.emplace_back(servlib::str_template_c<char>(*name).c_str());
    return maps;
}

// The sample's location files, read as the map reader does.
class sample_game_world_port_c final : public logic_world_port_c {
public:
    bool read_location(const char* name, std::uint32_t, storage_folder_c& tree) override {
        const std::string text = sample_game_read(sample_game_base() + "locations/" + name + ".loc");
        servlib::stream_input_memory_c stream(text.data(), static_cast<std::uint32_t>(text.size()));
        return !text.empty() && tree.load(stream, 0);
    }
};

// A quest library of one quest (id 7, difficulty 3) whose one reward box
// joins the world as the quest rewards do.
class sample_game_quests_c final : public quest_pool_if_c {
public:
    void clear() override {}
    void load(const storage_folder_c&, bool) override {}
    std::unique_ptr<storage_folder_c> save() const override { return std::make_unique<storage_folder_c>("quest"); }
    void update_all() override {}
    bool contains(std::uint32_t) const override { return false; }
    logic_unit_c* quest_unit(std::uint32_t) const override { return nullptr; }
    void on_enemy_hero_defeated(std::uint32_t) override {}
    void place_rewards(const char* prefix, embryo_world_if_c& world) override {
        const std::string name = std::string(prefix) + "_7_0";
        if (world.find(name.c_str()) == nullptr) world.add_box_record(name.c_str(), 1024 + 3, kRecordReward, box);
    }
    static constexpr std::uint32_t kRecordReward = embryo_world_if_c::kRecordReward;
    storage_folder_c box{"box"};
};

// The session: the sample's maps, one actor with a box, the quest library.
class sample_game_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return registry; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    quest_pool_if_c* session_quests() override { return &quests; }
    std::uint32_t count_maps() const override { return static_cast<std::uint32_t>(maps.size()); }
    const char* map_name(std::uint32_t index) const override { return index < maps.size() ? maps[index].c_str() : nullptr; }
    std::vector<std::string> maps;
    lu_storage_c* registry = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
    sample_game_quests_c quests;
};

// The generation state and world seed of the server's session data.
std::uint32_t g_sample_state = 0;
std::uint32_t g_sample_world_seed = 0;

class sample_game_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    std::uint32_t* embryo_generation_state() override { return &state; }
    std::uint32_t world_seed() const override { return seed; }
    std::uint32_t state = g_sample_state;
    std::uint32_t seed = g_sample_world_seed;
};

class ArmySampleGame : public BoxFixture {
protected:
    void SetUp() override {
        BoxFixture::SetUp();
        const std::string base = sample_game_base();
        // The sample's config (leadership table, behaviours, property names)
        // and its items.
        const std::string config_text = sample_game_read(base + "config/config.txt");
        servlib::block_par_c& config = game_config().config_table();
        ASSERT_GT(config.load_from_buffer(config_text.data(), static_cast<std::uint32_t>(config_text.size()), false), 0u);
        LoadSessionItems(config, sample_game_read(base + "config/items.txt"));
        // The units the sample's armies name, with their battle data.
        port.add("sample_wolf", 10, 1);
        port.add("sample_bear", 25, 2);
        previous_army_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_install_embryos();
        army_install_embryo_world();
        set_logic_world_port(&world_port_);
        auto made = std::make_unique<sample_game_session_c>();
        sample_session = made.get();
        sample_session->registry = &registry;
        sample_session->maps = sample_game_maps();
        core->session = std::move(made);
        box_session = nullptr;
        // The quest's and the actor's boxes: money of the sample's gold.
        embryo_box_c box;
        box.init_text(*Block("choice { a { bp1=30 } }"));
        box.write_storage(sample_session->quests.box);
        storage_folder_c actor("5");
        actor.add(new servlib::storage_uint_c("uid", 5));
        auto* th = new storage_folder_c("th");
        actor.add(th);
        auto* first = new storage_folder_c("0");
        th->add(first);
        box.write_storage(*first);
        auto made_actor = std::make_unique<actor_c>(0);
        made_actor->load_definition(actor, &registry);
        sample_session->actor_list.push_back(std::move(made_actor));
        // The definitions and the skipped maps, as the session's files.
        files_ = new embryotest::memory_files_c();
        files_->files["embryos.txt"] = sample_game_read(base + "config/embryos.txt");
        servlib::set_file_provider(std::unique_ptr<servlib::servfile_c>(files_));
        ASSERT_TRUE(FileAddOneFile((base + "config/skiplocs.txt").c_str()));
        core->embryos.reset(CoreHooks().create_embryos());
        CoreHooks().load_embryos(*core->embryos);
        SetGameUiExists(false);
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<sample_game_data_c>(); });
    }
    void TearDown() override {
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->stop_server();
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        servlib::set_file_provider(nullptr);
        FileRemoveAll();
        core->embryos.reset();
        set_logic_world_port(nullptr);
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        atom_register_embryo_factory(embryo_c::kArmy, previous_army_);
        atom_register_embryo_factory(embryo_c::kBox, nullptr);
        atom_register_embryo_factory(embryo_c::kCastle, nullptr);
        atom_register_embryo_factory(embryo_c::kNpc, nullptr);
        game_config().config_table().clear();
        BoxFixture::TearDown();
    }
    // A new game with that generation state and world seed; its world.
    army_embryo_world_c& NewGame(std::uint32_t state, std::uint32_t world_seed) {
        g_sample_state = state;
        g_sample_world_seed = world_seed;
        ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
        server->start_server("army01", false);
        return *dynamic_cast<army_embryo_world_c*>(server->embryo_world());
    }
    // The index as a saved game holds it (written by the game UI: with the
    // records' contents).
    std::vector<std::uint8_t> SavedIndex(std::uint32_t state, std::uint32_t world_seed) {
        army_embryo_world_c& world = NewGame(state, world_seed);
        SetGameUiExists(true);
        std::vector<std::uint8_t> bytes = embryotest::Binary(*world.save_index());
        SetGameUiExists(false);
        return bytes;
    }
    static std::string Digest(const std::vector<std::uint8_t>& bytes) {
        servlib::md5_c md5;
        md5.update(bytes.data(), bytes.size());
        md5.finish();
        std::string hex;
        char two[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(two, sizeof two, "%02x", md5.digest()[i]);
            hex += two;
        }
        return hex;
    }

    sample_game_session_c* sample_session = nullptr;
    sample_game_world_port_c world_port_;
    embryotest::memory_files_c* files_ = nullptr;
    embryo_factory_t previous_army_ = nullptr;
};

TEST_F(ArmySampleGame, ANewGameBuildsAndRollsTheSampleWorld) {
    army_embryo_world_c& world = NewGame(2026, 77);
    const auto record = [&](const char* name) { return static_cast<army_embryo_record_s*>(world.find(name)); };
    for (const char* name : {"army01.bears", "army01.camp", "army01.den", "army01.lair", "army01.pack", "castle01.keep",
                             "castle01.fort", "castle01.trader", "castle01.chest", "_7_0", "_a5_0"})
        ASSERT_NE(record(name), nullptr) << name;
    EXPECT_EQ(world.find_prefix("army02."), -1) << "a skipped map adds nothing";
    EXPECT_NE(record("sample01.buried"), nullptr) << "the start map's records join too";
    EXPECT_EQ(record("army01.den")->difficulty, 2u) << "the map's difficulty";
    EXPECT_EQ(record("_7_0")->difficulty, 1027u);
    EXPECT_EQ(record("_a5_0")->difficulty, 0u);
    for (const char* name : {"_7_0", "_a5_0"}) {
        EXPECT_NE(record(name)->flags & 0x4, 0u) << name << ": rolled in the first round";
        EXPECT_NE(dynamic_cast<const embpg_bpregen_s*>(record(name)->pregen.get()), nullptr) << name;
    }
    // Rolled: every record but the one with 0x8 alone.
    for (const char* name : {"army01.bears", "army01.camp", "army01.den", "army01.pack", "castle01.keep"})
        EXPECT_NE(record(name)->pregen, nullptr) << name;
    EXPECT_EQ(record("army01.lair")->pregen, nullptr) << "0x8 alone: never rolled";
    // The armies' contents: the sample's units, a spawn point of the
    // record's, the joint slot of "Bears" with its bonus rolled now.
    for (const char* name : {"army01.camp", "army01.den", "army01.pack"}) {
        const auto* army = dynamic_cast<const embpg_army_stack_s*>(record(name)->pregen.get());
        ASSERT_NE(army, nullptr) << name;
        EXPECT_FALSE(army->stacks.empty()) << name;
        for (const auto& stack : army->stacks)
            EXPECT_TRUE(stack.unit == "sample_wolf" || stack.unit == "sample_bear") << stack.unit;
        EXPECT_LT(static_cast<std::size_t>(army->iin), record(name)->instances.size()) << name;
    }
    const auto* bears = dynamic_cast<const embpg_army_stack_s*>(record("army01.bears")->pregen.get());
    ASSERT_NE(bears, nullptr);
    EXPECT_EQ(bears->slot, 0);
    ASSERT_NE(bears->next, nullptr);
    EXPECT_EQ(bears->next->slot, 1);
    EXPECT_STREQ(bears->bonus.name().c_str(), "0") << "a box record rolled now";
    EXPECT_EQ(bears->stacks.size(), 1u);
    EXPECT_EQ(bears->stacks[0].unit, "sample_bear");
    EXPECT_EQ(bears->stacks[0].count, 2);
}

TEST_F(ArmySampleGame, TheSameStateAndSeedSaveTheSameIndex) {
    const std::vector<std::uint8_t> first = SavedIndex(2026, 77);
    ModuleLogicServer_c::instance()->stop_server();
    EXPECT_EQ(SavedIndex(2026, 77), first);
    ModuleLogicServer_c::instance()->stop_server();
    EXPECT_NE(SavedIndex(2026, 78), first) << "another world seed";
    ModuleLogicServer_c::instance()->stop_server();
    EXPECT_NE(SavedIndex(2027, 77), first) << "another generation state";

    // The golden digest of the index.
    const std::string golden = std::string(ULM_ARMY_GOLDEN_DIR) + "/sample_new_game_embs.md5";
    const std::string digest = Digest(first);
    const char* update = std::getenv("ULM_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream out(golden, std::ios::binary);
        out << digest << "\n";
        GTEST_SKIP() << "written " << golden;
    }
    std::string kept = sample_game_read(golden);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    EXPECT_EQ(digest, kept) << "the sample new game's saved index changed; if meant, ULM_UPDATE_GOLDEN=1 writes it";
}

}  // namespace
