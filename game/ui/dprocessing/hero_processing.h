// The hero's inventory on a screen: the processor of the hero window and of
// the town building screen that shows the hero's rucksack as a row of cells
// "bck_<n>" with counters "tmss_<n>" and the paging buttons "inv_left" and
// "inv_right", the body slots "slot_<slot>" with their backgrounds, hints
// and riot marks, and an item carried with the mouse.
//
// The processor is a template over its host form; both hosts have the same
// behaviour except that the hero window shows 8 cells a row (24 in the
// extended view) and the building 6. Its views of the hero's rucksack,
// spell book and body are bound at start; game logic asks it to rebuild
// through hero_processing_invalidation_c. It is the info container "her"
// (the stack counters): one reference for its form, one for the registry,
// which keeps it until the next "her" registration.
//
// Other names: takt is tick, the open-dialog list's slots 1 and 2 are
// rebuild_rucksack and rebuild_body, lock_input_for_drag and
// unlock_input_after_drag are the shell's lock_form_controls pair.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/zv/vector.h"
#include "game/core/form_processing.h"
#include "game/core/hero_companion_event.h"
#include "game/core/info_container.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/ui/dprocessing/hint_processing.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class form_effect_manager_c;
class game_form_hero_window_c;
class game_ui_port_c;
class gui_button_gt_c;
class gui_frame_c;
class gui_frameobject_c;
class gui_picture_c;
class item_builder_c;
class logic_unit_c;
class popup_menu_processing_c;
namespace servlib {
class block_par_c;
}
namespace zv {
struct MessageData_s;
}

// Whether the host is the hero window (8 cells a row and the extended
// view): a compile-time test of the form's type.
template <class F>
struct inventory_host_traits {
    static constexpr bool hero_window = std::is_same_v<F, game_form_hero_window_c>;
};

// The first click on a cell or slot after the item menu opened is ignored:
// the menu sets this to 1, the click handlers count it down. Shared by both
// hosts.
extern std::int32_t items_menu_click_guard;

// What both template instances share (no state of their own).
namespace hero_inventory {

// Bit 25 of the core's second state word: an inventory item is carried.
constexpr std::uint32_t kCoreItemCarried = 0x02000000u;  // CORE_ITEM_CARRIED
// The scroll flags.
constexpr std::uint32_t kScrollBack = 0x1;
constexpr std::uint32_t kScrollForward = 0x2;
constexpr std::uint32_t kScrollNow = 0x4;
constexpr std::uint32_t kScrollOnce = 0x8;
constexpr double kScrollPeriod = 0.1;
// Item property bits read here.
constexpr std::uint32_t kPropNoSale = 0x4;
constexpr std::uint32_t kPropMorale = 0x10;
constexpr std::uint32_t kPropStackCount = 0x20;
constexpr std::uint32_t kPropUsable = 0x100;
constexpr std::uint32_t kPropDialog = 0x200;
constexpr std::uint32_t kPropLocked = 0x400;
constexpr std::uint32_t kPropMultiUse = 0x4000;
constexpr std::uint32_t kPropSacrifice = 0x3FF0000;
// The building screen's form flag: the item menu sells instead of dropping.
constexpr std::uint32_t kHostSells = 0x20;
constexpr const char* kItemMenu = "items_menu";
// Gui control flags used on slots (no configured background) and on the
// border animation (transparent to the mouse).
constexpr std::uint32_t kSlotNoBackground = 0x800;
constexpr std::uint32_t kAnimFrigid = 0x2;
constexpr const char* kCellDisabledPicture = "inventory_slot_disabled.png";
constexpr const char* kCellAcceptPicture = "inventory_slot_onmouse.png";
constexpr const char* kHandPicture = "inventory_cursor01.png";
constexpr const char* kBorderAnimation = "slot_border_alpha.ogm";
constexpr const char* kScrollSound = "default_button_sound_push";
constexpr const char* kRiotEffect = "item_riot";
constexpr float kCarriedSize = 40.0f;
constexpr float kBorderSize = 63.0f;
constexpr std::size_t kMaxObjectName = 31;

// An entry of "slot_bgs": the property mask of its names, its picture and
// its hint.
struct slot_background_s {
    std::uint32_t mask = 0;
    std::string picture;
    std::u16string hint;
};
// The entries of config.txt's "slot_bgs", in order (none without the block).
std::vector<slot_background_s> slot_backgrounds();
// The picture and hint of an entry's value "picture/hint" (the whole value
// is the picture without "/"; the hint is the second field).
slot_background_s split_slot_background(const std::u16string& value);
// The mask of comma-separated item property names over the game UI's
// property names ("propbits"); 0 without them.
std::uint32_t property_mask(const std::string& names);
// The number after the last "_" of a name; 0 when there is none or it is
// not a decimal number.
std::int32_t name_number(const std::string& name);
// The property word of a template (0 for none).
std::uint32_t props_of(const item_builder_c* item);
// A worn or carried copy is in riot: it has a morale and it is 0.
bool in_riot(const item_state_s& state);
// The sound of taking ("take") or putting ("put") the item, from
// "inventory_item_sounds": the block's own key, replaced by the last
// sub-block whose "type" names share a bit with the item; fire and forget.
std::u16string item_sound_name(const item_builder_c* item, bool take);
void play_sound(const std::u16string& name);
// "extra_inventory_opened" is set in the game statistics.
bool extra_inventory_opened();
// The control of the frame by name as a picture button or a picture (null
// when absent or of another class).
gui_button_gt_c* find_button(gui_frame_c* frame, const std::string& name);
gui_picture_c* find_picture(gui_frame_c* frame, const std::string& name);
// The cells "bck_<n>", their counters "tmss_<n>" (n = 1 to the visible
// cells, at index n - 1) and the paging buttons of a frame, and the body slot
// controls with their "_anim" pictures (in the slot list's order), found in
// one walk over the frame's objects: each the first object of its name, as a
// look-up by name finds it (a cell or slot of another class is null). A
// rebuild asks for some fifty controls; one look-up each walked the frame
// that often.
constexpr std::size_t kMaxVisibleCells = 24;
struct inventory_controls_s {
    std::array<gui_button_gt_c*, kMaxVisibleCells> cells{};
    std::array<gui_frameobject_c*, kMaxVisibleCells> counters{};
    gui_frameobject_c* left = nullptr;
    gui_frameobject_c* right = nullptr;
    std::vector<gui_button_gt_c*> slots;
    std::vector<gui_picture_c*> anims;
};
void find_cell_controls(gui_frame_c* frame, std::int32_t visible, inventory_controls_s& out);
void find_slot_controls(gui_frame_c* frame, const zv::Vector<std::string>& slots, inventory_controls_s& out);
// The game UI's lock_form_controls / unlock_form_controls with the frame
// as the default (nothing without a game UI).
void lock_input_for_drag(gui_frame_c* frame);
void unlock_input_after_drag(gui_frame_c* frame);
// A slot's riot mark (the effect tagged with the slot name) is shown or
// waits for its delay; and its removal, the waiting one included (it would
// otherwise appear on a slot emptied meanwhile).
bool riot_mark_held(const form_effect_manager_c& effects, const std::string& slot);
void remove_riot_marks(form_effect_manager_c& effects, gui_frame_c* frame, const std::string& slot);
// The session's hero; the game UI as the rule side sees it (null without).
logic_unit_c* session_hero();
game_ui_port_c* ui_port();
// The core's flag word bit 25 and the cursor.
void set_item_carried(bool carried);
bool item_carried();

// ---- the item menu's shared pieces (hero_processing.cpp) ----------------------------

// The block of config.txt of that name (the tables are read once, on
// first use); null without one.
const servlib::block_par_c* config_block(const char16_t* name);
// A value of config.txt's "labels" block; empty when the block or the key
// is missing.
std::u16string label_text(const char16_t* key);
// The item menu's labels, by their "labels" keys obj_use, obj_use_disabled,
// obj_dialog, obj_upgrade, obj_sale, obj_drop, obj_destruct, obj_pacify and
// obj_info.
enum class menu_label_e : std::uint8_t { use, use_disabled, dialog, upgrade, sale, drop, destruct, pacify, info };
// The label's text as label_text gives it. The values are found once and
// kept while neither config.txt's table nor its "labels" block gains, loses
// or moves an entry (their stamps): every menu asks for its labels again.
std::u16string menu_label(menu_label_e label);
// The same for the several labels of one menu: the stamps checked once
// (null without a "labels" block); the values hold while the block is
// left as it is.
struct menu_label_values_s;
const menu_label_values_s* menu_label_values();
std::u16string menu_label(const menu_label_values_s* values, menu_label_e label);
// A text of the language table; empty when the key is missing.
std::u16string language_text(const char* key);
// "wife0" to "wife4"; companion_index answers the digit, or -1 for any
// other name (and for null).
bool is_companion_slot(const std::string& slot);
std::int32_t companion_index(const char* slot);
// Shift, Alt and Ctrl as the keyboard device holds them (either key).
struct modifier_keys_s {
    bool shift = false, alt = false, ctrl = false;
};
modifier_keys_s modifier_keys();
// The sale entry: the label, a space, the price and the money picture.
std::u16string sale_entry_text(const std::u16string& label, std::int32_t price);
// Adds a sale's proceeds (pieces × price, worked out in 64 bits) to the
// hero's money, no further than the counter's 32-bit maximum: the counter
// wraps, and a wrapped, negative sum would drop the hero's money entry
// altogether. Nothing for a sum of 0 or less.
void pay_money(logic_unit_c* hero, std::int64_t sum);
// The text of the developer's Shift-click line.
std::string debug_item_text(std::int32_t id, std::int32_t moral, std::int32_t count, const char* lvars);
// Closes the item menu form.
void close_item_menu();

// The five valkyries: the key (her name's language key and her items'
// name prefix) and the sacrifice bits that offer her entry.
struct valkyrie_s {
    const char* key;
    std::uint32_t bits;
};
inline constexpr std::array<valkyrie_s, 5> kValkyries = {{
    {"valk1pelmar", (1u << 20) | (1u << 21) | (1u << 24)},
    {"valk2olva", 1u << 23},
    {"valk3ramu", 1u << 17},
    {"valk4sutel", (1u << 18) | (1u << 19)},
    {"valk5bonai", 1u << 22},
}};
// The statistics that keep their sacrifice counters between menus.
extern const std::array<const char*, 5> kValkyrieCounters;
// The templates worn in the companion slots "wife0" to "wife4", in that
// order (null for an empty slot): what every valkyrie's probe looks at.
using companion_items_t = std::array<const item_builder_c*, 5>;
companion_items_t companion_items(const ic_herobody_c& body);
// The sacrifices a valkyrie's item of that level needs before it is
// replaced: 1, 2 and 4 for levels 1 to 3, none for any other level.
std::int32_t sacrifices_needed(std::int32_t level);
// Her next item's name: key "_" (level + 1) "_" and "a" when her current
// item's name ends with "_a", else "b".
std::string valkyrie_reward_name(const char* key, std::int32_t level, const std::string& current);
// The same name written to out, which holds key_length + kRewardNameExtra
// characters (the terminating zero included), with "a" as the last letter
// when a; answers its length.
constexpr std::size_t kRewardNameExtra = 15;
std::size_t write_valkyrie_reward_name(char* out, const char* key, std::size_t key_length, std::int32_t level, bool a);
constexpr std::size_t kRewardCapacity = 32;

// What a worn template tells the valkyrie probes, derived from the
// template alone: whose item it is (the valkyrie whose key begins its
// name, -1 for nobody's), its level, and, for hers of level 3 at most, her
// next item's name and whether the item table holds it. The facts of the
// templates asked last are kept while the templates' change stamp holds:
// every menu of a sacrifice item asks for the five companion slots, and
// the reward's look-up in the table is a name hash and its probes.
struct companion_facts_s {
    const item_builder_c* item = nullptr;
    std::int32_t owner = -1;
    std::int32_t level = 0;
    bool reward_found = false;
    std::array<char, kRewardCapacity> reward{};
};
using companion_facts_t = std::array<companion_facts_s, 5>;
companion_facts_t companion_facts(const companion_items_t& worn);

// What the menu knows of the valkyrie kValkyries[index] (ValkyreSlottinfo):
// the first companion slot, "wife0" to "wife4", holding an item of hers of
// level 3 at most, the level and her next item's name. Found only when that
// reward exists in the item table: a missing reward could not be given
// after her item went. The slot names one of the static names ("" when none
// was found) and the reward is held in place: the record is made for every
// valkyrie of every menu of a sacrifice item.
struct valkyrie_slot_s {
    static constexpr std::size_t kRewardCapacity = hero_inventory::kRewardCapacity;

    valkyrie_slot_s(std::int32_t index, const companion_facts_t& worn, std::u16string name);
    const char* reward_name() const { return reward.data(); }

    bool found = false;
    const char* slot = "";
    std::array<char, kRewardCapacity> reward{};
    std::int32_t index = 0;
    std::int32_t level = 0;
    std::u16string name;
};

// The sacrificed item as the menu found it (ItemSacrificeInfo): its
// sacrifice bits 16, 17, 19, 21, 22, 18, 20, 23 and 24, the slot name,
// where it lies, its template and id. The slot name is a copy.
struct item_sacrifice_s {
    std::array<std::uint8_t, 9> bits{};
    std::string slot;
    bool from_rucksack = false;
    const item_builder_c* item = nullptr;
    std::int32_t id = 0;
};
item_sacrifice_s sacrifice_info(const item_builder_c* item, std::int32_t id, const std::string& slot,
                                bool from_rucksack);

}  // namespace hero_inventory

template <class F>
class hero_processing_c final : public form_custom_processing_c,
                                public interface_info_container_c,
                                public hero_processing_invalidation_c,
                                public qx::IHeroCompanionEvent {
public:
    static constexpr bool kHeroWindow = inventory_host_traits<F>::hero_window;

    explicit hero_processing_c(logic_unit_c* hero_unit);
    ~hero_processing_c() override;

    // ---- the processor -----------------------------------------------------------------
    // Lists the dialog, registers the drag-move handler once, binds the
    // views and builds everything.
    void start(game_form_c& form) override;
    // Takes the dialog off the list and the handler away; the form's going
    // drops the form's reference. Always true.
    bool on_close(close_reason_e reason) override;
    // The paging buttons' press and release; while an item is carried every
    // other event is swallowed.
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // The scroll steps.
    void tick() override;
    // Escape is kept from closing the window while an item is carried.
    bool is_escape_ignored() const override { return carried.item != nullptr; }

    // ---- the info container "her" -------------------------------------------------------
    servlib::storage_wstr_t text(const char* tag) override;

    // ---- the invalidation slots ---------------------------------------------------------
    void rebuild_rucksack() override;
    void rebuild_body() override;
    void reveal_last_item() override;
    bool last_item_cell_centre(float& x, float& y) override;
    void compact_rucksack() override;
    void refresh_all() override;
    void on_companion_changed(const char* previous, const char* current) override;

    // The name of the hint form of this host.
    static const char* hint_form() { return kHeroWindow ? "hero_hint" : "hero_building_hint"; }

    // ---- what the hosts call ------------------------------------------------------------
    void update_rucksack_count();
    void replace_frame(gui_frame_c* old_frame, gui_frame_c* new_frame);
    // Returns a carried item to its place (the pieces never left it while
    // carried, so the drag ends); false when nothing is carried.
    bool put_back_carried_item();
    bool first_cell_centre(float& x, float& y);

    // ---- slots and cells ----------------------------------------------------------------
    void refresh_slot_backgrounds();
    void highlight_target_slots();
    void set_riot_effect(const std::string& slot, bool on);

    // ---- the carried item ---------------------------------------------------------------
    // The item and its pieces on the mouse; the game UI's record follows.
    void set_carried_item(const item_state_s& item, std::int32_t count, bool from_body);
    // False (nothing carried, nothing changed) when no frame can show the
    // carried item.
    bool pick_up_from_body(const item_state_s& item, std::int32_t count);
    bool pick_up_from_rucksack(const item_state_s& item, std::int32_t count);
    void end_drag();
    bool begin_drag_visuals(const item_state_s& item);
    // The window-message handler: a mouse move (512) moves the pictures.
    static void on_drag_mouse_move(const zv::MessageData_s* message);
    static void move_drag_pictures();
    bool rucksack_item_at(std::int32_t index, item_state_s& item);
    void play_item_sound(const item_builder_c* item, bool take);

    // ---- clicks and the item menu (hero_processing_events.h) -----------------------------
    // The events of the form's controls; also what put_back_carried_item
    // sends (no form).
    bool handle_event(game_form_c* form, form_event_t event, const std::string& name);
    bool click_cell(const std::string& name);
    bool click_slot(const std::string& name);
    bool mouse_over(game_form_c* form, const std::string& name);
    bool right_click(game_form_c* form, const std::string& name);
    // The entries of the item menu for the item (found in body slot `slot`,
    // or at rucksack index `index` when from_rucksack), in their order.
    void add_menu_entries(popup_menu_processing_c& menu, const item_state_s& item, const std::string& slot,
                          bool from_rucksack, std::int32_t index);
    void close_hint();
    // The host's form flags (0 without a form).
    std::uint32_t host_flags() const;

    // Cells a row and the visible cells.
    std::int32_t cells_per_row() const { return kHeroWindow ? 8 : 6; }
    std::int32_t visible_cells() const;

    std::uint32_t scroll_flags = 0;
    double scroll_timer = hero_inventory::kScrollPeriod;
    std::string hover_control;
    game_form_c* form = nullptr;
    ic_rucksack_c rucksack;
    ic_book_c book;
    ic_herobody_c body;
    logic_unit_c* hero = nullptr;
    gui_frame_c* frame = nullptr;
    std::int32_t scroll_offset = 0;
    std::int32_t rucksack_count = 0;
    item_state_s carried;
    std::int32_t carried_count = 0;
    std::string carried_from;
    const bool hosted_by_hero_window = kHeroWindow;
    // The valkyries' sacrifice counters, reloaded from the statistics for
    // every menu of a sacrifice item.
    std::array<std::int32_t, 5> sacrifice_counters{};

    // The drag pictures of this instance (held by hook: a frame that goes
    // takes them along) and where they are made.
    static gui_picture_c* carried_picture();
    static gui_picture_c* hand_picture();
    static servlib::hook_s carried_picture_hook;
    static servlib::hook_s hand_picture_hook;
    static float picture_x, picture_y;

private:
    F* host() const;
    // Follows `frame`: a frame deleted before the form closes the processor
    // is forgotten.
    servlib::hook_s frame_hook_;
    // A copy of the host's ordered "slot_" names: a walk is safe from
    // changes the host makes meanwhile.
    zv::Vector<std::string> slot_controls() const;
    gui_frame_c* drag_target_frame() const;
    bool pick_up(const item_state_s& item, std::int32_t count, bool from_body);
    // The centre of the cell (0-based among the first row's cells); false
    // without a rucksack, outside the row or without the cell.
    bool cell_centre(std::int32_t index, float& x, float& y) const;
    void scroll_step(std::int32_t step);
};
