// What the pet's and the spirits' menu tests share: a battle screen probe
// that records the pet's uses, a menu form with three buttons "b1".."b3"
// driven by the menu, and a spirit's atom definition.
#pragma once

#include "engine/gui/gui_button.h"
#include "engine/servlib/storage/storage.h"
#include "tests/game/ui/ui_fixture.h"

#include <string>
#include <vector>

namespace menutest {

class arena_probe_c final : public uitest::probe_form_c, public arena_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void use_pet_ability(const char* key, bool copy) override { used.push_back(std::string(key) + (copy ? "+" : "")); }
    std::vector<std::string> used;
};

inline game_form_c* make_arena(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description) {
    return new arena_probe_c(processor, name, kind, param, description);
}

class menu_form_c final : public game_form_c {
public:
    menu_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        for (int i = 0; i < 3; ++i) {
            buttons[i].set_name(("b" + std::to_string(i + 1)).c_str());
            buttons[i].set_size(50.0f, 20.0f);
        }
        attach_processing(processor);
    }
    gui_frameobject_c* find_control(const char* control) override {
        for (gui_button_c& b : buttons)
            if (std::string(b.name()) == control) return &b;
        return nullptr;
    }
    gui_button_c buttons[3];
};

inline game_form_c* make_menu(form_custom_processing_c* processor, const char* name, const char* kind,
                              const std::string&, const servlib::block_par_c* description) {
    return new menu_form_c(processor, name, kind, description);
}

// A spirit's atom definition ("main" of class "spirit", "slogic", the
// ability folders under "spirit"); the caller adds the abilities and owns
// the folder.
inline servlib::storage_folder_c* spirit_definition(const char* name, servlib::storage_folder_c*& abilities) {
    auto* definition = new servlib::storage_folder_c(name);
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", "spirit"));
    definition->add(main);
    definition->add(new servlib::storage_folder_c("slogic"));
    abilities = new servlib::storage_folder_c("spirit");
    definition->add(abilities);
    return definition;
}

}  // namespace menutest
