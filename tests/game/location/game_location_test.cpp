/*
 * Exercises a location as the keeper of its atoms: they sit in one list per kind and are also
 * found by uid. Walks, lookups, uid renumbering and removal all act on that shared state, so the
 * tests change it between and during walks and compare the uids seen. Removal with deletion
 * happens in two stages, out of the lists at once and destroyed by flush_dead_atoms(). Further
 * tests cover the box list, which holds logic units it does not own, and the location's light and
 * pointer atoms. These reach into global state such as the session, the configuration and the
 * world's time state.
 */
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/client.h"
#include "game/atoms/mutator.h"
#include "game/core/session_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;

class LocationTest : public worldtest::WorldTest {
protected:
    // Declared before the location and therefore destroyed after it, so it is still in place while
    // the location deletes its atoms. The list names the kinds the tests build atoms with.
    test_kind_scope_c kinds{{0, 1, 2, 3, 4, 15, 16}};
    test_location_c location;
    std::unique_ptr<servlib::storage_folder_c> def_static = make_definition("tree", "static");

    // A new atom of that kind and uid, registered in the location.
    test_atom_c* add(std::uint32_t kind, std::uint32_t uid) {
        atom_create_params_s p;
        p.definition = def_static.get();
        p.location = &location;
        p.uid = uid;
        // Allocated bare because the location takes the atom over: it deletes what it still holds
        // when it is destroyed. A test deletes an atom itself only after removing it with false,
        // or to try out that very case.
        auto* atom = new test_atom_c(p, kind);
        location.add_atom(atom, nullptr);
        return atom;
    }
    std::vector<std::uint32_t> walk_uids() {
        std::vector<std::uint32_t> uids;
        location.walk_atoms([&](atom_c* a) { uids.push_back(a->uid()); });
        return uids;
    }
};

TEST_F(LocationTest, EmptyLocationWalksNothing) {
    EXPECT_EQ(location.first_atom(), nullptr);
    EXPECT_TRUE(walk_uids().empty());
    // With no atoms there is no highest uid to count from, and last_uid stays 0.
    location.renumber_atoms(true);
    EXPECT_EQ(location.last_uid, 0u);
}

TEST_F(LocationTest, WalkRunsKindsInOrder) {
    add(16, 1);
    add(3, 2);
    add(0, 3);
    add(3, 4);
    // The order is by kind first and by insertion within a kind: uid 3 is of kind 0, uids 2 and 4
    // of kind 3, and uid 1 of kind 16, though it was added first.
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{3, 2, 4, 1}));
    EXPECT_EQ(location.first_atom()->uid(), 3u);
    EXPECT_EQ(location.atom_list_head(3)->uid(), 2u);
    // Uid 4 ends the list of kind 3, so the step to the next atom has to pass over the empty kinds
    // up to 16.
    EXPECT_EQ(location.next_atom(location.find_atom(4))->uid(), 1u);
}

// Walks between list changes, and a walk run from inside another's step,
// each see the lists as they are then.
TEST_F(LocationTest, RepeatedAndNestedWalksFollowTheLists) {
    add(1, 1);
    add(0, 2);
    add(1, 3);
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{2, 1, 3}));
    // Walked again with nothing changed, so that marks left by the first walk would show.
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{2, 1, 3}));
    location.remove_atom(location.find_atom(1), true);
    add(0, 4);
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{2, 4, 3}));
    add(1, 5);
    std::vector<std::uint32_t> outer;
    std::vector<std::vector<std::uint32_t>> inner;
    // The inner list is taken before atom 6 is added, so the step on uid 4 still sees four atoms
    // inside. The outer walk is then in kind 0 and has yet to reach kind 1, which is why it meets
    // 6 at the end. The inner walks must not disturb the outer one's place.
    location.walk_atoms([&](atom_c* a) {
        outer.push_back(a->uid());
        inner.push_back(walk_uids());
        if (a->uid() == 4) add(1, 6);
    });
    EXPECT_EQ(outer, (std::vector<std::uint32_t>{2, 4, 3, 5, 6}));
    EXPECT_EQ(inner.front(), (std::vector<std::uint32_t>{2, 4, 3, 5}));
    EXPECT_EQ(inner.back(), (std::vector<std::uint32_t>{2, 4, 3, 5, 6}));
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{2, 4, 3, 5, 6}));
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{2, 4, 3, 5, 6}));
}

TEST_F(LocationTest, WalkSurvivesStepsRemovingAtoms) {
    struct removal_case_s {
        const char* name;
        std::uint32_t at_uid;      // the step on this atom removes ...
        std::uint32_t target_uid;  // ... this one
        // With target_uid 0 this has another meaning: true deletes atom 1 before atom 6 is added.
        bool delete_it;
        std::vector<std::uint32_t> visited;
    };
    // Atoms 1 to 4 are of kind 0 and atom 5 of kind 4. A removed atom that was still ahead is
    // skipped, and nothing is visited twice. Atom 6 is met when the walk stands on 2 or 3, but
    // missed when it stands on 4, the last of its kind: the walk then goes on to 5.
    const removal_case_s cases[] = {
        {"current, deleted", 2, 2, true, {1, 2, 3, 4, 5}},
        {"current, kept", 2, 2, false, {1, 2, 3, 4, 5}},
        {"next, deleted", 2, 3, true, {1, 2, 4, 5}},
        {"next, kept", 2, 3, false, {1, 2, 4, 5}},
        {"later in another kind", 1, 5, true, {1, 2, 3, 4}},
        {"earlier", 4, 1, true, {1, 2, 3, 4, 5}},
        // target 0: the step adds atom 6 of kind 0 (to the list's end).
        {"an atom added to its kind", 2, 0, false, {1, 2, 3, 4, 6, 5}},
        {"an atom added at the end of its kind", 4, 0, false, {1, 2, 3, 4, 5}},
        {"an atom added after a removal", 3, 0, true, {1, 2, 3, 4, 6, 5}},
    };
    // After many walks too: each walk marks with its own 8-bit number.
    for (const int earlier_walks : {0, 300}) {
        for (const removal_case_s& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(earlier_walks) + " walks");
            // Atoms removed without deletion belong to nobody; this vector frees them at the end
            // of the case.
            std::vector<std::unique_ptr<atom_c>> kept;
            add(0, 1);
            add(0, 2);
            add(0, 3);
            add(0, 4);
            add(4, 5);
            for (int i = 0; i < earlier_walks; ++i) location.walk_atoms([](atom_c*) {});
            std::vector<std::uint32_t> seen;
            location.walk_atoms([&](atom_c* a) {
                seen.push_back(a->uid());
                if (a->uid() == c.at_uid && c.target_uid == 0) {
                    if (c.delete_it) location.remove_atom(location.find_atom(1), true);
                    add(0, 6);
                } else if (a->uid() == c.at_uid) {
                    atom_c* target = location.find_atom(c.target_uid);
                    location.remove_atom(target, c.delete_it);
                    if (!c.delete_it) kept.emplace_back(target);
                }
            });
            EXPECT_EQ(seen, c.visited);
            // Both calls are needed before the next case reuses uids 1 to 5: the first empties the
            // lists, the second destroys the atoms set aside.
            location.remove_all_atoms();
            location.flush_dead_atoms();
        }
    }
}

TEST_F(LocationTest, RemoveKeepsOrDefersTheAtom) {
    test_atom_c* a = add(1, 10);
    test_atom_c* b = add(1, 11);
    // With false the atom is detached on the spot: it has no location, cannot be found, and
    // carries the moved flag but not the removed one.
    location.remove_atom(a, false);
    EXPECT_EQ(a->location(), nullptr);
    EXPECT_EQ(location.find_atom(10), nullptr);
    EXPECT_EQ(a->flags & ATOM_REMOVED, 0u);
    EXPECT_NE(a->flags & ATOM_MOVED, 0u);
    delete a;  // ownerless: the caller's to delete, the location is not touched

    // The hook turns null when its atom is destroyed, so the test can ask whether the atom lives
    // without touching freed memory.
    servlib::hook_s watch(b);
    // With true the atom leaves the lists at once but its memory stays until the flush, so code
    // still holding the pointer in this step can go on using it.
    location.remove_atom(b, true);
    EXPECT_NE(b->flags & ATOM_REMOVED, 0u);
    EXPECT_EQ(watch.get<atom_c>(), b);  // alive until the flush
    EXPECT_EQ(location.first_atom(), nullptr);
    location.flush_dead_atoms();
    EXPECT_EQ(watch.get<atom_c>(), nullptr);
}

TEST_F(LocationTest, FindAtomOfZeroUnknownOrDeadIsNull) {
    test_atom_c* a = add(2, 7);
    EXPECT_EQ(location.find_atom(7), a);
    // The kind must match as well: uid 7 exists, but not in kind 3.
    EXPECT_EQ(location.find_atom_of_kind(2, 7), a);
    EXPECT_EQ(location.find_atom_of_kind(3, 7), nullptr);
    EXPECT_EQ(location.find_atom(0), nullptr);
    EXPECT_EQ(location.find_atom(8), nullptr);
    delete a;  // destroyed elsewhere: it leaves the location itself
    EXPECT_EQ(location.find_atom(7), nullptr);
    EXPECT_EQ(location.first_atom(), nullptr);

    atom_create_params_s p;
    p.definition = def_static.get();
    // Built without a location, so insert_atom is what places it. The walk reaches it, yet
    // find_atom(0) stays null because uid 0 never names an atom.
    auto* zero = new test_atom_c(p, 0);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    location.insert_atom(zero, m);
    EXPECT_EQ(location.first_atom(), zero);
    EXPECT_EQ(location.find_atom(0), nullptr);
    // Elements 12 to 14 of the matrix are the position, here 5, 6, 7.
    EXPECT_EQ(zero->matrix[12], 5.0f);
}

TEST_F(LocationTest, RenumberGivesTheSecondOfEqualUidsAFreshOne) {
    test_atom_c* first = add(0, 5);
    test_atom_c* second = add(3, 5);
    test_atom_c* high = add(4, 40);
    add(1, 0);
    // With false only the counter moves. The highest uid is 40, which sets last_uid to 41, and the
    // two atoms sharing uid 5 are left as they are.
    location.renumber_atoms(false);
    EXPECT_EQ(location.last_uid, 41u);
    EXPECT_EQ(second->uid(), 5u);
    // With true the duplicate is resolved. The atom of kind 0 comes first in walk order and keeps
    // 5; the one of kind 3 takes the next number after 41. The lookup has to follow, so that 5 and
    // 42 each find one atom.
    location.renumber_atoms(true);
    EXPECT_EQ(first->uid(), 5u);
    EXPECT_EQ(second->uid(), 42u);
    EXPECT_EQ(location.find_atom(5), first);
    EXPECT_EQ(location.find_atom(42), second);
    EXPECT_EQ(location.find_atom(40), high);
}

TEST_F(LocationTest, ReserveUid) {
    location.last_uid = 10;
    // A uid the counter has already reached changes nothing. A higher one moves the counter one
    // past it, so reserving 20 gives 21.
    location.reserve_uid(10);
    EXPECT_EQ(location.last_uid, 10u);
    EXPECT_EQ(location.new_uid(), 11u);
    location.reserve_uid(20);
    EXPECT_EQ(location.last_uid, 21u);
}

TEST_F(LocationTest, RenewUidRekeysTheMap) {
    test_atom_c* a = add(0, 3);
    location.last_uid = 9;
    // The new uid is the counter's next, 9 + 1. The old key must go from the lookup, or uid 3
    // would still lead to this atom.
    a->renew_uid();
    EXPECT_EQ(a->uid(), 10u);
    EXPECT_EQ(location.find_atom(3), nullptr);
    EXPECT_EQ(location.find_atom(10), a);
}

TEST_F(LocationTest, BoxListPurgesDeadUnitsAndRefusesDuplicates) {
    auto u1 = std::make_unique<logic_unit_c>(nullptr);
    auto u2 = std::make_unique<logic_unit_c>(nullptr);
    location.add_box(u1.get(), true);
    // The same unit again is refused, so two units make a count of 2.
    location.add_box(u1.get(), true);
    location.add_box(u2.get(), false);
    EXPECT_EQ(location.box_count(), 2u);
    // The list does not own its units: after this one dies its slot reads null.
    u1.reset();
    EXPECT_EQ(location.box_unit(0), nullptr);
    // This one call drops the dead slot and refuses the duplicate, so the count falls to 1 and u2
    // moves from index 1 to 0. An index is therefore not to be kept across add_box().
    location.add_box(u2.get(), true);
    EXPECT_EQ(location.box_count(), 1u);
    EXPECT_EQ(location.box_unit(0), u2.get());
    EXPECT_EQ(location.box_unit(5), nullptr);
}

TEST_F(LocationTest, UpdateAtomsReachesEveryAtom) {
    test_atom_c* a = add(0, 1);
    // Kinds 0 and 16 are the two ends of the kinds in use, so an update that stops early misses
    // this atom.
    test_atom_c* b = add(16, 2);
    location.update_atoms(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(a->refreshes, 1);
    EXPECT_EQ(b->refreshes, 1);
}

TEST_F(LocationTest, DestroyingTheLocationDeletesItsAtoms) {
    auto doomed = std::make_unique<test_location_c>();
    atom_create_params_s p;
    p.definition = def_static.get();
    p.location = doomed.get();
    p.uid = 1;
    auto* atom = new test_atom_c(p, 0);
    doomed->add_atom(atom, nullptr);
    // The atom is still active when its location goes, so the destruction has to cope with that as
    // well.
    atom->activate(ATOM_REASON_ANIMATION);
    servlib::hook_s watch(atom);
    doomed.reset();
    EXPECT_EQ(watch.get<atom_c>(), nullptr);
}


// A test atom whose offline answer the test sets.
class offline_atom_c final : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    bool is_offline() override { return offline; }
    bool offline = false;
};

// A session port that only knows the hero's unit.
class hero_only_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    // Borrowed, not owned: the test must end the session before the unit it points to goes.
    logic_unit_c* hero = nullptr;
};

TEST_F(LocationTest, AHeroAndABoatSharingAUidTradeCrossedUnits) {
    struct case_s {
        const char* what;
        std::uint32_t second_kind;  // the kind sharing the hero's uid
        const char* hero_unit;      // the unit behind the hero's client
        const char* other_unit;     // ... and behind the other's
        bool exchanged;
    };
    // The atom of kind 2 is the hero and kind 15 is the boat. One misplaced name is enough for an
    // exchange: "boat7" behind the hero trades although "skiff" tells nothing, and so does "hero"
    // behind the boat. Kind 3 never trades, even with both names crossed.
    const case_s cases[] = {
        {"both crossed", 15, "boat_1", "hero_1", true},
        {"the boat's unit behind the hero", 15, "boat7", "skiff", true},
        {"the hero's unit behind the boat", 15, "rider", "hero", true},
        {"in place", 15, "hero", "boat", false},
        {"an army is never paired", 3, "boat_1", "hero_1", false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // A new location for each case starts the counter afresh, so the expected uid 7 holds
        // every time.
        test_location_c place;
        atom_create_params_s p;
        p.definition = def_static.get();
        p.location = &place;
        p.uid = 5;
        auto* hero = new test_atom_c(p, 2);
        auto* other = new test_atom_c(p, c.second_kind);
        std::vector<std::unique_ptr<logic_unit_c>> units;
        for (test_atom_c* atom : {hero, other}) {
            atom->set_client(std::make_unique<client_c>(atom));
            place.add_atom(atom, nullptr);
        }
        units.push_back(std::make_unique<logic_unit_c>(nullptr, servlib::storage_name_t(c.hero_unit)));
        units.push_back(std::make_unique<logic_unit_c>(nullptr, servlib::storage_name_t(c.other_unit)));
        auto* hero_client = static_cast<client_c*>(hero->client());
        auto* other_client = static_cast<client_c*>(other->client());
        hero_client->bind_unit(units[0].get(), false);
        other_client->bind_unit(units[1].get(), false);
        place.renumber_atoms(true);
        // The hero comes first in walk order: it keeps the uid; the other
        // takes the next above every uid in use (last uid 6, then 7).
        EXPECT_EQ(hero->uid(), 5u);
        EXPECT_EQ(other->uid(), 7u);
        EXPECT_EQ(place.find_atom(5), hero);
        EXPECT_EQ(place.find_atom(7), other);
        logic_unit_c* on_hero = c.exchanged ? units[1].get() : units[0].get();
        logic_unit_c* on_other = c.exchanged ? units[0].get() : units[1].get();
        // The link is checked from both ends, since an exchange that updated only the clients
        // would leave the units answering with their old client.
        EXPECT_EQ(hero_client->unit, on_hero);
        EXPECT_EQ(other_client->unit, on_other);
        EXPECT_EQ(on_hero->client(), hero_client);
        EXPECT_EQ(on_other->client(), other_client);
        for (const auto& unit : units) {
            EXPECT_NE(unit->flags() & logic_unit_c::kBound, 0u);
            EXPECT_EQ(unit->flags() & logic_unit_c::kClientUid, 0u);
        }
        // The units are declared after the location and so are destroyed before it. Unbinding
        // first means no client still holds a unit when that happens.
        hero_client->bind_unit(nullptr, false);
        other_client->bind_unit(nullptr, false);
    }
}

TEST_F(LocationTest, WalkServicesDimmingNeverDimAndWorldRefresh) {
    test_atom_c* dimmed = add(0, 1);
    test_atom_c* plain = add(3, 2);
    dimmed->set_mutator(std::make_unique<mutator_dimming_c>(0.5f, 0.0f, 0.0f));
    dimmed->apply_mutators();
    // Makes sure the value starts at 0.5, so that the 1 below can only come from finish_dimming().
    ASSERT_FLOAT_EQ(dimmed->mutator(MUTATOR_DIMMING)->value, 0.5f);
    location.finish_dimming();
    EXPECT_FLOAT_EQ(dimmed->mutator(MUTATOR_DIMMING)->value, 1.0f);
    // Finishing completes dimming that exists and does not create any on other atoms.
    EXPECT_EQ(plain->mutator(MUTATOR_DIMMING), nullptr);

    dimmed->flags |= ATOM_NEVER_DIM | ATOM_IN_WORLD;
    plain->flags |= ATOM_NEVER_DIM;
    location.clear_tracker_flags();
    EXPECT_EQ(dimmed->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_EQ(plain->flags & ATOM_NEVER_DIM, 0u);
    EXPECT_NE(dimmed->flags & ATOM_IN_WORLD, 0u) << "only the never-dim bit goes";

    const int dimmed_before = dimmed->refreshes;
    const int plain_before = plain->refreshes;
    // Only the atom flagged as in the world is refreshed, so the counts are compared with those
    // taken just before.
    location.refresh_flagged_atoms();
    EXPECT_EQ(dimmed->refreshes, dimmed_before + 1);
    EXPECT_EQ(plain->refreshes, plain_before) << "not in the world";
}

TEST_F(LocationTest, DiggableBoxes) {
    hero_only_session_c* session = nullptr;
    {
        auto made = std::make_unique<hero_only_session_c>();
        // The raw pointer is kept because ownership moves to the core, and the hero is set only
        // after that.
        session = made.get();
        core->session = std::move(made);
    }
    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    {
        hero.vars().put(std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData), ".items");
        std::unique_ptr<servlib::storage_item_base_c> folder(new servlib::storage_folder_c());
        // What the hero carries is a folder with one entry per item; a box's "digitem" is matched
        // against the entry's name.
        static_cast<servlib::storage_folder_c*>(folder.get())->add(new servlib::storage_folder_c("shovel"));
        hero.vars().find(".items")->set_item(&hero, folder);
    }
    session->hero = &hero;
    struct case_s {
        const char* what;
        std::uint32_t flags;    // behaviour flags of the box unit
        const char* digitem;    // null: no variable
        bool offline;
        bool bound;             // the unit stands for a map object
        bool diggable;
    };
    // A box can be dug up when 0x8 is set, its unit is bound to an object that is not offline, and
    // either 0x10 is set or the hero carries the named item. So 0x8 with "shovel" passes, with
    // "pick" fails, and without any "digitem" fails as well.
    const case_s cases[] = {
        {"buried, anyone digs", 0x8 | 0x10, nullptr, false, true, true},
        {"buried, anyone digs, object offline", 0x8 | 0x10, nullptr, true, true, false},
        {"not buried", 0x10, nullptr, false, true, false},
        {"buried, the hero has the item", 0x8, "shovel", false, true, true},
        {"buried, the hero lacks the item", 0x8, "pick", false, true, false},
        {"buried, the item but offline", 0x8, "shovel", true, true, false},
        {"buried, no digitem", 0x8, nullptr, false, true, false},
        {"buried, anyone digs, no object", 0x8 | 0x10, nullptr, false, false, false},
    };
    std::vector<std::unique_ptr<logic_unit_c>> units;
    std::uint32_t uid = 10;
    for (const case_s& c : cases) {
        atom_create_params_s p;
        p.definition = def_static.get();
        p.location = &location;
        p.uid = ++uid;
        auto* box = new offline_atom_c(p, 4);
        box->offline = c.offline;
        box->set_client(std::make_unique<client_c>(box));
        location.add_atom(box, nullptr);
        units.push_back(std::make_unique<logic_unit_c>(nullptr, servlib::storage_name_t(c.what)));
        logic_unit_c* unit = units.back().get();
        unit->set_flags(c.flags, true);
        if (c.digitem != nullptr) {
            unit->vars().put(std::make_unique<logic_var_c>("digitem", 4), "digitem");
            unit->vars().find("digitem")->set_str(unit, c.digitem);
        }
        if (c.bound) static_cast<client_c*>(box->client())->bind_unit(unit, false);
        // Boxes are added in the order of the cases and the units all stay alive, so index i in
        // the list is case i in the check below.
        location.add_box(unit, false);
    }
    for (std::uint32_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(location.diggable_box(i), cases[i].diggable ? units[i].get() : nullptr) << cases[i].what;
    EXPECT_EQ(location.diggable_box(static_cast<std::uint32_t>(std::size(cases))), nullptr) << "past the list";
    // A unit that died leaves an empty hook.
    const std::uint32_t first_index = 0;
    // Clients let go of their units before one is destroyed here and the rest at the end of the
    // test, while the atoms live on in the fixture's location.
    location.walk_atoms([](atom_c* atom) {
        if (auto* client = dynamic_cast<client_c*>(atom->client())) client->bind_unit(nullptr, false);
    });
    units[first_index].reset();
    EXPECT_EQ(location.diggable_box(first_index), nullptr);
    // The core outlives this test but the hero is a local variable, so the session holding its
    // address has to go first.
    core->session.reset();
}

TEST_F(LocationTest, TheLocationLightGivesWayToANeutralStateAndComesBack) {
    location.light().record.fSunDirScale = 3.0f;
    location.light().record.eFog = 2;
    location.light().apply(true, false);
    // Set after apply() and different from the default, so each switch below shows whether it
    // overwrote the running time.
    DevirGetTimeState()->fTime = 7.5f;  // the world's clock ran on
    location.set_location_light(false);
    EXPECT_NE(location.flags & LOCATION_NEUTRAL_TIME, 0u);
    const DevirTimeState_t neutral;
    EXPECT_EQ(DevirGetTimeState()->fSunDirScale, neutral.fSunDirScale);
    EXPECT_EQ(DevirGetTimeState()->eFog, neutral.eFog);
    EXPECT_EQ(DevirGetTimeState()->fTime, 7.5f);
    // The values come back from the location's own record, which the neutral state did not touch.
    location.set_location_light(true);
    EXPECT_EQ(location.flags & LOCATION_NEUTRAL_TIME, 0u);
    EXPECT_EQ(DevirGetTimeState()->fSunDirScale, 3.0f);
    EXPECT_EQ(DevirGetTimeState()->eFog, 2);
    EXPECT_EQ(DevirGetTimeState()->fTime, 7.5f) << "the running time is kept";
}

TEST_F(LocationTest, PointersFaceTheirDirection) {
    servlib::block_par_c& config = game_config().config_table();
    // A pointer is looked up in two steps: the block turns "target" into the definition name
    // "arrow", and the core's atoms hold that definition. "ghost" passes the first step and fails
    // the second.
    servlib::block_par_c* pointers = config.add_block(u"pointers");
    pointers->add_par(u"target", u"arrow");
    pointers->add_par(u"ghost", u"unregistered");
    core->atoms.insert_owned("arrow", make_definition("arrow", "static").release());
    location.last_uid = 30;
    const float at[3] = {4.0f, 5.0f, 6.0f};
    struct case_s {
        float direction[3];
        float rows[3][3];  // forward, lateral, third
    };
    // The forward row is the direction scaled to length 1, so (2, 0, 0) gives (1, 0, 0). The
    // lateral row is forward cross y and the third is forward cross lateral: (1, 0, 0) x (0, 0, 1)
    // = (0, -1, 0). Straight up, forward cross y would be zero, which has no direction, so z
    // stands in.
    const case_s cases[] = {
        {{2.0f, 0.0f, 0.0f}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        // Straight up: the lateral axis is taken from z.
        {{0.0f, 3.0f, 0.0f}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
        {{0.0f, 0.0f, -1.0f}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}},
    };
    std::uint32_t uid = 30;
    for (const case_s& c : cases) {
        atom_c* made = location.spawn_pointer("target", at, c.direction);
        ASSERT_NE(made, nullptr);
        auto* atom = static_cast<test_atom_c*>(made);
        EXPECT_EQ(atom->uid(), ++uid);
        EXPECT_EQ(location.find_atom(uid), atom);
        EXPECT_EQ(atom->started_with, 0u);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(atom->matrix[r * 4 + k], c.rows[r][k], 1e-6f) << c.direction[1] << " row " << r;
        EXPECT_EQ(atom->matrix[12], 4.0f);
        EXPECT_EQ(atom->matrix[13], 5.0f);
        EXPECT_EQ(atom->matrix[14], 6.0f);
        EXPECT_EQ(atom->matrix[15], 1.0f);
    }
    EXPECT_EQ(location.spawn_pointer("ghost", at, cases[0].direction), nullptr) << "definition not registered";
    EXPECT_EQ(location.spawn_pointer("none", at, cases[0].direction), nullptr) << "not in the block";
    // The three pointers took 31 to 33, and the two refused calls used up no uid.
    EXPECT_EQ(location.last_uid, uid);
    // The configuration is shared by the whole program, so the added block must not remain for
    // other tests.
    config.clear();
}

}  // namespace
