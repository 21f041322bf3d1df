// The field's zone tables and point queries on the cell tags, the explored
// bytes with their save item, and the blocked-view display bit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/maths/servmath.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_light.h"
#include "game/location/passfield_disc.h"
#include "game/location/passfield.h"

namespace passfield_zones_impl {

// The number before the first '#' (leading digits; none gives 0) and the
// text after it. Values beyond 32 bits saturate, so the caller's range
// check refuses them.
std::uint64_t split_index(const char* value, const char** text) {
    // "12#door" gives 12 and "door", "7" gives 7 and an empty text, and "a#b" gives 0 and "b". The
    // text points into the value, so the value must outlive it.
    const char* hash = std::strchr(value, '#');
    *text = hash != nullptr ? hash + 1 : value + std::strlen(value);
    std::uint64_t n = 0;
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    // Capping at 2^32 on every step keeps n * 10 within 64 bits however many digits follow. With
    // no '#', hash is null and the terminating zero ends the loop, as it is not a digit.
    for (; p != hash && *p >= '0' && *p <= '9'; ++p) n = std::min<std::uint64_t>(n * 10 + std::uint64_t(*p - '0'), 0xFFFFFFFFull + 1);
    return n;
}

// Gives null both past the table's end and for a gap inside it, so callers need one test. The
// table keeps ownership.
template <class T>
T* slot_of(const std::vector<std::unique_ptr<T>>& table, std::uint32_t index) {
    return index < table.size() ? table[index].get() : nullptr;
}

// Growing the table fills skipped indices with null. A later entry with the same index replaces
// and destroys the earlier one. Callers check the index against PASSFIELD_MAX_ZONE_INDEX first,
// which bounds the growth.
template <class T>
void put_slot(std::vector<std::unique_ptr<T>>& table, std::uint32_t index, std::unique_ptr<T> entry) {
    if (index >= table.size()) table.resize(index + 1);
    table[index] = std::move(entry);
}

}  // namespace passfield_zones_impl

using passfield_zones_impl::slot_of;

void passfield_c::report_zone(const char* table, const char* key, std::uint64_t value) const {
    // A field without a landscape or location is reported with an empty location name.
    const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
    DAchtung("Location %s: passability field \"%s\" entry \"%s\": index %llu is above %u; the entry is left out",
             location != nullptr ? location->name.c_str() : "", table, key, static_cast<unsigned long long>(value),
             PASSFIELD_MAX_ZONE_INDEX);
}

void passfield_c::clear_trigger_zones() {
    trigger_zones_.clear();
    trigger_zones_.shrink_to_fit();
    trigger_zones_.reserve(8);
}

// The mix is reset before the zones are destroyed, or it would be left with dangling pointers. An
// empty table has put nothing into the mix, so the mix is left alone.
void passfield_c::clear_lighting_zones() {
    // The world's mix points at the zones' records.
    if (!lighting_zones_.empty()) DevirClearTimeStateMix();
    lighting_zones_.clear();
}

// Replaces all three tables; a missing folder leaves its table empty. The index sits in a
// different place in each: in the subfolder's name for lighting zones, at the front of the item's
// value for trigger zones, and as the whole value for arena tags.
void passfield_c::load_zones(const servlib::storage_folder_c& folder) {
    clear_trigger_zones();
    arena_tags_.clear();
    clear_lighting_zones();
    if (const servlib::storage_folder_c* zones = folder.find_folder("pass_lighting_zones")) {
        for (std::uint32_t i = 0; i < zones->count(); ++i) {
            const servlib::storage_item_base_c* item = zones->get(i);
            // The cast to a folder below relies on this check.
            if (item->kind() != servlib::storage_kind_folder) continue;
            const char* name = nullptr;
            const std::uint64_t index = passfield_zones_impl::split_index(item->name().c_str(), &name);
            if (index > PASSFIELD_MAX_ZONE_INDEX) {
                report_zone("pass_lighting_zones", item->name().c_str(), index);
                continue;
            }
            auto zone = std::make_unique<location_light_c>(name);
            zone->load(*static_cast<const servlib::storage_folder_c*>(item));
            passfield_zones_impl::put_slot(lighting_zones_, static_cast<std::uint32_t>(index), std::move(zone));
        }
    }
    if (const servlib::storage_folder_c* zones = folder.find_folder("pass_trigger_zones")) {
        for (std::uint32_t i = 0; i < zones->count(); ++i) {
            const servlib::storage_item_base_c* item = zones->get(i);
            if (item->kind() == servlib::storage_kind_folder) continue;
            // This local copy keeps the text pointer valid until the zone has taken its own
            // string.
            const servlib::str_c value = item->get_str();
            const char* text = nullptr;
            const std::uint64_t index = passfield_zones_impl::split_index(value.c_str(), &text);
            if (index > PASSFIELD_MAX_ZONE_INDEX) {
                report_zone("pass_trigger_zones", item->name().c_str(), index);
                continue;
            }
            auto zone = std::make_unique<passfield_trigger_zone_s>();
            zone->name = item->name();
            zone->text = servlib::str_c(text);
            passfield_zones_impl::put_slot(trigger_zones_, static_cast<std::uint32_t>(index), std::move(zone));
        }
    }
    if (const servlib::storage_folder_c* tags = folder.find_folder("pass_arena_tags")) {
        for (std::uint32_t i = 0; i < tags->count(); ++i) {
            const servlib::storage_item_base_c* item = tags->get(i);
            if (item->kind() == servlib::storage_kind_folder) continue;
            const std::uint32_t index = item->get_uint();
            if (index > PASSFIELD_MAX_ZONE_INDEX) {
                report_zone("pass_arena_tags", item->name().c_str(), index);
                continue;
            }
            passfield_zones_impl::put_slot(arena_tags_, index, std::make_unique<servlib::str_c>(item->name()));
        }
    }
}

const passfield_trigger_zone_s* passfield_c::trigger_zone(std::uint32_t index) const {
    return slot_of(trigger_zones_, index);
}

location_light_c* passfield_c::lighting_zone(std::uint32_t index) const { return slot_of(lighting_zones_, index); }

// Weights each lighting zone by the area its cells cover inside the view disc, then passes the
// shares to the world's light mix. It also stamps the centre as explored, even when the field has
// no lighting zones.
void passfield_c::update_view(float radius, passfield_point_s centre) {
    stamp_explored(centre);
    // Cleared before every early return, so a view that meets no zone does not keep the last
    // call's mix.
    DevirClearTimeStateMix();
    if (lighting_zones_.empty()) return;
    // The serial marks zones already met in this call. Before it would overflow, all marks go to
    // -1 so that the restarted count cannot match an old one.
    if (view_serial_ == INT32_MAX) {
        for (const auto& zone : lighting_zones_)
            if (zone != nullptr) zone->zone_frame = -1;
        view_serial_ = 0;
    }
    const std::int32_t serial = ++view_serial_;
    const double cx = centre.x, cz = centre.z, r = radius;
    double total = 0.0, base = 0.0;
    location_light_c* first = nullptr;
    // Points at the place where the next zone is to be hung, so the first zone and later ones are
    // appended alike, in the order met.
    location_light_c** link = &first;
    visit_disc(cx, cz, r, [&](const passfield_cell_s& c) {
        // Cells are unit squares centred on whole coordinates. A cell the disc merely touches adds
        // no area.
        const double w = servlib::rect_circle_area(c.x - 0.5, c.y - 0.5, c.x + 0.5, c.y + 0.5, cx, cz, r);
        total += w;
        location_light_c* zone = slot_of(lighting_zones_, c.tags[3]);
        if (zone == nullptr) {
            // Area whose tag names no zone counts towards the base light.
            base += w;
        } else if (zone->zone_frame != serial) {
            // The first cell met sets the weight instead of adding to it, since the record still
            // holds the share from an earlier call.
            zone->zone_frame = serial;
            zone->record.weight = static_cast<float>(w);
            zone->next_zone = nullptr;
            *link = zone;
            link = &zone->next_zone;
        } else {
            zone->record.weight += static_cast<float>(w);
        }
        return true;
    });
    // Less than one cell's area in view, or practically no zone area, leaves the mix cleared. This
    // also keeps a zero total out of the divisions below.
    if (total < 1.0 || std::abs(total - base) < 0.001) return;
    // The shares add up to 1, apart from rounding: with a total of 50, a base of 30 and zones of
    // 15 and 5, they are 0.6, 0.3 and 0.1.
    DevirSetTimeStateWeight(static_cast<float>(base / total));
    for (location_light_c* zone = first; zone != nullptr; zone = zone->next_zone) {
        zone->record.weight = static_cast<float>(zone->record.weight / total);
        DevirMixTimeState(&zone->record);
    }
}

// On failure the result is left untouched, which is why get_zone_info empties its strings
// beforehand.
bool passfield_c::get_trigger_zone_text(std::uint32_t index, servlib::str_c& result) const {
    const passfield_trigger_zone_s* zone = slot_of(trigger_zones_, index);
    if (zone == nullptr) return false;
    result = zone->text;
    return true;
}

bool passfield_c::get_arena_tag(std::uint32_t index, servlib::str_c& result) const {
    const servlib::str_c* tag = slot_of(arena_tags_, index);
    if (tag == nullptr) return false;
    result = *tag;
    return true;
}

void passfield_c::get_zone_info(passfield_point_s point, passfield_zone_info_s& result) const {
    // Defaults come first, so a point with no cell gives empty strings and code 255.
    result.trigger_text = servlib::str_c();
    result.arena_tag = servlib::str_c();
    result.code = 255;
    const passfield_cell_s* c = cell_nearest(point.x, point.z);
    if (c == nullptr) return;
    // Each tag has its own use: 0 picks the trigger zone, 1 is the code itself, 2 picks the arena
    // tag, and 3 picks the lighting zone in update_view.
    get_trigger_zone_text(c->tags[0], result.trigger_text);
    get_arena_tag(c->tags[2], result.arena_tag);
    result.code = c->tags[1];
}

// ---- explored bytes ----

std::uint8_t passfield_c::explored_at(std::int32_t x, std::int32_t y) const {
    // Outside the field reads the same as a cell that was never stamped.
    if (x < 0 || y < 0 || x >= szx_ || y >= szy_) return 255;
    // Rows here are szx_ bytes apart, unlike cells_, whose rows are pitch_ apart.
    return explored_[static_cast<std::size_t>(y) * szx_ + x];
}

// Lowers each byte to the distance from the point in whole cells, so a byte holds the nearest
// approach since the last reset or load. A stamp at (10, 10) gives cell (13, 14) the value 5, and
// a later stamp 9 cells away leaves it at 5.
void passfield_c::stamp_explored(passfield_point_s point) {
    if (!(std::isfinite(point.x) && std::isfinite(point.z))) return;
    // Far points saturate at 255 anyway; clamping keeps the squares finite.
    const float px = std::clamp(point.x, -1024.0f, 1536.0f);
    const float pz = std::clamp(point.z, -1024.0f, 1536.0f);
    const std::int32_t width = szx_;
    // Rounds down to a multiple of four: a width of 18 gives 16, and the last loop handles cells
    // 16 and 17.
    const std::int32_t whole = width & ~3;
    for (std::int32_t j = 0; j < szy_; ++j) {
        const float dz = static_cast<float>(j) - pz;
        const float dz2 = dz * dz;
        std::uint8_t* row = explored_.data() + static_cast<std::size_t>(j) * width;
        // Four cells a step (the compiler keeps them in one vector); a
        // width that is no multiple of four ends cell by cell.
        for (std::int32_t i = 0; i < whole; i += 4) {
            for (std::int32_t k = 0; k < 4; ++k) {
                const float dx = static_cast<float>(i + k) - px;
                // The cap has to come before the conversion, as a larger distance would not fit
                // the byte. The conversion then drops the fraction, so 7.9 becomes 7.
                const float d = std::min(std::sqrt(dx * dx + dz2), 255.0f);
                const auto b = static_cast<std::uint8_t>(static_cast<std::int32_t>(d));
                row[i + k] = std::min(row[i + k], b);
            }
        }
        for (std::int32_t i = whole; i < width; ++i) {
            const float dx = static_cast<float>(i) - px;
            const float d = std::min(std::sqrt(dx * dx + dz2), 255.0f);
            const auto b = static_cast<std::uint8_t>(static_cast<std::int32_t>(d));
            row[i] = std::min(row[i], b);
        }
    }
}

// Stamps can only lower a byte, so the starting value has to be the highest one.
void passfield_c::reset_explored() { std::fill(explored_.begin(), explored_.end(), std::uint8_t{255}); }

void passfield_c::load_explored(const servlib::storage_folder_c& folder) {
    // Done first, so that a missing item, one of the wrong kind or one of the wrong size leaves
    // the whole field unexplored.
    reset_explored();
    const servlib::storage_item_base_c* item = folder.find_item("bytemap");
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return;
    std::uint32_t size = 0;
    const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
    if (data == nullptr || size != explored_.size()) return;
    std::memcpy(explored_.data(), data, size);
}

void passfield_c::save_explored(servlib::storage_folder_c& folder) const {
    // The sizes are saved in tiles while the byte map has one byte per cell. Without a landscape
    // they are worked out from the cell counts.
    const std::int32_t tiles_x = landscape_ != nullptr ? landscape_->size_x() : szx_ / LANDSCAPE_TILE_CELLS;
    const std::int32_t tiles_z = landscape_ != nullptr ? landscape_->size_y() : szy_ / LANDSCAPE_TILE_CELLS;
    folder.add(new servlib::storage_file_c("bytemap", explored_.data(), static_cast<std::uint32_t>(explored_.size())));
    folder.add(new servlib::storage_int_c("szx", tiles_x));
    folder.add(new servlib::storage_int_c("szy", tiles_z));
}

// ---- blocked display ----

void passfield_c::update_blocked_view(colshape_object_c* object) {
    // Tests every cell at its centre, so the bits describe this one object until the next call. A
    // null object clears the bit everywhere.
    for (std::int32_t j = 0; j < szy_; ++j)
        for (std::int32_t i = 0; i < szx_; ++i) {
            passfield_cell_s& c = cells_[static_cast<std::size_t>(j) * pitch_ + i];
            const bool blocked =
                object != nullptr &&
                is_blocked_at({static_cast<float>(i), static_cast<float>(j)}, *object, nullptr);
            // Changes only the view bit; the cell's other flags are kept.
            c.flags = blocked ? (c.flags | PASSCELL_VIEW_BLOCKED) : (c.flags & ~PASSCELL_VIEW_BLOCKED);
        }
}
