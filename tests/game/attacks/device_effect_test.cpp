// The device effect an attack shows on the unit it strikes (looked up in the
// core's hit matrix by the unit's class and the attack's device), and what
// the throw and the move-attack do with it and with the units they kill or
// hit: the effect's appearance ahead of the blow, the struck units'
// reactions, the battle remembering a unit killed in its own turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/servlib/servlib.h"

#include "game/arena/arena_spawn_event.h"
#include "game/attacks/attack_throw.h"
#include "tests/game/arena/effect_atom_fixture.h"
#include "tests/game/attacks/attack_queue_probe.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

class DeviceEffectTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        // Rows are unit classes, columns devices; a cell is "effect/lead".
        const std::string csv =
            "class;axe;club;wand\n"
            "unit36;spark/0.25;;grow/0.5\n"
            "unit37;nosuch/1;spark;\n";
        core->parse_hit_matrix(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size());
        effecttest::effect_kind_scope_c::define("spark");
        effecttest::effect_kind_scope_c::define("grow");
        auto* main = const_cast<servlib::storage_folder_c*>(core->find_atom_data("grow")->find_folder("main"));
        main->add(new servlib::storage_float_c("spawnscale", 2.0f));
    }
    aa_attack_throw_c* thrower(const matest::unit_s& u, const char* device) {
        auto f = attacktest::folder("shot", {{"device", device}});
        attacktest::add_damage(*f, {{"physical", "2"}});
        throws_.push_back(std::make_unique<aa_attack_throw_c>(u.client, f.get()));
        throws_.back()->distance = 9;
        return throws_.back().get();
    }
    // The struck unit stands at a recognisable transform.
    static void place(const matest::unit_s& u) {
        auto* atom = static_cast<worldtest::test_atom_c*>(u.atom);
        for (int i = 0; i < 16; ++i) atom->matrix[i] = static_cast<float>(i + 1);
    }
    std::vector<const move_event_spawnatom_s*> spawns() const {
        std::vector<const move_event_spawnatom_s*> out;
        for (const auto& e : arena->running_events)
            if (const auto* s = dynamic_cast<const move_event_spawnatom_s*>(e.get())) out.push_back(s);
        return out;
    }

    effecttest::effect_kind_scope_c effects_;
    std::vector<std::unique_ptr<aa_attack_throw_c>> throws_;
};

TEST_F(DeviceEffectTest, TheHitMatrixNamesTheEffectAndItsLeadTime) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s at36 = unit(4, 36);
    matest::unit_s at37 = unit(4, 37);
    matest::unit_s at38 = unit(4, 38);  // no row
    matest::unit_s nameless = unit(4, 39);
    nameless.atom->set_name(servlib::str_c(""));
    place(at36);
    struct case_s {
        const char* device;  // the attack's "device" text
        const matest::unit_s* struck;
        const char* effect;  // null: none
        float lead;
    } cases[] = {
        {"", &at36, nullptr, 0.0f},          // no device
        {"axe", &nameless, nullptr, 0.0f},   // a unit without a name
        {"axe", &at38, nullptr, 0.0f},       // no row
        {"club", &at36, nullptr, 0.0f},      // an empty cell
        {"bow", &at36, nullptr, 0.0f},       // no such column
        {"axe", &at37, nullptr, 0.0f},       // no atom of that name
        {"club", &at37, "spark", 0.0f},      // no lead given
        {"axe", &at36, "spark", 0.25f},
        {"wand/tip", &at36, "grow", 0.5f},   // the device point is no part of the name
    };
    for (const case_s& c : cases) {
        aa_attack_throw_c* a = thrower(u, c.device);
        float lead = -7.0f;
        float m[16] = {};
        std::unique_ptr<atom_c> effect = a->spawn_device(lead, m, c.struck->client);
        const std::string what = std::string(c.device) + " on " + c.struck->atom->name().c_str();
        if (c.effect == nullptr) {
            EXPECT_EQ(effect, nullptr) << what;
            EXPECT_FLOAT_EQ(lead, -7.0f) << what;  // untouched
            continue;
        }
        ASSERT_NE(effect, nullptr) << what;
        EXPECT_STREQ(effect->name().c_str(), c.effect) << what;
        EXPECT_FLOAT_EQ(lead, c.lead) << what;
        EXPECT_EQ(effect->location(), arena.get()) << what;
    }
}

TEST_F(DeviceEffectTest, SpawnScaleScalesTheFirstThreeRowsAndBecomesTheScale) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s target = unit(4, 36);
    place(target);
    const float* own = target.atom->get_matrix();
    float plain[16], scaled[16];
    float lead = 0.0f;
    std::unique_ptr<atom_c> spark = thrower(u, "axe")->spawn_device(lead, plain, target.client);
    ASSERT_NE(spark, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(plain[i], own[i]) << i;  // the struck unit's own transform
    std::unique_ptr<atom_c> grow = thrower(u, "wand")->spawn_device(lead, scaled, target.client);
    ASSERT_NE(grow, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(scaled[i], i < 12 ? 2.0f * own[i] : own[i]) << i;
    EXPECT_FLOAT_EQ(grow->scale(), 2.0f);
    // The device point's name leaves the owner's model without that point:
    // the struck unit's transform again.
    EXPECT_EQ(thrower(u, "wand/tip")->device_point, "tip");
}

TEST_F(DeviceEffectTest, AThrowShowsTheEffectItsLeadTimeBeforeTheImpact) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s target = unit(4, 36);
    aa_attack_throw_c* a = thrower(u, "axe");
    offered(a);
    ASSERT_TRUE(a->v_execute(params(36)));
    const auto made = spawns();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FLOAT_EQ(made[0]->start, a->last_impact - 0.25f);
    EXPECT_STREQ(made[0]->atom->name().c_str(), "spark");
    // Without an entry for the class nothing is shown.
    arena->running_events.clear();
    aa_attack_throw_c* b = thrower(u, "club");
    offered(b);
    ASSERT_TRUE(b->v_execute(params(36)));
    EXPECT_TRUE(spawns().empty());
    (void)target;
}

TEST_F(DeviceEffectTest, AMoveAttackShowsTheEffectOfEachStruckUnitBeforeTheBlow) {
    matest::unit_s u = unit(1, 35);
    unit(4, 36);
    aa_attack_moveattack_c* a = attack(u, {{"device", "axe"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(36, 4)));
    const auto made = spawns();
    ASSERT_EQ(made.size(), 1u);
    const move_event_s* blow = queueprobe::first_of(*arena, "move_event_command_s");
    ASSERT_NE(blow, nullptr);
    EXPECT_FLOAT_EQ(made[0]->start, blow->start - 0.25f);
}

// ---- the struck units' reactions and the unit killed in its turn --------------------------

std::vector<std::string>& reactions() {
    static std::vector<std::string> log;
    return log;
}

int record_reaction(lua_State* L) {
    char line[96];
    std::snprintf(line, sizeof line, "%.3f/%.3f/%s/%d", static_cast<double>(lua_tonumber(L, 1)),
                  static_cast<double>(lua_tonumber(L, 2)), lua_toboolean(L, 3) ? "killed" : "hit",
                  static_cast<int>(lua_tonumber(L, 4)));
    reactions().emplace_back(line);
    return 0;
}

TEST_F(DeviceEffectTest, AThrowRunsTheReactionsOfTheKilledThenOfTheHit) {
    reactions().clear();
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_register(L, "ondamage_common", &record_reaction);
    matest::unit_s u = unit(1, 30);
    unit(4, 33, 5, CELL_ATOM_CHESSPIECE, 1);  // one creature: dies
    unit(4, 34);                              // splashed: lives
    damage("20");
    auto f = attacktest::folder("shot", {{"7in1", "0.5"}});
    attacktest::add_damage(*f, {{"physical", "2"}});
    aa_attack_throw_c a(u.client, f.get());
    a.distance = 9;
    offered(&a);
    ASSERT_TRUE(a.v_execute(params(33)));
    char killed[64], hit[64];
    // Both from the end time before the first reaction (no animations: the
    // impact), at the impact, with the thrower's side.
    std::snprintf(killed, sizeof killed, "%.3f/%.3f/killed/1", static_cast<double>(a.last_impact),
                  static_cast<double>(a.last_impact));
    std::snprintf(hit, sizeof hit, "%.3f/%.3f/hit/1", static_cast<double>(a.last_impact),
                  static_cast<double>(a.last_impact));
    EXPECT_EQ(reactions(), (std::vector<std::string>{killed, hit}));
}

TEST_F(DeviceEffectTest, AUnitKilledInItsOwnTurnIsRemembered) {
    struct case_s {
        const char* kind;
        bool current;  // the target is the unit whose turn it is
    } cases[] = {{"throw", true}, {"throw", false}, {"moveattack", true}, {"moveattack", false}};
    for (const case_s& c : cases) {
        arena->running_events.clear();
        matest::unit_s u = unit(1, 35);
        matest::unit_s target = unit(4, 36, 5, CELL_ATOM_CHESSPIECE, 1);
        damage("100");
        data->current_unit = c.current ? target.client : u.client;
        data->current_unit_died = nullptr;
        aa_attack_c* a = nullptr;
        if (std::strcmp(c.kind, "throw") == 0) {
            a = thrower(u, "");
            static_cast<aa_attack_throw_c*>(a)->mindist = 1;
        } else {
            a = attack(u, {});
        }
        offered(a);
        ASSERT_TRUE(a->v_execute(params(36, std::strcmp(c.kind, "throw") == 0 ? -1 : 4))) << c.kind;
        EXPECT_EQ(data->current_unit_died, c.current ? target.client : nullptr) << c.kind << " " << c.current;
        cell(35)->atom = nullptr;
        cell(36)->atom = nullptr;
    }
}

}  // namespace
