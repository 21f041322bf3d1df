// What the box tests share: the army fixture's units and game UI, plus a
// session item table made from items text and installed as the templates,
// and the race names of the UI.
#pragma once

#include "tests/game/army/army_fixture.h"

#include "game/army/army_items.h"
#include "game/army/box_content.h"
#include "game/army/box_variant.h"
#include "game/army/boxgen.h"
#include "game/army/item_table.h"
#include "game/logic/lua_funcset.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include "engine/servlib/storage/blockpar.h"

#include <string>

namespace boxtest {

// The game UI of the box tests: races, the difficulty's coefficients, the
// property names.
class BoxUi final : public game_ui_port_c {
public:
    std::span<const std::string> race_names() const override { return races; }
    float money_coefficient() const override { return money; }
    float exp_coefficient() const override { return exp; }
    const servlib::str_array_c* propbit_names() const override { return &propbits; }
    std::vector<std::string> races{"human", "elf", "dwarf"};
    float money = 1.0f;
    float exp = 1.0f;
    servlib::str_array_c propbits;
};

// The session of the box tests: a hero, the Lua state, the unit library
// and a current location.
class BoxSession final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c* lua_state() override { return lua.get(); }
    lu_storage_c* units() override { return registry; }
    game_location_c* current_location() const override { return current; }
    logic_unit_c* hero = nullptr;
    std::unique_ptr<lua_funcset_c> lua;
    lu_storage_c* registry = nullptr;
    game_location_c* current = nullptr;
};

class BoxFixture : public armytest::ArmyFixture {
protected:
    void SetUp() override {
        armytest::ArmyFixture::SetUp();
        ui = nullptr;
        auto made_ui = std::make_unique<BoxUi>();
        box_ui = made_ui.get();
        for (int i = 0; i < 32; ++i) box_ui->propbits.add(servlib::storage_name_t(("p" + std::to_string(i)).c_str()));
        core->ui = std::move(made_ui);
        auto made_session = std::make_unique<BoxSession>();
        box_session = made_session.get();
        box_session->registry = &registry;
        core->session = std::move(made_session);
        session = nullptr;
        army_item_templates().set_table(&table);
        army_install_item_templates();
        army_install_boxgen_set();
        DAchtungRecentTexts().clear();
        box_pregen_folder().clear();
    }
    void TearDown() override {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        lua_funcset_c::install_set(lua_set_e::BOXGEN, nullptr);
        box_pregen_folder().clear();
        armytest::ArmyFixture::TearDown();
    }
    // A Lua state with the sets and the chunk run in it.
    lua_funcset_c& Lua(const char* chunk) {
        box_session->lua = std::make_unique<lua_funcset_c>();
        box_session->lua->init();
        luatest::Run(*box_session->lua, chunk);
        return *box_session->lua;
    }
    const item_builder_c* Item(const char* name) const { return table.find(name); }
    bool said(const std::string& text) const {
        const recent_text_table_s& recent = DAchtungRecentTexts();
        return recent.contains(text.c_str());
    }
    // Loads the table from items text; property bit i is named "p<i>".
    void LoadItems(const std::string& text) {
        servlib::block_par_c block;
        ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
        item_table_c::load_context_s context;
        for (int i = 0; i < 32; ++i) context.propbits.add(servlib::storage_name_t(("p" + std::to_string(i)).c_str()));
        for (const char* race : {"human", "elf", "dwarf"}) context.races.add(servlib::storage_name_t(race));
        table.load(&block, context);
    }
    // Loads the table from a session's items text with the property names
    // of its config's "propbits" block, as the session loads them.
    void LoadSessionItems(const servlib::block_par_c& config, const std::string& items_text) {
        item_table_c::load_context_s context;
        const servlib::block_par_c* bits = config.get_block(u"propbits");
        ASSERT_NE(bits, nullptr);
        for (const servlib::block_par_entry_c* e = bits->first_entry(); e != nullptr; e = e->next()) {
            if (e->kind() != servlib::bp_kind_par) continue;
            context.propbits.add(servlib::storage_name_t(e->name().length() > 0 ? e->name() : *e->value()));
        }
        servlib::block_par_c items;
        ASSERT_GT(items.load_from_buffer(items_text.data(), static_cast<std::uint32_t>(items_text.size()), false), 0u);
        table.clear();
        table.load(&items, context);
    }
    // A parameter block from text; braces may share a line with their
    // contents.
    static std::unique_ptr<servlib::block_par_c> Block(const std::string& text) {
        std::string lines;
        for (char c : text) {
            if (c == '{') {
                lines += "{\n";
            } else if (c == '}') {
                lines += "\n}\n";
            } else {
                lines.push_back(c);
            }
        }
        auto block = std::make_unique<servlib::block_par_c>();
        if (!lines.empty()) block->load_from_buffer(lines.data(), static_cast<std::uint32_t>(lines.size()), false);
        return block;
    }

    item_table_c table;
    BoxUi* box_ui = nullptr;
    BoxSession* box_session = nullptr;
};

}  // namespace boxtest
