// What the box tests share: the army fixture's units and game UI, plus a
// session item table made from items text and installed as the templates,
// and the race names of the UI.
#pragma once

#include "tests/game/army/army_fixture.h"

#include "game/army/army_items.h"
#include "game/army/box_variant.h"
#include "game/army/item_table.h"

#include "engine/servlib/storage/blockpar.h"

#include <string>

namespace boxtest {

class BoxFixture : public armytest::ArmyFixture {
protected:
    void SetUp() override {
        armytest::ArmyFixture::SetUp();
        ui->races = {"human", "elf", "dwarf"};
        army_item_templates().set_table(&table);
        army_install_item_templates();
    }
    void TearDown() override {
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        armytest::ArmyFixture::TearDown();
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
};

}  // namespace boxtest
