/*
 * Feeds small difficulty texts through the block parser into economy_table_c and checks the rows,
 * the lookup by key and the largest numbers kept beside them. A row starts from defaults and its
 * block overrides single values, while a new read throws the old rows away. One test also goes
 * through game_ui_port_c, whose limits come from a table of its own that has to be read first.
 */
#include "game/core/economy_table.h"
#include "game/core/game_ui_port.h"

#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The caller supplies root because the returned block is used after the helper is done. EXPECT
// stands here since a gtest ASSERT cannot be used in a function that returns a value.
servlib::block_par_c* economy_block(servlib::block_par_c& root, const std::string& text) {
    EXPECT_GT(root.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    return root.get_block(u"difficulty");
}

std::vector<std::int32_t> economy_profits(const emb_loc_specific_data_s& row) {
    return {row.profit_for_level(1), row.profit_for_level(2), row.profit_for_level(3), row.profit_for_level(4),
            row.profit_for_level(5)};
}

TEST(EconomyTable, KeysLookupsAndLargestNumbers) {
    servlib::block_par_c root;
    economy_table_c table;
    table.read_difficulty_records(economy_block(root,
                                                "difficulty {\n"
                                                "1 {\nk_money=2\n}\n"
                                                "3 {\nk_money=3\n}\n"
                                                "q2 {\nk_money=4.5\n}\n"
                                                "}\n"));
    ASSERT_EQ(table.rows().size(), 3u);
    EXPECT_EQ(table.rows()[0].key, 1u);
    EXPECT_EQ(table.rows()[1].key, 3u);
    // A q key is its number plus 1024, so quest 2 becomes 1026 and stands behind the plain keys.
    // The largest plain key and the largest quest are tracked apart.
    EXPECT_EQ(table.rows()[2].key, 1026u);
    EXPECT_EQ(table.largest_key(), 3u);
    EXPECT_EQ(table.largest_quest(), 2u);
    struct case_s {
        std::uint32_t key;
        float k_money;
    };
    // The first row whose key is not below the wanted one answers: 2 finds row 3. Past the last
    // row, as with 2000, the last row does.
    const case_s cases[] = {{0, 2.0f}, {1, 2.0f}, {2, 3.0f}, {3, 3.0f}, {5, 4.5f}, {1026, 4.5f}, {2000, 4.5f}};
    for (const case_s& c : cases) EXPECT_EQ(table.find_table_row(c.key).k_money, c.k_money) << c.key;
    // The game UI that owns the table reports locations and quests above it.
    game_ui_port_c ui;
    // Before a read both limits are all ones, the largest unsigned value.
    EXPECT_EQ(ui.location_difficulty_limit(), 0xFFFFFFFFu);
    EXPECT_EQ(ui.highest_difficulty(), 0xFFFFFFFFu);
    ui.economy_table().read_difficulty_records(root.get_block(u"difficulty"));
    EXPECT_EQ(ui.location_difficulty_limit(), 3u);
    EXPECT_EQ(ui.highest_difficulty(), 2u);
    // Keys compare as signed numbers: a key above 2^31 is below every row,
    // so the first row answers it.
    EXPECT_EQ(table.find_table_row(0x80000000u).k_money, 2.0f);
}

TEST(EconomyTable, RowsReadTheirParametersOverTheDefaults) {
    servlib::block_par_c root;
    economy_table_c table;
    table.read_difficulty_records(economy_block(root,
                                                "difficulty {\n"
                                                "1 {\nprofit=50,0,200\nk_lead=0.5\necmoney=10:10:20\n}\n"
                                                "2 {\n}\n"
                                                "3 {\nprofit=1,x,3,4,5,6\n}\n"
                                                "}\n"));
    ASSERT_EQ(table.rows().size(), 3u);
    const emb_loc_specific_data_s& first = table.rows()[0].data;
    // Three pieces are given, so levels 4 and 5 keep 100; the 0 is a real value, not a gap.
    EXPECT_EQ(economy_profits(first), (std::vector<std::int32_t>{50, 0, 200, 100, 100}));
    EXPECT_EQ(first.k_lead, 0.5f);
    EXPECT_EQ(first.k_money, 1.0f);
    EXPECT_STREQ(first.ecmoney.c_str(), "10:10:20");
    // Levels count from 1 to 5. Outside them the answer is 100, not the 50 of the nearest level.
    for (std::int32_t level : {0, 6, -1}) EXPECT_EQ(first.profit_for_level(level), 100) << level;

    const emb_loc_specific_data_s& plain = table.rows()[1].data;
    EXPECT_EQ(economy_profits(plain), (std::vector<std::int32_t>{100, 100, 100, 100, 100}));
    EXPECT_STREQ(plain.ecmoney.c_str(), "100:100:500");
    for (float k : {plain.k_lead, plain.k_money, plain.k_mana, plain.k_rage, plain.k_exp}) EXPECT_EQ(k, 1.0f);
    // Past five pieces nothing is read; a piece that is no number is 0.
    EXPECT_EQ(economy_profits(table.rows()[2].data), (std::vector<std::int32_t>{1, 0, 3, 4, 5}));

    // A second read replaces the rows and resets the largest numbers.
    table.read_difficulty_records(nullptr);
    EXPECT_TRUE(table.rows().empty());
    EXPECT_EQ(table.largest_key(), 0u);
    // An empty table answers a row of defaults.
    EXPECT_EQ(table.find_table_row(7).profit_for_level(2), 100);
    EXPECT_STREQ(table.find_table_row(7).ecmoney.c_str(), "100:100:500");
}

}  // namespace
