// The session data's battle records: made for an arena by its data name,
// bound both ways, begun with the record's seed and the session's battle
// count, found again by the arena through the installed binder, and never
// saved.
#include <gtest/gtest.h>

#include <memory>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/logic/logic_server.h"
#include "game/session/session_data.h"
#include "platform/win/clock.h"

namespace {

class SessionArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        session_data_c::install_arena_binder();
        game_location_arena_c::set_run_counter(3);
        arena = std::make_unique<game_location_arena_c>(nullptr);
        arena->name = servlib::str_c("duel");
    }
    void TearDown() override {
        if (arena) arena->location_data = nullptr;
        arena.reset();
        set_arena_data_binder(nullptr);
        game_location_arena_c::set_run_counter(0);
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::destroy();
        platform::useVirtualClock(false);
    }
    session_data_c& data() { return static_cast<session_data_c&>(*ModuleLogicServer_c::instance()->session_data()); }
    std::unique_ptr<game_location_arena_c> arena;
};

TEST_F(SessionArenaTest, ABattleRecordPerDataNameBoundAndBegun) {
    const std::int32_t battles = data().battles;
    auto* record = dynamic_cast<location_arena_data_c*>(data().store_arena(arena.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name().c_str(), "duel3");
    EXPECT_EQ(arena->location_data, record);
    EXPECT_EQ(record->location, arena.get());
    EXPECT_EQ(record->sides.size(), 2u);
    EXPECT_EQ(data().battles, battles + 1);

    // Again for the same data name: the same record, begun anew from its
    // own seed and the next count.
    record->seed2 = 77;
    std::uint32_t seed1 = 0, seed2 = 0;
    location_arena_data_c::battle_seeds(77, static_cast<std::uint32_t>(battles + 2), seed1, seed2);
    EXPECT_EQ(data().store_arena(arena.get()), record);
    EXPECT_EQ(record->seed1, seed1);
    EXPECT_EQ(record->seed2, seed2);

    // The arena finds it by name through the binder; after the next run
    // (a new data name) it finds none.
    arena->location_data = nullptr;
    EXPECT_EQ(arena->battle_data(), record);
    arena->location_data = nullptr;
    game_location_arena_c::set_run_counter(4);
    EXPECT_EQ(arena->battle_data(), nullptr);

    // Never saved: the arenas list stays empty.
    servlib::storage_folder_c parent("p");
    ASSERT_TRUE(data().save(parent));
    const servlib::storage_folder_c* sesd = parent.find_folder("sesd");
    ASSERT_NE(sesd, nullptr);
    const servlib::storage_folder_c* arenas = sesd->find_folder("arenas");
    ASSERT_NE(arenas, nullptr);
    EXPECT_EQ(arenas->count(), 0u);
    record->location = nullptr;
}

TEST_F(SessionArenaTest, ALocationThatIsNoArenaHasNoBattleRecord) {
    EXPECT_EQ(data().store_arena(nullptr), nullptr);
}

}  // namespace
