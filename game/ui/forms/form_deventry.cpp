#include "game/ui/forms/form_deventry.h"

#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_registry.h"

game_form_deventry_c::game_form_deventry_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                           const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of("dentry")) {
    attach_processing(processor);
}

namespace {

game_form_c* make_deventry(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description) {
    return new game_form_deventry_c(processor, name, kind, param, description);
}

}  // namespace

void register_shell_forms() {
    game_form_registry::set_factory("dentry", &make_deventry);
    register_loading_form();
}
