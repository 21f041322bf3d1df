/*
 * Builds the main menu's screen from the configuration and the chosen campaign, and turns its
 * clicks and keys into opening other forms or closing the window. The constructor gathers the data
 * (tracks, campaigns, campaign.txt) before it calls build_screen, and create_frame calls
 * build_screen again for a new frame. The pair session_ and addon_ is shared state: the button's
 * text, the variant controls and the campaign list all work from it. The camera tracks run in a
 * circle: start_next_track hands its record a hook to track_end_, whose on_timer calls
 * start_next_track again.
 */
#include "game/ui/forms/form_main_menu.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/display/render_mode.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/gui_listener.h"
#include "engine/zv/log.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "platform/window/input_view.h"
#include "platform/window/window.h"

#include <cstring>
#include <string_view>

namespace {

// The frame of the main menu: the form's campaign tags before the frame's
// own resolution; events after the control scripts to the form.
class main_menu_frame_c final : public generic_form_frame_c {
public:
    main_menu_frame_c(game_form_generic_c* owner, const char* layout) : generic_form_frame_c(owner, layout) {}
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override {
        if (form != nullptr) {
            // The caller's old text is wiped first, so that it cannot pass for an answer of the
            // form.
            result.clear();
            form->get_tag_text(result, control_name, tag, param);
            // An empty result counts as "not the form's tag". That includes the form's own "addon"
            // tag when it finds no matching campaign: the frame's resolution then has a go at it.
            if (!result.empty()) return;
        }
        super_frame_c::resolve_tag_text(result, control_name, tag, param);
    }
};

// Handed to the base constructor as the frame factory, which is how the form gets a frame that
// asks it for tag texts.
game_form_c::super_frame_c* make_main_menu_frame(game_form_generic_c* owner, const char* layout) {
    return new main_menu_frame_c(owner, layout);
}

// The quit question's yes: the main window is asked to close.
class exitconfirm_s final : public gui_listener_c {
public:
    // The message is posted, not sent: the call returns at once and the window handles WM_CLOSE
    // later, from its message loop, when this answer has already returned.
    bool answer() override {
        platform::PostMessageW(Render_GetMainWindow(), platform::WM_CLOSE, 0, 0);
        return false;
    }
};

// The value 0 to 15 of a hex digit, or -1 for another character, which lets the caller test both
// digits of a byte with "< 0". For example u'b' gives 98 - 97 + 10 = 11.
int menu_hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The top bit of GetAsyncKeyState (0x8000) tells that the key is down now; the other bits are
// masked off. VK_MENU is the Alt key.
bool menu_modifier_held() {
    for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU})
        if ((platform::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

}  // namespace

// The track is written only after the whole text has passed, so a false result leaves the caller's
// track as it was. Traced for "-12.5," and its digits: the sign is cut off, value goes 1, 12, the
// point sets scale to 1, the 5 is weighted with 0.1 and gives 12.5, and the end negates it to
// -12.5.
bool parse_menu_track(std::u16string_view text, menu_track_s& track) {
    // The split is at the first comma. A second comma would land in the hex part and fail there as
    // no digit.
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string_view::npos) return false;
    std::u16string_view number = text.substr(0, comma);
    const std::u16string_view hex = text.substr(comma + 1);
    bool negative = false;
    if (!number.empty() && number.front() == u'-') {
        negative = true;
        number.remove_prefix(1);
    }
    double value = 0.0;
    // Scale doubles as the "point seen" mark: 0 means the digits still belong to the whole part. A
    // second point therefore misses the test below and is refused as no digit.
    double scale = 0.0;
    std::size_t digits = 0;
    for (const char16_t c : number) {
        if (c == u'.' && scale == 0.0) {
            scale = 1.0;
            continue;
        }
        if (c < u'0' || c > u'9') return false;
        ++digits;
        if (scale == 0.0) {
            value = value * 10.0 + (c - u'0');
        } else {
            scale /= 10.0;
            value += (c - u'0') * scale;
        }
    }
    // Refuses "", "-" and "."; ".5" and "5." pass, since one digit on either side is enough.
    if (digits == 0) return false;
    // The exact length is checked before the loop, which keeps its last index, 2 * 63 + 1 = 127,
    // inside the text.
    if (hex.size() != 128) return false;
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < 64; ++i) {
        const int high = menu_hex_digit(hex[2 * i]);
        const int low = menu_hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "3F" gives 3 * 16 + 15 = 63.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // The 64 bytes are the memory image of the 16 floats, so the text must hold them in the
    // machine's byte order: on a little-endian machine "0000803F" is 1.0f.
    std::memcpy(track.matrix.data(), bytes.data(), bytes.size());
    track.number = static_cast<float>(negative ? -value : value);
    return true;
}

// ---- the form ------------------------------------------------------------------------------

game_form_main_menu_c::game_form_main_menu_c(form_custom_processing_c* processor, const char* name,
                                             const char* kind, const std::string& param,
                                             const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description, &make_main_menu_frame),
      track_end_(std::make_unique<track_end_c>(*this)) {
    const app_config_c* app = g_app_config();
    // show_logo builds file names from this, so a missing configuration or an empty language falls
    // back to "eng".
    language_ = app != nullptr && app->language[0] != '\0' ? app->language : "eng";
    // The tracks must be read before build_screen at the end, which may start the first one.
    read_tracks();
    if (g_core != nullptr) g_core->build_addon_list(campaigns_);
    // On a result of 0 the table is emptied, and the lookups below simply find nothing.
    if (campaign_table_.load_resource("campaign.txt", false) == 0) campaign_table_.clear();
    session_ = app != nullptr ? app->session : "";
    addon_ = app != nullptr ? app->sessionadd : "";
    bool known = false;
    for (const auto& campaign : campaigns_)
        known = known || (campaign->session == session_ && campaign->addon == addon_);
    // An add-on that is neither in the campaign list nor named in campaign.txt is replaced by the
    // pair "addon" and "". A pair without an add-on stays as it is, even when the list does not
    // know it.
    if (!known && !addon_.empty() && campaign_table_.get_par(ui_shell::widen(addon_.c_str()).c_str()) == nullptr) {
        session_ = "addon";
        addon_.clear();
    }
    // While the base constructor runs, a virtual call cannot reach this class's create_frame. The
    // first build is therefore made here, once the fields it reads are filled.
    build_screen();
}

// track_end_ refers back to this form and uses tracks_ and current_track_, so it has to go while
// those still exist.
game_form_main_menu_c::~game_form_main_menu_c() {
    // The tracker's hooks on the receiver are cleared with it.
    track_end_.reset();
}

// Can be called again: it starts from an empty list. Without the block or without one usable entry
// current_track_ stays -1, which start_next_track takes as "nothing to play".
void game_form_main_menu_c::read_tracks() {
    current_track_ = -1;
    tracks_.clear();
    const servlib::block_par_c* location = game_config().config_table().get_block(u"menulocation");
    const servlib::block_par_c* list = location != nullptr ? location->get_block(u"tracks") : nullptr;
    if (list == nullptr) return;
    for (const servlib::block_par_entry_c* entry = list->first_entry(); entry != nullptr; entry = entry->next()) {
        const servlib::bp_str_t* value = entry->value();
        // An entry without a string value is passed over in silence; a string that does not parse
        // is logged below.
        if (value == nullptr) continue;
        menu_track_s track;
        // The name is set before the parse, because the error message needs it.
        track.name = ui_shell::narrow(std::u16string(entry->name().c_str(), entry->name().length()));
        if (!parse_menu_track(std::u16string_view(value->c_str(), value->length()), track)) {
            QXE_LOG(zv::LOG_ERROR, u"MainMenu", "menulocation track '%s': not a number and 128 hex digits",
                    track.name.c_str());
            continue;
        }
        // The order of the entries in the block becomes the order of play.
        tracks_.push_back(std::move(track));
    }
    if (!tracks_.empty()) current_track_ = 0;
}

const std::string& game_form_main_menu_c::language() const { return language_; }

void game_form_main_menu_c::create_frame(const char* layout) {
    game_form_generic_c::create_frame(layout);
    // The logos, layers and shown controls belong to the frame just replaced, so they are made
    // again. This also goes through the menu location and the track start again.
    build_screen();
}

// A layout may leave the control out, and then nothing happens; a control of that name that is no
// picture is fatal.
void game_form_main_menu_c::show_logo(const char* control, const char* base) {
    if (frame == nullptr) return;
    FrameObject_c* object = frame->find_object(control, false);
    if (object == nullptr) return;
    auto* picture = dynamic_cast<gui_picture_c*>(object);
    if (picture == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // "start_qxlogo_" with the language "eng" gives "start_qxlogo_eng.png".
    const std::string file = std::string(base) + language() + ".png";
    picture->SetTextureByName(file.c_str(), true, false);
}

void game_form_main_menu_c::add_title_layers() {
    if (frame == nullptr) return;
    const std::vector<std::string> layers = app_services_port().visible_title_layers();
    const std::string resolution = ui_shell::narrow(UI_Game_c::layout_resolution());
    // The layers are added from last to first, so the order of the objects in the frame is the
    // reverse of the list.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        std::string path = it->substr(0, 32);
        if (path.empty()) continue;
        // The resolution's own picture when the file registry has it.
        const std::size_t slash = path.find_last_of("/\\");
        // The candidate is built from the bare file name without its folder: with the resolution
        // text R, "ui/back.png" gives "back_R.png".
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::size_t dot = file.rfind('.');
        const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
        const std::string candidate = stem + "_" + resolution + extension;
        const File_c* found = FileFind(candidate.c_str());
        // A registered file of size 0 counts as missing. The fallback is the layer's path with its
        // folder.
        const std::string chosen = found != nullptr && found->GetSize() != 0 ? candidate : path;
        gui_picture_c* picture = gui_picture_c::create(frame, chosen.c_str(), 0.0f, 0.0f, false, nullptr);
        if (picture == nullptr) continue;
        // Centred on the virtual screen: a picture 800 wide on a width of 1000 starts at 100. A
        // picture wider than the screen gets a negative start and sticks out equally on both
        // sides.
        picture->set_position((gui_virtual_width() - picture->w) * 0.5f, (gui_virtual_height() - picture->h) * 0.5f);
        picture->set_name(path.substr(0, 31).c_str());
        picture->set_owner_frame(frame);
        frame->add_object(picture, false);
    }
}

// Three campaigns of which campaign.txt lists one give 2. A lone campaign is not looked up and
// gives 1.
std::size_t game_form_main_menu_c::campaign_choice_count() const {
    std::size_t count = campaigns_.size();
    if (count > 1)
        for (const auto& campaign : campaigns_)
            if (campaign_table_.get_par(ui_shell::widen(campaign->addon.c_str()).c_str()) != nullptr) --count;
    return count;
}

void game_form_main_menu_c::update_campaign_button() {
    if (frame == nullptr) return;
    const bool shown = campaign_choice_count() > 1;
    // The text is refreshed before it is shown, since the frame gets its campaign tags from
    // get_tag_text.
    if (shown) frame->refresh_objects("addons_button_text");
    for (const char* name : {"addons_button_title", "addons_button", "addons_button_text", "addons_button_bg"})
        if (gui_frameobject_c* control = find_control(name)) shown ? control->show() : control->hide();
}

void game_form_main_menu_c::build_screen() {
    show_logo("logo_qx", "start_qxlogo_");
    show_logo("logo_zq", "start_zqlogo_");
    add_title_layers();
    update_campaign_button();
    const game_config_c* config = g_game_config();
    const servlib::block_par_c* location = game_config().config_table().get_block(u"menulocation");
    // The 3D menu location: the tracker plays the tracks over it.
    const servlib::bp_str_t* loc = location != nullptr ? location->get_par(u"loc") : nullptr;
    // Without the option, or without a "loc" value, the menu stays on its flat layers and no track
    // is started.
    if (config != nullptr && config->cl_menu3d && loc != nullptr) {
        load_menu_location(ui_shell::narrow(std::u16string(loc->c_str(), loc->length())));
        // Comes after load_menu_location, which sets up the menu camera that the track then moves.
        start_next_track();
    }
    front_screen::start_star_effects(*this);
    update_campaign_controls();
    if (UI_Game_c* ui = game_ui()) ui->stat_set("rare_items", 1);
}

void game_form_main_menu_c::load_menu_location(const std::string& name) {
    // The menu's scenery needs a session even before any game.
    if (auto* session = dynamic_cast<game_session_c*>(ModuleLogicServer_c::ensure_session()))
        if (game_location_c* scenery = session->load_location(name.c_str(), LOCATION_LOAD_NO_PROGRESS | LOCATION_LOAD_DATA_ONLY))
            scenery->flags |= LOCATION_MENU;
    // Done even when no location could be loaded.
    game_camera_port().setup_menu_camera();
}

// One variant number decides which "campaign..." controls are seen. The add-on's entry in
// campaign.txt is asked first, then the session's; an add-on without any text gets variant 9, and
// a missing or unreadable number gives 0.
void game_form_main_menu_c::update_campaign_controls() {
    if (frame == nullptr) return;
    const servlib::bp_str_t* value = campaign_table_.get_par(ui_shell::widen(addon_.c_str()).c_str());
    if (value == nullptr || value->length() == 0) value = campaign_table_.get_par(ui_shell::widen(session_.c_str()).c_str());
    std::u16string text = value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
    if (text.empty() && !addon_.empty()) text = u"9";
    std::uint32_t variant = 0;
    if (!servlib::wstr_to_uint(text.c_str(), variant)) variant = 0;
    const std::string shown = "campaign" + std::to_string(variant);
    for (std::uint32_t i = 0; i < frame->object_count(); ++i) {
        auto* control = dynamic_cast<gui_frameobject_c*>(frame->object(i));
        if (control == nullptr || !front_screen::starts_with(control->name(), "campaign")) continue;
        // The match is by prefix: variant 2 shows "campaign2_but3" and hides "campaign9_but3".
        // Controls whose names do not begin with "campaign" are left alone above.
        front_screen::starts_with(control->name(), shown.c_str()) ? control->show() : control->hide();
    }
}

void game_form_main_menu_c::open_addon_list() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The list's confirmation reaches this menu only while it lives.
    servlib::hook_s menu(this);
    // The processor gets the address of campaigns_, which stays owned by this form, and its own
    // pair for the current choice.
    auto* processor = new addons_processing_c(&campaigns_, addon_choice{session_, addon_},
                                              [menu](const addon_choice& choice) {
                                                  if (auto* form = menu.get<game_form_main_menu_c>())
                                                      form->set_current_campaign(choice.session, choice.addon);
                                              });
    // open_form takes the processor, and closes it when the form cannot open.
    ui->open_form(processor, 0, "addon_list", nullptr, 0, 0);
}

void game_form_main_menu_c::set_current_campaign(const std::string& session, const std::string& addon) {
    session_ = session;
    addon_ = addon;
    bool queued = false;
    // The name is queued once, so two choices in a row leave a single refresh. The variant
    // controls are switched at once.
    for (const std::string& name : pending_refresh) queued = queued || name == "addons_button_text";
    if (!queued) pending_refresh.emplace_back("addons_button_text");
    update_campaign_controls();
}

void game_form_main_menu_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                         const std::u16string& argument) {
    // An empty result tells main_menu_frame_c to resolve the tag itself.
    result.clear();
    if (tag != u"addon") return;
    if (argument == u"name") {
        for (const auto& campaign : campaigns_)
            if (campaign->session == session_ && campaign->addon == addon_) {
                result.assign(campaign->name.c_str(), campaign->name.length());
                return;
            }
    } else if (argument == u"count") {
        // One less than the list holds: five campaigns give "4". The signed type makes an empty
        // list "-1" instead of a wrapped huge number. campaign_choice_count counts differently.
        const std::int64_t count = static_cast<std::int64_t>(campaigns_.size()) - 1;
        result = ui_shell::widen(std::to_string(count).c_str());
    }
}

// ---- tracks --------------------------------------------------------------------------------

void game_form_main_menu_c::start_next_track() {
    // Starts the track at current_track_ and moves the index on at once, so while a track plays
    // the index already names the one after it. Three tracks run 0, 1, 2, 0; a single one gives (0
    // + 1) % 1 = 0 and repeats itself.
    if (current_track_ < 0 || tracks_.empty()) return;
    const menu_track_s& track = tracks_[static_cast<std::size_t>(current_track_)];
    camera_track_s record;
    std::memcpy(record.M, track.matrix.data(), sizeof record.M);
    record.lifetime = track.number;
    record.id = kTrackEndEvent;
    // The end of the track is reported to track_end_ with the id above, and on_timer ignores other
    // ids.
    record.notify.set_target(track_end_.get());
    game_camera_port().start_tracker(track.name.c_str(), &record, 0);
    current_track_ = (current_track_ + 1) % static_cast<std::int32_t>(tracks_.size());
}

void game_form_main_menu_c::track_end_c::on_timer(std::uint32_t id) {
    if (id == kTrackEndEvent) menu_.start_next_track();
}

// ---- input ---------------------------------------------------------------------------------

bool game_form_main_menu_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // Returning true uses the key up. F8 and the A key with Shift, Ctrl or Alt held fall through
    // to the frame instead.
    if (down && virtual_key == kKeyF8 && !menu_modifier_held()) {
        if (UI_Game_c* ui = game_ui()) ui->do_quick_load();
        return true;
    }
    if (down && scan_code == kScanA && !menu_modifier_held()) {
        // With fewer than two campaigns the key is still used up, but nothing opens.
        if (campaigns_.size() >= 2)
            if (UI_Game_c* ui = game_ui()) ui->open_form_by_name("save_load");
        return true;
    }
    if (virtual_key == front_screen::kKeyEscape) {
        // The press asks; the release is swallowed too, so the frame does not see half a
        // keystroke.
        if (down) ask_to_quit();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

void game_form_main_menu_c::ask_to_quit() {
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    if (labels == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"MainMenu", "%s", "labels configuration not found");
        return;
    }
    const servlib::bp_str_t* text = labels->get_par(u"exitgame");
    // Without a text no question is asked, and Escape then does nothing.
    if (text == nullptr) return;
    const std::u16string question(text->c_str(), text->length());
    // The listener is handed over with the question, and its answer() is what closes the window.
    if (UI_Game_c* ui = game_ui())
        ui->message_box("sysyn", question.c_str(), kQuitQuestionPause, std::make_unique<exitconfirm_s>(), nullptr, "",
                        false, false);
}

void game_form_main_menu_c::press_button(std::int32_t number) {
    static constexpr const char* kForms[] = {"nwg", "save_load", "game_records", "options", "game_credits"};
    // Quits without the question Escape asks, and is handled first because it needs no game UI.
    if (number == 6) {
        platform::PostMessageW(Render_GetMainWindow(), platform::WM_CLOSE, 0, 0);
        return;
    }
    UI_Game_c* ui = game_ui();
    // The range check guards the table lookup below: button 1 is kForms[0], button 5 is kForms[4].
    if (ui == nullptr || number < 1 || number > 5) return;
    ui->set_flag_bits(front_screen::kReturnToMainMenu, false);
    // The form may be gone once another opens: nothing of it is read after.
    ui->open_form_by_name(kForms[number - 1]);
}

bool game_form_main_menu_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && control != nullptr) {
        if (std::strcmp(control, "addons_button") == 0) {
            open_addon_list();
            return true;
        }
        std::string_view name(control);
        if (name.size() == 4 && name.substr(0, 3) == "but" && name[3] >= '1' && name[3] <= '6') {
            press_button(name[3] - '0');
            return true;
        }
        // The long form has the digit at position 13, as in "campaign2_but3", which presses button
        // 3. The length must be tested before substr(10, 3), because substr throws when it starts
        // past the end of a shorter name.
        if ((name.substr(0, 8) == "campaign" || name.substr(0, 3) == "but") && name.size() == 14 &&
            name.substr(10, 3) == "but" && name[13] >= '1' && name[13] <= '6') {
            press_button(name[13] - '0');
            return true;
        }
    }
    return process_event(event, control);
}

namespace form_main_menu_impl {

game_form_c* make_main_menu(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description) {
    return new game_form_main_menu_c(processor, name, kind, param, description);
}

}  // namespace form_main_menu_impl

void register_main_menu_form() { game_form_registry::set_factory("mmenu", &form_main_menu_impl::make_main_menu); }
