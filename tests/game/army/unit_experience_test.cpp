#include "tests/game/army/item_fixture.h"

#include "game/logic/logic_lua_set.h"

#include <span>

using itemtest::ItemFixture;

namespace {

// The hero table as the game UI holds it.
struct ExperienceTablesUi : itemtest::RecordingUi {
    std::span<const std::int32_t> hero_exp_table() const override { return hero; }
    float difficulty_factor() const override { return factor; }
    std::vector<std::int32_t> hero{100, 250, 500};
    float factor = 1.0f;
};

class ExperienceCounter : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        ui = InstallUi<ExperienceTablesUi>();
        SetGameUiExists(true);
        Load("experience {\nlimit=100\n}\n");
        hero = Unit("hero");
    }
    void set_experience(std::int32_t count, std::int32_t limit) {
        hero->item_counter_set(Item("experience"), limit, 1, true);
        hero->item_counter_set(Item("experience"), count, 0, true);
    }
    std::int32_t count() const { return hero->item_count_by_name("experience"); }
    std::int32_t limit() const { return hero->item_limit_by_name("experience"); }

    ExperienceTablesUi* ui = nullptr;
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(ExperienceCounter, ExperienceMovesTheThresholdAndStopsAtTheTop) {
    struct {
        std::int32_t count;
        std::int32_t limit;
        std::int32_t amount;
        float factor;
        std::int32_t expected_count;
        std::int32_t expected_limit;
    } cases[] = {
        {90, 100, 20, 1.0f, 110, 250},
        {110, 999, 0, 1.0f, 110, 250},       // nothing added: only the limit moves
        {480, 500, 100, 1.0f, 500, 500},     // the top pins the count at the last threshold
        {700, 500, 0, 1.0f, 500, 500},
        {0, 0, 1, 0.005f, 1, 2},             // scaled 0 (0.5 to even), 1, 2: the first above 1 is 2
        {INT32_MAX - 5, 0, 100, 1.0f, 500, 0},  // the sum saturates; still the top
    };
    for (const auto& c : cases) {
        ui->factor = c.factor;
        set_experience(c.count, c.limit);
        hero->add_experience(c.amount);
        EXPECT_EQ(count(), c.expected_count) << c.count << " + " << c.amount;
        EXPECT_EQ(limit(), c.expected_limit) << c.count << " + " << c.amount;
    }

    // Halves scale to even: 5 x 0.5 is 2.
    ui->hero = {5, 7};
    ui->factor = 0.5f;
    set_experience(0, 0);
    hero->add_experience(1);
    EXPECT_EQ(limit(), 2);

    // Without levels the experience is kept and the amount added.
    ui->hero.clear();
    set_experience(300, 400);
    hero->add_experience(25);
    EXPECT_EQ(count(), 325);
    EXPECT_EQ(limit(), 400);
}


TEST_F(ExperienceCounter, LevelUpScriptFunction) {
    session->hero = hero;
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
    install_logic_lua_set();
    session->lua = std::make_unique<lua_funcset_c>();
    session->lua->init();
    session->lua->push_logic_context(hero);
    // n >= 0: the hero's record on the level-up queue grows by n.
    luatest::Run(*session->lua, "Logic.levelup(2)");
    luatest::Run(*session->lua, "Logic.levelup(0)");
    ASSERT_EQ(ui->levelup_queue().size(), 1u);
    EXPECT_EQ(ui->levelup_queue()[0].name, "");
    EXPECT_EQ(ui->levelup_queue()[0].count, 2);
    luatest::Run(*session->lua, "Logic.levelup(1.6)");
    EXPECT_EQ(ui->levelup_queue()[0].count, 4);
    // n < 0: the gap between the two thresholds after the experience.
    struct case_s {
        std::int32_t experience;
        float factor;
        std::int32_t after;
    };
    for (const case_s& c : {case_s{90, 1.0f, 240}, case_s{100, 1.0f, 350}, case_s{260, 1.0f, 260},
                            case_s{90, 2.0f, 390}}) {
        ui->factor = c.factor;
        set_experience(c.experience, 0);
        luatest::Run(*session->lua, "Logic.levelup(-1)");
        EXPECT_EQ(count(), c.after) << c.experience << " x " << c.factor;
    }
    EXPECT_EQ(ui->levelup_queue()[0].count, 4);
    session->lua->pop_logic_context();
    session->lua.reset();
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
}
