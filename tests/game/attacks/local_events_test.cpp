// The "Attack" set's deferred changes: the events' report names, queued
// copies that hold references of their own, units and atoms gone before
// their event runs, and what each event changes.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/servlib/storage/storage.h"
#include "game/arena/chesscell.h"
#include "game/atoms/atom.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/attacks/attack_local_events.h"
#include "game/attacks/storage_variant.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

namespace le = attack_local_events;

// Runs deferred events by hand rather than through the arena's queue: a test builds an event,
// calls execute with the arena and looks at the unit, cell or storage folder it should have
// changed. An event is built either from its arguments, as a prototype, or from a start time and a
// prototype, as a queued copy. Prototypes, atoms and units are destroyed in between on purpose, so
// an event may rely only on what it holds itself.
class LocalEventsTest : public matest::MoveAttackTest {};

TEST_F(LocalEventsTest, EachEventIsNamedAfterItsFunction) {
    matest::unit_s u = unit(1, 33);
    // These events are only asked for their names and never executed, so the null folder given to
    // val_store is not written to.
    const std::unique_ptr<move_event_s> events[] = {
        std::make_unique<le::hero_change_item_count::move_event_temp_s>("money", 5),
        std::make_unique<le::act_hp::move_event_temp_s>(u.client, 3),
        std::make_unique<le::val_store::move_event_temp_s>(nullptr, storage_variant_c("v")),
        std::make_unique<le::loot_it::move_event_temp_s>("chest"),
    };
    EXPECT_STREQ(events[0]->class_name(),
                 "move_event_s in scripted_attack_framework_s::LUAFN_hero_change_item_count::move_event_temp_s::dtag");
    EXPECT_STREQ(events[1]->class_name(), "move_event_s in scripted_attack_framework_s::LUAFN_act_hp::move_event_temp_s::dtag");
    EXPECT_STREQ(events[2]->class_name(),
                 "move_event_s in scripted_attack_framework_s::LUAFN_val_store::move_event_temp_s::dtag");
    EXPECT_STREQ(events[3]->class_name(),
                 "move_event_s in scripted_attack_framework_s::LUAFN_loot_it::move_event_temp_s::dtag");
}

TEST_F(LocalEventsTest, AQueuedCopyOutlivesItsPrototypeAndAGoneUnitLeavesItNothing) {
    matest::unit_s u = unit(1, 33);
    std::unique_ptr<le::act_hp::move_event_temp_s> copy;
    {
        le::act_hp::move_event_temp_s prototype(u.client, 0);
        // The prototype dies at the closing brace, before the copy runs, so a copy that merely
        // pointed back at it would read a destroyed object.
        copy = std::make_unique<le::act_hp::move_event_temp_s>(0.5f, prototype);
    }
    EXPECT_FLOAT_EQ(copy->start, 0.5f);
    copy->execute(arena.get());
    EXPECT_EQ(u.block->top_health, 0);  // 0 is a value like any other

    // Atoms and units held by hook: once gone, the events act on nothing.
    auto owned = std::make_unique<boardtest::board_atom_c>(CELL_ATOM_CHESSPIECE, 2);
    // The atom owns its client, so resetting the atom below destroys both and leaves gone and
    // gone_client dangling; from then on only the events' own hooks may be asked.
    owned->set_client(std::make_unique<client_chesspiece_c>(owned.get()));
    atom_c* gone = owned.get();
    auto* gone_client = static_cast<client_arena_actor_c*>(gone->client());
    le::act_fadeout::move_event_temp_s fade(gone, 1.0f, 0.0f, 1.0f);
    le::act_nodraw::move_event_temp_s hide(gone_client, true);
    le::log::move_event_temp_s line(gone, "text", gone_client);
    le::act_fadeout::move_event_temp_s fade_copy(0.25f, fade);
    owned.reset();
    for (move_event_s* e : std::initializer_list<move_event_s*>{&fade, &hide, &line, &fade_copy}) e->execute(arena.get());
    EXPECT_EQ(fade_copy.atom.get<atom_c>(), nullptr);
}

TEST_F(LocalEventsTest, AFadeOfNoDurationEndsInAThousandthOfASecond) {
    matest::unit_s u = unit(1, 33);
    for (const float duration : {0.0f, 1.0f}) {
        // Both rounds use the same atom and the first leaves it at alpha 0, so the second fade
        // must set its starting value of 1 itself. One frame of 0.001 s completes the fade of
        // duration 0, while the one-second fade has covered a thousandth of its way and is still
        // near 0.999 of full alpha.
        le::act_fadeout::move_event_temp_s fade(u.atom, 1.0f, 0.0f, duration);
        fade.execute(arena.get());
        core->frame_dt = 0.001;
        u.atom->apply_mutators();
        if (duration == 0.0f)
            EXPECT_EQ(u.atom->get_alpha(), 0);
        else
            EXPECT_GT(u.atom->get_alpha(), 250);
    }
}

TEST_F(LocalEventsTest, StoredValuesReplaceTheirNamesakeAndTrapsAreLaid) {
    servlib::storage_folder_c folder;
    storage_variant_c first("hits");
    first.set_text("one");
    storage_variant_c second("hits");
    second.set_text("two");
    le::val_store::move_event_temp_s a(&folder, first);
    le::val_store::move_event_temp_s b_prototype(&folder, second);
    le::val_store::move_event_temp_s b(1.0f, b_prototype);
    a.execute(arena.get());
    b.execute(arena.get());
    ASSERT_NE(folder.find_item("hits"), nullptr);
    // The count proves the replacement: the lookup alone could also succeed with both values in
    // the folder.
    EXPECT_EQ(folder.count(), 1u);
    EXPECT_STREQ(folder.find_item("hits")->get_str().c_str(), "two");

    // A trap gone before its event is not laid; a live one is.
    atom_c* trap = atoms.make(CELL_ATOM_PAWN, 2, 0);
    le::cell_set_trap::move_event_temp_s lay(cell(35), trap);
    lay.execute(arena.get());
    EXPECT_EQ(cell(35)->trap, trap);
    auto other = std::make_unique<boardtest::board_atom_c>(CELL_ATOM_PAWN, 2);
    le::cell_set_trap::move_event_temp_s lay_gone(cell(35), other.get());
    other.reset();
    // The cell keeps the first trap, so an event whose atom is gone writes neither a dangling
    // pointer nor null.
    lay_gone.execute(arena.get());
    EXPECT_EQ(cell(35)->trap, trap);
}

}  // namespace
