// Units that change in the middle of a battle: the effect atoms a stack
// carries, a stack turned into another unit kind by its tag, and a stack
// transformed into its "transformto" type.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_damage_events.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_transform_event.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_objects.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/string_hash_use.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/game/arena/effect_atom_fixture.h"
#include "game/attacks/attack_moveattack.h"
#include "game/arena/combat_values.h"

namespace {

// Battle with real pieces built from definitions that each test writes itself: define() stores a
// kind, place() makes a stack of it, and the test then changes or transforms the stack. The arena
// owns the pieces, so the client pointers used here live only as long as their atoms do.
class ChangingUnits : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "c0");
        // The kind table outlives the test, so the factory replaced here is kept and put back at
        // the end of TearDown.
        saved_piece_ = atom_register_kind(CELL_ATOM_CHESSPIECE, &boardtest::make_real_piece);
        session->location = arena.get();
        game_location_arena_c::set_current(arena.get());
        GAchtungEnable(true);
        DAchtungRecentTexts().clear();
        effecttest::effect_kind_scope_c::define("flames");
        effecttest::effect_kind_scope_c::define("shield");
    }
    // Cells, units, sides and queued events refer to the pieces, so they are emptied before the
    // arena removes the atoms. end_battle gets an empty list because the test itself owns no atom.
    void TearDown() override {
        game_location_arena_c::set_current(nullptr);
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        data->units.clear();
        data->sides.clear();
        arena->running_events.clear();
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
        arena->remove_atoms_of_kind(static_cast<std::uint32_t>(atom_kind_index("dynamic")));
        std::vector<std::unique_ptr<atom_c>> none;
        end_battle(none);
        atom_register_kind(CELL_ATOM_CHESSPIECE, saved_piece_);
    }
    // A stack definition: "arena_params" with the pairs (texts) and a
    // "scripts" folder with the pairs given there (none: no folder).
    void define(const char* name, std::vector<std::pair<const char*, const char*>> params,
                std::vector<std::pair<const char*, const char*>> scripts = {}, bool with_scripts = false) {
        // The class under "main" is what makes atoms of this kind chess pieces. The parts are made
        // with new and handed to their folder, and the whole definition goes to the core's table
        // under its name.
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("chesspiece")));
        definition->add(main);
        auto* p = new servlib::storage_folder_c("arena_params");
        for (const auto& [k, v] : params) p->add(new servlib::storage_str_c(k, v));
        definition->add(p);
        // An empty "scripts" folder and none at all are different inputs; with_scripts gives the
        // first of them.
        if (with_scripts || !scripts.empty()) {
            auto* s = new servlib::storage_folder_c("scripts");
            for (const auto& [k, v] : scripts) s->add(new servlib::storage_str_c(k, v));
            definition->add(s);
        }
        core->atoms.insert_owned(name, definition.release());
    }
    // A folder of text keys added to the definition's "arena_params".
    void add_params_folder(const char* definition, const char* name,
                           std::vector<std::pair<const char*, const char*>> keys) {
        // The definition has to exist already, since the lookup is dereferenced, and the folder
        // has to be added before the place() or the change that is meant to read it.
        auto* f = new servlib::storage_folder_c(name);
        for (const auto& [k, v] : keys) f->add(new servlib::storage_str_c(k, v));
        core->find_atom_data(definition)->find_folder("arena_params")->add(f);
    }
    // Move-attacks are made while the test lives.
    struct moveattack_scope_c {
        moveattack_scope_c() {
            aa_attack_c::set_creator("moveattack", [](client_arena_actor_c* owner, const servlib::storage_folder_c* f)
                                                       -> std::unique_ptr<aa_attack_c> {
                return std::make_unique<aa_attack_moveattack_c>(owner, f);
            });
        }
        // The creator table is shared by all tests of the program, so the entry is taken out
        // again.
        ~moveattack_scope_c() { aa_attack_c::set_creator("moveattack", nullptr); }
    };
    // Passes over empty slots and returns null if no attack has the name. The attack still belongs
    // to the unit's block and goes with it.
    static aa_attack_c* attack_named(const client_arena_actor_c* unit, const char* name) {
        for (const auto& a : unit->logic_params->attacks)
            if (a && a->name == name) return a.get();
        return nullptr;
    }
    // A stack of the definition on the cell, facing 0.5, on the side.
    client_chesspiece_c* place(const char* name, int cell_id, std::uint32_t side, std::int32_t count) {
        // Does by hand what setting up a battle needs: the atom, its parameter block, its place on
        // arena and cell, a brain, and the entries in the lists of units and of the side.
        servlib::storage_folder_c* definition = core->find_atom_data(name);
        atom_c* a = atom_c::create(arena.get(), arena->new_uid(), servlib::str_c(name), definition, nullptr, nullptr,
                                   nullptr);
        EXPECT_NE(a, nullptr);
        auto* client = dynamic_cast<client_chesspiece_c*>(a->client());
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        block->load(12, definition->find_folder("arena_params"), count, 2, true, name);
        // The client owns the block and logic_params is a plain view of it, so block and attacks
        // are freed together with the client.
        client->owned_params = std::move(block);
        client->logic_params = client->owned_params.get();
        client->count = count;
        client->army_slot = 2;
        a->flags |= ATOM_ON_BOARD;
        std::copy(cell(cell_id)->centre, cell(cell_id)->centre + 4, client->position);
        client->angle = 0.5f;
        float m[16];
        atom_c::compose_transform(m, client->position, 1.0f, 0.5f, 0.0f, 0.0f);
        // Scale 1 and angle 0.5 are the same as in the matrix above. The angle is not zero so that
        // a replacement atom can be seen to take it over.
        a->set_placement(1.0f, 0.5f, 0.0f, 0.0f);
        arena->insert_atom(a, m);
        cell(cell_id)->atom = a;
        a->start(0);
        client->set_brain(new brain_arena_actor_idle_c(false), false);
        data->units.push_back(client);
        // The side has to be set first: add_to_side gets only the client and must learn the side
        // from it.
        client->set_belligerent(side);
        data->add_to_side(client);
        return client;
    }
    // Gives the names in the order of the list and leaves out handles whose atom is gone.
    static std::vector<std::string> names(const client_arena_actor_c* unit) {
        std::vector<std::string> out;
        for (const auto& h : unit->attached_atoms)
            if (const atom_c* a = h.get<atom_c>()) out.emplace_back(a->name().c_str());
        return out;
    }
    atom_factory_t saved_piece_ = nullptr;
    effecttest::effect_kind_scope_c effects_;
};

}  // namespace

TEST_F(ChangingUnits, EffectAtomsStartOnceFinishByNameAndFollowTheMoveState) {
    define("knight", {});
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    knight->attach_atom("flames");
    knight->attach_atom("shield");
    knight->attach_atom("flames");  // already carried: nothing
    knight->attach_atom("ghost");   // no such atom: nothing
    EXPECT_EQ(names(knight), (std::vector<std::string>{"flames", "shield"}));
    EXPECT_EQ(effecttest::played(), (std::vector<std::string>{"flames:start", "shield:start"}));
    // Made on the arena with its own uid, placed at the unit (no attach point).
    atom_c* flames = knight->attached_atoms[0].get<atom_c>();
    ASSERT_NE(flames, nullptr);
    // The effect is found on the arena by its own uid, so it is an atom in its own right and not a
    // part of the unit.
    EXPECT_EQ(arena->find_atom(flames->uid()), flames);
    EXPECT_NE(flames->uid(), knight->atom->uid());
    EXPECT_FLOAT_EQ(flames->get_matrix()[12], cell(7)->centre[0]);
    // Attaching the name a second time must not start the running effect again.
    EXPECT_EQ(static_cast<effecttest::effect_atom_c*>(flames)->starts, 1);

    effecttest::played().clear();
    // Hidden by hand, so that turning on has to clear the flag and not merely be logged. Move
    // state 0 turns the effects off and state 1 turns them on again, each in list order.
    flames->flags |= ATOM_HIDDEN;
    knight->set_move_state(0);
    knight->set_move_state(1);
    EXPECT_EQ(effecttest::played(), (std::vector<std::string>{"flames:turnoff", "shield:turnoff", "flames:turnon",
                                                              "shield:turnon"}));
    EXPECT_EQ(flames->flags & ATOM_HIDDEN, 0u);

    // The first of the name leaves with "finish" (the last takes its place);
    // the atom stays on the arena. An unknown name changes nothing.
    effecttest::played().clear();
    // Still carried, so this adds nothing; the one detach below therefore leaves only the shield.
    knight->attach_atom("flames");
    knight->detach_atom("nothing");
    knight->detach_atom("flames");
    EXPECT_EQ(effecttest::played(), (std::vector<std::string>{"flames:finish"}));
    EXPECT_EQ(names(knight), (std::vector<std::string>{"shield"}));
    // Detaching drops the unit's hold on the effect but does not remove its atom, which can still
    // play its end.
    EXPECT_EQ(arena->find_atom(flames->uid()), flames);
}

TEST_F(ChangingUnits, AnEffectAtomOffTheArenaIsFatal) {
    define("knight", {});
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    // Kept and put back after the check, so that TearDown finds the piece on its arena again.
    game_location_c* where = knight->atom->location();
    knight->atom->set_location(nullptr);
    // The effect atom is made on the unit's arena; without a location there is none to make it on.
    fataltest::expect_fatal("off the arena", [&] { knight->attach_atom("flames"); });
    knight->atom->set_location(where);
}

// The client stays the same object while its atom is replaced, so knight remains valid throughout.
// What belongs to the kind is read again, while side, place in the lists, angle and effects carry
// over.
TEST_F(ChangingUnits, ANewTagPutsTheSameClientOnANewAtom) {
    define("knight", {{"ondamage", "knight_hurt"}});
    define("dragon", {{"ondamage", "dragon_hurt"}, {"movetype", "2"}, {"realdeath", "1"}},
           {{"choose_target", "dragon_target"}});
    define("golem", {}, {}, true);
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    // Set by hand, so that the new kind's "choose_target" has something to replace.
    knight->target_function = "knight_target";
    knight->attach_atom("flames");
    atom_c* old = knight->atom;
    // Taken now because the old atom is removed; later the arena is asked by number, and old
    // serves only for comparison.
    const std::uint32_t old_uid = old->uid();
    // Only the flag is set; the old atom keeps scale 1. The new atom's 0.5 therefore comes from
    // applying the flag to its own scale of 1.
    knight->logic_params->unit_flags |= UNIT_FLAG_SMALL;
    knight->change_tag("dragon");
    ASSERT_NE(knight->atom, old);
    EXPECT_EQ(std::string(knight->atom->name().c_str()), "dragon");
    EXPECT_EQ(knight->atom->client(), knight);
    EXPECT_EQ(arena->find_atom(old_uid), nullptr);
    EXPECT_EQ(cell(7)->atom, knight->atom);
    EXPECT_NE(knight->atom->flags & ATOM_ON_BOARD, 0u);
    EXPECT_FLOAT_EQ(knight->atom->angle_z(), 0.5f);
    // Read from the new definition; the half size carried over.
    EXPECT_EQ(knight->ondamage_script, "dragon_hurt");
    // The text "2" of "movetype" ends up as the value of the mask bits inside the unit flags.
    EXPECT_EQ(knight->logic_params->unit_flags & UNIT_FLAG_MOVETYPE_MASK, 2u);
    EXPECT_NE(knight->logic_params->unit_flags & UNIT_FLAG_REALDEATH, 0u);
    EXPECT_EQ(knight->target_function, "dragon_target");
    EXPECT_NE(knight->logic_params->unit_flags & UNIT_FLAG_SMALL, 0u);
    EXPECT_FLOAT_EQ(knight->atom->scale(), 0.5f);
    ASSERT_NE(knight->brains, nullptr);
    EXPECT_EQ(knight->brains->type, BRAIN_ARENA_IDLE);
    // The same side, the same place in the battle; the effects stay.
    EXPECT_EQ(knight->current_side(), 1u);
    EXPECT_EQ(std::count(data->units.begin(), data->units.end(), knight), 1);
    // The effects are held by the client, not by the atom, so a new atom does not lose them.
    EXPECT_EQ(names(knight), (std::vector<std::string>{"flames"}));

    // A "scripts" folder without "choose_target": the default target function.
    knight->change_tag("golem");
    EXPECT_EQ(knight->target_function, "ai_choose_target");
    // The golem has no "ondamage": the dragon's script is cleared instead of being left over.
    EXPECT_EQ(knight->ondamage_script, "");
}

// The old atom's highlight marks go with the old atom at once.
TEST_F(ChangingUnits, TheOldAtomsHighlightMarksGoAtOnce) {
    define("knight", {});
    define("dragon", {});
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    atom_c* old = knight->atom;
    old->set_highlight(1);
    ASSERT_NE(old->highlight(), nullptr);
    knight->change_tag("dragon");
    ASSERT_NE(knight->atom, old);
    // The removed atom is not deleted until the arena flushes its dead atoms, so it can still be
    // read here.
    EXPECT_EQ(old->highlight(), nullptr) << "the removed atom waits for deletion without its marks";
    EXPECT_EQ(old->flags & ATOM_HIGHLIGHTED, 0u);
    // The flag goes down before the port is destroyed, so that it does not announce a screen that
    // is gone.
    SetGameUiExists(false);
    core->ui.reset();
}

TEST_F(ChangingUnits, ATagNoAtomCanBeMadeOfLeavesTheStackAsItStands) {
    define("knight", {});
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    atom_c* old = knight->atom;
    // The empty tag and the unknown one both fail before anything is taken apart: atom, client and
    // cell still belong together.
    for (const char* tag : {"", "nobody"}) {
        knight->change_tag(tag);
        EXPECT_EQ(knight->atom, old) << tag;
        EXPECT_EQ(old->client(), knight) << tag;
        EXPECT_EQ(cell(7)->atom, old) << tag;
    }
    EXPECT_TRUE(DAchtungRecentTexts().contains("change_tag: no unit of <nobody> for <knight>"));
}

TEST_F(ChangingUnits, ADeadStackChangedToAnotherTagPlaysDeathAndStaysDead) {
    define("knight", {});
    define("bones", {});
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    knight->set_brain(new brain_arena_actor_dead_c(), false);
    ASSERT_EQ(knight->brains->type, BRAIN_ARENA_DEAD);
    knight->change_tag("bones");
    ASSERT_NE(knight->brains, nullptr);
    // A living stack gets the idle brain after a change of tag; a dead one gets an animation
    // sequence instead.
    EXPECT_EQ(knight->brains->type, BRAIN_RUN_ANIM_SEQ);
}

// Unlike a new tag, a transformation makes a new client. Count, initial count, side, angle and
// loss of control pass to it, the mark of a turn taken does not, and each list names the new stack
// where it named the old one.
TEST_F(ChangingUnits, ATransformedStackTakesTheOldOnesPlaceSideTurnAndCharges) {
    define("larva", {{"transformto", "moth"}, {"speed", "4"}});
    define("moth", {{"speed", "6"}});
    client_chesspiece_c* larva = place("larva", 8, 4, 7);
    // Refers into the larva's own block, so it is only good until the event runs.
    arena_actor_logic_params_s& before = *larva->logic_params;
    before.movement_left = 3;  // one of four used
    before.initial_count = 9;
    before.unit_flags |= UNIT_FLAG_OUT_OF_CONTROL;
    before.state_flags |= STATE_TURN_TAKEN;
    atom_c* old = larva->atom;
    const std::uint32_t old_uid = old->uid();
    data->round_queue.push_back(larva);
    move_event_maketransform_s event(0.0f, larva, "");
    event.execute(arena.get());

    auto* moth = dynamic_cast<client_chesspiece_c*>(cell(8)->atom != nullptr ? cell(8)->atom->client() : nullptr);
    ASSERT_NE(moth, nullptr);
    EXPECT_EQ(std::string(moth->atom->name().c_str()), "moth");
    EXPECT_EQ(arena->find_atom(old_uid), nullptr);
    EXPECT_EQ(moth->current_side(), 4u);
    EXPECT_EQ(moth->get_first_side(), 4u);
    const arena_actor_logic_params_s& after = *moth->logic_params;
    EXPECT_EQ(after.count, 7);
    EXPECT_EQ(after.initial_count, 9);
    EXPECT_NE(after.unit_flags & UNIT_FLAG_TRANSFORMED, 0u);
    EXPECT_NE(after.unit_flags & UNIT_FLAG_OUT_OF_CONTROL, 0u);
    EXPECT_EQ(after.state_flags & STATE_TURN_TAKEN, 0u);
    // What carries over is the movement used, not the movement left: the larva used 4 - 3 = 1, so
    // the moth has 6 - 1 = 5.
    EXPECT_EQ(after.movement_left, 6 - (4 - 3));
    EXPECT_FLOAT_EQ(moth->atom->angle_z(), 0.5f);
    // Every list of the battle holds the new stack instead of the old one.
    EXPECT_EQ(data->round_queue.front(), moth);
    EXPECT_EQ(std::count(data->units.begin(), data->units.end(), moth), 1);
    // Only the larva's address is compared here; the old stack itself is no longer read.
    EXPECT_EQ(std::find(data->units.begin(), data->units.end(), static_cast<client_arena_actor_c*>(larva)),
              data->units.end());
    const arena_belligerent_c* side = data->get_belligerent(4);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->units, (std::vector<client_arena_actor_c*>{moth}));
    // TearDown does not empty the queues, so the pointer to the moth is taken out here before its
    // atom is removed.
    data->round_queue.clear();
}

// Starts with the mark already set, as if this stack had been transformed before. Transforming it
// again clears the mark, so the flag alternates instead of staying on.
TEST_F(ChangingUnits, TransformingTwiceClearsTheMarkAndADeathNameQueuesItsSequence) {
    define("moth", {{"transformto", "larva"}});
    define("larva", {});
    client_chesspiece_c* moth = place("moth", 9, 1, 3);
    moth->logic_params->unit_flags |= UNIT_FLAG_TRANSFORMED;
    move_event_maketransform_s event(0.0f, moth, "death");
    event.execute(arena.get());
    auto* larva = dynamic_cast<client_chesspiece_c*>(cell(9)->atom->client());
    ASSERT_NE(larva, nullptr);
    EXPECT_EQ(larva->logic_params->unit_flags & UNIT_FLAG_TRANSFORMED, 0u);
    ASSERT_EQ(arena->running_events.size(), 1u);
    auto* sequence = dynamic_cast<move_event_run_sequence_s*>(arena->running_events.front().get());
    ASSERT_NE(sequence, nullptr);
    // The sequence has to play on the new stack, since the one the event was made for is gone.
    EXPECT_EQ(sequence->target.get<client_arena_actor_c>(), larva);
}

// The battle screen as the transformation sees it: what it was asked, in
// order.
class TransformScreen final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void clear_action_mode() override { calls.emplace_back("clear"); }
    void refresh_actions() override { calls.emplace_back("refresh"); }
    void transformed_unit_spent() override { calls.emplace_back("spent"); }
    std::vector<std::string> calls;
};

// Hands out its own member, so the screen lives exactly as long as this port does.
class TransformUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &screen; }
    TransformScreen screen;
};

// A stack transformed with no movement left ends its turn: the screen is
// told after its refresh, and the next move is armed on the logic timer
// (0.1 s, code 0); with movement left only the refresh happens.
TEST_F(ChangingUnits, ATransformLeavingNoMovementTellsTheScreenAndEndsTheTurn) {
    const struct {
        const char* moth_speed;
        std::int32_t larva_left;  // of the larva's 4
        // The moth's speed less what the larva has used of its 4: 6 - 1 = 5, 4 - 3 = 1, 4 - 4 = 0
        // and 2 - 3 = -1. The result is not held at zero, and both 0 and -1 count as spent.
        std::int32_t moth_left;
        bool spent;
    } cases[] = {
        {"6", 3, 5, false},
        {"4", 1, 1, false},
        {"4", 0, 0, true},
        {"2", 1, -1, true},
    };
    auto made = std::make_unique<TransformUi>();
    // Taken before the port moves into the core, so that the calls can still be read. The port
    // that was there before is put back at the end.
    TransformUi* ui = made.get();
    std::unique_ptr<game_ui_port_c> saved = std::move(core->ui);
    core->ui = std::move(made);
    SetGameUiExists(true);
    // Each case gets kinds of its own, since the definitions of earlier cases stay in the core.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moth_speed + std::string("/") + std::to_string(c.larva_left));
        const std::string larva_kind = "larva" + std::to_string(n);
        const std::string moth_kind = "moth" + std::to_string(n++);
        define(larva_kind.c_str(), {{"transformto", moth_kind.c_str()}, {"speed", "4"}});
        define(moth_kind.c_str(), {{"speed", c.moth_speed}});
        client_chesspiece_c* larva = place(larva_kind.c_str(), 8, 1, 2);
        larva->logic_params->movement_left = c.larva_left;
        ui->screen.calls.clear();
        // Calls and timers of the case before are dropped, so that what is found below belongs to
        // this transformation.
        core->log_timers.clear();
        move_event_maketransform_s event(0.0f, larva, "");
        event.execute(arena.get());
        auto* moth = dynamic_cast<client_chesspiece_c*>(cell(8)->atom != nullptr ? cell(8)->atom->client() : nullptr);
        ASSERT_NE(moth, nullptr);
        // (A spent stack's next move has begun: its points are its new turn's.)
        if (!c.spent) EXPECT_EQ(moth->logic_params->movement_left, c.moth_left);
        const std::vector<std::string>& calls = ui->screen.calls;
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "clear");
        EXPECT_EQ(calls[1], "refresh");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "spent"), c.spent ? 1 : 0);
        if (c.spent) EXPECT_EQ(calls[2], "spent");
        double left = -1.0;
        // The return value tells whether a timer with code 0 is armed for the battle data. With
        // movement left there must be none, and the -1 is then of no interest.
        EXPECT_EQ(core->log_timers.get_remaining(data.get(), 0, left), c.spent);
        if (c.spent) EXPECT_NEAR(left, 0.1, 1e-9);
        // The next case's stack stands on a free cell.
        cell(8)->atom = nullptr;
        data->units.clear();
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
    }
    // The last case arms the timer for the next move; it must not stay behind for data that ends
    // with the test.
    core->log_timers.clear();
    SetGameUiExists(false);
    core->ui = std::move(saved);
}

// Three ways to have nothing to do: a kind without "transformto", one that names an unknown kind,
// and an event without a unit. Each leaves cell and stack as they were and queues nothing, not
// even the death sequence that the last one names.
TEST_F(ChangingUnits, NoTransformWithoutATypeOrWithTheUnitGone) {
    define("rock", {});
    client_chesspiece_c* rock = place("rock", 4, 1, 1);
    atom_c* old = rock->atom;
    {
        move_event_maketransform_s event(0.0f, rock, "");
        event.execute(arena.get());
    }
    EXPECT_EQ(cell(4)->atom, old);
    rock->logic_params->transformto = "unknown";
    move_event_maketransform_s event(0.0f, rock, "");
    event.execute(arena.get());
    EXPECT_EQ(cell(4)->atom, old);
    EXPECT_EQ(old->client(), rock);
    move_event_maketransform_s gone(0.0f, nullptr, "death");
    gone.execute(arena.get());
    EXPECT_TRUE(arena->running_events.empty());
}

// Events made for the old stack hold it weakly: once the transformation
// has removed it they do nothing (the sanitizer watches the old client).
TEST_F(ChangingUnits, EventsOfTheOldStackDoNothingAfterItsTransformation) {
    define("larva", {{"transformto", "moth"}});
    define("moth", {});
    client_chesspiece_c* larva = place("larva", 5, 1, 2);
    // Both events are made while the larva still lives, each with a visible effect if it ran: a
    // unit on cell 11, or a queued death sequence.
    move_event_teleport_s teleport(0.0f, larva, cell(11), 0.0f);
    move_event_maketransform_s again(0.0f, larva, "death");
    move_event_maketransform_s event(0.0f, larva, "");
    event.execute(arena.get());
    ASSERT_NE(cell(5)->atom, nullptr);
    const atom_c* moth = cell(5)->atom;
    // Really frees the old stack. Before this it only waits for deletion, and an event that still
    // reached for it might go unnoticed.
    arena->flush_dead_atoms();
    teleport.execute(arena.get());
    again.execute(arena.get());
    EXPECT_EQ(cell(11)->atom, nullptr);
    EXPECT_EQ(cell(5)->atom, moth);
    EXPECT_TRUE(arena->running_events.empty());
}

// Blows hold their attack and their struck unit weakly: a blow queued for
// the old stack, or struck with one of its attacks, lands on nothing once
// the transformation has removed it; no unit's numbers change and nothing
// freed is read (the sanitizer watches). A blow that ends the move still
// ends it, for no unit of the old stack.
TEST_F(ChangingUnits, BlowsOfAndAtTheOldStackLandOnNothingAfterItsTransformation) {
    moveattack_scope_c moveattacks;
    define("larva", {{"transformto", "moth"}});
    define("moth", {});
    define("wasp", {});
    client_chesspiece_c* larva = place("larva", 5, 1, 2);
    client_chesspiece_c* wasp = place("wasp", 12, 4, 3);
    // The blows below take the first attack of each side, so both have to have one.
    ASSERT_FALSE(larva->logic_params->attacks.empty());
    ASSERT_FALSE(wasp->logic_params->attacks.empty());
    // Builds the command of a finished blow with its results already worked out. A new count of 1
    // differs from the wasp's 3 and the moth's 2, so a blow that landed would show. Flags of 0 let
    // the blow end the move; DAMAGE_NO_FOLLOWUP keeps it from doing so.
    const auto blow = [](aa_attack_c* attack, client_arena_actor_c* target, std::uint32_t flags) {
        damage_result_s result;
        result.target = target;
        result.damage = 7;
        result.killed = 1;
        result.new_count = 1;
        result.new_health = 3;
        result.flags = flags;
        return std::make_unique<move_event_command_s>(
            0.0f, std::make_unique<cmd_server_arena_actor_damage_c>(attack, result, true, false, false));
    };
    // One blow strikes the larva and one is struck with its attack, so that either the target or
    // the attack is gone. The third strikes the larva as well, but ends the move.
    auto taken = blow(wasp->logic_params->attacks[0].get(), larva, DAMAGE_NO_FOLLOWUP);
    auto given = blow(larva->logic_params->attacks[0].get(), wasp, DAMAGE_NO_FOLLOWUP);
    auto taken_ending = blow(wasp->logic_params->attacks[0].get(), larva, 0);
    const std::int32_t wasp_count = wasp->logic_params->count;
    const std::int32_t wasp_health = wasp->logic_params->top_health;
    move_event_maketransform_s event(0.0f, larva, "");
    event.execute(arena.get());
    auto* moth = dynamic_cast<client_chesspiece_c*>(cell(5)->atom != nullptr ? cell(5)->atom->client() : nullptr);
    ASSERT_NE(moth, nullptr);
    ASSERT_NE(static_cast<client_arena_actor_c*>(moth), static_cast<client_arena_actor_c*>(larva));
    // Read after the transformation, because the moth's numbers are in a block of its own that did
    // not exist before.
    const std::int32_t moth_count = moth->logic_params->count;
    const std::int32_t moth_health = moth->logic_params->top_health;
    arena->flush_dead_atoms();  // the old stack and its attacks are freed
    // Emptied so that the counts below see only what the blows themselves queue.
    arena->running_events.clear();
    taken->execute(arena.get());
    given->execute(arena.get());
    EXPECT_TRUE(arena->running_events.empty());
    taken_ending->execute(arena.get());
    ASSERT_EQ(arena->running_events.size(), 1u);
    const auto* done = dynamic_cast<const move_event_move_done_s*>(arena->running_events[0].get());
    ASSERT_NE(done, nullptr);
    // The end of the move is queued even though its unit is gone, and it must not pass to the moth
    // standing on the same cell.
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), nullptr);
    EXPECT_EQ(moth->logic_params->count, moth_count);
    EXPECT_EQ(moth->logic_params->top_health, moth_health);
    EXPECT_EQ(wasp->logic_params->count, wasp_count);
    EXPECT_EQ(wasp->logic_params->top_health, wasp_health);
}

TEST_F(ChangingUnits, ANewTagGivesTheMoveAttackTheNewKindsKeys) {
    moveattack_scope_c moveattacks;
    define("knight", {});
    define("dragon", {});
    add_params_folder("dragon", "moveattack", {{"anim_attack", "bite"}, {"speed", "3"}});
    client_chesspiece_c* knight = place("knight", 7, 1, 5);
    // A definition without "attacks" still gives one attack, which is the object followed through
    // the change of tag.
    ASSERT_EQ(knight->logic_params->attacks.size(), 1u);  // the default move-attack
    auto* attack = dynamic_cast<aa_attack_moveattack_c*>(knight->logic_params->attacks[0].get());
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(attack->anim_attack, "");
    knight->change_tag("dragon");
    ASSERT_EQ(knight->logic_params->attacks[0].get(), attack);  // the same attack, read again
    EXPECT_EQ(attack->anim_attack, "bite");
    // The text "3" is read into the attack's number, which shows that the whole folder is read and
    // not just the animation.
    EXPECT_EQ(attack->speed, 3);
}

TEST_F(ChangingUnits, TheTransformAttackTicksAndOtherAttacksKeepTheirReloadAndCharges) {
    moveattack_scope_c moveattacks;
    // bite: reload 2 and 3 charges on both; sting: the moth's reload is 1,
    // so the larva's countdown of 2 does not fit it; claw: no reload, no
    // charges (nothing taken); transform: never taken over, its use counted
    // on the new stack (the reload restarts, one of its 2 moves is spent).
    for (const char* kind : {"larva", "moth"}) {
        // Both kinds get the same four attack names, since the state of an old attack is carried
        // to the new one of the same name.
        define(kind, {{"attacks", "bite,sting,claw,transform"}});
        add_params_folder(kind, "bite", {{"class", "moveattack"}, {"reload", "2"}, {"moves", "3"}});
        add_params_folder(kind, "sting", {{"class", "moveattack"}, {"reload", std::string(kind) == "moth" ? "1" : "2"}});
        add_params_folder(kind, "claw", {{"class", "moveattack"}});
        add_params_folder(kind, "transform", {{"class", "moveattack"}, {"reload", "4"}, {"moves", "2"}});
    }
    // Only the larva names a kind to turn into.
    core->find_atom_data("larva")->find_folder("arena_params")->add(new servlib::storage_str_c("transformto", "moth"));
    client_chesspiece_c* larva = place("larva", 8, 1, 4);
    ASSERT_EQ(larva->logic_params->attacks.size(), 4u);
    // Sets the attacks as if some turns had passed, with values that differ from freshly loaded
    // ones, so a value taken over can be told from one left at its start.
    attack_named(larva, "bite")->reload_countdown = 1;
    attack_named(larva, "bite")->moves_left = 1;
    attack_named(larva, "sting")->reload_countdown = 2;
    attack_named(larva, "claw")->reload_countdown = 5;
    attack_named(larva, "transform")->reload_countdown = 3;
    attack_named(larva, "transform")->moves_left = 0;
    move_event_maketransform_s event(0.0f, larva, "");
    event.execute(arena.get());
    auto* moth = dynamic_cast<client_chesspiece_c*>(cell(8)->atom->client());
    ASSERT_NE(moth, nullptr);
    ASSERT_EQ(moth->logic_params->attacks.size(), 4u);
    struct row_s {
        const char* name;
        std::int32_t countdown;
        std::int32_t moves_left;
    };
    // The bite's 1 and 1 fit its reload of 2 and its 3 moves and are taken as they are. The
    // sting's 2 is above the new reload of 1 and the claw has no reload for its 5, so both stay at
    // 0. The transform ignores the old 3 and 0: its countdown starts at the full 4, and 2 - 1 = 1
    // move is left.
    const row_s rows[] = {
        {"bite", 1, 1},
        {"sting", 0, ATTACK_MOVES_UNLIMITED},
        {"claw", 0, ATTACK_MOVES_UNLIMITED},
        {"transform", 4, 1},
    };
    for (const row_s& r : rows) {
        const aa_attack_c* a = attack_named(moth, r.name);
        ASSERT_NE(a, nullptr) << r.name;
        EXPECT_EQ(a->reload_countdown, r.countdown) << r.name;
        EXPECT_EQ(a->moves_left, r.moves_left) << r.name;
    }
}

namespace {

// The new stack's numbers are its own type's with the bonuses of this
// battle: its type's arena bonuses and what its side's commander gives (an
// enemy hero's attack and defence). What the old stack had been given goes
// with it.
TEST_F(ChangingUnits, ATransformedStackGetsItsTypesArenaBonusesAndItsSidesCommanderBonuses) {
    define("larva", {{"transformto", "moth"}, {"attack", "4"}, {"defense", "2"}});
    define("moth", {{"attack", "6"}, {"defense", "3"}});
    auto* bonuses = new servlib::storage_folder_c("arena_bonuses");
    auto* always = new servlib::storage_folder_c("1");
    always->add(new servlib::storage_str_c("daytime", "15"));  // every part of the day
    always->add(new servlib::storage_str_c("defense", "25"));
    bonuses->add(always);
    core->find_atom_data("moth")->find_folder("arena_params")->add(bonuses);
    std::vector<std::unique_ptr<hero_c>> heroes;
    heroes.push_back(std::make_unique<hero_c>());
    heroes.back()->id = 7;
    heroes.back()->atk = 3;
    heroes.back()->de = 1;
    session->heroes = &heroes;
    lu_storage_c registry;
    logic_unit_c* raiders = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "raiders"));
    // The number 7 is the id of the hero above; through it side 4 finds the commander whose attack
    // and defence count.
    raiders->set_var_int(".ehero", 7);
    data->get_belligerent(4)->logic_unit = raiders;

    client_chesspiece_c* larva = place("larva", 8, 4, 3);
    param_modificator_desc_s luck = param_modificator_desc_s::from_value(5);
    luck.set_name("@mo@luck");
    larva->logic_params->add_modificator(PARAM_ATTACK, luck);
    // 4 of its own plus the modificator's 5. The hero's 3 is not in it, since place() applies no
    // commander bonuses.
    ASSERT_EQ(larva->logic_params->params[PARAM_ATTACK].effective(), 9);
    move_event_maketransform_s event(0.0f, larva, "");
    event.execute(arena.get());
    auto* moth = dynamic_cast<client_chesspiece_c*>(cell(8)->atom != nullptr ? cell(8)->atom->client() : nullptr);
    ASSERT_NE(moth, nullptr);
    const arena_actor_logic_params_s& block = *moth->logic_params;
    // The kind's 6 and the hero's 3. Had the larva's modificator come along, this would be 14.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 6 + 3);
    // The kind's 3, the hero's 1 and the 25 of the arena bonus, 29 in all.
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 3 + 1 + 25);
    // The top health matches what the finished block gives, so the new stack starts unhurt.
    EXPECT_EQ(block.top_health, get_health(block));

    // Registry and heroes are locals that end with this test, while battle data and session live
    // on into TearDown; both pointers are therefore cleared first.
    data->get_belligerent(4)->logic_unit = nullptr;
    session->heroes = nullptr;
}

// The transformation's animation: none plays nothing; "death" is a
// sequence queued at time 0 for the new stack; any other name plays on the
// new atom at once, from its first frame.
TEST_F(ChangingUnits, ADeathNameQueuesItsSequenceAndAnotherNamePlaysAtOnce) {
    const struct {
        const char* animation;
        bool queued;
        bool played;
    } cases[] = {
        {"", false, false},
        {"death", true, false},
        {"roar", false, true},
    };
    // New kind names for each case also keep the animation lookup below apart, since it is stored
    // by kind: a "roar" asked for in one case cannot be found in another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.animation + "'");
        const std::string larva_kind = "larva" + std::to_string(n);
        const std::string moth_kind = "moth" + std::to_string(n++);
        define(larva_kind.c_str(), {{"transformto", moth_kind.c_str()}});
        define(moth_kind.c_str(), {});
        client_chesspiece_c* larva = place(larva_kind.c_str(), 8, 1, 2);
        move_event_maketransform_s event(0.0f, larva, c.animation);
        event.execute(arena.get());
        auto* moth = dynamic_cast<client_chesspiece_c*>(cell(8)->atom != nullptr ? cell(8)->atom->client() : nullptr);
        ASSERT_NE(moth, nullptr);
        ASSERT_EQ(arena->running_events.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            auto* sequence = dynamic_cast<move_event_run_sequence_s*>(arena->running_events.front().get());
            ASSERT_NE(sequence, nullptr);
            EXPECT_EQ(sequence->start, 0.0f);
            EXPECT_EQ(sequence->target.get<client_arena_actor_c>(), moth);
        }
        // The named animation was asked of the new atom's own type, and the
        // random first frame its start allowed is off.
        auto* asked = stored_value(core->anim_descs, moth_kind.c_str());
        // The kind has no entry at all if no animation was ever asked of it, so null has to be
        // allowed for before looking for the name.
        EXPECT_EQ(asked != nullptr && stored_value(*asked, "roar") != nullptr, c.played);
        // The flag is cleared only when a named animation plays at once. With no name, or with the
        // queued death, it stays as the atom's start left it.
        EXPECT_EQ((moth->atom->state_flags & ATOM_STATE_RANDOM_START) == 0, c.played);
        // Events, cell and unit list let go of the moth before its atom is removed, and cell 8 is
        // free for the next larva.
        arena->running_events.clear();
        cell(8)->atom = nullptr;
        data->units.clear();
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
    }
}

}  // namespace
