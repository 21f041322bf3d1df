// The respawn attack: its folder, the cells each "cure" offers, the warning
// box, the heal and raise arithmetic, the enemy corpse refusal, the cursor
// and the events of a cast with and without a caster.
#include <gtest/gtest.h>

#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_damage_events.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/attacks/attack_respawn.h"
#include "game/core/game_ui_port.h"
#include "tests/game/arena/effect_atom_fixture.h"
#include "tests/game/attacks/attack_queue_probe.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

class RespawnBoxUi final : public game_ui_port_c {
public:
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c>,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(std::string(kind) + ":" + std::string(text, text + std::char_traits<char16_t>::length(text)));
    }
    std::vector<std::string> boxes;
};

class RespawnTest : public matest::MoveAttackTest {
protected:
    void TearDown() override {
        SetGameUiExists(false);
        respawns_.clear();
        for (auto& p : pieces_) {
            for (const auto& c : arena->board->cells) {
                if (c->atom == p.get()) c->atom = nullptr;
                c->remove_corpse(p.get());
            }
            p->set_location(nullptr);
        }
        pieces_.clear();
        MoveAttackTest::TearDown();
    }
    aa_attack_respawn_c* respawn(client_arena_actor_c* owner,
                                 std::initializer_list<std::pair<const char*, const char*>> keys) {
        auto f = attacktest::folder("heal", keys);
        respawns_.push_back(std::make_unique<aa_attack_respawn_c>(owner, f.get()));
        return respawns_.back().get();
    }
    // A stack of a side with count creatures of maximum health max_health,
    // top health top, starting count initial.
    matest::unit_s stack(std::uint32_t side, int cell_id, std::int32_t count, std::int32_t initial,
                         std::int32_t max_health, std::int32_t top) {
        matest::unit_s u = unit(side, cell_id, 5, CELL_ATOM_CHESSPIECE, count);
        u.block->params[PARAM_HEALTH].base = max_health;
        u.block->initial_count = initial;
        u.block->top_health = top;
        return u;
    }
    // A fallen stack of a side lying as the top corpse of the cell: a real
    // chess piece (a raise stands it up again).
    matest::unit_s corpse(std::uint32_t side, int cell_id, std::int32_t initial, std::int32_t max_health) {
        atom_create_params_s p;
        p.uid = 900 + static_cast<std::uint32_t>(pieces_.size());
        auto client = std::make_unique<client_chesspiece_c>(nullptr);
        client_chesspiece_c* kept = client.get();
        pieces_.push_back(std::make_unique<atom_chesspiece_c>(p, std::move(client)));
        atom_c* atom = pieces_.back().get();
        kept->atom = atom;
        kept->set_belligerent(side);
        atom->set_location(arena.get());
        auto block = std::make_unique<arena_actor_logic_params_s>(kept);
        block->params[PARAM_HEALTH].base = max_health;
        block->count = 0;
        block->initial_count = initial;
        block->top_health = 0;
        kept->logic_params = block.get();
        kept->count = 0;
        matest::unit_s u{atom, kept, block.get()};
        blocks_.push_back(std::move(block));
        cell(cell_id)->corpses.push_back(atom);
        return u;
    }
    std::vector<int> cells_for(aa_attack_c* a, bool computer = false) {
        chessboard_cell_array_c available;
        attack_cell_query_s q;
        q.arena = arena.get();
        q.side = 1;
        q.available = &available;
        q.battle_data = data.get();
        q.computer = computer ? 1 : 0;
        a->calc_cells(q);
        return ids(available);
    }
    attack_execute_params_s cast(int cell_id) {
        attack_execute_params_s p = params(cell_id);
        p.allow_retaliation = 0;
        return p;
    }
    bool warned(const std::string& part) const { return worldtest::world_warned_with(part); }

    std::vector<std::unique_ptr<aa_attack_respawn_c>> respawns_;
    std::vector<std::unique_ptr<atom_c>> pieces_;
};

TEST_F(RespawnTest, FolderKeysAndTheirDefaults) {
    matest::unit_s caster = unit(1, 33);
    // Without a folder 100 points per creature; with one a missing or
    // non-numeric "rephits" restores nothing.
    aa_attack_respawn_c bare(caster.client, nullptr);
    EXPECT_EQ(bare.rephits, RESPAWN_DEFAULT_HITS);
    EXPECT_EQ(bare.cure_bits, 0u);
    EXPECT_FALSE(bare.is_instant());
    struct case_s {
        const char* rephits;
        const char* cure;
        std::int32_t expected_hits;
        std::uint32_t expected_bits;
    } cases[] = {{nullptr, nullptr, 0, 0u},     {"25", "1", 25, RESPAWN_CURE},
                 {"abc", "2", 0, RESPAWN_CURE_AND_RAISE}, {"7", "3", 7, 0u},
                 {"7", "-1", 7, 0u},            {"7", "x", 7, 0u},
                 {"12abc", "1", 0, RESPAWN_CURE},       {"-5", "+2", -5, RESPAWN_CURE_AND_RAISE}};
    for (const case_s& c : cases) {
        auto f = attacktest::folder("heal", {});
        if (c.rephits != nullptr) f->add(new servlib::storage_str_c("rephits", c.rephits));
        if (c.cure != nullptr) f->add(new servlib::storage_str_c("cure", c.cure));
        aa_attack_respawn_c a(caster.client, f.get());
        EXPECT_EQ(a.rephits, c.expected_hits) << (c.rephits ? c.rephits : "none");
        EXPECT_EQ(a.cure_bits, c.expected_bits) << (c.cure ? c.cure : "none");
    }
    // "animation" belongs to a caster only.
    EXPECT_EQ(respawn(caster.client, {{"animation", "cast"}})->animation, "cast");
    EXPECT_EQ(respawn(nullptr, {{"animation", "cast"}})->animation, "");
    // The type table makes it.
    attacks_install_respawn_spell_spirit();
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("respawn", nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<aa_attack_respawn_c*>(made.get()), nullptr);
}

TEST_F(RespawnTest, EachCureOffersItsOwnCellsAndNeverTheCaster) {
    matest::unit_s caster = stack(1, 33, 10, 10, 10, 4);  // wounded itself
    stack(1, 34, 5, 5, 10, 6);                            // wounded friend
    stack(1, 35, 5, 5, 10, 10);                           // healthy friend
    stack(1, 36, 3, 5, 10, 10);                           // friend with losses, top whole
    stack(4, 45, 5, 5, 10, 2);                            // wounded enemy
    unit(0, 46, 0, CELL_ATOM_PAWN).block->top_health = 1;  // a wounded pawn is no chess piece
    corpse(1, 56, 3, 10);                                 // friendly corpse
    corpse(4, 57, 3, 10);                                 // enemy corpse
    corpse(1, 58, 3, 10);
    stack(1, 58, 5, 5, 10, 3);  // a friend standing on a friendly corpse
    struct case_s {
        const char* cure;
        std::vector<int> expected;
    } cases[] = {{"0", {56}}, {"1", {34, 58}}, {"2", {34, 36, 56, 58}}};
    for (const case_s& c : cases) {
        aa_attack_respawn_c* a = respawn(caster.client, {{"cure", c.cure}, {"rephits", "10"}});
        EXPECT_EQ(cells_for(a), c.expected) << "cure " << c.cure;
        for (int id : c.expected) EXPECT_EQ(cell(id)->cell_attack, a) << id;
    }
}

TEST_F(RespawnTest, CorpsesTheFeaturesExcludeAreNotOffered) {
    matest::unit_s caster = unit(1, 33);
    matest::unit_s undead = corpse(1, 56, 3, 10);
    corpse(1, 57, 3, 10);
    undead.block->features.resize(1);
    undead.block->features.bytes()[0] = 0x1;  // "undead"
    aa_attack_respawn_c* a = respawn(caster.client, {{"nfeatures", "undead"}});
    EXPECT_EQ(cells_for(a), std::vector<int>{57});
    aa_attack_respawn_c* only = respawn(caster.client, {{"features", "undead"}});
    EXPECT_EQ(cells_for(only), std::vector<int>{56});
}

// The block's own check, byte sets of differing lengths included (a second
// feature byte is what a mind-immunity feature grows the set to).
TEST(RespawnFeatures, ABlockRejectsAnExcludedFeatureOrMissingEveryRequiredOne) {
    const auto bits = [](std::initializer_list<std::uint8_t> bytes) {
        servlib::buf_granula_c set;
        set.resize(static_cast<std::uint32_t>(bytes.size()));
        std::uint32_t i = 0;
        for (std::uint8_t b : bytes) set.bytes()[i++] = b;
        return set;
    };
    struct case_s {
        std::initializer_list<std::uint8_t> own, nfeatures, features;
        bool rejected;
    };
    const case_s cases[] = {
        {{}, {}, {}, false},                  // nothing asked, nothing had
        {{0x01}, {}, {}, false},              // features the attack ignores
        {{0x01}, {0x01}, {}, true},           // an excluded feature
        {{0x02}, {0x01}, {}, false},          // another feature than the excluded one
        {{}, {}, {0x04}, true},               // a required set, none of it had
        {{0x06}, {}, {0x04, 0x00}, false},    // one of the required features
        {{0x06}, {0x02}, {0x04}, true},       // excluded wins over required
        {{0x00, 0x01}, {}, {0x00, 0x01}, false},  // the second byte counts
        {{0x00, 0x01}, {0x00, 0x01}, {}, true},
        {{0x01}, {0x00, 0x01}, {}, false},    // a shorter set has no second byte
        {{}, {}, {0x00, 0x00}, false},        // an all-clear required set asks nothing
    };
    for (const case_s& c : cases) {
        arena_actor_logic_params_s block;
        block.features = bits(c.own);
        EXPECT_EQ(block.rejects_features(bits(c.nfeatures), bits(c.features)), c.rejected)
            << "own " << c.own.size() << " n " << c.nfeatures.size() << " f " << c.features.size();
    }
}

TEST_F(RespawnTest, AnEmptyListShowsTheWarningUnlessTheComputerAsks) {
    auto made = std::make_unique<RespawnBoxUi>();
    RespawnBoxUi* ui = made.get();
    core->ui = std::move(made);
    SetGameUiExists(true);
    matest::unit_s caster = unit(1, 33);
    aa_attack_respawn_c* a = respawn(caster.client, {{"warning", "sw_noone"}});
    EXPECT_TRUE(cells_for(a, true).empty());
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_TRUE(cells_for(a).empty());
    EXPECT_EQ(ui->boxes, std::vector<std::string>{"warning:<label=sw_noone>"});
    // A list with a cell shows nothing.
    corpse(1, 56, 3, 10);
    EXPECT_EQ(cells_for(a), std::vector<int>{56});
    EXPECT_EQ(ui->boxes.size(), 1u);
}

TEST_F(RespawnTest, TheAmountFollowsTheCastersStack) {
    matest::unit_s casters = unit(1, 33, 5, CELL_ATOM_CHESSPIECE, 10);
    aa_attack_respawn_c* a = respawn(casters.client, {{"rephits", "25"}, {"cure", "2"}});
    EXPECT_EQ(a->amount(), 250);
    // A stack of 30 at 3 with a top of 2 (max 10): 2 + 20 + 250 = 272 points.
    matest::unit_s hurt = stack(1, 34, 3, 30, 10, 2);
    EXPECT_EQ(cells_for(a), std::vector<int>{34});
    EXPECT_TRUE(a->v_execute(cast(34)));
    EXPECT_EQ(hurt.block->count, 28);
    EXPECT_EQ(hurt.block->top_health, 2);
    EXPECT_EQ(a->result_text, "25");
    // Without a caster "rephits" alone; a negative one restores nothing.
    EXPECT_EQ(respawn(nullptr, {{"rephits", "25"}})->amount(), 25);
    EXPECT_EQ(respawn(casters.client, {{"rephits", "-5"}})->amount(), 0);
    aa_attack_respawn_c* harm = respawn(casters.client, {{"rephits", "-5"}, {"cure", "1"}});
    hurt.block->top_health = 4;
    EXPECT_EQ(cells_for(harm), std::vector<int>{34});
    EXPECT_TRUE(harm->v_execute(cast(34)));
    EXPECT_EQ(hurt.block->top_health, 4);
}

TEST_F(RespawnTest, AHealNeverPassesTheMaximumNorAddsUnits) {
    matest::unit_s casters = unit(1, 33, 5, CELL_ATOM_CHESSPIECE, 10);
    aa_attack_respawn_c* a = respawn(casters.client, {{"rephits", "25"}, {"cure", "1"}});
    matest::unit_s hurt = stack(1, 34, 3, 8, 40, 15);
    EXPECT_EQ(cells_for(a), std::vector<int>{34});
    EXPECT_TRUE(a->v_execute(cast(34)));
    EXPECT_EQ(hurt.block->count, 3);
    EXPECT_EQ(hurt.block->top_health, 40);
    EXPECT_EQ(a->result_text, "25");
    // The flying number carries the amount.
    const auto* number = dynamic_cast<const move_event_cure_numbers_s*>(queueprobe::first_of(*arena, "move_event_cure_numbers_s"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->amount, 250);
}

TEST_F(RespawnTest, ADeadStackRisesToItsStartingSizeAtMost) {
    // Ownerless (a hero's cast) with 100 points: 3 creatures of 40 from none.
    matest::unit_s fallen = corpse(1, 56, 3, 40);
    aa_attack_respawn_c* a = respawn(nullptr, {{"rephits", "100"}});
    EXPECT_EQ(cells_for(a), std::vector<int>{56});
    EXPECT_TRUE(a->v_execute(cast(56)));
    EXPECT_EQ(fallen.block->count, 3);
    EXPECT_EQ(fallen.block->top_health, 20);
    EXPECT_EQ(a->result_text, "3");
    EXPECT_EQ(cell(56)->atom, fallen.atom);
    EXPECT_TRUE(cell(56)->corpses.empty());
    // The corpse plays its rise, the number flies, the battle leaves the
    // cast state at end + 0.11 and the move ends at + 0.2 without a
    // move-done.
    EXPECT_EQ(events(), (std::vector<std::string>{"move_event_run_sequence_s@0.00", "move_event_cure_numbers_s@0.00",
                                                  "move_event_unmagic_s@0.11"}));
    const auto* unmagic = dynamic_cast<const move_event_unmagic_s*>(queueprobe::first_of(*arena, "move_event_unmagic_s"));
    ASSERT_NE(unmagic, nullptr);
    EXPECT_EQ(unmagic->resort, 0);
}

TEST_F(RespawnTest, AnEnemyCorpseIsRefusedAndNothingChanges) {
    matest::unit_s caster = unit(1, 33);
    matest::unit_s enemy = corpse(4, 56, 3, 40);
    aa_attack_respawn_c* a = respawn(caster.client, {{"rephits", "100"}});
    EXPECT_TRUE(cells_for(a).empty());
    cell(56)->cell_attack = a;  // as a script might point at it
    EXPECT_FALSE(a->v_execute(cast(56)));
    EXPECT_EQ(enemy.block->count, 0);
    EXPECT_EQ(cell(56)->atom, nullptr);
    EXPECT_EQ(cell(56)->top_corpse(), enemy.atom);
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_TRUE(a->result_text.empty());
}

TEST_F(RespawnTest, ACasterEndsItsMoveWithAMoveDoneAndWarnsWithoutAnimation) {
    matest::unit_s caster = unit(1, 33, 5, CELL_ATOM_CHESSPIECE, 2);
    stack(1, 34, 3, 3, 10, 1);
    aa_attack_respawn_c* a = respawn(caster.client, {{"rephits", "3"}, {"cure", "1"}});
    EXPECT_EQ(cells_for(a), std::vector<int>{34});
    EXPECT_TRUE(a->v_execute(cast(34)));
    EXPECT_TRUE(warned("No animation for respawn attack!"));
    EXPECT_EQ(a->result_text, "6");
    EXPECT_EQ(events(), (std::vector<std::string>{"move_event_cure_numbers_s@0.00", "move_event_move_done_s@0.20"}));
    EXPECT_EQ(queueprobe::count_of(*arena, "move_event_unmagic_s"), 0u);
}

// The device's effect shows on the healed unit its lead time ahead (the hit
// matrix's row of the unit, column of the device); the number flies with it
// and the move lasts at least that long.
TEST_F(RespawnTest, TheDevicesEffectComesItsLeadTimeAheadOfTheNumber) {
    const std::string csv = "class;wand;staff;rod\nunit34;glow/0.5;;nosuch/1\n";
    core->parse_hit_matrix(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size());
    effecttest::effect_kind_scope_c effects;
    effecttest::effect_kind_scope_c::define("glow");
    matest::unit_s caster = unit(1, 33, 5, CELL_ATOM_CHESSPIECE, 2);
    matest::unit_s hurt = stack(1, 34, 3, 3, 10, 1);
    const struct {
        const char* device;
        std::vector<std::string> events;
    } cases[] = {
        {"wand", {"move_event_spawnatom_s@-0.50", "move_event_cure_numbers_s@-0.50", "move_event_move_done_s@0.70"}},
        {"staff", {"move_event_cure_numbers_s@0.00", "move_event_move_done_s@0.20"}},  // no entry
        {"rod", {"move_event_cure_numbers_s@0.00", "move_event_move_done_s@0.20"}},    // no such atom
        {"", {"move_event_cure_numbers_s@0.00", "move_event_move_done_s@0.20"}},
    };
    for (const auto& c : cases) {
        arena->running_events.clear();
        hurt.block->top_health = 1;
        aa_attack_respawn_c* a =
            respawn(caster.client, {{"rephits", "3"}, {"cure", "1"}, {"device", c.device}, {"animation", ""}});
        ASSERT_EQ(cells_for(a), std::vector<int>{34}) << c.device;
        EXPECT_TRUE(a->v_execute(cast(34))) << c.device;
        EXPECT_EQ(events(), c.events) << c.device;
        EXPECT_EQ(hurt.block->top_health, 7) << c.device;
        const move_event_s* shown = queueprobe::first_of(*arena, "move_event_spawnatom_s");
        if (shown != nullptr) {
            EXPECT_STREQ(static_cast<const move_event_spawnatom_s*>(shown)->atom->name().c_str(), "glow");
        }
    }
}

TEST_F(RespawnTest, TheCursorNamesTheCureOrTheRise) {
    matest::unit_s caster = unit(1, 33);
    aa_attack_respawn_c* heal = respawn(caster.client, {{"cure", "1"}});
    aa_attack_respawn_c* rise = respawn(caster.client, {{"cure", "2"}});
    std::string cursor = "none";
    cell(40)->cell_attack = heal;
    EXPECT_TRUE(heal->get_cursor(cursor, arena.get(), select(40)));
    EXPECT_EQ(cursor, "cure");
    // Another attack's cell: no cursor.
    cursor = "none";
    EXPECT_FALSE(rise->get_cursor(cursor, arena.get(), select(40)));
    EXPECT_EQ(cursor, "none");
    cell(40)->cell_attack = rise;
    EXPECT_TRUE(rise->get_cursor(cursor, arena.get(), select(40)));
    EXPECT_EQ(cursor, "respawn");
    EXPECT_FALSE(rise->v_execute(cast(41)));  // a cell it never offered
}

}  // namespace
