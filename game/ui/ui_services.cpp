// Small services of the game UI: closing forms by mode bits, the readers of
// rule-table texts (four floats split at "|", a number pair), the objects
// watching for a location switch, and the walk over a location's bytemap.
#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/form_processing.h"
#include "game/ui/ui_game.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/ui_text.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/army/item_effects.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"
#include "game/location/game_location.h"
#include "game/logic/lu_storage.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <cstring>

// Moves the forms into two lists, those whose mode word shares a bit with the mask and the rest. A
// mask of 0 closes nothing. While the UI is being torn down the call does nothing, so the form
// list is left to that path.
void UI_Game_c::close_forms_with_mode(std::uint32_t mask) {
    if ((flags() & kTearingDown) != 0) return;
    std::vector<std::unique_ptr<game_form_c>> kept;
    std::vector<std::unique_ptr<game_form_c>> doomed;
    for (auto& f : forms_) ((f->mode_word & mask) != 0 ? doomed : kept).push_back(std::move(f));
    // The member list holds only the surviving forms before the first doomed one is destroyed, so
    // a form destructor that looks at the list finds no half-moved entries. The doomed forms then
    // go from last to first, and the form mode is recomputed once they are gone.
    forms_ = std::move(kept);
    forget_active_form();
    while (!doomed.empty()) doomed.pop_back();
    recompute_form_mode();
}

// A null name and a variable that does not exist both read as 0.0, so a caller cannot tell them
// from a stored zero.
float UI_Game_c::get_game_var_float(const char* name) {
    const servlib::storage_item_base_c* item = name != nullptr ? game_vars().find_item(name) : nullptr;
    return item != nullptr ? item->get_float() : 0.0f;
}

game_form_c* UI_Game_c::open_form_with_text(const char* key, const std::u16string& text) {
    // The narrowed text is a temporary that lives only until open_form returns, so the pointer
    // must not be kept beyond the call.
    return open_form(nullptr, 0, key, ui_shell::narrow(text).c_str(), 0, 0);
}

std::u16string UI_Game_c::army_strength_label(std::int32_t leadership, logic_unit_c* unit) {
    return army_relative_strength_text(leadership, unit);
}

// Works only while the current map form is also the top form, with a session running and a unit
// found under the id. Each failed condition returns false before the map is touched.
bool UI_Game_c::show_army_info(const char* unit_id) {
    game_form_map_c* map = game_form_map_c::current();
    if (map == nullptr || get_top_form() != map || unit_id == nullptr || g_core == nullptr || !g_core->session)
        return false;
    lu_storage_c* units = g_core->session->units();
    logic_unit_c* unit = units != nullptr ? units->find_by_id(unit_id, true) : nullptr;
    if (unit == nullptr) return false;
    map->show_army_info(unit, false);
    return true;
}

// After the base class lock, brings the hero to a stop: the current path segment is finished, the
// walking brains are marked as finished and the turning speed is set to zero. Without a hero atom
// or a client only the base lock takes place.
void UI_Game_c::lock_for_scenario() {
    game_ui_port_c::lock_for_scenario();
    auto* hero_atom = g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr;
    client_base_c* base = hero_atom != nullptr ? hero_atom->client() : nullptr;
    client_c* client = base != nullptr ? base->as_client() : nullptr;
    if (client == nullptr) return;
    // Aboard, it is the boat that moves, so the boat is stopped in place of the hero. A null boat
    // fails the cast below and reaches FatalError as well.
    if ((client->flags & CLIENT_ABOARD) != 0) {
        auto* hero = dynamic_cast<client_hero_c*>(client);
        if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client = hero->get_boat();
    }
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    walker->finish_segment(0, true);
    // Only the two brain types that move along a way are flagged. They stay linked in the list, so
    // the walk along next is not disturbed.
    for (brain_c* b = walker->brains; b != nullptr; b = b->next)
        if (b->type == BRAIN_WAY_WALK || b->type == BRAIN_FOLLOW_PATH) b->flags |= BRAIN_FINISHED;
    walker->set_turn_speed(0.0f);
}

void UI_Game_c::tick_objects() {
    game_location_c* where = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    if (where == nullptr) return;
    // In an arena the item effect timers stand still, while the new item step below runs in every
    // location.
    if ((where->flags & LOCATION_ARENA) == 0) item_effects_timer_step(*this, static_cast<float>(g_core->frame_dt));
    item_effects_new_item_step(*this);
}

namespace ui_services_impl {

// A decimal number: an optional leading "-", digits and one "."; reading
// stops at the first other character.
float read_decimal(const char16_t* p, const char16_t* end) {
    bool negative = false;
    if (p < end && *p == u'-') {
        negative = true;
        ++p;
    }
    // A scale of 0 means that no point has been seen yet. Digits then shift the value by ten;
    // after the point each digit is weighted by a scale that shrinks tenfold. "-12.5" gives 1, 12,
    // then 12 + 5 * 0.1, and the sign is applied at the end.
    double value = 0.0, scale = 0.0;
    for (; p < end; ++p) {
        if (*p >= u'0' && *p <= u'9') {
            if (scale == 0.0) {
                value = value * 10.0 + (*p - u'0');
            } else {
                value += (*p - u'0') * scale;
                scale *= 0.1;
            }
        } else if (*p == u'.' && scale == 0.0) {
            // A second point finds the scale already set and ends the reading, so "1.2.3" gives
            // 1.2.
            scale = 0.1;
        } else {
            break;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

// An unsigned decimal of the whole piece; false when the piece is empty or
// holds anything but digits (or overflows 32 bits).
bool read_unsigned(const char16_t* p, const char16_t* end, std::uint32_t& out) {
    if (p == end) return false;
    std::uint64_t v = 0;
    for (; p < end; ++p) {
        if (*p < u'0' || *p > u'9') return false;
        v = v * 10 + static_cast<std::uint64_t>(*p - u'0');
        // Checked after each digit, so the 64-bit value never exceeds ten times the 32-bit maximum
        // plus 9 and cannot wrap. On failure out keeps its old value, which is why the caller puts
        // in the default itself.
        if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace ui_services_impl

// Pieces that are empty or missing keep the 1.0 set first. "0.5||2" gives 0.5, 1, 2, 1: the second
// piece is empty and the text ends after the third. Text after a fourth bar is ignored.
void UI_Game_c::parse_four_floats(const std::u16string& text, float (&out)[4]) {
    for (float& f : out) f = 1.0f;
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        const char16_t* bar = std::find(p, end, u'|');
        if (bar != p) out[i] = ui_services_impl::read_decimal(p, bar);
        if (bar == end) break;
        p = bar + 1;
    }
}

// Splits at the first character found in separators, and each half falls back to its own default.
// With "-" as separator, "12-40" gives 12 and 40, "12" gives 12 and the second default, and
// "1-2-3" gives 1 and the second default, as "2-3" is not all digits. Null separators make the
// whole text the first number.
void UI_Game_c::parse_number_pair(const std::u16string& text, std::uint32_t& first, std::uint32_t& second,
                                  const char16_t* separators, std::uint32_t first_default,
                                  std::uint32_t second_default) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    const char16_t* cut = end;
    if (separators != nullptr)
        cut = std::find_if(p, end, [separators](char16_t c) {
            for (const char16_t* s = separators; *s != 0; ++s)
                if (*s == c) return true;
            return false;
        });
    if (!ui_services_impl::read_unsigned(p, cut, first)) first = first_default;
    // The test for the end comes first, because without a separator cut + 1 would lie beyond the
    // text.
    if (cut == end || !ui_services_impl::read_unsigned(cut + 1, end, second)) second = second_default;
}

// ---- watched objects ----------------------------------------------------------------------

void UI_Game_c::add_location_switch_listener(servlib::timer_subscriber_c* listener) {
    // A listener added twice is entered twice and is told twice at the next switch.
    if (listener != nullptr) watched_.emplace_back(listener);
}

// Each entry serves for one switch: the list is emptied here, and a listener that wants to hear of
// the next switch has to add itself again.
void UI_Game_c::notify_watched_objects() {
    // Taken out first: a listener may watch again for the next switch.
    std::list<servlib::hook_s> told;
    told.swap(watched_);
    // Entries added during the calls go to the member list, so this loop neither meets them nor
    // has its iterators disturbed. An entry whose target is null is skipped.
    for (servlib::hook_s& hook : told)
        if (auto* object = static_cast<servlib::timer_subscriber_c*>(hook.target)) object->on_timer(4);
}

// ---- location bytemap ------------------------------------------------------------------------

bool UI_Game_c::walk_location_bytemap(const servlib::storage_folder_c& data, bytemap_cell_fn cell, void* context) {
    // The default of -1 lets a missing size fail the same test as a negative one.
    const std::int32_t szx = data.get_int("szx", -1);
    const std::int32_t szy = data.get_int("szy", -1);
    if (szx < 0 || szy < 0) return false;
    const servlib::storage_item_base_c* item = data.find_item("bytemap");
    // The kind is tested before the cast, since only a file item has the raw data read below.
    const auto* file = item != nullptr && item->kind() == servlib::storage_kind_file
                           ? static_cast<const servlib::storage_file_c*>(item)
                           : nullptr;
    if (file == nullptr) return false;
    // Each side is below 2^35: their product is compared by division first,
    // so hostile sizes never overflow.
    const std::uint64_t rows = 16 * static_cast<std::uint64_t>(szy);
    const std::uint64_t columns = 16 * static_cast<std::uint64_t>(szx);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(file->get_data(size));
    // An empty map (one side 0) matches only an empty item and has no cell
    // to walk: the other side may still be huge.
    if (rows == 0 || columns == 0) return size == 0;
    // The size has to match exactly: szx 2 and szy 3 make 48 rows of 32 columns, so 1536 bytes are
    // required, and the cell at row 1, column 0 is byte 32.
    if (columns > size / rows || rows * columns != size || bytes == nullptr) return false;
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t c = 0; c < columns; ++c)
            if (cell != nullptr)
                cell(context, static_cast<std::int32_t>(r), static_cast<std::int32_t>(c),
                     bytes[static_cast<std::size_t>(r * columns + c)]);
    return true;
}

void UI_Game_c::refresh_army_slots() {
    // Notifies the slots in pairs: 1 and 2, 3 and 4, 5 and 6, 7 and 8.
    for (std::int32_t slot = 1; slot <= 7; slot += 2) common_hero_army_c::notify_all(slot, slot + 1);
}
