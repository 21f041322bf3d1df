// The box atom: the pointer cycle, takes in both modes with their texts,
// locks and messages, confirming the message box, digging out, buried and
// offline boxes, minimap marks and the record.
#include <gtest/gtest.h>

#include "game/atoms/atom_box.h"
#include "game/atoms/client_map_objects.h"
#include "game/location/escape_handler.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/atoms/arena_atom_fixture.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

// Every lock and release of the location switch, in order.
std::string g_box_test_locks;
// The lock switch is handed a plain function, which can't reach the fixture, so the log is a
// namespace variable. "LRR" reads as one lock followed by two releases.
void box_test_lock(bool locked) { g_box_test_locks += locked ? "L" : "R"; }

// Shared ground for the box tests. make() builds a box and leaves its logic unit in unit,
// end_animation() moves it on, and the tests read the results from playing(), the lock log, the ui
// records and queued(). The logic server and the ui records outlive a single box, so tests that
// loop over cases and check them reset them by hand.
class AtomBoxTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        SetGameUiExists(true);
        g_box_test_locks.clear();
        // Installed after the log is cleared, so a test starts from an empty string.
        set_location_lock_switch(&box_test_lock);
    }
    void TearDown() override {
        // The switch goes first, so that locks changed during the rest of the teardown no longer
        // reach the log.
        set_location_lock_switch(nullptr);
        ModuleLogicServer_c::destroy();
        MapKindTest::TearDown();
    }
    // A box with the named animations (each 5 frames: it ends after two
    // steps), a logic unit unless without_unit, "selfdestruct" when vanish.
    atom_box_c* make(std::vector<std::string> animations, bool with_unit = true, bool vanish = false,
                     const char* definition_name = nullptr, bool started = true) {
        std::vector<std::pair<std::string, std::string>> files;
        // The names alone decide which branches a box can take: an animation left out here is how
        // a test gets a box "without take" or "without finish".
        for (const std::string& name : animations) files.emplace_back(name, "open.bsa");
        servlib::storage_folder_c* main = nullptr;
        // By default the name comes from the uid counter, so boxes don't share a definition. The
        // record test passes a fixed name instead, because its two boxes must match byte for byte
        // when saved.
        const std::string name = definition_name != nullptr ? definition_name : "box" + std::to_string(uids + 1);
        servlib::storage_folder_c* definition = define(name.c_str(), "box", files, &main);
        // Added before the box is constructed, since the constructor is given the definition.
        if (vanish) main->add(new servlib::storage_int_c("selfdestruct", 1));
        atom_box_c* box = keep(new atom_box_c(params(definition)), name.c_str());
        // The registry owns the new unit; unit is a plain pointer to the one made last. A box made
        // without a unit leaves the pointer as it was, so it may still name the unit of an earlier
        // box.
        if (with_unit) {
            unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, ("boxunit" + std::to_string(uids)).c_str()));
            client(box).unit = unit;
        }
        // Left out when a record is to be loaded into a box that has not started yet.
        if (started) box->start(0);
        return box;
    }
    // The cast is unchecked and holds only while the box has its own kind of client. Don't call
    // this after set_client() has put in another class.
    static client_box_c& client(atom_box_c* box) { return *static_cast<client_box_c*>(box->client()); }
    // Ends the playing animation (all test animations end after two steps).
    static void end_animation(atom_box_c* box) { steps(*box, 2); }
    // The queued game messages as "NAME parameter".
    static std::vector<std::string> queued() {
        std::vector<std::string> out;
        // existing() can return null, for example after destroy() when nothing has been posted
        // since. That counts as an empty queue, so a test can expect "no messages" whether or not
        // a server exists.
        ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
        if (server == nullptr) return out;
        msg_pool_c& pool = server->messages();
        servlib::storage_folder_c folder("q");
        // The queue is read through its saved form: one subfolder per message, with the message's
        // name under "msg" and its parameter under "par".
        pool.save_queue(pool.current(), folder);
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const auto* m = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            out.push_back(std::string(m->get_str("msg").c_str()) + " " + std::to_string(m->get_uint("par")));
        }
        return out;
    }
    // Builds an expected entry in the same form as queued(), so the two lists compare as plain
    // strings: the message's name, a space and the number, as in "NAME 4" for parameter 4.
    static std::string named(std::uint32_t id, std::uint32_t parameter) {
        return std::string(msg_name(id)) + " " + std::to_string(parameter);
    }
    logic_unit_c* unit = nullptr;
};

TEST_F(AtomBoxTest, ThePointerCycleFollowsInAndOutEvenWhileAnimationsPlay) {
    // Each step: '+' cursor_on, '-' cursor_off, 'e' the playing animation
    // ends; the animation playing after each step.
    struct case_s {
        const char* what;
        const char* script;
        std::vector<std::string> playing;
    };
    // A pointer change during charge or release doesn't cut the animation short; it is remembered
    // and acted on when the animation ends. In "+-+e" the second '+' cancels the waiting release,
    // so the end of charge leads to cursor. In "+e-+ee" the '+' comes during release, so charge
    // follows it.
    const case_s cases[] = {
        {"in, cursor loops, out", "+ee-e", {"charge", "cursor", "cursor", "release", "idle"}},
        {"out while charge plays: release follows charge", "+-ee", {"charge", "charge", "release", "idle"}},
        {"in and out while charge plays twice: the last counts", "+-+e", {"charge", "charge", "charge", "cursor"}},
        {"out and back in while release plays: charge follows release",
         "+e-+ee",
         {"charge", "cursor", "release", "release", "charge", "cursor"}},
        {"out while idle changes nothing", "-e", {"idle", "idle"}},
    };
    for (const case_s& c : cases) {
        // A new box per case, so each script starts from idle with no change waiting.
        atom_box_c* box = make({"charge", "cursor", "release"});
        std::vector<std::string> seen;
        for (const char* s = c.script; *s != 0; ++s) {
            if (*s == '+') box->cursor_on();
            if (*s == '-') box->cursor_off();
            if (*s == 'e') end_animation(box);
            // Recorded after every character, so seen has as many entries as the script: "+ee-e"
            // gives five.
            seen.push_back(playing(*box));
        }
        EXPECT_EQ(seen, c.playing) << c.what;
        // Both bits must be used up by the end of the script. One left set would start another
        // charge or release at a later animation end.
        EXPECT_EQ(box->flags & (ATOM_BOX_CHARGE_PENDING | ATOM_BOX_RELEASE_PENDING), 0u) << c.what;
    }
}

TEST_F(AtomBoxTest, TakesRunTheirAnimationsTextsLocksAndMessages) {
    struct case_s {
        const char* what;
        std::vector<std::string> animations;
        bool message_box;
        bool vanish;
        std::int32_t event;
        // After take, after the first end, after the second end.
        std::vector<std::string> playing;
        const char* locks;  // after the whole take
        std::size_t ffos;
        std::size_t boxes;
        std::vector<std::string> messages;
    };
    const std::string removal = named(MSG_REMOVING, 0);
    // The lock strings show how the modes differ. Text mode gives one release more when there is a
    // take animation: "LRRR" against "LRR". Message mode gives a single release, and since this
    // test never answers the message box, that release doesn't come from confirming it.
    const case_s cases[] = {
        {"text mode with take and finish", {"take", "finish", "empty"}, false, false, -1,
         {"take", "finish", "empty"}, "LRRR", 1, 0, {}},
        {"message mode with take and finish", {"take", "finish", "empty"}, true, false, 5,
         {"take", "finish", "empty"}, "LR", 0, 1, {}},
        {"text mode without take", {"finish", "empty"}, false, false, -1, {"finish", "empty", "empty"}, "LRR", 1, 0, {}},
        {"message mode without take or finish finishes at once", {"empty"}, true, true, -1,
         {"empty", "empty", "empty"}, "LR", 0, 1, {removal}},
        {"a vanishing box posts its removal when finish ends", {"take", "finish", "empty"}, false, true, -1,
         {"take", "finish", "empty"}, "LRRR", 1, 0, {removal}},
    };
    for (const case_s& c : cases) {
        // The log, the ui records and the message queue carry over between cases; without these
        // resets the counts below would add up from row to row.
        g_box_test_locks.clear();
        ui->ffos.clear();
        ui->boxes.clear();
        ModuleLogicServer_c::destroy();
        atom_box_c* box = make(c.animations, true, c.vanish);
        // Set before take(), because a unit without this variable yields a placeholder text
        // instead.
        set_unit_var(unit, "taken", "gold");
        box->take(c.message_box, c.event);
        // The first entry is taken before any step, so it shows what take() itself started. A box
        // with only "empty" already shows it here: with no take or finish to wait for, the whole
        // take runs inside the call.
        std::vector<std::string> seen{playing(*box)};
        end_animation(box);
        seen.push_back(playing(*box));
        end_animation(box);
        seen.push_back(playing(*box));
        EXPECT_EQ(seen, c.playing) << c.what;
        EXPECT_EQ(g_box_test_locks, c.locks) << c.what;
        EXPECT_EQ(ui->ffos.size(), c.ffos) << c.what;
        EXPECT_EQ(ui->boxes.size(), c.boxes) << c.what;
        EXPECT_EQ(queued(), c.messages) << c.what;
        // A pending bit left behind would make a later animation end run part of the take again.
        EXPECT_EQ(box->box_state & (BOX_TAKE_PENDING | BOX_FINISH_PENDING), 0u) << c.what;
        EXPECT_EQ((box->box_state & BOX_MESSAGE_MODE) != 0, c.message_box) << c.what;
        if (c.vanish) {
            EXPECT_EQ(client(box).flags & CLIENT_DISABLED, CLIENT_DISABLED) << c.what;
        }
        // A message mode take uses up its event: the row that passes 5 must end with -1, so that a
        // later take can't post it again.
        if (c.message_box) {
            EXPECT_EQ(box->custom_event, -1) << c.what;
        }
    }
}

TEST_F(AtomBoxTest, TheFlyingTextAndTheMessageTextFollowTheUnitsVariables) {
    config().add_block(u"templates")->add_par(u"taken_ffo", u"<ffo>");
    config().get_block(u"templates")->add_par(u"taken_mb", u"<mb>");
    config().add_block(u"labels")->add_par(u"noplaceforunit", u"no place");
    struct case_s {
        const char* what;
        std::vector<std::pair<const char*, const char*>> vars;
        const char* flying;
        const char* message;
    };
    // The two texts draw on different variables. takenffo and ctaken change the flying text only;
    // usentm and ntaken change the message only. For usentm both "1" and "2" switch over, while
    // "0" counts as off. With the switch on and no ntaken, the message falls back to the label
    // noplaceforunit, here "no place".
    const case_s cases[] = {
        {"no texts", {}, "[LOGIC UNIT OF THIS BOX HAS NO \"TAKEN\" VARIABLE]",
         "[LOGIC UNIT OF THIS BOX HAS NO \"taken\" VARIABLE WITH TEXT]"},
        {"taken only", {{"taken", "gold"}}, "gold", "gold"},
        {"takenffo wins for the flying text", {{"taken", "gold"}, {"takenffo", "coins"}}, "coins", "gold"},
        {"ctaken and a space in front", {{"taken", "gold"}, {"ctaken", "You got"}}, "You got gold", "gold"},
        {"nobox: nothing", {{"taken", "gold"}, {"nobox", "true"}}, "", ""},
        {"usentm with ntaken", {{"taken", "gold"}, {"ntaken", "full"}, {"usentm", "1"}}, "gold", "full"},
        {"usentm without ntaken", {{"taken", "gold"}, {"usentm", "2"}}, "gold", "no place"},
        {"usentm 0 keeps taken", {{"taken", "gold"}, {"usentm", "0"}}, "gold", "gold"},
    };
    for (const case_s& c : cases) {
        // A new box brings a new unit, so variables from one row can't leak into the next.
        atom_box_c* box = make({});
        for (const auto& [name, value] : c.vars) set_unit_var(unit, name, value);
        auto narrow = [](const std::u16string& text) { return game_ui_c::narrow(text.c_str()); };
        // The templates frame the value: without a language table the
        // value stands alone, which is what these cases read.
        EXPECT_EQ(narrow(box->taken_text()), c.flying) << c.what;
        EXPECT_EQ(narrow(box->taken_message_text()), c.message) << c.what;
    }
    // With no unit there are no variables to look up, and both functions return the same
    // placeholder rather than failing.
    atom_box_c* lone = make({}, false);
    EXPECT_EQ(game_ui_c::narrow(lone->taken_text().c_str()), "[THIS BOX HAS NO LOGIC UNIT]");
    EXPECT_EQ(game_ui_c::narrow(lone->taken_message_text().c_str()), "[THIS BOX HAS NO LOGIC UNIT]");
}

TEST_F(AtomBoxTest, TheFlyingTextIsShownOnceAtTheBoxTop) {
    atom_box_c* box = make({"take", "finish"});
    set_unit_var(unit, "taken", "gold");
    box->take(false, -1);
    end_animation(box);
    // The second end closes "finish". The list below must still hold exactly one text, so neither
    // end may show it twice.
    end_animation(box);
    ASSERT_EQ(ui->ffos, std::vector<std::string>{"10 FFO_FLYING_UP_TEXT ffo_config: gold"});
    float bbox[8];
    box->get_bbox(bbox);
    // The eight floats are two corners of four, so index 5 is the y of the second corner, the top
    // of the box.
    EXPECT_FLOAT_EQ(ui->ffo_height, bbox[5]);
}

TEST_F(AtomBoxTest, ANoboxUnitShowsNothingAndReleasesTheLockWhenFinishEnds) {
    atom_box_c* box = make({"finish"});
    set_unit_var(unit, "nobox", "1");
    // Message mode is asked for, but nobox suppresses the box. No confirmation can follow, so the
    // lock has to be released by the end of "finish"; otherwise the location would stay locked.
    box->take(true, 3);
    EXPECT_EQ(g_box_test_locks, "L");
    EXPECT_TRUE(ui->boxes.empty());
    end_animation(box);
    EXPECT_EQ(g_box_test_locks, "LR");
    EXPECT_TRUE(ui->ffos.empty());
}

TEST_F(AtomBoxTest, ConfirmingTheMessageBoxReleasesAndTellsALiveUnit) {
    struct case_s {
        const char* what;
        std::int32_t event;
        bool dead;
        std::vector<std::string> messages;
        const char* locks;
    };
    // Confirming posts the logic event first and the custom event second. Only -1 means no custom
    // event, so 0 is a real one and must be posted. With a dead unit neither message is posted and
    // the lock log stays at "L".
    const case_s cases[] = {
        {"with a custom event", 4, false, {named(MSG_LOGIC_EVENT, 10), named(MSG_CUSTOM_EVENT, 4)}, "LR"},
        {"custom event 0 is posted", 0, false, {named(MSG_LOGIC_EVENT, 10), named(MSG_CUSTOM_EVENT, 0)}, "LR"},
        {"without a custom event", -1, false, {named(MSG_LOGIC_EVENT, 10)}, "LR"},
        {"a dead unit gets nothing", 4, true, {}, "L"},
    };
    for (const case_s& c : cases) {
        ModuleLogicServer_c::destroy();
        ui->boxes.clear();
        atom_box_c* box = make({"take"});
        set_unit_var(unit, "taken", "gold");
        box->take(true, c.event);
        end_animation(box);  // the message box waits for the end of "take"
        ASSERT_EQ(ui->boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui->boxes[0], "taken/64/" + std::string(unit->name().c_str()) + ": gold") << c.what;
        // Overwrites what the take logged, so that the comparison below shows only what confirming
        // adds.
        g_box_test_locks = "L";
        // Marked as removed after the message box is up, the way a unit can go away while the
        // player has yet to answer.
        if (c.dead) unit->set_flags(unit->flags() | logic_unit_c::kRemoved);
        ASSERT_NE(ui->confirm, nullptr) << c.what;
        EXPECT_FALSE(ui->confirm->answer()) << c.what;
        EXPECT_EQ(queued(), c.messages) << c.what;
        EXPECT_EQ(g_box_test_locks, c.locks) << c.what;
    }
}

TEST_F(AtomBoxTest, ATakeOnTheArenaShowsNoMessageBox) {
    atom_box_c* box = make({});
    set_unit_var(unit, "taken", "gold");
    // This flag overrides the message mode asked for in take(). The box has no animations, so the
    // take completes inside the call, and the log is the same "LRR" as for a text mode take
    // without "take".
    box->flags |= ATOM_BOX_TAKEN_ON_ARENA;
    box->take(true, 2);
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(g_box_test_locks, "LRR");
}

TEST_F(AtomBoxTest, DiggingOutUnburiesAnnouncesAndReleases) {
    for (const bool with_digout : {true, false}) {
        ModuleLogicServer_c::destroy();
        g_box_test_locks.clear();
        atom_box_c* box = make(with_digout ? std::vector<std::string>{"digout"} : std::vector<std::string>{});
        // Must be set before add_to_world(), which looks at it to keep the box out.
        unit->set_flags(BOX_UNIT_BURIED, true);
        box->add_to_world(nullptr);
        EXPECT_EQ(box->flags & ATOM_IN_WORLD, 0u) << "a buried box stays out of the world";
        const float spot[4] = {3.0f, 0.0f, 4.0f, 1.0f};
        // Compared as a difference, because the counter keeps its value from the first pass of the
        // loop to the second.
        const std::int32_t before = ui->stat_get("treasure_digged_out");
        box->dig_out(spot);
        EXPECT_FALSE(unit->test_flags(BOX_UNIT_BURIED));
        EXPECT_NE(box->flags & ATOM_IN_WORLD, 0u);
        float here[4];
        box->get_position(here);
        EXPECT_FLOAT_EQ(here[0], 3.0f);
        EXPECT_FLOAT_EQ(here[2], 4.0f);
        EXPECT_EQ(client(box).flags & CLIENT_DISABLED, CLIENT_DISABLED);
        // With a "digout" animation, the release and the logic event wait until it ends. Without
        // one, dig_out() does both before it returns, so the checks after this block hold with no
        // step taken.
        if (with_digout) {
            EXPECT_EQ(playing(*box), "digout");
            EXPECT_EQ(g_box_test_locks, "L");
            EXPECT_TRUE(queued().empty());
            end_animation(box);
        }
        EXPECT_EQ(playing(*box), "idle") << with_digout;
        EXPECT_EQ(g_box_test_locks, "LR") << with_digout;
        EXPECT_EQ(ui->stat_get("treasure_digged_out"), before + 1) << with_digout;
        EXPECT_EQ(queued(), std::vector<std::string>{named(MSG_LOGIC_EVENT, 11)}) << with_digout;
    }
}

TEST_F(AtomBoxTest, ABoxEmbryosSpawnOnlyClearsTheInteractionBit) {
    atom_box_c* box = make({});
    // The bit swallows one add_to_world() call: the first call clears it and leaves the box out,
    // and the second, finding it clear, adds the box.
    core->interaction_flags |= CORE_INTERACTION_BOX_SPAWN;
    box->add_to_world(nullptr);
    EXPECT_EQ(box->flags & ATOM_IN_WORLD, 0u);
    EXPECT_EQ(core->interaction_flags & CORE_INTERACTION_BOX_SPAWN, 0u);
    box->add_to_world(nullptr);
    EXPECT_NE(box->flags & ATOM_IN_WORLD, 0u);
}

TEST_F(AtomBoxTest, CursorNamesAndMinimapMarks) {
    atom_box_c* box = make({});
    EXPECT_STREQ(box->get_cursor_name().c_str(), "take");
    box->cursor = servlib::str_c("grab");
    EXPECT_STREQ(box->get_cursor_name().c_str(), "grab");
    box->refresh_minimap_mark();
    EXPECT_EQ(box->mark_kind, MINIMAP_KIND_ITEM);
    EXPECT_EQ(box->mark_size, MINIMAP_SIZE_ITEM);
    // The flags are tried one at a time, since either alone must turn the mark off. Clearing the
    // flag and refreshing has to bring the item mark back.
    for (const std::uint32_t flag : {BOX_UNIT_TAKEN, BOX_UNIT_BURIED}) {
        unit->set_flags(flag, true);
        box->refresh_minimap_mark();
        EXPECT_EQ(box->mark_kind, MINIMAP_OFF) << flag;
        EXPECT_EQ(box->mark_size, MINIMAP_OFF) << flag;
        unit->set_flags(flag, false);
        box->refresh_minimap_mark();
        EXPECT_EQ(box->mark_kind, MINIMAP_KIND_ITEM) << flag;
    }
    // The box still has its own cursor "grab" here, so this also shows that "nopath" for a taken
    // box wins over it.
    unit->set_flags(BOX_UNIT_TAKEN, true);
    EXPECT_STREQ(box->get_cursor_name().c_str(), "nopath");
}

TEST_F(AtomBoxTest, OfflineBoxesHideSkipTheirStepAndComeBack) {
    atom_box_c* box = make({});
    // Cleared first, so that the flag seen after set_offline(true) is known to come from that
    // call.
    client(box).flags &= ~CLIENT_DISABLED;
    EXPECT_TRUE(box->set_offline(true));
    EXPECT_TRUE(box->is_offline());
    EXPECT_NE(box->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(client(box).flags & CLIENT_DISABLED, 0u);
    EXPECT_EQ(box->current()->objectFlags & SceneFlag_Collision, 0u);
    box->cursor_on();  // idle: charge would play, but the step is skipped offline
    const Animation_c* before = box->current_animation();
    // Four steps are twice what a test animation needs to end, so an unchanged animation means the
    // box really stood still.
    steps(*box, 4);
    EXPECT_EQ(box->current_animation(), before);
    // Setting the state the box already has also returns true, and one set_offline(false) is still
    // enough to bring it back.
    EXPECT_TRUE(box->set_offline(true));
    EXPECT_TRUE(box->set_offline(false));
    EXPECT_FALSE(box->is_offline());
    EXPECT_EQ(box->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(client(box).flags & CLIENT_DISABLED, 0u);
    EXPECT_NE(box->current()->objectFlags & SceneFlag_Collision, 0u);
}

TEST_F(AtomBoxTest, TheRecordRoundTripsAndNaoRestoresOfflineOnly) {
    atom_box_c* box = make({"charge"}, true, false, "chest");
    box->box_state = BOX_MESSAGE_MODE | BOX_TAKEN_SHOWN;
    box->custom_event = 7;
    box->set_offline(true);
    servlib::storage_folder_c first("rec");
    ASSERT_TRUE(box->save(nullptr, nullptr, first, 0));
    EXPECT_EQ(first.get_uint("nao", 0), 1u);

    // Same definition name, but no unit and not started, so what the copy shows afterwards comes
    // from load().
    atom_box_c* copy = make({"charge"}, false, false, "chest", false);
    // Loading "nao" hides the copy and drops its collision, but unlike set_offline(true) it must
    // not touch the client; hence the flags are noted before the load.
    const std::uint32_t client_flags = client(copy).flags;
    copy->load(first);
    EXPECT_EQ(copy->box_state, BOX_MESSAGE_MODE | BOX_TAKEN_SHOWN);
    EXPECT_EQ(copy->custom_event, 7);
    EXPECT_TRUE(copy->is_offline());
    EXPECT_NE(copy->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(copy->current()->objectFlags & SceneFlag_Collision, 0u);
    EXPECT_EQ(client(copy).flags, client_flags) << "the client is left as it is";
    servlib::storage_folder_c second("rec");
    const std::uint32_t own_uid = copy->uid();
    // Borrowed for the save only, so that the two records can be compared byte for byte, and put
    // back right after.
    copy->set_uid(box->uid());  // "uid" is the location's key, not the kind's
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    copy->set_uid(own_uid);
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));

    // Items of other kinds read as absent; an online box writes no "nao".
    servlib::storage_folder_c odd("rec");
    odd.add(new servlib::storage_int_c("bp", 3));
    odd.add(new servlib::storage_uint_c("cei", 3));
    odd.add(new servlib::storage_int_c("nao", 1));
    atom_box_c* third = make({}, false);
    // Each item has the right name but the wrong integer type, so load() falls back to zero. For
    // custom_event that means 0, not the -1 that stands for no event.
    third->load(odd);
    EXPECT_EQ(third->box_state, 0u);
    EXPECT_EQ(third->custom_event, 0);
    EXPECT_FALSE(third->is_offline());
    EXPECT_EQ(playing(*third), "idle");
    servlib::storage_folder_c online("rec");
    third->save(nullptr, nullptr, online, 0);
    EXPECT_EQ(online.find_item("nao"), nullptr);
}

TEST_F(AtomBoxTest, AnEmptiedUnitShowsTheBoxOpenWhenBound) {
    struct case_s {
        const char* what;
        std::vector<std::string> animations;
        bool emptied;
        const char* expected;
    };
    // The rows give the order of choice for an emptied unit: "empty" first, then "finish", then
    // nothing at all. A unit that isn't emptied leaves the box in idle even though both animations
    // exist.
    const case_s cases[] = {
        {"emptied: empty", {"empty", "finish"}, true, "empty"},
        {"emptied without empty: finish", {"finish"}, true, "finish"},
        {"emptied without either: no open look (nothing plays)", {}, true, ""},
        {"not emptied", {"empty", "finish"}, false, "idle"},
    };
    for (const case_s& c : cases) {
        atom_box_c* box = make(c.animations);
        // Set before on_logic_unit(), because the look is chosen at the moment of binding.
        unit->set_flags(0x4, c.emptied);
        client(box).on_logic_unit(unit);
        EXPECT_EQ(playing(*box), c.expected) << c.what;
    }
    // A box client on an atom of another kind is fatal once a unit is bound.
    make({});  // its unit
    unit->set_flags(0x4, true);
    worldtest::test_atom_c other(params(nullptr), 5);
    client_box_c stray(&other);
    expect_fatal("NULL pointer conversion", [&] { stray.on_logic_unit(unit); });
}

TEST_F(AtomBoxTest, ABoxOnTheArenaBoardStandsOnItsNearestCell) {
    arenatest::arena_c board;
    // Replaces the fixture's arena with a local board that records calls. The port must be set
    // back before the test returns, since the board is gone after that.
    set_arena_port(&board);
    location->flags |= LOCATION_ARENA;
    struct case_s {
        const char* what;
        bool buried;
        bool refresh;  // refresh_in_world, else add_to_world
        const char* log;
    };
    const case_s cases[] = {
        {"added to the world", false, false, "set cell 1; release"},
        {"refreshed in the world", false, true, "set cell 1; release"},
        {"a buried box is not added", true, false, ""},
    };
    for (const case_s& c : cases) {
        // New cells for each case also drop the atom the last case put there. The box stands at x
        // 4, z 0.5: about 1.1 from the cell at 5 and about 4.0 from the one at 0, so cell 1 is the
        // nearest.
        board.cells = {arenatest::arena_c::cell_s{0.0f, 0.0f}, arenatest::arena_c::cell_s{5.0f, 0.0f}};
        board.log.clear();
        atom_box_c* box = make({});
        const float spot[3] = {4.0f, 0.0f, 0.5f};
        box->set_transform_parts(1, spot, 1.0f, 0.0f, 0.0f, 0.0f);
        box->flags |= ATOM_ON_BOARD;
        // Goes before either call, since a buried box must leave the board's log empty and its
        // cell free.
        unit->set_flags(BOX_UNIT_BURIED, c.buried);
        if (c.refresh)
            box->refresh_in_world();
        else
            box->add_to_world(nullptr);
        EXPECT_EQ(board.joined(), c.log) << c.what;
        EXPECT_EQ(board.cells[1].atom, c.buried ? nullptr : box) << c.what;
        EXPECT_EQ(board.board_changed, 0) << c.what << ": only pieces and pawns mark the board changed";
    }
    location->flags &= ~LOCATION_ARENA;
    set_arena_port(&arena);
}

// The least an owner needs to offer for location data to be built: fixed values, so that every run
// is the same.
class box_data_owner_c final : public location_data_owner_c {
public:
    std::uint32_t list_handle() const override { return 7; }
    std::uint32_t first_seed() const override { return 1; }
};

TEST_F(AtomBoxTest, ABoxTakenBackByTheLocationDataRefreshesItsMark) {
    struct case_s {
        const char* what;
        std::uint32_t unit_flags;
        std::uint32_t mark;
    };
    const case_s cases[] = {
        {"neither taken nor buried", 0, MINIMAP_KIND_ITEM},
        {"taken", 0x4, MINIMAP_OFF},
        {"buried", BOX_UNIT_BURIED, MINIMAP_OFF},
    };
    box_data_owner_c owner;
    // Must equal the location name given to the units and the data below, as a unit is matched to
    // its box by this name and the box's uid.
    location->name = "boxes";
    for (const case_s& c : cases) {
        atom_box_c* box = make({}, false);
        logic_unit_c* bound = clienttest::add_map_unit(
            session->registry, ("restored" + std::to_string(box->uid())).c_str(), "boxes", box->uid());
        // This first data object binds the unit to the box's client and writes the record; a
        // second one then loads and applies it, as on a return to the location.
        location_map_data_c before(&owner, "boxes");
        before.register_location_clients(*location);
        ASSERT_EQ(client(box).unit, bound) << c.what;
        std::unique_ptr<servlib::storage_folder_c> saved = before.save(nullptr, 1);
        ASSERT_NE(saved, nullptr) << c.what;

        // The mark says the opposite until the data is applied.
        box->set_mark_class(c.mark == MINIMAP_OFF ? "ITEM" : "OFF", c.mark == MINIMAP_OFF ? "ITEM" : "OFF");
        // Set after saving but before apply(), so the mark has to follow the unit's present flags.
        bound->set_flags(c.unit_flags, true);
        location_map_data_c after(&owner, "boxes");
        ASSERT_TRUE(after.load(*saved)) << c.what;
        after.location = location.get();
        // Points the location at a local object, so it is reset to null before the loop body ends.
        location->location_data = &after;
        after.apply(location.get());
        EXPECT_EQ(box->mark_kind, c.mark) << c.what;
        EXPECT_EQ(box->mark_size, c.mark == MINIMAP_OFF ? MINIMAP_OFF : MINIMAP_SIZE_ITEM) << c.what;
        location->location_data = nullptr;
        // After apply(), each record must have been handed to its client; one still stored would
        // mean that its atom wasn't found.
        for (client_base_c* listed = after.client_head(); listed != nullptr; listed = listed->next)
            if (listed->is_stored()) ADD_FAILURE() << c.what << ": a record was left stored";
    }
}

TEST_F(AtomBoxTest, AClientOfAnotherClassIsFatal) {
    atom_box_c* box = make({});
    // The box takes ownership of a plain client_c in place of its own client. take() needs a
    // client_box_c, so the failed conversion must stop with a fatal error instead of going on with
    // a wrong pointer.
    box->set_client(std::make_unique<client_c>(box));
    expect_fatal("NULL pointer conversion", [&] { box->take(false, -1); });
}

}  // namespace
