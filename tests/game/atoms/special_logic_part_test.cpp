// The life states of army and character atoms: the death step, the
// self-destruct sequence, the offline switch and "nao".
#include <gtest/gtest.h>

#include "game/atoms/atom_dynamic.h"
#include "game/atoms/client.h"
#include "game/atoms/special_logic_part.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

// An animated kind with the special part, as the army and character kinds
// are: the end of its animation asks the special part.
class test_special_c final : public atom_animated_c, public special_logic_part_c {
public:
    // Passes true to the animated base and registers as a medium enemy on the minimap.
    explicit test_special_c(const atom_create_params_s& params)
        : atom_animated_c(params, true), special_logic_part_c(MINIMAP_SIZE_MEDIUM, MINIMAP_KIND_ENEMY) {
        kind_ = 3;
    }
    // Mutators run first because one of them may remove the atom, as the end of a fade does; the
    // animation is then not stepped on a removed atom.
    void takt(float, bool full) override {
        if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
        if ((flags & ATOM_REMOVED) == 0) step_animation(full);
    }
    void update_info() override {}
    void start(std::uint32_t) override { play_animation("idle", false, false); }
    // Connects the two bases: the animated side reports the end, and the special part decides
    // whether the atom leaves the map.
    bool on_animation_end() override { return end_of_death_animation(*this); }
};

class SpecialLogicPartTest : public MapKindTest {
protected:
    // Builds an atom together with its client and logic unit under one name, and starts it only
    // when all are linked. Without with_death the definition has no animations, so the death step
    // has to fade instead. Tests that make several atoms give each its own name.
    test_special_c* make(const char* name, bool with_death) {
        std::vector<std::pair<std::string, std::string>> animations;
        if (with_death) animations.emplace_back("death", "open.bsa");
        test_special_c* atom = keep(new test_special_c(params(define(name, "army", animations))), name);
        atom->set_client(std::make_unique<client_c>(atom));
        unit = make_unit(name);
        static_cast<client_c*>(atom->client())->unit = unit;
        atom->start(0);
        return atom;
    }
    logic_unit_c* make_unit(const char* name) {
        return session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
    }
    // Picks the special part's save, load and set_offline, since the class has two bases.
    static special_logic_part_c& part(test_special_c* atom) { return *atom; }
    // The unit of the latest make() call only; the registry owns it.
    logic_unit_c* unit = nullptr;
};

// Two stages share the alpha mutator: first the wait of "diprip_delay", during which the atom
// still counts as alive, then the fade that ends in removal.
TEST_F(SpecialLogicPartTest, SelfDestructWithoutDeathFadesOverTheDelayAndLeaves) {
    config().add_par(u"diprip_delay", u"0.5");
    test_special_c* atom = make("fader", false);
    atom->set_alpha(1.0f);
    atom->self_destruct();
    EXPECT_NE(atom->state & SPECIAL_DEATH_PENDING, 0u);
    // The logic unit is marked removed at once, while the atom stays on the map until the fade is
    // over.
    EXPECT_NE(unit->flags() & logic_unit_c::kRemoved, 0u);
    ASSERT_NE(atom->mutator(MUTATOR_ALPHA), nullptr);
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_ALPHA)->remaining, 0.5f);
    steps(*atom, 5);
    EXPECT_EQ(atom->life_state(), SPECIAL_ALIVE);
    steps(*atom, 2);  // the wait is over: no "death", so the fade starts
    EXPECT_EQ(atom->life_state(), SPECIAL_FADING);
    EXPECT_EQ(atom->state & SPECIAL_DEATH_PENDING, 0u);
    EXPECT_EQ(atom->flags & ATOM_REMOVED, 0u);
    steps(*atom, 8);
    EXPECT_NE(atom->flags & ATOM_REMOVED, 0u);
}

TEST_F(SpecialLogicPartTest, SelfDestructWithDeathPlaysItAndLeavesWhenItEnds) {
    test_special_c* atom = make("dier", true);
    atom->self_destruct();  // no "diprip_delay": no wait
    steps(*atom, 2);
    EXPECT_EQ(atom->life_state(), SPECIAL_DYING);
    EXPECT_EQ(playing(*atom), "death");
    // Still on the map while "death" plays; the removal comes from the end of the animation.
    EXPECT_EQ(atom->flags & ATOM_REMOVED, 0u);
    steps(*atom, 2);  // "death" (5 frames) ends
    EXPECT_NE(atom->flags & ATOM_REMOVED, 0u);
}

// Runs the death step directly for each starting state. The states 1 and 4 have no case of their
// own and behave as alive, and the pending bit is cleared in every row, even when nothing else
// happens.
TEST_F(SpecialLogicPartTest, DeathStepByState) {
    struct case_s {
        const char* what;
        std::uint32_t state;
        bool death;
        std::uint32_t after;
        bool mutator;
        bool removed;
    };
    const case_s cases[] = {
        {"alive with death", SPECIAL_ALIVE, true, SPECIAL_DYING, false, false},
        {"alive without death", SPECIAL_ALIVE, false, SPECIAL_FADING, true, false},
        {"1 as alive", 1, true, SPECIAL_DYING, false, false},
        {"4 as alive", 4, false, SPECIAL_FADING, true, false},
        {"dying plays death again", SPECIAL_DYING, true, SPECIAL_DYING, false, false},
        {"dying without death leaves", SPECIAL_DYING, false, SPECIAL_DYING, false, true},
        {"fading fades", SPECIAL_FADING, true, SPECIAL_FADING, true, false},
        {"offline: nothing", SPECIAL_OFFLINE, true, SPECIAL_OFFLINE, false, false},
    };
    for (const case_s& c : cases) {
        test_special_c* atom = make(c.what, c.death);
        // The life state and the pending bit share one field, so both are written together;
        // life_state() gives back only the first part.
        atom->state = c.state | SPECIAL_DEATH_PENDING;
        // The step returns the fade as an owning pointer instead of installing it, and null means
        // no fade follows. Here the result is only inspected and then dropped.
        std::unique_ptr<mutator_c> next = atom->death_step(*atom);
        EXPECT_EQ(atom->life_state(), c.after) << c.what;
        EXPECT_EQ(atom->state & SPECIAL_DEATH_PENDING, 0u) << c.what;
        EXPECT_EQ(next != nullptr, c.mutator) << c.what;
        if (next != nullptr) {
            // Without the setting the fade lasts 2.0, although the wait in self_destruct is then
            // skipped.
            EXPECT_FLOAT_EQ(next->remaining, 2.0f) << c.what;  // no "diprip_delay"
        }
        EXPECT_EQ((atom->flags & ATOM_REMOVED) != 0, c.removed) << c.what;
    }
}

// Tries alive, dying with the pending bit, and plain dying in turn. The pending bit blocks the
// removal, so an animation that ends before the death step has run does not take the atom away.
TEST_F(SpecialLogicPartTest, TheEndOfDeathLeavesOnlyWhenDyingAndNotPending) {
    test_special_c* atom = make("ender", true);
    EXPECT_FALSE(atom->end_of_death_animation(*atom));
    atom->state = SPECIAL_DYING | SPECIAL_DEATH_PENDING;
    EXPECT_FALSE(atom->end_of_death_animation(*atom));
    atom->state = SPECIAL_DYING;
    EXPECT_TRUE(atom->end_of_death_animation(*atom));
    EXPECT_NE(atom->flags & ATOM_REMOVED, 0u);
}

TEST_F(SpecialLogicPartTest, OfflineAndTheNaoRecord) {
    test_special_c* atom = make("sleeper", false);
    servlib::storage_folder_c alive("a");
    part(atom).save(alive);
    // Nothing is written for an atom that is not offline, so a missing "nao" and a false one mean
    // the same on loading.
    EXPECT_EQ(alive.find_item("nao"), nullptr);
    part(atom).set_offline(true);
    EXPECT_EQ(atom->life_state(), SPECIAL_OFFLINE);
    EXPECT_NE(atom->flags & ATOM_HIDDEN, 0u);
    servlib::storage_folder_c first("a");
    part(atom).save(first);
    EXPECT_EQ(first.get_uint("nao"), 1u);
    part(atom).set_offline(false);
    EXPECT_EQ(atom->flags & ATOM_HIDDEN, 0u);

    struct case_s {
        const char* what;
        servlib::storage_item_base_c* nao;
        bool offline;
    };
    // Only an unsigned item with a value other than zero switches the atom offline; the text "1"
    // has the wrong type and is ignored.
    const case_s cases[] = {
        {"nao 1", new servlib::storage_uint_c("nao", 1u), true},
        {"nao 0", new servlib::storage_uint_c("nao", 0u), false},
        {"nao as text", new servlib::storage_str_c("nao", servlib::str_c("1")), false},
        {"no nao", nullptr, false},
    };
    for (const case_s& c : cases) {
        test_special_c* copy = make(c.what, false);
        servlib::storage_folder_c record("a");
        if (c.nao != nullptr) record.add(c.nao);
        part(copy).load(record);
        EXPECT_EQ(copy->life_state() == SPECIAL_OFFLINE, c.offline) << c.what;
        EXPECT_EQ((copy->flags & ATOM_HIDDEN) != 0, c.offline) << c.what;
        if (!c.offline) continue;
        servlib::storage_folder_c again("a");
        part(copy).save(again);
        // Saving the loaded copy must give the same bytes as the first record. Both folders are
        // named "a", so the name cannot cause a difference.
        EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(again)) << c.what;
    }
}

// self_destruct needs the animated atom that the part belongs to. A part standing alone has none,
// and the expected outcome is the fatal error, not a silent return.
TEST_F(SpecialLogicPartTest, APartOutsideAnAnimatedAtomIsTheFatalConversion) {
    special_logic_part_c lone(MINIMAP_OFF, MINIMAP_OFF);
    expect_fatal("self-destruct of a lone part", [&] { lone.self_destruct(); });
}

}  // namespace
