// The battles the arena tests and benches fight on a board of their own:
// the game-UI port, session and session data doubles, model-less unit
// pieces, and two rigs. battle_rig_c is a core module with its default UI
// replaced, a session with Lua and the hero's logic unit, the logic server
// owning the battle record, and one board at a time; sample_entry_rig_c adds
// the sample's (data/sample) atoms, configuration and battle scripts and
// enters a battle as the game does, from both armies' lines and a seed,
// fought by the computer on both sides to its end, one digest line per
// action. Free of the test framework: a set-up step that fails throws.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/actions/switch_location_action.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/chesscell.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_end.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/client_hero.h"
#include "game/army/item_builder.h"
#include "game/attacks/attack_moveattack.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_throwable.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_registry.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_spirit.h"
#include "game/attacks/attack_throw.h"
#include "game/arena/client_spirit.h"
#include "game/arena/combat_values.h"
#include "game/arena/arena_screen_state.h"
#include "game/atoms/atom_spirit.h"
#include "game/attacks/attack_set_support.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/atoms/client.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/item_templates.h"
#include "game/army/item_use.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/arena/board_support.h"
#include "tests/game/atoms/atom_support.h"
#include "tests/game/location/world_support.h"

namespace battlerig {

// A set-up step that must hold: the rig cannot go on without it.
inline void rig_require(bool holds, const std::string& what) {
    if (!holds) throw std::runtime_error("battle rig set-up failed: " + what);
}

class EndScreen final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void log_line(const char16_t* text) override {
        const std::u16string t(text);
        lines.emplace_back(t.begin(), t.end());
    }
    bool pet_may_react() override { return may_react; }
    void log_action(std::int32_t kind, const void* params, client_c* unit, void* attack) override {
        if (on_action) on_action(kind, static_cast<const attack_execute_params_s*>(params), unit, static_cast<aa_attack_c*>(attack));
    }
    std::vector<std::string> lines;
    bool may_react = true;
    std::function<void(std::int32_t, const attack_execute_params_s*, client_c*, aa_attack_c*)> on_action;
};

class EndUi final : public game_ui_port_c {
public:
    std::string gcall(const char* event, const char* text) override {
        calls.push_back(std::string(event) + "(" + text + ")");
        const auto it = answers.find(event);
        return it != answers.end() ? it->second : std::string();
    }
    void open_form(form_custom_processing_c*, std::int32_t, const char* name, const char*) override {
        forms.emplace_back(name);
    }
    arena_form_port_c* get_arena_form() override { return shown ? &screen : nullptr; }
    void queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) override {
        queued.push_back(std::move(entry));
    }
    void clear_pacified_item() override { ++pacified_cleared; }
    bool is_form_open(const char* name) const override {
        return std::find(forms.begin(), forms.end(), name) != forms.end();
    }
    std::span<const std::string> resistance_names() const override { return resistances; }
    std::vector<std::string> resistances;
    std::vector<std::string> calls;
    std::map<std::string, std::string> answers;
    std::vector<std::string> forms;
    std::vector<std::unique_ptr<post_levelup_commands_c>> queued;
    EndScreen screen;
    bool shown = true;
    int pacified_cleared = 0;
};

class EndSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return location; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    const hero_list_c* hero_list() const override { return &heroes; }
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c>) override {
        gone_to.emplace_back(name != nullptr ? name : "(start)");
        // The switch deactivates the location left.
        if (leaving != nullptr) leaving->deactivate();
        return true;
    }
    game_location_c* leaving = nullptr;
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    game_location_c* location = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
    hero_list_c heroes;  // the enemy heroes a battle's ".ehero" may name
    std::vector<std::string> gone_to;
};

// The session data owns the battle record, as the game's does, and drops it
// by name.
class EndSessionData final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void set_boat_location(const char* location, std::uint32_t boat_uid) override {
        boats.emplace_back(location, boat_uid);
    }
    void logic_event(std::int32_t) override {}
    // The add- and delete-client commands reach the battle's record, as the
    // game's session data hands them to the location's data.
    void add_client(const char*, client_base_c* client) override {
        if (record && client != nullptr) record->add_client(client);
    }
    void remove_client(const char*, client_base_c* client) override {
        if (record && client != nullptr && record->is_listed(client)) record->remove_client(client);
    }
    bool drop_location_data(const char* name) override {
        if (!record || std::strcmp(record->name().c_str(), name) != 0) return false;
        record.reset();
        ++drops;
        return true;
    }
    std::unique_ptr<location_arena_data_c> record;
    int drops = 0;
    std::vector<std::pair<std::string, std::uint32_t>> boats;  // (location, boat uid) registered
};

// An atom that notes the animations it is asked to play.
class end_atom_c final : public worldtest::test_atom_c {
public:
    explicit end_atom_c(std::uint32_t kind) : test_atom_c(atom_create_params_s{}, kind) {}
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return true;
    }
    std::vector<std::string> played;
};

// A chess piece without a model: every prepared animation ends at the
// atom's next step, as a one-frame animation would, and its unit's finished
// brains go; it notes the animations it plays.
class headless_piece_c final : public atom_animated_c {
public:
    explicit headless_piece_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
        kind_ = CELL_ATOM_CHESSPIECE;
    }
    void play_prepared(anim_step_s&) override { playing = true; }
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        // The idle loop never ends; any other animation ends as a step does.
        if (std::strcmp(name, "idle") != 0) playing = true;
        return true;
    }
    void update_info() override {}
    void start(std::uint32_t) override {}
    void takt(float dt, bool) override {
        auto* unit = dynamic_cast<client_c*>(client());
        if (unit == nullptr) return;
        if (playing) {
            playing = false;
            if (unit->brains != nullptr) unit->brains->on_event(BRAIN_EVENT_ACT, -1);
        }
        unit->update(dt);
    }
    bool playing = false;
    std::vector<std::string> played;
};

class battle_rig_c {
public:
    void set_up() {
        core = worldtest::world_test_begin();
        auto made_ui = std::make_unique<EndUi>();
        ui = made_ui.get();
        core->ui = std::move(made_ui);
        SetGameUiExists(true);
        auto made = std::make_unique<EndSession>();
        session = made.get();
        core->session = std::move(made);
        const bool lua_opened = session->lua.OpenStdLibs();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        hero_atom = atoms.make(2, 0);
        auto hero_client = std::make_unique<client_c>(hero_atom);
        hero_client->uid = 77;
        hero_atom->set_client(std::move(hero_client));
        core->hero_atom = hero_atom;
        arena_install();
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<EndSessionData>(); });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        ModuleLogicServer_c::instance()->clear_messages();
        store = static_cast<EndSessionData*>(ModuleLogicServer_c::instance()->session_data());
        boardtest::grid_s g;
        g.rows = 2;
        g.columns = 4;
        build(g);
        arena->retloc = "village";
        session->location = arena.get();
        fresh_record("duel0");
        arena_screen_state() = arena_screen_state_s{};
        game_location_arena_c::set_current(arena.get());
        // Checked once the rig is whole, so that tear_down finds every part.
        rig_require(lua_opened, "the Lua standard libraries");
    }
    void tear_down() {
        if (core == nullptr) return;
        core->log_timers.clear();
        ui->queued.clear();
        arena_screen_state() = arena_screen_state_s{};
        game_location_arena_c::set_current(nullptr);
        if (arena) arena->location_data = nullptr;
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        ModuleLogicServer_c::instance()->clear_messages();
        blocks_.clear();
        for (auto& a : atoms_) a->set_location(nullptr);
        atoms_.clear();
        arena.reset();
        core->hero_atom = nullptr;
        core->session.reset();
        SetGameUiExists(false);
        set_arena_port(nullptr);
        set_logic_battle_port(nullptr);
        set_army_leadership_source(nullptr);
        CoreHooks() = core_hooks_s{};
        game_config().config_table().clear();
        atoms.clear();
        arena.reset();
        worldtest::world_test_end();
        core = nullptr;
    }

    // A new battle record owned by the session data, bound to the arena,
    // with sides 1 and 4; the screen's record empty.
    void fresh_record(const char* name) {
        store->record = std::make_unique<location_arena_data_c>(nullptr, name);
        data = store->record.get();
        arena->location_data = data;
        data->location = arena.get();
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data;
        }
    }
    // A chess piece's definition in the core's atom data, with model-only
    // animations of ten frames for every step the move-attack plays.
    servlib::storage_folder_c* piece_definition(const char* name) {
        anim_desc_install();
        servlib::storage_folder_c* definition = core->find_atom_data(name);
        if (definition == nullptr) {
            core->atoms.insert_owned(name, worldtest::make_definition(name, "chesspiece").release());
            definition = core->find_atom_data(name);
        }
        if (definition != nullptr && definition->find_folder("animations") == nullptr) {
            auto* animations = new servlib::storage_folder_c("animations");
            for (const char* a : {"idle", "attack", "damage", "death", "start", "start2", "move", "move2", "stop", "rturn",
                                  "lturn", "rturn2", "lturn2", "special"})
                animations->add(new servlib::storage_str_c(a, "/mo/r:0:9/fr:25"));
            definition->add(animations);
        }
        return definition;
    }
    // A stack: its side, army slot, count and top health (0: dead).
    client_chesspiece_c* stack(std::uint32_t side, std::int32_t slot, std::int32_t count, std::int32_t health,
                               const char* name, bool animated = false) {
        std::unique_ptr<atom_c> atom;
        client_chesspiece_c* piece = nullptr;
        if (animated) {
            // A real chess-piece atom: the move-attack walks it and plays its
            // sequences.
            atom_create_params_s params;
            params.definition = piece_definition(name);
            atom = std::make_unique<headless_piece_c>(params);
            auto client = std::make_unique<client_chesspiece_c>(atom.get());
            piece = client.get();
            atom->set_client(std::move(client));
        } else {
            atom = std::make_unique<end_atom_c>(CELL_ATOM_CHESSPIECE);
            auto client = std::make_unique<client_chesspiece_c>(atom.get());
            piece = client.get();
            atom->set_client(std::move(client));
        }
        atom->set_name(servlib::str_c(name));
        piece->set_belligerent(side);
        auto block = std::make_unique<arena_actor_logic_params_s>(piece);
        block->count = count;
        block->top_health = health;
        block->slot = slot;
        piece->logic_params = block.get();
        blocks_.push_back(std::move(block));
        atoms_.push_back(std::move(atom));
        data->units.push_back(piece);
        if (arena_belligerent_c* s = data->get_belligerent(side)) s->add_unit(piece);
        return piece;
    }
    client_pawn_c* pawn(const char* name, std::int32_t health, std::uint32_t extra_flags) {
        auto atom = std::make_unique<end_atom_c>(CELL_ATOM_PAWN);
        auto client = std::make_unique<client_pawn_c>(atom.get());
        client_pawn_c* p = client.get();
        atom->set_client(std::move(client));
        atom->set_name(servlib::str_c(name));
        p->flags |= extra_flags;
        auto block = std::make_unique<arena_actor_logic_params_s>(p);
        block->top_health = health;
        block->count = 1;
        p->logic_params = block.get();
        blocks_.push_back(std::move(block));
        atoms_.push_back(std::move(atom));
        data->units.push_back(p);
        return p;
    }
    void unit_type(const char* name, const char* cost, const char* leadership, bool boss = false) {
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        auto* main = new servlib::storage_folder_c("main");
        if (boss) main->add(new servlib::storage_str_c("isboss", "1"));
        definition->add(main);
        auto* params = new servlib::storage_folder_c("arena_params");
        params->add(new servlib::storage_str_c("cost", cost));
        params->add(new servlib::storage_str_c("leadership", leadership));
        definition->add(params);
        core->atoms.insert_owned(name, definition.release());
    }
    void script(const std::string& source) {
        rig_require(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()) == 0, source);
    }
    double remaining(std::uint32_t code) {
        double left = -1.0;
        core->log_timers.get_remaining(data, code, left);
        return left;
    }
    // Runs the countdowns for that many seconds (the record may go).
    void run_timers(double seconds) { core->log_timers.update(seconds); }
    std::int32_t stat(const char* name) { return ui->stat_get(name); }
    std::vector<std::string> runs_of(const std::vector<std::string>& calls, const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    chessboard_c& build(const boardtest::grid_s& g) {
        arena = boardtest::make_arena(g);
        return *arena->board;
    }
    chesscell_c* cell(int id) { return arena->board->get_cell_by_id(id); }
    static bool warned_with(const std::string& part) { return worldtest::world_warned_with(part); }

    ModuleCore_c* core = nullptr;
    boardtest::atoms_c atoms;
    std::unique_ptr<game_location_arena_c> arena;
    EndUi* ui = nullptr;
    EndSession* session = nullptr;
    EndSessionData* store = nullptr;
    location_arena_data_c* data = nullptr;
    atom_c* hero_atom = nullptr;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    std::vector<std::unique_ptr<atom_c>> atoms_;
    // A whole battle's: the enemy army unit the hero fights, the digest's
    // lines, the battle's units, the action line still open.
    logic_unit_c* enemy = nullptr;
    std::vector<std::string> digest;
    std::vector<client_arena_actor_c*> fighting;
    std::string pending_line;
};

// A model-less unit piece stepped by its location's frame, as every
// animated atom is: each step of its sequence ends at the piece's next step,
// as a one-frame animation would. Stepped inside the location's frame, the
// pieces keep pace with the battle clock also when fast animations repeat
// the frame's update.
class one_frame_piece_c final : public atom_chesspiece_c {
public:
    using atom_chesspiece_c::atom_chesspiece_c;
    void takt(float dt, bool flag) override {
        const servlib::hook_s self(this);
        atom_chesspiece_c::takt(dt, flag);
        auto* piece = self.get<one_frame_piece_c>();
        auto* unit = piece != nullptr ? dynamic_cast<client_c*>(piece->client()) : nullptr;
        if (unit != nullptr && dynamic_cast<brain_run_anim_seq_c*>(unit->brains) != nullptr)
            unit->brains->on_event(BRAIN_EVENT_ACT, -1);
    }
};
// The reason the test's pieces stay on their location's active list.
constexpr std::uint32_t kOneFramePieceReason = 1u << 15;

inline atom_c* make_one_frame_piece(const atom_create_params_s& params) {
    auto client = std::make_unique<client_chesspiece_c>(nullptr);
    client_chesspiece_c* kept = client.get();
    auto* atom = new one_frame_piece_c(params, std::move(client));
    kept->atom = atom;
    return atom;
}

// The sample battle entered as the game enters it: the enemy army unit
// fighting the hero (marked by its "fhuid"), the battle's line made by the
// battle's entry selector from both armies, the battle seed, the sample's
// own unit atoms, groups and scripts; both sides computer-played.
class sample_entry_rig_c : public battle_rig_c {
public:
    void set_up() {
        battle_rig_c::set_up();
        saved_piece_ = atom_register_kind(CELL_ATOM_CHESSPIECE, &make_one_frame_piece);
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        std::ifstream in(base + "config/config.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        rig_require(!text.empty(), "the sample's config.txt");
        servlib::block_par_c& tables = game_config().config_table();
        tables.clear();
        rig_require(tables.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false) > 0u,
                    "the sample's config.txt read");
        FileSetDataRoot(base.c_str());
        statics_ = std::make_unique<worldtest::test_kind_scope_c>(
            std::initializer_list<std::uint32_t>{static_cast<std::uint32_t>(atom_kind_index("static"))});
        for (const char* atom : {"knight", "orc", "rock", "tree", "spike_trap", "sample_chest"})
            rig_require(FileAddOneFile((base + "atoms/" + atom + ".atom").c_str()), atom);
        for (const std::string& file : more_files_) rig_require(FileAddOneFile((base + file).c_str()), file);
        core->load_atoms();
        // Model-less animations for every step the move-attack plays (and
        // for the trap and the chest).
        for (const char* atom : {"knight", "orc", "spike_trap", "sample_chest"})
            rig_require(piece_definition(atom) != nullptr, atom);
        saved_pawn_ = atom_kind_factory(ATOM_KIND_PAWN);
        atom_pawn_install();
        saved_box_ = atom_kind_factory(atom_kind_index("box"));
        atom_box_install();
        ui->resistances = {"physical"};
        attacks_install();
        attacks_install_script_functions();
        // Every attack kind and script query of the game (a spell's battle
        // attack is scripted).
        attacks_install_throw_scripted();
        attacks_install_respawn_spell_spirit();
        session->lua.init();
        const std::string scripts = base + "scripts/arena.lua";
        rig_require(luaL_dofile(session->lua.GetLuaStateMachine(), scripts.c_str()) == 0, scripts);
        arena->set_disable_captains();
        // The hero's logic unit answers for the hero's atom.
        hero_atom->set_uid(77);
        hero_client_ = dynamic_cast<client_c*>(hero_atom->client());
        session->hero->set_client(hero_client_);
    }
    void tear_down() {
        if (core == nullptr) return;
        if (session != nullptr && session->hero != nullptr) session->hero->set_client(nullptr);
        if (store->record) {
            for (auto& c : arena->board->cells) c->atom = nullptr;
            store->record->units.clear();
            store->record->sides.clear();
        }
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
        for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
        arena->spawned_atoms.clear();
        arena->remove_atoms_of_kind(ATOM_KIND_PAWN);
        arena->remove_atoms_of_kind(static_cast<std::uint32_t>(atom_kind_index("box")));
        atom_register_kind(CELL_ATOM_CHESSPIECE, saved_piece_);
        atom_register_kind(ATOM_KIND_PAWN, saved_pawn_);
        atom_register_kind(static_cast<std::uint32_t>(atom_kind_index("box")), saved_box_);
        battle_rig_c::tear_down();
        statics_.reset();
        FileRemoveAll();
    }
    // A 4 x 6 board; the hero's row 0 and the enemy's row 3 are the army
    // slots' cells.
    void sample_board(const char* name) {
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 6;
        if (store->record) {
            store->record->units.clear();
            store->record->sides.clear();
        }
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
        for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
        arena->spawned_atoms.clear();
        game_location_arena_c::set_current(nullptr);
        build(g);
        arena->retloc = "village";
        arena->set_disable_captains();
        if (!damage_script_.empty()) arena->adscript = servlib::str_c(damage_script_.c_str());
        session->location = arena.get();
        session->leaving = arena.get();
        fresh_record(name);
        if (hero_leads_side_1_)
            if (arena_belligerent_c* side = data->get_belligerent(1)) side->logic_unit = session->hero;
        game_location_arena_c::set_current(arena.get());
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 10; ++col)
                arena->board->placement[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] =
                    row == 0 && col < 6 ? col : row == 3 && col < 6 ? 18 + col : -1;
        // The sample arena's obstacle group on the middle rows: the seed
        // scatters its rocks and trees.
        arena->obgroup = servlib::wstr_c(u"rocks");
        arena->obcount = 3;
        arena->obchance = 100;
        for (int id = 6; id < 18; ++id) cell(id)->props |= CELL_PROP_OBSTACLE;
        // With traps and boxes: the sample's trap group and chest group on
        // the same rows, one of each.
        arena->pacount = arena->bxcount = with_traps_and_boxes_ ? 1 : 0;
        if (with_traps_and_boxes_) {
            arena->pacount = pawn_count_;
            arena->pagroup = servlib::wstr_c(pawn_group_.c_str());
            arena->bxgroup = servlib::wstr_c(u"chests");
            arena->pachance = arena->bxchance = 100;
            for (int id = 6; id < 18; ++id) cell(id)->props |= CELL_PROP_PAWN | CELL_PROP_BOX;
        }
    }
    // One battle: the armies written on the hero and on the enemy unit, the
    // entry selector's line and seed, the set-up, the fight to its end. The
    // digest's set-up lines (each stack and its cell), its action lines and
    // a closing line.
    std::vector<std::string> entered_battle(const char* name, std::uint32_t seed, double step, std::int32_t anim_speed,
                                            std::int32_t& rounds) {
        sample_board(name);
        digest.clear();
        ui->calls.clear();
        ui->forms.clear();
        session->gone_to.clear();
        ModuleLogicServer_c::instance()->clear_messages();
        army_c hero_army;
        hero_army.attach(session->hero);
        hero_army.set_definition(hero_stacks_.c_str(), true, false, true);
        const std::string hero_line = hero_army.stack_string().c_str();
        hero_army.detach();
        if (enemy == nullptr) {
            enemy = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "raiders"));
            enemy->temp_folder()->put(new servlib::storage_uint_c("fhuid", 77));
        }
        army_c enemy_army;
        enemy_army.attach(enemy);
        enemy_army.set_definition(enemy_stacks_.c_str(), true, false, true);
        const std::string enemy_line = enemy_army.stack_string().c_str();
        enemy_army.detach();
        gep_arena_c entry(servlib::str_c(hero_line.c_str()), servlib::str_c(enemy_line.c_str()), seed, false);
        const std::string line = entry.entry_text(arena.get()).c_str();
        data->seed2 = entry.prepare_seed();
        const std::int32_t speed = game_config().r_anim_speed;
        game_config().r_anim_speed = anim_speed;
        arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT;
        pending_line.clear();
        ui->screen.on_action = [this](std::int32_t, const attack_execute_params_s* params, client_c* unit,
                                      aa_attack_c* attack) {
            if (params == nullptr || unit == nullptr || attack == nullptr) return;
            close_action_line();
            pending_line = "r" + std::to_string(data->round) + " " + std::to_string(unit->atom->uid()) + ":" +
                           unit->atom->name().c_str() + " " + attack->type_name + " @";
            for (std::int32_t i = 0; i < params->selection.count; ++i)
                pending_line += (i > 0 ? "," : "") +
                                std::to_string(params->selection.cells[i] != nullptr ? params->selection.cells[i]->id : -1);
            pending_actor_ = servlib::hook_s(dynamic_cast<client_arena_actor_c*>(unit));
            pending_attack_ = attack->name;
        };
        arena->setup_battle(line.c_str());
        entered_enemy = data->enemy_unit;
        fighting.assign(data->units.begin(), data->units.end());
        stacks_.clear();
        for (client_arena_actor_c* u : fighting) {
            stacks_.push_back({servlib::hook_s(u), u->atom->name().c_str()});
            u->atom->activate(kOneFramePieceReason);
        }
        for (atom_c* a : arena->spawned_atoms) {
            float where[4];
            a->get_position(where);
            const chesscell_c* at = arena->board->get_nearest_cell(where, nullptr);
            digest.push_back("setup " + std::string(a->name().c_str()) + " @" + std::to_string(at != nullptr ? at->id : -1));
        }
        for (client_arena_actor_c* u : fighting) {
            const chesscell_c* at = aa_attack_c::unit_cell(arena.get(), u);
            digest.push_back("setup " + std::to_string(u->atom->uid()) + ":" + u->atom->name().c_str() + " side " +
                             std::to_string(u->get_belligerent()) + " x" + std::to_string(u->logic_params->count) +
                             " @" + std::to_string(at != nullptr ? at->id : -1));
        }
        rounds = run_entered(step);
        game_config().r_anim_speed = speed;
        std::vector<std::string> lines = digest;
        for (const std::string& c : ui->calls) lines.push_back(c);
        lines.push_back((ui->forms.empty() ? std::string("undecided") : ui->forms.back()) + " rounds " +
                        std::to_string(rounds) + " to " + (session->gone_to.empty() ? "" : session->gone_to.back()));
        return lines;
    }
    // Fixed steps of the one clock until the arena is left. The pieces step
    // with their location's frame (one_frame_piece_c).
    std::int32_t run_entered(double step) {
        std::int32_t rounds = 0;
        for (int frame = 0; frame < static_cast<int>(120.0 / step) && store->record; ++frame) {
            rounds = data->round;
            core->frame_dt = step;
            arena->takt(true, true);
            note_stacks();
            if (each_frame_) each_frame_();
            core->log_timers.update(step);
        }
        close_action_line();
        return rounds;
    }
    // An action's line carries every stack's count and top health as the
    // action left them (a stack gone from the arena: 0/0).
    // The stacks as they stand, kept while the battle lasts: the arena
    // left, the last action's line closes with them.
    void note_stacks() {
        if (!store->record) return;
        stacks_text_.clear();
        for (const stack_s& kept : stacks_) {
            const auto* u = kept.unit.get<client_arena_actor_c>();
            const bool here = u != nullptr && u->logic_params != nullptr;
            stacks_text_ += " " + kept.name + "=" + std::to_string(here ? u->logic_params->count : 0) + "/" +
                            std::to_string(here ? u->logic_params->top_health : 0);
        }
    }
    void close_action_line() {
        if (pending_line.empty()) return;
        note_stacks();
        digest.push_back(pending_line + " |" + stacks_text_ + action_log_texts());
        pending_line.clear();
    }
    // The log texts the action's attack left (a scripted attack's answers),
    // while its unit still stands: " [log <first>/<second>]", or nothing.
    std::string action_log_texts() const {
        const auto* u = pending_actor_.get<client_arena_actor_c>();
        if (u == nullptr || u->logic_params == nullptr) return {};
        for (const auto& a : u->logic_params->attacks) {
            if (a == nullptr || a->name != pending_attack_) continue;
            if (a->special_log.empty() && a->special_log2.empty()) continue;
            const auto narrow = [](const std::u16string& w) { return std::string(w.begin(), w.end()); };
            return " [log " + narrow(a->special_log) + "/" + narrow(a->special_log2) + "]";
        }
        return {};
    }
    servlib::hook_s pending_actor_;
    std::string pending_attack_;
    // The armies' stacks ("name|count|..."), and sample files (under the
    // session's base) loaded besides the set-up's own atoms.
    std::string hero_stacks_ = "knight|6|knight|4";
    std::string enemy_stacks_ = "orc|3|orc|2|orc|2";
    std::vector<std::string> more_files_;
    // The sample's damage function the battle's blows go through (empty: the
    // arena's own).
    std::string damage_script_;
    // What a test watches after every frame of the battle.
    std::function<void()> each_frame_;
    std::string stacks_text_;
    struct stack_s {
        servlib::hook_s unit;
        std::string name;
    };
    std::vector<stack_s> stacks_;
    atom_factory_t saved_piece_ = nullptr;
    atom_factory_t saved_pawn_ = nullptr;
    atom_factory_t saved_box_ = nullptr;
    bool with_traps_and_boxes_ = false;
    // The hero's logic unit leads side 1, as the game's battle start makes
    // it (its items, skills and leadership reach the stacks); off, the side
    // has none, as in the battles recorded before it.
    bool hero_leads_side_1_ = false;
    std::u16string pawn_group_ = u"traps";
    std::int32_t pawn_count_ = 1;
    std::unique_ptr<worldtest::test_kind_scope_c> statics_;
    client_c* hero_client_ = nullptr;
    logic_unit_c* entered_enemy = nullptr;
};

}  // namespace battlerig
