/*
 * Exercises session_data_c through its own calls: seeds, days and phases, repeatable random
 * numbers, switch lists, map initializations and the "sesd" save folder. The clock, the time of
 * day, the message queue and the warning lists are global, so the fixture puts them into a known
 * state before each test and sets them back afterwards. New days are observed as messages queued
 * in the logic server, which is never started here. The save tests share one filled sample and
 * compare packed bytes, which also shows that a refused load left the running data as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/pack/stream.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/atoms/client_base.h"
#include "game/core/achtung.h"
#include "game/core/daytime.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/session/session_data.h"
#include "platform/win/clock.h"

namespace {

// Packs the folder and copies the bytes out of the local stream, so two saves can be compared in
// one step.
std::string sesdtest_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Static because the warning callback is a plain function without access to the fixture; SetUp
// empties it, as it outlives each test.
std::vector<std::string>& sesdtest_warnings() {
    static std::vector<std::string> list;
    return list;
}

class SessionDataTest : public ::testing::Test {
protected:
    // With the virtual clock on, time moves only when a test advances it. The warning list is
    // emptied before the callback is added, so it holds only what the coming test causes.
    void SetUp() override {
        platform::useVirtualClock(true);
        sesdtest_warnings().clear();
        WarningCallbacks().Add(&on_warning);
        GAchtungEnable(true);
        DAchtungRecentTexts().clear();
        set_default_time_of_day(12.0f);
        ModuleLogicServer_c::instance()->clear_messages();
    }
    // The callback must come off the global list again, or later tests in the same process would
    // still write to this list.
    void TearDown() override {
        ModuleLogicServer_c::instance()->clear_messages();
        ModuleLogicServer_c::destroy();
        set_default_time_of_day(0.0f);
        WarningCallbacks().Remove(&on_warning);
        GAchtungEnable(false);
        platform::useVirtualClock(false);
    }
    static void on_warning(const char* text) { sesdtest_warnings().emplace_back(text); }
    // Counts whatever is in the current queue, without looking at message ids. It equals the
    // number of new days only if the queue was cleared before and nothing else was posted.
    static std::uint32_t queued_new_days() {
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        return pool.queued(pool.current());
    }
};

TEST_F(SessionDataTest, SessionSeedsFollowTheReferenceScript) {
    // tests/game/location/seed_reference.py, clock 123456.
    platform::useVirtualClock(false);
    platform::useVirtualClock(true);
    session_data_c data;
    const std::uint32_t now = platform::timeGetTime();
    // The clock is advanced by a difference given in nanoseconds, hence the factor of a million:
    // from 456 ms it would be 123000 ms, or 123,000,000,000 ns. That no longer fits 32 bits, so
    // the difference is widened before the multiplication.
    platform::advanceVirtualClock(std::uint64_t(123456u - now) * 1'000'000ull);
    ASSERT_EQ(platform::timeGetTime(), 123456u);
    // The seeds depend on the clock at the moment of this call, so the clock has to be set before
    // it.
    data.new_session_id();
    EXPECT_EQ(data.seed1, 0xD53114C6u);
    EXPECT_EQ(data.seed2, 0x661D3986u);
}

TEST_F(SessionDataTest, DaysAndPhases) {
    session_data_c data;
    data.set_daytime(3);
    data.set_daytime(3);  // the same phase again: nothing
    EXPECT_EQ(data.day, 1u);
    EXPECT_EQ(queued_new_days(), 1u);
    // A change of phase to 0 queues a message as well, but does not count a day.
    data.set_daytime(0);
    EXPECT_EQ(data.day, 1u);
    EXPECT_EQ(queued_new_days(), 2u);

    // Whole days are split off and the rest is the new time: 20 + 30 = 50 is two days and 2:00,
    // and 2 - 30 = -28 is two days back and 20:00. Each midnight passed going forward queues one
    // message, while going back queues none. Landing exactly on 24 counts as the next day at 0:00.
    struct case_s {
        float from, hours;
        std::int32_t day_change;
        std::uint32_t messages;
        float to;
    } cases[] = {
        {20.0f, 30.0f, 2, 2, 2.0f},
        {2.0f, -30.0f, -2, 0, 20.0f},
        {10.0f, 5.0f, 0, 0, 15.0f},
        {23.0f, 1.0f, 1, 1, 0.0f},
    };
    for (const case_s& c : cases) {
        ModuleLogicServer_c::instance()->clear_messages();
        session_data_c d;
        // Starting at 10 leaves room to go back two days without the unsigned day passing below
        // zero.
        d.day = 10;
        set_default_time_of_day(c.from);
        d.add_time(c.hours);
        // Made signed before the subtraction, so that day 8 gives -2 and not a huge unsigned
        // number.
        EXPECT_EQ(static_cast<std::int32_t>(d.day) - 10, c.day_change) << c.from << " + " << c.hours;
        EXPECT_EQ(queued_new_days(), c.messages) << c.from << " + " << c.hours;
        EXPECT_FLOAT_EQ(world_time_of_day(), c.to) << c.from << " + " << c.hours;
        // The phase is checked only where a new day was reached.
        if (c.messages != 0) {
            EXPECT_EQ(d.phase, 3u);
        }
    }

    // The phase follows from the time of day: 7:00 still belongs to phase 3 and 7:25 hundredths
    // already to phase 0, so the change lies between them.
    struct event_s {
        float at;
        std::uint32_t phase;
    } events[] = {{7.0f, 3}, {7.25f, 0}, {23.5f, 3}, {12.0f, 1}};
    for (const event_s& e : events) {
        session_data_c d;
        d.day = 9;
        set_default_time_of_day(e.at);
        // Event 7 starts the count of days again: day 9 becomes 1, and the phase is taken from the
        // current time.
        d.on_logic_event(7);
        EXPECT_EQ(d.phase, e.phase) << e.at;
        EXPECT_EQ(d.day, 1u) << e.at;
        d.on_logic_event(6);  // other ids change nothing
        EXPECT_EQ(d.day, 1u);
    }

    ModuleLogicServer_c::instance()->clear_messages();
    session_data_c late;
    set_default_time_of_day(22.0f);
    // The target hour is earlier than the current one, so it is taken as 8:00 of the next day,
    // which counts one day and queues one message.
    late.advance_to(8.0f);
    EXPECT_EQ(late.day, 1u);
    EXPECT_FLOAT_EQ(world_time_of_day(), 8.0f);
    late.advance_to(9.0f);  // later the same day: no new day
    EXPECT_EQ(late.day, 1u);
    EXPECT_EQ(queued_new_days(), 1u);
    // set_time stops at 24 and does not wrap, unlike add_time: 30 gives 24 and not 6:00 of the
    // next day.
    late.set_time(30.0f);
    EXPECT_FLOAT_EQ(world_time_of_day(), 24.0f);
}

TEST_F(SessionDataTest, RandomRepeatsPerKeyAndStaysInRange) {
    session_data_c data;
    data.seed1 = 42;
    // The limits run from 1, where 0 is the only possible result, to the largest 32-bit value.
    for (std::uint32_t n : {1u, 2u, 7u, 1000u, 0xFFFFFFFFu}) {
        servlib::buf_granula_c a, b;
        a.append("key", 3);
        b.append("key", 3);
        const std::uint32_t x = data.random(n, a);
        // The repeat needs a second buffer because random appends to the key it is given: 3 bytes
        // become 11. Calling it again with the first buffer would use a different key.
        EXPECT_EQ(data.random(n, b), x) << n;
        EXPECT_LT(x, n) << n;
        EXPECT_EQ(a.size(), 11u);
    }
    servlib::buf_granula_c k;
    // A limit of 0 has no valid result below it and gives 0.
    EXPECT_EQ(data.random(0, k), 0u);
}

// The units switched while not active: off then on leaves a unit only in the
// switched-on list; the last entry takes the place of one that leaves.
TEST_F(SessionDataTest, UnitSwitchLists) {
    // One step of a sequence run on the same data, so each expectation builds on the steps before.
    // When "tower" is switched on, "wall" moves into its place and {tower, gate, wall} becomes
    // {wall, gate}. Switching it on again adds no second entry, and switching it off puts it at
    // the end.
    struct Step {
        const char* unit;
        bool off;
        std::vector<std::string> on;
        std::vector<std::string> off_list;
    };
    session_data_c data;
    for (const Step& step : {Step{"tower", true, {}, {"tower"}}, Step{"gate", true, {}, {"tower", "gate"}},
                             Step{"wall", true, {}, {"tower", "gate", "wall"}},
                             Step{"tower", false, {"tower"}, {"wall", "gate"}},
                             Step{"tower", false, {"tower"}, {"wall", "gate"}},
                             Step{"tower", true, {}, {"wall", "gate", "tower"}}}) {
        data.record_unit_switch(step.unit, step.off);
        EXPECT_EQ(data.names_a, step.on) << step.unit << step.off;
        EXPECT_EQ(data.names_b, step.off_list) << step.unit << step.off;
    }
    // Through the logic server's view of the session data.
    server_session_data_c& port = data;
    port.record_switch("cave", 4, 1);
    ASSERT_NE(data.find_switches("cave"), nullptr);
    EXPECT_EQ(data.find_switches("cave")->f, std::vector<std::uint32_t>{4});
}

TEST_F(SessionDataTest, SwitchesAndMapInits) {
    session_data_c data;
    // The last argument picks the list: 1 goes to f, 0 to n. Recording 5 the other way moves it,
    // so an id is never left in both.
    data.record_switch("map01", 5, 1);
    data.record_switch("map01", 5, 0);
    data.record_switch("map01", 6, 1);
    const session_data_c::switch_record_s* s = data.find_switches("map01");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->n, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(s->f, (std::vector<std::uint32_t>{6}));
    // The pointer found above still refers to the stored record, so the removal shows without
    // another lookup.
    data.unrecord_switch("map01", 6);
    EXPECT_TRUE(s->f.empty());

    data.set_map_init("chest", "map01");
    // The later value wins; the warning names the one that was replaced, "map01".
    data.set_map_init("chest", "map02");
    EXPECT_EQ(data.map_inits["chest"], "map02");
    ASSERT_FALSE(sesdtest_warnings().empty());
    EXPECT_NE(sesdtest_warnings().back().find("Duplicate map initialization detected! [chest]:[map01]"),
              std::string::npos);
    // The save joins keys and values with "/" into one text, so a slash inside either would shift
    // the pairs on loading. Both sides are therefore checked and the whole entry is dropped.
    data.set_map_init("a/b", "x");  // would not load back
    EXPECT_EQ(data.map_inits.count("a/b"), 0u);
    data.set_map_init("key", "x/y");
    EXPECT_EQ(data.map_inits.count("key"), 0u);
    // The registry as the item copies read it.
    std::string text = "unchanged";
    EXPECT_TRUE(data.map_init_text("chest", &text));
    EXPECT_EQ(text, "map02");
    // Set back first, to show that a failed lookup, by unknown or null key, leaves the caller's
    // text alone.
    text = "unchanged";
    EXPECT_FALSE(data.map_init_text("key", &text));
    EXPECT_FALSE(data.map_init_text(nullptr, &text));
    EXPECT_EQ(text, "unchanged");

    // Unit names holding "/" are left out of "non" and "noff", with a report.
    session_data_c names;
    names.names_a = {"tower", "a/b", "gate"};
    names.names_b = {"c/d", "bridge"};
    DAchtungRecentTexts().clear();
    servlib::storage_folder_c parent;
    // A name that cannot be saved is left out and reported, but does not make the save fail.
    ASSERT_TRUE(names.save(parent));
    const servlib::storage_folder_c* sesd = parent.find_folder("sesd");
    ASSERT_NE(sesd, nullptr);
    EXPECT_EQ(sesd->get_str("non"), servlib::str_c("tower/gate"));
    EXPECT_EQ(sesd->get_str("noff"), servlib::str_c("bridge"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("session data: non entry \"a/b\" holds \"/\" and is not saved"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("session data: noff entry \"c/d\" holds \"/\" and is not saved"));

    // A waiting unit's items of that name get the value as their "map" key, once.
    logic_unit_c unit(nullptr);
    unit.items_var();
    auto* entry = new servlib::storage_folder_c("scroll");
    entry->add(new servlib::storage_str_c("lvars", servlib::storage_name_t("a/1")));
    unit.items_folder()->add(entry);
    data.wait_map_init("scroll", &unit);
    data.wait_map_init("scroll", &unit);
    EXPECT_EQ(data.init_waiters.size(), 1u);
    // Setting the value also serves the units waiting for it: "a/1" gets "/map/map07" appended.
    // The waiters are then dropped, so the key is not appended a second time.
    data.set_map_init("scroll", "map07");
    EXPECT_EQ(entry->get_str("lvars"), "a/1/map/map07");
    EXPECT_TRUE(data.init_waiters.empty());
}

// Gives the same content on every call, which the tests rely on when they compare saves. It
// returns its argument, not a new object.
session_data_c* sesdtest_filled(session_data_c& data) {
    data.uid = 3;
    data.day = 12;
    data.battles = 4;
    data.phase = 2;
    data.seed1 = 0x11;
    data.seed2 = 0x22;
    data.names_a = {"tower", "gate"};
    data.names_b = {"bridge"};
    data.map_inits = {{"chest", "map01"}, {"well", "cave"}};
    data.record_switch("map01", 7, 0);
    data.record_switch("map01", 8, 1);
    data.record_switch("cave", 9, 1);
    servlib::storage_folder_c boat_atom;
    boat_atom.add(new servlib::storage_uint_c("uid", 77));
    boat_atom.add(new servlib::storage_str_c("tag", "boat"));
    data.add_boat("map01", boat_atom, 1);
    auto map = std::make_unique<location_map_data_c>(&data, "map01");
    map->flags = 0x7E;
    map->seed1 = 1;
    map->seed2 = 2;
    auto stored = std::make_unique<servlib::storage_folder_c>();
    // Without a stored client the map would have no record to put into "clb", the block that some
    // of the damage cases replace.
    stored->add(new servlib::storage_uint_c("uid", 12));
    map->add_client(new client_anabiosis_c(std::move(stored)));
    data.add_map(std::move(map));
    // A battle record, as the arena's entry makes it: never saved.
    std::unique_ptr<location_data_c> arena = make_arena_data(&data, "arena_forest");
    arena->flags = 0x3E;
    // Present so that the save has something to leave out: the tests expect "arenas" to be written
    // but empty.
    data.add_arena(std::move(arena));
    return &data;
}

TEST_F(SessionDataTest, SaveLoadSaveIsByteIdenticalAndDefaultsApply) {
    session_data_c first;
    sesdtest_filled(first);
    servlib::storage_folder_c parent;
    ASSERT_TRUE(first.save(parent));
    servlib::storage_folder_c* sesd = parent.find_folder("sesd");
    ASSERT_NE(sesd, nullptr);
    const char* order[] = {"uid", "day", "fc", "ptime", "seed1", "seed2", "non", "noff",
                           "ii",  "aoff", "boats", "arenas", "maps"};
    // Stops the test on a different count, as the loop below would otherwise read past the end of
    // the array.
    ASSERT_EQ(sesd->count(), std::size(order));
    for (std::uint32_t i = 0; i < sesd->count(); ++i) EXPECT_STREQ(sesd->get(i)->name().c_str(), order[i]);
    EXPECT_EQ(sesd->get_str("ii"), servlib::str_c("chest/map01/well/cave"));
    EXPECT_EQ(sesd->find_folder("arenas")->count(), 0u);
    // Taken now because sesd points into parent, and the foreign arena added below changes it.
    const std::string bytes = sesdtest_bytes(parent);

    // An arena record in a save (written by another build) is read as a
    // battle record with the one maker of arena records, and not written
    // back.
    auto* foreign = new servlib::storage_folder_c("arena_old");
    foreign->add(new servlib::storage_uint_c("flags", 0x3E));
    sesd->find_folder("arenas")->add(foreign);
    session_data_c second;
    ASSERT_TRUE(second.load(*sesd));
    EXPECT_EQ(second.names_a, first.names_a);
    EXPECT_EQ(second.map_inits, first.map_inits);
    ASSERT_NE(second.find_map("map01"), nullptr);
    EXPECT_EQ(second.find_arena("arena_forest"), nullptr);
    EXPECT_NE(dynamic_cast<location_arena_data_c*>(second.find_arena("arena_old")), nullptr);
    EXPECT_EQ(second.find_arena("arena_old")->flags, 0x3Eu);
    servlib::storage_folder_c again;
    ASSERT_TRUE(second.save(again));
    EXPECT_EQ(sesdtest_bytes(again), bytes);

    // An empty folder loads and every field takes its default. These are not all zero: the seeds
    // are fixed numbers and battles is -1.
    servlib::storage_folder_c bare("sesd");
    session_data_c third;
    ASSERT_TRUE(third.load(bare));
    EXPECT_EQ(third.seed1, 0x270C94C2u);
    EXPECT_EQ(third.seed2, 0x11AA3626u);
    EXPECT_EQ(third.battles, -1);
    EXPECT_EQ(third.uid, 0u);
    EXPECT_TRUE(third.names_a.empty());
}

TEST_F(SessionDataTest, DamagedRecordsAreRefusedWithTheirPathAndChangeNothing) {
    // Each case replaces or adds one child in a good save, and path is what the check must report
    // for it. Three bytes cannot hold whole 32-bit ids, and "a/b/c" leaves a key without a value.
    struct case_s {
        const char* path;
        void (*damage)(servlib::storage_folder_c& sesd);
    } cases[] = {
        {"aoff/map01/n",
         [](servlib::storage_folder_c& s) {
             s.find_folder("aoff")->find_folder("map01")->put(new servlib::storage_file_c("n", "abc", 3));
         }},
        {"day", [](servlib::storage_folder_c& s) { s.put(new servlib::storage_str_c("day", "12")); }},
        {"ii", [](servlib::storage_folder_c& s) { s.put(new servlib::storage_str_c("ii", "a/b/c")); }},
        {"maps/map01/clb",
         [](servlib::storage_folder_c& s) {
             s.find_folder("maps")->find_folder("map01")->put(new servlib::storage_folder_c("clb"));
         }},
        {"maps/map01/clb/0/po",
         [](servlib::storage_folder_c& s) {
             // The block is packed properly and only the "po" within it is wrong. The reported
             // path therefore goes on into the block, with the record's index 0 as a step.
             servlib::storage_folder_c records;
             auto* record = new servlib::storage_folder_c();
             record->add(new servlib::storage_uint_c("uid", 12));
             record->add(new servlib::storage_file_c("po", "eight by", 8));
             records.add(record);
             servlib::buf_granula_c block;
             ASSERT_TRUE(pack_client_records(records, block));
             s.find_folder("maps")->find_folder("map01")->put(new servlib::storage_file_c("clb", block));
         }},
        {"boats/x", [](servlib::storage_folder_c& s) { s.find_folder("boats")->add(new servlib::storage_uint_c("x", 1)); }},
        {"arenas", [](servlib::storage_folder_c& s) { s.put(new servlib::storage_uint_c("arenas", 1)); }},
    };
    for (const case_s& c : cases) {
        session_data_c source;
        sesdtest_filled(source);
        servlib::storage_folder_c parent;
        ASSERT_TRUE(source.save(parent));
        servlib::storage_folder_c* sesd = parent.find_folder("sesd");
        // Applied to a fresh save each time, so exactly one thing is wrong and the reported path
        // can only come from it.
        c.damage(*sesd);

        session_data_c running;
        sesdtest_filled(running);
        servlib::storage_folder_c before;
        ASSERT_TRUE(running.save(before));
        std::string where;
        // Needs no session object, so a folder can be checked before any running data is involved.
        EXPECT_FALSE(session_data_c::check_folder(*sesd, &where)) << c.path;
        EXPECT_EQ(where, c.path);
        EXPECT_FALSE(running.load(*sesd)) << c.path;
        // The whole save is compared, so a load that changed some saved fields before refusing
        // would show here.
        servlib::storage_folder_c after;
        ASSERT_TRUE(running.save(after));
        EXPECT_EQ(sesdtest_bytes(after), sesdtest_bytes(before)) << c.path;
    }
}

}  // namespace
