/*
 * Runs logic units through their messages, traps, flags, variables and stored form, and compares
 * the results with fixed tables. Stub ports stand in for the UI, the traps and the map, and they
 * write short lines into one shared log. Most tests clear that log, act, and compare it whole, so
 * a missing, extra or misplaced line fails. The fixture installs the stubs before a test and
 * unhooks them afterwards, because the code under test reaches them through global pointers. Map
 * objects are only made-up addresses that serve as keys, so a unit has to be unbound before its
 * world goes away.
 */
#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"

#include "tests/game/scenario/tree_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// Global because the trace callback is a plain function pointer and has no object to keep state
// in. SetUp empties it; tests that check single steps empty it again before each step, so that an
// equality covers just that step.
std::vector<std::string> g_unit_log;

struct UnitTestUi : game_ui_port_c {
    void stat_list_append(const char* text) override { g_unit_log.push_back(std::string("sdlist ") + text); }
    void refresh_chat_pause() override { g_unit_log.push_back("chat pause"); }
};

// Copies the line into a string, so the text passed in need not outlive the call.
void unit_test_trace(const char* line) { g_unit_log.push_back(line); }

// Traps that log what they are offered and take it; their flush asks the
// registry to flush again (a trap action switching location).
struct UnitTestTraps : unit_traps_c {};
// Accepts whatever reaches it: has_traps and dispatch both answer true. When a send comes back
// false, the refusal was therefore made before the traps were offered the message.
struct UnitTestPort : unit_traps_port_c {
    // Ignores the stored folder and hands back an empty traps object; the log line alone tells
    // that a load was asked for. The previous traps come in by value, so any that are passed die
    // when the call ends.
    std::unique_ptr<unit_traps_c> load(logic_unit_c& owner, const storage_folder_c&,
                                       std::unique_ptr<unit_traps_c>) override {
        g_unit_log.push_back("load " + std::string(owner.name().c_str()));
        return std::make_unique<UnitTestTraps>();
    }
    bool has_traps(const unit_traps_c&) override { return true; }
    bool dispatch(unit_traps_c&, msg_inpool_c& message) override {
        g_unit_log.push_back(std::string("trap ") + msg_name(message.id));
        return true;
    }
    // With registry left null it only logs. With registry set it calls back into the flush that is
    // still running, which is how the nested case is produced.
    void flush_delayed(unit_traps_c&) override {
        g_unit_log.push_back("flush");
        if (registry != nullptr) registry->flush_delayed_traps();
    }
    lu_storage_c* registry = nullptr;
};

// Makes the smallest stored trap, a folder "#0" with one "flags" value. It is returned as a raw
// pointer because the callers pass it straight to add() of a parent folder, which takes it over.
storage_folder_c* unit_test_trap(std::uint32_t flags) {
    auto* trap = new storage_folder_c("#0");
    trap->add(new servlib::storage_uint_c("flags", flags));
    return trap;
}

class LogicUnitTest : public ::testing::Test {
protected:
    // The core must exist before its ui member can be filled, so Instance() comes first. The unit
    // receiver is installed last, when the log and the UI stub are ready for it.
    void SetUp() override {
        g_unit_log.clear();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<UnitTestUi>();
        SetGameUiExists(true);
        logic_install_unit_receiver();
    }
    // The ports and callbacks are unhooked first because port is a member of the fixture and dies
    // soon after this. The UI is reset while the core still exists. The logic world port is not
    // cleared here: a test that sets one points at a local object and must set it back to null
    // itself.
    void TearDown() override {
        set_msg_receiver(nullptr);
        set_msg_has_traps(nullptr);
        set_msg_trace(nullptr, nullptr);
        set_unit_traps_port(nullptr);
        SetGameUiExists(false);
        core->ui.reset();
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    // Flags and location are set before the unit goes into the registry. Ownership moves to the
    // registry, and the pointer returned is only borrowed by the test.
    logic_unit_c* add(const char* name, std::uint32_t flags, const char* location) {
        auto unit = std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name));
        unit->set_flags(flags);
        unit->set_location(location);
        return registry.insert_unit(std::move(unit));
    }
    // Calls the unit's receive_message directly instead of going through deliver_message, so the
    // result is the unit's own answer: true when the message was taken.
    bool send(logic_unit_c* unit, std::uint32_t id) {
        msg_inpool_c message(id, MSG_TO_TARGET);
        message.set_target(unit);
        return unit->receive_message(message);
    }

    ModuleCore_c* core = nullptr;
    lu_storage_c registry;
    UnitTestPort port;
};

}  // namespace

TEST_F(LogicUnitTest, InternalMessagesAndRemoval) {
    set_unit_traps_port(&port);
    // Flags 0 and an empty location are enough for this unit to take messages. The refusing unit
    // in the inactive test also has flags 0 but stands in "fort".
    logic_unit_c* placed = add("placed", 0, "");
    logic_unit_c* spawned = add("spawned", logic_unit_c::kRuntime, "");
    placed->set_traps(std::make_unique<UnitTestTraps>());
    // The rows form a sequence, not independent cases: the first MSG_REMOVING changes "placed" for
    // the rows after it, so their order must stay. MSG_CHAT_PAUSE logs only the UI line, which
    // shows that the traps are not offered it although the unit has some.
    struct {
        logic_unit_c* unit;
        std::uint32_t id;
        bool taken;
        const char* logged;  // null: nothing
    } cases[] = {
        {placed, MSG_NEW_DAY, true, "trap NEW_DAY"},
        {placed, MSG_CHAT_PAUSE, true, "chat pause"},
        {placed, MSG_REMOVING, true, "sdlist placed"},
        {placed, MSG_NEW_DAY, false, nullptr},  // removed: every later message is refused
        {placed, MSG_REMOVING, false, nullptr},
        {spawned, MSG_REMOVING, true, nullptr},  // made at run time: not listed
    };
    for (const auto& c : cases) {
        g_unit_log.clear();
        EXPECT_EQ(send(c.unit, c.id), c.taken) << c.unit->name().c_str() << " " << c.id;
        EXPECT_EQ(g_unit_log, c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.unit->name().c_str() << " " << c.id;
    }
}

namespace {

// Map objects by made-up client address: kind, "main" texts, client flag
// word; logs the icon classes given and the suppression cleared.
class IconWorld final : public logic_world_port_c {
public:
    struct object_s {
        std::int32_t kind = -1;
        std::map<std::string, std::string> main;
        std::uint32_t client_flags = 0;
    };
    // Indexing the map with an unknown client adds a default object of kind -1. Since bind() picks
    // its slot by the number of objects, such a stray query would use up a slot as well.
    std::int32_t client_atom_kind(const client_c& client) override { return objects[&client].kind; }
    bool client_main_text(const client_c& client, const char* key, std::string& text) override {
        const auto& main = objects[&client].main;
        const auto found = main.find(key);
        if (found == main.end()) return false;
        text = found->second;
        return true;
    }
    void set_map_mark_class(client_c&, const char* kind, const char* size) override {
        g_unit_log.push_back(std::string("mark ") + kind + " " + size);
    }
    // Hands out the flag word kept for the client, reports the second word as 0 and always
    // succeeds, so the first word alone drives the tests.
    bool client_flag_words(const client_c& client, std::uint32_t& c, std::uint32_t& l) override {
        c = objects[&client].client_flags;
        l = 0;
        return true;
    }
    // Clears just the paused bit and leaves the others, which lets a test check afterwards that
    // the walking bit survived.
    void resume_client_interactions(client_c& client) override {
        objects[&client].client_flags &= ~logic_unit_c::kClientInteractionsPaused;
        g_unit_log.push_back("resumed");
    }
    // Binds the unit to a made-up client standing for the object.
    client_c* bind(logic_unit_c& unit, const object_s& object) {
        // The slot's address is used as an identity and is not backed by a real client. The index
        // is the current number of objects, so one world can bind at most eight units: the icon
        // test uses six and the interaction test seven (four refused plus three freeing messages).
        auto* client = reinterpret_cast<client_c*>(&slots[objects.size()]);
        objects[client] = object;
        unit.set_client(client);
        unit.set_flags(unit.flags() | logic_unit_c::kBound);
        return client;
    }
    std::map<const client_c*, object_s> objects;
    std::uint64_t slots[8] = {};
};

// put() takes the new variable over, so it has to be looked up by name again before its text can
// be set.
void set_text_var(logic_unit_c& unit, const char* name, const char* text) {
    unit.vars().put(std::make_unique<logic_var_c>(name, 4), name);
    unit.vars().find(name)->set_str(&unit, text);
}

}  // namespace

TEST_F(LogicUnitTest, IconRefreshChoosesTheClassesByKindAndUnitVariables) {
    IconWorld world;
    set_logic_world_port(&world);
    set_unit_traps_port(&port);
    // Kind 3 ignores the map texts: "FRIEND" there still gives ENEMY MEDIUM, and only the unit
    // variable "mmt" turns it to FRIEND. Kind 6 reads both texts and upper-cases them, but "mms"
    // wins over the stored size, so SMALL with MEDIUM gives MEDIUM. A size found nowhere stays
    // empty, hence the trailing space in "mark ENEMY ". Kind 4 gets no mark even with both
    // variables set.
    struct {
        const char* what;
        std::int32_t kind;
        std::map<std::string, std::string> main;
        const char* mmt;  // null: no variable
        const char* mms;
        const char* logged;  // null: nothing given
    } cases[] = {
        {"army", 3, {{"minimap_pic_type", "FRIEND"}}, nullptr, nullptr, "mark ENEMY MEDIUM"},
        {"army turned by a script", 3, {}, "FRIEND", nullptr, "mark FRIEND MEDIUM"},
        {"character, upper-cased", 6, {{"minimap_pic_type", "friend"}, {"minimap_pic_size", "Small"}}, nullptr,
         nullptr, "mark FRIEND SMALL"},
        {"character, size from the unit", 6, {{"minimap_pic_type", "NEUTRAL"}, {"minimap_pic_size", "SMALL"}},
         nullptr, "MEDIUM", "mark NEUTRAL MEDIUM"},
        {"character without texts", 6, {}, "ENEMY", nullptr, "mark ENEMY "},
        {"box", 4, {{"minimap_pic_type", "ITEM"}}, "ENEMY", "SMALL", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives every case its own unit, u0 to u5, so variables set for one row cannot
        // leak into the next.
        logic_unit_c* unit = add(("u" + std::to_string(n++)).c_str(), logic_unit_c::kAlwaysActive, "");
        world.bind(*unit, {c.kind, c.main, 0});
        if (c.mmt != nullptr) set_text_var(*unit, "mmt", c.mmt);
        if (c.mms != nullptr) set_text_var(*unit, "mms", c.mms);
        g_unit_log.clear();
        // The message counts as taken for every row, including the box that gets no mark; the log,
        // not the result, tells whether classes were given.
        EXPECT_TRUE(send(unit, MSG_REFRESH_ICON)) << c.what;
        EXPECT_EQ(g_unit_log, c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.what;
        // The world is a local object and dies before the fixture's registry does. Dropping the
        // client and the bound flag keeps the unit from holding an address into it.
        unit->set_client(nullptr);
        unit->set_flags(unit->flags() & ~logic_unit_c::kBound);
    }
    // An unbound unit has no icon.
    logic_unit_c* loose = add("loose", logic_unit_c::kAlwaysActive, "");
    set_text_var(*loose, "mmt", "ENEMY");
    g_unit_log.clear();
    EXPECT_TRUE(send(loose, MSG_REFRESH_ICON));
    EXPECT_TRUE(g_unit_log.empty());
    set_logic_world_port(nullptr);
}

TEST_F(LogicUnitTest, SuppressedInteractionsWaitForAClickOrALostBattle) {
    IconWorld world;
    set_logic_world_port(&world);
    set_unit_traps_port(&port);
    constexpr std::uint32_t kWalking = logic_unit_c::kClientWalking;
    constexpr std::uint32_t kPaused = logic_unit_c::kClientInteractionsPaused;
    const std::uint32_t refused[] = {MSG_INTERACTION_ACTIVE_ON, MSG_INTERACTION_ACTIVE_OFF,
                                     MSG_INTERACTION_PASSIVE_ON, MSG_INTERACTION_PASSIVE_OFF};
    // Each message is sent in three states of the client. Walking and paused together refuse it
    // before the traps see it; walking alone or paused alone lets it through. Both bits are
    // therefore needed to suppress an interaction.
    for (std::uint32_t id : refused) {
        logic_unit_c* unit = add(("walker" + std::to_string(id)).c_str(), logic_unit_c::kAlwaysActive, "");
        unit->set_traps(std::make_unique<UnitTestTraps>());
        client_c* client = world.bind(*unit, {3, {}, kWalking | kPaused});
        g_unit_log.clear();
        EXPECT_FALSE(send(unit, id)) << id;
        EXPECT_TRUE(g_unit_log.empty()) << id;
        world.objects[client].client_flags = kWalking;
        EXPECT_TRUE(send(unit, id)) << id;
        EXPECT_EQ(g_unit_log, std::vector<std::string>{std::string("trap ") + msg_name(id)}) << id;
        // A client that does not walk is never suppressed.
        world.objects[client].client_flags = kPaused;
        EXPECT_TRUE(send(unit, id)) << id;
        unit->set_client(nullptr);
        unit->set_flags(unit->flags() & ~logic_unit_c::kBound);
    }
    // These three messages lift the pause themselves. "resumed" has to come before the trap line:
    // the client is freed first, and then the same message goes on to the traps instead of being
    // used up.
    const std::uint32_t freeing[] = {MSG_ARENA_LOOSE, MSG_CLICK_INFO, MSG_CLICK_CAPTURE};
    for (std::uint32_t id : freeing) {
        logic_unit_c* unit = add(("clicked" + std::to_string(id)).c_str(), logic_unit_c::kAlwaysActive, "");
        unit->set_traps(std::make_unique<UnitTestTraps>());
        client_c* client = world.bind(*unit, {3, {}, kWalking | kPaused});
        g_unit_log.clear();
        EXPECT_TRUE(send(unit, id)) << id;
        EXPECT_EQ(g_unit_log, (std::vector<std::string>{"resumed", std::string("trap ") + msg_name(id)})) << id;
        // Exactly the walking bit is left, so the pause was cleared without touching the rest. The
        // interaction message refused in the loop above is now delivered.
        EXPECT_EQ(world.objects[client].client_flags, kWalking) << id;
        EXPECT_TRUE(send(unit, MSG_INTERACTION_ACTIVE_ON)) << "delivered again after " << id;
        unit->set_client(nullptr);
        unit->set_flags(unit->flags() & ~logic_unit_c::kBound);
    }
    set_logic_world_port(nullptr);
}

// Placed means both: a location label and the placed flag.
TEST_F(LogicUnitTest, PlacedNeedsTheFlagAndALocation) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        const char* location;
        bool placed;
    };
    // Further flags do no harm: the second row adds two others and the unit still counts as
    // placed. The fourth row has a location and a non-zero flag word, so a check for just any flag
    // would fail there.
    const Case cases[] = {
        {"standing", logic_unit_c::kPlaced, "village", true},
        {"standing with more flags", logic_unit_c::kPlaced | logic_unit_c::kTemplate | 0x2000, "village", true},
        {"flag without location", logic_unit_c::kPlaced, "", false},
        {"location without flag", logic_unit_c::kTemplate, "village", false},
        {"neither", 0, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(add(c.name, c.flags, c.location)->is_placed(), c.placed) << c.name;
}

TEST_F(LogicUnitTest, InactiveUnitRefusesAndTracesWhileTraced) {
    set_unit_traps_port(&port);
    logic_unit_c* away = add("away", 0, "fort");
    away->set_traps(std::make_unique<UnitTestTraps>());
    // The trace is tied to this one unit and its lines land in the same log as the trap lines,
    // which lets one comparison cover both. TearDown removes it.
    set_msg_trace(away, &unit_test_trace);
    msg_inpool_c message(MSG_NEW_DAY, MSG_TO_TARGET);
    message.set_target(away);
    // Takes the delivery path through the registry rather than send(). The refusal shows as a
    // reason line between the begin and end lines, and no trap line appears.
    deliver_message(registry, message);
    EXPECT_EQ(g_unit_log, (std::vector<std::string>{">Begin msg: NEW_DAY - away", "  NO: logic unit inactive",
                                                    "<End msg: NEW_DAY - away"}));
    away->set_flags(away->flags() | logic_unit_c::kAlwaysActive);
    g_unit_log.clear();
    deliver_message(registry, message);
    // Entry 1 is where the refusal stood in the first run. With kAlwaysActive added, the same
    // message object now reaches the traps there.
    EXPECT_EQ(g_unit_log[1], "trap NEW_DAY");
}

TEST_F(LogicUnitTest, WaitingTrapsAreRestoredOnceFromTheLocationFile) {
    struct World : logic_world_port_c {
        // Builds the tree a location file would give: game_location_c, llus, lubodies, guard,
        // traps and one trap. Every folder is handed to its parent by raw pointer, and the
        // outermost goes to the caller's tree. The log line lets the test count the reads.
        bool read_location(const char* name, std::uint32_t, storage_folder_c& tree) override {
            g_unit_log.push_back(std::string("read ") + name);
            auto* content = new storage_folder_c("game_location_c");
            auto* llus = new storage_folder_c("llus");
            auto* bodies = new storage_folder_c("lubodies");
            auto* body = new storage_folder_c("guard");
            auto* traps = new storage_folder_c("traps");
            traps->add(unit_test_trap(0));
            body->add(traps);
            bodies->add(body);
            llus->add(bodies);
            content->add(llus);
            tree.add(content);
            return true;
        }
    } world;
    set_logic_world_port(&world);
    set_unit_traps_port(&port);
    logic_unit_c* guard = add("guard", logic_unit_c::kAlwaysActive, "fort");
    std::unique_ptr<storage_folder_c> form = guard->save(false);
    // The unit never had traps of its own, so what is loaded later can come only from the location
    // tree above.
    guard->load(*form, true);  // a saved game: the traps wait
    EXPECT_NE(guard->flags() & logic_unit_c::kTrapsPending, 0u);
    // A unit whose traps are still waiting already counts as having traps.
    EXPECT_TRUE(guard->has_traps());
    EXPECT_TRUE(send(guard, MSG_NEW_DAY));
    EXPECT_TRUE(send(guard, MSG_NEW_DAY));
    // Two messages cause one read and one load; the second goes straight to the trap. Were the
    // waiting flag left set, the location would be read again for each message.
    EXPECT_EQ(g_unit_log, (std::vector<std::string>{"read fort", "load guard", "trap NEW_DAY", "trap NEW_DAY"}));
    // Masking with both flags and comparing with one checks two things at once: the restored bit
    // is set and the pending bit is gone.
    EXPECT_EQ(guard->flags() & (logic_unit_c::kTrapsPending | logic_unit_c::kTrapsRestored),
              logic_unit_c::kTrapsRestored);
    set_logic_world_port(nullptr);
}

TEST_F(LogicUnitTest, NestedFlushReturnsAtOnce) {
    set_unit_traps_port(&port);
    // From here on each flushed unit asks the registry to flush again. Without the registry's
    // guard the calls would nest without end.
    port.registry = &registry;
    add("a", 0, "")->set_traps(std::make_unique<UnitTestTraps>());
    add("b", 0, "")->set_traps(std::make_unique<UnitTestTraps>());
    add("c", 0, "");  // no traps
    registry.flush_delayed_traps();
    // Two lines for three units: "a" and "b" are flushed once each, and "c" has no traps to flush.
    // The second round must give two again, which fails if the guard stays set after the first.
    EXPECT_EQ(g_unit_log, (std::vector<std::string>{"flush", "flush"}));
    g_unit_log.clear();
    registry.flush_delayed_traps();  // the guard was cleared
    EXPECT_EQ(g_unit_log.size(), 2u);
}

TEST_F(LogicUnitTest, BehaviourFlagsLiveInTemp) {
    logic_unit_c* digger = add("digger", 0, "");
    EXPECT_FALSE(digger->test_flags(0x10));
    // This form with a second argument returns whether the bit was set before the call, so the
    // first call gives false and the repeat true. The form with one argument, used in add(),
    // writes the unit's own flag word instead.
    EXPECT_FALSE(digger->set_flags(0x10, true));  // the previous state
    EXPECT_TRUE(digger->set_flags(0x10, true));
    EXPECT_TRUE(digger->test_flags(0x10));
    EXPECT_FALSE(digger->test_flags(0x2));
    const logic_var_c* temp = digger->vars().find(".temp");
    ASSERT_NE(temp, nullptr);
    ASSERT_NE(temp->value(), nullptr);
    // The cast relies on the value of ".temp" being a folder. Its "flags" entry holds exactly
    // 0x10, so asking for 0x2 created nothing beside it.
    EXPECT_EQ(static_cast<const storage_folder_c*>(temp->value())->get_uint("flags", 0), 0x10u);
    EXPECT_TRUE(digger->set_flags(0x10, false));
    // By name: the seven names have their bits; any other name has none.
    const std::pair<const char*, std::uint32_t> names[] = {
        {"MOVE2HERO_STRONG", 0x1}, {"DEATH_ON_DEACTIVATE", 0x2}, {"BOXEMPTY", 0x4}, {"BURRIED", 0x8},
        {"CANDIG", 0x10}, {"AGGRESSIVE", 0x20}, {"FREEZE", 0x40}, {"candig", 0}, {"", 0}, {nullptr, 0}};
    // The match is exact and case matters: "candig" gives 0. The message swaps a null name for the
    // text "null", since a null string must not be streamed.
    for (const auto& [name, bit] : names) EXPECT_EQ(logic_unit_c::behaviour_flag_bit(name), bit) << (name ? name : "null");
    EXPECT_FALSE(digger->set_flag_by_name("CANDIG", true));  // the previous state
    EXPECT_TRUE(digger->set_flag_by_name("CANDIG", true));
    EXPECT_TRUE(digger->test_flags(0x10));
    // An unknown name has no bit, so the call reports false and changes nothing: the stored word
    // is still 0x10 from CANDIG.
    EXPECT_FALSE(digger->set_flag_by_name("DIGGABLE", true));
    EXPECT_EQ(static_cast<const storage_folder_c*>(digger->vars().find(".temp")->value())->get_uint("flags", 0), 0x10u);
    EXPECT_TRUE(digger->set_flag_by_name("CANDIG", false));
    EXPECT_FALSE(digger->test_flags(0x10));
}

// The stored children in their order; "auid" only for units bound by id or
// made at run time (the bound object's id, the stored one, else 0); the
// flags stored masked with 125 and loaded over the kept runtime bits.
TEST_F(LogicUnitTest, TempFolderLockProtocolAndTheEmptiedTempGoes) {
    logic_unit_c* unit = add("keeper", 0, "");
    // Repeats of a text are dropped: the table is cleared before each step.
    auto reported = [] { return DAchtungRecentTexts().contains("locked var"); };
    DAchtungRecentTexts().clear();
    // First writer: ".temp" made (unit data), locked while written.
    storage_folder_c* outer = unit->lock_temp_folder();
    ASSERT_NE(outer, nullptr);
    const logic_var_c* temp = unit->vars().find(".temp");
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp->kind() & logic_var_c::kLocked, 0u);
    EXPECT_EQ(temp->kind() & ~logic_var_c::kLocked, static_cast<std::uint32_t>(logic_var_c::kUnitData));
    outer->add(new servlib::storage_uint_c("a", 1));
    // A second writer meets the lock: reported, and its write goes on.
    EXPECT_FALSE(reported());
    // The lock does not block. The second caller gets the same folder, so both values end up side
    // by side, and the only trace of the clash is the report.
    storage_folder_c* inner = unit->lock_temp_folder();
    EXPECT_TRUE(reported());
    // Emptied again so that the check further down proves that the unlocks and the reads of "a"
    // and "b" report nothing.
    DAchtungRecentTexts().clear();
    EXPECT_EQ(inner, outer);
    inner->add(new servlib::storage_uint_c("b", 2));
    unit->unlock_temp_folder();
    unit->unlock_temp_folder();
    // Looked up anew because an unlock may remove the variable, which would leave the earlier
    // pointer dangling.
    temp = unit->vars().find(".temp");
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->kind() & logic_var_c::kLocked, 0u);
    EXPECT_EQ(unit->get_temp_value("a")->get_uint(), 1u);
    EXPECT_EQ(unit->get_temp_value("b")->get_uint(), 2u);
    EXPECT_FALSE(reported());

    // Removing one value keeps ".temp"; removing the last removes it.
    unit->remove_temp_value("a");
    ASSERT_NE(unit->vars().find(".temp"), nullptr);
    unit->remove_temp_value("b");
    EXPECT_EQ(unit->vars().find(".temp"), nullptr);
    // A writer that leaves the folder empty removes it too.
    storage_folder_c* scratch = unit->lock_temp_folder();
    scratch->add(new servlib::storage_uint_c("x", 1));
    scratch->remove_all("x");
    unit->unlock_temp_folder();
    EXPECT_EQ(unit->vars().find(".temp"), nullptr);
    EXPECT_FALSE(reported());
}

TEST_F(LogicUnitTest, StoredFormChildrenAuidAndTheStoredFlags) {
    // The first row carries neither flag, so no "auid" is written. "by_id" writes its stored id
    // 33. "made" has no id, yet the entry is written with 0.
    struct {
        const char* name;
        std::uint32_t flags;
        std::uint32_t stored_uid;
        bool auid;
        std::uint32_t auid_value;
    } cases[] = {
        {"plain", 0x4, 0, false, 0},
        {"by_id", 0x1 | logic_unit_c::kClientUid, 33, true, 33},
        {"made", logic_unit_c::kRuntime, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_unit_c* unit = add(c.name, c.flags, "town");
        unit->set_stored_uid(c.stored_uid);
        std::unique_ptr<storage_folder_c> form = unit->save(false);
        std::vector<std::string> children;
        for (std::uint32_t i = 0; i < form->count(); ++i) children.emplace_back(form->get(i)->name().c_str());
        std::vector<std::string> expected{"pos", "traps", "flags", "vars", "lt"};
        // When present, the id is the first child; the other five keep their places. The order is
        // part of the stored form, so it is compared as a list and not as a set.
        if (c.auid) expected.insert(expected.begin(), "auid");
        EXPECT_EQ(children, expected);
        if (c.auid) {
            // The fallback 99 tells a stored 0 from a missing entry, which matters for the "made"
            // row.
            EXPECT_EQ(form->get_uint("auid", 99), c.auid_value);
        }
    }
    // Stored 0x7F (bit 1 is never stored) over a unit holding runtime bits.
    storage_folder_c stored("loaded");
    stored.add(new servlib::storage_uint_c("flags", 0x7F));
    logic_unit_c loaded(&registry, servlib::storage_name_t("loaded"));
    // These bits are set before the load to see which outlive it. The stored word gives 0x7F &
    // 0x7D = 0x7D, since the mask 125 leaves out bit 1. Always-active and removed are kept on top
    // of that, while the reference-traps bit is not among those carried over.
    loaded.set_flags(logic_unit_c::kAlwaysActive | logic_unit_c::kRemoved | logic_unit_c::kReferenceTraps);
    loaded.load(stored, false);
    // Bits 0 and 4 ask for a stored id (0x1000, none stored: 0).
    EXPECT_EQ(loaded.flags(), 0x7Du | logic_unit_c::kAlwaysActive | logic_unit_c::kRemoved | logic_unit_c::kClientUid);
    EXPECT_EQ(loaded.stored_uid(), 0u);

    // The location tag is folded in the engine's code page (Windows-1251):
    // Cyrillic capitals lower-case too, not only ASCII.
    const struct {
        // The tags are spelled as bytes, so the encoding of this source does not matter. Going to
        // lower case is not one fixed step: 0xC4 becomes 0xE4, 0x20 higher, but 0xA8 becomes 0xB8,
        // only 0x10 higher. 0xEB is lower-case already and stays.
        const char* stored;
        const char* loaded;
    } tags[] = {{"Town", "town"}, {"\xC4\xEE\xEC", "\xE4\xEE\xEC"}, {"\xA8\xEB\xCA", "\xB8\xEB\xEA"}};
    for (const auto& t : tags) {
        storage_folder_c form("tagged");
        form.add(new servlib::storage_str_c("lt", t.stored));
        logic_unit_c unit(&registry, servlib::storage_name_t("tagged"));
        unit.load(form, false);
        EXPECT_STREQ(unit.location().c_str(), t.loaded);
    }
}

TEST_F(LogicUnitTest, StoredFormKeepsMarkersFlagAndCancelledEvents) {
    logic_unit_c* gate = add("gate", 0x20, "");
    storage_folder_c plain("traps");
    plain.add(unit_test_trap(0));
    storage_folder_c marked("traps");
    marked.add(unit_test_trap(0));
    marked.add(unit_test_trap(16));
    // The marker is the trap stored with flags 16. It sets the reference-traps flag in the stored
    // form only when the traps are written too: leaving them out drops both the folder and the
    // flag.
    struct {
        const storage_folder_c* traps;
        bool leave_out;
        bool stored_marker_flag;
    } cases[] = {{&plain, false, false}, {&marked, false, true}, {&marked, true, false}};
    for (const auto& c : cases) {
        // This test installs no port of its own, so the traps are made by whatever port is in
        // place by default and not by the logging stub, which would throw the folder's content
        // away.
        gate->set_traps(unit_traps_port().load(*gate, *c.traps, nullptr));
        std::unique_ptr<storage_folder_c> form = gate->save(c.leave_out);
        EXPECT_EQ((form->get_uint("flags", 0) & logic_unit_c::kReferenceTraps) != 0, c.stored_marker_flag);
        EXPECT_EQ(form->find_folder("traps") != nullptr, !c.leave_out);
        EXPECT_EQ(form->find_folder("cev"), nullptr);
    }
    // One positive and one negative id. Asking for 3 later must give false, so the sign has to
    // survive the save and the load.
    gate->cancel_custom_event(7);
    gate->cancel_custom_event(-3);
    gate->set_var_int("zeta", 4);
    gate->set_var_int("alpha", -2);
    gate->set_location("town");
    std::unique_ptr<storage_folder_c> form = gate->save(false);
    // Starts out under another name and with no flags, yet after the load its saved bytes must
    // equal those of "gate".
    logic_unit_c copy(&registry, servlib::storage_name_t("x"));
    copy.load(*form, false);
    EXPECT_TRUE(copy.custom_event_canceled(7));
    EXPECT_TRUE(copy.custom_event_canceled(-3));
    EXPECT_FALSE(copy.custom_event_canceled(3));
    // Save, load, save: the same bytes (names and order included).
    EXPECT_EQ(action_tree_bytes(*copy.save(false)), action_tree_bytes(*form));
}

TEST_F(LogicUnitTest, ReservedVariableFieldsAndThePortalsParts) {
    logic_unit_c* unit = add("gate", 0, "");
    // The text is split at "/" and empty parts count, so "a//b" has an empty field 1 and "b" in
    // field 2. Field 0 is the target, 1 to 3 are the view and 4 is the value. A part that is
    // missing, empty or not a number leaves its default: "p3/1.5//x/7" gives 1.5, then the two
    // defaults, and 7.
    struct {
        const char* portal;  // nullptr: no ".portal"
        std::vector<const char*> fields;  // fields 0.. and one past the last
        const char* target;
        std::int32_t value;
        float view[3];
    } cases[] = {
        {"a//b", {"a", "", "b", ""}, "a", 0, {0.0f, 0.6981317f, 18.0f}},
        {"p1", {"p1", ""}, "p1", 0, {0.0f, 0.6981317f, 18.0f}},
        {"p2/0.5/0.25/30/-12", {"p2", "0.5", "0.25", "30", "-12", ""}, "p2", -12, {0.5f, 0.25f, 30.0f}},
        {"p3/1.5//x/7", {"p3", "1.5", "", "x", "7", ""}, "p3", 7, {1.5f, 0.6981317f, 18.0f}},
        {nullptr, {"", ""}, "", 0, {0.0f, 0.6981317f, 18.0f}},
    };
    for (const auto& c : cases) {
        // Removed at the start of each round, so the last row really runs without the variable and
        // not with the text of the row before.
        unit->vars().remove(".portal");
        if (c.portal != nullptr) {
            unit->vars().put(std::make_unique<logic_var_c>(".portal", 0), ".portal");
            unit->vars().find(".portal")->set_str(unit, c.portal);
        }
        const char* name = c.portal != nullptr ? c.portal : "(none)";
        for (std::uint32_t f = 0; f < c.fields.size(); ++f)
            EXPECT_EQ(std::string(unit->get_var_field(logic_unit_c::kPortalVar, f).c_str()), c.fields[f]) << name << f;
        EXPECT_EQ(std::string(unit->portal_target().c_str()), c.target) << name;
        EXPECT_EQ(unit->portal_value(), c.value) << name;
        // Preset to -1, which no row expects, so a component that portal_params leaves unwritten
        // shows up as a failure even where a default is due.
        float view[3] = {-1.0f, -1.0f, -1.0f};
        unit->portal_params(view[0], view[1], view[2]);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(view[k], c.view[k]) << name << k;
    }
    EXPECT_EQ(std::string(unit->get_var_field(-1, 0).c_str()), "");  // no such reserved variable
}

TEST_F(LogicUnitTest, PlainVariablesAndTheActorsEnabledBits) {
    logic_unit_c* unit = add("scout", 0, "");
    EXPECT_EQ(std::string(unit->get_face().c_str()), "");
    EXPECT_EQ(unit->get_ehero(), 0u);
    unit->set_face("elf");
    unit->set_arena("swamp");
    unit->set_zadnik("dusk");
    unit->set_ehero(42);
    EXPECT_EQ(std::string(unit->get_face().c_str()), "elf");
    EXPECT_EQ(std::string(unit->get_arena().c_str()), "swamp");
    EXPECT_EQ(std::string(unit->get_zadnik().c_str()), "dusk");
    EXPECT_EQ(unit->get_ehero(), 42u);
    // Setting the face creates the variable ".face" with the unit-data kind, the same kind ".temp"
    // gets.
    EXPECT_EQ(unit->vars().find(".face")->kind(), logic_var_c::kUnitData);
    unit->set_arena("hills");  // an existing variable takes the new text
    EXPECT_EQ(std::string(unit->get_arena().c_str()), "hills");

    unit->add_actor(7, false);
    unit->add_actor(9, true);
    struct {
        std::uint32_t index;
        bool enabled;
        bool refresh;  // the game UI asked to refresh its actors
        std::uint32_t first_enabled;
    } steps[] = {{0, true, true, 7}, {0, true, false, 7}, {0, false, true, 9}, {5, true, false, 9}};
    for (const auto& s : steps) {
        // Cleared before each step, so the bit tested below can come only from that step's call.
        core->ui->requests = 0;
        unit->set_actor_flag(s.index, s.enabled);
        EXPECT_EQ((core->ui->requests & logic_unit_c::kUiActorsChanged) != 0, s.refresh) << s.index << s.enabled;
        EXPECT_EQ(unit->get_actor(1), s.first_enabled) << s.index << s.enabled;
    }
}

namespace {

// A world of named records (kept in name order by the test) that logs which
// record was asked to restore which unit, and restores while `restores`.
class unit_test_embryo_world_c final : public embryo_world_if_c {
public:
    void clear() override { records.clear(); }
    // Compares whole names and returns the first match, or null when there is none.
    embryo_world_record_s* find(const char* name) override {
        for (auto& r : records)
            if (std::strcmp(r->name.c_str(), name) == 0) return r.get();
        return nullptr;
    }
    // From here to reward_text the answers are fixed: these calls are needed to satisfy the
    // interface, and the test does not look at their results.
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const storage_folder_c&) override {
        return nullptr;
    }
    bool can_hand_out(const embryo_world_record_s&, std::uint32_t) override { return false; }
    bool flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) override { return false; }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    std::size_t record_count() const override { return records.size(); }
    // The index is not checked, so a caller must stay below record_count().
    embryo_world_record_s* record_at(std::size_t index) override { return records[index].get(); }
    // Logs before answering, so a refused restore is visible too and the fallback to the template
    // can be checked in order.
    bool restore_unit(embryo_world_record_s& record, logic_unit_c& unit) override {
        g_unit_log.push_back(std::string("restore ") + unit.name().c_str() + " from " + record.name.c_str());
        return restores;
    }
    // Appends without sorting, so the test has to add records in name order. They are held by
    // unique_ptr, which keeps the returned pointers good while the vector grows.
    embryo_world_record_s* add(const char* name, std::uint32_t gauid) {
        auto r = std::make_unique<embryo_world_record_s>();
        r->name = name;
        r->gauid = gauid;
        records.push_back(std::move(r));
        return records.back().get();
    }
    std::vector<std::unique_ptr<embryo_world_record_s>> records;
    bool restores = true;
};

// Borrowed: the server owns the world, and the factory leaves this pointer behind so that the test
// can reach the concrete type. It is good until the server is destroyed.
unit_test_embryo_world_c* g_unit_test_world = nullptr;

}  // namespace

TEST_F(LogicUnitTest, EmbryoRecordsByNameByLocationAndByTheirPlacedObject) {
    // Set before the server is asked for its world, since the factory is what makes the world and
    // fills the global pointer used just below.
    ModuleLogicServer_c::set_embryo_world_factory([]() -> std::unique_ptr<embryo_world_if_c> {
        auto world = std::make_unique<unit_test_embryo_world_c>();
        g_unit_test_world = world.get();
        return world;
    });
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    ASSERT_NE(server->embryo_world(), nullptr);
    unit_test_embryo_world_c& world = *g_unit_test_world;
    // The dot sorts before "r", so "fort.guard" comes before "fortress.guard". Two records share
    // the id 40, which means the id alone cannot pick one.
    embryo_world_record_s* guard = world.add("fort.guard", 40);
    embryo_world_record_s* other = world.add("fortress.guard", 41);
    embryo_world_record_s* plain = world.add("guard", 40);
    EXPECT_EQ(server->find_embryo("guard"), plain);
    EXPECT_EQ(server->find_embryo("nobody"), nullptr);
    EXPECT_EQ(server->find_location_embryo("fort", "guard"), guard);
    EXPECT_EQ(server->find_location_embryo("fortress", "guard"), other);
    // A match needs the location with its dot as the start of the name and the same object id. The
    // record "guard" has id 40 too, but an empty location does not find it.
    struct {
        const char* location;
        std::uint32_t uid;
        const embryo_world_record_s* found;
    } cases[] = {
        {"fort", 40, guard},
        {"fort", 41, nullptr},  // "fortress." is not "fort."
        {"fortress", 41, other},
        {"fort", 0, nullptr},  // no object
        {"", 40, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server->find_bound_embryo(c.location, c.uid), c.found) << c.location << " " << c.uid;

    // A unit made for the object of "fort.guard": that record restores it
    // (the world reads the map's own "guard"), and the template's traps are
    // not taken; a world that restores nothing leaves the template's.
    set_unit_traps_port(&port);
    // The traps of the template are what a unit named "guardian@..." falls back to when its record
    // restores nothing.
    logic_unit_c* model = add("guardian", logic_unit_c::kTemplate, "");
    model->set_traps(std::make_unique<UnitTestTraps>());
    for (const bool restores : {true, false}) {
        g_unit_log.clear();
        world.restores = restores;
        logic_unit_c* made = add(restores ? "guardian@1" : "guardian@2",
                                 logic_unit_c::kRuntime | logic_unit_c::kAlwaysActive, "fort");
        // The location "fort" and the stored id 40 lead to "fort.guard". The pending flag is set
        // by hand, as if the traps were still waiting, so restore_traps has work to do.
        made->set_flags(made->flags() | logic_unit_c::kClientUid | logic_unit_c::kTrapsPending);
        made->set_stored_uid(40);
        made->restore_traps();
        const std::string name = made->name().c_str();
        std::vector<std::string> expected{"restore " + name + " from fort.guard"};
        // The record is tried first in both rounds. Only when it restores nothing does a load
        // follow, and either way the unit ends up restored and no longer pending.
        if (!restores) expected.push_back("load " + name);
        EXPECT_EQ(g_unit_log, expected);
        EXPECT_NE(made->flags() & logic_unit_c::kTrapsRestored, 0u);
        EXPECT_EQ(made->flags() & logic_unit_c::kTrapsPending, 0u);
    }
    // The server goes before the factory is taken away, and its world goes with it, so the global
    // pointer is cleared to leave nothing dangling for a later test.
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
    g_unit_test_world = nullptr;
}
