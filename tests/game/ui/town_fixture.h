// The town screen's test fixture: a test layout of the rows, the purchase
// dialog's layout, a session with a hero and a town logic unit, unit kinds
// in the atom data and the hero's money and leadership items.
#pragma once

#include "tests/game/ui/ui_fixture.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/storage/storage.h"
#include "game/logic/logic_server.h"
#include "game/army/army_items.h"
#include "game/camera/camera_facts.h"
#include "game/army/item_table.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/dprocess_units.h"
#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_chat_screen.h"
#include "game/scenario/chat.h"
#include "game/scenario/scenario_port.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/ui_text.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace town_screen_test {

using uitest::GenericFormsTest;

// The town layout: four unit, three garrison, four item and four scroll
// columns with their strips and texts, the paging buttons, the anchor of
// the rulers and the leave button.
inline std::string town_layout() {
    // Each control is appended as one text block, and the finished string is what start() stores
    // as "town.txt". The columns count from 1 because their names end in that number.
    std::string text = "gui_begin 1024 768\n";
    // Takes a corner and a size but writes two opposite corners, as the position line holds them:
    // town_unit_2 at 200, 100 with size 80 x 80 becomes "200 100 280 180".
    auto object = [&](const char* kind, const std::string& name, int x, int y, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\ngui_object_end\n";
    };
    // Columns stand 100 apart and are at most 80 wide, so neighbours never overlap. The button,
    // strip and text of one column share the same x and number.
    for (int i = 1; i <= 4; ++i) {
        object("button_gt", "town_unit_" + std::to_string(i), 100 * i, 100, 80, 80);
        object("simple_text", "town_unit_poloska_" + std::to_string(i), 100 * i, 185, 80, 10);
        object("simple_text", "tmc_" + std::to_string(i), 100 * i, 195, 80, 10);
        object("button_gt", "inv_" + std::to_string(i), 100 * i, 400, 52, 52);
        object("simple_text", "tmic_" + std::to_string(i), 100 * i, 455, 52, 10);
        object("button_gt", "magic_" + std::to_string(i), 100 * i, 500, 52, 52);
        object("simple_text", "tmmc_" + std::to_string(i), 100 * i, 555, 52, 10);
    }
    // The garrison row has one column fewer than the unit row, so a fourth garrison stack is
    // already more than it can show at once.
    for (int i = 1; i <= 3; ++i) {
        object("button_gt", "garrison_unit_" + std::to_string(i), 100 * i, 250, 80, 80);
        object("simple_text", "garrison_unit_poloska_" + std::to_string(i), 100 * i, 335, 80, 10);
    }
    // These buttons all lie on the same rectangle, 10 to 30 both ways. That is enough here because
    // click() addresses a control by name; a test that looks at pixels needs a layout with
    // separate places.
    for (const char* name : {"bfr_tr_left", "bfr_tr_right", "garrison_left", "garrison_right", "bfr_inv_left",
                             "bfr_inv_right", "bfr_mag_left", "bfr_mag_right", "b_leave"})
        object("button", name, 10, 10, 20, 20);
    // Spans 90 to 510 across and 90 to 200 down, so it encloses the four unit buttons (100 to 480
    // across, 100 to 180 down) with a margin.
    object("simple_text", "scrollover_shop_army", 90, 90, 420, 110);
    object("simple_text", "slot_1", 700, 700, 20, 20);
    object("simple_text", "gov_star", 400, 300, 301, 20);
    object("simple_text", "scrollover_hero_items", 600, 600, 100, 50);
    return text + "gui_end\n";
}

// The unit dialog: its buttons, slider, limit indicators and texts.
inline std::string buy_layout(std::initializer_list<const char*> extra = {}) {
    std::string text = "gui_begin 1024 768\n";
    // Stacks the controls in a single column: x is fixed at 100 to 300 and the caller chooses only
    // the top, with a height of 20.
    auto object = [&](const char* kind, const std::string& name, int y) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name +
                "\ngui_object_position 100 " + std::to_string(y) + " 300 " + std::to_string(y + 20) +
                "\ngui_object_end\n";
    };
    // y grows before each use, so the first button is at 25 and every step leaves a gap of 5. The
    // buttons end with the one at 125, the slider is at 150, and the texts run from 175 to 325.
    int y = 0;
    for (const char* name : {"b_ok", "b_cancel", "b_max", "s_left", "s_right"}) object("button", name, y += 25);
    object("slider", "slider", y += 25);
    for (const char* name : {"lim_money", "lim_lead", "lim_lead_money", "lim_units", "cost", "engaged", "total"})
        object("simple_text", name, y += 25);
    // The extra texts come last, from 350 on, so adding them moves none of the common controls.
    for (const char* name : extra) object("simple_text", name, y += 25);
    return text + "gui_end\n";
}

// The adventure-map screen as the town screen reaches it: its status text.
class map_probe_c final : public uitest::probe_form_c, public map_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    // Stays false even after show_message(), so a caller that asks first never finds an earlier
    // message still up.
    bool is_message_shown() const override { return false; }
    // Writes the message to the shared test log instead of drawing it. The seconds go through
    // std::to_string, so 2 is logged as "2.000000" and an expected line must spell out the six
    // decimals. The third argument is not logged.
    void show_message(const char16_t* text, float seconds, std::int32_t) override {
        uitest::log().push_back("message '" + ui_shell::narrow(text) + "' " + std::to_string(seconds));
    }
};

// The factory start() sets for the "map" kind. It keeps no pointer to the new form, so whoever
// calls it takes the form over.
inline game_form_c* make_map(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description) {
    return new map_probe_c(processor, name, kind, param, description);
}

// The session of the tests: the script session's parts and an actor list.
struct town_session_s final : session_port_c {
    // The accessors hand out the addresses of this object's own members, so what they return is
    // good only as long as the session lives.
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    // A save's "session" record: the session data, empty.
    bool save(servlib::storage_folder_c& parent) override {
        // The record gets its empty "sesd" child before it is attached to the parent. Neither
        // folder is deleted here, and the result is true in every case.
        auto* record = new servlib::storage_folder_c("session");
        record->add(new servlib::storage_folder_c("sesd"));
        parent.add(record);
        return true;
    }
    lua_funcset_c lua;
    // Takes over the units inserted into it. It is declared before actor_list, so the actors,
    // which are loaded with a pointer to it, are destroyed first.
    lu_storage_c registry;
    // Points at a unit held by the registry and is null until start() inserts the hero.
    logic_unit_c* hero = nullptr;
    std::vector<std::unique_ptr<actor_c>> actor_list;
};

// Tests call start() first, since it creates the session, the hero and the town that the helpers
// below dereference. Then they set up stock, money and army, open the town and drive its controls
// by name.
class TownScreen : public GenericFormsTest {
protected:
    // The screen the layouts are shown on (a picture test keeps its own).
    virtual void set_screen() { use_screen_1024(); }
    // "map" is listed here too, but start() later sets make_map as the factory for that kind.
    std::vector<const char*> probe_kinds() const override { return {"map", "reserve", "arena", "hero", "chat"}; }
    // Detaches the global hooks while the fixture's members still exist, then runs the base
    // teardown, and only after that removes a logic server this test brought to life.
    void TearDown() override {
        platform::InputFeed::instance().reset();
        set_army_leadership_source(nullptr);
        // The global templates hold the address of this fixture's table member, which would dangle
        // once the fixture is destroyed.
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
        // A conversation posts to the logic server (made on first use): nothing
        // of it may reach the next test.
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->clear_messages();
        GenericFormsTest::TearDown();
        // A server that was there before the test is left in place, with only its messages
        // cleared.
        if (!logic_server_before_) ModuleLogicServer_c::destroy();
    }
    // Evaluated when the fixture is constructed, so before the test body can cause a server to be
    // made.
    const bool logic_server_before_ = ModuleLogicServer_c::existing() != nullptr;

    // extra_config is appended after the closing brace of the "mbox" block, so it has to consist
    // of whole top-level blocks; extra_items likewise follows complete item blocks.
    UI_Game_c& start(const std::string& extra_config = "", const std::string& extra_items = "") {
        // Comes before the interface starts. The picture test's rig overrides it to do nothing,
        // because its screen already exists by then.
        set_screen();
        add("town.txt", town_layout());
        add("buy.txt", buy_layout());
        add("multi_hint.txt", "min_win_size=50\nmax_win_size=300\ndefault=plain\n"
                              "plain {\nalign_from=object\nalign_position=top,left\n}\n");
        // The purchase column plus six more texts, at 350 to 475; both the item and the scroll
        // dialog use it.
        add("goods.txt", buy_layout({"lim_book", "lim_money_book", "buy_bg_red", "buy_bg_green", "buy_bg_blue",
                                     "buy_bg_yellow"}));
        add("unit_info.txt", "gui_begin 1024 768\ngui_object_begin simple_text\ngui_object_name features_text\n"
                             "gui_object_position 10 10 300 40\ngui_object_end\ngui_end\n");
        // Each block ties a form name to a form kind and, where it has one, a layout. The town is
        // entered as both "building" and "Building" with the same layout, so a test can open it
        // under either spelling.
        UI_Game_c& ui = start_ui("forms {\n"
                                 "map {\nform=map\n}\n"
                                 "building {\nform=building\nui=town.txt\n}\n"
                                 "Building {\nform=building\nui=town.txt\n}\n"
                                 "market {\nform=dialog\nui=buy.txt\n}\n"
                                 "dlg_buy {\nform=dialog\nui=buy.txt\n}\n"
                                 "dlg_to_garrison {\nform=dialog\nui=buy.txt\n}\n"
                                 "dlg_buy_item {\nform=dialog\nui=goods.txt\n}\n"
                                 "hero_building_hint {\nform=hint\nui=unit_info.txt\n}\n"
                                 "dlg_buy_scroll {\nform=dialog\nui=goods.txt\n}\n"
                                 "message_box {\nform=mb\nui=buy.txt\n}\n"
                                 "dlg_chesspiece {\nform=dialog\nui=unit_info.txt\n}\n"
                                 "info_chesspiece {\nform=ibox\nui=unit_info.txt\n}\n"
                                 "chat {\nform=chat\nui=chat.txt\n}\n"
                                 "save_load {\nform=reserve\n}\n"
                                 "herwin {\nform=reserve\n}\n"
                                 "quests_journal {\nform=reserve\n}\n"
                                 "bigmap {\nform=reserve\n}\n"
                                 "}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nwarning=0,0,0,0,1,1,1,1\nbuy_ask=0,0,0,0,1,1,1,1\n}\n" +
                                 extra_config);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The console keeps the address of this command beyond a single test, hence the static.
        // The lookup stops the next start() from registering it a second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_config().EnableAutosave = false;
        // From here on a "map" form is a map_probe_c, whose messages land in the log.
        game_form_registry::set_factory("map", &make_map);
        // Unit pictures: any picture will do (made by the sample's script).
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png",
                         std::ios::binary);
        // The empty braces make a default iterator, which marks the end of the stream, so the
        // whole file is read.
        const std::string png(std::istreambuf_iterator<char>(in), {});
        // All these names share the same bytes, so a test tells the pictures apart by texture
        // name, not by colour.
        for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "orc.png"}) add(name, png);
        const std::vector<std::uint8_t> governor =
            bitmap_test::encode_png(93, 128, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(93 * 128 * 4, 0x80));
        add("town_governor3_normal.png", std::string(governor.begin(), governor.end()));

        auto made = std::make_unique<town_session_s>();
        // The plain pointer is taken before the move below leaves made empty; from then on core
        // owns the session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        // The name has to match the default creator in open_town(), which refers to the town by
        // it.
        town = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "town1"));
        const std::string items = "leadership {\n}\nmoney {\n}\nbooksize {\n}\n" + extra_items;
        servlib::block_par_c block;
        EXPECT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
        item_table_c::load_context_s context;
        // Property bits by number: "b5" stacks, "b16" is a sacrifice bit.
        for (int bit = 0; bit < 32; ++bit)
            context.propbits.add(servlib::storage_name_t(("b" + std::to_string(bit)).c_str()));
        // The property names must be in the context by now, since the item blocks are read against
        // it.
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        // Called for its effect, with the result dropped, ahead of the loop that adds to the
        // hero's items folder.
        session->hero->items_var();
        // Each item starts with a count of 0, so hero_value() has an entry to read and change.
        for (const char* name : {"leadership", "money", "booksize"}) {
            auto* entry = new servlib::storage_folder_c(name);
            entry->add(new servlib::storage_int_c("count", 0));
            session->hero->items_folder()->add(entry);
        }
        return ui;
    }
    // A unit kind with its price and leadership in the atom data.
    void unit_kind(const char* name, std::int32_t cost, std::int32_t leadership) {
        // Builds name, then arena_params, then the two values. A kind "archer" with 30 and 20 gets
        // cost "30" and leadership "20", both as strings.
        auto* definition = new servlib::storage_folder_c(name);
        auto* params = new servlib::storage_folder_c("arena_params");
        // Definitions are text, as the game data's files load them.
        params->add(new servlib::storage_str_c("cost", std::to_string(cost).c_str()));
        params->add(new servlib::storage_str_c("leadership", std::to_string(leadership).c_str()));
        definition->add(params);
        core->atoms.insert_owned(name, definition);
    }
    // Session actors of those ids, each with the picture "ruler<id>".
    void add_ruler_actors(std::initializer_list<std::uint32_t> ids) {
        // The definition is a local that lasts for one pass, while the actor stays in the
        // session's list. Id 7 gives the picture "ruler7".
        for (std::uint32_t id : ids) {
            servlib::storage_folder_c definition("actor");
            definition.add(new servlib::storage_uint_c("uid", id));
            definition.add(new servlib::storage_str_c("fp", ("ruler" + std::to_string(id)).c_str()));
            auto actor = std::make_unique<actor_c>(id);
            actor->load_definition(definition, &session->registry);
            session->actor_list.push_back(std::move(actor));
        }
    }
    void hero_value(const char* name, std::int32_t value) {
        // Items can only be changed by an amount here, so the difference to the wanted value is
        // added: going from 1000 to 400 adds -600, and setting the current value adds 0.
        session->hero->item_add_amount_by_name(name, value - session->hero->item_count_by_name(name));
    }
    void army_of(const std::vector<std::pair<std::string, int>>& slots) { uitest::set_army(session->hero, slots); }
    std::string army_text() { return uitest::army_text_of(session->hero); }
    game_form_building_c* open_town(UI_Game_c& ui, const char* name = "building", const char* creator = "town1") {
        // Gives null when no form opens or when it is of another class, so callers check the
        // result before using it.
        return dynamic_cast<game_form_building_c*>(ui.open_form(nullptr, 0, name, creator, 0, 0));
    }
    static gui_frameobject_c* control(game_form_c* form, const std::string& name) {
        return form->find_control(name.c_str());
    }
    static bool shown(game_form_c* form, const std::string& name) {
        // A missing control and a hidden one both give false; to prove that a control is hidden,
        // check control() for null as well.
        gui_frameobject_c* c = control(form, name);
        return c != nullptr && c->visible();
    }
    static std::int32_t button_state(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_c*>(control(form, name));
        // -1 means that the control is missing or is not a gui_button_c, so a misspelt name shows
        // up as a value of its own.
        return button != nullptr ? button->state() : -1;
    }
    static std::string texture(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_gt_c*>(control(form, name));
        // "?" marks a missing control or one of another class, which keeps it apart from a button
        // whose texture name is empty.
        return button != nullptr ? button->underlay().texture_name() : "?";
    }
    static std::u16string tag(game_form_building_c* form, const char16_t* cls, const char16_t* name) {
        std::u16string out;
        form->get_tag_text(out, "c", cls, name);
        return out;
    }
    // Press and click on a control of the form's frame, a pointer move
    // between them.
    static void click(game_form_c* form, const char* name) {
        // The events go straight to the frame with the control's name, so neither the pointer
        // position nor overlapping rectangles decide which control is hit.
        form->frame->handle_event(GUI_EVENT_LEFT_DOWN, name);
        form->hover();
        form->frame->handle_event(GUI_EVENT_CLICK, name);
    }

    // Not owned: core holds the session, and this is null until start() has run.
    town_session_s* session = nullptr;
    logic_unit_c* town = nullptr;
    // Filled by start() and lent to the global item templates by address, so it must outlive their
    // use; TearDown() ends the loan.
    item_table_c table;
};

}  // namespace town_screen_test
