// What the item tests share: a session item table made from items text,
// installed as the logic side's templates; a core module with a recording
// game UI (statistics, highlights) and a session whose hero can be chosen.
#pragma once

#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace itemtest {

// The property-bit names of the fixture: "b<i>" for bit i, except the bits
// the system tests.
inline void PropbitNames(servlib::str_array_c& names) {
    for (int i = 0; i < 32; ++i) {
        std::string name = "b" + std::to_string(i);
        if (i == 0) name = "wife";
        if (i == 4) name = "living";
        if (i == 5) name = "stackable";
        if (i == 12) name = "seteffect";
        if (i == 16) name = "head";
        if (i == 17) name = "hand";
        if (i == 18) name = "finger";
        names.add(servlib::storage_name_t(name.c_str()));
    }
}

// Runs a call in the Lua state and answers its results as "n: t1v1 t2v2"
// (count, then each value's type letter and text).
inline std::string LuaResults(lua_funcset_c& lua, const std::string& call) {
    const std::string chunk = "local function pack(...) return select('#', ...), {...} end"
                              " local n, t = pack(" + call + ") r = n .. ':'"
                              " for i = 1, n do local v = t[i] r = r .. ' ' .. type(v):sub(1, 1) .. tostring(v) end";
    luatest::Run(lua, chunk.c_str());
    return luatest::GlobalText(lua, "r");
}

struct RecordingUi : game_ui_port_c {
    void set_ui_override_by_name(const char* name, std::int32_t direction) override {
        overrides.push_back(std::string(name) + (direction > 0 ? " +" : " -"));
    }
    void request_army_refresh() override { ++refreshes; }
    void announce_body_changed() override { ++body; }
    void announce_rucksack_changed() override { ++rucksack; }
    void effect_item_removed(const char* name) override { removed.push_back(name); }
    std::vector<std::string> overrides;
    int refreshes = 0;
    int body = 0;
    int rucksack = 0;
    std::vector<std::string> removed;
};

struct HeroSession : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c* lua_state() override { return lua.get(); }
    logic_unit_c* hero = nullptr;
    std::unique_ptr<lua_funcset_c> lua;
};

class ItemFixture : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto ui_made = std::make_unique<RecordingUi>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        auto session_made = std::make_unique<HeroSession>();
        session = session_made.get();
        core->session = std::move(session_made);
        DAchtungRecentTexts().clear();
        army_item_templates().set_table(&table);
        army_install_item_templates();
    }
    void TearDown() override {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        SetGameUiExists(false);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    // Loads the table from items text (8-bit).
    void Load(const std::string& text) {
        servlib::block_par_c block;
        ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
        item_table_c::load_context_s context;
        PropbitNames(context.propbits);
        context.races.add(servlib::storage_name_t("human"));
        context.races.add(servlib::storage_name_t("elf"));
        table.load(&block, context);
    }
    // Replaces the recording UI by one of a derived kind.
    template <class U>
    U* InstallUi() {
        auto made = std::make_unique<U>();
        U* installed = made.get();
        ui = installed;
        core->ui = std::move(made);
        return installed;
    }
    logic_unit_c* Unit(const char* name) {
        auto unit = std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name));
        return registry.insert_unit(std::move(unit));
    }
    const item_builder_c* Item(const char* name) const { return table.find(name); }
    // Adds (or replaces) an entry of ints (and texts) to the unit's ".items".
    servlib::storage_folder_c* Entry(logic_unit_c* unit, const char* name,
                                     std::initializer_list<std::pair<const char*, std::int32_t>> ints,
                                     std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
        auto* entry = new servlib::storage_folder_c(name);
        for (const auto& [key, value] : ints) entry->add(new servlib::storage_int_c(key, value));
        for (const auto& [key, value] : texts)
            entry->add(new servlib::storage_str_c(key, servlib::storage_name_t(value)));
        unit->items_var();
        unit->items_folder()->add(entry);
        return entry;
    }

    ModuleCore_c* core = nullptr;
    RecordingUi* ui = nullptr;
    HeroSession* session = nullptr;
    item_table_c table;
    lu_storage_c registry;
};

}  // namespace itemtest
