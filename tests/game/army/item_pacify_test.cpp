// The pacify battle of a living item: guardians from the copy's "rndid",
// the ".temp" marker, and the follow-up that switches at the next tick.
#include "tests/game/army/army_fixture.h"

#include "game/army/army_items.h"
#include "game/army/item_pacify.h"
#include "game/army/item_table.h"
#include "game/army/item_use.h"

#include "game/actions/switch_location_action.h"
#include "game/core/seed_mix.h"

#include "engine/servlib/storage/blockpar.h"

#include <memory>
#include <string>
#include <vector>

using armytest::ArmyFixture;

namespace {

// The session that records the switches asked of it.
class PacifySession final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return nullptr; }
    // Takes over the selector, which is freed on return, so its entry text and seed are copied
    // into one line: location, entry, seed. A null name or selector is written as "-", and a
    // missing selector gives seed 0.
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) override {
        std::string entry = selector != nullptr ? selector->entry_text(nullptr).c_str() : "-";
        const std::uint32_t seed = selector != nullptr ? selector->prepare_seed() : 0;
        switches.push_back(std::string(name != nullptr ? name : "-") + " " + entry + " " + std::to_string(seed));
        return true;
    }
    logic_unit_c* hero = nullptr;
    std::vector<std::string> switches;
};

// Gives the hero two stacks of wolves and loads two living templates, of which only "beast"
// carries an army. The session is replaced by the recording one, so a battle shows up as a line in
// its switches.
class ItemPacify : public ArmyFixture {
protected:
    void SetUp() override {
        ArmyFixture::SetUp();
        auto made = std::make_unique<PacifySession>();
        // The core owns the session from here on; the raw pointer is kept to read the record.
        psession = made.get();
        core->session = std::move(made);
        ui->table = {10, 20, 30};
        port.add("wolf", 5);
        // "arena" names the location used when pacify_object gets no name of its own. "plain"
        // lacks both the arena and the army, for the case in which no battle may start.
        const std::string text =
            "beast {\ncategory=o\npropbits=living\narena=lair\narmy {\nchoice {\nany {\nprob=10\nlead1=2\nlead2=3\n"
            "troops {\nt {\nunits=wolf\n}\n}\n}\n}\n}\n}\n"
            "plain {\ncategory=o\npropbits=living\n}\n";
        servlib::block_par_c block;
        ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
        item_table_c::load_context_s context;
        // Only bit 4 needs its real name, since "propbits=living" has to set that bit; the other
        // names just keep the positions filled.
        for (int i = 0; i < 32; ++i) context.propbits.add(servlib::storage_name_t(i == 4 ? "living" : ("b" + std::to_string(i)).c_str()));
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        beast = table.find("beast");
        ASSERT_NE(beast, nullptr);
        hero = Unit("hero");
        psession->hero = hero;
        // The stacks are set on a local army and reach the hero through write_back, which has to
        // come before detach. They later appear in the entry text as "1/wolf/4/2/wolf/2/", that is
        // slot, unit and count for each stack.
        army_c army;
        army.attach(hero);
        army.set_slot(1, "wolf", 4, false);
        army.set_slot(2, "wolf", 2, false);
        army.write_back();
        army.detach();
    }
    void TearDown() override {
        // Follow-ups still queued are dropped first, while the hero, the templates and the core
        // they may refer to still exist.
        core->realtime_timers.clear();
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        ArmyFixture::TearDown();
    }
    // Gives the hero a worn "beast" with this id. The lvars text is a chain of names and values
    // split by slashes, as in "a/1/rndid/4000000000".
    void Copy(std::int32_t id, const char* lvars) {
        auto* entry = new servlib::storage_folder_c("beast");
        entry->add(new servlib::storage_int_c("id", id));
        entry->add(new servlib::storage_str_c("lvars", servlib::storage_name_t(lvars)));
        entry->add(new servlib::storage_str_c("slbody", servlib::storage_name_t("neck")));
        hero->items_var();
        hero->items_folder()->add(entry);
    }
    // Runs the next tick of the deferred queue.
    void Tick() { core->realtime_timers.update(0.001); }

    PacifySession* psession = nullptr;
    item_table_c table;
    const item_builder_c* beast = nullptr;
    logic_unit_c* hero = nullptr;
};

TEST_F(ItemPacify, TheGuardianSeedComesFromTheRandomId) {
    // Worked out from the seed rule separately: spread of 0 + h.
    const struct {
        const char* lvars;
        std::uint32_t seed;
    } cases[] = {
        {"rndid/123456", 605397947u},
        {"a/1/rndid/4000000000", 780851840u},
        {"", 1013904223u},
        {"rndid/12x", 1013904223u},
        {"rndid/-5", 1013904223u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lvars);
        EXPECT_EQ(pacify_guardian_seed(servlib::storage_name_t(c.lvars)), c.seed);
    }
    // Ties the expected number to the general seed function: the copy's random id goes in as its
    // second argument.
    EXPECT_EQ(random_seed_init(false, 123456), 605397947u);
}

TEST_F(ItemPacify, OneCopyMeetsTheSameGuardiansAtTheNextTick) {
    Copy(4, "rndid/123456");
    item_use_ctx_s use(hero, beast, 4, true);
    // The first run passes no location and falls back to the template's "lair"; the second names
    // "den". Both use the same copy, so only the location may differ between the two records.
    for (int run = 0; run < 2; ++run) {
        use.pacify_object(run == 0 ? nullptr : "den");
        // Nothing switches before the tick; the UI does not yet remember it.
        EXPECT_EQ(psession->switches.size(), static_cast<std::size_t>(run));
        // In the second run the UI still holds the item from the first tick, so only the first run
        // can show that nothing is remembered early.
        EXPECT_EQ(ui->pacify_item, run == 0 ? nullptr : beast);
        // The marker is already there before the tick, with the item's name as key and the copy's
        // id as value.
        const servlib::storage_folder_c* marker = hero->get_temp_folder("item_id");
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->get_int("beast", 0), 4);
        Tick();
        ASSERT_EQ(psession->switches.size(), static_cast<std::size_t>(run + 1));
        EXPECT_EQ(ui->pacify_item, beast);
        EXPECT_EQ(ui->pacify_item_id, 4);
    }
    const std::string& first = psession->switches[0];
    const std::string& second = psession->switches[1];
    // A search with rfind from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(first.rfind("lair @hero/1/wolf/4/2/wolf/2/@enemy/", 0), 0u) << first;
    EXPECT_EQ(second.rfind("den @hero/1/wolf/4/2/wolf/2/@enemy/", 0), 0u) << second;
    // The search starts at "@enemy" because the hero's own wolves come earlier in the text and
    // would match as well.
    EXPECT_NE(first.find("/wolf/", first.find("@enemy")), std::string::npos) << "guardians rolled: " << first;
    // The same guardians and the copy's id as the entry point's seed.
    EXPECT_EQ(first.substr(5), second.substr(4));
    EXPECT_EQ(first.substr(first.size() - 2), " 4");
}

TEST_F(ItemPacify, AnItemWithoutAnArmyStartsNoBattle) {
    // A location is passed on purpose, so the missing army is what stops the battle and not a
    // missing destination. The tick then shows that no follow-up was queued, and no marker is left
    // either.
    item_use_ctx_s use(hero, table.find("plain"), 4, true);
    use.pacify_object("den");
    Tick();
    EXPECT_TRUE(psession->switches.empty());
    EXPECT_EQ(hero->get_temp_folder("item_id"), nullptr);
}

// A follow-up dropped from the queue unrun frees its entry point (the
// sanitizer sees a leak otherwise) and switches nothing.
TEST_F(ItemPacify, ADroppedFollowUpSwitchesNothing) {
    Copy(4, "rndid/7");
    item_use_ctx_s use(hero, beast, 4, true);
    use.pacify_object(nullptr);
    // Empties the queue between the request and the tick. The UI learns of the item only when the
    // follow-up runs, so its pointer has to stay null.
    core->realtime_timers.clear();
    Tick();
    EXPECT_TRUE(psession->switches.empty());
    EXPECT_EQ(ui->pacify_item, nullptr);
}

}  // namespace
