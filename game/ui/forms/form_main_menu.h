// The main menu ("mmenu"): the logos in the player's language, the title
// screen's layers behind the layout, the buttons to the new-game, load,
// records, options and credits screens and to quitting, the campaign
// button when there is a choice of campaigns, the controls of the current
// campaign's menu variant (campaign.txt), and, over the "menulocation"
// block's location, its camera tracks played one after another.
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/addon_desc.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One camera track of "menulocation"/"tracks": its matrix (64 bytes as 128
// hex digits), its number and its name.
struct menu_track_s {
    std::array<float, 16> matrix{};
    float number = 0.0f;
    std::string name;
};

// Reads a track value: a decimal number (optional "-", optional fraction),
// a comma and exactly 128 hex digits of either case, two per byte, first
// digit high. False for anything else (nothing past the text is read).
bool parse_menu_track(std::u16string_view text, menu_track_s& track);

class game_form_main_menu_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kTrackEndEvent = 555;
    static constexpr std::int32_t kScanA = 30;
    static constexpr std::uint32_t kQuitQuestionPause = 0x100;

    game_form_main_menu_c(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description);
    ~game_form_main_menu_c() override;

    void tick() override {}
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void create_frame(const char* layout) override;
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // The campaign the addon list picked: the text of the campaign button is
    // refreshed and the campaign controls follow.
    void set_current_campaign(const std::string& session, const std::string& addon);
    // "addons_button": the campaign list's processor with the list, the
    // current campaign and this menu, on the form "addon_list".
    void open_addon_list();
    // The controls of the current campaign's menu variant.
    void update_campaign_controls();
    // The next camera track (nothing without tracks).
    void start_next_track();

    const std::vector<menu_track_s>& tracks() const { return tracks_; }
    std::int32_t current_track() const { return current_track_; }
    const std::string& campaign_session() const { return session_; }
    const std::string& campaign_addon() const { return addon_; }
    const addon_list_t& campaigns() const { return campaigns_; }
    // The campaign button's count: every campaign, less those campaign.txt
    // lists when there is more than one.
    std::size_t campaign_choice_count() const;

private:
    class track_end_c final : public servlib::timer_subscriber_c {
    public:
        explicit track_end_c(game_form_main_menu_c& menu) : menu_(menu) {}
        void on_timer(std::uint32_t id) override;

    private:
        game_form_main_menu_c& menu_;
    };

    void read_tracks();
    void build_screen();
    void show_logo(const char* control, const char* base);
    void add_title_layers();
    void update_campaign_button();
    // The menu location in the session (one is made when there is none),
    // marked as the menu's, and the menu camera.
    void load_menu_location(const std::string& name);
    void ask_to_quit();
    // The button of that number ("but1".."but6").
    void press_button(std::int32_t number);
    const std::string& language() const;

    std::vector<menu_track_s> tracks_;
    std::int32_t current_track_ = -1;
    std::string session_;
    std::string addon_;
    servlib::block_par_c campaign_table_;
    addon_list_t campaigns_;
    std::string language_;
    // The receiver of the tracks' end events; its death clears the hooks
    // the tracker holds, so a late event reaches nothing.
    std::unique_ptr<track_end_c> track_end_;
};

// Fills the registry slot of "mmenu".
void register_main_menu_form();
