/*
 * Keeps the list of open inventory dialogs, passes rebuild requests to each of them, and supplies
 * the helpers their code shares. A change notice walks the list from the oldest dialog to the
 * newest, and a busy mark on each dialog stops a rebuild from re-entering itself. The helpers read
 * config.txt tables, find a form's cells and slots by control name, and pick sounds, labels and
 * menu texts. For the sacrifice entries, companion_items reads the worn companions,
 * companion_facts works out owner, level and reward, and valkyrie_slot_s picks one valkyrie's
 * share from that. Menu labels and companion facts sit in file-level caches that are renewed when
 * the stamp of their source changes.
 */
#include "game/ui/dprocessing/hero_processing.h"

#include "game/ui/dprocessing/hero_processing_impl.h"

#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/servlib/text/servlang.h"
#include "platform/dinput/dik.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "game/army/item_builder.h"
#include "game/core/audio_port.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/ui/form_effects.h"
#include "game/ui/forms/form_building.h"

#include <algorithm>
#include <cstring>
#include <limits>

std::int32_t items_menu_click_guard = 0;

// ---- the open-dialog list ---------------------------------------------------------------------

namespace {

// Both ends of a doubly linked list threaded through the dialogs' own prev and next, so listing a
// dialog allocates nothing. Both are null when no dialog is listed.
hero_processing_invalidation_c* g_first_open = nullptr;
hero_processing_invalidation_c* g_last_open = nullptr;

// Every listed dialog, first to last, busy during its call. A dialog
// already busy (its own rebuild asked for this one) is passed over, so a
// rebuild never runs inside itself. The next dialog is read after each
// call: a rebuild may close the dialog it ran on.
template <class Call>
void each_open(Call call, bool mark_busy) {
    for (hero_processing_invalidation_c* d = g_first_open; d != nullptr;) {
        hero_processing_invalidation_c* next = d->next;
        // Without mark_busy the flag is neither read nor set, so the call also reaches a dialog
        // that is in the middle of a rebuild.
        if (mark_busy) {
            if (d->busy == 0) {
                d->busy = 1;
                call(*d);
                d->busy = 0;
            }
        } else {
            call(*d);
        }
        d = next;
    }
}

}  // namespace

// Adds the dialog at the end, so notices arrive in the order of listing. A second call changes
// nothing; without that check the dialog would be linked to itself and a walk would never end.
void hero_processing_invalidation_c::list_append() {
    if (listed()) return;
    prev = g_last_open;
    next = nullptr;
    if (g_last_open != nullptr) g_last_open->next = this;
    g_last_open = this;
    if (g_first_open == nullptr) g_first_open = this;
}

// Closes the gap between the neighbours and moves whichever end pointed here; for the only dialog
// both ends become null. An unlisted dialog is left as it is.
void hero_processing_invalidation_c::list_unlink() {
    if (!listed()) return;
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    if (g_first_open == this) g_first_open = next;
    if (g_last_open == this) g_last_open = prev;
    // Clearing prev matters beyond tidiness: listed() takes a set prev as proof of membership.
    next = prev = nullptr;
}

// Membership is read from the links, with no flag of its own: the first dialog has a null prev and
// is known by the head pointer, any later one has a prev.
bool hero_processing_invalidation_c::listed() const { return g_first_open == this || prev != nullptr; }

hero_processing_invalidation_c* hero_processing_invalidation_c::first_open() { return g_first_open; }
hero_processing_invalidation_c* hero_processing_invalidation_c::last_open() { return g_last_open; }

std::size_t hero_processing_invalidation_c::open_count() {
    std::size_t n = 0;
    for (const hero_processing_invalidation_c* d = g_first_open; d != nullptr; d = d->next) ++n;
    return n;
}

void hero_processing_invalidation_c::notify_body_changed() {
    each_open([](hero_processing_invalidation_c& d) { d.rebuild_body(); }, true);
}

void hero_processing_invalidation_c::notify_rucksack_changed() {
    each_open([](hero_processing_invalidation_c& d) { d.rebuild_rucksack(); }, true);
}

void hero_processing_invalidation_c::notify_compact_rucksack() {
    each_open([](hero_processing_invalidation_c& d) { d.compact_rucksack(); }, false);
}

// Turns one dialog's rebuild into a rebuild of the whole list. When the dialog is idle, the notice
// goes out and true says the request has been passed on. While a notice is running on this dialog,
// busy is set and false says that the work has to be done here; this is what ends the recursion.
bool hero_processing_invalidation_c::forward_body_rebuild() {
    if (busy != 0) return false;
    notify_body_changed();
    return true;
}

// The same hand-over as forward_body_rebuild, for the rucksack. Both share the one busy mark, so a
// body rebuild that asks for a rucksack rebuild on the same dialog also gets false.
bool hero_processing_invalidation_c::forward_rucksack_rebuild() {
    if (busy != 0) return false;
    notify_rucksack_changed();
    return true;
}

// ---- shared helpers ---------------------------------------------------------------------------

namespace hero_inventory {

// The tables are read once, on first use: reading them again for every
// look-up would parse config.txt and its neighbours each time.
const servlib::block_par_c* config_block(const char16_t* name) { return game_config().config_table().get_block(name); }

game_ui_port_c* ui_port() { return g_core != nullptr ? g_core->ui.get() : nullptr; }

// Turns a list of property names into bits through the UI's name table. Without the UI or its
// table the mask is 0, which matches no item in the tests made with it here.
std::uint32_t property_mask(const std::string& names) {
    game_ui_port_c* ui = ui_port();
    const servlib::str_array_c* table = ui != nullptr ? ui->propbit_names() : nullptr;
    if (table == nullptr) return 0;
    return servlib::names_to_bits(*table, servlib::str_template_c<char>(names.c_str()));
}

// Splits "picture/hint", dropping anything after a second slash. "ab/cd/e" has its slashes at 2
// and 5, so the picture is "ab" and the hint takes 5 - 2 - 1 = 2 characters, "cd". Without a slash
// the whole value is the picture and the hint stays empty.
slot_background_s split_slot_background(const std::u16string& value) {
    slot_background_s out;
    const std::size_t slash = value.find(u'/');
    out.picture = ui_shell::narrow(value.substr(0, slash));
    if (slash != std::u16string::npos) {
        const std::size_t end = value.find(u'/', slash + 1);
        out.hint = value.substr(slash + 1, end == std::u16string::npos ? std::u16string::npos : end - slash - 1);
    }
    return out;
}

// Each "slot_bgs" entry carries its property names as the entry's name and "picture/hint" as its
// value. The result keeps the order of the config block; entries without a value are passed over.
std::vector<slot_background_s> slot_backgrounds() {
    std::vector<slot_background_s> out;
    const servlib::block_par_c* block = config_block(u"slot_bgs");
    if (block == nullptr) return out;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        if (e->value() == nullptr) continue;
        slot_background_s entry = split_slot_background(std::u16string(e->value()->c_str()));
        entry.mask = property_mask(ui_shell::narrow(e->name().c_str()));
        out.push_back(std::move(entry));
    }
    return out;
}

// The number after the last underscore: "slot_12" gives 12. A name without an underscore, with
// nothing after it, or with a character there that is no digit gives 0, so 0 can't be told from a
// real "_0".
std::int32_t name_number(const std::string& name) {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 >= name.size()) return 0;
    std::int64_t value = 0;
    for (std::size_t i = underscore + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + (name[i] - '0');
        // Tested after every digit, so the 64-bit value stays small enough for the next
        // multiplication however long the digit string is.
        if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    }
    return static_cast<std::int32_t>(value);
}

std::uint32_t props_of(const item_builder_c* item) { return item != nullptr ? item->get_props() : 0; }

// Zero morale counts only for items that have the morale property; for the others a moral of 0
// means nothing here.
bool in_riot(const item_state_s& state) {
    return state.item != nullptr && (props_of(state.item) & kPropMorale) != 0 && state.moral == 0;
}

// Starts with the block's own "take" or "put" sound and lets each sub-block whose "type" shares a
// property with the item replace it. The last match in config order wins, so specific types belong
// after general ones. A matching sub-block without the key leaves the earlier sound in place.
std::u16string item_sound_name(const item_builder_c* item, bool take) {
    const servlib::block_par_c* block = config_block(u"inventory_item_sounds");
    if (block == nullptr) return {};
    const char16_t* key = take ? u"take" : u"put";
    std::u16string sound;
    if (const servlib::bp_str_t* own = block->get_par(key)) sound = own->c_str();
    const std::uint32_t props = props_of(item);
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        const servlib::block_par_c* sub = e->block();
        if (sub == nullptr) continue;
        const servlib::bp_str_t* type = sub->get_par(u"type");
        // A sub-block without a "type" gets mask 0 and so never applies, and neither does one for
        // a null item, whose properties are 0.
        const std::uint32_t mask = type != nullptr ? property_mask(ui_shell::narrow(type->c_str())) : 0;
        if ((mask & props) == 0) continue;
        if (const servlib::bp_str_t* value = sub->get_par(key)) sound = value->c_str();
    }
    return sound;
}

void play_sound(const std::u16string& name) { game_audio_port().play_sound_detached(name.c_str()); }

bool extra_inventory_opened() {
    game_ui_port_c* ui = ui_port();
    return ui != nullptr && ui->stat_get_bool("extra_inventory_opened");
}

// Null both when no child has the name and when the child found is another kind of control, since
// the cast fails then.
gui_button_gt_c* find_button(gui_frame_c* frame, const std::string& name) {
    if (frame == nullptr) return nullptr;
    return dynamic_cast<gui_button_gt_c*>(gui_frameobject_c::find_child(frame, name.c_str(), false, nullptr));
}

gui_picture_c* find_picture(gui_frame_c* frame, const std::string& name) {
    if (frame == nullptr) return nullptr;
    return dynamic_cast<gui_picture_c*>(gui_frameobject_c::find_child(frame, name.c_str(), false, nullptr));
}

namespace {

// n when the name is the prefix and n (1 to limit, decimal without a leading
// zero), else 0.
std::int32_t inventory_name_number(std::string_view name, std::string_view prefix, std::int32_t limit) {
    // The length test has to come first: it makes the character after the prefix exist before it
    // is compared with '0'. "bck_12" with limit 20 gives 12; "bck_", "bck_0" and "bck_012" give 0.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || name[prefix.size()] == '0') return 0;
    std::int32_t n = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        // Leaving as soon as the limit is passed also keeps n from overflowing on a long run of
        // digits.
        if (n > limit) return 0;
    }
    return n;
}

// The first object of a name takes the place; later ones of that name are
// never found by name.
template <class T>
void take_first(T*& place, bool& seen, FrameObject_c* object) {
    // The flag is separate from the pointer because a first object of the wrong type leaves the
    // pointer null and must still shut out later objects of that name.
    if (seen) return;
    seen = true;
    place = dynamic_cast<T*>(object);
}

}  // namespace

// Finds the rucksack's cells, counters and arrows in one pass over the frame's children instead of
// one search per name. The results are cleared first, so a null frame or a missing control leaves
// null and no pointer from an earlier form survives.
void find_cell_controls(gui_frame_c* frame, std::int32_t visible, inventory_controls_s& out) {
    out.cells.fill(nullptr);
    out.counters.fill(nullptr);
    out.left = out.right = nullptr;
    if (frame == nullptr) return;
    // The limit bounds every number taken from a name, so n - 1 always lies inside the arrays:
    // "bck_1" fills cell 0, and a name numbered above visible is ignored.
    const std::int32_t limit = std::clamp<std::int32_t>(visible, 0, static_cast<std::int32_t>(kMaxVisibleCells));
    std::array<bool, kMaxVisibleCells> cell_seen{}, counter_seen{};
    bool left_seen = false, right_seen = false;
    for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next()) {
        const std::string_view name = o->name();
        if (name.empty()) continue;
        if (name[0] == 'b') {
            if (const std::int32_t n = inventory_name_number(name, "bck_", limit); n > 0)
                take_first(out.cells[static_cast<std::size_t>(n - 1)], cell_seen[static_cast<std::size_t>(n - 1)], o);
        } else if (name[0] == 't') {
            if (const std::int32_t n = inventory_name_number(name, "tmss_", limit); n > 0)
                take_first(out.counters[static_cast<std::size_t>(n - 1)], counter_seen[static_cast<std::size_t>(n - 1)], o);
        } else if (name == "inv_left") {
            take_first(out.left, left_seen, o);
        } else if (name == "inv_right") {
            take_first(out.right, right_seen, o);
        }
    }
}

// Fills two lists parallel to slots, the control and its "_anim" picture for each name, in one
// pass over the frame. Entry i stays null when its object is missing or of another type.
void find_slot_controls(gui_frame_c* frame, const zv::Vector<std::string>& slots, inventory_controls_s& out) {
    const std::size_t count = slots.size();
    out.slots.assign(count, nullptr);
    out.anims.assign(count, nullptr);
    if (frame == nullptr || count == 0) return;
    // Seen flags: bit 0 the slot control, bit 1 its picture.
    std::vector<std::uint8_t> seen(count, 0);
    constexpr std::string_view anim = "_anim";
    constexpr std::string_view prefix = "slot_";
    // The hosts' slot controls all begin with the prefix: objects without it
    // are passed over at once.
    const bool prefixed = std::all_of(slots.begin(), slots.end(),
                                      [&](const std::string& control) { return control.rfind(prefix, 0) == 0; });
    for (FrameObject_c* o = frame->head(); o != nullptr; o = o->next()) {
        const std::string_view name = o->name();
        if (prefixed && name.substr(0, prefix.size()) != prefix) continue;
        // The loop goes on after a match, so a name that stands twice in slots gets its control in
        // both places.
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view control = slots[static_cast<std::uint32_t>(i)];
            if (name == control && (seen[i] & 1) == 0) {
                seen[i] |= 1;
                out.slots[i] = dynamic_cast<gui_button_gt_c*>(o);
            }
            // The picture's name is the control's and "_anim", cut to the
            // longest object name.
            const std::size_t head = std::min(control.size(), kMaxObjectName);
            // The control's name is cut first, so the subtraction can't go below 0, and "_anim"
            // gets the room that is left. Were the limit 31, a control name of 28 characters would
            // leave a tail of 3, "_an".
            const std::size_t tail = std::min(anim.size(), kMaxObjectName - head);
            if ((seen[i] & 2) == 0 && name.size() == head + tail && name.substr(0, head) == control.substr(0, head) &&
                name.substr(head) == anim.substr(0, tail)) {
                seen[i] |= 2;
                out.anims[i] = dynamic_cast<gui_picture_c*>(o);
            }
        }
    }
}


// A mark is either shown already or still waiting among the delayed effects; both carry the slot's
// name as their tag, and both count, so that a waiting mark isn't queued again.
bool riot_mark_held(const form_effect_manager_c& effects, const std::string& slot) {
    if (effects.has_effect(slot.c_str())) return true;
    return std::any_of(effects.delayed().begin(), effects.delayed().end(),
                       [&](const auto& waiting) { return waiting != nullptr && waiting->tag == slot; });
}

void remove_riot_marks(form_effect_manager_c& effects, gui_frame_c* frame, const std::string& slot) {
    effects.remove_effect(frame, slot.c_str());
    // The search starts afresh after each removal, so no iterator is used across a call that
    // changes the list. The loop ends only when no waiting effect has the tag, which removes
    // duplicates too.
    for (;;) {
        const auto& waiting = effects.delayed();
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& d) { return d != nullptr && d->tag == slot; });
        if (it == waiting.end()) return;
        effects.forget_delayed(it->get());
    }
}

void lock_input_for_drag(gui_frame_c* frame) {
    if (UI_Game_c* ui = game_ui()) ui->lock_form_controls(frame);
}
void unlock_input_after_drag(gui_frame_c* frame) {
    if (UI_Game_c* ui = game_ui()) ui->unlock_form_controls(frame);
}

logic_unit_c* session_hero() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

// Changes the one carried bit and keeps the other core flags. Without a core nothing is stored,
// and item_carried then answers false.
void set_item_carried(bool carried) {
    if (g_core == nullptr) return;
    g_core->flags = carried ? g_core->flags | kCoreItemCarried : g_core->flags & ~kCoreItemCarried;
}

bool item_carried() { return g_core != nullptr && (g_core->flags & kCoreItemCarried) != 0; }

}  // namespace hero_inventory

// ---- the item menu's shared pieces: the configured texts, the modifier
// keys, and the valkyrie records the sacrifice entries are built from -------------------------

namespace hero_inventory {

std::u16string label_text(const char16_t* key) {
    const servlib::block_par_c* labels = key != nullptr ? config_block(u"labels") : nullptr;
    const servlib::bp_str_t* value = labels != nullptr ? labels->get_par(key) : nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

// The values of the "labels" keys, one per menu_label_e (null for a
// missing key).
struct menu_label_values_s {
    std::array<const servlib::bp_str_t*, static_cast<std::size_t>(menu_label_e::info) + 1> values{};
};

namespace {

// The keys must stand in the order of menu_label_e, because menu_label uses the enum value as an
// index. The assertion below checks only their number: two swapped keys would compile and show the
// wrong texts.
constexpr std::array<std::u16string_view, 9> kMenuLabelKeys = {u"obj_use",  u"obj_use_disabled", u"obj_dialog",
                                                              u"obj_upgrade", u"obj_sale", u"obj_drop",
                                                              u"obj_destruct", u"obj_pacify", u"obj_info"};
static_assert(kMenuLabelKeys.size() == std::tuple_size_v<decltype(menu_label_values_s::values)>);

// What the last menu found: the table's stamp when "labels" was looked up
// in it, the block, the block's stamp when the values were, and the values
// (null for a missing key). The block is read only while the table's stamp
// holds: the table still has the entry that owns it.
struct menu_label_cache_s {
    servlib::block_par_stamp_s table;
    const servlib::block_par_c* block = nullptr;
    servlib::block_par_stamp_s labels;
    menu_label_values_s values;
    bool table_known = false;
    bool values_known = false;
};
menu_label_cache_s g_menu_labels;

}  // namespace

// Checks two stamps in turn, so that an unchanged config costs no look-up by name. A new table
// stamp looks "labels" up again and drops the values; a new block stamp reads the nine values
// again. The result points into the cache and its strings into the config, so fetch it for each
// menu and don't keep it. Null when there is no "labels" block.
const menu_label_values_s* menu_label_values() {
    menu_label_cache_s& cache = g_menu_labels;
    const servlib::block_par_c& table = game_config().config_table();
    if (!cache.table_known || cache.table != table.stamp()) {
        cache.block = table.get_block(u"labels");
        cache.table = table.stamp();
        // Set even when the block was not found, so a missing "labels" is remembered too and not
        // searched for until the table changes.
        cache.table_known = true;
        cache.values_known = false;
    }
    if (cache.block == nullptr) return nullptr;
    // The block's stamp may be read only after the table check above, which has just made sure
    // that the block pointer is current.
    if (!cache.values_known || cache.labels != cache.block->stamp()) {
        for (std::size_t k = 0; k < kMenuLabelKeys.size(); ++k)
            cache.values.values[k] =
                cache.block->get_par(kMenuLabelKeys[k].data(), static_cast<std::uint32_t>(kMenuLabelKeys[k].size()));
        cache.labels = cache.block->stamp();
        cache.values_known = true;
    }
    return &cache.values;
}

std::u16string menu_label(const menu_label_values_s* values, menu_label_e label) {
    const servlib::bp_str_t* value = values != nullptr ? values->values[static_cast<std::size_t>(label)] : nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

std::u16string menu_label(menu_label_e label) { return menu_label(menu_label_values(), label); }

std::u16string language_text(const char* key) {
    if (key == nullptr || g_core == nullptr || !g_core->language) return {};
    // The menu's keys are short ASCII names: widened in place, no
    // conversion and no heap (each menu asks for up to six).
    std::array<char16_t, 48> wide{};
    std::size_t n = 0;
    // Stops one place before the end of the buffer, so the zero left there closes the string. A
    // key of up to 47 characters fits.
    while (key[n] != '\0' && n + 1 < wide.size() && static_cast<unsigned char>(key[n]) < 0x80) {
        wide[n] = static_cast<char16_t>(key[n]);
        ++n;
    }
    // Standing on the terminator means the whole key was copied. A longer key, or one with a
    // character outside ASCII, stopped the loop early and takes the full conversion.
    const servlib::lang_str_t* text =
        key[n] == '\0' ? g_core->language->find_text(wide.data()) : g_core->language->find_text(ui_shell::widen(key).c_str());
    return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
}

// The slot's number for "wife0" to "wife4", -1 for any other name or null. The tests run left to
// right and stop at the first mismatch, so a shorter name is never read past its end. "wife12"
// fails on the sixth character.
std::int32_t companion_index(const char* slot) {
    if (slot == nullptr || slot[0] != 'w' || slot[1] != 'i' || slot[2] != 'f' || slot[3] != 'e' || slot[4] < '0' ||
        slot[4] > '4' || slot[5] != '\0')
        return -1;
    return slot[4] - '0';
}

bool is_companion_slot(const std::string& slot) { return companion_index(slot.c_str()) >= 0; }

// Either key of a left and right pair counts. Without a keyboard the record is returned with its
// initial values.
modifier_keys_s modifier_keys() {
    modifier_keys_s keys;
    InputDeviceKeyboard_c* keyboard = InputGetKeyboard();
    if (keyboard == nullptr) return keys;
    keys.shift = keyboard->IsKeyDown(platform::DIK_LSHIFT) || keyboard->IsKeyDown(platform::DIK_RSHIFT);
    keys.alt = keyboard->IsKeyDown(platform::DIK_LMENU) || keyboard->IsKeyDown(platform::DIK_RMENU);
    keys.ctrl = keyboard->IsKeyDown(platform::DIK_LCONTROL) || keyboard->IsKeyDown(platform::DIK_RCONTROL);
    return keys;
}

// A label "Sell" and a price of 250 give "Sell 250" followed directly by the image tag for the
// money icon.
std::u16string sale_entry_text(const std::u16string& label, std::int32_t price) {
    return label + u" " + ui_shell::widen(std::to_string(price).c_str()) + u"<image=money_icon.png>";
}

// Pays as much of the sum as fits below the 32-bit limit and drops the rest. With 2147483600 held
// and a sum of 100, only 47 are added. The sum comes in 64 bits so that a price times a count
// can't wrap before it is cut here. A sum of 0 or less takes nothing from the hero.
void pay_money(logic_unit_c* hero, std::int64_t sum) {
    if (hero == nullptr || sum <= 0) return;
    const std::int64_t held = std::max<std::int64_t>(hero->item_count_by_name("money"), 0);
    const std::int64_t paid = std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max() - held);
    if (paid > 0) hero->item_add_amount_by_name("money", static_cast<std::int32_t>(paid));
}

std::string debug_item_text(std::int32_t id, std::int32_t moral, std::int32_t count, const char* lvars) {
    return "id(" + std::to_string(id) + ") moral(" + std::to_string(moral) + ") count(" + std::to_string(count) +
           ") lvars(" + (lvars != nullptr ? lvars : "") + ")";
}

void close_item_menu() {
    if (UI_Game_c* ui = game_ui()) ui->close_form(kItemMenu);
}

namespace {
// write_valkyrie_reward_name checks no buffer size, so this compile-time test guards the fixed
// reward record instead. A key that is too long stops the build.
constexpr bool rewards_fit() {
    for (const valkyrie_s& valkyrie : kValkyries)
        if (std::char_traits<char>::length(valkyrie.key) + kRewardNameExtra > valkyrie_slot_s::kRewardCapacity)
            return false;
    return true;
}
static_assert(rewards_fit(), "a valkyrie's reward name must fit its record");
}  // namespace

const std::array<const char*, 5> kValkyrieCounters = {"valk_items_0", "valk_items_1", "valk_items_2",
                                                      "valk_items_3", "valk_items_4"};

// The template worn in each companion slot, at the index of the slot's number: the item in "wife3"
// lands in worn[3]. Places without a slot or an item stay null.
companion_items_t companion_items(const ic_herobody_c& body) {
    // One walk over the worn slots, reading names and templates only (no
    // copy of an item's state): five look-ups by name would compare every
    // slot name five times.
    companion_items_t worn{};
    const ic_herobody_c* base = body.get_base();
    std::array<bool, 5> seen{};
    const std::int32_t slots = base->slot_count();
    for (std::int32_t i = 0; i < slots; ++i) {
        const std::int32_t companion = companion_index(base->get_state_at(i, nullptr));
        if (companion < 0) continue;
        const auto k = static_cast<std::size_t>(companion);
        if (seen[k]) continue;  // the first slot of a name holds, as a look-up by name finds it
        seen[k] = true;
        worn[k] = base->get_template_at(i);
    }
    return worn;
}

// Doubles with each level from 1 to 3; any other level gives 0.
std::int32_t sacrifices_needed(std::int32_t level) {
    switch (level) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return 0;
    }
}

// Writes key, underscore, level + 1, underscore, "a" or "b" and a terminator, and returns the
// length without the terminator. Key "abc" at level 2 with a set gives "abc_3_a" and 7. Beyond the
// key, out needs room for up to 15 characters, terminator included: two underscores, a sign, ten
// digits, the letter and the zero.
std::size_t write_valkyrie_reward_name(char* out, const char* key, std::size_t key_length, std::int32_t level,
                                       bool a) {
    char* end = out;
    // A null key comes with length 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (key_length != 0) end = static_cast<char*>(std::memcpy(end, key, key_length)) + key_length;
    *end++ = '_';
    // level + 1 in 64 bits: the top level still has a next number.
    const std::int64_t next = static_cast<std::int64_t>(level) + 1;
    std::uint64_t value = next < 0 ? static_cast<std::uint64_t>(-next) : static_cast<std::uint64_t>(next);
    char digits[20];
    std::size_t n = 0;
    // The digits come out lowest first and are copied backwards below. The loop body runs at least
    // once, so a value of 0 still writes "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (next < 0) *end++ = '-';
    while (n != 0) *end++ = digits[--n];
    *end++ = '_';
    *end++ = a ? 'a' : 'b';
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}

namespace {
bool ends_with_a(const char* name, std::size_t length) {
    return length >= 2 && name[length - 2] == '_' && name[length - 1] == 'a';
}
}  // namespace

// The string is made for the longest possible number and then cut to the length written. The
// reward keeps the variant of the current item: a name ending in "_a" leads to "a", any other to
// "b".
std::string valkyrie_reward_name(const char* key, std::int32_t level, const std::string& current) {
    const std::size_t key_length = key != nullptr ? std::strlen(key) : 0;
    std::string name(key_length + kRewardNameExtra, '\0');
    name.resize(write_valkyrie_reward_name(name.data(), key, key_length, level,
                                           ends_with_a(current.data(), current.size())));
    return name;
}

namespace {

// The item belongs to the first valkyrie whose key begins its name, so the order of kValkyries
// decides if one key begins another. An item that matches none keeps the default owner. The level
// is 0 when the template has no object data.
companion_facts_s describe_companion(const item_builder_c* item, const item_template_if_c* templates) {
    companion_facts_s facts;
    facts.item = item;
    if (item == nullptr) return facts;
    const auto& name = item->name();
    for (std::size_t k = 0; k < kValkyries.size(); ++k) {
        const char* key = kValkyries[k].key;
        const std::size_t key_length = std::strlen(key);
        if (std::strncmp(name.c_str(), key, key_length) != 0) continue;
        const item_object_data_s* object = item->object();
        facts.owner = static_cast<std::int32_t>(k);
        facts.level = object != nullptr ? static_cast<std::int32_t>(object->level) : 0;
        // Owner and level are already set here, so valkyrie_slot_s can still see the level and
        // pass the item over.
        if (facts.level > 3) break;  // she gives nothing for it: no reward asked
        write_valkyrie_reward_name(facts.reward.data(), key, key_length, facts.level,
                                   ends_with_a(name.c_str(), name.length()));
        facts.reward_found = templates != nullptr && templates->find(facts.reward.data()) != nullptr;
        break;
    }
    return facts;
}

// The facts of the last templates asked, valid for one stamp of the
// templates (none are kept without a stamp).
struct companion_facts_cache_s {
    std::uint64_t stamp = 0;
    std::array<companion_facts_s, 8> entries{};
    std::size_t next = 0;
};
companion_facts_cache_s g_companion_facts;

}  // namespace

// Answers for each worn companion from the cache where it can, and describes the rest. The entries
// are keyed by the template's address alone, so they must go when the templates' stamp changes:
// the same address could then hold another item.
companion_facts_t companion_facts(const companion_items_t& worn) {
    companion_facts_t out{};
    const item_template_if_c* templates = item_templates();
    const std::uint64_t stamp = templates != nullptr ? templates->change_stamp() : 0;
    companion_facts_cache_s& cache = g_companion_facts;
    // A stamp of 0 means that changes can't be detected: the cache is emptied on each such call,
    // and nothing is stored further down.
    if (cache.stamp != stamp || stamp == 0) cache = companion_facts_cache_s{stamp};
    for (std::size_t i = 0; i < worn.size(); ++i) {
        const item_builder_c* item = worn[i];
        if (item == nullptr) continue;
        const companion_facts_s* known = nullptr;
        for (const companion_facts_s& entry : cache.entries)
            if (entry.item == item) {
                known = &entry;
                break;
            }
        if (known != nullptr) {
            out[i] = *known;
            continue;
        }
        out[i] = describe_companion(item, templates);
        if (stamp == 0) continue;
        cache.entries[cache.next] = out[i];
        // The eight entries are filled in a ring: after entry 7 comes 0 again, and the oldest
        // facts are overwritten.
        cache.next = (cache.next + 1) % cache.entries.size();
    }
    return out;
}

// Takes the first worn companion that belongs to this valkyrie and is of level 3 or lower; one of
// a higher level is passed over and the search goes on. With an index out of range or no match,
// slot, level and reward keep their defaults and only index and name are set.
valkyrie_slot_s::valkyrie_slot_s(std::int32_t index_in, const companion_facts_t& worn, std::u16string name_in)
    : index(index_in), name(std::move(name_in)) {
    if (index < 0 || static_cast<std::size_t>(index) >= kValkyries.size()) return;
    constexpr const char* kSlots[] = {"wife0", "wife1", "wife2", "wife3", "wife4"};
    for (std::size_t i = 0; i < worn.size(); ++i) {
        const companion_facts_s& facts = worn[i];
        if (facts.item == nullptr || facts.owner != index || facts.level > 3) continue;
        // The position in worn is the number of the companion slot, as companion_items filled it,
        // so the same i names the slot.
        slot = kSlots[i];
        level = facts.level;
        reward = facts.reward;
        found = facts.reward_found;
        return;
    }
}

item_sacrifice_s sacrifice_info(const item_builder_c* item, std::int32_t id, const std::string& slot,
                                bool from_rucksack) {
    item_sacrifice_s info;
    const std::uint32_t props = props_of(item);
    // Places in info.bits don't follow the order of the property bits: property bit 18 lands in
    // bits[5] and bit 19 in bits[2]. Code that reads the record has to keep to this order.
    constexpr int kBits[9] = {16, 17, 19, 21, 22, 18, 20, 23, 24};
    for (std::size_t i = 0; i < info.bits.size(); ++i) info.bits[i] = (props >> kBits[i]) & 1u;
    info.slot = slot;
    info.from_rucksack = from_rucksack;
    info.item = item;
    info.id = id;
    return info;
}

}  // namespace hero_inventory

// Generates the template's members for this form type here, which needs the complete type and so
// the include of form_building.h.
template class hero_processing_c<game_form_building_c>;
