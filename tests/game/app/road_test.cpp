// The road of one request on the sample data, through the game's own start-up
// chain and main loop at a fixed frame time: a module stands in for the game
// UI's new game (the server started, the start location entered with the
// entry "hero") and for the map screen's click (the hero unstuck, the free
// point near the click, the follow-path command through the logic server);
// the frames then walk the hero round the sample's wall to the point. The
// location's data saved mid-walk loads back into the running map: the hero
// stands where it stood, with its walk, and walks on along the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "engine/zv/log.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/actions/switch_location_action.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/scenario/expression.h"
#include "game/scenario/scenario_port.h"
#include "game/session/game_session.h"
#include "game/logic/lu_storage.h"
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"
#include "tests/game/location/world_fixture.h"

namespace {

// The sample's start location: the hero starts at (16, 16); a wall of
// obstacle cells at x = 20 runs from z = 6 to z = 30; the click is at
// (24, 16), behind it.
constexpr float kClickX = 24.0f;
constexpr float kClickZ = 16.0f;
constexpr float kWallX = 20.0f;
constexpr float kWallFromZ = 6.0f;
constexpr float kWallToZ = 31.0f;

// The walk's per-frame (x, z) is kept in golden/road_walk.txt; a run with
// ULM_RECORD_GOLDEN set writes it again.
using road_trace_t = std::vector<std::pair<float, float>>;

road_trace_t road_read_golden(const std::string& path) {
    road_trace_t out;
    std::ifstream in(path);
    float x = 0.0f, z = 0.0f;
    while (in >> x >> z) out.emplace_back(x, z);
    return out;
}

void road_write_golden(const std::string& path, const road_trace_t& trace) {
    std::ofstream out(path);
    char line[64];
    for (const auto& [x, z] : trace) {
        std::snprintf(line, sizeof line, "%.4f %.4f\n", x, z);
        out << line;
    }
}

// A location data's save form without its "flags".
std::string road_bytes_but_flags(const servlib::storage_folder_c& form) {
    servlib::storage_folder_c copy(form);
    copy.remove("flags");
    return worldtest::tree_bytes(copy);
}

bool road_chain_has(const client_c* c, std::uint32_t type) {
    for (const brain_c* b = c->brains; b != nullptr; b = b->next)
        if (b->type == type) return true;
    return false;
}

// The game UI of the run, as far as the gate needs one: it records the
// game script calls the switch makes.
std::vector<std::string>& road_ui_calls() {
    static std::vector<std::string> calls;
    return calls;
}

class road_ui_c final : public game_ui_port_c {
public:
    std::string gcall(const char* event, const char* text) override {
        road_ui_calls().push_back(std::string(event) + " " + (text != nullptr ? text : ""));
        return {};
    }
};

game_ui_port_c* road_make_ui() { return new road_ui_c; }

// The gate on sample01: the trigger zone "gate" covers x = 28..31,
// z = 14..18; its unit's trap switches to the portal "p1" of map2 at
// (12, 12).
constexpr float kGateX = 30.0f;
constexpr float kGateZ = 16.0f;
constexpr float kPortalX = 12.0f;
constexpr float kPortalZ = 12.0f;

class RoadProbeModule : public Module_c {
public:
    RoadProbeModule() : Module_c("RoadProbeModule") {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        else if (frames == 2) click();
        else if (hero != nullptr) step();
        if (frames == kSaveFrame && hero != nullptr) save_mid_walk();
        if (frames == kLoadFrame && hero != nullptr) load_mid_walk();
        // The hero's animations over the first walk, each change once.
        if (hero != nullptr && gate_clicked_frame == 0) {
            const std::string playing = hero->animation_name();
            if (animations.empty() || animations.back() != playing) animations.push_back(playing);
        }
        if (arrived_frame != 0 && frames == arrived_frame + 5) click_gate();
        else if (gate_clicked_frame != 0) watch_gate();
        Module_c::Update(frameSeconds);
    }

    // The game UI's new game, as far as the walk needs it.
    void start_game() {
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        if (session == nullptr) return;
        started = session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
        map = dynamic_cast<game_location_map_c*>(session->current_location());
        hero = map != nullptr ? dynamic_cast<atom_hero_c*>(map->atom_list_head(ATOM_KIND_HERO)) : nullptr;
        if (hero == nullptr || map == nullptr) return;
        client = hero->hero_client();
        start[0] = client->position[0];
        start[1] = client->position[2];
        hero_unit = client->unit;
        head_at_start = client->brains != nullptr ? client->brains->type : 0xFFFFFFFFu;
        probe_scenario_reads();
    }

    // What the scenario reads of the running map: the hero's distance to the
    // gate unit, the trigger zone under a unit (the hero's client stood in the
    // gate for the question), the map's random words, no arena.
    void probe_scenario_reads() {
        scenario_port_c& port = scenario_port();
        logic_unit_c* gate = port.session_registry() != nullptr ? port.session_registry()->find_by_id("gate", true)
                                                                 : nullptr;
        hdist_to_gate = gate != nullptr ? expr_hero_distance(gate) : -1;
        hdist_of_hero = expr_hero_distance(hero_unit);
        zone_at_start = port.trigger_zone_unit(*hero_unit);
        const float x = client->position[0], z = client->position[2];
        client->position[0] = kGateX;
        client->position[2] = kGateZ;
        zone_in_gate = port.trigger_zone_unit(*hero_unit);
        client->position[0] = x;
        client->position[2] = z;
        gate_unit = gate;
        std::uint32_t* seed = nullptr;
        std::uint32_t* state = nullptr;
        location_random_is_maps = port.location_random(&seed, &state) && map->get_location_data() != nullptr &&
                                  seed == &map->get_location_data()->seed1 &&
                                  state == &map->get_location_data()->seed2;
        arena = port.location_is_arena();
        scenario_map_object_s object;
        hero_object = port.unit_map_object(*hero_unit, object);
        hero_kind = object.kind;
        hero_tag = object.tag.c_str();
        hero_near_itself = port.clients_near(*hero_unit, *hero_unit);
        gate_has_object = gate != nullptr && port.unit_map_object(*gate, object);
    }

    // The map screen's click on the ground behind the wall.
    void click() {
        if (hero == nullptr) return;
        passfield_c* field = map->landscape().passfield();
        field->unstick_hero(*hero);
        const passfield_position_s p = field->find_free_point_near({kClickX, 0.0f, kClickZ, 1.0f}, *hero);
        target[0] = p.x;
        target[1] = p.z;
        const float to[4] = {p.x, p.y, p.z, 1.0f};
        cmd_server_actor_follow_path_c command(client, nullptr, 1, 1, to);
        click_result = ModuleLogicServer_c::instance()->execute_command(&command);
        head_after_click = client->brains != nullptr ? client->brains->type : 0xFFFFFFFFu;
        search_radius = client->path_request.radius;
        last[0] = client->position[0];
        last[1] = client->position[2];
    }

    // The map's data as a save writes it, while the hero walks.
    void save_mid_walk() {
        location_data_c* data = map->get_location_data();
        if (data == nullptr) return;
        saved = data->save(nullptr, 1);
        if (!saved) return;
        saved_bytes = road_bytes_but_flags(*saved);
        saved_at = trace.size();
    }
    // Later, the save loads back: the hero is where it was, and its data
    // saves again byte for byte the same.
    void load_mid_walk() {
        location_data_c* data = map->get_location_data();
        if (data == nullptr || !saved) return;
        servlib::storage_folder_c copy(*saved);
        loaded = data->load(copy);
        data->apply(map);
        client = hero->hero_client();
        if (client == nullptr) return;
        reloaded_at = trace.size();
        last[0] = client->position[0];
        last[1] = client->position[2];
        if (saved_at > 0) back_where_saved = last[0] == trace[saved_at - 1].first && last[1] == trace[saved_at - 1].second;
        head_after_load = client->brains != nullptr ? client->brains->type : 0xFFFFFFFFu;
        if (std::unique_ptr<servlib::storage_folder_c> again = data->save(nullptr, 1))
            again_bytes = road_bytes_but_flags(*again);
        saved.reset();  // made on the game's string heap: gone before the game ends
    }

    // With a game UI from now on, the map screen's click into the gate.
    void click_gate() {
        SetGameUiExists(true);
        // The switch reports its steps on "QXE" at the report level.
        for (std::int32_t level = zv::LOG_DEBUG; level >= zv::LOG_FATAL; --level)
            if (zv::isLogEnabled(level, u"QXE")) {
                qxe_level = level;
                break;
            }
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
        passfield_c* field = map->landscape().passfield();
        const passfield_position_s p = field->find_free_point_near({kGateX, 0.0f, kGateZ, 1.0f}, *hero);
        const float to[4] = {p.x, p.y, p.z, 1.0f};
        cmd_server_actor_follow_path_c command(client, nullptr, 1, 1, to);
        gate_click_result = ModuleLogicServer_c::instance()->execute_command(&command);
        gate_clicked_frame = frames;
        locks.push_back(logic_action_switch_location_c::switch_lock());
    }
    // Each frame until the hero stands in map2: the switch lock's values;
    // then where the hero stands.
    void watch_gate() {
        const std::int32_t lock = logic_action_switch_location_c::switch_lock();
        if (locks.back() != lock) locks.push_back(lock);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        if (switched_frame == 0 && session != nullptr && session->current_location() != map) {
            switched_frame = frames;
            game_location_c* now = session->current_location();
            switched_to = now != nullptr ? now->get_name().c_str() : "";
            hero_location = hero->location();
            hero_in_new = now != nullptr && hero_location == now;
            arrived_at[0] = client->position[0];
            arrived_at[1] = client->position[2];
            sample01_still_loaded = session->find_location("sample01") == map;
            hero_listed_in_new = now != nullptr && now->location_data != nullptr &&
                                 now->location_data->is_listed(client);
            hero_listed_in_old = map->location_data != nullptr && map->location_data->is_listed(client);
            hero_unit_location = hero_unit != nullptr ? hero_unit->location().c_str() : "";
        }
        if (switched_frame != 0 && frames == switched_frame + 2) {
            SetGameUiExists(false);
            zv::setLogLevel(qxe_level, u"QXE");
        }
    }

    // Every frame of the walk: the step, checked against the wall.
    void step() {
        if (arrived_frame != 0) return;
        passfield_c* field = map->landscape().passfield();
        const float x = client->position[0];
        const float z = client->position[2];
        longest_step = std::max(longest_step, std::hypot(x - last[0], z - last[1]));
        servlib::shape_contact_s contact{0.0f, 0.0f, 1e30};
        if (field->touches_at({x, z}, *hero, contact)) ++touching_frames;
        trace.emplace_back(x, z);
        last[0] = x;
        last[1] = z;
        if (!road_chain_has(client, BRAIN_FOLLOW_PATH)) {
            arrived_frame = frames;
            head_after_walk = client->brains != nullptr ? client->brains->type : 0xFFFFFFFFu;
        }
    }

    int frames = 0;
    std::vector<std::string> animations;
    bool started = false;
    game_location_map_c* map = nullptr;
    atom_hero_c* hero = nullptr;
    client_hero_c* client = nullptr;
    logic_unit_c* hero_unit = nullptr;
    float start[2] = {0.0f, 0.0f};
    float target[2] = {0.0f, 0.0f};
    float last[2] = {0.0f, 0.0f};
    std::uint32_t head_at_start = 0;
    std::uint32_t head_after_click = 0;
    std::uint32_t head_after_walk = 0;
    std::int32_t click_result = -1;
    float search_radius = 0.0f;
    float longest_step = 0.0f;
    int touching_frames = 0;
    int arrived_frame = 0;
    road_trace_t trace;
    static constexpr int kSaveFrame = 42;
    static constexpr int kLoadFrame = 62;
    std::unique_ptr<servlib::storage_folder_c> saved;
    std::string saved_bytes;
    std::string again_bytes;
    bool loaded = false;
    bool back_where_saved = false;
    std::uint32_t head_after_load = 0;
    std::size_t saved_at = 0;
    std::size_t reloaded_at = 0;
    // The gate.
    std::int32_t gate_click_result = -1;
    std::int32_t qxe_level = zv::LOG_WARNING;
    int gate_clicked_frame = 0;
    int switched_frame = 0;
    std::vector<std::int32_t> locks;
    std::string switched_to;
    game_location_c* hero_location = nullptr;
    bool hero_in_new = false;
    float arrived_at[2] = {0.0f, 0.0f};
    bool sample01_still_loaded = false;
    bool hero_listed_in_new = false;
    bool hero_listed_in_old = true;
    std::string hero_unit_location;
    // The scenario's reads.
    std::int32_t hdist_to_gate = -1;
    std::int32_t hdist_of_hero = -1;
    logic_unit_c* gate_unit = nullptr;
    logic_unit_c* zone_at_start = nullptr;
    logic_unit_c* zone_in_gate = nullptr;
    bool location_random_is_maps = false;
    bool arena = true;
    bool hero_object = false;
    std::int32_t hero_kind = -1;
    std::string hero_tag;
    bool hero_near_itself = false;
    bool gate_has_object = true;
};

TEST(RoadOfOneRequest, TheHeroWalksAClickedPathRoundTheSampleWall) {
    RoadProbeModule probe;
    Module_c::RegisterModule(&probe);
    road_ui_calls().clear();
    SetGameUiFactory(&road_make_ui);
    const apptest::RunResult r =
        apptest::runGame("ulmgard_road", {"--headless", "--frames", "400", "--fixed-step", "20", "-res", "160", "120", "1"});
    SetGameUiFactory(nullptr);
    SetGameUiExists(false);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;

    // Start-up entered the start location and placed the hero there, bound
    // to its "@hero" unit, with the idle brain at the head.
    EXPECT_TRUE(probe.started) << r.log;
    ASSERT_NE(probe.hero, nullptr) << r.log;
    EXPECT_FLOAT_EQ(probe.start[0], 16.0f);
    EXPECT_FLOAT_EQ(probe.start[1], 16.0f);
    ASSERT_NE(probe.hero_unit, nullptr);
    EXPECT_EQ(probe.head_at_start, static_cast<std::uint32_t>(BRAIN_MAP_IDLE));

    // The scenario's reads of the map: the hero's unit, placed by its
    // binding where its client stands, is 0 from the hero; the gate's unit
    // stands for no map object, so it is placed nowhere and "far"; the
    // gate's zone names the gate unit, the start lies in no zone; "rndid"
    // draws from the map's data.
    ASSERT_NE(probe.gate_unit, nullptr);
    EXPECT_EQ(probe.hdist_to_gate, 2147483647);
    EXPECT_EQ(probe.hdist_of_hero, 0);
    EXPECT_EQ(probe.zone_at_start, nullptr);
    EXPECT_EQ(probe.zone_in_gate, probe.gate_unit);
    EXPECT_TRUE(probe.location_random_is_maps);
    EXPECT_FALSE(probe.arena);
    // The interaction filter's reads: the hero's map object is of kind 2,
    // named on the map, near itself; the gate stands for no map object.
    EXPECT_TRUE(probe.hero_object);
    EXPECT_EQ(probe.hero_kind, 2);
    EXPECT_FALSE(probe.hero_tag.empty());
    EXPECT_TRUE(probe.hero_near_itself);
    EXPECT_FALSE(probe.gate_has_object);

    // The click: the free point stands as clicked; the follow-path brain is
    // pushed over the idle head and searches within 30.
    EXPECT_FLOAT_EQ(probe.target[0], kClickX);
    EXPECT_FLOAT_EQ(probe.target[1], kClickZ);
    EXPECT_EQ(probe.click_result, 0);
    EXPECT_EQ(probe.head_after_click, static_cast<std::uint32_t>(BRAIN_FOLLOW_PATH));
    EXPECT_FLOAT_EQ(probe.search_radius, 30.0f);

    // The walk: round the wall's end, never a step over 0.5, never touching;
    // at the point the follow-path brain is gone and the idle head resumes.
    ASSERT_GT(probe.arrived_frame, 0) << "the hero did not arrive in 400 frames";
    EXPECT_LE(probe.longest_step, 0.5f + 1e-4f);
    EXPECT_EQ(probe.touching_frames, 0);
    ASSERT_FALSE(probe.trace.empty());
    EXPECT_NEAR(probe.trace.back().first, kClickX, 1e-3f);
    EXPECT_NEAR(probe.trace.back().second, kClickZ, 1e-3f);
    EXPECT_EQ(probe.head_after_walk, static_cast<std::uint32_t>(BRAIN_MAP_IDLE));
    bool passed_the_end = false;
    for (const auto& [x, z] : probe.trace) {
        if (std::fabs(x - kWallX) < 1.0f) passed_the_end = passed_the_end || z < kWallFromZ || z > kWallToZ;
        EXPECT_FALSE(x >= kWallX && x < kWallX + 1.0f && z >= kWallFromZ && z < kWallToZ)
            << x << ", " << z << " is inside the wall";
    }
    EXPECT_TRUE(passed_the_end);

    // The save taken mid-walk: it loaded, put the hero back where it stood
    // with its follow-path brain, saved again the same (but for "flags":
    // the restore steps of the monorails, timers and passability bytes keep
    // their pending bits until they exist), and the hero still reached the
    // point.
    ASSERT_FALSE(probe.saved_bytes.empty());
    EXPECT_TRUE(probe.loaded);
    EXPECT_TRUE(probe.back_where_saved);
    EXPECT_EQ(probe.head_after_load, static_cast<std::uint32_t>(BRAIN_FOLLOW_PATH));
    EXPECT_EQ(probe.again_bytes, probe.saved_bytes);
    // After the load the walk goes on along the very frames it took after
    // the save: the hero's atom stands where its client was saved.
    ASSERT_GT(probe.reloaded_at, probe.saved_at);
    const std::size_t replayed = probe.reloaded_at - probe.saved_at;
    ASSERT_GE(probe.trace.size(), probe.reloaded_at + replayed);
    for (std::size_t i = 0; i < replayed; ++i) {
        EXPECT_NEAR(probe.trace[probe.reloaded_at + i].first, probe.trace[probe.saved_at + i].first, 1e-4f)
            << "frame " << i << " after the load";
        EXPECT_NEAR(probe.trace[probe.reloaded_at + i].second, probe.trace[probe.saved_at + i].second, 1e-4f)
            << "frame " << i << " after the load";
    }

    const std::string golden = std::string(ULM_APP_GOLDEN_DIR) + "/road_walk.txt";
    // The uninterrupted walk: the frames before the save was loaded back.
    const road_trace_t walk(probe.trace.begin(),
                            probe.trace.begin() +
                                static_cast<std::ptrdiff_t>(std::min(probe.reloaded_at, probe.trace.size())));
    if (std::getenv("ULM_RECORD_GOLDEN") != nullptr) road_write_golden(golden, walk);
    const road_trace_t expected = road_read_golden(golden);
    ASSERT_EQ(expected.size(), walk.size()) << "re-record with ULM_RECORD_GOLDEN=1 when the walk changed on purpose";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(walk[i].first, expected[i].first, 1e-3f) << "frame " << i;
        EXPECT_NEAR(walk[i].second, expected[i].second, 1e-3f) << "frame " << i;
    }
    // The click into the gate: the region's report reaches the gate unit's
    // trap, whose SWITCH_LOCATION first posts ON_BEFORE_LOC_LEAVE and locks
    // the switch; once delivered the lock counts down to 0 and the switch
    // runs: "map_leave" on sample01, the hero queued for the portal "p1" of
    // map2, map2 entered, "map_enter" there. The hero stands at the portal,
    // listed in map2's data and no longer in sample01's, which stays loaded.
    EXPECT_EQ(probe.gate_click_result, 0);
    ASSERT_GT(probe.switched_frame, 0) << "no switch after the click into the gate\n" << r.log;
    // The lock as the frames see it: free, held while the message is under
    // way, counting down (by the deferred steps and the re-executions), free.
    ASSERT_GE(probe.locks.size(), 4u);
    EXPECT_EQ(probe.locks[0], 0);
    EXPECT_EQ(probe.locks[1], -1);
    for (std::size_t i = 2; i + 1 < probe.locks.size(); ++i) {
        EXPECT_GT(probe.locks[i], 0) << i;
        if (i > 2) EXPECT_LT(probe.locks[i], probe.locks[i - 1]) << i;
    }
    EXPECT_EQ(probe.locks.back(), 0);
    EXPECT_EQ(probe.switched_to, "map2");
    EXPECT_TRUE(probe.hero_in_new);
    EXPECT_NEAR(probe.arrived_at[0], kPortalX, 1e-4f);
    EXPECT_NEAR(probe.arrived_at[1], kPortalZ, 1e-4f);
    EXPECT_TRUE(probe.sample01_still_loaded);
    EXPECT_TRUE(probe.hero_listed_in_new);
    EXPECT_FALSE(probe.hero_listed_in_old);
    EXPECT_EQ(probe.hero_unit_location, "map2");
    EXPECT_EQ(road_ui_calls(), (std::vector<std::string>{"map_leave sample01", "map_enter map2"}));
    const std::size_t fired = r.log.find("Fired and processed onBeforeLocLeave event");
    const std::size_t released = r.log.find("BeforeExecuted completed, releasing switch location lock");
    EXPECT_NE(fired, std::string::npos) << r.log;
    EXPECT_NE(released, std::string::npos);
    EXPECT_LT(fired, released);

    // The sample hero's animations over the walk: a run command plays "run"
    // at once, never "start" first; the arrival plays "stop". No fallback to
    // a "move" the hero lacks.
    EXPECT_EQ(probe.animations, (std::vector<std::string>{"idle", "run", "stop"}));
    EXPECT_EQ(r.log.find("animation [move] not found"), std::string::npos) << r.log;
}

}  // namespace
