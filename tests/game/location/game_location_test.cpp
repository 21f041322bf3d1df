#include <memory>
#include <string>
#include <vector>

#include "game/logic/logic_unit.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;

class LocationTest : public worldtest::WorldTest {
protected:
    test_kind_scope_c kinds{{0, 1, 2, 3, 4, 15, 16}};
    test_location_c location;
    std::unique_ptr<servlib::storage_folder_c> def_static = make_definition("tree", "static");

    // A new atom of that kind and uid, registered in the location.
    test_atom_c* add(std::uint32_t kind, std::uint32_t uid) {
        atom_create_params_s p;
        p.definition = def_static.get();
        p.location = &location;
        p.uid = uid;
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
    location.renumber_atoms(true);
    EXPECT_EQ(location.last_uid, 0u);
}

TEST_F(LocationTest, WalkRunsKindsInOrder) {
    add(16, 1);
    add(3, 2);
    add(0, 3);
    add(3, 4);
    EXPECT_EQ(walk_uids(), (std::vector<std::uint32_t>{3, 2, 4, 1}));
    EXPECT_EQ(location.first_atom()->uid(), 3u);
    EXPECT_EQ(location.atom_list_head(3)->uid(), 2u);
    EXPECT_EQ(location.next_atom(location.find_atom(4))->uid(), 1u);
}

TEST_F(LocationTest, WalkSurvivesStepsRemovingAtoms) {
    struct removal_case_s {
        const char* name;
        std::uint32_t at_uid;      // the step on this atom removes ...
        std::uint32_t target_uid;  // ... this one
        bool delete_it;
        std::vector<std::uint32_t> visited;
    };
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
            location.remove_all_atoms();
            location.flush_dead_atoms();
        }
    }
}

TEST_F(LocationTest, RemoveKeepsOrDefersTheAtom) {
    test_atom_c* a = add(1, 10);
    test_atom_c* b = add(1, 11);
    location.remove_atom(a, false);
    EXPECT_EQ(a->location(), nullptr);
    EXPECT_EQ(location.find_atom(10), nullptr);
    EXPECT_EQ(a->flags & ATOM_REMOVED, 0u);
    EXPECT_NE(a->flags & ATOM_MOVED, 0u);
    delete a;  // ownerless: the caller's to delete, the location is not touched

    servlib::hook_s watch(b);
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
    EXPECT_EQ(location.find_atom_of_kind(2, 7), a);
    EXPECT_EQ(location.find_atom_of_kind(3, 7), nullptr);
    EXPECT_EQ(location.find_atom(0), nullptr);
    EXPECT_EQ(location.find_atom(8), nullptr);
    delete a;  // destroyed elsewhere: it leaves the location itself
    EXPECT_EQ(location.find_atom(7), nullptr);
    EXPECT_EQ(location.first_atom(), nullptr);

    atom_create_params_s p;
    p.definition = def_static.get();
    auto* zero = new test_atom_c(p, 0);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    location.insert_atom(zero, m);
    EXPECT_EQ(location.first_atom(), zero);
    EXPECT_EQ(location.find_atom(0), nullptr);
    EXPECT_EQ(zero->matrix[12], 5.0f);
}

TEST_F(LocationTest, RenumberGivesTheSecondOfEqualUidsAFreshOne) {
    test_atom_c* first = add(0, 5);
    test_atom_c* second = add(3, 5);
    test_atom_c* high = add(4, 40);
    add(1, 0);
    location.renumber_atoms(false);
    EXPECT_EQ(location.last_uid, 41u);
    EXPECT_EQ(second->uid(), 5u);
    location.renumber_atoms(true);
    EXPECT_EQ(first->uid(), 5u);
    EXPECT_EQ(second->uid(), 42u);
    EXPECT_EQ(location.find_atom(5), first);
    EXPECT_EQ(location.find_atom(42), second);
    EXPECT_EQ(location.find_atom(40), high);
}

TEST_F(LocationTest, ReserveUid) {
    location.last_uid = 10;
    location.reserve_uid(10);
    EXPECT_EQ(location.last_uid, 10u);
    EXPECT_EQ(location.new_uid(), 11u);
    location.reserve_uid(20);
    EXPECT_EQ(location.last_uid, 21u);
}

TEST_F(LocationTest, RenewUidRekeysTheMap) {
    test_atom_c* a = add(0, 3);
    location.last_uid = 9;
    a->renew_uid();
    EXPECT_EQ(a->uid(), 10u);
    EXPECT_EQ(location.find_atom(3), nullptr);
    EXPECT_EQ(location.find_atom(10), a);
}

TEST_F(LocationTest, BoxListPurgesDeadUnitsAndRefusesDuplicates) {
    auto u1 = std::make_unique<logic_unit_c>(nullptr);
    auto u2 = std::make_unique<logic_unit_c>(nullptr);
    location.add_box(u1.get(), true);
    location.add_box(u1.get(), true);
    location.add_box(u2.get(), false);
    EXPECT_EQ(location.box_count(), 2u);
    u1.reset();
    EXPECT_EQ(location.box_unit(0), nullptr);
    location.add_box(u2.get(), true);
    EXPECT_EQ(location.box_count(), 1u);
    EXPECT_EQ(location.box_unit(0), u2.get());
    EXPECT_EQ(location.box_unit(5), nullptr);
}

TEST_F(LocationTest, UpdateAtomsReachesEveryAtom) {
    test_atom_c* a = add(0, 1);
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
    atom->activate(ATOM_REASON_ANIMATION);
    servlib::hook_s watch(atom);
    doomed.reset();
    EXPECT_EQ(watch.get<atom_c>(), nullptr);
}

}  // namespace
