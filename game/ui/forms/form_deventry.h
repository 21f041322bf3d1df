// The developer-entry form ("dentry"), least: it takes the save named on the
// command line, which the screen loads.
#pragma once

#include "game/core/form_processing.h"

#include <string>

class game_form_deventry_c : public game_form_c {
public:
    game_form_deventry_c(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description);
    void set_start_save(const char* name) { start_save_ = name != nullptr ? name : ""; }
    const std::string& start_save() const { return start_save_; }

private:
    std::string start_save_;
};

// Fills the registry slots of the forms the shell itself builds.
void register_shell_forms();
