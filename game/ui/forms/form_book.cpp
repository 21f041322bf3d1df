#include "game/ui/forms/form_book.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "game/core/module_core.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/ui_game.h"

game_form_book_c::game_form_book_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {}

game_form_book_c::~game_form_book_c() {
    // The pause goes with the form, however the form ends.
    if (g_core != nullptr && g_core->ui) g_core->ui->set_pause_flags(kBookPause, false);
}

void game_form_book_c::get_tag_picture(std::string& result, const char* control) {
    container_picture(result, control, false);
}

bool game_form_book_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && scan_code == kScanEscape) {
        query_close(kCloseEscape);  // closes the form when the processor agrees
        return true;
    }
    auto* book = dynamic_cast<book_processing_c*>(processor());
    if (down && book != nullptr) {
        if (virtual_key == kKeyLeft || virtual_key == kKeyPageUp) {
            book->turn_page(0);
            return true;
        }
        if (virtual_key == kKeyRight || virtual_key == kKeyPageDown) {
            book->turn_page(1);
            return true;
        }
    }
    return route_to_frame(down, virtual_key);
}

void game_form_book_c::turn_page_animation(std::int32_t direction, std::vector<gui_frameobject_c*>& old_left,
                                           std::vector<gui_frameobject_c*>& old_right,
                                           std::vector<gui_frameobject_c*>& new_left,
                                           std::vector<gui_frameobject_c*>& new_right) {
    (void)new_left, (void)new_right;
    ++turns_started;
    last_direction = direction;
    turn_direction = direction;
    for (auto* list : {&old_left, &old_right}) {
        for (gui_frameobject_c* object : *list)
            if (object != nullptr && frame != nullptr) frame->delete_object(object);
        list->clear();
    }
    turn_direction = -1;
}

void game_form_book_c::play_effect(const std::string& name, float x, float y, const std::string& control) {
    effects_.push_back({name, x, y, control});
}

namespace {
game_form_c* make_book(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description) {
    return new game_form_book_c(processor, name, kind, param, description);
}
}  // namespace

void register_book_form() { game_form_registry::set_factory("book", &make_book); }
