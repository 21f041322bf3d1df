// The options screen ("options"): display, sound, camera and language
// settings. It edits a copy of the options (the edited record), previews
// every change through UI_Game_c::apply_options, and closes only through a
// deferred apply: OK applies the edited record for good, Cancel the record
// taken at set-up (the saved record); both then write game.ini. The default
// button fills in recommended settings for this machine (autoconfigure),
// which the first start also runs on a form without frame.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_game.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RenderModeNode_t;
class game_config_c;

// One offered screen size with its refresh rates (descending, no repeats).
struct resolution_entry_s {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> rates;
};

class game_form_options_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kPause = 0x2000;
    static constexpr std::int32_t kKeyEnter = 13;
    static constexpr std::int32_t kKeyEscape = 27;
    // Smallest size offered: 1024 x 768 pixels.
    static constexpr std::int64_t kMinPixels = 786432;

    // Without a description there is no frame, no control and no
    // resolution list; both records are still filled.
    game_form_options_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    ~game_form_options_c() override;

    // States 1 and 3 pause the game (bit 0x2000) while the screen is open.
    void activate(std::int32_t mode) override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    // Only "custom" with "musvol", "sndvol", "gamma", "msens", "stereo";
    // everything else is empty.
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    // Escape pressed cancels, Enter pressed confirms; the rest goes to the
    // frame.
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // Fills both records from the current options and sets up every control
    // the layout has.
    void setup_controls();
    // The refresh-rate list of the edited record's size.
    void rebuild_refresh_combo();
    // Recommended settings for this machine (the default button; the first
    // start on a form without frame, where they are applied for good).
    void autoconfigure();

    const game_options_s& edited() const { return edited_; }
    const game_options_s& saved() const { return saved_; }
    const std::vector<resolution_entry_s>& resolutions() const { return resolutions_; }
    const std::vector<std::string>& languages() const { return languages_; }

    // The offered sizes of a display-mode list: modes with the flag byte
    // (windowed) set and sizes below kMinPixels left out; smallest pixel
    // count first, equal counts in the order first found.
    static std::vector<resolution_entry_s> build_resolution_list(const RenderModeNode_t* modes);
    // The language code of a ".lng" file name: the text before the first
    // "_"; false for a name without "_" or starting with it.
    static bool collect_language(std::string_view file_name, std::string& code);
    // The codes of the registered ".lng" files, without repeats, sorted
    // byte-wise.
    static std::vector<std::string> collect_language_codes();
    // The text a "custom" tag parameter shows from the configuration; empty
    // for an unknown parameter.
    static std::u16string custom_tag_text(const game_config_c& config, std::u16string_view parameter);

private:
    // OK (the edited record) or Cancel (the saved one): applied for good at
    // the next tick, then game.ini is written and the screen closes. One
    // apply per screen however often it is asked.
    void post_apply(bool ok);
    // The preview of the edited record (final off, force off).
    void preview();
    bool check_event(control_events_e event, const char* control);
    bool combo_event(const char* control);
    bool slider_event(const char* control);
    void setup_language_combo();

    game_options_s edited_;
    game_options_s saved_;
    std::vector<std::string> languages_;
    bool languages_built_ = false;
    std::vector<resolution_entry_s> resolutions_;
    servlib::hook_s pending_apply_;
    servlib::hook_s pending_refresh_;
};

// Fills the registry slot of "options".
void register_options_form();
