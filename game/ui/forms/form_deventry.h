// The developer entry ("dentry"): a bare start screen for testing. It lists
// the location categories of the session description (then
// "UNCATEGORIZED"), the maps and arenas of the chosen category with their
// display names, and starts a new game with default settings in the chosen
// location. Opened with a pending start location (the command line's), it
// starts there at once. Its frame is a plain frame of the 3D layer with
// text lists, not a gui frame.
#pragma once

#include "game/core/form_processing.h"
#include "game/ui/ui_game.h"

#include "engine/qvt/frames/frame.h"

#include <memory>
#include <optional>
#include <string>

class FrameTextList_c;
class session_desc_c;

class game_form_deventry_c : public game_form_c {
public:
    static constexpr const char* kUncategorized = "UNCATEGORIZED";
    // Frames "loading" shows before the chosen location is taken.
    static constexpr std::int32_t kLoadingFrames = 10;

    class fr_c final : public Frame_c {
    public:
        // Fatal without "cats", "locations" (text lists), "run" or "loading".
        fr_c(game_form_deventry_c& form, const char* layout);
        bool on_click(const char* name) override;
        void update(double dt) override;

        FrameTextList_c& cats() const { return *cats_; }
        FrameTextList_c& locations() const { return *locations_; }
        FrameObject_c& run() const { return *run_; }
        FrameObject_c& loading() const { return *loading_; }

    private:
        void fill_locations();

        game_form_deventry_c& form_;
        FrameTextList_c* cats_ = nullptr;
        FrameTextList_c* locations_ = nullptr;
        FrameObject_c* run_ = nullptr;
        FrameObject_c* loading_ = nullptr;
    };

    game_form_deventry_c(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description);
    ~game_form_deventry_c() override;

    void activate(std::int32_t mode) override;
    void tick() override;
    void bring_to_front() override;
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;

    // The pending start location: the first tick starts the game there.
    void set_start_save(const char* name) {
        if (name != nullptr && name[0] != '\0') pending_start_ = std::string(name);
    }
    const std::optional<std::string>& pending_start() const { return pending_start_; }
    const std::string& chosen_location() const { return chosen_; }
    fr_c* entry_frame() const { return frame_.get(); }
    const session_desc_c& session_desc() const { return *desc_; }
    // The wait counter of "loading", one for every instance.
    static std::int32_t& wait_counter();

private:
    friend class fr_c;
    void build(const char* layout);

    hero_start_params_s settings_;
    std::string chosen_;
    std::unique_ptr<session_desc_c> desc_;
    std::optional<std::string> pending_start_;
    std::unique_ptr<fr_c> frame_;
};

// Fills the registry slots of the forms the shell itself builds.
void register_shell_forms();
