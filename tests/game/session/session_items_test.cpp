#include "game/session/game_session.h"

#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SessionItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        army_install_item_templates();
    }
    void TearDown() override {
        set_item_templates(nullptr);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    ModuleCore_c* core = nullptr;
};

}  // namespace

TEST_F(SessionItemsTest, TheSessionsTableAnswersTheLogicSide) {
    servlib::block_par_c& config = game_config().config_table();
    config.set_par(u"races", u"human, elf");
    servlib::block_par_c* bits = config.add_block(u"propbits");
    bits->add_par(u"wife", u"");
    bits->add_par(u"", u"x1");
    bits->add_par(u"x2", u"");
    bits->add_par(u"x3", u"");
    bits->add_par(u"living", u"");
    const std::string text = "gold {\ncount=5\n}\nring {\ncategory=o\nrace=elf\npropbits=living,wife\n}\n";
    servlib::block_par_c items;
    ASSERT_GT(items.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    {
        game_session_c session;
        session.load_items(&items);
        ASSERT_NE(session.find_item("ring"), nullptr);
        EXPECT_EQ(session.find_item("ring")->object()->race, 1);
        EXPECT_EQ(session.find_item("ring")->get_props(), 0x11u);
        EXPECT_EQ(item_template_find("gold"), session.find_item("gold"));
        logic_unit_c unit(nullptr);
        EXPECT_EQ(unit.item_count_by_name("gold"), 5);
        std::uint32_t kind = 0;
        std::uint32_t flags = 0;
        EXPECT_TRUE(item_template_definition("ring", kind, flags));
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(flags, 0x11u);
        // Loading again empties the table first.
        servlib::block_par_c none;
        session.load_items(&none);
        EXPECT_EQ(session.find_item("gold"), nullptr);
        session.load_items(&items);
    }
    // The session's end takes its templates away from the logic side.
    EXPECT_EQ(item_template_find("gold"), nullptr);
}
