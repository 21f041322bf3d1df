/*
 * Runs the building screen, where the hero buys units, items and scrolls, exchanges stacks with a
 * garrison and talks to the rulers. The constructor binds the building's goods first, then chooses
 * a layout from their counts, builds the frame and fills the rows. Rows are windows over the
 * goods: a control's last digit plus the row's offset gives the entry, and each refresh clamps
 * that offset. Events pass from the frame to the processor and then to handle_event, which opens
 * purchase dialogs, moves garrison stacks or pages. The building is held through a hook and may be
 * absent, so it is fetched and tested on each use. What activation changes in the game UI and on
 * the map, the destructor undoes.
 */
#include "game/ui/forms/form_building.h"

#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/dprocess_units.h"
#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/actions/chat_processing.h"
#include "game/arena/arena_unit_params.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/location/game_location.h"
#include "game/core/achtung.h"
#include "game/core/info_container.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/scenario/logic_action.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_server.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace form_building_impl {

// Keys and codes the screen reads.
constexpr std::int32_t kTownScanEscape = 1;
// input() receives a virtual key and a scan code together. The kTownScan values are compared with
// the scan code and the kTownKey values with the key, so the two sets cannot be mixed: F2 is
// tested as scan code 0x3C, F8 as key 0x77.
constexpr std::int32_t kTownScanF2 = 0x3C;
constexpr std::int32_t kTownScanH = 0x23;
constexpr std::int32_t kTownScanQ = 0x10;
constexpr std::int32_t kTownScanM = 0x32;
constexpr std::int32_t kTownScanB = 0x30;
constexpr std::int32_t kTownKeyF8 = 0x77;
constexpr std::int32_t kTownKeyF3 = 0x72;
// With this key value the scan argument of input() carries the wheel's movement instead of a scan
// code.
constexpr std::int32_t kTownKeyWheel = 4;
// The virtual-key code of the right mouse button, not the right arrow.
constexpr std::int32_t kTownKeyRight = 2;
// Game UI state bits the screen sets and clears.
constexpr std::uint32_t kTownUiTrade = 0x100;
// This screen never sets the bit: it clears it when a town is entered and again in the destructor.
constexpr std::uint32_t kTownUiTown = 0x400;
// The shop logic unit's flag: its goods cost nothing.
constexpr std::uint32_t kTownFreeGoods = 0x80;
// Buying and swapping look at the first five army slots, while taking a stack out of the garrison
// looks at seven.
constexpr std::int32_t kTownArmySlots = 5;
constexpr std::int32_t kTownGarrisonTakeSlots = 7;
// The logic event code posted when the town screen closes.
constexpr std::uint32_t kTownLeftEvent = 12;
// The core's save lock: F2 opens no save screen while it is set.
constexpr std::uint32_t kTownCoreSaveLock = 0x80000000u;
// The map walk command's mode that stops every movement of the hero.
constexpr std::uint32_t kTownWalkStopAll = 5;
// The atom kinds a location lists.
constexpr std::uint32_t kTownLastAtomKind = 16;

UI_Game_c* town_ui() { return game_ui(); }


std::u16string town_decimal(std::int64_t value) { return ui_shell::widen(std::to_string(value).c_str()); }

// Searching backwards from position 0 can match only at the start of the text.
bool town_starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool town_modifier_held() {
    // GetAsyncKeyState sets its top bit while the key is down; the mask drops the remaining bits.
    // One held key of the three is enough.
    for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU})
        if ((platform::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

bool town_key_held(int key) { return (platform::GetAsyncKeyState(key) & 0x8000) != 0; }

// The "labels" block of config.txt, null when it is missing.
const servlib::block_par_c* town_labels() { return game_config().config_table().get_block(u"labels"); }

// A key of the "labels" block; false when the block or the key is missing.
bool town_label(const char* key, std::u16string& text) {
    const servlib::block_par_c* labels = town_labels();
    if (labels == nullptr) return false;
    const servlib::bp_str_t* value = labels->get_par(ui_shell::widen(key).c_str());
    if (value == nullptr) return false;
    // The text is copied by its length into the caller's string, which stays unchanged when the
    // function returns false.
    text.assign(value->c_str(), value->length());
    return true;
}

}  // namespace form_building_impl

// The stock from which shop_text may show a label instead of a number. A missing key gives the
// built-in default, a text that is no number gives 0, and a value beyond the signed 32-bit range
// is cut to its maximum.
std::int32_t town_infinity_units() {
    const servlib::bp_str_t* value = game_config().config_table().get_par(u"infinity_units");
    if (value == nullptr) return game_form_building_c::kDefaultInfinityUnits;
    std::uint32_t number = 0;
    if (!servlib::wstr_to_uint(value->c_str(), number)) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(number, std::numeric_limits<std::int32_t>::max()));
}

namespace form_building_impl {

// A unit's arena parameters for a stack of that count; false (logged) when
// the name has no atom data or no "arena_params".
bool town_unit_params(const std::string& name, std::int32_t count, arena_actor_logic_params_s& params) {
    servlib::storage_folder_c* atom = !name.empty() && g_core != nullptr ? g_core->find_atom_data(name.c_str()) : nullptr;
    const servlib::storage_folder_c* folder = atom != nullptr ? atom->find_folder("arena_params") : nullptr;
    if (folder == nullptr) {
        DAchtung("Atom data not found: %s", name.c_str());
        return false;
    }
    // The count is part of the load, so the result describes a stack of that size. Callers pass 1
    // when they need the values of a single creature, such as its leadership.
    params.load(12, folder, count, -1, false, name.c_str());
    return true;
}

// Units of the type in the hero's first five slots, and whether all five
// are filled.
void town_army_facts(logic_unit_c* hero, const std::string& unit, std::int32_t slots, std::int32_t& have, bool& full) {
    // Slots are numbered from 1, and the caller says how many to look at. Five slots holding 10 of
    // the unit, nothing, 5 of the unit and two stacks of others give have = 15 and full = false.
    // Without a hero the result is 0 and false, so a missing hero never counts as a full army.
    have = 0;
    full = hero != nullptr;
    if (hero == nullptr) return;
    army_c army;
    army.attach(hero);
    for (std::int32_t i = 1; i <= slots; ++i) {
        // The count is read first because an empty slot only clears the full flag and its name is
        // not needed.
        const std::int32_t n = army.get_count(i);
        if (n < 1) {
            full = false;
            continue;
        }
        std::string name;
        std::int32_t count = 0;
        army.get_slot(i, &name, &count);
        if (name == unit) have += n;
    }
}

// The hero's map object, or the boat's while the hero sits in one; null
// without a hero on the map. A hero object of another client class is fatal.
atom_c* town_hero_atom() {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return nullptr;
    atom_c* atom = static_cast<atom_c*>(static_cast<atom_hero_c*>(g_core->hero_atom));
    auto* hero = dynamic_cast<client_hero_c*>(atom->client());
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (client_boat_c* boat = hero->get_boat())
        if (boat->atom != nullptr) return boat->atom;
    return atom;
}

// The hero's own client on the map (his boat's is not the one that walks).
client_c* town_hero_client() {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return nullptr;
    return dynamic_cast<client_c*>(static_cast<atom_c*>(static_cast<atom_hero_c*>(g_core->hero_atom))->client());
}

// Shows or hides an optional control of the form.
void town_show(game_form_c& form, const char* name, bool on) {
    if (gui_frameobject_c* control = form.find_control(name)) on ? control->show() : control->hide();
}

// A control name of a column: the prefix and the column's number, made in
// place (the rows name a dozen controls on every refresh).
struct town_name_s {
    // Returned by value with the characters inside, so the pointer from c_str() lasts only as long
    // as the object. A temporary lives to the end of the full expression, which is enough for the
    // calls made here.
    char text[48];
    const char* c_str() const { return text; }
};

town_name_s town_name(const char* prefix, std::int32_t i) {
    town_name_s name;
    // Twelve bytes are kept back for the longest 32-bit number, "-2147483648" with 11 characters,
    // and the terminator. That leaves 36 for the prefix; a longer one is cut rather than written
    // past the end.
    const std::size_t length = std::min(std::strlen(prefix), sizeof name.text - 12);
    std::memcpy(name.text, prefix, length);
    char* end = std::to_chars(name.text + length, name.text + sizeof name.text - 1, i).ptr;
    *end = '\0';
    return name;
}

// The column control of a row when it is a texture button; null otherwise.
gui_button_gt_c* town_column_button(game_form_c& form, const town_name_s& name) {
    return dynamic_cast<gui_button_gt_c*>(form.find_control(name.c_str()));
}

void town_set_column(gui_button_gt_c* button, const std::string& texture, bool enabled) {
    // A layout need not have each column's button, so null is accepted and callers need not test
    // the lookup.
    if (button == nullptr) return;
    button->underlay().SetTextureByName(texture.c_str(), true, false);
    enabled ? button->enable() : button->disable();
}

// The actor of the building's ruler n (the n-th enabled entry), or null.
actor_c* town_ruler(const logic_unit_c* unit, std::int32_t n) {
    // Rulers are counted from 1, so 0 and the -1 of a name without a digit both give null. An
    // actor id of 0 also means no ruler.
    if (unit == nullptr || n < 1) return nullptr;
    const std::uint32_t id = unit->get_actor(static_cast<std::uint32_t>(n));
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    std::vector<std::unique_ptr<actor_c>>* actors = session != nullptr ? session->actors() : nullptr;
    return id != 0 && actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
}

// The town's texts for the info container "tow": "ruler<d>" is ruler d's
// actor name as a label reference.
class town_info_c final : public interface_info_container_c {
public:
    explicit town_info_c(logic_unit_c* unit) : unit_(unit) {}
    servlib::storage_wstr_t text(const char* tag) override {
        const std::string t = tag != nullptr ? tag : "";
        // An unknown tag comes back as "?tow?<tag>?", which shows in the text which tag had no
        // answer. A ruler tag whose ruler does not exist gives an empty text instead.
        std::string out = "?tow?" + t + "?";
        if (town_starts(t, "ruler") && t.size() > 5) {
            const std::int32_t d = town_column_digit(t.c_str());
            // The unit is read from the hook at each request, and town_ruler accepts null, so the
            // container can be asked after the building is gone.
            actor_c* actor = town_ruler(unit_.get<logic_unit_c>(), d);
            out = actor != nullptr ? "<label=" + std::string(actor->get_name(false).c_str()) + ">" : std::string();
        }
        return servlib::storage_wstr_t(ui_shell::widen(out.c_str()).c_str());
    }

private:
    servlib::hook_s unit_;
};

game_form_c* make_building(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description) {
    return new game_form_building_c(processor, name, kind, param, description);
}

}  // namespace form_building_impl

using namespace form_building_impl;

// ---- free helpers ---------------------------------------------------------------------------

bool town_record_target(const servlib::storage_item_base_c& record, const servlib::block_par_c* forms,
                        town_record_target_s* target) {
    *target = town_record_target_s{};
    const auto* folder = dynamic_cast<const servlib::storage_folder_c*>(&record);
    if (folder == nullptr) return false;
    // The name is filled in before the checks that can fail, so the caller can log it after a
    // false result. The creator is set only on success.
    target->name = folder->get_str("hln").c_str();
    const servlib::block_par_c* description =
        forms != nullptr && !target->name.empty() ? forms->get_block(ui_shell::widen(target->name.c_str()).c_str())
                                                  : nullptr;
    const servlib::bp_str_t* kind = description != nullptr ? description->get_par(u"form") : nullptr;
    // The screen's description in the "forms" block must be of the class "building"; a record
    // naming a screen of another kind, or one without a description, is refused.
    if (kind == nullptr || std::u16string(kind->c_str(), kind->length()) != u"building") return false;
    target->creator = folder->get_str("cre").c_str();
    return true;
}

// Only the last character counts, so columns must stay within one digit: "inv_3" gives 3, but
// "inv_12" would give 2. A name that does not end in a digit gives -1, which callers use as the
// sign for no column.
std::int32_t town_column_digit(const char* control) {
    if (control == nullptr || control[0] == '\0') return -1;
    const char last = control[std::strlen(control) - 1];
    return last >= '0' && last <= '9' ? last - '0' : -1;
}

bool choose_town_layout(std::int32_t i, std::int32_t u, std::int32_t m, town_layout_choice_s& c) {
    struct row_s {
        bool match;
        const char* layout;
        std::int32_t items, troops, magic;
    };
    // The conditions overlap, so the order of the rows matters and the first match wins. With no
    // items, 4 units and no scrolls both of the first two rows match, and "buy_from_050.ui" is
    // taken. No items, 3 units and 5 scrolls fall through to "buy_from_032.ui" with 0, 3 and 2
    // columns.
    const row_s rows[] = {
        {i == 0 && u >= 4 && m == 0, "buy_from_050.ui", 0, 5, 0},
        {i <= 1 && u >= 3 && m <= 1, "buy_from_131.ui", 1, 3, 1},
        {i >= 3 && u <= 2 && m == 0, "buy_from_420.ui", 4, 2, 0},
        {i >= 2 && u >= 3 && m == 0, "buy_from_230.ui", 2, 3, 0},
        {i == 0 && u <= 2 && m >= 3, "buy_from_024.ui", 0, 2, 4},
        {i == 0 && u >= 3 && m >= 2, "buy_from_032.ui", 0, 3, 2},
        {i == 1 && u == 1 && m >= 3, "buy_from_113.ui", 1, 1, 3},
        {i >= 3 && u == 1 && m == 1, "buy_from_311.ui", 3, 1, 1},
    };
    for (const row_s& row : rows)
        if (row.match) {
            c = {row.layout, row.items, row.troops, row.magic};
            return true;
        }
    // Only the layout is set here; false tells the caller to keep the column numbers it already
    // has.
    c.layout = "buy_from.ui";
    return false;
}

// The largest number that stock, money, leadership and army slots allow together. With 1000 money
// at price 30, a stock of 50, leadership 500, 20 per unit and 10 already owned, money allows 33
// and the free leadership of 500 - 200 = 300 allows 15, so max_count is 15 and lead_room is 300.
unit_purchase_limits_s town_unit_limits(std::int64_t money, std::int32_t price, bool free, std::int32_t stock,
                                        std::int64_t leadership, std::int32_t lead_cost, std::int32_t have,
                                        bool slots_full) {
    unit_purchase_limits_s out;
    // A negative stock counts as none. The sums are kept in 64 bits until the end, so that cost
    // times owned units cannot overflow.
    std::int64_t limit = std::max<std::int32_t>(stock, 0);
    if (!free && price > 0) limit = std::min<std::int64_t>(limit, std::max<std::int64_t>(money, 0) / price);
    const std::int64_t room =
        std::max<std::int64_t>(0, leadership - static_cast<std::int64_t>(lead_cost) * static_cast<std::int64_t>(have));
    out.lead_room = static_cast<std::int32_t>(std::min<std::int64_t>(room, std::numeric_limits<std::int32_t>::max()));
    // A unit that costs no leadership is not limited by it.
    if (lead_cost > 0) limit = std::min<std::int64_t>(limit, room / lead_cost);
    // A type the hero already has can join its stack, so full slots matter only for a new type.
    // The separate flag lets the dialog tell this case from a lack of money or leadership.
    if (have == 0 && slots_full) {
        limit = 0;
        out.no_free_slot = true;
    }
    out.max_count = static_cast<std::int32_t>(std::max<std::int64_t>(limit, 0));
    return out;
}

// ---- construction and end ---------------------------------------------------------------------

game_form_building_c::game_form_building_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                           const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)), creator_(param) {
    infinity_units_ = town_infinity_units();
    // What the hero touched on the map before entering no longer counts.
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->clear_interactions();
    // Counted down by tick() in town mode; 0 means no autosave for this visit.
    autosave_countdown_ = game_config().EnableAutosave ? kAutosaveFrames : 0;
    attach_processing(processor);
    // Without a processor of its own the screen shows the hero's inventory.
    if (processor == nullptr) {
        // Done only when the caller gave no processor. The flag set below records that the
        // processor is the hero's inventory, and get_hero_processing() returns null without it,
        // which in turn blocks the purchase of items and scrolls.
        attach_processing(new hero_processing_c<game_form_building_c>(hero_inventory::session_hero()));
        if (this->processor() != nullptr) state_ |= kOwnHeroProcessor;
    }

    if (creator_.empty()) {
        DAchtung("No creator for form building");
    } else {
        session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
        lu_storage_c* units = session != nullptr ? session->units() : nullptr;
        logic_unit_c* unit = units != nullptr ? units->find_by_id(creator_.c_str(), true) : nullptr;
        // A unit with this bit set is not bound. building_unit() then stays null, the goods stay
        // unbound and the rows come up empty.
        if (unit != nullptr && (unit->flags() & 8) == 0) {
            unit->prepare_castle_boxes();
            building_unit_.set_target(unit);
            unit->write_item_states();
            unit->bind_rucksack_items(&shop_items_);
            unit->bind_spell_book(&shop_book_);
        }
    }
    if (UI_Game_c* game = town_ui()) {
        auto* info = new town_info_c(building_unit());
        game->register_info_container("tow", info);
        // The screen gives up its own reference after registration; from then on the game UI's
        // registration holds the container.
        info->release();
    }
    // The description's name, not its class, decides the mode. Town mode gives four columns a row
    // instead of two and also governs pausing, Escape, the shortcut keys and autosave.
    if (description_name_ == "building") state_ |= kTownMode;
    troop_columns_ = item_columns_ = magic_columns_ = town_mode() ? 4 : 2;
    if (town_mode()) group_index = 0;

    std::string layout = form_layout_file(description);
    // A layout name beginning with "buy_from" is only a request for this family; the real file
    // depends on how many kinds of goods there are. The goods must therefore be bound before this
    // point, or all three counts would describe an unbound shop.
    if (layout.rfind("buy_from", 0) == 0) {
        town_layout_choice_s choice;
        if (choose_town_layout(item_count(), unit_count(), scroll_count(), choice)) {
            item_columns_ = choice.item_columns;
            troop_columns_ = choice.troop_columns;
            magic_columns_ = choice.magic_columns;
        }
        layout = choice.layout;
    }
    // The frame must exist before the rows are filled and before the governor panel looks for its
    // anchor in it.
    build(layout);
    fill_screen();
    build_governor_panel();
    show_wife_placeholder();
    refresh_queued_controls(get_frame());
    if (town_mode())
        if (map_form_port_c* map = town_ui() != nullptr ? town_ui()->get_map_form() : nullptr) map->show_message(u"", 5.0f, 0);
}

game_form_building_c::~game_form_building_c() {
    // The inventory lets go of the frame before it goes; the base asks
    // again with the form's end.
    if (form_custom_processing_c* inventory = get_hero_processing()) inventory->on_close(close_ok);
    if (frame != nullptr) super_frame_c::destroy(frame);
    // Cleared at once, because lookups such as find_control() and get_frame() go by this pointer
    // and can still be called while the rest of the form ends.
    frame = nullptr;
    if (atom_c* hero = town_hero_atom()) {
        // Brings back the map object that activate() hid. When the hero sits in a boat, both calls
        // pick the boat's object.
        hero->set_nodraw(false);
        ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
        if (server != nullptr && server->session_data() != nullptr) {
            // The event is posted only while the server has session data; closing the screen
            // without a session just restores the drawing.
            auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_BROADCAST);
            message->parameter = kTownLeftEvent;
            server->post_message(message);
        }
    }
    if (UI_Game_c* game = town_ui()) {
        // Each mode drops the pause bits that activate() set for it, so pauses held by others
        // under other bits go on.
        if (town_mode()) {
            game->set_pause_flags(kTownPause, false);
        } else {
            game->set_pause_flags(kTradePause, false);
            game->state_flags &= ~kTownUiTrade;
        }
        game->state_flags &= ~kTownUiTown;
    }
}

void game_form_building_c::build(const std::string& layout) {
    layout_ = layout;
    // Without a layout the screen stays without a frame; the frame pointer is null and the row
    // refreshes find no controls.
    if (layout.empty()) return;
    frame = new fr_c(this, layout.c_str());
    frame->refresh_objects(nullptr);
}

void game_form_building_c::fill_screen() {
    // The list is started afresh, so a second call does not add the same slots twice. It collects
    // the names beginning with "slot_" in the frame's own order.
    slot_names_ = zv::Vector<std::string>();
    if (frame != nullptr)
        for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next()) {
            const char* n = object->name();
            if (n != nullptr && std::strlen(n) > 4 && std::strncmp(n, "slot_", 5) == 0) slot_names_.push_back(n);
        }
    refresh_troop_panel();
    refresh_garrison_panel();
    refresh_item_panel();
    refresh_magic_panel();
}

void game_form_building_c::show_wife_placeholder() {
    gui_frameobject_c* wife = find_control("wife_zaglushka");
    if (wife == nullptr) return;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    // Called from tick() as well as the constructor, so the placeholder follows the hero's items
    // while the screen is open. No hero counts as no items.
    if (hero == nullptr || !hero->has_items())
        wife->show();
    else
        wife->hide();
}

gui_frame_c* game_form_building_c::get_frame() { return frame; }

gui_frameobject_c* game_form_building_c::find_control(const char* control) {
    // Gives null both without a frame and for an unknown name, which is why optional controls go
    // through here; enable_control() treats an unknown name as fatal.
    return frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr;
}

// For controls the layout must have: with a frame up, an absent control or one of another class
// ends the program. Without a frame the call does nothing.
void game_form_building_c::enable_control(const char* control, bool enable) {
    if (frame == nullptr) return;
    FrameObject_c* object = frame->find_object(control, true);
    auto* gui = dynamic_cast<gui_frameobject_c*>(object);
    if (gui == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    enable ? gui->enable() : gui->disable();
}

form_custom_processing_c* game_form_building_c::get_hero_processing() const {
    // Null means that the linked processor came from the caller, even though processor() itself
    // may be set. Code that needs the inventory must ask here.
    return (state_ & kOwnHeroProcessor) != 0 ? processor() : nullptr;
}

// ---- slots ----------------------------------------------------------------------------------

void game_form_building_c::activate(std::int32_t mode) {
    UI_Game_c* game = town_ui();
    // Mode 1 does the work of entering: it activates the frame, pauses the game and, in town mode,
    // takes the hero off the map. Other modes leave the pause and the hero as they are.
    if (mode == 1) {
        if (frame != nullptr) frame->set_active(true);
        if (game != nullptr) {
            if (town_mode()) {
                // The hero (or his boat) leaves the map while in town.
                if (atom_c* hero = town_hero_atom()) {
                    hero->set_nodraw(true);
                    // The hero stops walking, as when the map screen comes up.
                    if (client_c* client = town_hero_client()) {
                        // The command goes to the hero's own client even when he sits in a boat,
                        // while the hiding and the idle animation apply to the object
                        // town_hero_atom() returns.
                        cmd_server_map_actor_walk_c stop(client, kTownWalkStopAll, 0.0f);
                        if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance()) server->execute_command(&stop);
                    }
                    hero->play_animation("idle", true, false);
                    face_building();
                }
                // Town and trade use different pause bits. The destructor clears the bits of the
                // same mode, so these two places have to be changed together.
                game->set_pause_flags(kTownPause, true);
                game->state_flags &= ~kTownUiTown;
            } else {
                game->set_pause_flags(kTradePause, true);
                game->state_flags |= kTownUiTrade;
            }
        }
        // Highlights on the map are taken off for each atom kind from 0 to 16, because the pointer
        // now belongs to the screen.
        if (game_location_c* location = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr)
            for (std::uint32_t kind = 0; kind <= kTownLastAtomKind; ++kind) location->unhighlight_atoms(kind);
    }
    if (mode == 3) hover();
    state_ |= kPointerOverScreen;
    placement_flags |= kPointerOver;
    if (game != nullptr) game->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

// The hero stands facing the building he entered: his heading is that of
// the ground vector from the building to him (a heading of h points the
// model along -(sin h, cos h)); one update with no time applies it at once.
void game_form_building_c::face_building() {
    logic_unit_c* building = building_unit();
    auto* walker = dynamic_cast<client_automoved_c*>(town_hero_client());
    if (building == nullptr || walker == nullptr) return;
    const float* at = building->position();
    // Index 0 and index 2 are the ground axes; the height is left out. A hero standing 3 to the
    // positive x side of the building gets atan2(3, 0), a quarter turn, and by the rule above the
    // model then points along negative x, back at the building.
    walker->set_angle(std::atan2(walker->position[0] - at[0], walker->position[2] - at[2]), true);
    walker->update(0.0f);
}

std::int32_t game_form_building_c::update_cursor(std::int32_t) {
    // The cursor is claimed only while the pointer is over the screen; 0 leaves it to others.
    if ((placement_flags & kPointerOver) == 0) return 0;
    if (g_core != nullptr) g_core->set_cursor("uiarrow", false);
    return 2;
}

void game_form_building_c::tick() {
    show_wife_placeholder();
    if (form_custom_processing_c* linked = processor()) linked->tick();
    // Autosave runs in town mode alone and at most once a visit: each tick takes one off the
    // counter, the save happens on the tick that reaches 0, and the counter then stays there.
    if (!town_mode() || autosave_countdown_ <= 0) return;
    if (--autosave_countdown_ > 0) return;
    autosave_countdown_ = 0;
    // Holding Ctrl on that one tick skips the autosave for the whole visit, since the counter has
    // already been set to 0.
    if (town_key_held(platform::VK_CONTROL)) return;
    if (UI_Game_c* game = town_ui()) {
        // The thumbnails are written into the game UI's own buffers before auto_save() is called.
        screen_port().capture_thumbnails(256, 256, game->save_thumbnail, 72, 54, game->save_thumbnail_small);
        game->auto_save();
    }
}

void game_form_building_c::create_frame(const char* layout) {
    // The pressed columns belong to controls of the old frame. Forgetting them keeps a click in
    // the new frame from completing a press made in the old one.
    pressed_troop_ = troop_press_latch_ = pressed_garrison_ = garrison_press_latch_ = -1;
    gui_frame_c* old_frame = frame;
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    build(layout != nullptr ? layout : "");
    if (frame != nullptr) frame->set_active(true);
    // The inventory works on the same frame, so it is told of the exchange, but only when the
    // processor is the screen's own.
    if (auto* inventory = dynamic_cast<hero_processing_c<game_form_building_c>*>(get_hero_processing()))
        inventory->replace_frame(old_frame, frame);
    // The offsets survive the rebuild, so each row comes back at the place it was scrolled to, as
    // far as the clamping allows.
    refresh_garrison_panel();
    refresh_troop_panel();
    refresh_item_panel();
    refresh_magic_panel();
}

bool game_form_building_c::hover() {
    const bool over = frame != nullptr && frame->update_hover();
    UI_Game_c* game = town_ui();
    if (over) {
        state_ |= kPointerOverScreen;
        placement_flags |= kPointerOver;
        // Clearing the latches does not cancel a press by itself. The end of handle_event()
        // forgets a pressed column on a later click elsewhere only if its latch is already
        // cleared.
        troop_press_latch_ = garrison_press_latch_ = -1;
    } else {
        state_ &= ~kPointerOverScreen;
        placement_flags &= ~kPointerOver;
    }
    if (game != nullptr) game->set_flag_bits(UI_Game_c::kPointerOverForm, over);
    return over;
}

bool game_form_building_c::input(bool down, std::int32_t key, std::int32_t scan) {
    UI_Game_c* game = town_ui();
    const bool plain = !town_modifier_held();
    if (down && scan == kTownScanEscape) {
        // The carried item goes back to its place before anything else, so that leaving cannot
        // strand it between slots.
        cancel_carried_item();
        // Not while the inventory is rebuilding (or another processor keeps
        // Escape).
        form_custom_processing_c* linked = processor();
        auto* inventory = dynamic_cast<hero_processing_c<game_form_building_c>*>(get_hero_processing());
        // With the screen's own inventory, Escape waits while it is busy or still holds an item
        // after the call above. With another processor, that processor decides. The key is
        // consumed in either case.
        if (inventory != nullptr ? inventory->busy != 0 || inventory->carried.item != nullptr
                                 : linked != nullptr && linked->is_escape_ignored())
            return true;
        // Escape closes the screen only in town mode, yet true is returned in both modes so that
        // nothing below sees the key.
        if (town_mode() && game != nullptr) game->close_form(description_name());
        return true;
    }
    const bool save_locked = g_core != nullptr && (g_core->flags & kTownCoreSaveLock) != 0;
    if (down && scan == kTownScanF2 && plain && !save_locked && game != nullptr && game->can_save()) {
        cancel_carried_item();
        screen_port().capture_thumbnails(256, 256, game->save_thumbnail, 72, 54, game->save_thumbnail_small);
        // F2 and F3 open the same form; the save processor passed here is what sets saving apart
        // from the plain opening under F3.
        game->open_form(new save_processing_c(), 0, "save_load", "");
        return true;
    }
    if (down && key == kTownKeyF8 && plain) {
        cancel_carried_item();
        if (game != nullptr) game->do_quick_load();
        return true;
    }
    if (down && key == kTownKeyF3 && plain) {
        cancel_carried_item();
        if (game != nullptr) game->open_form(nullptr, 0, "save_load", "");
        return true;
    }
    if (down && plain && town_mode() && game != nullptr) {
        // These shortcuts work in town mode and without modifiers; in trade mode the keys go on to
        // the tests below.
        const char* opens = scan == kTownScanH ? "herwin" : scan == kTownScanQ ? "quests_journal" : scan == kTownScanM ? "bigmap" : nullptr;
        if (opens != nullptr) {
            cancel_carried_item();
            game->open_form(nullptr, 0, opens, "");
            return true;
        }
    }
    if (down && key == kTownKeyRight) {
        auto* inventory = dynamic_cast<hero_processing_c<game_form_building_c>*>(get_hero_processing());
        // The right button is consumed only when an item was really put back. Otherwise it reaches
        // the frame below as an ordinary click.
        if (inventory != nullptr && inventory->put_back_carried_item()) return true;
    }
    if (down && plain && scan == kTownScanB) {
        if (town_mode() && game != nullptr) {
            cancel_carried_item();
            open_spell_book(*game);
        }
        // B is consumed in trade mode too, though it opens nothing there.
        return true;
    }
    if (key == kTownKeyWheel) {
        wheel(scan);
        return true;
    }
    return frame != nullptr && frame->on_mouse_button(down, key);
}

void game_form_building_c::cancel_carried_item() {
    // The check does not need the inventory object, so the cast is made only when something is
    // being carried.
    if (!hero_inventory::item_carried()) return;
    if (auto* inventory = dynamic_cast<hero_processing_c<game_form_building_c>*>(get_hero_processing()))
        inventory->put_back_carried_item();
}

// ---- rows -------------------------------------------------------------------------------------

std::int32_t game_form_building_c::unit_count() const {
    const logic_unit_c* unit = building_unit();
    return unit != nullptr ? unit->shop_unit_count() : 0;
}

std::int32_t game_form_building_c::garrison_count() const {
    const logic_unit_c* unit = building_unit();
    return unit != nullptr ? unit->garrison_pair_count() : 0;
}

std::int32_t game_form_building_c::item_count() { return shop_items_.get_base()->used_slots(); }

std::int32_t game_form_building_c::scroll_count() { return shop_book_.get_base()->scroll_count(); }

void game_form_building_c::queue(std::string_view name) {
    // A name is queued once however often it is asked for, so several row refreshes before one
    // refresh_pending() do not repeat the work.
    if (std::find(pending_refresh.begin(), pending_refresh.end(), name) == pending_refresh.end())
        pending_refresh.emplace_back(name);
}

void game_form_building_c::paging_buttons(const char* left, const char* right, std::int32_t offset,
                                          std::int32_t count, std::int32_t columns) {
    // Both buttons disappear when everything fits and the row stands at its start. With 6 entries
    // in 4 columns they show: at offset 0 only the right one is enabled, at 1 both, and at 2 only
    // the left one, as 2 < 6 - 4 is false.
    const bool hidden = count <= columns && offset == 0;
    for (const char* name : {left, right}) {
        gui_frameobject_c* button = find_control(name);
        if (button == nullptr) continue;
        if (hidden) {
            button->hide();
            continue;
        }
        button->show();
        // This compares pointers, not texts; it works because the loop runs over the very two
        // pointers that were passed in.
        const bool enabled = name == left ? offset > 0 : offset < count - columns;
        enabled ? button->enable() : button->disable();
    }
}

namespace {
// Pulls a row back when it has fewer entries than before: offset 5 with 6 entries in 4 columns
// becomes 2. With 3 entries in 4 columns the difference is -1, and the outer max makes it 0; the
// two steps must stay in this order.
void town_clamp_offset(std::int32_t& offset, std::int32_t count, std::int32_t columns) {
    offset = std::max(std::min(offset, count - columns), 0);
}
}  // namespace

// Rebuilds the visible columns from the building's list, so it has to be called after each change
// of the stock or the offset. Without a building each column is hidden or disabled, not left with
// old pictures.
void game_form_building_c::refresh_troop_panel() {
    logic_unit_c* unit = building_unit();
    const std::int32_t count = unit_count();
    if (unit != nullptr) town_clamp_offset(troop_offset_, count, troop_columns_);
    for (std::int32_t i = 1; i <= troop_columns_; ++i) {
        queue(town_name("tuc_", i).c_str());
        queue(town_name("tmc_", i).c_str());
        servlib::storage_name_t name;
        std::int32_t stock = 0;
        // Columns count from 1 and the shop's pairs from 0, hence the -1: column 1 at offset 2
        // shows pair 2.
        const bool exists = unit != nullptr && unit->shop_unit_pair(troop_offset_ + i - 1, &name, &stock);
        town_show(*this, town_name("town_unit_poloska_", i).c_str(), exists);
        town_show(*this, town_name("tmc_", i).c_str(), exists);
        town_set_column(town_column_button(*this, town_name("town_unit_", i)), exists ? std::string(name.c_str()) + ".png" : "",
                   exists);
    }
    troop_press_latch_ = -1;
    paging_buttons("bfr_tr_left", "bfr_tr_right", troop_offset_, count, troop_columns_);
    // The names queued in the loop are refreshed together here, after the offset and the columns
    // are final, since the texts are worked out from that offset.
    refresh_pending();
}

void game_form_building_c::refresh_garrison_panel() {
    logic_unit_c* unit = building_unit();
    const std::int32_t count = garrison_count();
    // Without a building the offset is left alone, and the paging buttons are not touched either.
    if (unit != nullptr) town_clamp_offset(garrison_offset_, count, kGarrisonColumns);
    for (std::int32_t i = 1; i <= kGarrisonColumns; ++i) {
        queue(town_name("guc_", i).c_str());
        servlib::storage_name_t name;
        std::int32_t n = 0;
        const bool exists = unit != nullptr && unit->garrison_pair(garrison_offset_ + i - 1, &name, &n);
        town_show(*this, town_name("garrison_unit_poloska_", i).c_str(), exists);
        gui_button_gt_c* button = town_column_button(*this, town_name("garrison_unit_", i));
        if (button == nullptr) continue;
        if (exists) button->underlay().picture_flags |= GUI_PICTURE_CUT_BOTTOM;
        // An empty garrison column still takes clicks: a picked army stack
        // may be put there.
        town_set_column(button, exists ? std::string(name.c_str()) + ".png" : "", true);
    }
    garrison_press_latch_ = -1;
    if (unit != nullptr) paging_buttons("garrison_left", "garrison_right", garrison_offset_, count, kGarrisonColumns);
    refresh_pending();
}

void game_form_building_c::refresh_item_panel() {
    const std::int32_t count = item_count();
    town_clamp_offset(item_offset_, count, item_columns_);
    ic_rucksack_c* items = shop_items_.get_base();
    for (std::int32_t i = 1; i <= item_columns_; ++i) {
        queue(town_name("tmic_", i).c_str());
        queue(town_name("tmis_", i).c_str());
        // Items are numbered from 1, unlike units and scrolls, so column 1 at offset 0 asks for
        // item 1 and there is no -1. buy_item() and the hint count in the same way.
        const item_builder_c* item = items->get_nth_template(item_offset_ + i);
        town_show(*this, town_name("tmic_", i).c_str(), item != nullptr);
        gui_button_gt_c* button = town_column_button(*this, town_name("inv_", i));
        town_set_column(button, item != nullptr ? std::string(item->image().c_str()) : std::string(), item != nullptr);
        // Set after the picture, so that the button ends at 52 by 52.
        if (button != nullptr && item != nullptr) button->set_size(52, 52);
    }
    troop_press_latch_ = -1;
    paging_buttons("bfr_inv_left", "bfr_inv_right", item_offset_, count, item_columns_);
    refresh_pending();
}

void game_form_building_c::refresh_magic_panel() {
    const std::int32_t count = scroll_count();
    town_clamp_offset(magic_offset_, count, magic_columns_);
    // All columns are emptied first and then those with a scroll are filled, so a shorter list
    // leaves no old picture in the last columns.
    for (std::int32_t i = 1; i <= magic_columns_; ++i) {
        queue(town_name("tmmc_", i).c_str());
        queue(town_name("tmms_", i).c_str());
        town_show(*this, town_name("tmmc_", i).c_str(), false);
        town_set_column(town_column_button(*this, town_name("magic_", i)), "", false);
    }
    if (building_unit() != nullptr) {
        ic_book_c* book = shop_book_.get_base();
        // Here k is the scroll's index from 0, and the column is its distance from the offset plus
        // 1. The loop stops at the end of the list or of the row, whichever comes first.
        for (std::int32_t k = magic_offset_; k < count && k - magic_offset_ + 1 <= magic_columns_; ++k) {
            const std::int32_t column = k - magic_offset_ + 1;
            const ic_book_scroll_s scroll = book->scroll_at(k);
            town_show(*this, town_name("tmmc_", column).c_str(), true);
            gui_button_gt_c* button = town_column_button(*this, town_name("magic_", column));
            const char* image = scroll.item != nullptr ? item_templates()->spell_button_image(scroll.item) : "";
            // A scroll without an item, or an item without an image, still gets an enabled column,
            // only with an empty picture name.
            town_set_column(button, image != nullptr ? image : "", true);
            if (button != nullptr) button->set_size(52, 52);
        }
    }
    troop_press_latch_ = -1;
    paging_buttons("bfr_mag_left", "bfr_mag_right", magic_offset_, count, magic_columns_);
    refresh_pending();
}

// Moves by one entry, not by a whole row, and does nothing at either end.
void game_form_building_c::page(std::int32_t& offset, std::int32_t count, std::int32_t columns, bool forward) {
    if (!forward && offset > 0) --offset;
    if (forward && offset < count - columns) ++offset;
}

bool game_form_building_c::page_by_button(const char* control) {
    const std::string c = control;
    // The direction is read from the last six characters; names that do not end in "_right" count
    // as backward. That is harmless for other controls, because the list below decides whether the
    // name is a paging button.
    const bool forward = c.size() >= 6 && c.compare(c.size() - 6, 6, "_right") == 0;
    if (c == "bfr_tr_left" || c == "bfr_tr_right") {
        page(troop_offset_, unit_count(), troop_columns_, forward);
        refresh_troop_panel();
    } else if (c == "bfr_inv_left" || c == "bfr_inv_right") {
        page(item_offset_, item_count(), item_columns_, forward);
        refresh_item_panel();
    } else if (c == "bfr_mag_left" || c == "bfr_mag_right") {
        page(magic_offset_, scroll_count(), magic_columns_, forward);
        refresh_magic_panel();
    } else if (c == "garrison_left" || c == "garrison_right") {
        if (building_unit() != nullptr) page(garrison_offset_, garrison_count(), kGarrisonColumns, forward);
        refresh_garrison_panel();
    } else {
        // False tells handle_event() that this was no paging button, so it goes on to compare the
        // name with the goods.
        return false;
    }
    return true;
}

void game_form_building_c::wheel(std::int32_t delta) {
    gui_point_s pointer{0, 0};
    gui_pointer_position(pointer);
    auto hit = [&](const char* area) {
        gui_frameobject_c* control = find_control(area);
        if (control == nullptr) return false;
        const float px = static_cast<float>(pointer.x), py = static_cast<float>(pointer.y);
        // The right and bottom edges do not belong to the area, so two areas that share an edge
        // cannot both answer to the same point.
        return px >= control->x && px < control->x + control->w && py >= control->y && py < control->y + control->h;
    };
    const bool back = delta > 0;
    if (hit("scrollover_shop_items")) {
        const std::int32_t before = item_offset_;
        page(item_offset_, item_count(), item_columns_, !back);
        // The row is rebuilt only if the offset moved; a notch at either end costs no refresh.
        if (item_offset_ != before) refresh_item_panel();
    }
    if (hit("scrollover_shop_magic")) {
        const std::int32_t before = magic_offset_;
        page(magic_offset_, scroll_count(), magic_columns_, !back);
        if (magic_offset_ != before) refresh_magic_panel();
    }
    if (hit("scrollover_shop_army")) {
        const std::int32_t before = troop_offset_;
        page(troop_offset_, unit_count(), troop_columns_, !back);
        if (troop_offset_ != before) refresh_troop_panel();
    }
    // The backpack pages one step per notch (event 11), not to its end.
    // A notch away from the user pages the backpack towards its start.
    if (hit("scrollover_hero_items")) process_event(11, back ? "inv_left" : "inv_right");
}

// ---- tags -------------------------------------------------------------------------------------

void game_form_building_c::get_tag_picture(std::string& result, const char* control) {
    result.clear();
    logic_unit_c* unit = building_unit();
    const std::string tag = control != nullptr ? control : "";
    // Without a building every picture name is empty, including the hero's face, which does not
    // itself depend on the building.
    if (unit == nullptr) return;
    if (tag == "bfr_trader") {
        if (actor_c* actor = town_ruler(unit, 1)) result = actor->get_name(false).c_str();
    } else if (town_starts(tag, "governor_")) {
        if (actor_c* actor = town_ruler(unit, town_column_digit(tag.c_str()))) result = actor->get_name(true).c_str();
    } else if (tag == "background") {
        const servlib::storage_name_t zadnik = unit->get_zadnik();
        // A building without a background picture of its own gets a fixed replacement, so the name
        // is not left empty.
        result = zadnik.length() > 0 ? zadnik.c_str() : "unknown_picture.png";
    } else if (tag == "her_face" || tag == "her_image") {
        if (UI_Game_c* game = town_ui()) result = game->get_hero_face(tag == "her_face" ? u"face" : u"doll_small", true);
    }
}

std::u16string game_form_building_c::item_price_text(const item_builder_c* item) {
    if (item == nullptr) return {};
    const logic_unit_c* unit = building_unit();
    // The building's flag is looked at before the item's price, so free goods show "0" even when
    // their item has no price defined.
    if (unit != nullptr && unit->test_flags(kTownFreeGoods)) return u"0";
    const std::int32_t price = item->get_price(1);
    // A negative price means none is defined: it is logged and shown as an empty text, not as a
    // number.
    if (price < 0) {
        DAchtung("No price defined for item <%s>", item_templates()->name(item));
        return {};
    }
    return town_decimal(price);
}

// The building is used without a test, so callers must have checked it, as get_tag_text() does.
// The tag's last digit is the column; a tag without one gives an empty text.
std::u16string game_form_building_c::shop_text(const std::string& tag) {
    logic_unit_c* unit = building_unit();
    const std::int32_t d = town_column_digit(tag.c_str());
    if (d < 0) return {};
    if (town_starts(tag, "cost")) {
        servlib::storage_name_t name;
        std::int32_t stock = 0;
        if (!unit->shop_unit_pair(troop_offset_ + d - 1, &name, &stock)) return {};
        if (unit->test_flags(kTownFreeGoods)) return u"0";
        arena_actor_logic_params_s params;
        if (!town_unit_params(name.c_str(), stock, params)) return {};
        return town_decimal(params.cost);
    }
    if (town_starts(tag, "count")) {
        servlib::storage_name_t name;
        std::int32_t stock = 0;
        if (!unit->shop_unit_pair(troop_offset_ + d - 1, &name, &stock)) return {};
        std::u16string label;
        // The label stands in for the number only when it exists in the configuration; otherwise a
        // stock above the limit is shown in digits.
        if (stock >= infinity_units_ && town_label("infinity_units", label)) return label;
        return town_decimal(stock);
    }
    if (town_starts(tag, "gcount")) {
        servlib::storage_name_t name;
        std::int32_t n = 0;
        return unit->garrison_pair(garrison_offset_ + d - 1, &name, &n) ? town_decimal(n) : std::u16string();
    }
    if (town_starts(tag, "item_cost_")) return item_price_text(shop_items_.get_base()->get_nth_template(item_offset_ + d));
    if (town_starts(tag, "magic_cost_")) {
        const std::int32_t k = magic_offset_ + d - 1;
        // The text of a column past the last scroll stays empty; the range is tested before
        // scroll_at() is called.
        if (k < 0 || k >= scroll_count()) return {};
        return item_price_text(shop_book_.get_base()->scroll_at(k).item);
    }
    return {};
}

std::u16string game_form_building_c::stack_text(const std::string& tag) {
    const std::int32_t d = town_column_digit(tag.c_str());
    if (d < 0) return {};
    if (town_starts(tag, "item_stack_")) {
        const std::int32_t n = shop_items_.get_base()->get_nth_count(item_offset_ + d);
        // A single piece shows no number; from 2 on the count appears. The scrolls below follow
        // the same rule.
        return n > 1 ? town_decimal(n) : std::u16string();
    }
    if (town_starts(tag, "magic_stack_")) {
        const std::int32_t k = magic_offset_ + d - 1;
        if (k < 0 || k >= scroll_count()) return {};
        const std::int32_t n = shop_book_.get_base()->scroll_at(k).count;
        return n >= 2 ? town_decimal(n) : std::u16string();
    }
    return {};
}

void game_form_building_c::get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                                        const std::u16string& argument) {
    (void)control;
    result.clear();
    logic_unit_c* unit = building_unit();
    if (unit == nullptr) return;
    const std::string name = ui_shell::narrow(argument);
    if (tag == u"shop") {
        // "name" has no digit and would come back empty from shop_text(), so it is answered first,
        // with the name of ruler 1 as a label reference.
        if (name == "name") {
            if (actor_c* actor = town_ruler(unit, 1))
                result = ui_shell::widen(("<label=" + std::string(actor->get_name(false).c_str()) + ">").c_str());
            return;
        }
        result = shop_text(name);
    } else if (tag == u"stack") {
        result = stack_text(name);
    }
}

// ---- events -----------------------------------------------------------------------------------

game_form_building_c* game_form_building_c::fr_c::get_form() const {
    // A frame without a form gives null, but a form of another class is a programming error and
    // ends the program.
    if (form == nullptr) return nullptr;
    auto* building = dynamic_cast<game_form_building_c*>(form);
    if (building == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return building;
}

bool game_form_building_c::fr_c::handle_event(control_events_e event, const char* control_name) {
    if (form == nullptr) return false;
    // The frame's own handling comes first, then the processor's, and only what both refuse
    // reaches the screen's handle_event(). An event claimed early therefore never buys or pages
    // anything.
    if (super_frame_c::handle_event(event, control_name)) return true;
    game_form_building_c* building = get_form();
    const char* name = control_name != nullptr ? control_name : "";
    if (building->process_event(event, name)) return true;
    return building->handle_event(event, name);
}

void game_form_building_c::set_ruler_state(std::int32_t digit, std::int32_t state) {
    // The portrait "governor_2" and the button "ruler2" share their digit, so events on the
    // portrait change the look of the button. A ruler without a button is passed over.
    gui_frameobject_c* control = find_control(town_name("ruler", digit).c_str());
    if (control == nullptr) return;
    auto* button = dynamic_cast<gui_button_c*>(control);
    if (button == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // The highlight and the pressed look of the ruler's button.
    if (state == gui_button_c::STATE_PRESSED)
        button->press_visual();
    else
        button->release_visual();
}

void game_form_building_c::open_unit_info(std::int32_t index, bool garrison, const char* form, std::int32_t mode) {
    logic_unit_c* unit = building_unit();
    UI_Game_c* game = town_ui();
    if (unit == nullptr || game == nullptr) return;
    servlib::storage_name_t name;
    std::int32_t count = 0;
    // The index counts from 0 and already includes the row's offset. An index outside the list
    // fails here, so clicks on empty columns open nothing.
    if (!(garrison ? unit->garrison_pair(index, &name, &count) : unit->shop_unit_pair(index, &name, &count))) return;
    // A unit for sale shows the values of one creature; a garrison stack
    // its own count.
    auto params = std::make_unique<arena_actor_logic_params_s>();
    if (!town_unit_params(name.c_str(), garrison ? count : 1, *params)) return;
    game->open_form(new cpinfo_processing_c(std::move(params), name.c_str()), mode, form, nullptr, 0, 0);
}

// Event 14 alone gets past the switch and carries out purchases, moves and paging; the other
// events are answered inside it. The digit is -1 for names without one, hence the tests for d >=
// 0.
bool game_form_building_c::handle_event(std::int32_t event, const char* control) {
    const std::string c = control != nullptr ? control : "";
    const std::int32_t d = town_column_digit(c.c_str());
    UI_Game_c* game = town_ui();
    switch (event) {
    case 1:
        if (town_starts(c, "governor_") && d >= 0) set_ruler_state(d, 1);
        // The paging buttons "inv_left" and "inv_right" begin like the goods' columns and must be
        // kept out. The same exclusion is repeated for the click below.
        if ((town_starts(c, "inv_") && !town_starts(c, "inv_r") && !town_starts(c, "inv_l")) || town_starts(c, "magic_"))
            show_goods_hint(c, d);
        return false;
    case 3:
        // Only leaving the control that owns the hint closes it. If the hint has already passed to
        // another control, a late event for the old one changes nothing.
        if (auto* own = dynamic_cast<fr_c*>(frame); own != nullptr && !c.empty() && c == own->hint_control) {
            own->hint_control.clear();
            if (game != nullptr) game->close_form("hero_building_hint");
        }
        return false;
    case 6:
        if (town_starts(c, "town_unit_") && d >= 0) {
            // The press is remembered in two variables: the column that a click must match, and a
            // latch that a hover or a row refresh clears.
            pressed_troop_ = troop_press_latch_ = d;
            return true;
        }
        if (town_starts(c, "garrison_unit_") && d >= 0) {
            pressed_garrison_ = garrison_press_latch_ = d;
            return true;
        }
        if (town_starts(c, "governor_") && d >= 0) {
            talk_to_ruler(d);
            set_ruler_state(d, 2);
            return true;
        }
        return false;
    case 7:
        if (town_starts(c, "governor_") && d >= 0) {
            set_ruler_state(d, 1);
            return true;
        }
        return false;
    case 8:
        if (town_starts(c, "town_unit_") && d >= 0) {
            open_unit_info(troop_offset_ + d - 1, false);
            return true;
        }
        if (town_starts(c, "garrison_unit_") && d >= 0) {
            open_unit_info(garrison_offset_ + d - 1, true);
            return true;
        }
        return false;
    case 14:
        break;
    default:
        return false;
    }
    if (c == "b_leave" || c == "b_ok") {
        if (game != nullptr) game->close_form(description_name());
        return true;
    }
    if (town_starts(c, "ruler")) {
        if (d >= 0) {
            talk_to_ruler(d);
            set_ruler_state(d, 1);
        }
        return true;
    }
    if (town_starts(c, "garrison_unit_")) {
        // A click counts only in the column where the press began, so pressing on one stack and
        // releasing on another does nothing. The pressed column is forgotten afterwards either
        // way.
        if (d >= 0 && d == pressed_garrison_) garrison_click(d);
        pressed_garrison_ = -1;
    } else if (town_starts(c, "town_unit_")) {
        if (d >= 0 && d == pressed_troop_ && d <= unit_count()) buy_unit(d);
        pressed_troop_ = -1;
    } else if (page_by_button(c.c_str())) {
    } else if (town_starts(c, "inv_") && !town_starts(c, "inv_r") && !town_starts(c, "inv_l")) {
        if (d >= 0) buy_item(d);
        return true;
    } else if (town_starts(c, "magic_")) {
        if (d >= 0) buy_scroll(d);
        return true;
    }
    // A click elsewhere drops the remembered column once its latch is gone; while the latch stands
    // the press is kept.
    if (troop_press_latch_ < 0) pressed_troop_ = -1;
    if (garrison_press_latch_ < 0) pressed_garrison_ = -1;
    return false;
}

void game_form_building_c::show_goods_hint(const std::string& control, std::int32_t digit) {
    auto* own = dynamic_cast<fr_c*>(frame);
    UI_Game_c* game = town_ui();
    // The pointer's repeated events over the same control stop here, so the open hint is not
    // closed and opened again each time.
    if (own == nullptr || game == nullptr || control == own->hint_control) return;
    const item_builder_c* item = nullptr;
    std::int32_t count = 0;
    if (digit >= 0 && town_starts(control, "magic_")) {
        const std::int32_t k = magic_offset_ + digit - 1;
        if (k >= 0 && k < scroll_count()) item = shop_book_.get_base()->scroll_at(k).item;
    } else if (digit >= 0) {
        item = shop_items_.get_base()->get_nth_template(item_offset_ + digit);
        // The count is passed on only for items; for scrolls it stays 0.
        count = shop_items_.get_base()->get_nth_count(item_offset_ + digit);
    }
    // The old hint closes before the new item is tested, so moving onto an empty column takes the
    // hint away.
    game->close_form("hero_building_hint");
    gui_frameobject_c* c = item != nullptr ? find_control(control.c_str()) : nullptr;
    if (c == nullptr) {
        own->hint_control.clear();
        return;
    }
    own->hint_control = control;
    // The entry is published before the item's hint text is fetched and the hint form opens.
    gen_text_c::publish_for_entry(2, item, count, building_unit());
    // The control's rectangle is passed as left, top, right and bottom, not as a size: a 52 by 52
    // button at 100, 200 gives 100, 200, 152, 252.
    hint_request_s request(item->label(), item->get_hint(), static_cast<std::int32_t>(c->x),
                           static_cast<std::int32_t>(c->y), static_cast<std::int32_t>(c->x + c->w),
                           static_cast<std::int32_t>(c->y + c->h), item->hint_config());
    game->open_form(new hint_processing_c(std::move(request)), 0, "hero_building_hint", "", 0, 0);
}

void game_form_building_c::talk_to_ruler(std::int32_t digit) {
    UI_Game_c* game = town_ui();
    logic_unit_c* unit = building_unit();
    // Only one conversation runs at a time. Both the press on a portrait and the click on a
    // ruler's button lead here, and while a chat is open the second call does nothing.
    if (game == nullptr || unit == nullptr || game->is_form_open("chat")) return;
    auto* chat = new chat_processing_c(true, la_execute_params_s{}, unit, static_cast<std::uint32_t>(digit), 1);
    game->register_info_container("cht", chat);
    // Registration comes before release: it is what keeps the chat alive until open_form()
    // receives it. The purchase dialogs are handed over in the same order.
    chat->release();
    game->open_form(chat, 0, "chat", unit->name().c_str());
}

// Gathers the limits and opens the dialog; nothing is paid or moved here. Without a hero, money
// and leadership count as 0.
void game_form_building_c::buy_unit(std::int32_t digit) {
    logic_unit_c* unit = building_unit();
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    UI_Game_c* game = town_ui();
    if (unit == nullptr || game == nullptr) return;
    const std::int32_t s = troop_offset_ + digit - 1;
    servlib::storage_name_t name;
    std::int32_t stock = 0;
    if (!unit->shop_unit_pair(s, &name, &stock)) return;
    const std::string type = name.c_str();
    // The price stays 1 when the unit has no parameters, and a defined price of 0 is raised to 1
    // as well. Only the building's free-goods flag makes units cost nothing.
    std::int32_t price = 1;
    arena_actor_logic_params_s params;
    if (town_unit_params(type, stock, params)) price = params.cost;
    if (price == 0) {
        DAchtung("Cost of unit is 0. Assumed 1");
        price = 1;
    }
    const bool free = unit->test_flags(kTownFreeGoods);
    const std::int64_t money = hero != nullptr ? hero->item_count_by_name("money") : 0;
    const std::int64_t leadership = hero != nullptr ? hero->item_count_by_name("leadership") : 0;
    std::int32_t have = 0;
    bool full = false;
    town_army_facts(hero, type, kTownArmySlots, have, full);
    std::int32_t lead_cost = 0;
    arena_actor_logic_params_s single;
    // Leadership is taken from the parameters of a single creature, not from those loaded above
    // for the whole stock, because the limit counts the cost per unit.
    if (town_unit_params(type, 1, single)) lead_cost = single.leadership(type.c_str(), hero);
    const unit_purchase_limits_s limits = town_unit_limits(money, price, free, stock, leadership, lead_cost, have, full);
    // Free goods reach the dialog as price 0, while the limit above was worked out with the free
    // flag. Money is cut to the 32-bit range for the dialog only after that calculation.
    auto* dialog = new dprocess_units::buy_dialog_processing_c(
        this, map_army_panel(), type.c_str(), stock, free ? 0 : price, limits.max_count, lead_cost, limits.lead_room,
        static_cast<std::int32_t>(std::min<std::int64_t>(money, std::numeric_limits<std::int32_t>::max())),
        limits.no_free_slot, s);
    game->register_info_container("buy", dialog);
    dialog->release();
    game->open_form(dialog, 0, "dlg_buy", "");
}

namespace form_building_impl {

// A message box of the "labels" text; a missing key is reported.
void town_box(UI_Game_c& game, const char* kind, const char* key, std::unique_ptr<gui_listener_c> yes = nullptr,
              std::unique_ptr<gui_listener_c> no = nullptr) {
    std::u16string text;
    // When the text is missing no box appears, and the two listeners are destroyed unanswered with
    // the function's parameters.
    if (!town_label(key, text)) {
        DAchtung("ATTENTION! MessageBox defenition not found!");
        return;
    }
    game.message_box(kind, text.c_str(), 0, std::move(yes), std::move(no), "", true, false);
}

// money / price truncated, in 64 bits (the stock when the price is 0).
std::int64_t town_affordable(std::int64_t money, std::int32_t price, std::int64_t stock) {
    // 100 money at price 30 affords 3. Negative money counts as 0, and a price of 0 leaves the
    // stock as the only limit, which also avoids a division by zero.
    return price > 0 ? std::max<std::int64_t>(money, 0) / price : stock;
}

std::int32_t town_clamp32(std::int64_t value) {
    // Negative values become 0 and large ones the 32-bit maximum, so a big sum of money cannot
    // turn negative when it is narrowed for a dialog.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace form_building_impl

void game_form_building_c::buy_item(std::int32_t digit) {
    UI_Game_c* game = town_ui();
    logic_unit_c* unit = building_unit();
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (game == nullptr || get_hero_processing() == nullptr || hero == nullptr) return;
    // Items count from 1, so the column's digit is added to the offset as it is. The dialog and
    // the question box receive this same number.
    const std::int32_t n = item_offset_ + digit;
    item_state_s state;
    ic_rucksack_c* goods = shop_items_.get_base();
    if (!goods->get_nth_state(n, &state) || state.item == nullptr) return;
    if (town_labels() == nullptr) {
        DAchtung("labels configuration not found");
        return;
    }
    const bool free = unit != nullptr && unit->test_flags(kTownFreeGoods);
    const std::int64_t money = hero->item_count_by_name("money");
    // An item without a defined price, which reports a negative one, is treated here as costing
    // nothing.
    const std::int32_t price = free ? 0 : std::max(state.item->get_price(1), 0);
    // A hero who cannot pay for even one piece gets a warning and no dialog, so the limit below
    // can be 0 only when the stock is empty.
    if (money < price) {
        town_box(*game, "warning", "buy_cannot");
        return;
    }
    const std::int64_t stock = goods->get_nth_count(n);
    const std::int64_t limit = std::min(stock, town_affordable(money, price, stock));
    // Several pieces need a dialog to choose the number, one piece only a yes or no, and none does
    // nothing. At price 100 with 5 in stock, 250 money gives a limit of 2 and the dialog; 150
    // money gives 1 and the question.
    if (limit > 1) {
        gen_text_c::publish_for_entry(2, state.item, 0, nullptr);
        auto* dialog = new dprocess_units::buy_predmed_dialog_processing_c(
            n, town_clamp32(limit), town_clamp32(stock), town_clamp32(money), state.item, this, free);
        game->register_info_container("buy", dialog);
        dialog->release();
        game->open_form(dialog, 0, "dlg_buy_item", "");
    } else if (limit == 1) {
        town_box(*game, "buy_ask", "buy_ask", std::make_unique<dprocess_units::ask_buy_c>(state, this, n),
                 std::make_unique<dprocess_units::ask_buy_c>());
    }
}

void game_form_building_c::buy_scroll(std::int32_t digit) {
    UI_Game_c* game = town_ui();
    logic_unit_c* unit = building_unit();
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    const std::int32_t k = magic_offset_ + digit - 1;
    // The index counts from 0 and is tested against the list before scroll_at(), so a click on an
    // empty column ends here.
    if (game == nullptr || hero == nullptr || get_hero_processing() == nullptr || k < 0 || k >= scroll_count()) return;
    const ic_book_scroll_s scroll = shop_book_.get_base()->scroll_at(k);
    if (scroll.item == nullptr) return;
    const std::int64_t money = hero->item_count_by_name("money");
    const std::int32_t book_room = hero->spellbook_free_space();
    const bool free = unit != nullptr && unit->test_flags(kTownFreeGoods);
    // The room in the hero's spell book is the first limit, then money, then the stock. With room
    // for 10, 500 money at price 120 and 3 scrolls on sale, the limit goes from 10 to 4 to 3.
    std::int64_t limit = std::max(book_room, 0);
    const std::int32_t price = free ? 0 : scroll.item->get_price(1);
    if (price > 0) limit = std::min(limit, town_affordable(money, price, limit));
    limit = std::min<std::int64_t>(limit, scroll.count);
    auto* inventory = dynamic_cast<hero_processing_c<game_form_building_c>*>(get_hero_processing());
    if (inventory == nullptr) return;
    gen_text_c::publish_for_entry(2, scroll.item, 0, nullptr);
    // Unlike the purchase of items, the dialog opens even for a limit of 0; it is given the book's
    // room, the stock and the money along with the limit.
    auto* dialog = new dprocess_units::buy_scroll_dialog_processing_c(
        book_room, town_clamp32(limit), scroll.count, town_clamp32(money), scroll.item, this, free);
    game->register_info_container("buy", dialog);
    dialog->release();
    game->open_form(dialog, 0, "dlg_buy_scroll", "");
}

// What a click does depends on whether an army stack is picked. With none, the clicked garrison
// stack joins the hero; with one, it goes into the garrison if there is a place for its type;
// otherwise the two stacks change places.
void game_form_building_c::garrison_click(std::int32_t digit) {
    logic_unit_c* unit = building_unit();
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    UI_Game_c* game = town_ui();
    if (unit == nullptr || hero == nullptr || game == nullptr) return;
    const std::int32_t g = garrison_offset_ + digit - 1;
    common_hero_army_c* panel = map_army_panel();
    std::string picked;
    std::int32_t picked_count = 0;
    hero_army_get_slot(panel, &picked, &picked_count);
    servlib::storage_name_t gname;
    std::int32_t gcount = 0;
    const bool entry = unit->garrison_pair(g, &gname, &gcount);
    if (picked.empty()) {
        if (!entry) return;
        std::int32_t have = 0;
        bool full = false;
        town_army_facts(hero, gname.c_str(), kTownGarrisonTakeSlots, have, full);
        // Taking is refused only when none of the seven slots is free and none holds this type. An
        // existing stack of the type can take the units in.
        if (have == 0 && full) {
            std::u16string text;
            if (town_label("garrison_deadlock", text))
                game->message_box("warning", text.c_str(), 0, nullptr, nullptr, "", true, false);
            else if (town_labels() == nullptr)
                DAchtung("labels configuration not found");
            return;
        }
        std::int32_t slot = 0;
        // The units are added to the hero before the garrison entry is emptied. If adding fails
        // the garrison stays as it was; the opposite order would lose the stack.
        if (!hero_army_add_units(gname.c_str(), gcount, &slot, kTownGarrisonTakeSlots)) return;
        unit->set_garrison_count(gname.c_str(), 0);
        refresh_garrison_panel();
        return;
    }
    std::int32_t there = 0;
    if (unit->garrison_count(picked.c_str(), &there)) {
        // With Shift held a dialog asks how many to move; without it the whole stack goes over.
        if (town_key_held(platform::VK_SHIFT)) {
            auto* dialog = new dprocess_units::mov_dialog_processing_c(this, panel, picked.c_str(), picked_count, there,
                                                                       picked_count, -1);
            game->register_info_container("mov", dialog);
            dialog->release();
            game->open_form(dialog, 0, "dlg_to_garrison", "");
            return;
        }
        // The picked stack is added to what stands there: 4 in the garrison and 10 picked make 14.
        // The hero's slot is then set to 0, so that the units do not exist twice.
        unit->set_garrison_count(picked.c_str(), there + picked_count);
        refresh_garrison_panel();
        if (panel != nullptr) panel->set_selected_count(0);
        return;
    }
    // The garrison holds three other types: a swap.
    if (!entry || gcount <= 0) return;
    std::int32_t have = 0;
    bool full = false;
    town_army_facts(hero, gname.c_str(), kTownArmySlots, have, full);
    std::int32_t lead_cost = 0;
    arena_actor_logic_params_s single;
    if (town_unit_params(gname.c_str(), 1, single)) lead_cost = single.leadership(gname.c_str(), hero);
    const std::int64_t leadership = hero->item_count_by_name("leadership");
    // The swap needs leadership for the arriving stack plus the units of that type already in the
    // army. With leadership 1000 at 20 each and 5 owned, a stack of 30 costs 700 and passes, while
    // one of 60 costs 1300 and is refused.
    if (leadership - (static_cast<std::int64_t>(gcount) + have) * lead_cost < 0) {
        std::u16string text;
        if (town_label("garrison_noswap", text))
            game->message_box("warning", text.c_str(), 0, nullptr, nullptr, "", true, false);
        return;
    }
    const std::string gtype = gname.c_str();
    // The leaving type is cleared first, because the garrison has no place for another type until
    // one becomes free.
    unit->set_garrison_count(gtype.c_str(), 0);
    unit->set_garrison_count(picked.c_str(), picked_count);
    hero_army_set_slot(panel, gtype.c_str(), gcount);
    refresh_garrison_panel();
    if (panel != nullptr) panel->update_slots(panel->selected_slot(), -1);
}

common_hero_army_c* game_form_building_c::map_army_panel() const {
    UI_Game_c* game = town_ui();
    game_form_c* map = game != nullptr ? game->map_link.get<game_form_c>() : nullptr;
    // The army panel belongs to the map screen, so without a linked map, or when none of the
    // panels belongs to it, the result is null. garrison_click() tests the panel before its own
    // calls on it.
    if (map == nullptr) return nullptr;
    for (common_hero_army_c* panel : common_hero_army_c::panels())
        if (panel->form() == map) return panel;
    return nullptr;
}

// ---- rulers -----------------------------------------------------------------------------------

void game_form_building_c::build_governor_panel() {
    logic_unit_c* unit = building_unit();
    if (unit == nullptr || frame == nullptr) return;
    // Counts the rulers from the first up to three and stops at the first gap, so a ruler behind
    // an empty place is not shown.
    std::int32_t n = 0;
    while (n < 3 && town_ruler(unit, n + 1) != nullptr) ++n;
    gui_frameobject_c* anchor = find_control("gov_star");
    if (anchor == nullptr) return;
    // Portraits, buttons and titles from the layout or from an earlier call are removed first, so
    // running this again does not leave two controls of one name. This happens even when there is
    // no ruler.
    for (const char* prefix : {"ruler", "governor_", "tit_gov"})
        for (std::int32_t i = 1; i <= 3; ++i)
            if (FrameObject_c* object = frame->find_object(town_name(prefix, i).c_str(), false))
                frame->delete_object(object);
    if (n == 0) return;
    std::int32_t tw = 0, th = 0;
    if (gui_texture_manager == nullptr || !gui_texture_manager->find_texture("town_governor3_normal.png", tw, th)) {
        // A picture file outside the registered images: its own size.
        gui_picture_c probe(false);
        probe.SetTextureByName("town_governor3_normal.png", true, false);
        tw = probe.natural_width();
        th = probe.natural_height();
    }
    const float ax = anchor->x, ay = anchor->y;
    // Centres the group over the anchor. For 2 rulers, buttons 120 wide and an anchor 400 wide, 3
    // * 5 - 240 + 400 gives 175, and half of it truncated is 87, so the first button starts at ax
    // - 10 + 87.
    const std::int32_t leftover = (5 - n) * 5 - n * tw + static_cast<std::int32_t>(anchor->w);
    float x = (ax - 10.0f) + static_cast<float>(leftover / 2);
    for (std::int32_t i = 1; i <= n; ++i) {
        std::string picture;
        get_tag_picture(picture, town_name("governor_", i).c_str());
        if (gui_picture_c* portrait = gui_picture_c::create(frame, picture.c_str(), std::trunc(x + 14.0f),
                                                            std::trunc(ay + 2.0f), true, nullptr)) {
            // The digit in the three names ties a ruler's controls together; handle_event() reads
            // it back to know whom to talk to. Changing a prefix here means changing it there too.
            portrait->set_name(town_name("governor_", i).c_str());
            portrait->set_size(93, 128);
        }
        gui_button_desc_s desc;
        desc.frame = frame;
        desc.x = x;
        desc.y = ay - 2.0f;
        desc.w = static_cast<float>(tw);
        desc.h = static_cast<float>(th);
        desc.name = "town_governor3";
        if (gui_button_c* button = gui_button_c::create_from_base_name(desc, true, true))
            button->set_name(town_name("ruler", i).c_str());
        draw_text_s text;
        text.frame = frame;
        text.text = ui_shell::widen(("<label=tn_title" + std::to_string(i) + ">").c_str());
        text.width = 107;
        text.x = x + 11.0f;
        text.y = ay + 104.0f;
        std::int32_t width = 0;
        if (gui_picture_c* title = gui_font_texture_c::create_draw_text(text, true, &width)) {
            title->set_name(town_name("tit_gov", i).c_str());
            // Titles are centred in a strip 23 high: one of height 17 moves down by (23 - 17) / 2
            // = 3. A higher one moves up by the same rule.
            if (title->h != 23.0f) title->set_position(title->x, title->y + (23.0f - title->h) / 2.0f);
        }
        // The next ruler starts a button's width and 8 more to the right.
        x += static_cast<float>(tw + 8);
    }
}

// ---- save record ------------------------------------------------------------------------------

logic_unit_c* game_form_building_c::building_unit() const { return building_unit_.get<logic_unit_c>(); }

bool game_form_building_c::save_state(servlib::storage_folder_c& folder) {
    auto* record = new servlib::storage_folder_c("form_building");
    // "cre" holds the building's id and "hln" the screen's name in the configuration.
    // town_record_target() reads the same two keys. The goods are not part of this record, since
    // the constructor binds them again from the building.
    record->add(new servlib::storage_str_c("cre", creator_.c_str()));
    record->add(new servlib::storage_str_c("hln", description_name()));
    folder.add(record);
    return true;
}

bool game_form_building_c::load_save_record(servlib::storage_item_base_c& record, bool full) {
    (void)full;
    UI_Game_c* game = town_ui();
    if (game == nullptr) return true;
    game->set_flag_bits(UI_Game_c::kScreenOpenedByLoad, true);
    // The map is opened before the record is examined, so a refused record still leaves the player
    // with the map. The town screen also needs the map's army panel.
    game->open_form(nullptr, 0, "map", "");
    town_record_target_s target;
    // Save data: a record naming a screen of another class opens nothing.
    if (!town_record_target(record, game_config().config_table().get_block(u"forms"), &target)) {
        DAchtung("form_building record names no town screen: %s", target.name.c_str());
        return true;
    }
    game->open_form(nullptr, 0, target.name.c_str(), target.creator.c_str());
    // A town that has just been loaded does not save itself again. The cast gives null when the
    // screen did not open or is of another class.
    if (auto* town = dynamic_cast<game_form_building_c*>(game->town_link.get<game_form_c>())) town->cancel_autosave();
    return true;
}

void register_building_form() { game_form_registry::set_factory("building", &make_building); }

// ---- the game UI's port to the open screen ----------------------------------------------------

namespace {
game_form_building_c* town_open_screen(const UI_Game_c& game) {
    // The open screen is found through the game UI's link, and the cast turns an empty link or a
    // form of another class into null. The functions below therefore do nothing or give an empty
    // answer while no such screen is open.
    return dynamic_cast<game_form_building_c*>(game.town_link.get<game_form_c>());
}
}  // namespace

bool UI_Game_c::building_screen_open() const { return town_open_screen(*this) != nullptr; }

game_form_building_c* UI_Game_c::get_building_form() const { return town_open_screen(*this); }

std::uint32_t UI_Game_c::building_form_state() const {
    game_form_building_c* town = town_open_screen(*this);
    // 0 stands both for no open screen and for a screen with no bits set; building_screen_open()
    // tells the two apart.
    return town != nullptr ? town->state_bits() : 0;
}

logic_unit_c* UI_Game_c::building_screen_unit() const {
    game_form_building_c* town = town_open_screen(*this);
    return town != nullptr ? town->building_unit() : nullptr;
}

// Lets other parts of the game ask for a row to be redrawn after the goods have changed, without
// knowing whether the screen is open. The offsets are clamped again on the way.
void UI_Game_c::refresh_troop_panel() {
    if (game_form_building_c* town = town_open_screen(*this)) town->refresh_troop_panel();
}

void UI_Game_c::refresh_item_panel() {
    if (game_form_building_c* town = town_open_screen(*this)) town->refresh_item_panel();
}

void UI_Game_c::refresh_magic_panel() {
    if (game_form_building_c* town = town_open_screen(*this)) town->refresh_magic_panel();
}
