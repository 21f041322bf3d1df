// ASSIGN_DLG: the four modes over the session's trees and actors, clearing
// a unit's own actor, and the storage form.
#include "game/actions/dialog_actions.h"

#include "game/core/game_ui_port.h"
#include "game/logic/actor.h"
#include "game/scenario/chat.h"

#include "tests/game/actions/actions_fixture.h"

namespace {

using servlib::storage_folder_c;

class dialog_test_session_c final : public session_port_c {
public:
    actor_list_c* actors() override { return &actor_list; }
    actor_list_c actor_list;
};

// The action finds its actors through the session and its trees through the port, so both are
// filled here. The session list holds actors 1 and 2 only.
class DialogActionsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        auto made = std::make_unique<dialog_test_session_c>();
        dialog_session = made.get();
        core->session = std::move(made);
        // Assigning the new session destroyed the one the base fixture had made, so its pointer is
        // cleared. The raw dialog_session was taken before the move and stays good while core
        // keeps the object.
        session = nullptr;
        for (std::uint32_t id : {1u, 2u}) dialog_session->actor_list.push_back(std::make_unique<actor_c>(id));
        // Trees 10, 11, 12 belong to actor 1, tree 20 to actor 2, tree 30 to
        // no actor the session has.
        for (auto [tree, actor] : {std::pair{10u, 1u}, {11u, 1u}, {12u, 1u}, {20u, 2u}, {30u, 9u}}) {
            auto chat = std::make_unique<chat_c>();
            chat->id = tree;
            chat->actor = actor;
            chats.push_back(std::move(chat));
        }
        port.chat_list = &chats;
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetGameUiExists(false);
        // The list is a member of this fixture, so the port must let go of it before the fixture
        // is gone.
        port.chat_list = nullptr;
        actions_test_c::TearDown();
    }
    // The result is dereferenced unchecked, so only ids 1 and 2 may be asked for.
    actor_c& actor(std::uint32_t id) { return *actor_c::find_by_id(dialog_session->actor_list, id); }
    // Only the re-evaluate bit is removed; the rest of the flags word, which also carries the
    // actor's state, is kept.
    void clear_changed() {
        for (auto& a : dialog_session->actor_list) a->set_flags(a->flags() & ~actor_c::kReevaluate);
    }
    bool changed(std::uint32_t id) { return (actor(id).flags() & actor_c::kReevaluate) != 0; }
    void run(std::uint32_t mode, std::vector<std::uint32_t> ids, logic_unit_c* self = nullptr) {
        logic_action_assign_dialog_c action;
        action.mode = mode;
        action.dialogs = std::move(ids);
        la_execute_params_s params;
        params.self = self;
        action.execute(params);
    }

    dialog_test_session_c* dialog_session = nullptr;
    chat_list_c chats;
};

// No self is passed, so the actor to change is found from each tree's owner. Mode 0 adds, 1
// replaces, 2 removes and 3 empties. Repeats are dropped: {11, 10, 11} becomes {11, 10}.
TEST_F(DialogActionsTest, ModesOverTheActorsLists) {
    const struct {
        std::uint32_t mode;
        std::vector<std::uint32_t> before;
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> after;
        bool flagged;
    } cases[] = {
        {1, {12, 99}, {10, 11}, {10, 11}, true},      // emptied once, then both in order
        {1, {}, {11, 10, 11}, {11, 10}, true},
        {0, {10}, {10}, {10}, true},                  // present: unchanged, still flagged
        {0, {10}, {11}, {10, 11}, true},
        {2, {10, 11, 12}, {10}, {12, 11}, true},      // the last takes the removed one's place
        {2, {10, 11}, {12}, {10, 11}, false},         // absent: nothing
        {3, {10, 11}, {12}, {}, true},
        {0, {}, {30, 77}, {}, false},                 // no such actor / no such tree: skipped
        {4, {10}, {11}, {10}, false},                 // no such mode
    };
    for (const auto& c : cases) {
        actor(1).set_chats(c.before);
        // Done after the list is set and before the run, so that the flag seen afterwards can only
        // come from the action.
        clear_changed();
        run(c.mode, c.ids);
        EXPECT_EQ(actor(1).chats(), c.after) << "mode " << c.mode;
        EXPECT_EQ(changed(1), c.flagged) << "mode " << c.mode;
        EXPECT_FALSE(changed(2));
    }
    // Without the game UI nothing changes.
    SetGameUiExists(false);
    actor(1).set_chats({});
    run(0, {10});
    EXPECT_TRUE(actor(1).chats().empty());
}

TEST_F(DialogActionsTest, ClearWithoutIdsEmptiesTheUnitsOwnActor) {
    logic_unit_c* unit = add_unit("npc");
    // The disabled actor is put first on purpose: the action has to skip it and empty actor 1,
    // leaving the list of actor 2 alone.
    unit->add_actor(2, false);
    unit->add_actor(1, true);  // the first enabled actor
    actor(1).set_chats({10, 11});
    actor(2).set_chats({20});
    test_client_s walking;
    walking.flags = 0x200;
    bind(unit, walking);
    clear_changed();
    run(3, {}, unit);
    EXPECT_TRUE(actor(1).chats().empty());
    EXPECT_TRUE(changed(1));
    EXPECT_EQ(actor(2).chats(), (std::vector<std::uint32_t>{20}));
    EXPECT_TRUE(unit->test_flags(1)) << "a walking client's unit stops offering its talk";

    // A unit whose client does not walk keeps its flags; no self: nothing.
    logic_unit_c* still = add_unit("statue");
    still->add_actor(2, true);
    test_client_s standing;
    bind(still, standing);
    run(3, {}, still);
    EXPECT_TRUE(actor(2).chats().empty());
    EXPECT_FALSE(still->test_flags(1));
    // The list is refilled so that a run without a unit would have something to lose.
    actor(2).set_chats({20});
    run(3, {}, nullptr);
    EXPECT_EQ(actor(2).chats(), (std::vector<std::uint32_t>{20}));
}

TEST_F(DialogActionsTest, StorageForm) {
    // "b" gives the list by child names; "u" replaces it; whole words only.
    storage_folder_c folder("ASSIGN_DLG");
    auto* b = new storage_folder_c("b");
    for (const char* name : {"12", "x", "7"}) b->add(new servlib::storage_uint_c(name, 0));
    folder.add(b);
    logic_action_assign_dialog_c from_names;
    from_names.load(folder);
    // A name that is no number is not skipped but becomes 0, so the list keeps one entry per
    // child. A missing "a" leaves mode 0.
    EXPECT_EQ(from_names.dialogs, (std::vector<std::uint32_t>{12, 0, 7}));
    EXPECT_EQ(from_names.mode, 0u);

    // Words are four bytes, lowest first: 5, then 6 + 1 * 256 = 262. The ninth byte does not fill
    // a word and is dropped.
    const unsigned char words[] = {5, 0, 0, 0, 6, 1, 0, 0, 9};
    folder.add(new servlib::storage_file_c("u", words, sizeof words));
    folder.add(new servlib::storage_uint_c("a", 2));
    logic_action_assign_dialog_c from_words;
    from_words.load(folder);
    EXPECT_EQ(from_words.dialogs, (std::vector<std::uint32_t>{5, 262}));
    EXPECT_EQ(from_words.mode, 2u);
    auto saved = from_words.save();
    // Only "u" and "a" are written, in that order. The "b" form is read but not saved, so a folder
    // that used it comes back in the other form.
    ASSERT_EQ(saved->count(), 2u);
    EXPECT_EQ(saved->get(0)->name(), servlib::storage_name_t("u"));
    auto again = logic_action_c::create("ASSIGN_DLG");
    ASSERT_NE(again, nullptr);
    again->load(*saved);
    EXPECT_TRUE(again->save()->equals(*saved));
    EXPECT_EQ(action_tree_bytes(*again->save()), action_tree_bytes(*saved));

    logic_action_assign_dialog_c empty;
    empty.mode = 3;
    saved = empty.save();
    // An empty list writes no "u" at all, leaving the mode as the single item.
    ASSERT_EQ(saved->count(), 1u);
    EXPECT_EQ(saved->get_uint("a"), 3u);
}

}  // namespace
