// The game UI over the real core module: a temporary data folder the test
// fills (config.txt with its "forms" and "mbox" blocks, resolutions.txt,
// morale.txt, layouts), UI_Game_c installed as the core's game UI, and probe
// forms in the registry's slots that log what the UI asks of them.
#pragma once

#include "engine/gui/gui_space.h"
#include "engine/qvt/render/render_device.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "tests/game/core/core_fixture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uitest {

inline std::vector<std::string>& log() {
    static std::vector<std::string> lines;
    return lines;
}

// Loads the item templates (an items.txt text) and installs them as the
// army's templates; the caller keeps the table while they are in use.
inline std::unique_ptr<item_table_c> install_item_table(const std::string& items) {
    servlib::block_par_c block;
    EXPECT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
    item_table_c::load_context_s context;
    auto table = std::make_unique<item_table_c>();
    table->load(&block, context);
    army_item_templates().set_table(table.get());
    army_install_item_templates();
    return table;
}

// An ability folder of an atom definition ("level", "place", the script
// "pet_bite") with its upgrades {suffix, rule}; the caller adds it.
inline servlib::storage_folder_c* ability_folder(const char* name, int level, int place,
                                                 std::vector<std::pair<const char*, const char*>> upgrades) {
    auto* folder = new servlib::storage_folder_c(name);
    folder->add(new servlib::storage_int_c("level", level));
    folder->add(new servlib::storage_int_c("place", place));
    folder->add(new servlib::storage_str_c("script", "pet_bite"));
    auto* upgrade = new servlib::storage_folder_c("upgrade");
    for (const auto& [key, rule] : upgrades) upgrade->add(new servlib::storage_str_c(key, rule));
    folder->add(upgrade);
    return folder;
}

// A session with a script state, a unit registry and a hero (none until a
// test makes one).
struct script_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// A processor that records its closes and starts; link answers itself
// unless told to refuse.
class probe_processor_c : public form_custom_processing_c {
public:
    bool on_close(close_reason_e reason) override {
        closes.push_back(reason);
        return agree;
    }
    void start(game_form_c& form) override { started.push_back(form.description_name()); }
    form_custom_processing_c* link(game_form_c* form) override {
        ++links;
        (void)form;
        return refuse_link ? nullptr : this;
    }
    std::vector<std::int32_t> closes;
    std::vector<std::string> started;
    int links = 0;
    bool refuse_link = false;
    bool agree = true;
};

// A form that logs "<verb> <name>": groups and placement as the screens of
// its kind set them (map, building, reserve in group 0; the reserve an
// overlay; hints passive).
class probe_form_c : public game_form_c {
public:
    probe_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                 const servlib::block_par_c* description)
        : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
        const std::string k = kind;
        if (k == "map" || k == "building" || k == "reserve") group_index = 0;
        if (k == "reserve") placement_flags |= kOverlay;
        if (k == "hint") placement_flags |= kPassive;
        attach_processing(processor);
        log().push_back("make " + std::string(name));
    }
    ~probe_form_c() override {
        log().push_back("gone " + std::string(description_name()));
        if (frame != nullptr) super_frame_c::destroy(frame);
    }
    void activate(std::int32_t mode) override { log().push_back("activate" + std::to_string(mode) + " " + description_name()); }
    void tick() override { log().push_back("tick " + std::string(description_name())); }
    void update() override { log().push_back("draw " + std::string(description_name())); }
    void bring_to_front() override { log().push_back("raise " + std::string(description_name())); }
    void refresh_pending() override { log().push_back("periodic " + std::string(description_name())); }
    std::int32_t update_cursor(std::int32_t round) override {
        log().push_back("cursor" + std::to_string(round) + " " + description_name());
        return cursor_answer;
    }
    void set_open_args(std::int32_t a, std::int32_t b) override {
        log().push_back("args " + std::to_string(a) + "," + std::to_string(b));
    }
    std::int32_t cursor_answer = 0;
};

// A message box processor needs the real message box form: this one logs
// its making and its end like the probes.
class probe_mb_form_c final : public game_form_mb_c {
public:
    probe_mb_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                    const servlib::block_par_c* description)
        : game_form_mb_c(processor, name, kind, param, description) {
        log().push_back("make " + std::string(name));
    }
    ~probe_mb_form_c() override { log().push_back("gone " + std::string(description_name())); }
};

inline game_form_c* make_probe(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description) {
    if (dynamic_cast<mb_processing_c*>(processor) != nullptr)
        return new probe_mb_form_c(processor, name, kind, param, description);
    return new probe_form_c(processor, name, kind, param, description);
}

// Entries of log() starting with the verb, without it.
inline std::vector<std::string> logged(const std::string& verb) {
    std::vector<std::string> out;
    for (const std::string& line : log())
        if (line.rfind(verb + " ", 0) == 0) out.push_back(line.substr(verb.size() + 1));
    return out;
}

class UiTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        log().clear();
        std::size_t count = 0;
        game_form_registry::row_s* rows = game_form_registry::rows(count);
        saved_.assign(rows, rows + count);
        UI_Game_c::install();
        for (const char* kind : probe_kinds()) game_form_registry::set_factory(kind, &make_probe);
    }
    void TearDown() override {
        CoreTest::TearDown();
        UI_Game_c::uninstall();
        std::size_t count = 0;
        game_form_registry::row_s* rows = game_form_registry::rows(count);
        for (std::size_t i = 0; i < count && i < saved_.size(); ++i) rows[i] = saved_[i];
    }

    // The kinds the probe forms stand in for (fixtures of the real classes
    // take theirs out).
    virtual std::vector<const char*> probe_kinds() const {
        return {"dialog", "mb", "hint", "map", "building", "reserve", "ibox", "arena", "hero"};
    }

    // The standard forms: every probe kind, plus what a test adds inside
    // the "forms" block.
    static std::string config(const std::string& extra_forms = "", const std::string& extra = "") {
        return "forms {\n"
               "main_menu {\nform=dialog\nui=main.txt\n}\n"
               "map {\nform=map\n}\n"
               "building {\nform=building\n}\n"
               "reserve {\nform=reserve\n}\n"
               "message_box {\nform=mb\n}\n"
               "hint {\nform=hint\n}\n"
               "info {\nform=ibox\n}\n"
               "dentry {\nform=dentry\n}\n"
               "nokind {\nui=x.txt\n}\n"
               "Dialog {\nform=Dialog\n}\n" +
               extra_forms + "}\n" + extra;
    }

    // Starts the core (which makes and initialises the UI) over the files.
    UI_Game_c& start_ui(const std::string& config_text = config()) {
        add("config.txt", config_text);
        EXPECT_TRUE(core->Initialize());
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        EXPECT_NE(ui, nullptr);
        return *ui;
    }

    // Opens the form and gives it a frame built from an empty layout
    // ("probe_layout"); null when the form did not open.
    game_form_c::super_frame_c* open_with_frame(UI_Game_c& ui, const char* name) {
        root.write("probe_layout.txt", "\n");
        if (!FileAddOneFile(root.at("probe_layout.txt").c_str())) return nullptr;
        game_form_c* form = ui.open_form_by_name(name);
        if (form == nullptr) return nullptr;
        form->frame = new game_form_c::super_frame_c(form, root.at("probe_layout.txt").c_str());
        return form->frame;
    }

    static std::vector<std::string> stack_names(const UI_Game_c& ui) {
        std::vector<std::string> out;
        for (const auto& f : ui.open_forms()) out.emplace_back(f->description_name());
        return out;
    }

private:
    std::vector<game_form_registry::row_s> saved_;
};

// The generic forms on their real classes, over a 1024 x 768 screen (the
// video mode is put back after the test).
class GenericFormsTest : public UiTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "building", "reserve", "arena", "hero"}; }
    void TearDown() override {
        if (screen_set_) *RenderGetVideoMode() = saved_mode_;
        UiTest::TearDown();
    }
    void use_screen_1024() { use_screen(1024, 768); }
    // A window of that size over the layouts' 1024 x 768 GUI (the mode is
    // restored at the end of the test).
    void use_screen(std::int32_t width, std::int32_t height) {
        if (!screen_set_) saved_mode_ = *RenderGetVideoMode();
        screen_set_ = true;
        RenderGetVideoMode()->viewWidth = RenderGetVideoMode()->width = width;
        RenderGetVideoMode()->viewHeight = RenderGetVideoMode()->height = height;
        gui_set_virtual_resolution(1024, 768);
    }

private:
    RenderMode_t saved_mode_{};
    bool screen_set_ = false;
};

// One layout object of a kind and name over (x, y) .. (x + w, y + h).
inline std::string layout_object(const char* kind, const std::string& name, int x, int y, int w, int h) {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " + std::to_string(y + h) +
           "\ngui_object_end\n";
}

// A game UI with something in each of its own save records: hero start,
// clouds, a map mark, block counter, object timer, player id, a variable
// and a statistic.
inline void fill_ui_save_state(UI_Game_c& ui) {
    ui.start_params = {u"Olaf", u"the Red", u"Rex", 3, 1, 2};
    ui.map_clouds = {{"c1", 4}, {"c2", 0}};
    ui.map_markers = {{"m1", u"here", 5, -6}};
    ui.scenario_locks = 2;
    ui.item_effects.countdown = 2.5f;
    ui.player_id = 77;
    ui.set_game_var("q", "1");
    ui.stat_set("wins", 3);
}

// The unit's army emptied, then the stacks from slot 1 on (a count of 0
// leaves its slot empty); and the army as text.
inline void set_army(logic_unit_c* unit, const std::vector<std::pair<std::string, int>>& slots) {
    army_c army;
    army.attach(unit);
    army.clear();
    int i = 1;
    for (const auto& [name, n] : slots) {
        if (n > 0) army.set_slot(i, name.c_str(), n, false);
        ++i;
    }
    army.write_back();
}
inline std::string army_text_of(logic_unit_c* unit) {
    army_c army;
    army.attach(unit);
    return army.to_string();
}

}  // namespace uitest
