// The hero's inventory on the town building screen (its real class over a
// test layout) and on a small hero-window-like host: the processor's
// lifetime and the open-dialog list, the notifications, the rucksack cells
// with their counters and paging, scrolling by mouse and wheel through the
// window messages, the body slots with backgrounds, hints and riot marks,
// the carried item, and the item quantity dialogs on the real dialog form.
#include "tests/game/ui/ui_fixture.h"

#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/engine/qvt/render/ogg_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_particle.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/events.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/army/item_use.h"
#include "game/core/audio_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/my_file.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_unit.h"
#include "game/scenario/logic_action.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/app_state.h"
#include "game/core/screen_info.h"
#include "game/ui/dprocessing/dprocess_units.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/dprocessing/hero_processing_impl.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The host's frame: the control scripts, then the processor.
class inventory_test_frame_c final : public game_form_c::super_frame_c {
public:
    using super_frame_c::super_frame_c;
    bool handle_event(control_events_e event, const char* control_name) override {
        if (form == nullptr) return false;
        if (super_frame_c::handle_event(event, control_name)) return true;
        return form->process_event(event, control_name != nullptr ? control_name : "");
    }
};

// A host that shows the inventory like the hero window: 8 cells a row and
// the extended view.
class inventory_test_window_c final : public game_form_c {
public:
    inventory_test_window_c(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description);
    ~inventory_test_window_c() override {
        if (frame != nullptr) super_frame_c::destroy(frame);
    }
    gui_frame_c* get_frame() override { return frame; }
    gui_frameobject_c* find_control(const char* control) override {
        return frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr;
    }
    void tick() override {
        if (form_custom_processing_c* linked = processor()) linked->tick();
    }
    bool hover() override { return frame != nullptr && frame->update_hover(); }
    bool input(bool down, std::int32_t key, std::int32_t) override {
        return frame != nullptr && frame->on_mouse_button(down, key);
    }
    const zv::Vector<std::string>& get_slot_names() const { return slots_; }

private:
    zv::Vector<std::string> slots_;
};

template <>
struct inventory_host_traits<inventory_test_window_c> {
    static constexpr bool hero_window = true;
};

inventory_test_window_c::inventory_test_window_c(form_custom_processing_c* processor, const char* name,
                                                 const char* kind, const std::string& param,
                                                 const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, 0) {
    frame = new inventory_test_frame_c(this, "window.txt");
    frame->refresh_objects(nullptr);
    for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next())
        if (object->name() != nullptr && std::strncmp(object->name(), "slot_", 5) == 0 &&
            std::strstr(object->name(), "_anim") == nullptr)
            slots_.push_back(object->name());
    attach_processing(processor != nullptr ? processor
                                           : new hero_processing_c<inventory_test_window_c>(hero_inventory::session_hero()));
}

template class hero_processing_c<inventory_test_window_c>;

namespace hero_inventory_test {

using building_inventory_c = hero_processing_c<game_form_building_c>;
using window_inventory_c = hero_processing_c<inventory_test_window_c>;

// Property bit names, by bit.
const char* const kPropNames[][2] = {{"wife", "1"},        {"nosale", "4"},       {"morale", "16"},
                                     {"stack", "32"},       {"usable", "256"},     {"dialog", "512"},
                                     {"locked", "1024"},    {"multi", "16384"},    {"s16", "65536"},
                                     {"valk3", "131072"},   {"valk1", "1048576"},  {"head", "67108864"},
                                     {"hand", "134217728"}};

std::string object(const char* kind, const std::string& name, int x, int y, int w, int h) {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " + std::to_string(y + h) +
           "\ngui_object_end\n";
}

// The inventory part of a screen: cells with counters, the paging buttons,
// the wheel area and three body slots (one with its border animation).
std::string inventory_layout(int cells) {
    std::string text = "gui_begin 1024 768\n";
    text += object("simple_text", "scrollover_hero_items", 90, 540, 500, 40);
    for (int n = 1; n <= cells; ++n) {
        const int row = (n - 1) / 8, column = (n - 1) % 8;
        text += object("button_gt", "bck_" + std::to_string(n), 100 + 60 * column, 600 + 70 * row, 50, 50);
        text += object("simple_text", "tmss_" + std::to_string(n), 100 + 60 * column, 652 + 70 * row, 50, 10);
    }
    text += object("button", "inv_left", 40, 600, 40, 40);
    text += object("button", "inv_right", 600, 600, 40, 40);
    text += object("picture", "slot_head_anim", 699, 99, 63, 63);
    text += object("button_gt", "slot_head", 700, 100, 60, 60);
    text += object("button_gt", "slot_hand", 700, 200, 60, 60);
    text += object("button_gt", "slot_wife0", 700, 300, 60, 60);
    text += object("button_gt", "slot_wife2", 800, 300, 60, 60);
    text += object("button", "b_leave", 10, 10, 30, 30);
    return text + "gui_end\n";
}

// The hero window's: the inventory with 24 cells and the army panel's slots.
std::string hero_window_layout() {
    std::string text = inventory_layout(24);
    text.resize(text.size() - std::string("gui_end\n").size());
    for (int n = 1; n <= 10; ++n) text += object("simple_text", "hub_" + std::to_string(n), 900, 30 * n, 20, 20);
    for (int n = 1; n <= 5; ++n) text += object("simple_text", "ramka_" + std::to_string(n), 940, 30 * n, 20, 20);
    // The extra panel's toggle and sort buttons.
    text += object("button", "inv_open", 960, 400, 40, 30);
    text += object("button", "inv_close", 960, 440, 40, 30);
    text += object("button", "inventory_sort1", 960, 480, 40, 30);
    text += object("button", "inventory_sort2", 960, 520, 40, 30);
    return text + "gui_end\n";
}

std::string dialog_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 100;
    for (const char* name : {"b_ok", "b_cancel", "b_even", "s_left", "s_right"})
        text += object("button", name, 100, y += 30, 100, 20);
    text += object("slider", "slider", 100, y += 30, 200, 20);
    for (const char* name : {"name", "group1", "group2"}) text += object("simple_text", name, 100, y += 30, 100, 20);
    return text + "gui_end\n";
}

// The adventure map as the inventory reaches it (the carried item's frame).
class map_probe_c final : public uitest::probe_form_c, public map_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
    gui_frame_c* get_frame() override { return frame; }
};

game_form_c* make_map(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description) {
    return new map_probe_c(processor, name, kind, param, description);
}

game_form_c* make_window(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description) {
    return new inventory_test_window_c(processor, name, kind, param, description);
}

struct inventory_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

struct recording_audio_c final : game_audio_port_c {
    void play_sound_detached(const char16_t* file) override { played.push_back(ui_shell::narrow(file)); }
    std::vector<std::string> played;
};

// The use script of the fixture's potion: one action that records the
// count it runs with, and then does what a test gives it to do (a script
// that hands the hero an item tells every open inventory through the game
// UI).
std::vector<std::int32_t> g_use_counts;
std::function<void()> g_use_effect;

class use_count_action_c final : public logic_action_c {
public:
    use_count_action_c() : logic_action_c(kind_custom_event) {}
    void load(const servlib::storage_folder_c&) override {}
    void execute(la_execute_params_s& params) override {
        g_use_counts.push_back(params.factor);
        if (g_use_effect) g_use_effect();
    }
};

// A storage tree as the item table reads it: hex-coded.
std::string folder_hex(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<512> out;
    EXPECT_TRUE(folder.save(out, 0));
    std::string text;
    char pair[3];
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", out.data()[i]);
        text += pair;
    }
    return text;
}

std::string use_script_hex() {
    servlib::storage_folder_c script;
    script.add(new servlib::storage_folder_c(logic_action_c::tag(logic_action_c::kind_custom_event)));
    return folder_hex(script);
}

// A use condition that never holds: an expression without code is 0.
std::string failing_condition_hex() {
    servlib::storage_folder_c condition("EXPR");
    return folder_hex(condition);
}

// A use condition that always holds: an AND of nothing.
std::string holding_condition_hex() {
    servlib::storage_folder_c condition("COMPLEX");
    condition.add(new servlib::storage_int_c("lf", 1));
    return folder_hex(condition);
}

// The guardians' unit type, as the battle side knows it.
struct wolf_port_c final : logic_battle_port_c {
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        if (type == nullptr || std::strcmp(type, "wolf") != 0) return false;
        data.leadership = 5;
        data.level = 1;
        data.health = 10;
        return true;
    }
};

// A listed dialog that records, per call, what the two screens' first
// cells show.
class views_probe_c final : public hero_processing_invalidation_c {
public:
    views_probe_c(game_form_c* town_form, game_form_c* window_form) : town(town_form), window(window_form) {}
    void rebuild_rucksack() override {
        seen.push_back("rucksack " + cell(town) + "/" + cell(window));
        if (renotify) notify_rucksack_changed();
    }
    void rebuild_body() override { seen.emplace_back("body"); }
    void reveal_last_item() override {}
    bool last_item_cell_centre(float&, float&) override { return false; }
    void compact_rucksack() override { seen.emplace_back("compact"); }
    void refresh_all() override {}
    std::string cell(game_form_c* form) const {
        auto* button = form != nullptr ? dynamic_cast<gui_button_gt_c*>(form->find_control(shown_cell)) : nullptr;
        return button != nullptr ? button->overlay().texture_name() : std::string();
    }
    game_form_c* town;
    game_form_c* window;
    std::vector<std::string> seen;
    bool renotify = false;
    const char* shown_cell = "bck_1";
};

// A dialog on the list whose rucksack rebuild uses the hero's first
// rucksack item: its use script runs inside the rebuild.
class using_probe_c final : public hero_processing_invalidation_c {
public:
    explicit using_probe_c(logic_unit_c* unit) : hero(unit) {}
    void rebuild_rucksack() override {
        ++rebuilds;
        ic_rucksack_c view;
        hero->bind_rucksack_items(&view);
        item_use_ctx_s use(hero, view.get_template_at(0), view.get_id_at(0), true);
        view.use_at(&use, 0, 0);
    }
    void rebuild_body() override {}
    void reveal_last_item() override {}
    bool last_item_cell_centre(float&, float&) override { return false; }
    void compact_rucksack() override {}
    void refresh_all() override {}
    logic_unit_c* hero;
    int rebuilds = 0;
};

class HeroInventory : public uitest::GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "reserve", "arena", "chat"}; }
    void TearDown() override {
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        set_game_audio_port(nullptr);
        servlib::set_file_provider(nullptr);
        GenericFormsTest::TearDown();
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
    }

    UI_Game_c& start(const std::string& extra_config = "") {
        // The parameter files the screens load by name ("popup_menu.txt")
        // come through the application's file provider.
        servlib::set_file_provider(std::make_unique<my_file_c>());
        use_screen_1024();
        gui_update_projection();
        platform::InputFeed& feed = platform::InputFeed::instance();
        feed.reset();
        feed.addMouse(u"Mouse", 3);
        feed.addKeyboard();
        feed.setClientSize(1024, 768);
        EXPECT_TRUE(ModuleInput_c::Instance()->Initialize());
        add("inv.txt", inventory_layout(6));
        add("window.txt", inventory_layout(24));
        add("herowin.txt", hero_window_layout());
        add("qty.txt", dialog_layout());
        add("dp.txt", "gui_begin 1024 768\n" + object("simple_text", "title_text", 100, 50, 200, 30) + "gui_end\n");
        add("popup_menu.txt", "items_menu {\nwidth_max=200\nwidth_min=40\nitem_height=20\ntop_offset=2\n"
                              "left_offset=5\nalign_position=bottom,right,0,0\n}\n");
        add("multi_hint.txt", "min_win_size=50\nmax_win_size=300\ndefault=plain\n"
                              "plain {\nalign_from=object\nalign_position=top,left\n}\n");
        for (const char* name : {"gem.png", "potion.png", "sword.png", "helm.png", "crown.png", "ring.png",
                                 "bride.png", "inventory_slot_disabled.png", "inventory_slot_onmouse.png",
                                 "inventory_cursor01.png", "bg_head.png", "bg_head2.png", "bg_hand.png",
                                 "unknown_picture.png"}) {
            std::vector<std::uint8_t> rgba(8 * 8 * 4, 0x80);
            if (auto colour = picture_colours.find(name); colour != picture_colours.end())
                for (std::size_t i = 0; i < rgba.size(); i += 4) {
                    // The slot state pictures are rims around a clear middle.
                    const std::size_t px = (i / 4) % 8, py = (i / 4) / 8;
                    const bool rim = px < 2 || px > 5 || py < 2 || py > 5;
                    rgba[i] = colour->second[0];
                    rgba[i + 1] = colour->second[1];
                    rgba[i + 2] = colour->second[2];
                    rgba[i + 3] = std::string(name).rfind("inventory_slot_", 0) == 0 && !rim ? 0 : 0xFF;
                }
            const std::vector<std::uint8_t> png = bitmap_test::encode_png(8, 8, PNG_COLOR_TYPE_RGBA, 8, rgba);
            add(name, std::string(png.begin(), png.end()));
        }
        std::string propbits = "propbits {\n";
        for (const auto& p : kPropNames) propbits += std::string(p[0]) + "=" + p[1] + "\n";
        propbits += "}\n";
        UI_Game_c& ui = start_ui("forms {\n"
                                 "map {\nform=map\n}\n"
                                 "building {\nform=building\nui=inv.txt\n}\n"
                                 "Building {\nform=building\nui=inv.txt\n}\n"
                                 "herwin {\nform=hero\nui=herowin.txt\n}\n"
                                 "dlg_drop_item {\nform=dialog\nui=qty.txt\n}\n"
                                 "dlg_sale_item {\nform=dialog\nui=qty.txt\n}\n"
                                 "dlg_use_item {\nform=dialog\nui=qty.txt\n}\n"
                                 "items_menu {\nform=popup_menu\nui=dp.txt\n}\n"
                                 "hero_hint {\nform=hint\nui=dp.txt\n}\n"
                                 "hero_building_hint {\nform=hint\nui=dp.txt\n}\n"
                                 "message_box {\nform=mb\nui=dp.txt\n}\n"
                                 "}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nwarning=0,0,0,0,1,1,0,1\n}\n" +
                                 propbits +
                                 "slot_bgs {\nhead=bg_head.png/head hint\nhand=bg_hand.png/hand hint\n"
                                 "head=bg_head2.png/later head hint\n}\n"
                                 "inventory_item_sounds {\ntake=take_any\nput=put_any\n"
                                 "heavy {\ntype=head\ntake=take_head\n}\n}\n"
                                 "effects {\nitem_riot {\nparticle=sparks\ndelay=0.2\n}\n}\n" +
                                 extra_config);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_config().EnableAutosave = false;
        game_form_registry::set_factory("map", &make_map);
        game_form_registry::set_factory("hero", &make_window);
        set_game_audio_port(&audio);

        auto made = std::make_unique<inventory_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "town1"));
        logic_action_register_kind(logic_action_c::kind_custom_event,
                                   [] { return std::unique_ptr<logic_action_c>(new use_count_action_c); });
        g_use_counts.clear();
        g_use_effect = nullptr;
        const std::string items = "money {\n}\n"
                                  "gem {\ncategory=o\npropbits=stack\nimage=gem.png\nlabel=gem_name\nprice=25\n}\n"
                                  "potion {\ncategory=o\npropbits=stack,usable,multi\nimage=potion.png\n"
                                  "actions {\nonuse=" + use_script_hex() + "\n}\n}\n"
                                  "sword {\ncategory=o\npropbits=hand\nimage=sword.png\n}\n"
                                  "helm {\ncategory=o\npropbits=head,morale\nimage=helm.png\n}\n"
                                  "crown {\ncategory=o\npropbits=head,locked\nimage=crown.png\n}\n"
                                  "ring {\ncategory=o\npropbits=hand\nimage=ring.png\n}\n"
                                  "arrow {\ncategory=o\npropbits=stack\nimage=ring.png\n}\n"
                                  "bride {\ncategory=o\npropbits=wife\nimage=bride.png\n}\n"
                                  "crystals {\n}\n"
                                  // Worth more than half the money counter can hold.
                                  "nugget {\ncategory=o\nimage=gem.png\nprice=2000000000\n}\n"
                                  // The item actions' fixture: a companion with a use script, sacrifice
                                  // items (bit 17 is Ramu's, bit 16 nobody's), valkyrie items.
                                  "maiden {\ncategory=o\npropbits=wife,usable\nimage=bride.png\n"
                                  "actions {\nonuse=" + use_script_hex() + "\n}\n}\n"
                                  "relic {\ncategory=o\npropbits=valk3\nimage=gem.png\nprice=40\nlevel=2\n}\n"
                                  "amulet {\ncategory=o\npropbits=head,valk3\nimage=helm.png\nlevel=3\n}\n"
                                  "shard {\ncategory=o\npropbits=stack,s16\nimage=gem.png\n}\n"
                                  "charm {\ncategory=o\npropbits=valk3,locked\nimage=gem.png\n}\n"
                                  "idol {\ncategory=o\npropbits=valk3,nosale\nimage=gem.png\n}\n"
                                  "tome {\ncategory=o\npropbits=usable,dialog\nimage=gem.png\n"
                                  "information_label=An old tome.\nuse {\nupgrade=tome2\n}\n"
                                  "actions {\nonupg=" + use_script_hex() + "\n}\n}\n"
                                  "valk3ramu_1_b {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=1\n}\n"
                                  "valk3ramu_2_b {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=2\n}\n"
                                  "valk3ramu_3_b {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=3\n}\n"
                                  "valk3ramu_4_b {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=4\n}\n"
                                  "valk3ramu_2_a {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=2\n}\n"
                                  "valk3ramu_3_a {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=3\n}\n"
                                  "poison {\ncategory=o\npropbits=usable\nimage=potion.png\n"
                                  "actions {\nonuse=" + use_script_hex() + "\n}\nusec=" + failing_condition_hex() + "\n}\n"
                                  "valk1pelmar_2_b {\ncategory=o\npropbits=wife\nimage=bride.png\nlevel=2\n}\n"
                                  // Pelmar's sacrifice item (her next item is missing from the table).
                                  "feather {\ncategory=o\npropbits=valk1\nimage=gem.png\n}\n"
                                  // A living item with its guardians, an item whose use condition
                                  // holds, a locked usable one.
                                  "beast {\ncategory=o\npropbits=morale\nimage=helm.png\narena=lair\narmy {\n"
                                  "choice {\nany {\nprob=10\nlead1=2\nlead2=3\ntroops {\nt {\nunits=wolf\n}\n}\n}\n}\n}\n}\n"
                                  "elixir {\ncategory=o\npropbits=usable\nimage=potion.png\n"
                                  "actions {\nonuse=" + use_script_hex() + "\n}\nusec=" + holding_condition_hex() + "\n}\n"
                                  // An item of the kind sort's middle class (the "nosale" bit alone).
                                  "trinket {\ncategory=o\npropbits=nosale\nimage=ring.png\n}\n"
                                  "seal {\ncategory=o\npropbits=usable,locked\nimage=potion.png\n"
                                  "actions {\nonuse=" + use_script_hex() + "\n}\n}\n";
        servlib::block_par_c block;
        EXPECT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
        item_table_c::load_context_s context;
        for (int bit = 0; bit < 32; ++bit) context.propbits.add(servlib::storage_name_t(("b" + std::to_string(bit)).c_str()));
        for (const auto& p : kPropNames) {
            std::uint32_t mask = static_cast<std::uint32_t>(std::stoul(p[1]));
            int bit = 0;
            while ((mask >>= 1) != 0) ++bit;
            context.propbits.get_grow(static_cast<std::uint32_t>(bit)) = servlib::storage_name_t(p[0]);
        }
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        const std::string slots = "head=67108864\nhand=134217728\nwife0=1\nwife1=1\nwife2=1\n";
        servlib::block_par_c slot_block;
        EXPECT_GT(slot_block.load_from_buffer(slots.data(), static_cast<std::uint32_t>(slots.size()), false), 0u);
        session->hero->set_hero_slots(slot_block);
        return ui;
    }

    game_form_building_c* open_building(UI_Game_c& ui, const char* name = "building") {
        return dynamic_cast<game_form_building_c*>(ui.open_form(nullptr, 0, name, "town1", 0, 0));
    }
    static building_inventory_c* inventory(game_form_c* form) {
        return form != nullptr ? dynamic_cast<building_inventory_c*>(form->processor()) : nullptr;
    }
    // Gives the map screen a frame (the carried item shows on it).
    void open_map(UI_Game_c& ui) { ASSERT_NE(open_with_frame(ui, "map"), nullptr); }

    const item_builder_c* item(const char* name) const { return item_templates()->find(name); }
    item_state_s state(const char* name, std::int32_t moral = 100) const {
        item_state_s s;
        s.item = item(name);
        s.moral = moral;
        return s;
    }
    // The rucksack of the fixture: a stack of 7 gems first, a potion stack
    // of 5, then plain rings up to `count` slots.
    static void fill(ic_rucksack_c& rucksack, const HeroInventory& t, int count) {
        for (int i = 0; i < count; ++i) {
            if (i == 0)
                rucksack.add_item(t.state("gem"), 7, -1);
            else if (i == 1)
                rucksack.add_item(t.state("potion"), 5, -1);
            else
                rucksack.add_item(t.state("ring"), 1, -1);
        }
    }

    static gui_frameobject_c* control(game_form_c* form, const std::string& name) {
        return form->find_control(name.c_str());
    }
    static std::int32_t state_of(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_c*>(control(form, name));
        return button != nullptr ? button->state() : -1;
    }
    static bool enabled(game_form_c* form, const std::string& name) {
        return state_of(form, name) != gui_button_c::STATE_DISABLED;
    }
    static std::string item_picture(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_gt_c*>(control(form, name));
        return button != nullptr ? button->overlay().texture_name() : "?";
    }
    static std::string background(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_gt_c*>(control(form, name));
        return button != nullptr ? button->underlay().texture_name() : "?";
    }
    static std::string normal_picture(game_form_c* form, const std::string& name) {
        auto* button = dynamic_cast<gui_button_c*>(control(form, name));
        return button != nullptr ? button->picture(0).texture_name() : "?";
    }

    // The window messages the game's message loop hands on.
    static void post(std::uint32_t message, std::uintptr_t w = 0) {
        const zv::MessageData_s data{message, w, 0};
        input::MouseMessageList().Call(&data);
    }
    static void point(float x, float y) {
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->SetPosition(x, y);
        post(0x0200);
    }
    static void centre_of(game_form_c* form, const char* name, float& x, float& y) {
        gui_frameobject_c* c = control(form, name);
        ASSERT_NE(c, nullptr) << name;
        x = form->frame->x + c->x + 0.5f * c->w;
        y = form->frame->y + c->y + 0.5f * c->h;
    }
    static void press(game_form_c* form, const char* name) {
        float x = 0, y = 0;
        centre_of(form, name, x, y);
        point(x, y);
        post(0x0201);
    }
    static void release() { post(0x0202); }
    static void click(game_form_c* form, const char* name) {
        press(form, name);
        release();
    }
    static void wheel(std::int32_t delta) { post(0x020A, static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16); }
    static void key(UI_Game_c& ui, std::uintptr_t virtual_key, std::int32_t scan) {
        const auto data = static_cast<std::intptr_t>(scan) << 16;
        ui.on_key_message(0x0100, virtual_key, data);
        ui.on_key_message(0x0101, virtual_key, data | (static_cast<std::intptr_t>(3) << 30));
    }
    // One frame of dt seconds: the per-frame update and the controls' step
    // of every open form (a moved slider reports then).
    void frame_of(UI_Game_c& ui, double dt) {
        core->frame_dt = dt;
        ui.update_passes(dt);
        std::vector<servlib::hook_s> forms;
        for (const std::unique_ptr<game_form_c>& f : ui.open_forms()) forms.emplace_back(f.get());
        for (const servlib::hook_s& hook : forms)
            if (auto* form = hook.get<game_form_c>(); form != nullptr && form->frame != nullptr) form->frame->takt(dt);
    }
    // The place of the object in its form's frame list (-1: not there).
    static int list_index(game_form_c* form, const FrameObject_c* object) {
        int i = 0;
        for (FrameObject_c* o = form->frame->head(); o != nullptr; o = o->next(), ++i)
            if (o == object) return i;
        return -1;
    }
    std::size_t pushes() const {
        return static_cast<std::size_t>(std::count(audio.played.begin(), audio.played.end(), "default_button_sound_push"));
    }

    inventory_session_s* session = nullptr;
    item_table_c table;
    recording_audio_c audio;
    // The fixture's pictures are grey but for these (red, green, blue).
    std::map<std::string, std::array<std::uint8_t, 3>> picture_colours;
};

// ---- lifetime and notifications ---------------------------------------------------------------

TEST_F(HeroInventory, TheProcessorIsListedWhileOpenAndLivesUntilTheNextRegistration) {
    UI_Game_c& ui = start();
    auto* direct = new building_inventory_c(session->hero);
    EXPECT_EQ(direct->references(), 2u);  // the creator's and the registry's
    EXPECT_EQ(ui.find_info_container("her"), direct);
    direct->release();

    game_form_building_c* town = open_building(ui);
    ASSERT_NE(town, nullptr);
    building_inventory_c* first = inventory(town);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(town->get_hero_processing(), nullptr);
    EXPECT_EQ(first->references(), 2u);
    EXPECT_EQ(ui.find_info_container("her"), first);
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 1u);
    EXPECT_EQ(hero_processing_invalidation_c::first_open(), first);
    // Started again: still one list entry and one drag handler.
    const std::size_t handlers = input::MouseMessageList().size();
    first->start(*town);
    first->start(*town);
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 1u);
    EXPECT_EQ(input::MouseMessageList().size(), handlers);

    // Closing unlinks it (twice changes nothing); notifications no longer
    // reach it, yet the registry keeps it.
    first->rucksack.add_item(state("gem"), 7, -1);
    ui.close_form("building");
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 0u);
    EXPECT_EQ(input::MouseMessageList().size(), handlers - 1);
    EXPECT_EQ(ui.find_info_container("her"), first);
    EXPECT_EQ(first->references(), 1u);
    first->on_close(close_cancel);
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 0u);
    first->rucksack_count = 0;
    hero_processing_invalidation_c::notify_rucksack_changed();
    hero_processing_invalidation_c::notify_body_changed();
    EXPECT_EQ(first->rucksack_count, 0);

    // The next screen's processor takes "her": the first goes (ASan).
    game_form_building_c* again = open_building(ui);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ui.find_info_container("her"), inventory(again));
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 1u);
}

// ---- the hero window as host --------------------------------------------------------------------

using hero_window_inventory_c = hero_processing_c<game_form_hero_window_c>;

class HeroWindowInventory : public HeroInventory {
protected:
    // The real hero window over the inventory layout with 24 cells.
    static game_form_hero_window_c* open_hero_window(UI_Game_c& ui) {
        game_form_registry::set_factory("hero", nullptr);
        register_hero_window_form();
        return dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    }
};

TEST_F(HeroWindowInventory, TheWindowRunsTheInventoryAndTheTownTakesHerBackWhenItCloses) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* town_inventory = inventory(town);
    ASSERT_NE(town_inventory, nullptr);
    fill(town_inventory->rucksack, *this, 10);
    game_form_hero_window_c* window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    hero_window_inventory_c* p = window->inventory();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hosted_by_hero_window);
    EXPECT_EQ(p->references(), 2u);  // the window's and the registry's
    EXPECT_EQ(ui.find_info_container("her"), p);
    EXPECT_EQ(p->frame, window->get_frame());
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 2u);
    EXPECT_EQ(hero_processing_invalidation_c::last_open(), p);
    EXPECT_EQ(p->rucksack_count, 10);
    EXPECT_EQ(item_picture(window, "bck_1"), "gem.png");
    EXPECT_EQ(item_picture(window, "bck_8"), "ring.png");
    EXPECT_TRUE(enabled(window, "inv_right"));  // 10 slots, 8 cells

    // One notch over the backpack through the feed, then the window's tick:
    // one step.
    float x = 0, y = 0;
    centre_of(window, "scrollover_hero_items", x, y);
    point(x, y);
    wheel(-120);
    frame_of(ui, 0.0);
    frame_of(ui, 0.3);
    EXPECT_EQ(p->scroll_offset, 1);
    EXPECT_EQ(item_picture(window, "bck_1"), "potion.png");
    wheel(120);
    frame_of(ui, 0.0);
    EXPECT_EQ(p->scroll_offset, 0);

    // A new frame: the processor follows it and fills its cells.
    window->create_frame("herowin.txt");
    EXPECT_EQ(p->frame, window->get_frame());
    EXPECT_EQ(item_picture(window, "bck_1"), "gem.png");

    // Closing the window hands "her" back to the town's inventory, which
    // rebuilds; the window's processor goes (ASan).
    town_inventory->rucksack_count = 0;
    ui.close_form("herwin");
    EXPECT_EQ(ui.find_info_container("her"), town_inventory);
    EXPECT_EQ(town_inventory->rucksack_count, 10);
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 1u);
    EXPECT_EQ(hero_processing_invalidation_c::first_open(), town_inventory);
}

TEST_F(HeroWindowInventory, ThePanelToggleAndTheSortButtonsThroughTheFeed) {
    UI_Game_c& ui = start();
    game_form_hero_window_c* window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    hero_window_inventory_c* p = window->inventory();
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("ring"), 1, -1);
    p->rucksack.add_item(state("potion"), 5, -1);
    p->rucksack.add_item(state("relic"), 1, -1);
    p->rucksack.add_item(state("gem"), 7, -1);
    for (int i = 0; i < 8; ++i) p->rucksack.add_item(state("ring"), 1, -1);
    p->scroll_offset = 3;
    p->refresh_all();
    auto shown = [&] {
        std::string out;
        for (int n = 1; n <= 24; ++n) {
            const std::string picture = item_picture(window, "bck_" + std::to_string(n));
            out += picture.empty() ? "." : picture.substr(0, 1);
        }
        return out;
    };
    // Closed: one row of 8 from the offset.
    EXPECT_EQ(shown().substr(0, 8), "grrrrrrr");

    // Opened through the feed: 12 slots fit the 24 cells, so back to the
    // start, and all three rows filled.
    click(window, "inv_open");
    EXPECT_TRUE(ui.stat_get_bool("extra_inventory_opened"));
    EXPECT_EQ(p->scroll_offset, 0);
    EXPECT_EQ(shown(), "rpgg" "rrrrrrrr" "............");
    // The value sort: dearest first (price times pieces), then cheapest
    // first; equal values keep their order.
    click(window, "inventory_sort1");
    EXPECT_EQ(shown(), "ggrp" "rrrrrrrr" "............");
    EXPECT_EQ(item_picture(window, "bck_1"), "gem.png");
    EXPECT_EQ(item_picture(window, "bck_2"), "gem.png");  // the relic
    EXPECT_EQ(ui_shell::narrow(p->text("slot_stack_1").c_str()), "7");
    click(window, "inventory_sort1");
    EXPECT_EQ(ui_shell::narrow(p->text("slot_stack_11").c_str()), "");
    EXPECT_EQ(ui_shell::narrow(p->text("slot_stack_12").c_str()), "7");
    // The kind sort: sacrifice items first on the first press, last on the
    // second.
    click(window, "inventory_sort2");
    EXPECT_EQ(p->rucksack.get_base()->get_template_at(0), item("relic"));
    click(window, "inventory_sort2");
    EXPECT_EQ(p->rucksack.get_base()->get_template_at(11), item("relic"));
    // Closed again: one row.
    click(window, "inv_close");
    EXPECT_FALSE(ui.stat_get_bool("extra_inventory_opened"));
    EXPECT_EQ(p->visible_cells(), 8);
}

// The kind sort through the window's button, three presses over one item of
// each class (equipment 0, usable 1, the rest 2): the class order turns
// round 0-1-2, 2-0-1, 1-2-0, and the cells show it.
TEST_F(HeroWindowInventory, ThreeKindSortPressesTurnTheClassOrderRound) {
    UI_Game_c& ui = start();
    game_form_hero_window_c* window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    hero_window_inventory_c* p = window->inventory();
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("ring"), 1, -1);     // class 2
    p->rucksack.add_item(state("trinket"), 1, -1);  // class 1
    p->rucksack.add_item(state("relic"), 1, -1);    // class 0
    p->refresh_all();
    click(window, "inv_open");
    auto order = [&] {
        std::vector<const item_builder_c*> out;
        for (std::int32_t i = 0; i < 3; ++i) out.push_back(p->rucksack.get_base()->get_template_at(i));
        return out;
    };
    const struct {
        const char* first;
        const char* second;
        const char* third;
        const char* first_picture;
    } presses[] = {{"relic", "trinket", "ring", "gem.png"},
                   {"ring", "relic", "trinket", "ring.png"},
                   {"trinket", "ring", "relic", "ring.png"}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.first);
        click(window, "inventory_sort2");
        EXPECT_EQ(order(), (std::vector<const item_builder_c*>{item(press.first), item(press.second), item(press.third)}));
        // The first cell shows the first item's picture.
        EXPECT_EQ(item_picture(window, "bck_1"), press.first_picture);
    }
}

TEST_F(HeroWindowInventory, ItsItemHintIsHeroHintAndStandsInForTheControlsOwn) {
    UI_Game_c& ui = start();
    game_form_hero_window_c* window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    hero_window_inventory_c* p = window->inventory();
    ASSERT_NE(p, nullptr);
    gui_frame_c* frame = window->get_frame();
    ASSERT_NE(frame, nullptr);
    // The pointer over a control through the feed, then the hover pass.
    auto hover = [&](const char* name) {
        float x = 0, y = 0;
        centre_of(window, name, x, y);
        point(x, y);
        frame_of(ui, 0.0);
        window->hover();
    };
    auto suppressed = [&] { return (frame->gui_frame_flags & gui_frame_c::kHintSuppressed) != 0; };

    // An empty slot: no item hint; the frame shows the slot's own (its
    // background's) hint.
    hover("slot_head");
    EXPECT_FALSE(ui.is_form_open("hero_hint"));
    EXPECT_FALSE(suppressed());
    EXPECT_EQ(frame->hint_owner(), control(window, "slot_head"));
    EXPECT_NE(frame->hint_box(), -1);

    // Worn: the window's item hint form, and the frame's own hint gone.
    p->body.put_item(state("helm"), "head", true);
    p->refresh_all();
    hover("slot_head");
    EXPECT_EQ(p->hover_control, "slot_head");
    EXPECT_TRUE(ui.is_form_open("hero_hint"));
    EXPECT_FALSE(ui.is_form_open("hero_building_hint"));
    EXPECT_TRUE(suppressed());
    EXPECT_EQ(frame->hint_box(), -1);

    // A filled cell likewise; an empty one closes the item hint and the
    // next pass leaves the frame its own hints again.
    p->rucksack.add_item(state("gem"), 1, -1);
    p->refresh_all();
    hover("bck_1");
    EXPECT_EQ(p->hover_control, "bck_1");
    EXPECT_TRUE(ui.is_form_open("hero_hint"));
    EXPECT_TRUE(suppressed());
    hover("bck_2");
    EXPECT_TRUE(p->hover_control.empty());
    EXPECT_FALSE(ui.is_form_open("hero_hint"));
    EXPECT_FALSE(suppressed());
}

TEST_F(HeroWindowInventory, EscapePutsACarriedItemBackAndWaitsWhileARebuildRuns) {
    UI_Game_c& ui = start();
    const std::size_t handlers = input::MouseMessageList().size();
    game_form_hero_window_c* window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    hero_window_inventory_c* p = window->inventory();
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 3);
    p->refresh_all();
    // Lifted as a click lifts it: the pieces leave the rucksack.
    ASSERT_TRUE(p->click_cell("bck_1"));
    ASSERT_NE(p->carried.item, nullptr);
    ASSERT_NE(hero_window_inventory_c::carried_picture(), nullptr);
    EXPECT_EQ(hero_window_inventory_c::carried_picture()->owner_frame(), window->get_frame());
    EXPECT_NE(control(window, "b_leave")->gui_flags & GUI_INPUT_LOCKED, 0u);

    // While a rebuild runs Escape only puts the item back.
    p->busy = 1;
    key(ui, 27, 1);
    EXPECT_TRUE(ui.is_form_open("herwin"));
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(core->flags & CORE_CURSOR_HIDDEN, 0u);
    EXPECT_EQ(ui.held_item.item, "");
    EXPECT_EQ(hero_window_inventory_c::carried_picture(), nullptr);
    EXPECT_EQ(control(window, "b_leave")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_EQ(p->rucksack.get_base()->slot_count(), 3);
    p->busy = 0;

    // A right press puts a carried item back and is taken; without one it
    // goes on to the frame.
    ASSERT_TRUE(p->click_cell("bck_1"));
    EXPECT_TRUE(window->input(true, 2, 0));
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_FALSE(window->drop_held_item());

    // Escape with an item: back in place, then the window closes, its
    // dialog unlisted and its drag handler gone.
    ASSERT_TRUE(p->click_cell("bck_1"));
    key(ui, 27, 1);
    EXPECT_FALSE(ui.is_form_open("herwin"));
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 0u);
    EXPECT_EQ(input::MouseMessageList().size(), handlers);

    // Closed with an item on the pointer: the drag ends before the frame goes.
    window = open_hero_window(ui);
    ASSERT_NE(window, nullptr);
    p = window->inventory();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->click_cell("bck_1"));
    ui.close_form("herwin");
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(core->flags & CORE_CURSOR_HIDDEN, 0u);
    EXPECT_EQ(ui.held_item.item, "");
}

TEST_F(HeroInventory, NotificationsRebuildEveryOpenInventoryOnceInStartOrder) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    ASSERT_NE(town, nullptr);
    building_inventory_c* a = inventory(town);
    ASSERT_NE(a, nullptr);
    // Probes on the list between and after the two screens see what each
    // screen shows when their turn comes.
    views_probe_c first(town, nullptr), second(town, nullptr);
    first.list_append();
    game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
    ASSERT_NE(window, nullptr);
    auto* b = dynamic_cast<window_inventory_c*>(window->processor());
    ASSERT_NE(b, nullptr);
    second.list_append();
    first.window = second.window = window;
    first.seen.clear();
    second.seen.clear();
    ASSERT_EQ(hero_processing_invalidation_c::open_count(), 4u);
    EXPECT_EQ(hero_processing_invalidation_c::first_open(), a);
    EXPECT_EQ(hero_processing_invalidation_c::last_open(), &second);

    fill(a->rucksack, *this, 3);
    hero_processing_invalidation_c::notify_rucksack_changed();
    EXPECT_EQ(first.seen, (std::vector<std::string>{"rucksack gem.png/"}));
    EXPECT_EQ(second.seen, (std::vector<std::string>{"rucksack gem.png/gem.png"}));

    // A direct rebuild on one screen is a broadcast to all, once each.
    a->rucksack.remove_item(item("gem"), 7, 0);
    a->rucksack.compact();
    first.seen.clear();
    second.seen.clear();
    b->rebuild_rucksack();
    EXPECT_EQ(first.seen, (std::vector<std::string>{"rucksack potion.png/gem.png"}));
    EXPECT_EQ(second.seen, (std::vector<std::string>{"rucksack potion.png/potion.png"}));
    EXPECT_EQ(item_picture(window, "bck_1"), "potion.png");

    // A rebuild that notifies again does not run inside itself.
    second.renotify = true;
    first.seen.clear();
    second.seen.clear();
    hero_processing_invalidation_c::notify_rucksack_changed();
    EXPECT_EQ(first.seen.size(), 2u);
    EXPECT_EQ(second.seen.size(), 1u);
    second.renotify = false;

    // A busy dialog does not forward.
    b->busy = 1;
    EXPECT_FALSE(b->forward_rucksack_rebuild());
    EXPECT_FALSE(b->forward_body_rebuild());
    b->busy = 0;

    // The request pass: each open screen forwards a rucksack and then a
    // body rebuild, so every dialog rebuilds both twice in that frame.
    first.seen.clear();
    a->body.put_item(state("ring"), "hand", true);
    EXPECT_EQ(item_picture(town, "slot_hand"), "");
    frame_of(ui, 1.0);
    EXPECT_EQ(first.seen, (std::vector<std::string>{"rucksack potion.png/potion.png", "body",
                                                    "rucksack potion.png/potion.png", "body"}));
    EXPECT_EQ(item_picture(town, "slot_hand"), "ring.png");
    EXPECT_EQ(item_picture(window, "slot_hand"), "ring.png");
    // A compaction request reaches every dialog without a rebuild.
    first.seen.clear();
    hero_processing_invalidation_c::notify_compact_rucksack();
    EXPECT_EQ(first.seen, (std::vector<std::string>{"compact"}));
    first.list_unlink();
    second.list_unlink();
    ui.close_form("herwin");
    EXPECT_EQ(hero_processing_invalidation_c::open_count(), 1u);
}

// An item script that runs inside a rebuild and hands the hero an item
// tells the inventories again through the game UI: that pass rebuilds the
// screens at once but passes over the dialog whose rebuild is running, so
// the script runs once; a screen closed by that pass is skipped afterwards.
TEST_F(HeroInventory, AnItemScriptNotifyingInsideARebuildRunsOnce) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* a = inventory(town);
    ASSERT_NE(a, nullptr);
    using_probe_c user(session->hero);
    user.list_append();
    game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
    ASSERT_NE(window, nullptr);
    auto* b = dynamic_cast<window_inventory_c*>(window->processor());
    ASSERT_NE(b, nullptr);
    views_probe_c last(town, window);
    last.shown_cell = "bck_2";
    last.list_append();
    a->rucksack.add_item(state("potion"), 2, -1);
    g_use_effect = [this] { session->hero->item_add("arrow", 1); };
    user.rebuilds = 0;  // the window's start rebuilt it, before the potion came

    hero_processing_invalidation_c::notify_rucksack_changed();
    EXPECT_EQ(g_use_counts, std::vector<std::int32_t>{1});
    EXPECT_EQ(user.rebuilds, 1);
    // The script's own pass reached the last dialog first, with the arrow
    // on both screens already; then the first pass did.
    EXPECT_EQ(last.seen, (std::vector<std::string>{"rucksack ring.png/ring.png", "rucksack ring.png/ring.png"}));
    EXPECT_EQ(item_picture(town, "bck_2"), "ring.png");
    EXPECT_EQ(item_picture(window, "bck_2"), "ring.png");

    // A direct rebuild on a screen is the same broadcast: one run again.
    last.seen.clear();
    b->rebuild_rucksack();
    EXPECT_EQ(g_use_counts, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(user.rebuilds, 2);
    EXPECT_EQ(last.seen, (std::vector<std::string>{"rucksack ring.png/ring.png", "rucksack ring.png/ring.png"}));

    // The script closes the hero window as well: the screen leaves the
    // list inside the script's pass, and the first pass, reading on after
    // the using dialog, stops where the window was.
    last.seen.clear();
    last.window = nullptr;
    g_use_effect = [this, &ui] {
        session->hero->item_add("arrow", 1);
        ui.close_form("herwin");
    };
    hero_processing_invalidation_c::notify_rucksack_changed();
    EXPECT_EQ(g_use_counts, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_FALSE(ui.is_form_open("herwin"));
    EXPECT_FALSE(b->listed());
    EXPECT_EQ(last.seen, (std::vector<std::string>{"rucksack ring.png/"}));
    EXPECT_EQ(a->rucksack.get_base()->count_of(item("arrow"), -1), 3);
    g_use_effect = nullptr;
    user.list_unlink();
    last.list_unlink();
}

// ---- cells and counters ---------------------------------------------------------------------------

TEST_F(HeroInventory, CellsCountersAndPagingFollowTheOffset) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);

    // An empty rucksack: every cell and both paging buttons disabled.
    for (int n = 1; n <= 6; ++n) {
        EXPECT_FALSE(enabled(town, "bck_" + std::to_string(n))) << n;
        EXPECT_EQ(item_picture(town, "bck_" + std::to_string(n)), "");
        EXPECT_EQ(normal_picture(town, "bck_" + std::to_string(n)), "inventory_slot_disabled.png");
    }
    EXPECT_FALSE(enabled(town, "inv_left"));
    EXPECT_FALSE(enabled(town, "inv_right"));

    // Seven items at offset 1: slots 1..6 shown, only "inv_left" enabled.
    fill(p->rucksack, *this, 7);
    p->scroll_offset = 1;
    p->refresh_all();
    EXPECT_EQ(p->rucksack_count, 7);
    EXPECT_EQ(item_picture(town, "bck_1"), "potion.png");
    for (int n = 2; n <= 6; ++n) EXPECT_EQ(item_picture(town, "bck_" + std::to_string(n)), "ring.png");
    EXPECT_TRUE(enabled(town, "inv_left"));
    EXPECT_FALSE(enabled(town, "inv_right"));

    // The stack counters: only stacking items show their count; slot 7
    // gets a stack of arrows.
    interface_info_container_c* her = ui.find_info_container("her");
    ASSERT_EQ(her, p);
    p->rucksack.add_item(state("arrow"), 3, -1);
    p->update_rucksack_count();
    p->scroll_offset = 0;
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_1").c_str()), "7");
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_2").c_str()), "5");
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_3").c_str()), "");  // a ring does not stack
    p->scroll_offset = 5;
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_3").c_str()), "3");  // slot 7
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_2").c_str()), "");
    EXPECT_EQ(ui_shell::narrow(her->text("slot_stack_4").c_str()), "");   // past the last slot
    for (const char* odd : {"slot_stack_", "slot_stack_x", "slot_stack_-1", "tmss_3", "slot_stack_99999999999"})
        EXPECT_EQ(ui_shell::narrow(her->text(odd).c_str()), "") << odd;
}

// A rebuild finds its controls in one walk over the frame: each must be
// what a look-up by name finds (the first object of the name, null when
// that one is of another class), with names that differ only in a leading
// zero, a number past the visible cells, a second object of a name, a
// renamed control and slot names long enough to cut their picture's name.
TEST_F(HeroInventory, OneWalkFindsTheControlsALookUpByNameFinds) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    ASSERT_NE(town, nullptr);
    gui_frame_c* frame = town->frame;
    ASSERT_NE(frame, nullptr);
    auto add_button = [&](const std::string& name) {
        gui_button_gt_desc_s desc;
        desc.frame = frame;
        desc.w = desc.h = 10;
        gui_button_gt_c* button = gui_button_gt_c::create(desc, true);
        ASSERT_NE(button, nullptr);
        button->set_name(name.c_str());
    };
    const std::string long_slot = "slot_" + std::string(24, 'q');  // its picture's name is cut to 31
    for (const std::string& name : {std::string("bck_02"), std::string("bck_0"), std::string("bck_7"),
                                    std::string("bck_3x"), std::string("bck_4"), std::string("tmss_2"),
                                    std::string("inv_left"), long_slot, (long_slot + "_anim").substr(0, 31),
                                    std::string("slot_hand_anim")})
        add_button(name);
    // Cell 5's button renamed, its counter now first of the cell's name.
    control(town, "bck_5")->set_name("renamed");
    control(town, "tmss_5")->set_name("bck_5");

    for (const std::int32_t visible : {6, 24, 0}) {
        hero_inventory::inventory_controls_s found;
        hero_inventory::find_cell_controls(frame, visible, found);
        for (std::int32_t n = 1; n <= static_cast<std::int32_t>(hero_inventory::kMaxVisibleCells); ++n) {
            const std::size_t i = static_cast<std::size_t>(n - 1);
            const std::string number = std::to_string(n);
            EXPECT_EQ(found.cells[i], n <= visible ? hero_inventory::find_button(frame, "bck_" + number) : nullptr) << n;
            EXPECT_EQ(found.counters[i],
                      n <= visible ? gui_frameobject_c::find_child(frame, ("tmss_" + number).c_str(), false, nullptr)
                                   : nullptr)
                << n;
        }
        EXPECT_EQ(found.left, gui_frameobject_c::find_child(frame, "inv_left", false, nullptr));
        EXPECT_EQ(found.right, gui_frameobject_c::find_child(frame, "inv_right", false, nullptr));
        if (visible == 6) {
            EXPECT_EQ(found.cells[4], nullptr);  // a text came first
            EXPECT_NE(found.cells[3], nullptr);
            EXPECT_NE(found.counters[1], nullptr);
            EXPECT_EQ(dynamic_cast<gui_button_gt_c*>(found.counters[1]), nullptr);  // the layout's text, not the later button
        }
    }

    zv::Vector<std::string> slots;
    for (const std::string& name : {std::string("slot_head"), std::string("slot_hand"), long_slot,
                                    std::string("slot_none"), std::string("slot_wife0")})
        slots.push_back(name);
    hero_inventory::inventory_controls_s found;
    hero_inventory::find_slot_controls(frame, slots, found);
    ASSERT_EQ(found.slots.size(), slots.size());
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(found.slots[i], hero_inventory::find_button(frame, slots[i])) << slots[i];
        EXPECT_EQ(found.anims[i], hero_inventory::find_picture(frame, (slots[i] + "_anim").substr(0, 31))) << slots[i];
    }
    EXPECT_NE(found.anims[0], nullptr);  // the layout's picture
    EXPECT_EQ(found.anims[1], nullptr);  // a button of the picture's name
    EXPECT_NE(found.slots[2], nullptr);
    EXPECT_EQ(found.slots[3], nullptr);
    // A name that is not a slot control's is matched too.
    slots.push_back("inv_left");
    hero_inventory::find_slot_controls(frame, slots, found);
    EXPECT_EQ(found.slots.back(), hero_inventory::find_button(frame, "inv_left"));
}

TEST_F(HeroInventory, RevealLastItemAndTheOffsetClamp) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 10);
    p->refresh_all();
    p->scroll_offset = 0;
    p->reveal_last_item();
    EXPECT_EQ(p->scroll_offset, 6);
    float x = 0, y = 0;
    ASSERT_TRUE(p->last_item_cell_centre(x, y));  // slot 9 in cell 4
    EXPECT_EQ(x, 305.0f);
    EXPECT_EQ(y, 625.0f);
    EXPECT_FALSE(p->first_cell_centre(x, y));     // offset 6 is past the first row
    p->rebuild_rucksack();
    EXPECT_EQ(item_picture(town, "bck_4"), "ring.png");
    EXPECT_FALSE(enabled(town, "bck_5"));
    // Items removed: an offset past the end drops to the last item.
    p->scroll_offset = 40;
    p->rebuild_rucksack();
    EXPECT_EQ(p->scroll_offset, 9);
    EXPECT_TRUE(enabled(town, "bck_1"));
    EXPECT_FALSE(enabled(town, "bck_2"));
}

// ---- scrolling through the window messages ------------------------------------------------------

TEST_F(HeroInventory, HoldingInvRightStepsEveryPeriodAndStopsAtTheLastPage) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 10);
    p->refresh_all();

    press(town, "inv_right");
    EXPECT_EQ(p->scroll_flags, hero_inventory::kScrollForward | hero_inventory::kScrollNow);
    frame_of(ui, 0.0);  // the step due at once
    EXPECT_EQ(p->scroll_offset, 1);
    EXPECT_EQ(pushes(), 1u);
    for (int i = 0; i < 10; ++i) frame_of(ui, 0.1);
    EXPECT_EQ(p->scroll_offset, 4);  // 10 slots, 6 cells
    EXPECT_EQ(pushes(), 4u);         // one sound per step made
    EXPECT_FALSE(enabled(town, "inv_right"));
    EXPECT_EQ(p->scroll_flags & hero_inventory::kScrollForward, 0u);
    release();

    // The timer: 0.03 left and a 0.05 s frame make one step, 0.08 left.
    p->scroll_offset = 0;
    p->rebuild_rucksack();
    press(town, "inv_right");
    p->scroll_flags &= ~hero_inventory::kScrollNow;
    p->scroll_timer = 0.03;
    frame_of(ui, 0.05);
    EXPECT_EQ(p->scroll_offset, 1);
    EXPECT_NEAR(p->scroll_timer, 0.08, 1e-9);
    release();
    EXPECT_EQ(p->scroll_flags & (hero_inventory::kScrollBack | hero_inventory::kScrollForward), 0u);

    // Press and release within one frame: no step.
    press(town, "inv_right");
    release();
    frame_of(ui, 0.5);
    EXPECT_EQ(p->scroll_offset, 1);
}

TEST_F(HeroInventory, WheelNotchesMakeOneStepAndInvLeftClampsAndDisables) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 10);
    p->refresh_all();

    // Over the wheel area: a backward notch pages towards the end, once.
    point(200, 560);
    wheel(-120);
    frame_of(ui, 0.0);
    frame_of(ui, 0.3);
    EXPECT_EQ(p->scroll_offset, 1);
    EXPECT_EQ(p->scroll_flags, 0u);
    // Three notches in one frame: one step.
    wheel(-120);
    wheel(-120);
    wheel(-120);
    frame_of(ui, 0.0);
    EXPECT_EQ(p->scroll_offset, 2);
    // A notch away from the user pages back.
    wheel(120);
    frame_of(ui, 0.0);
    EXPECT_EQ(p->scroll_offset, 1);
    // Elsewhere the wheel does nothing here.
    point(200, 300);
    wheel(-120);
    frame_of(ui, 0.0);
    EXPECT_EQ(p->scroll_offset, 1);

    // "inv_left" at offset 0: no step, no sound, the button disables and
    // clears its bit.
    p->scroll_offset = 0;
    p->rebuild_rucksack();
    const std::size_t before = pushes();
    p->event(*town, 6, "inv_left");
    frame_of(ui, 0.0);
    EXPECT_EQ(p->scroll_offset, 0);
    EXPECT_EQ(pushes(), before);
    EXPECT_FALSE(enabled(town, "inv_left"));
    EXPECT_EQ(p->scroll_flags & hero_inventory::kScrollBack, 0u);
}

TEST_F(HeroInventory, TheExtendedViewPagesByRowsAndClampsAtZero) {
    UI_Game_c& ui = start();
    ui.stat_add("extra_inventory_opened", 1);
    game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
    ASSERT_NE(window, nullptr);
    auto* p = dynamic_cast<window_inventory_c*>(window->processor());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hosted_by_hero_window);
    EXPECT_EQ(p->visible_cells(), 24);
    fill(p->rucksack, *this, 30);
    p->refresh_all();
    EXPECT_EQ(item_picture(window, "bck_24"), "ring.png");
    EXPECT_TRUE(enabled(window, "inv_right"));  // 30 slots, 24 cells

    p->scroll_offset = 3;
    p->rebuild_rucksack();
    press(window, "inv_left");
    frame_of(ui, 0.0);
    release();
    EXPECT_EQ(p->scroll_offset, 0);  // 3 - 8 clamped
    EXPECT_FALSE(enabled(window, "inv_left"));
    // reveal_last_item counts with one row.
    p->reveal_last_item();
    EXPECT_EQ(p->scroll_offset, 26);
}

// ---- body slots ------------------------------------------------------------------------------------

TEST_F(HeroInventory, BodySlotsShowBackgroundsHintsAndOneRiotMark) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);

    // Exact mask match, the later entry wins; no item: no hint hidden.
    EXPECT_EQ(background(town, "slot_head"), "bg_head2.png");
    EXPECT_EQ(ui_shell::narrow(control(town, "slot_head")->hint()), "later head hint");
    EXPECT_EQ(background(town, "slot_hand"), "bg_hand.png");
    EXPECT_EQ(control(town, "slot_head")->gui_flags & hero_inventory::kSlotNoBackground, 0u);
    // No entry for the companion slot: empty background, flag set.
    EXPECT_EQ(background(town, "slot_wife0"), "");
    EXPECT_NE(control(town, "slot_wife0")->gui_flags & hero_inventory::kSlotNoBackground, 0u);

    // A locked item hides the background's hint: flag set, hint kept.
    p->body.put_item(state("crown"), "head", true);
    p->refresh_slot_backgrounds();
    p->refresh_all();
    EXPECT_NE(control(town, "slot_head")->gui_flags & hero_inventory::kSlotNoBackground, 0u);
    EXPECT_EQ(ui_shell::narrow(control(town, "slot_head")->hint()), "later head hint");
    EXPECT_EQ(item_picture(town, "slot_head"), "crown.png");
    EXPECT_TRUE(enabled(town, "slot_head"));
    EXPECT_EQ(normal_picture(town, "slot_head"), "inventory_slot_disabled.png");

    // A worn item with a morale of 0 gets one riot mark at the slot's
    // centre, through the screen's effects after the effect's delay,
    // however often it is refreshed; it goes with the item.
    form_effect_manager_c& fx = form_effects(*town);
    auto marks = [&] {
        std::vector<std::string> out;
        for (const auto& waiting : fx.delayed()) out.push_back("wait " + waiting->tag);
        for (const auto& shown : fx.active())
            out.push_back(shown.tag + " " +
                          std::to_string(std::lround(shown.control->position_x() * gui_virtual_width())) + "," +
                          std::to_string(std::lround(shown.control->position_y() * gui_virtual_height())));
        return out;
    };
    p->body.put_item(state("helm", 0), "head", true);
    for (int i = 0; i < 3; ++i) {
        p->refresh_slot_backgrounds();
        p->refresh_all();
    }
    EXPECT_EQ(marks(), std::vector<std::string>{"wait head"});
    core->realtime_timers.update(0.3);
    EXPECT_EQ(marks(), std::vector<std::string>{"head 730,130"});
    for (int i = 0; i < 3; ++i) {
        p->refresh_slot_backgrounds();
        p->highlight_target_slots();
        p->refresh_all();
    }
    core->realtime_timers.update(0.3);
    EXPECT_EQ(marks(), std::vector<std::string>{"head 730,130"});
    p->body.get_base()->remove_item("head");
    frame_of(ui, 1.0);  // the request pass rebuilds the body
    EXPECT_TRUE(marks().empty());
    EXPECT_FALSE(enabled(town, "slot_head"));
    EXPECT_EQ(item_picture(town, "slot_head"), "");
    // Emptied before the delay ran out: the waiting mark never shows.
    p->body.put_item(state("helm", 0), "head", true);
    p->refresh_all();
    EXPECT_EQ(marks(), std::vector<std::string>{"wait head"});
    p->body.get_base()->remove_item("head");
    p->refresh_all();
    core->realtime_timers.update(0.3);
    EXPECT_TRUE(marks().empty());
    // A healthy helm (morale 100) is no riot.
    p->body.put_item(state("helm"), "head", true);
    p->refresh_all();
    core->realtime_timers.update(0.3);
    EXPECT_TRUE(marks().empty());
    p->body.get_base()->remove_item("head");
    p->refresh_all();

    // A companion slot keeps its own normal picture.
    auto* wife = dynamic_cast<gui_button_gt_c*>(control(town, "slot_wife0"));
    ASSERT_NE(wife, nullptr);
    wife->picture(0).SetTextureByName("bride.png", true, false);
    p->body.put_item(state("bride"), "wife0", true);
    frame_of(ui, 1.0);
    EXPECT_EQ(item_picture(town, "slot_wife0"), "bride.png");
    EXPECT_EQ(normal_picture(town, "slot_wife0"), "bride.png");
}

// ---- the carried item --------------------------------------------------------------------------------

TEST_F(HeroInventory, ACarriedItemFollowsTheMouseLocksTheScreenAndEndsCleanly) {
    UI_Game_c& ui = start();
    open_map(ui);
    game_form_c* map = ui.find_form("map");
    ASSERT_NE(map, nullptr);
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("sword"), 1, -1);
    p->refresh_all();

    point(300, 300);
    item_state_s sword;
    ASSERT_TRUE(p->rucksack_item_at(0, sword));
    ASSERT_TRUE(p->pick_up_from_rucksack(sword, 1));
    p->highlight_target_slots();
    EXPECT_NE(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_NE(core->flags & CORE_CURSOR_HIDDEN, 0u);
    EXPECT_EQ(ui.held_item.item, "sword");
    EXPECT_EQ(ui.held_item.count, 1u);
    EXPECT_EQ(ui.flags() & game_ui_port_c::kHeldFromBody, 0u);
    gui_picture_c* picture = building_inventory_c::carried_picture();
    gui_picture_c* hand = building_inventory_c::hand_picture();
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(picture->owner_frame(), map->frame);
    EXPECT_EQ(picture->w, 40.0f);
    EXPECT_EQ(picture->x, 280.0f);
    EXPECT_EQ(picture->y, 280.0f);
    EXPECT_EQ(hand->x, 279.0f);
    EXPECT_EQ(hand->y, 279.0f);
    point(500, 420);
    EXPECT_EQ(picture->x, 480.0f);
    EXPECT_EQ(hand->y, 399.0f);

    // Everything but the cells and slots is inert; the accepting slot is
    // enabled and marked, the others disabled.
    EXPECT_NE(control(town, "inv_left")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_NE(control(town, "b_leave")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_EQ(control(town, "bck_1")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_EQ(control(town, "slot_head")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_TRUE(enabled(town, "slot_hand"));
    EXPECT_EQ(normal_picture(town, "slot_hand"), "inventory_slot_onmouse.png");
    EXPECT_FALSE(enabled(town, "slot_head"));
    EXPECT_FALSE(control(town, "slot_head_anim")->visible());
    // While carried every event is swallowed and Escape keeps the screen.
    EXPECT_TRUE(p->event(*town, 1, "b_leave"));
    key(ui, 27, 1);
    EXPECT_TRUE(ui.is_form_open("building"));

    p->end_drag();
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(core->flags & CORE_CURSOR_HIDDEN, 0u);
    EXPECT_EQ(building_inventory_c::carried_picture(), nullptr);
    EXPECT_EQ(building_inventory_c::hand_picture(), nullptr);
    EXPECT_EQ(ui.held_item.item, "");
    EXPECT_EQ(control(town, "inv_left")->gui_flags & GUI_INPUT_LOCKED, 0u);
    EXPECT_FALSE(p->event(*town, 1, "b_leave"));
    key(ui, 27, 1);
    EXPECT_FALSE(ui.is_form_open("building"));
}

TEST_F(HeroInventory, AHeadItemLightsTheHeadSlotsAnimationAndNoFrameRefusesTheDrag) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("helm"), 1, -1);
    p->refresh_all();
    item_state_s helm;
    ASSERT_TRUE(p->rucksack_item_at(0, helm));
    // No map screen: nothing to show the item on, nothing is carried.
    EXPECT_FALSE(p->pick_up_from_rucksack(helm, 1));
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(ui.held_item.item, "");

    ui.close_form("building");
    open_map(ui);
    town = open_building(ui);
    p = inventory(town);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->rucksack_item_at(0, helm));
    ASSERT_TRUE(p->pick_up_from_body(helm, 1));
    EXPECT_NE(ui.flags() & game_ui_port_c::kHeldFromBody, 0u);
    p->highlight_target_slots();
    EXPECT_TRUE(control(town, "slot_head_anim")->visible());
    EXPECT_TRUE(enabled(town, "slot_head"));
    EXPECT_FALSE(enabled(town, "slot_hand"));
    // The next rebuild of the body hides the highlight.
    p->refresh_all();
    EXPECT_FALSE(control(town, "slot_head_anim")->visible());
    // Closing the screen while carrying lets the drag go.
    ui.close_form("building");
    EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
    EXPECT_EQ(core->flags & CORE_CURSOR_HIDDEN, 0u);
}

TEST_F(HeroInventory, AcceptingSlotsGetOneBorderAnimationFromTheVideoFile) {
    ogg_fixture::OggClip clip;
    clip.width = clip.height = 32;
    clip.frames = 3;
    const std::vector<std::uint8_t> video = ogg_fixture::oggBytes(clip);
    add("slot_border_alpha.ogm", std::string(video.begin(), video.end()));
    UI_Game_c& ui = start();
    open_map(ui);
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(control(town, "slot_hand_anim"), nullptr);  // not in the layout
    p->rucksack.add_item(state("sword"), 1, -1);
    p->refresh_all();
    auto anims = [&] {
        int n = 0;
        for (FrameObject_c* o = town->frame->head(); o != nullptr; o = o->next())
            if (o->name() != nullptr && std::strcmp(o->name(), "slot_hand_anim") == 0) ++n;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        item_state_s sword;
        ASSERT_TRUE(p->rucksack_item_at(0, sword));
        ASSERT_TRUE(p->pick_up_from_rucksack(sword, 1));
        p->highlight_target_slots();
        auto* anim = dynamic_cast<gui_picture_c*>(control(town, "slot_hand_anim"));
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anims(), 1);  // made once, then reused
        EXPECT_TRUE(anim->visible());
        EXPECT_EQ(anim->x, 699.0f);
        EXPECT_EQ(anim->y, 199.0f);
        EXPECT_EQ(anim->w, 63.0f);  // the video is 32 x 32
        EXPECT_EQ(anim->h, 63.0f);
        EXPECT_NE(anim->gui_flags & hero_inventory::kAnimFrigid, 0u);
        EXPECT_EQ(list_index(town, anim), list_index(town, control(town, "slot_hand")) + 1);  // right above it
        EXPECT_EQ(normal_picture(town, "slot_hand"), "inventory_slot_onmouse.png");
        EXPECT_FALSE(control(town, "slot_head_anim")->visible());
        p->end_drag();
        p->refresh_all();
        EXPECT_FALSE(anim->visible());
    }
}

TEST_F(HeroInventory, ItemSoundsTakeTheLastMatchingTypeBlock) {
    start();
    EXPECT_EQ(ui_shell::narrow(hero_inventory::item_sound_name(item("helm"), true)), "take_head");
    EXPECT_EQ(ui_shell::narrow(hero_inventory::item_sound_name(item("helm"), false)), "put_any");
    EXPECT_EQ(ui_shell::narrow(hero_inventory::item_sound_name(item("sword"), true)), "take_any");
    EXPECT_EQ(ui_shell::narrow(hero_inventory::item_sound_name(nullptr, true)), "take_any");
}

// ---- quantity dialogs ------------------------------------------------------------------------------

class ItemQuantityDialogs : public HeroInventory {
protected:
    // A dialog of the processor registered under "buy" and "thr" and opened.
    game_form_c* open_dialog(UI_Game_c& ui, dprocess_units::predmed_quantity_dialog_c* dialog, const char* form) {
        ui.register_info_container("buy", dialog);
        ui.register_info_container("thr", dialog);
        dialog->release();
        return ui.open_form(dialog, 0, form, "", 0, 0);
    }
    // A press on the button and the slider's report at the next frame.
    void press_and_frame(UI_Game_c& ui, game_form_c* form, const char* name) {
        click(form, name);
        frame_of(ui, 0.0);
    }
    static std::string tag(const char* name) {
        interface_info_container_c* c = game_ui()->find_info_container("buy");
        return c != nullptr ? ui_shell::narrow(c->text(name).c_str()) : "?";
    }
};

TEST_F(ItemQuantityDialogs, TheSliderHalvesStepsAndCounts) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("gem"), 7, -1);
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);

    auto* dialog = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 7, 25, &p->rucksack, p, nullptr);
    game_form_c* form = open_dialog(ui, dialog, "dlg_sale_item");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(tag("group2"), "7");
    EXPECT_EQ(tag("group1"), "0");
    press_and_frame(ui, form, "b_even");
    EXPECT_EQ(dialog->chosen(), 3);
    EXPECT_EQ(tag("group1"), "4");
    EXPECT_EQ(tag("group2"), "3");
    press_and_frame(ui, form, "s_right");
    EXPECT_EQ(dialog->chosen(), 4);
    press_and_frame(ui, form, "s_left");
    press_and_frame(ui, form, "s_left");
    EXPECT_EQ(dialog->chosen(), 2);
    EXPECT_EQ(tag("name"), "gem_name");
    EXPECT_EQ(tag("other"), "?buy?other?");
    EXPECT_EQ(dialog->picture("_itm_pic"), "gem.png");
    EXPECT_EQ(dialog->picture("face"), "unknown_picture.png");
    ui.close_form("dlg_sale_item");

    // A stack of one: the range is 1..1 and half of it clamps to 1.
    auto* single = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 1, 0, &p->rucksack, p, nullptr);
    form = open_dialog(ui, single, "dlg_drop_item");
    ASSERT_NE(form, nullptr);
    auto* slider = dynamic_cast<gui_slider_c*>(control(form, "slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(enabled(form, "b_ok"));
    press_and_frame(ui, form, "b_even");
    EXPECT_EQ(slider->get_value(), 1);
    EXPECT_EQ(single->chosen(), 1);
}

TEST_F(ItemQuantityDialogs, ASalePaysOnceForThePiecesTakenAndADropPaysNothing) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("gem"), 7, -1);
    p->refresh_all();
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
    logic_unit_c* hero = session->hero;
    const std::int32_t money = hero->item_count_by_name("money");

    auto* sale = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 7, 25, &p->rucksack, p, nullptr);
    game_form_c* form = open_dialog(ui, sale, "dlg_sale_item");
    ASSERT_NE(form, nullptr);
    press_and_frame(ui, form, "b_even");
    town->pending_refresh.clear();
    // Enter twice before the dialog goes: one sale.
    key(ui, 13, 28);
    key(ui, 13, 28);
    sale->on_close(close_ok);
    EXPECT_EQ(hero->item_count_by_name("money"), money + 75);
    EXPECT_EQ(p->rucksack.get_base()->get_count(0), 4);
    EXPECT_FALSE(town->pending_refresh.empty());  // the inventory was rebuilt
    EXPECT_FALSE(ui.is_form_open("dlg_sale_item"));

    // The stack shrank after the dialog opened: only what is there is paid.
    auto* late = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 4, 25, &p->rucksack, p, nullptr);
    form = open_dialog(ui, late, "dlg_sale_item");
    ASSERT_NE(form, nullptr);
    p->rucksack.remove_item_by_id(item("gem"), 3, id);
    click(form, "b_ok");
    EXPECT_EQ(late->taken(), 1);
    EXPECT_EQ(hero->item_count_by_name("money"), money + 100);
    EXPECT_EQ(p->rucksack.get_base()->count_of(item("gem"), -1), 0);

    // A drop pays nothing.
    p->rucksack.add_item(state("gem"), 5, -1);
    const std::int32_t id2 = p->rucksack.get_base()->get_id_at(0);
    auto* drop = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id2, 5, 0, &p->rucksack, p, nullptr);
    form = open_dialog(ui, drop, "dlg_drop_item");
    ASSERT_NE(form, nullptr);
    click(form, "b_ok");
    EXPECT_EQ(hero->item_count_by_name("money"), money + 100);
    EXPECT_EQ(p->rucksack.get_base()->count_of(item("gem"), -1), 0);
}

// Pieces × price is worked out in 64 bits, and the money stops at the
// counter's 32-bit maximum instead of wrapping (a wrapped, negative count
// would drop the hero's money entry altogether).
TEST_F(ItemQuantityDialogs, ASaleStopsTheMoneyAtItsLargestCount) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct case_s {
        std::int32_t money, price, expected;
    };
    const case_s cases[] = {
        {100, 25, 175},                        // an ordinary sale of 3
        {0, 1'000'000'000, kMax},              // 3 × price is over 32 bits itself
        {2'000'000'000, 100'000'000, kMax},    // the sum fits, the new money does not
        {kMax - 75, 25, kMax},                 // exactly to the maximum
        {kMax, 25, kMax},                      // full already: the pieces still go
    };
    UI_Game_c& ui = start("default_sell_coeff=0.5\n");  // a piece sells for half its price
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    logic_unit_c* hero = session->hero;
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.money << " + 3 x " << c.price);
        p->rucksack.add_item(state("gem"), 7, -1);
        const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
        hero->item_count_change_by_name("money", c.money);
        ASSERT_EQ(hero->item_count_by_name("money"), c.money);
        auto* sale = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 7, c.price, &p->rucksack, p,
                                                                          nullptr);
        game_form_c* form = open_dialog(ui, sale, "dlg_sale_item");
        ASSERT_NE(form, nullptr);
        press_and_frame(ui, form, "b_even");
        click(form, "b_ok");
        EXPECT_EQ(sale->taken(), 3);
        EXPECT_EQ(p->rucksack.get_base()->count_of(item("gem"), -1), 4);
        EXPECT_EQ(hero->item_count_by_name("money"), c.expected);
        p->rucksack.remove_item_by_id(item("gem"), 4, id);
        p->rucksack.compact();
    }

    // One piece sold through the item menu's listener: the same stop.
    p->rucksack.add_item(state("nugget"), 1, -1);
    ASSERT_EQ(p->rucksack.get_base()->count_of(item("nugget"), -1), 1);
    ASSERT_EQ(item("nugget")->get_price(0), 1'000'000'000);
    hero->item_count_change_by_name("money", kMax - 5);
    hero_inventory::item_sale_listener_c<game_form_building_c>::what_s what;
    what.item = item("nugget");
    what.id = p->rucksack.get_base()->get_id_at(0);
    what.from_rucksack = true;
    hero_inventory::item_sale_listener_c<game_form_building_c> confirmed(p, what, 1);
    confirmed.answer();
    EXPECT_EQ(p->rucksack.get_base()->count_of(item("nugget"), -1), 0);
    EXPECT_EQ(hero->item_count_by_name("money"), kMax);
}

TEST_F(ItemQuantityDialogs, CancelEscapeOrTheFormsEndChangeNothing) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("gem"), 7, -1);
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
    const std::int32_t money = session->hero->item_count_by_name("money");
    for (int way = 0; way < 3; ++way) {
        auto* sale = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 7, 25, &p->rucksack, p, nullptr);
        game_form_c* form = open_dialog(ui, sale, "dlg_sale_item");
        ASSERT_NE(form, nullptr);
        if (way == 0) click(form, "b_cancel");
        if (way == 1) key(ui, 27, 1);
        if (way == 2) ui.close_form("dlg_sale_item");
        EXPECT_FALSE(ui.is_form_open("dlg_sale_item")) << way;
        EXPECT_EQ(p->rucksack.get_base()->get_count(0), 7) << way;
        EXPECT_EQ(session->hero->item_count_by_name("money"), money) << way;
    }
}

TEST_F(ItemQuantityDialogs, UseSeveralRunsTheUseScriptOnceWithTheCount) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("potion"), 7, -1);
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
    auto use = std::make_unique<item_use_ctx_s>(session->hero, item("potion"), id, true);
    auto* dialog = new dprocess_units::predmed_multiuse_dialog_processing_c(std::move(use), 0, 7, &p->rucksack, p, nullptr);
    game_form_c* form = open_dialog(ui, dialog, "dlg_use_item");
    ASSERT_NE(form, nullptr);
    press_and_frame(ui, form, "b_even");
    press_and_frame(ui, form, "s_right");
    EXPECT_EQ(dialog->chosen(), 4);
    click(form, "b_ok");
    EXPECT_EQ(g_use_counts, std::vector<std::int32_t>{4});
}

TEST_F(ItemQuantityDialogs, AnInventoryGoneBeforeOkLeavesTheDialogOnTheCurrentHero) {
    UI_Game_c& ui = start();
    game_form_building_c* town = open_building(ui);
    building_inventory_c* p = inventory(town);
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("gem"), 7, -1);
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
    const std::int32_t money = session->hero->item_count_by_name("money");
    auto* sale = new dprocess_units::predmed_drop_dialog_processing_c(item("gem"), id, 7, 25, &p->rucksack, p, nullptr);
    game_form_c* form = open_dialog(ui, sale, "dlg_sale_item");
    ASSERT_NE(form, nullptr);
    // The screen closes and the next inventory takes "her": the first one
    // and its view are freed.
    ui.close_form("building");
    auto* next = new building_inventory_c(session->hero);
    next->release();
    ic_rucksack_c view;
    session->hero->bind_rucksack_items(&view);
    ASSERT_EQ(view.get_base()->count_of(item("gem"), id), 7);
    press_and_frame(ui, form, "b_even");
    click(form, "b_ok");
    EXPECT_EQ(view.get_base()->count_of(item("gem"), id), 4);
    EXPECT_EQ(session->hero->item_count_by_name("money"), money + 75);
}

// ---- the picture ---------------------------------------------------------------------------------

// The inventory rig inside the picture test (the device comes first).
class inventory_picture_rig_c final : public HeroInventory {
public:
    void TestBody() override {}
    void up() { HeroInventory::SetUp(); }
    void down() { HeroInventory::TearDown(); }
    // The hero-window host with a red sword carried over the hand slot,
    // which accepts it (yellow), beside the head slot, which does not.
    game_form_c* open_carrying() {
        picture_colours = {{"sword.png", {0xFF, 0x20, 0x20}},
                           {"inventory_slot_onmouse.png", {0xFF, 0xE0, 0x20}},
                           {"inventory_slot_disabled.png", {0x40, 0x40, 0x40}},
                           {"bg_hand.png", {0x20, 0x40, 0xFF}},
                           {"bg_head2.png", {0x20, 0xA0, 0x20}},
                           {"inventory_cursor01.png", {0xFF, 0xFF, 0xFF}}};
        UI_Game_c& ui = start();
        game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
        if (window == nullptr) return nullptr;
        auto* inventory = dynamic_cast<window_inventory_c*>(window->processor());
        if (inventory == nullptr) return nullptr;
        // The slots' pictures take the sizes a game layout gives them.
        for (const char* name : {"slot_head", "slot_hand", "slot_wife0"})
            if (auto* slot = dynamic_cast<gui_button_gt_c*>(window->find_control(name))) {
                slot->size_to(60, 60);
                slot->underlay().size_to(48, 48);
                slot->overlay().size_to(48, 48);
            }
        inventory->refresh_slot_backgrounds();
        inventory->rucksack.add_item(state("sword"), 1, -1);
        inventory->refresh_all();
        item_state_s sword;
        if (!inventory->rucksack_item_at(0, sword) || !inventory->pick_up_from_rucksack(sword, 1)) return nullptr;
        inventory->highlight_target_slots();
        // The state pictures take the slot's size (a texture sets its own);
        // under the pointer a slot shows the layout's on-mouse picture.
        for (const char* name : {"slot_head", "slot_hand", "slot_wife0"})
            if (auto* slot = dynamic_cast<gui_button_gt_c*>(window->find_control(name))) {
                slot->picture(gui_button_c::STATE_FOCUSED).SetTextureByName(hero_inventory::kCellAcceptPicture, true, false);
                for (std::int32_t state = 0; state < 4; ++state) slot->picture(state).size_to(60, 60);
            }
        point(745, 245);
        return window;
    }
    // The hero-window host with a gem and a potion stack, the item menu
    // asked for on the gem's cell by a right click through the feed and
    // opened at the next tick, the pointer then on its first entry. The
    // menu's rows are see-through pictures (the texts lie beneath the
    // buttons), bright under the pointer; the separator is white.
    game_form_c* open_with_menu(game_form_c*& menu_form) {
        picture_colours = {{"gem.png", {0x20, 0xC0, 0x40}},
                           {"potion.png", {0xC0, 0x20, 0xC0}},
                           {"inventory_slot_disabled.png", {0x40, 0x40, 0x40}}};
        UI_Game_c& ui = start("labels {\nobj_drop=Drop\nobj_info=Information\n}\n");
        game_config().load_tables();
        struct picture_s {
            const char* name;
            std::array<std::uint8_t, 4> rgba;
        };
        for (const picture_s& p : {picture_s{"menu_row.png", {0x20, 0x30, 0x90, 0x60}},
                                   picture_s{"menu_row_focus.png", {0x40, 0x80, 0xF0, 0xA0}},
                                   picture_s{"menu_line.png", {0xF0, 0xF0, 0xF0, 0xFF}}}) {
            std::vector<std::uint8_t> rgba(8 * 8 * 4);
            for (std::size_t i = 0; i < rgba.size(); i += 4) std::copy(p.rgba.begin(), p.rgba.end(), rgba.begin() + i);
            const std::vector<std::uint8_t> png = bitmap_test::encode_png(8, 8, PNG_COLOR_TYPE_RGBA, 8, rgba);
            add(p.name, std::string(png.begin(), png.end()));
        }
        add("popup_menu.txt", "items_menu {\nwidth_max=200\nwidth_min=80\nitem_height=20\nleft_indent=6\n"
                              "right_indent=6\ntop_offset=4\nleft_offset=4\nitem_normal=menu_row.png\n"
                              "item_on_focus=menu_row_focus.png\nitem_on_press=menu_row_focus.png\n"
                              "item_disabled=menu_row.png\nline=menu_line.png\nalign_position=bottom,right,0,0\n}\n");
        game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
        auto* inventory = window != nullptr ? dynamic_cast<window_inventory_c*>(window->processor()) : nullptr;
        if (inventory == nullptr) return nullptr;
        // The cells' item pictures take the size a game layout gives them.
        for (const char* name : {"bck_1", "bck_2"})
            if (auto* cell = dynamic_cast<gui_button_gt_c*>(window->find_control(name))) cell->overlay().size_to(40, 40);
        inventory->rucksack.add_item(state("gem"), 1, -1);
        inventory->rucksack.add_item(state("potion"), 5, -1);
        inventory->refresh_all();
        float x = 0, y = 0;
        centre_of(window, "bck_1", x, y);
        point(x, y);
        post(0x0204);
        post(0x0205);
        core->realtime_timers.update(0.002);
        menu_form = ui.find_form("items_menu");
        auto* menu = menu_form != nullptr ? dynamic_cast<popup_menu_processing_c*>(menu_form->processor()) : nullptr;
        if (menu == nullptr || menu->buttons[0] == nullptr) return nullptr;
        const gui_button_c& first = *menu->buttons[0];
        point(menu_form->frame->x + first.x + first.w - 4, menu_form->frame->y + first.y + 0.5f * first.h);
        menu_form->hover();
        return window;
    }
};

class HeroInventoryPictureGl : public uitest::GlPictureFixture<inventory_picture_rig_c> {
protected:
    HeroInventoryPictureGl() : GlPictureFixture(1024, 768) {}
    std::uint32_t at(const std::vector<std::uint32_t>& px, int x, int y) const {
        return px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
    }
    // The w x h part of the screen at (x0, y0) against its reference.
    void expect_part_like_golden(const char* file, const std::vector<std::uint32_t>& px, std::uint32_t x0,
                                 std::uint32_t y0, std::uint32_t w, std::uint32_t h) const {
        std::vector<std::uint32_t> argb;
        argb.reserve(static_cast<std::size_t>(w) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                argb.push_back(0xFF000000u | at(px, static_cast<int>(x0 + x), static_cast<int>(y0 + y)));
        gui_test::expect_like_golden(file, argb, w, h);
    }
};

TEST_F(HeroInventoryPictureGl, ACarriedItemOverTheSlotThatAcceptsIt) {
    game_form_c* window = rig_.open_carrying();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::uint32_t> px = draw(*window);
    // The carried picture (40 x 40 at the mouse, less half its size) is red
    // over the hand slot; the hand stands one unit up and left of it.
    EXPECT_EQ(at(px, 745, 245), 0xFF2020u);
    EXPECT_EQ(at(px, 735, 235), 0xFF2020u);
    EXPECT_EQ(at(px, 726, 226), 0xFFFFFFu);
    // Under it the hand slot's blue background, above it the head slot's
    // green one.
    EXPECT_EQ(at(px, 718, 218), 0x2040FFu);
    EXPECT_EQ(at(px, 712, 150), 0x20A020u);
    // The hand slot takes the item: its rim is the accepting picture's
    // yellow; the head slot refuses it and shows no such rim.
    EXPECT_EQ(at(px, 757, 205), 0xFFE020u);
    EXPECT_NE(at(px, 757, 105), 0xFFE020u);
    // The reference holds the body slots' column.
    expect_part_like_golden("hero_inventory_carried.png", px, 640, 80, 160, 300);
}

TEST_F(HeroInventoryPictureGl, TheItemMenuOpenAtTheCellItWasAskedFor) {
    game_form_c* menu_form = nullptr;
    game_form_c* window = rig_.open_with_menu(menu_form);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    auto* menu = dynamic_cast<popup_menu_processing_c*>(menu_form->processor());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->item_count, 2);  // "Drop" and "Information"
    // The menu stands at the cell's right edge and top; its rows have the
    // configured height and the width of the widest text, at least 80,
    // with the indents.
    const gui_frameobject_c* cell = window->find_control("bck_1");
    EXPECT_EQ(menu_form->frame->x, cell->x + cell->w);
    EXPECT_EQ(menu_form->frame->y, cell->y);
    for (std::size_t i = 0; i < 2; ++i) {
        const gui_button_c* row = menu->buttons[i];
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->h, 20.0f) << i;
        EXPECT_GE(row->w, 92.0f) << i;
        EXPECT_EQ(row->x, 4.0f) << i;
    }
    EXPECT_EQ(menu->buttons[0]->state(), gui_button_c::STATE_FOCUSED);
    EXPECT_EQ(menu->buttons[1]->state(), gui_button_c::STATE_NORMAL);

    // Both screens drawn, the menu over the window.
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    window->frame->update(0.0f);
    menu_form->frame->update(0.0f);
    const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(width_) * height_);
    for (std::size_t i = 0; i < px.size(); ++i) {
        std::memcpy(&px[i], &bytes[i * 4], 4);
        px[i] &= 0x00FFFFFFu;
    }
    // Near a row's right end (past its text): the focused row is brighter
    // and bluer than the other; the separator between them is white. The
    // reference holds the cells beside the menu.
    const auto row_point = [&](std::size_t i) {
        const gui_button_c& row = *menu->buttons[i];
        return at(px, static_cast<int>(menu_form->frame->x + row.x + row.w - 3),
                  static_cast<int>(menu_form->frame->y + row.y + 0.5f * row.h));
    };
    const std::uint32_t focused = row_point(0), normal = row_point(1);
    EXPECT_GT(focused & 0xFF, normal & 0xFF);
    EXPECT_GT(normal & 0xFF, 0u);
    EXPECT_LT((normal >> 16) & 0xFF, normal & 0xFF);
    const int separator_y = static_cast<int>(menu_form->frame->y + menu->buttons[0]->y + 20 + 1);
    EXPECT_EQ(at(px, static_cast<int>(menu_form->frame->x + 20), separator_y), 0xF0F0F0u);
    expect_part_like_golden("hero_inventory_menu.png", px, 80, 560, 320, 200);
}

// ---- clicks, hints and the item menu ----------------------------------------------------------

class HeroItemActions : public HeroInventory {
protected:
    UI_Game_c& start_actions() {
        UI_Game_c& ui = start("default_sell_coeff=0.5\nlabels {\nobj_use=Use\nobj_use_disabled=Cannot use\nobj_dialog=Talk\n"
                              "obj_upgrade=Upgrade\nupgitem=Upgrade it?\nobj_sale=Sell\nobj_drop=Drop\n"
                              "obj_destruct=Destroy\nobj_drop_ask=Drop it?\nobj_destruct_ask=Destroy it?\n"
                              "obj_pacify=Pacify\npacitem=Pacify it?\nobj_info=Info\n}\n");
        game_config().load_tables();
        if (core->language) {
            core->language->set_label(nullptr, u"sacrifice_item", servlib::lang_str_t(u"Give to"));
            core->language->set_label(nullptr, u"valk3ramu", servlib::lang_str_t(u"Ramu"));
        }
        items_menu_click_guard = 0;
        return ui;
    }
    game_form_c* open_window(UI_Game_c& ui) { return ui.open_form(nullptr, 0, "herwin", "", 0, 0); }
    // The hero-window host open, its inventory in `p`.
    UI_Game_c& start_window() {
        UI_Game_c& ui = start_actions();
        window = open_window(ui);
        p = window_inventory(window);
        return ui;
    }
    // The map (the carried item's frame) and the town screen, its inventory
    // in `shop`.
    UI_Game_c& start_town() {
        UI_Game_c& ui = start_actions();
        open_map(ui);
        town = open_building(ui);
        shop = inventory(town);
        return ui;
    }
    static window_inventory_c* window_inventory(game_form_c* form) {
        return form != nullptr ? dynamic_cast<window_inventory_c*>(form->processor()) : nullptr;
    }
    // Wears the item (a new copy) on the slot.
    void wear(const char* slot, const char* name) {
        ic_herobody_c body;
        session->hero->bind_body_items(&body);
        body.put_item(state(name), slot, true);
    }
    std::string worn(const char* slot) const {
        ic_herobody_c body;
        session->hero->bind_body_items(&body);
        item_state_s s;
        body.get_base()->find_item(slot, &s);
        return s.item != nullptr ? s.item->name().c_str() : "";
    }
    // The rucksack by template names, "name*count" for stacks over 1.
    static std::string contents(hero_processing_invalidation_c* p) {
        const ic_rucksack_c* base = nullptr;
        if (auto* b = dynamic_cast<building_inventory_c*>(p)) base = b->rucksack.get_base();
        if (auto* w = dynamic_cast<window_inventory_c*>(p)) base = w->rucksack.get_base();
        std::string out;
        for (std::int32_t i = 0; base != nullptr && i < base->slot_count(); ++i) {
            const item_builder_c* item = base->get_template_at(i);
            if (!out.empty()) out += ",";
            out += item != nullptr ? item->name().c_str() : "-";
            if (item != nullptr && base->get_count(i) > 1) out += "*" + std::to_string(base->get_count(i));
        }
        return out;
    }
    // A right click on the control through the mouse feed, then the next
    // core tick opens the menu.
    popup_menu_processing_c* menu_of(UI_Game_c& ui, game_form_c* form, const char* control) {
        float x = 0, y = 0;
        centre_of(form, control, x, y);
        point(x, y);
        post(0x0204);
        post(0x0205);
        core->realtime_timers.update(0.002);
        game_form_c* menu = ui.find_form("items_menu");
        return menu != nullptr ? dynamic_cast<popup_menu_processing_c*>(menu->processor()) : nullptr;
    }
    static std::vector<std::string> entries(const popup_menu_processing_c* menu) {
        std::vector<std::string> out;
        for (const auto& item : menu->items)
            if (item != nullptr) out.push_back(ui_shell::narrow(item->text) + (item->disabled ? " (off)" : ""));
        return out;
    }
    static std::int32_t entry(const popup_menu_processing_c* menu, const std::string& prefix) {
        for (std::int32_t i = 0; i < popup_menu_processing_c::kMaxItems; ++i)
            if (menu->items[static_cast<std::size_t>(i)] != nullptr &&
                ui_shell::narrow(menu->items[static_cast<std::size_t>(i)]->text).rfind(prefix, 0) == 0)
                return i;
        return -1;
    }
    // Picks the entry (its button's listener), as a click on it does.
    void choose(UI_Game_c& ui, popup_menu_processing_c* menu, const std::string& prefix) {
        const std::int32_t i = entry(menu, prefix);
        ASSERT_GE(i, 0) << prefix;
        gui_button_c* button = menu->buttons[static_cast<std::size_t>(i)];
        ASSERT_NE(button, nullptr);
        ASSERT_NE(button->extra_object(), nullptr);
        button->extra_object()->answer();
        ui.delete_marked_frames();
    }
    std::u16string box_text(UI_Game_c& ui) {
        game_form_c* box = ui.find_form("message_box");
        auto* p = box != nullptr ? dynamic_cast<mb_processing_c*>(box->processor()) : nullptr;
        return p != nullptr ? p->text() : u"(none)";
    }
    void answer_box(UI_Game_c& ui, bool ok) {
        key(ui, ok ? 13 : 27, ok ? 28 : 1);
        ui.delete_marked_frames();
    }
    std::int32_t money() const { return session->hero->item_count_by_name("money"); }
    // The text generator's entry: kind, item and count (or id).
    static std::string generated_entry(UI_Game_c& ui) {
        auto* gen = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
        if (gen == nullptr || !gen->has_entry()) return "(none)";
        return std::to_string(gen->entry_kind()) + " " +
               (gen->entry_item() != nullptr ? gen->entry_item()->name().c_str() : "-") + " " +
               std::to_string(gen->entry_count());
    }

    game_form_c* window = nullptr;
    window_inventory_c* p = nullptr;
    game_form_building_c* town = nullptr;
    building_inventory_c* shop = nullptr;
    std::int32_t crystals() const { return session->hero->item_count_by_name("crystals"); }
};

TEST_F(HeroItemActions, CellClicksPickUpWholeStacksAndPutThemWhereTheRucksackPlacesThem) {
    start_town();
    building_inventory_c* p = shop;
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 10);
    p->rucksack.remove_item(item("ring"), 1, 6);
    p->rucksack.add_item(state("arrow"), 3, 6);
    p->refresh_all();
    p->scroll_offset = 4;
    p->refresh_all();
    ASSERT_EQ(contents(p), "gem*7,potion*5,ring,ring,ring,ring,arrow*3,ring,ring,ring");

    // "bck_3" at offset 4 is slot 6: the whole stack, the rucksack closes up.
    click(town, "bck_3");
    EXPECT_EQ(p->carried.item, item("arrow"));
    EXPECT_EQ(p->carried_count, 3);
    EXPECT_EQ(p->carried_from, "bck_3");
    EXPECT_EQ(contents(p), "gem*7,potion*5,ring,ring,ring,ring,ring,ring,ring");
    EXPECT_EQ(audio.played.back(), "take_any");

    // Put down on "bck_1" (slot 4): inserted there, the rest moves up.
    click(town, "bck_1");
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_TRUE(p->carried_from.empty());
    EXPECT_EQ(contents(p), "gem*7,potion*5,ring,ring,arrow*3,ring,ring,ring,ring,ring");
    EXPECT_EQ(audio.played.back(), "put_any");

    // A stacking item joins its stack wherever it is put; a cell past the
    // last item puts it after the last one, without holes.
    p->scroll_offset = 0;
    p->refresh_all();
    click(town, "bck_1");
    ASSERT_EQ(p->carried.item, item("gem"));
    click(town, "bck_5");
    EXPECT_EQ(contents(p), "potion*5,ring,ring,arrow*3,gem*7,ring,ring,ring,ring,ring");
    p->rucksack.remove_item(item("ring"), 1, -1);
    p->rucksack.compact();
    p->refresh_all();
    ASSERT_EQ(contents(p), "potion*5,arrow*3,gem*7");
    click(town, "bck_2");
    ASSERT_EQ(p->carried.item, item("arrow"));
    click(town, "bck_6");
    EXPECT_EQ(contents(p), "potion*5,gem*7,arrow*3");
    EXPECT_EQ(p->rucksack.get_base()->slot_count(), 3);

    // An empty cell with nothing carried: nothing.
    click(town, "bck_6");
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(contents(p), "potion*5,gem*7,arrow*3");
}

// The town's keys put a carried item back before they act: Escape puts the
// picked stack back into its cell and then closes the town (both effects),
// H puts it back and opens the hero window.
TEST_F(HeroItemActions, TownKeysPutACarriedItemBackAndThenAct) {
    struct case_s {
        const char* description;
        std::uintptr_t key;
        std::int32_t scan;
        bool town_stays;
        const char* opens;
    };
    const case_s cases[] = {
        {"building", 27, 1, false, nullptr},
        {"building", 'H', 0x23, true, "herwin"},
    };
    UI_Game_c& ui = start_actions();
    open_map(ui);
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.description) + " key " + std::to_string(c.key));
        game_form_building_c* form = open_building(ui, c.description);
        ASSERT_NE(form, nullptr);
        building_inventory_c* shop = inventory(form);
        ASSERT_NE(shop, nullptr);
        if (contents(shop).empty()) fill(shop->rucksack, *this, 4);  // the hero's: filled once
        shop->refresh_all();
        const std::string before = contents(shop);
        click(form, "bck_2");
        ASSERT_NE(shop->carried.item, nullptr);
        ASSERT_NE(core->flags & CORE_ITEM_CARRIED, 0u);
        ASSERT_NE(contents(shop), before);
        key(ui, c.key, c.scan);
        EXPECT_EQ(core->flags & CORE_ITEM_CARRIED, 0u);
        EXPECT_EQ(ui.held_item.item, "");
        EXPECT_EQ(ui.is_form_open(c.description), c.town_stays);
        if (c.opens != nullptr) EXPECT_TRUE(ui.is_form_open(c.opens));
        EXPECT_FALSE(ui.is_form_open("herwin") && c.opens == nullptr);
        // The stack is back where it was taken from (read through the hero,
        // whose rucksack outlives the screen).
        building_inventory_c* still = ui.is_form_open(c.description) ? inventory(form) : nullptr;
        if (still != nullptr) EXPECT_EQ(contents(still), before);
        ic_rucksack_c rucksack;
        session->hero->bind_rucksack_items(&rucksack);
        std::string now;
        for (std::int32_t i = 0; i < rucksack.get_base()->slot_count(); ++i) {
            const item_builder_c* it = rucksack.get_base()->get_template_at(i);
            if (!now.empty()) now += ",";
            now += it != nullptr ? it->name().c_str() : "-";
            if (it != nullptr && rucksack.get_base()->get_count(i) > 1) now += "*" + std::to_string(rucksack.get_base()->get_count(i));
        }
        EXPECT_EQ(now, before);
        ui.close_form("herwin");
        ui.close_form(c.description);
        ui.delete_marked_frames();
    }
}

TEST_F(HeroItemActions, BodySlotsTakePutSwapAndRefuse) {
    start_window();
    ASSERT_NE(p, nullptr);
    p->rucksack.add_item(state("sword"), 1, -1);
    p->rucksack.add_item(state("ring"), 1, -1);
    p->rucksack.add_item(state("helm"), 1, -1);
    p->refresh_all();

    // A slot that does not accept the item changes nothing.
    click(window, "bck_1");
    ASSERT_EQ(p->carried.item, item("sword"));
    click(window, "slot_head");
    EXPECT_EQ(p->carried.item, item("sword"));
    EXPECT_EQ(worn("head"), "");
    // Accepted: worn, the drag over.
    click(window, "slot_hand");
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_TRUE(p->carried_from.empty());
    EXPECT_EQ(worn("hand"), "sword");
    EXPECT_EQ(contents(p), "ring,helm");

    // Onto a slot holding another accepted item: a swap, the old one
    // carried, the origin kept.
    click(window, "bck_1");
    ASSERT_EQ(p->carried.item, item("ring"));
    click(window, "slot_hand");
    EXPECT_EQ(worn("hand"), "ring");
    EXPECT_EQ(p->carried.item, item("sword"));
    EXPECT_EQ(p->carried_count, 1);
    EXPECT_EQ(p->carried_from, "bck_1");
    EXPECT_EQ(contents(p), "helm");
    // Escape: back to the cell it came from.
    EXPECT_TRUE(p->put_back_carried_item());
    EXPECT_EQ(contents(p), "sword,helm");

    // Taking off: carried from the slot; a locked worn item never moves.
    click(window, "slot_hand");
    EXPECT_EQ(p->carried.item, item("ring"));
    EXPECT_EQ(p->carried_from, "slot_hand");
    EXPECT_EQ(worn("hand"), "");
    EXPECT_TRUE(p->put_back_carried_item());
    EXPECT_EQ(worn("hand"), "ring");
    wear("head", "crown");
    p->refresh_all();
    click(window, "slot_head");
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(worn("head"), "crown");
    click(window, "bck_2");
    ASSERT_EQ(p->carried.item, item("helm"));
    click(window, "slot_head");
    EXPECT_EQ(worn("head"), "crown");
    EXPECT_EQ(p->carried.item, item("helm"));
    click(window, "bck_1");
    // An empty slot with nothing carried: nothing.
    click(window, "slot_wife0");
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(contents(p), "helm,sword");
    EXPECT_EQ(worn("wife0"), "");
}

TEST_F(HeroItemActions, CompanionSlotsUseTheirItemAndModifierClicksActInPlace) {
    UI_Game_c& ui = start_window();
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 3);
    wear("wife2", "maiden");
    p->refresh_all();

    // "slot_wife2" uses its item, even while another item is carried (its
    // button is then off for the mouse: the event comes from the frame).
    g_use_counts.clear();
    click(window, "slot_wife2");
    EXPECT_EQ(g_use_counts, std::vector<std::int32_t>{1});
    EXPECT_EQ(p->carried.item, nullptr);
    click(window, "bck_3");
    ASSERT_EQ(p->carried.item, item("ring"));
    window->frame->handle_event(GUI_EVENT_CLICK, "slot_wife2");
    EXPECT_EQ(g_use_counts, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(p->carried.item, item("ring"));
    EXPECT_EQ(worn("wife2"), "maiden");
    click(window, "bck_3");

    // Ctrl: a usable, unlocked item is used in place (once); anything else
    // is left alone and nothing is picked up.
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.keyDown(platform::DIK_RCONTROL);
    InputUpdate();
    g_use_counts.clear();
    click(window, "bck_2");
    EXPECT_EQ(g_use_counts, std::vector<std::int32_t>{1});
    click(window, "bck_1");
    EXPECT_EQ(g_use_counts.size(), 1u);
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(contents(p), "gem*7,potion*5,ring");
    // A usable item whose use condition fails: nothing at all.
    p->rucksack.add_item(state("poison"), 1, -1);
    p->refresh_all();
    click(window, "bck_4");
    EXPECT_EQ(g_use_counts.size(), 1u);
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(contents(p), "gem*7,potion*5,ring,poison");
    feed.keyUp(platform::DIK_RCONTROL);
    InputUpdate();
    // The menu offers a failing use greyed out.
    window->frame->handle_event(GUI_EVENT_RIGHT_CLICK, "bck_4");
    core->realtime_timers.update(0.002);
    game_form_c* menu_form = ui.find_form("items_menu");
    ASSERT_NE(menu_form, nullptr);
    auto* menu = dynamic_cast<popup_menu_processing_c*>(menu_form->processor());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->items[0], nullptr);
    EXPECT_EQ(menu->items[0]->text, u"Cannot use");
    EXPECT_TRUE(menu->items[0]->disabled);
    ui.close_form("items_menu");
    p->rucksack.remove_item(item("poison"), 1, 3);
    p->rucksack.compact();
    p->refresh_all();

    // Shift in developer mode: the copy's line on the screen, nothing moves.
    feed.keyDown(platform::DIK_LSHIFT);
    InputUpdate();
    click(window, "bck_1");
    EXPECT_NE(p->carried.item, nullptr);  // not without "-dev"
    click(window, "bck_1");
    set_developer_mode(true);
    click(window, "bck_1");
    set_developer_mode(false);
    feed.keyUp(platform::DIK_LSHIFT);
    InputUpdate();
    EXPECT_EQ(p->carried.item, nullptr);
    auto* line = dynamic_cast<helper_screen_info_text_c*>(core->helpers);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->label.c_str(), "gem");
    const std::string expected = "id(" + std::to_string(p->rucksack.get_base()->get_id_at(0)) + ") moral(100) count(7) lvars(";
    EXPECT_EQ(std::string(line->text.c_str()).rfind(expected, 0), 0u) << line->text.c_str();
}

TEST_F(HeroItemActions, PutBackAfterTheMenuOpenedIsSwallowedOnceThenGoesToTheFirstCell) {
    start_window();
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 3);
    wear("hand", "sword");
    p->refresh_all();
    click(window, "slot_hand");
    ASSERT_EQ(p->carried_from, "slot_hand");
    items_menu_click_guard = 1;  // what opening the item menu leaves
    EXPECT_TRUE(p->put_back_carried_item());
    EXPECT_EQ(items_menu_click_guard, 0);
    EXPECT_EQ(p->carried.item, nullptr);
    EXPECT_EQ(worn("hand"), "");
    EXPECT_EQ(contents(p), "sword,gem*7,potion*5,ring");
    EXPECT_FALSE(p->put_back_carried_item());
}

TEST_F(HeroItemActions, HintsOpenOncePerControlAndCloseOnEmptySlotsAndLeaving) {
    UI_Game_c& ui = start_town();
    building_inventory_c* p = shop;
    ASSERT_NE(p, nullptr);
    fill(p->rucksack, *this, 2);
    p->refresh_all();
    // The pointer over a cell through the feed, then the frame's hover pass.
    auto hover = [&](const char* name) {
        float x = 5, y = 5;
        if (name != nullptr) centre_of(town, name, x, y);
        point(x, y);
        frame_of(ui, 0.0);
        town->hover();
    };
    hover("bck_1");
    EXPECT_EQ(p->hover_control, "bck_1");
    game_form_c* hint = ui.find_form("hero_building_hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(ui.is_form_open("hero_hint"));
    auto* h = dynamic_cast<hint_processing_c*>(hint->processor());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->request.header, u"gem_name");
    gui_frameobject_c* cell = control(town, "bck_1");
    EXPECT_EQ(h->request.object_left, static_cast<std::int32_t>(cell->x));
    EXPECT_EQ(h->request.object_bottom, static_cast<std::int32_t>(cell->y + cell->h));
    // The hint's texts may ask the text generator about the gem copy.
    EXPECT_EQ(generated_entry(ui), "4 gem " + std::to_string(p->rucksack.get_base()->get_id_at(0)));
    // Hovered again: the same hint.
    EXPECT_TRUE(p->event(*town, GUI_EVENT_HOVERED, "bck_1"));
    EXPECT_EQ(ui.find_form("hero_building_hint"), hint);
    // An empty slot closes it.
    hover("slot_head");
    EXPECT_FALSE(ui.is_form_open("hero_building_hint"));
    EXPECT_TRUE(p->hover_control.empty());
    // A worn item is entry kind 3.
    p->body.put_item(state("sword"), "hand", true);
    p->refresh_all();
    hover("slot_hand");
    EXPECT_EQ(p->hover_control, "slot_hand");
    EXPECT_TRUE(ui.is_form_open("hero_building_hint"));
    EXPECT_EQ(generated_entry(ui).substr(0, 8), "3 sword ");
    // Straight from there to another filled cell: that cell's own hint;
    // leaving the control closes it.
    hover("bck_2");
    EXPECT_EQ(p->hover_control, "bck_2");
    EXPECT_TRUE(ui.is_form_open("hero_building_hint"));
    EXPECT_FALSE(p->event(*town, GUI_EVENT_NOT_HOVERED, "bck_1"));
    EXPECT_TRUE(ui.is_form_open("hero_building_hint"));
    hover(nullptr);
    EXPECT_FALSE(ui.is_form_open("hero_building_hint"));
    EXPECT_TRUE(p->hover_control.empty());
}

TEST_F(HeroItemActions, TheItemMenuOffersItsEntriesByHostAndItem) {
    UI_Game_c& ui = start_actions();
    open_map(ui);
    wear("wife2", "valk3ramu_3_b");
    struct case_s {
        bool town;
        const char* item;
        std::int32_t count;
        std::vector<std::string> entries;
    };
    const std::vector<case_s> cases = {
        {false, "ring", 1, {"Drop", "Info"}},
        {true, "ring", 1, {"Sell 0<image=money_icon.png>", "Info"}},
        {true, "gem", 1, {"Sell 12<image=money_icon.png>", "Info"}},
        {false, "relic", 1, {"Give to Ramu", "Destroy", "Info"}},
        {true, "relic", 1, {"Give to Ramu", "Sell 20<image=money_icon.png>", "Info"}},
        {false, "charm", 1, {"Give to Ramu", "Info"}},
        {false, "idol", 1, {"Info"}},
        {false, "shard", 3, {"Destroy", "Info"}},
        {false, "potion", 5, {"Use", "Drop", "Info"}},
        {false, "tome", 1, {"Use", "Talk", "Upgrade", "Drop", "Info"}},
    };
    for (const case_s& c : cases) {
        game_form_c* form = c.town ? static_cast<game_form_c*>(open_building(ui)) : open_window(ui);
        ASSERT_NE(form, nullptr);
        auto* p = dynamic_cast<hero_processing_invalidation_c*>(form->processor());
        ic_rucksack_c& rucksack = c.town ? inventory(form)->rucksack : window_inventory(form)->rucksack;
        rucksack.add_item(state(c.item), c.count, -1);
        p->refresh_all();
        popup_menu_processing_c* menu = menu_of(ui, form, "bck_1");
        ASSERT_NE(menu, nullptr) << c.item;
        EXPECT_EQ(entries(menu), c.entries) << c.item << (c.town ? " in town" : "");
        gui_frameobject_c* cell = control(form, "bck_1");
        EXPECT_EQ(items_menu_click_guard, 1);
        ui.close_form("items_menu");
        EXPECT_EQ(items_menu_click_guard, 0);
        rucksack.remove_item(item(c.item), c.count, 0);
        rucksack.compact();
        ui.close_form(c.town ? "building" : "herwin");
        ui.delete_marked_frames();
        (void)cell;
    }

    // A valkyrie whose item has level 4 has no entry; nor has one whose
    // next item is missing; bit 16 alone offers no sacrifice.
    game_form_c* window = open_window(ui);
    window_inventory_c* p = window_inventory(window);
    wear("wife2", "valk3ramu_4_b");
    p->rucksack.add_item(state("relic"), 1, -1);
    p->refresh_all();
    popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (std::vector<std::string>{"Destroy", "Info"}));
    ui.close_form("items_menu");
    wear("wife2", "valk1pelmar_2_b");
    menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (std::vector<std::string>{"Destroy", "Info"}));
    ui.close_form("items_menu");

    // Right clicks on a companion slot or an empty cell open nothing; the
    // companion slot clears the guard.
    wear("wife0", "bride");
    p->refresh_all();
    items_menu_click_guard = 1;
    EXPECT_EQ(menu_of(ui, window, "slot_wife0"), nullptr);
    EXPECT_EQ(items_menu_click_guard, 0);
    EXPECT_EQ(menu_of(ui, window, "bck_7"), nullptr);
    // The menu stands at the cell's right edge and top.
    popup_menu_processing_c* at_cell = menu_of(ui, window, "bck_1");
    ASSERT_NE(at_cell, nullptr);
    gui_frameobject_c* first_cell = control(window, "bck_1");
    EXPECT_EQ(at_cell->anchor_x, static_cast<std::int32_t>(first_cell->x + first_cell->w));
    EXPECT_EQ(at_cell->anchor_y, static_cast<std::int32_t>(first_cell->y));
    ui.close_form("items_menu");

    // The menu opens at the cell's right edge and top one tick later; the
    // first click on a cell after it opened is ignored, the second acts.
    window->frame->handle_event(GUI_EVENT_RIGHT_CLICK, "bck_1");
    EXPECT_FALSE(ui.is_form_open("items_menu"));
    click(window, "bck_1");
    EXPECT_EQ(p->carried.item, nullptr);
    click(window, "bck_1");
    EXPECT_EQ(p->carried.item, item("relic"));
    EXPECT_TRUE(p->put_back_carried_item());
    core->realtime_timers.update(0.002);
    EXPECT_TRUE(ui.is_form_open("items_menu"));
}

// The menu keeps its labels from one menu to the next: a label changed in
// place, one removed, one added back, the "labels" block replaced and the
// tables read again each show in the next menu (a kept value of a removed
// entry would be read after its free: ASan).
TEST_F(HeroItemActions, TheMenuLabelsFollowEveryChangeOfTheirTable) {
    UI_Game_c& ui = start_window();
    p->rucksack.add_item(state("ring"), 1, -1);
    p->refresh_all();
    auto menu_entries = [&] {
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
        std::vector<std::string> out = menu != nullptr ? entries(menu) : std::vector<std::string>{"(no menu)"};
        ui.close_form("items_menu");
        return out;
    };
    servlib::block_par_c& table = game_config().config_table();
    struct step_s {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> entries;
    };
    const std::vector<step_s> steps = {
        {"as loaded", [] {}, {"Drop", "Info"}},
        {"set in place", [&] { table.get_block(u"labels")->set_par(u"obj_drop", u"Throw away"); }, {"Throw away", "Info"}},
        {"removed", [&] { EXPECT_TRUE(table.get_block(u"labels")->remove_par(u"obj_info")); }, {"Throw away", ""}},
        {"added back", [&] { table.get_block(u"labels")->add_par(u"obj_info", u"About"); }, {"Throw away", "About"}},
        {"block replaced",
         [&] {
             EXPECT_TRUE(table.remove_block(u"labels"));
             table.add_block(u"labels")->add_par(u"obj_drop", u"Away");
         },
         {"Away", ""}},
        {"block gone", [&] { EXPECT_TRUE(table.remove_block(u"labels")); }, {"", ""}},
        {"tables read again", [] { game_config().load_tables(); }, {"Drop", "Info"}},
    };
    for (const step_s& step : steps) {
        step.change();
        EXPECT_EQ(menu_entries(), step.entries) << step.what;
        // Asked again with nothing changed: the same texts.
        EXPECT_EQ(menu_entries(), step.entries) << step.what << ", again";
    }
}

TEST_F(HeroItemActions, SaleDropDestroyAndInfoActOnceAndRefusalsChangeNothing) {
    UI_Game_c& ui = start_town();
    ASSERT_NE(shop, nullptr);
    shop->rucksack.add_item(state("relic"), 1, -1);
    shop->rucksack.add_item(state("ring"), 1, -1);
    shop->refresh_all();
    const std::int32_t money0 = money();

    // Refused "buy_ask": nothing changes.
    popup_menu_processing_c* menu = menu_of(ui, town, "bck_1");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Sell");
    EXPECT_FALSE(ui.is_form_open("items_menu"));
    EXPECT_EQ(box_text(ui), u"<label=popup_sale_ask>");
    answer_box(ui, false);
    EXPECT_EQ(contents(shop), "relic,ring");
    EXPECT_EQ(money(), money0);
    // Confirmed: gone, paid once, the screen rebuilt.
    menu = menu_of(ui, town, "bck_1");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Sell");
    town->pending_refresh.clear();
    answer_box(ui, true);
    EXPECT_EQ(contents(shop), "ring");
    EXPECT_EQ(money(), money0 + 20);
    EXPECT_FALSE(town->pending_refresh.empty());

    // The sale listener on a stack of 5: one piece.
    shop->rucksack.add_item(state("gem"), 5, -1);
    {
        hero_inventory::item_sale_listener_c<game_form_building_c>::what_s what;
        what.item = item("gem");
        what.id = shop->rucksack.get_base()->get_id_at(1);
        what.from_rucksack = true;
            hero_inventory::item_sale_listener_c<game_form_building_c> confirmed(shop, what, 1);
        confirmed.answer();
        confirmed.answer();  // at most once
    }
    EXPECT_EQ(contents(shop), "ring,gem*4");
    EXPECT_EQ(money(), money0 + 20 + 12);
    ui.close_form("building");

    // The hero window drops: one piece, no money.
    game_form_c* window = open_window(ui);
    window_inventory_c* p = window_inventory(window);
    ASSERT_NE(p, nullptr);
    p->refresh_all();
    menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Drop");
    EXPECT_EQ(box_text(ui), u"Drop it?");
    answer_box(ui, true);
    EXPECT_EQ(contents(p), "gem*4");
    EXPECT_EQ(money(), money0 + 32);

    // A stack opens the drop dialog.
    menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Drop");
    EXPECT_TRUE(ui.is_form_open("dlg_drop_item"));
    EXPECT_EQ(generated_entry(ui), "4 gem 0");
    ui.close_form("dlg_drop_item");
    EXPECT_EQ(contents(p), "gem*4");

    // Destroying a worn sacrifice item: the crystals first, then the slot
    // is empty.
    wear("head", "amulet");
    p->refresh_all();
    const std::int32_t crystals0 = crystals();
    menu = menu_of(ui, window, "slot_head");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Destroy");
    EXPECT_EQ(box_text(ui), u"Destroy it?");
    answer_box(ui, true);
    EXPECT_EQ(worn("head"), "");
    ASSERT_TRUE(ui.is_form_open("message_box"));  // "item_destruction_message"
    answer_box(ui, true);
    EXPECT_EQ(crystals(), crystals0 + 3);

    // A stack of a sacrifice item: the drop dialog, no crystals.
    p->rucksack.add_item(state("shard"), 3, -1);
    p->refresh_all();
    menu = menu_of(ui, window, "bck_2");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Destroy");
    game_form_c* dialog = ui.find_form("dlg_drop_item");
    ASSERT_NE(dialog, nullptr);
    click(dialog, "b_ok");
    EXPECT_EQ(contents(p), "gem*4");
    EXPECT_EQ(crystals(), crystals0 + 3);

    // Information: the description in a "warning" box; OK changes nothing.
    menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    p->rucksack.add_item(state("tome"), 1, -1);
    ui.close_form("items_menu");
    p->refresh_all();
    menu = menu_of(ui, window, "bck_2");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Info");
    EXPECT_EQ(box_text(ui), u"An old tome.");
    EXPECT_EQ(generated_entry(ui), "4 tome " + std::to_string(p->rucksack.get_base()->get_id_at(1)));
    answer_box(ui, true);
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(contents(p), "gem*4,tome");
    EXPECT_EQ(money(), money0 + 32);
}

TEST_F(HeroItemActions, ValkyrieSacrificesCountAndThenReplaceHerItem) {
    UI_Game_c& ui = start_window();
    ASSERT_NE(p, nullptr);
    auto sacrifice = [&] {
        p->rucksack.add_item(state("relic"), 1, -1);
        p->refresh_all();
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
        ASSERT_NE(menu, nullptr);
        choose(ui, menu, "Give to Ramu");
        EXPECT_EQ(p->rucksack.get_base()->count_of(item("relic"), -1), 0);
    };
    // Level 3 needs four: three only count.
    wear("wife2", "valk3ramu_3_b");
    for (int n = 1; n <= 3; ++n) {
        sacrifice();
        EXPECT_EQ(ui.stat_get("valk_items_2"), n);
        EXPECT_EQ(worn("wife2"), "valk3ramu_3_b");
    }
    sacrifice();
    EXPECT_EQ(ui.stat_get("valk_items_2"), 0);
    EXPECT_EQ(worn("wife2"), "valk3ramu_4_b");
    EXPECT_EQ(ui.stat_get("ma_minion_of_valhalla"), 0);  // her new item has level 4

    // Level 1 upgrades at once.
    wear("wife2", "valk3ramu_1_b");
    sacrifice();
    EXPECT_EQ(worn("wife2"), "valk3ramu_2_b");
    EXPECT_EQ(ui.stat_get("valk_items_2"), 0);

    // Her "_a" item of level 2 becomes "valk3ramu_3_a"; a level-3 reward
    // counts for the medal unless Morvath was visited.
    wear("wife2", "valk3ramu_2_a");
    sacrifice();
    sacrifice();
    EXPECT_EQ(worn("wife2"), "valk3ramu_3_a");
    EXPECT_EQ(ui.stat_get("ma_minion_of_valhalla"), 1);
    ui.stat_set("morvath_visited", 1);
    wear("wife2", "valk3ramu_2_a");
    sacrifice();
    sacrifice();
    EXPECT_EQ(worn("wife2"), "valk3ramu_3_a");
    EXPECT_EQ(ui.stat_get("ma_minion_of_valhalla"), 1);
}

// Her entry needs her next item in the item table; what the menus learnt
// of her worn item is asked again once the table changed.
TEST_F(HeroItemActions, AValkyrieEntryWaitsForHerNextItemInTheTable) {
    UI_Game_c& ui = start_window();
    ASSERT_NE(p, nullptr);
    core->language->set_label(nullptr, u"valk1pelmar", servlib::lang_str_t(u"Pelmar"));
    wear("wife1", "valk1pelmar_2_b");
    p->rucksack.add_item(state("feather"), 1, -1);
    p->refresh_all();
    for (int menus = 0; menus < 2; ++menus) {
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), (std::vector<std::string>{"Destroy", "Info"})) << menus;
        ui.close_form("items_menu");
        ui.delete_marked_frames();
    }

    const std::string definition = "category=o\npropbits=wife\nimage=bride.png\nlevel=3\n";
    servlib::block_par_c block;
    ASSERT_GT(block.load_from_buffer(definition.data(), static_cast<std::uint32_t>(definition.size()), false), 0u);
    auto reward = std::make_unique<item_builder_c>("valk1pelmar_3_b", &block);
    ASSERT_TRUE(table.add(reward));
    popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (std::vector<std::string>{"Give to Pelmar", "Destroy", "Info"}));
    choose(ui, menu, "Give to Pelmar");
    EXPECT_EQ(p->rucksack.get_base()->count_of(item("feather"), -1), 0);
    EXPECT_EQ(ui.stat_get("valk_items_0"), 1);
    EXPECT_EQ(worn("wife1"), "valk1pelmar_2_b");  // level 2 needs two
}

TEST_F(HeroItemActions, CtrlClickUsesOnlyAnUnlockedUsableItemWhoseConditionHolds) {
    UI_Game_c& ui = start_window();
    ASSERT_NE(p, nullptr);
    platform::InputFeed& feed = platform::InputFeed::instance();
    struct case_s {
        const char* item;
        bool used;
        const char* first_entry;
    };
    const case_s cases[] = {
        {"potion", true, "Use"},                // usable, no condition
        {"elixir", true, "Use"},                // its condition holds
        {"poison", false, "Cannot use (off)"},  // its condition fails
        {"seal", false, "Info"},                // usable but locked
        {"ring", false, "Drop"},                // not usable
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.item);
        p->rucksack.add_item(state(c.item), 1, -1);
        p->refresh_all();
        g_use_counts.clear();
        feed.keyDown(platform::DIK_LCONTROL);
        InputUpdate();
        click(window, "bck_1");
        feed.keyUp(platform::DIK_LCONTROL);
        InputUpdate();
        EXPECT_EQ(g_use_counts, c.used ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{});
        EXPECT_EQ(p->carried.item, nullptr);
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu).front(), c.first_entry);
        ui.close_form("items_menu");
        p->rucksack.remove_item(item(c.item), 1, 0);
        p->rucksack.compact();
    }
}

TEST_F(HeroItemActions, PacifyAndUpgradeAskFirstAndAnAltClickPacifiesAtOnce) {
    UI_Game_c& ui = start_window();
    ASSERT_NE(p, nullptr);
    wolf_port_c wolves;
    set_logic_battle_port(&wolves);
    struct port_reset_s {
        ~port_reset_s() { set_logic_battle_port(nullptr); }
    } port_reset;
    ui.rules.leadership = {10, 20, 30};
    army_c army;
    army.attach(session->hero);
    army.set_slot(1, "wolf", 4, false);
    army.write_back();
    army.detach();
    p->rucksack.add_item(state("beast", 0), 1, -1);
    p->rucksack.add_item(state("tome"), 1, -1);
    p->refresh_all();
    const std::int32_t id = p->rucksack.get_base()->get_id_at(0);
    auto tick = [&] { core->realtime_timers.update(0.002); };

    // "pacitem": Cancel leaves the beast alone, OK starts its battle at the
    // next tick; the menu is closed either way.
    for (const bool ok : {false, true}) {
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), (std::vector<std::string>{"Drop", "Pacify", "Info"}));
        choose(ui, menu, "Pacify");
        EXPECT_EQ(box_text(ui), u"Pacify it?");
        answer_box(ui, ok);
        EXPECT_FALSE(ui.is_form_open("items_menu"));
        tick();
        EXPECT_EQ(ui.pacify_item, ok ? item("beast") : nullptr) << ok;
    }
    EXPECT_EQ(ui.pacify_item_id, id);
    EXPECT_EQ(contents(p), "beast,tome");
    // A beast with its morale is offered no pacification.
    p->rucksack.remove_item(item("beast"), 1, 0);
    p->rucksack.add_item(state("beast", 50), 1, 0);
    p->refresh_all();
    popup_menu_processing_c* calm = menu_of(ui, window, "bck_1");
    ASSERT_NE(calm, nullptr);
    EXPECT_EQ(entries(calm), (std::vector<std::string>{"Drop", "Info"}));
    ui.close_form("items_menu");

    // Alt-click: the battle at once, nothing picked up.
    ui.pacify_item = nullptr;
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.keyDown(platform::DIK_LMENU);
    InputUpdate();
    click(window, "bck_1");
    feed.keyUp(platform::DIK_LMENU);
    InputUpdate();
    EXPECT_EQ(p->carried.item, nullptr);
    tick();
    EXPECT_EQ(ui.pacify_item, item("beast"));

    // "upgitem": Cancel runs nothing, OK the upgrade script once.
    for (const bool ok : {false, true}) {
        g_use_counts.clear();
        popup_menu_processing_c* menu = menu_of(ui, window, "bck_2");
        ASSERT_NE(menu, nullptr);
        choose(ui, menu, "Upgrade");
        EXPECT_EQ(box_text(ui), u"Upgrade it?");
        answer_box(ui, ok);
        EXPECT_FALSE(ui.is_form_open("items_menu"));
        EXPECT_EQ(g_use_counts, ok ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{}) << ok;
    }
}

TEST_F(HeroItemActions, TheClickGuardIsSharedByTheTownAndTheHeroWindow) {
    UI_Game_c& ui = start_town();
    ASSERT_NE(shop, nullptr);
    shop->rucksack.add_item(state("ring"), 1, -1);
    shop->refresh_all();
    game_form_c* window = open_window(ui);
    window_inventory_c* p = window_inventory(window);
    ASSERT_NE(p, nullptr);
    p->refresh_all();
    // The town's menu: the window's next click is the one ignored.
    town->frame->handle_event(GUI_EVENT_RIGHT_CLICK, "bck_1");
    EXPECT_EQ(items_menu_click_guard, 1);
    window->frame->handle_event(GUI_EVENT_CLICK, "bck_1");
    EXPECT_EQ(p->carried.item, nullptr);
    window->frame->handle_event(GUI_EVENT_CLICK, "bck_1");
    EXPECT_EQ(p->carried.item, item("ring"));
    EXPECT_TRUE(p->put_back_carried_item());
    EXPECT_EQ(contents(p), "ring");
    core->realtime_timers.update(0.002);
    EXPECT_TRUE(ui.is_form_open("items_menu"));
}

TEST_F(HeroItemActions, EveryOpenInventoryRebuildsOnceAfterASacrificeAndAfterADialogSale) {
    UI_Game_c& ui = start_town();
    ASSERT_NE(shop, nullptr);
    game_form_c* window = open_window(ui);
    window_inventory_c* w = window_inventory(window);
    ASSERT_NE(w, nullptr);
    // Listed after both screens, the probe sees what each shows once its
    // own rebuild has run.
    views_probe_c probe(town, window);
    probe.list_append();

    // A sacrifice from the hero window that upgrades her item at once.
    wear("wife2", "valk3ramu_1_b");
    w->rucksack.add_item(state("relic"), 1, -1);
    w->rucksack.add_item(state("ring"), 1, -1);
    w->refresh_all();
    probe.seen.clear();
    popup_menu_processing_c* menu = menu_of(ui, window, "bck_1");
    ASSERT_NE(menu, nullptr);
    choose(ui, menu, "Give to Ramu");
    EXPECT_EQ(worn("wife2"), "valk3ramu_2_b");
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"rucksack ring.png/ring.png", "body"}));

    // A sale of 3 of 7 through the town's quantity dialog: paid once, and
    // both screens rebuilt once, showing the 4 left.
    w->rucksack.add_item(state("gem"), 7, 0);
    w->refresh_all();
    ASSERT_EQ(contents(w), "gem*7,ring");
    const std::int32_t money0 = money();
    probe.seen.clear();
    town->frame->handle_event(GUI_EVENT_RIGHT_CLICK, "bck_1");
    core->realtime_timers.update(0.002);
    game_form_c* menu_form = ui.find_form("items_menu");
    ASSERT_NE(menu_form, nullptr);
    choose(ui, dynamic_cast<popup_menu_processing_c*>(menu_form->processor()), "Sell");
    game_form_c* dialog = ui.find_form("dlg_sale_item");
    ASSERT_NE(dialog, nullptr);
    click(dialog, "b_even");
    frame_of(ui, 0.0);
    EXPECT_TRUE(probe.seen.empty());
    click(dialog, "b_ok");
    EXPECT_FALSE(ui.is_form_open("dlg_sale_item"));
    EXPECT_EQ(money(), money0 + 3 * item("gem")->get_price(0));
    EXPECT_EQ(contents(w), "gem*4,ring");
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"rucksack gem.png/gem.png", "body"}));
    EXPECT_EQ(ui_shell::narrow(shop->text("slot_stack_1").c_str()), "4");
    EXPECT_EQ(ui_shell::narrow(w->text("slot_stack_1").c_str()), "4");
    probe.list_unlink();
}

TEST(HeroItemActionRules, ValkyrieRewardNamesAndNeeds) {
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("valk3ramu", 2, "valk3ramu_2_a"), "valk3ramu_3_a");
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("valk3ramu", 1, "valk3ramu_1_b"), "valk3ramu_2_b");
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("valk3ramu", 3, "a"), "valk3ramu_4_b");
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("valk3ramu", 2147483647, "_a"), "valk3ramu_2147483648_a");
    // Levels read from a hostile template: below zero, the lowest int, no key.
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("valk3ramu", -5, "x_b"), "valk3ramu_-4_b");
    EXPECT_EQ(hero_inventory::valkyrie_reward_name("k", -2147483647 - 1, ""), "k_-2147483647_b");
    EXPECT_EQ(hero_inventory::valkyrie_reward_name(nullptr, 0, "_a"), "_1_a");
    // Only "wife0" to "wife4" are companion slots.
    const struct {
        const char* slot;
        std::int32_t index;
    } slots[] = {{"wife0", 0}, {"wife4", 4}, {"wife5", -1}, {"wife", -1}, {"wife00", -1},
                 {"wif", -1},  {"", -1},     {nullptr, -1}, {"Wife1", -1}};
    for (const auto& c : slots) {
        EXPECT_EQ(hero_inventory::companion_index(c.slot), c.index) << (c.slot != nullptr ? c.slot : "null");
        if (c.slot != nullptr) EXPECT_EQ(hero_inventory::is_companion_slot(c.slot), c.index >= 0) << c.slot;
    }
    const std::int32_t needs[] = {0, 1, 2, 4, 0, 0};
    for (std::int32_t level = 0; level <= 5; ++level) EXPECT_EQ(hero_inventory::sacrifices_needed(level), needs[level]);
    EXPECT_EQ(hero_inventory::debug_item_text(5, 80, 3, "a/1"), "id(5) moral(80) count(3) lvars(a/1)");
}

}  // namespace hero_inventory_test
