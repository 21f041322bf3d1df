// Item texts: the hint template an item's property bits choose, and the
// name, header, hint, information and map texts each category builds from
// its labels with those templates.
#include "tests/game/army/item_fixture.h"

#include "game/army/item_texts.h"

#include "game/core/module_config.h"

#include "engine/servlib/text/servlang.h"

#include <memory>
#include <string>
#include <vector>

using itemtest::ItemFixture;

namespace {

std::string texts_narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::string texts_narrow(const servlib::lang_str_t& text) { return texts_narrow(std::u16string(text.c_str(), text.length())); }

class ItemTexts : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        servlib::block_par_c& config = game_config().config_table();
        config.clear();
        servlib::block_par_c* bits = config.add_block(u"propbits");
        bits->add_par(u"living", u"0x10");
        bits->add_par(u"head", u"0x10000");
        bits->add_par(u"hand", u"0x20000");
        core->language = std::make_unique<servlib::servlang_c>();
        servlib::servlang_c& language = *core->language;
        for (const auto& [name, frame] : std::vector<std::pair<const char16_t*, const char16_t*>>{
                 {u"hdr", u"<h>$</h>"}, {u"hdr_hand", u"<x>$</x>"}, {u"hnt", u"<i>$</i>"}, {u"inf", u"<p>$</p>"},
                 {u"mh", u"<m>$</m>"}, {u"mi", u"<n>$</n>"}, {u"sph", u"<s>$</s>"}})
            language.templates_block().add_par(name, frame);
        for (const auto& [name, text] : std::vector<std::pair<const char16_t*, const char16_t*>>{
                 {u"lbl_sword", u"Sword"}, {u"itm_axe_name", u"Axe"}, {u"hint_sword", u"Sharp"},
                 {u"info_sword", u"Old blade"}, {u"mh_sword", u"On the map"}, {u"mi_sword", u"Map info"},
                 {u"lbl_glove", u"Glove"}, {u"lbl_gold", u"Gold <label=lbl_coin>"}, {u"lbl_coin", u"coin"},
                 {u"hint_gold", u"Shiny"}, {u"lbl_bolt", u"Bolt"}, {u"mh_bolt", u"Bolt on map"}})
            language.set_label(nullptr, name, servlib::lang_str_t(text));
    }
    void TearDown() override {
        game_config().config_table().clear();
        ItemFixture::TearDown();
    }
    // Replaces the kind's entries ({name, template}).
    void Kind(const char16_t* kind, std::vector<std::pair<const char16_t*, const char16_t*>> entries) {
        servlib::block_par_c& config = game_config().config_table();
        servlib::block_par_c* templates = config.get_block(u"templates");
        if (templates == nullptr) templates = config.add_block(u"templates");
        servlib::block_par_c* objects = templates->get_block(u"objects");
        if (objects == nullptr) objects = templates->add_block(u"objects");
        servlib::block_par_c* block = objects->get_block(kind);
        if (block == nullptr) block = objects->add_block(kind);
        block->clear();
        for (const auto& [name, text] : entries) block->add_par(name, text);
    }
};

}  // namespace

TEST_F(ItemTexts, TheBitsChooseTheTemplate) {
    Load("both {\ncategory=o\npropbits=living,hand\n}\n"
         "plain {\ncategory=o\n}\n"
         "alive {\ncategory=o\npropbits=living\n}\n"
         "gold {\n}\n");
    const struct {
        std::vector<std::pair<const char16_t*, const char16_t*>> entries;
        const char* item;
        const char* chosen;
    } cases[] = {
        {{{u"*", u"any"}, {u"living,hand", u"exact"}}, "both", "exact"},  // 4 beats 1
        {{{u"hand,living,head", u"more"}, {u"living,hand", u"exact"}}, "both", "more"},  // 3 ends the walk
        {{{u"head,living", u"share"}, {u"*", u"any"}}, "both", "share"},  // 2 beats a later 1
        {{{u"*", u"any"}, {u"head,living", u"share"}}, "both", "share"},
        {{{u"*", u"any"}, {u"head", u"share"}, {u"hand", u"hand"}}, "plain", "share"},  // no bits: first non-"*"
        {{{u"*", u"any"}, {u"unknown", u"none"}, {u"hand", u"hand"}}, "plain", "none"},
        {{{u"head", u"head"}, {u"living", u"first"}, {u"living", u"second"}}, "alive", "first"},  // equal scores
        {{{u"head", u"head"}}, "alive", ""},  // nothing scores
        {{{u"*", u"any"}}, "gold", "any"},    // counters have no bits
        {{}, "both", ""},
    };
    for (const auto& c : cases) {
        Kind(u"hint", c.entries);
        EXPECT_EQ(texts_narrow(Item(c.item)->find_hint_template(u"hint")), c.chosen) << c.item << " " << c.chosen;
    }
    EXPECT_EQ(texts_narrow(Item("both")->find_hint_template(u"minfo")), "") << "a kind the configuration lacks";
    // Templates read once answer as the configuration did.
    const item_hint_templates_c templates;
    EXPECT_EQ(texts_narrow(Item("both")->find_hint_template(templates, u"hint")), "");
    EXPECT_EQ(texts_narrow(Item("gold")->find_hint_template(templates, u"hint")), "");
}

TEST_F(ItemTexts, EachCategoryBuildsItsTexts) {
    Kind(u"hhint", {{u"*", u"hdr"}, {u"hand", u"hdr_hand"}});
    Kind(u"hint", {{u"*", u"hnt"}});
    Kind(u"info", {{u"*", u"inf"}});
    Kind(u"mhint", {{u"*", u"mh"}});
    Kind(u"minfo", {{u"*", u"mi"}});
    game_config().config_table().get_block(u"templates")->add_par(u"item_hint_header_s", u"sph");
    Load("sword {\ncategory=o\npropbits=living\nlabel=lbl_sword\nhint=hint_sword\ninformation_label=info_sword\n"
         "maphint=mh_sword\nmapinfo=mi_sword\n}\n"
         "axe {\ncategory=o\n}\n"
         "glove {\ncategory=o\npropbits=hand\nlabel=lbl_glove\n}\n"
         "gold {\nlabel=lbl_gold\nhint=hint_gold\n}\n"
         "coins {\n}\n"
         "odd {\nlabel=mh,mh_sword\n}\n"
         "bolt {\ncategory=s\nprofit=1\nlabel=lbl_bolt\nmaphint=mh_bolt\n}\n");
    const struct {
        const char* item;
        const char* name;
        const char* header;
        const char* hint;
        const char* info;
        const char* map_hint;  // null: none
        const char* map_info;
        const char* map_hint_label;
    } cases[] = {
        {"sword", "Sword", "<h>Sword</h>", "<i>Sharp</i>", "<p>Old blade</p>", "<m>On the map</m>", "<n>Map info</n>",
         "<label=mh,mh_sword>"},
        // No bits: the first entry that is not "*" scores 3.
        {"axe", "axe", "<x>Axe</x>", "axe", "axe", nullptr, nullptr, nullptr},
        // The bits are known when the texts are built: "hand" is exact.
        {"glove", "Glove", "<x>Glove</x>", "glove", "glove", nullptr, nullptr, nullptr},
        {"gold", "Gold coin", "", "Shiny", "gold", nullptr, nullptr, nullptr},
        {"coins", "coins", "", "coins", "coins", nullptr, nullptr, nullptr},
        // A label holding ',' is a template and its argument, as the tag is.
        {"odd", "<m>On the map</m>", "", "odd", "odd", nullptr, nullptr, nullptr},
        {"bolt", "Bolt", "<s></s>", "bolt", "bolt", "Bolt on map", nullptr, "<label=mh_bolt>"},
    };
    for (const auto& c : cases) {
        const item_builder_c* item = Item(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_EQ(texts_narrow(item->name_text()), c.name) << c.item;
        EXPECT_EQ(texts_narrow(item->header_text()), c.header) << c.item;
        EXPECT_EQ(texts_narrow(item->get_hint()), c.hint) << c.item;
        EXPECT_EQ(texts_narrow(item->info_text()), c.info) << c.item;
        const servlib::lang_str_t* hint = item->map_hint_text();
        EXPECT_EQ(hint != nullptr ? texts_narrow(*hint) : "(none)", c.map_hint != nullptr ? c.map_hint : "(none)") << c.item;
        const servlib::lang_str_t* info = item->map_info_text();
        EXPECT_EQ(info != nullptr ? texts_narrow(*info) : "(none)", c.map_info != nullptr ? c.map_info : "(none)") << c.item;
        std::u16string label;
        EXPECT_EQ(item->get_map_hint_label(label), c.map_hint_label != nullptr) << c.item;
        EXPECT_EQ(texts_narrow(label), c.map_hint_label != nullptr ? c.map_hint_label : "") << c.item;
        // The players' name of the item is its name text.
        EXPECT_EQ(texts_narrow(army_item_templates().display_name(item)), c.name) << c.item;
    }
    // A stored map label expands, when shown, into the map text itself.
    std::u16string label;
    ASSERT_TRUE(Item("sword")->get_map_info_label(label));
    EXPECT_EQ(texts_narrow(label), "<label=mi,mi_sword>");
    servlib::lang_str_t shown(label.c_str());
    core->language->expand_labels(shown);
    EXPECT_EQ(texts_narrow(std::u16string(shown.c_str())), "<n>Map info</n>");
    EXPECT_FALSE(Item("axe")->get_map_info_label(label));
    EXPECT_TRUE(label.empty());
}

// The five texts are built together on the first read of any of them and
// kept: a label changed afterwards does not reach them, while the hint,
// built on each call, follows it.
TEST_F(ItemTexts, TheTextsAreBuiltTogetherOnce) {
    Kind(u"mhint", {{u"*", u"mh"}});
    Kind(u"hint", {{u"*", u"hnt"}});
    Load("sword {\ncategory=o\nlabel=lbl_sword\nhint=hint_sword\nmaphint=mh_sword\n}\n");
    const item_builder_c* item = Item("sword");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(texts_narrow(item->name_text()), "Sword");
    core->language->set_label(nullptr, u"mh_sword", servlib::lang_str_t(u"Moved"));
    core->language->set_label(nullptr, u"hint_sword", servlib::lang_str_t(u"Blunt"));
    ASSERT_NE(item->map_hint_text(), nullptr);
    EXPECT_EQ(texts_narrow(*item->map_hint_text()), "<m>On the map</m>");
    EXPECT_EQ(texts_narrow(item->get_hint()), "<i>Blunt</i>");
}

TEST_F(ItemTexts, WithoutLanguageOrTemplatesTextsStayEmpty) {
    core->language.reset();
    Load("sword {\ncategory=o\nlabel=lbl_sword\nmaphint=mh_sword\n}\n"
         "axe {\ncategory=o\n}\n");
    EXPECT_EQ(texts_narrow(Item("sword")->name_text()), "");
    EXPECT_EQ(texts_narrow(Item("axe")->name_text()), "axe");
    ASSERT_NE(Item("sword")->map_hint_text(), nullptr);
    EXPECT_EQ(texts_narrow(*Item("sword")->map_hint_text()), "");
    std::u16string label;
    ASSERT_TRUE(Item("sword")->get_map_hint_label(label));
    EXPECT_EQ(texts_narrow(label), "<label=,mh_sword>") << "no \"mhint\" template";
}

// The text keys of a load are packed into chunks of the load's store: keys
// past a chunk's end, and a key longer than any chunk, read back whole
// after the block they came from is gone, with every earlier key intact.
TEST_F(ItemTexts, TheTextKeysReadBackWholeAcrossTheStoresChunks) {
    std::string text;
    std::vector<std::string> labels;
    for (int i = 0; i < 24; ++i) {
        // 3,000 characters each: a chunk ends inside the sixth; item 20
        // holds more than a chunk alone.
        std::string label = "lbl" + std::to_string(i) + "_" + std::string(i == 20 ? 40000 : 3000, static_cast<char>('a' + i));
        text += "item" + std::to_string(i) + " {\nlabel=" + label + "\nmaphint=m" + std::to_string(i) + "\n}\n";
        labels.push_back(std::move(label));
    }
    Load(text);
    for (int i = 0; i < 24; ++i) {
        const item_builder_c* item = Item(("item" + std::to_string(i)).c_str());
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(texts_narrow(item->label()), labels[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(texts_narrow(item->maphint()), "m" + std::to_string(i)) << i;
        EXPECT_TRUE(item->hint().empty()) << i;
    }
    // A template made on its own keeps its keys past its block too.
    std::unique_ptr<item_builder_c> alone;
    {
        servlib::block_par_c block;
        block.add_par(u"hint_config", u"cfg");
        block.add_par(u"information_label", u"info_sword");
        alone = std::make_unique<item_builder_c>("alone", &block);
    }
    EXPECT_EQ(texts_narrow(alone->hint_config()), "cfg");
    EXPECT_EQ(texts_narrow(alone->information_label()), "info_sword");
    EXPECT_TRUE(alone->label().empty());
}
