// The loading screen ("loading"), least: the progress its bar shows, 0 to 1.
// The loading loop of the game UI opens it, moves it and closes it.
#pragma once

#include "game/core/form_processing.h"

#include <string>

class game_form_loading_c : public game_form_c {
public:
    game_form_loading_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    // The screen moves its bar here.
    virtual void set_progress(float progress) { progress_ = progress; }
    float get_progress() const { return progress_; }

private:
    float progress_ = 0.0f;
};

// Fills the registry slot of "loading".
void register_loading_form();
