// Shared pieces of the action tests: the scenario fixture with a running
// core whose session holds a game Lua state (the Action set installed), a
// world port whose clients are small records the tests place, and readers
// of the messages the actions posted.
#pragma once

#include "game/actions/action_world_port.h"
#include "game/actions/actions_install.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/platform_listeners.h"

#include "engine/servlib/pack/stream.h"

#include "tests/game/scenario/tree_bytes.h"
#include "tests/game/scenario/scenario_fixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A client of the test world: pose, flags, chase answer. The port hands it
// around as a client_c, so it is aligned as strictly as any object can be.
struct alignas(alignof(std::max_align_t)) test_client_s {
    float position[3] = {};
    float yaw = 0.0f;
    std::uint32_t flags = 0;
    // While false, chase_node fails and the chase value is not looked at.
    bool way_walk = false;
    std::int32_t chase = 0;
    std::int32_t atom_kind = -1;
    std::uint32_t atom_flags = 0;
    // What a spawn gave it.
    float scale = 0.0f;
    bool inherited = false;
};

// Only the pointer type changes, and of_client undoes it. Each client given to test_world_c must
// therefore have begun as a test_client_s, because the port reads it as one.
inline client_c* as_client(test_client_s& c) { return reinterpret_cast<client_c*>(&c); }
inline const test_client_s& of_client(const client_c& c) { return *reinterpret_cast<const test_client_s*>(&c); }

// The fields are public so that a test can set the answers beforehand and read the recorded calls
// afterwards.
class test_world_c final : public action_world_port_c {
public:
    bool client_pose(const client_c& client, float (&position)[3], float* yaw) override {
        const test_client_s& c = of_client(client);
        // position is a reference to an array, so sizeof gives all three floats and not the size
        // of a pointer.
        std::memcpy(position, c.position, sizeof position);
        *yaw = c.yaw;
        return true;
    }
    std::uint32_t client_flags(const client_c& client) override { return of_client(client).flags; }
    const client_c* hero_client() override { return hero; }
    std::int32_t client_atom_kind(const client_c& client) override { return of_client(client).atom_kind; }
    void start_dying(const client_c& client, std::int32_t removal_state) override {
        // The call is only recorded, and the client itself stays as it was.
        dying.emplace_back(&of_client(client), removal_state);
    }
    const client_c* hero_boat(const client_c&) override { return boat; }
    void place_client(const client_c& client, float x, float z) override {
        // The const_cast is allowed because the records are created as non-const objects. The
        // height, position[1], is left alone.
        test_client_s& c = const_cast<test_client_s&>(of_client(client));
        c.position[0] = x;
        c.position[2] = z;
    }
    void set_client_angle(const client_c& client, float yaw) override {
        const_cast<test_client_s&>(of_client(client)).yaw = yaw;
    }
    bool switch_land_texture_pack(const char* location, const char16_t* pack, bool at_once) override {
        // Only locations the test has entered count as loaded, and others are refused without a
        // trace.
        if (locations.count(location) == 0) return false;
        std::string narrow;
        // Each UTF-16 unit is cut to one char, which keeps ASCII pack names intact. A pack "snow"
        // switched at once is stored as "snow now".
        for (; *pack != 0; ++pack) narrow.push_back(static_cast<char>(*pack));
        locations[location] = narrow + (at_once ? " now" : " later");
        return true;
    }
    // New map objects: clients made in `spawned`, what happened to them in
    // `spawn_calls`.
    std::uint32_t atom_flags(const client_c& client) override { return of_client(client).atom_flags; }
    bool location_loaded(const char* location) override { return locations.count(location) != 0; }
    const client_c* create_atom(const char* location, const char* atom, const servlib::storage_folder_c&) override {
        // Logged before the refusal below, so a failed creation still shows in spawn_calls.
        spawn_calls.push_back(std::string("create ") + location + " " + atom);
        if (!atoms_made) return nullptr;
        // The world owns the new clients. Each sits in its own allocation, so the pointers handed
        // out stay valid when the vector grows.
        spawned.push_back(std::make_unique<test_client_s>());
        spawned.back()->flags = new_client_flags;
        return as_client(*spawned.back());
    }
    bool add_new_atom(const client_c& client, const float (&position)[4], float scale, float yaw, bool inherited,
                      servlib::storage_name_t* name) override {
        test_client_s& c = const_cast<test_client_s&>(of_client(client));
        // On refusal only the name is written, and the client keeps its pose and scale.
        if (refuse_atoms) {
            *name = "spawned atom";
            return false;
        }
        // The incoming position has four floats. The size is taken from the client's three, so the
        // fourth is dropped.
        std::memcpy(c.position, position, sizeof c.position);
        c.scale = scale;
        c.yaw = yaw;
        c.inherited = inherited;
        return true;
    }
    void attach_client(logic_unit_c& unit, const client_c& client) override {
        unit.set_flags(unit.flags() | logic_unit_c::kBound);
        unit.set_client(const_cast<client_c*>(&client));
    }
    void register_client(const client_c&) override { spawn_calls.push_back("register"); }
    void start_atom(const client_c&, float opacity, const char* animation) override {
        // to_string writes six decimals, so an opacity of 1 is logged as "start 1.000000 " and the
        // animation.
        spawn_calls.push_back("start " + std::to_string(opacity) + " " + animation);
    }
    // Platforms: test_platform_s records standing for the atoms.
    std::vector<atom_c*> platforms(const char* name) override {
        std::vector<atom_c*> found;
        // Several platforms may share a name, and they come back in the order they were added.
        for (auto& p : platform_list)
            if (p->name == name) found.push_back(reinterpret_cast<atom_c*>(p.get()));
        return found;
    }
    platform_listeners_c* platform_listeners(atom_c* platform) override {
        // The atom_c pointer must be one that platforms or add_platform supplied, since it is read
        // back as a test_platform_s.
        return &reinterpret_cast<test_platform_s*>(platform)->listeners;
    }
    void select_stop(atom_c* platform, const char* stop) override {
        monorail_calls.push_back("stop " + std::to_string(reinterpret_cast<test_platform_s*>(platform)->number) + " " +
                                 stop);
    }
    std::int32_t station_index(const char* station) override {
        // The index is the station's place in the list the test filled. The first match wins, and
        // -1 stands for an unknown name.
        for (std::size_t i = 0; i < stations.size(); ++i)
            if (stations[i] == station) return static_cast<std::int32_t>(i);
        return -1;
    }
    void place_platform(const char* name, const char* station, bool unique) override {
        monorail_calls.push_back(std::string("place ") + name + " " + station + (unique ? " unique" : ""));
    }
    void remove_platforms(const char* name, const char* station) override {
        monorail_calls.push_back(std::string("remove ") + name + " " + station);
    }
    void send_platforms(const char* name, const char* station, float speed) override {
        monorail_calls.push_back(std::string("send ") + name + " " + station + " " + std::to_string(speed));
    }
    // Stands in for an atom. The number tells platforms of the same name apart in monorail_calls.
    struct test_platform_s {
        std::string name;
        int number = 0;
        platform_listeners_c listeners;
    };
    test_platform_s* add_platform(const char* name) {
        platform_list.push_back(std::make_unique<test_platform_s>());
        platform_list.back()->name = name;
        // Taken after the push, so numbering starts at 1.
        platform_list.back()->number = static_cast<int>(platform_list.size());
        return platform_list.back().get();
    }
    std::vector<std::unique_ptr<test_client_s>> spawned;
    std::vector<std::string> spawn_calls;
    // atoms_made and refuse_atoms fail a spawn at different steps: the first makes create_atom
    // return null, the second lets the client be made and then refuses it in add_new_atom.
    bool atoms_made = true;
    bool refuse_atoms = false;
    std::uint32_t new_client_flags = 0;
    const client_c* boat = nullptr;
    std::map<std::string, std::string> locations;  // loaded location -> its pack and when
    std::vector<std::unique_ptr<test_platform_s>> platform_list;
    std::vector<std::string> stations;
    std::vector<std::string> monorail_calls;
    bool chase_node(const client_c& client, float, float, std::int32_t* node) override {
        // *node is left unwritten in this case, so the caller may use it only after true.
        if (!of_client(client).way_walk) return false;
        *node = of_client(client).chase;
        return true;
    }
    bool find_path_to_hero(const client_c&, std::vector<float>& points) override {
        // The points are copied even when the answer is false, so a test sets path and path_found
        // separately.
        points = path;
        return path_found;
    }
    const client_c* hero = nullptr;
    std::vector<float> path;
    bool path_found = false;
    // The client pointers are not owned; they point at records of the test or of spawned.
    std::vector<std::pair<const test_client_s*, std::int32_t>> dying;
};

class test_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    actor_list_c* actors() override { return &actor_list; }
    // The pointer belongs to current_location and goes stale when a test assigns a new name.
    const char* current_location_name() const override { return current_location.c_str(); }
    logic_unit_c* get_hero_lu() override { return hero_lu; }
    // The logic timers asked for, as "set <unit> <period> <index> once|repeat"
    // and "kill <unit> <index>" (the countdowns are the session's).
    void set_timer(logic_unit_c* unit, float period, std::int32_t index, bool once) override {
        // A period of 2 with index 3 reads "set self 2.000000 3 once" for the unit self. Nothing
        // counts down here.
        timer_calls.push_back("set " + std::string(unit->name().c_str()) + " " + std::to_string(period) + " " +
                              std::to_string(index) + (once ? " once" : " repeat"));
    }
    void kill_timer(const logic_unit_c* unit, std::int32_t index) override {
        timer_calls.push_back("kill " + std::string(unit->name().c_str()) + " " + std::to_string(index));
    }
    lua_funcset_c lua;
    actor_list_c actor_list;
    std::string current_location = "here";
    std::vector<std::string> timer_calls;
    logic_unit_c* hero_lu = nullptr;
};

// Derived fixtures call SetUp of this class before adding their units and TearDown after undoing
// their own hooks.
class actions_test_c : public scenario_test_c {
protected:
    void SetUp() override {
        scenario_test_c::SetUp();
        actions_install();
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<test_session_c>();
        // The raw pointer is taken before the move, because the core owns the session from then on
        // and made is left empty.
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        // The port is a global pointer to a member of this fixture, so TearDown must take it back
        // before the fixture goes.
        set_action_world_port(&world);
    }
    void TearDown() override {
        set_action_world_port(nullptr);
        ModuleLogicServer_c::destroy();
        // The pointers core and session must not be used after this call.
        ModuleCore_c::Destroy();
        scenario_test_c::TearDown();
    }

    // Binds the unit to the client (flag 0x2000).
    static void bind(logic_unit_c* unit, test_client_s& client) {
        // The flag and the client belong together. The other flags are kept, and the unit holds
        // only a pointer, so the client record must live as long as the unit uses it.
        unit->set_flags(unit->flags() | logic_unit_c::kBound);
        unit->set_client(as_client(client));
    }

    // Runs Lua source in the game state; false (and the error kept) when it
    // raised.
    bool lua_run(const char* source) {
        lua_State* state = session->lua.GetLuaStateMachine();
        // The chunk runs only if it loaded. Either failure leaves one error value on the stack,
        // which is popped below; success leaves nothing, as no results are asked for.
        if (luaL_loadbuffer(state, source, std::strlen(source), "=test") != 0 || lua_pcall(state, 0, 0, 0) != 0) {
            lua_error_text = lua_tostring(state, -1);
            lua_pop(state, 1);
            return false;
        }
        return true;
    }
    // Gives a global as text: "nil", "true", "false", or a number or string as Lua prints it.
    // Tables and functions have no such text, so they must not be asked for. The string is copied
    // before the pop, after which Lua's own pointer may no longer hold.
    std::string lua_global(const char* name) {
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, name);
        std::string text = lua_isnil(state, -1) ? "nil" : lua_isboolean(state, -1) ? (lua_toboolean(state, -1) ? "true" : "false")
                                                           : lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    }

    // The messages posted so far, in their stored form (one folder each).
    std::unique_ptr<servlib::storage_folder_c> posted() {
        // Each call builds a new folder that belongs to the caller, so a folder fetched earlier
        // does not show messages posted since.
        auto folder = std::make_unique<servlib::storage_folder_c>("q");
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        pool.save_queue(pool.current(), *folder);
        return folder;
    }

    ModuleCore_c* core = nullptr;
    test_session_c* session = nullptr;
    test_world_c world;
    std::string lua_error_text;
};

