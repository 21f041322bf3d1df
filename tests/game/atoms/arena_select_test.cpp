// The "arenaselect" entries: the running arena's own block first.
#include "game/atoms/arena_port.h"

#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"

#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SelectArena final : public arena_port_c {
public:
    const char* select_block_name(const game_location_c*) const override { return own; }
    // Null stands for an arena that names no block of its own.
    const char* own = nullptr;
};

class SelectSession final : public session_port_c {
public:
    game_location_c* current_location() const override { return current; }
    // Not owned; null stands for a session without a current location.
    game_location_c* current = nullptr;
};

class ArenaSelect : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        auto made = std::make_unique<SelectSession>();
        // The raw pointer is taken before the move, so tests can still change the current location
        // while core->session owns the object.
        session = made.get();
        core->session = std::move(made);
        set_arena_port(&port);
        servlib::block_par_c* select = game_config().config_table().add_block(u"arenaselect");
        select->add_par(u"unitsel", u"fx/1.5");
        select->add_par(u"plain", u"mark");
        // "both" appears here and in the duel block with different values, so the result shows
        // which of the two was read.
        select->add_par(u"both", u"common/2");
        servlib::block_par_c* duel = select->add_block(u"duel");
        duel->add_par(u"both", u"duelfx/0.25");
    }
    void TearDown() override {
        set_arena_port(nullptr);
        // The table is reached through a global accessor, so entries left here would still be
        // there for the next test.
        game_config().config_table().clear();
        core->session.reset();
        WorldTest::TearDown();
    }
    std::string entry(const char* name) {
        // Start values that no entry yields: a lookup that fails without resetting its outputs
        // would show as "-stale/-1.000000" instead of "-/0.000000".
        servlib::str_c effect("stale");
        float height = -1.0f;
        const bool found = arena_port().get_arenaselect_entry(name, effect, height);
        return (found ? "+" : "-") + std::string(effect.c_str()) + "/" + std::to_string(height);
    }

    SelectArena port;
    SelectSession* session = nullptr;
    worldtest::test_location_c location;
};

}  // namespace

TEST_F(ArenaSelect, EntriesSplitAtTheSlashAndTheArenasBlockComesFirst) {
    struct case_s {
        const char* what;
        bool arena;
        const char* own;
        const char* name;
        const char* expected;
    };
    // The arena's block is asked first and the common entries second: "both" under duel gives
    // duelfx, while "unitsel", which duel lacks, falls back to fx/1.5. On a map location the block
    // name is ignored.
    const case_s cases[] = {
        {"name and number", false, nullptr, "unitsel", "+fx/1.500000"},
        {"no number", false, nullptr, "plain", "+mark/0.000000"},
        {"missing", false, nullptr, "gone", "-/0.000000"},
        {"map location: common entry", false, "duel", "both", "+common/2.000000"},
        {"arena without a block name", true, nullptr, "both", "+common/2.000000"},
        {"arena's own entry", true, "duel", "both", "+duelfx/0.250000"},
        {"arena's block lacks it", true, "duel", "unitsel", "+fx/1.500000"},
        {"arena's block is missing", true, "siege", "both", "+common/2.000000"},
        {"missing in both", true, "duel", "gone", "-/0.000000"},
    };
    session->current = &location;
    for (const case_s& c : cases) {
        // The flags are overwritten as a whole, so no row inherits the arena bit from the one
        // before.
        location.flags = c.arena ? static_cast<std::uint32_t>(LOCATION_ARENA) : 0u;
        port.own = c.own;
        EXPECT_EQ(entry(c.name), c.expected) << c.what;
    }
    // Without a current location there is no arena to ask, so the common entry answers although
    // the port names a block.
    session->current = nullptr;
    port.own = "duel";
    EXPECT_EQ(entry("both"), "+common/2.000000");
}
