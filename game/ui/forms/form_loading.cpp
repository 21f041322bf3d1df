#include "game/ui/forms/form_loading.h"

#include "game/ui/forms/form_registry.h"

game_form_loading_c::game_form_loading_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
    attach_processing(processor);
}

namespace form_loading_impl {

game_form_c* make_loading(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_loading_c(processor, name, kind, param, description);
}

}  // namespace form_loading_impl

void register_loading_form() { game_form_registry::set_factory("loading", &form_loading_impl::make_loading); }
