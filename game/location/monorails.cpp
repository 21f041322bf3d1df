/*
 * Loads a network of stations and the routes between them, turns each route into a smooth curve
 * measured by length, and places, sends, removes, saves and restores the platforms that use it.
 * Routes name stations by index, so stations are read first and unreadable ones leave null slots
 * that keep the numbering. A route must be loaded, then built from its stations' way points,
 * before place_at can turn a travelled distance into a position and an orientation. Each station's
 * flag word says whether it is occupied or awaited; placing tests it, removal clears it, and
 * saving and restoring carry it over.
 */
#include "game/location/monorails.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/atom_registry.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/numbered_folders.h"

namespace {

// The standard 7-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double kMonorailGaussNodes[7] = {0.0,
                                           0.4058451513773971669066064,
                                           -0.4058451513773971669066064,
                                           0.7415311855993944398638648,
                                           -0.7415311855993944398638648,
                                           0.9491079123427585245261897,
                                           -0.9491079123427585245261897};
// Entry i belongs to node i of the table above, so both tables must keep the same order. The
// weights add up to 2, the width of [-1, 1].
constexpr double kMonorailGaussWeights[7] = {0.4179591836734693877551020, 0.3818300505051189449503698,
                                             0.3818300505051189449503698, 0.2797053914892766679014678,
                                             0.2797053914892766679014678, 0.1294849661688696932706114,
                                             0.1294849661688696932706114};
constexpr double kMonorailTolerance = 0.0001;
constexpr double kMonorailRounding = 1e-12;
// The first call runs at depth 1, so an interval is halved at most 20 times in a row before its
// sum is accepted as it is.
constexpr int kMonorailMaxDepth = 20;

const servlib::storage_file_c* monorail_binary(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return nullptr;
    return static_cast<const servlib::storage_file_c*>(item);
}

bool monorail_text(const servlib::storage_folder_c& folder, const char* name, servlib::str_c* out) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    if (item == nullptr || item->kind() != servlib::storage_kind_str) return false;
    *out = item->get_str();
    return true;
}

std::unique_ptr<monorail_station_s> monorail_read_station(const servlib::storage_folder_c& folder,
                                                          location_monorails_c* network) {
    auto station = std::make_unique<monorail_station_s>();
    if (!monorail_text(folder, "StationName", &station->name)) return nullptr;
    if (!monorail_text(folder, "PlatformType", &station->platform_type)) return nullptr;
    const servlib::storage_file_c* way_point = monorail_binary(folder, "WayPoint");
    // The bytes are copied straight into the struct, so the size must match exactly; with a
    // shorter file the copy would read past its end.
    if (way_point == nullptr || way_point->size() != sizeof(monorail_way_point_s)) return nullptr;
    std::uint32_t size = 0;
    std::memcpy(&station->way_point, way_point->get_data(size), sizeof(monorail_way_point_s));
    monorail_text(folder, "DefState", &station->default_state);
    station->network = network;
    return station;
}

}  // namespace

// ---- segment --------------------------------------------------------------------------

void monorail_segment_s::set_points(const monorail_way_point_s& a, const monorail_way_point_s& b,
                                    const monorail_way_point_s& cp, const monorail_way_point_s& d) {
    // Builds a Catmull-Rom cubic for each component, running from b at t = 0 to cp at t = 1, while
    // a and d only shape the slopes. For the values 0, 10, 20 and 30 the coefficients are 10, 10,
    // 0 and 0: an even run from 10 to 20.
    for (int i = 0; i < 4; ++i) {
        const float pa = a.position[i], pb = b.position[i], pc = cp.position[i], pd = d.position[i];
        c[0][i] = pb;
        // The slope at the start is half of cp - a, and the one at the end works out as half of d
        // - b. The next segment starts with that same slope, so the route has no kink at a
        // station.
        c[1][i] = 0.5f * (pc - pa);
        c[2][i] = 0.5f * (2.0f * pa - 5.0f * pb + 4.0f * pc - pd);
        c[3][i] = 0.5f * (-pa + 3.0f * pb - 3.0f * pc + pd);
    }
    start_orientation = b.orientation;
    end_orientation = cp.orientation;
}

void monorail_segment_s::position_at(float t, float out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = c[0][i] + t * (c[1][i] + t * (c[2][i] + t * c[3][i]));
}

double monorail_segment_s::speed_at(double t) const {
    double sum = 0.0;
    // Only the first three components count towards the length; position_at still interpolates the
    // fourth.
    for (int i = 0; i < 3; ++i) {
        const double d = c[1][i] + 2.0 * t * c[2][i] + 3.0 * t * t * c[3][i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

namespace {

double monorail_gauss(const monorail_segment_s& s, double a, double b) {
    // Moves the nodes from [-1, 1] onto [a, b], and the final factor half corrects for the changed
    // width. A constant speed of 8 from 0 to 0.125 gives 2 * 8 * 0.0625 = 1, the exact length.
    const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
    double sum = 0.0;
    for (int i = 0; i < 7; ++i) sum += kMonorailGaussWeights[i] * s.speed_at(mid + half * kMonorailGaussNodes[i]);
    return sum * half;
}

double monorail_refine(const monorail_segment_s& s, double a, double b, double whole, int depth) {
    const double mid = 0.5 * (a + b);
    const double left = monorail_gauss(s, a, mid), right = monorail_gauss(s, mid, b);
    // Halves that agree within 0.0001, or within the rounding of a double
    // (far-flung way points never come within 0.0001), end the refinement;
    // so does a non-finite estimate, which can never agree.
    const double sum = left + right, diff = std::fabs(sum - whole);
    // The first test is written as "not greater" because it is then true for a NaN difference,
    // where "less or equal" would be false and recurse on down to the depth limit. An infinite sum
    // stops through one of the first two tests.
    if (!(diff > kMonorailTolerance) || diff <= kMonorailRounding * std::fabs(sum) || depth >= kMonorailMaxDepth)
        return sum;
    return monorail_refine(s, a, mid, left, depth + 1) + monorail_refine(s, mid, b, right, depth + 1);
}

}  // namespace

double monorail_segment_s::arc_length(double a, double b) const {
    return monorail_refine(*this, a, b, monorail_gauss(*this, a, b), 1);
}

void monorail_segment_s::measure() {
    total = 0.0;
    // The curve parameter is cut into equal ranges and the length of each is kept, so that
    // place_at can find the range holding a distance without integrating again. The coefficients
    // must be set before this runs.
    for (int k = 0; k < kIntervals; ++k) {
        partial[k] = arc_length(static_cast<double>(k) / kIntervals, static_cast<double>(k + 1) / kIntervals);
        total += partial[k];
    }
}

// ---- route ----------------------------------------------------------------------------

bool monorail_route_c::load(const servlib::storage_folder_c& folder) {
    if (!monorail_text(folder, "RouteName", &name_)) return false;
    indexes_.clear();
    const std::int32_t k = folder.get_int("IndexesCount", 0);
    const servlib::storage_file_c* data = monorail_binary(folder, "Indexes");
    // The file must hold exactly four bytes per index. The product is taken in 64 bits, since in
    // 32 bits a count of 1073741825 would wrap to 4 and match a 4-byte file. On a mismatch the
    // route still loads, but without indexes, and build returns false.
    if (k > 0 && data != nullptr && static_cast<std::uint64_t>(data->size()) == 4ull * static_cast<std::uint64_t>(k)) {
        indexes_.resize(static_cast<std::size_t>(k));
        std::uint32_t size = 0;
        std::memcpy(indexes_.data(), data->get_data(size), indexes_.size() * 4);
    }
    segments_.clear();
    length_stale_ = true;
    needs_build_ = true;
    return true;
}

bool monorail_route_c::build() {
    // Building is tried once per load: after a failure, later calls come back here without another
    // attempt until load sets the mark again.
    if (!needs_build_) return is_built();
    needs_build_ = false;
    const std::int32_t k = static_cast<std::int32_t>(indexes_.size());
    if (k < 2 || network_ == nullptr) return false;
    // Every index must name a station that was read: an empty entry or one
    // past the array has no way point to run through.
    std::vector<const monorail_way_point_s*> points(static_cast<std::size_t>(k));
    for (std::int32_t i = 0; i < k; ++i) {
        const monorail_station_s* station = network_->station(indexes_[static_cast<std::size_t>(i)]);
        if (station == nullptr) return false;
        points[static_cast<std::size_t>(i)] = &station->way_point;
    }
    // Clamping repeats the end way points where a segment has no neighbour. With three stations
    // the first segment asks for points -1, 0, 1 and 2 and gets 0, 0, 1 and 2.
    const auto at = [&](std::int32_t j) { return points[static_cast<std::size_t>(std::clamp(j, 0, k - 1))]; };
    segments_.resize(static_cast<std::size_t>(k - 1));
    for (std::int32_t s = 1; s < k; ++s) {
        monorail_segment_s& segment = segments_[static_cast<std::size_t>(s - 1)];
        segment.set_points(*at(s - 2), *at(s - 1), *at(s), *at(s + 1));
        segment.measure();
    }
    // A call to length before the build has cached 0, so the sum must be marked for another count
    // now that segments exist.
    length_stale_ = true;
    return true;
}

double monorail_route_c::length() {
    if (length_stale_) {
        length_ = 0.0;
        for (const monorail_segment_s& s : segments_) length_ += s.total;
        length_stale_ = false;
    }
    return length_;
}

// d is a distance from the route's first station, not a curve parameter. Values outside the route
// are held at its ends, and false means that no segment exists and the outputs were not written.
bool monorail_route_c::place_at(double d, float position[4], platform::D3DXQUATERNION* orientation) {
    if (segments_.empty()) return false;
    if (d <= 0.0) {
        const monorail_segment_s& first = segments_.front();
        first.position_at(0.0f, position);
        *orientation = first.start_orientation;
        return true;
    }
    if (d >= length()) {
        const monorail_segment_s& last = segments_.back();
        last.position_at(1.0f, position);
        *orientation = last.end_orientation;
        return true;
    }
    // Rounding may carry the walks past the last segment or interval: they
    // stop at the last one and t is kept within 0..1.
    std::size_t s = 0;
    while (s + 1 < segments_.size() && d >= segments_[s].total) d -= segments_[s++].total;
    // d is now the distance into this segment: with segment totals of 40 and 60, a distance of 70
    // leaves 30 in the second.
    const monorail_segment_s& segment = segments_[s];
    // Kept before the next walk reduces d again, because the orientation follows the share of the
    // whole segment and not that of one interval.
    const double along = d;
    int k = 0;
    while (k + 1 < monorail_segment_s::kIntervals && d >= segment.partial[k]) d -= segment.partial[k++];
    // Within an interval the distance is taken as proportional to t. An interval of zero length,
    // as between coinciding way points, counts as 0 to avoid the division.
    const double step = segment.partial[k] > 0.0 ? d / segment.partial[k] : 0.0;
    const float t = static_cast<float>(std::clamp((k + step) / monorail_segment_s::kIntervals, 0.0, 1.0));
    segment.position_at(t, position);
    const float f =
        segment.total > 0.0 ? static_cast<float>(std::clamp(along / segment.total, 0.0, 1.0)) : 0.0f;
    // The turn follows the distance and not t, so it is even along the segment: 30 of 60 travelled
    // gives f = 0.5, halfway between the two orientations.
    platform::D3DXQuaternionSlerp(orientation, &segment.start_orientation, &segment.end_orientation, f);
    return true;
}

// ---- network --------------------------------------------------------------------------

void location_monorails_c::clear() {
    routes_.clear();
    stations_.clear();
}

void location_monorails_c::load(const servlib::storage_folder_c& folder) {
    clear();
    const servlib::storage_folder_c* stations = folder.find_folder("Stations");
    if (stations == nullptr) return;
    // A damaged count reads no further than the last entry present; the
    // entries past it would all be empty.
    const std::uint32_t station_limit =
        numbered_folder_limit(*stations, "", static_cast<std::uint64_t>(std::max(stations->get_int("StationsCount", 0), 0)));
    for (std::uint32_t i = 0; i < station_limit; ++i) {
        const servlib::storage_folder_c* entry = stations->find_folder(std::to_string(i).c_str());
        // A missing or unreadable entry still takes a slot, because routes name stations by
        // position. Dropping entry 1 of three would make station 2 answer as station 1.
        stations_.push_back(entry != nullptr ? monorail_read_station(*entry, this) : nullptr);
    }
    const servlib::storage_folder_c* routes = folder.find_folder("Routes");
    if (routes == nullptr) return;
    // A negative count is raised to 0 before the cast to unsigned, which would otherwise turn it
    // into a huge number.
    const std::uint32_t route_limit =
        numbered_folder_limit(*routes, "", static_cast<std::uint64_t>(std::max(routes->get_int("RoutesCount", 0), 0)));
    for (std::uint32_t i = 0; i < route_limit; ++i) {
        const servlib::storage_folder_c* entry = routes->find_folder(std::to_string(i).c_str());
        auto route = std::make_unique<monorail_route_c>(this);
        // A route that cannot be loaded becomes a null slot, so the route numbers stay those of
        // the folder. Every loop over routes_ has to test for null.
        if (entry == nullptr || !route->load(*entry)) route.reset();
        routes_.push_back(std::move(route));
    }
}

monorail_station_s* location_monorails_c::station(std::int32_t index) const {
    if (index < 0 || index >= station_count()) return nullptr;
    return stations_[static_cast<std::size_t>(index)].get();
}

monorail_route_c* location_monorails_c::route(std::int32_t index) const {
    if (index < 0 || index >= route_count()) return nullptr;
    return routes_[static_cast<std::size_t>(index)].get();
}

std::int32_t location_monorails_c::find_station_index(const char* name) const {
    if (name == nullptr || name[0] == '\0') return -1;
    for (std::size_t i = 0; i < stations_.size(); ++i)
        if (stations_[i] != nullptr && std::strcmp(stations_[i]->name.c_str(), name) == 0)
            return static_cast<std::int32_t>(i);
    return -1;
}

monorail_station_s* location_monorails_c::find_station(const char* name) const {
    return station(find_station_index(name));
}

bool location_monorails_c::is_route_end(std::int32_t index) const {
    if (index < 0) return false;
    for (const auto& r : routes_)
        if (r != nullptr && (r->first_station() == index || r->last_station() == index)) return true;
    return false;
}

monorail_route_c* location_monorails_c::find_route(std::int32_t from, std::int32_t to, bool* reverse) const {
    return route(find_route_index(from, to, reverse));
}

// With a target, the first route joining the two stations in either direction wins; a route from 5
// to 2 answers a request from 2 to 5 with reverse set. With a negative target, a route is returned
// only when from is the end of exactly one, so that no choice is left open.
std::int32_t location_monorails_c::find_route_index(std::int32_t from, std::int32_t to, bool* reverse) const {
    if (reverse != nullptr) *reverse = false;
    if (from < 0) return -1;
    const std::int32_t n = route_count();
    if (to >= 0) {
        for (std::int32_t i = 0; i < n; ++i) {
            const monorail_route_c* r = routes_[static_cast<std::size_t>(i)].get();
            if (r == nullptr) continue;
            if (r->first_station() == from && r->last_station() == to) return i;
            if (r->first_station() == to && r->last_station() == from) {
                if (reverse != nullptr) *reverse = true;
                return i;
            }
        }
        return -1;
    }
    std::int32_t found = -1;
    bool found_reverse = false;
    // This counts route ends, not routes. A loop that starts and stops at the same station adds 2,
    // so its direction stays undecided and the search gives -1.
    int ends = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const monorail_route_c* r = routes_[static_cast<std::size_t>(i)].get();
        if (r == nullptr) continue;
        if (r->first_station() == from) {
            ++ends;
            found = i;
            found_reverse = false;
        }
        if (r->last_station() == from) {
            ++ends;
            found = i;
            found_reverse = true;
        }
    }
    if (ends != 1) return -1;
    if (reverse != nullptr) *reverse = found_reverse;
    return found;
}

// ---- platforms -------------------------------------------------------------------------------

namespace monorails_impl {

// The location's platform atoms in list order; another class in the list is
// a fatal fault.
std::vector<atom_platform_c*> platform_atoms(game_location_c* location) {
    // The atoms are gathered before a caller acts on them, so remove_platforms can take atoms out
    // of the location without following kind_next from one already removed.
    std::vector<atom_platform_c*> list;
    if (location == nullptr) return list;
    for (atom_c* a = location->atom_list_head(atom_platform_c::kKind); a != nullptr; a = a->kind_next) {
        auto* platform = dynamic_cast<atom_platform_c*>(a);
        if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        list.push_back(platform);
    }
    return list;
}

bool same_name(const servlib::str_c& a, const char* b) { return std::strcmp(a.c_str(), b != nullptr ? b : "") == 0; }

// The definition a station's platforms are made of, or null.
servlib::storage_folder_c* platform_definition(const monorail_station_s& station) {
    if (g_core == nullptr) return nullptr;
    servlib::storage_folder_c* definition = nullptr;
    if (station.platform_type.length() != 0) definition = g_core->find_atom_data(station.platform_type.c_str());
    if (definition == nullptr) definition = g_core->find_atom_data("raft_platform");
    return definition;
}

}  // namespace monorails_impl

bool location_monorails_c::platform_exists(const char* name) const {
    for (const atom_platform_c* p : monorails_impl::platform_atoms(location_))
        if (monorails_impl::same_name(p->platform_name(), name)) return true;
    return false;
}

// The tests come before the atom is created, so a refusal there adds nothing to the location. When
// put_at_station fails, the atom is already in the location and has to be taken out again.
bool location_monorails_c::place_platform(const char* name, const char* station_name, bool unique) {
    if (name == nullptr || name[0] == '\0' || location_ == nullptr) return false;
    const std::int32_t index = find_station_index(station_name);
    monorail_station_s* at = station(index);
    if (at == nullptr || !is_route_end(index)) return false;
    if (unique && platform_exists(name)) return false;
    // Either flag is enough to refuse: a station that a platform is still travelling to is as
    // unavailable as one where a platform stands.
    if ((at->flags & (MONORAIL_STATION_OCCUPIED | MONORAIL_STATION_AWAITED)) != 0) return false;
    servlib::storage_folder_c* definition = monorails_impl::platform_definition(*at);
    if (definition == nullptr) return false;
    const servlib::storage_folder_c* main = definition->find_folder("main");
    if (main == nullptr || std::strcmp(main->get_str("class").c_str(), atom_kind_name(atom_platform_c::kKind)) != 0)
        return false;
    atom_c* atom = atom_c::create(location_, location_->new_uid(), definition->name(), definition, nullptr, nullptr,
                                  nullptr);
    if (atom == nullptr) return false;
    location_->add_atom(atom, nullptr);
    auto* platform = dynamic_cast<atom_platform_c*>(atom);
    if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (!platform->put_at_station(servlib::str_c(name), index)) {
        location_->remove_atom(atom, true);
        return false;
    }
    platform->start(0);
    return true;
}

bool location_monorails_c::remove_platforms(const char* name, const char* station_name) {
    // With a station, the platforms standing there are removed, narrowed by name if one is given.
    // Without a station the name alone decides, and a null name then matches platforms whose name
    // is empty.
    const bool by_station = station_name != nullptr && station_name[0] != '\0';
    const std::int32_t index = by_station ? find_station_index(station_name) : -1;
    if (by_station && index < 0) return false;
    const bool by_name = name != nullptr && name[0] != '\0';
    bool removed = false;
    for (atom_platform_c* p : monorails_impl::platform_atoms(location_)) {
        if (by_station ? (p->current_station() != index || (by_name && !monorails_impl::same_name(p->platform_name(), name)))
                       : !monorails_impl::same_name(p->platform_name(), name))
            continue;
        // The flags are cleared while the platform can still be asked for its stations. A flag
        // left behind would make place_platform refuse that station afterwards. station returns
        // null for an index outside the network, so a platform without a current or target station
        // needs no separate test.
        if (monorail_station_s* at = station(p->current_station())) at->flags &= ~MONORAIL_STATION_OCCUPIED;
        if (monorail_station_s* to = station(p->trip_target_station())) to->flags &= ~MONORAIL_STATION_AWAITED;
        location_->remove_atom(p, true);
        removed = true;
    }
    return removed;
}

bool location_monorails_c::send_platforms(const char* name, const char* station_name, float speed) {
    const bool to_station = station_name != nullptr && station_name[0] != '\0';
    const std::int32_t target = to_station ? find_station_index(station_name) : -1;
    if (to_station && target < 0) return false;
    bool sent = false;
    for (atom_platform_c* p : monorails_impl::platform_atoms(location_)) {
        if (!monorails_impl::same_name(p->platform_name(), name)) continue;
        if (p->travel_to(target, speed)) {
            sent = true;
            // A named station receives one platform per call: one that cannot travel is passed
            // over for the next of the same name, and the first that sets off ends the search.
            // Without a station every match is tried.
            if (to_station) break;
        }
    }
    return sent;
}

void location_monorails_c::save_state(const char* name, servlib::storage_folder_c& data) {
    auto* folder = new servlib::storage_folder_c(name != nullptr ? name : "");
    data.add(folder);
    if (!stations_.empty()) {
        // Empty slots are written as 0, so word i still means station i when restore_state reads
        // the file back. Three stations make a file of 12 bytes.
        std::vector<std::uint32_t> words(stations_.size(), 0);
        for (std::size_t i = 0; i < stations_.size(); ++i)
            if (stations_[i] != nullptr) words[i] = stations_[i]->flags;
        folder->add(new servlib::storage_file_c("stflags", words.data(), static_cast<std::uint32_t>(words.size() * 4)));
    }
    auto* platforms = new servlib::storage_folder_c("pl");
    folder->add(platforms);
    for (atom_platform_c* p : monorails_impl::platform_atoms(location_)) p->save_state(*platforms, data);
}

namespace monorails_impl {

// The record's name selects the atom definition, and the saved uid is passed on in place of a new
// one, unlike in place_platform.
void restore_platform(game_location_c* location, const servlib::storage_folder_c& record) {
    servlib::storage_folder_c* definition =
        g_core != nullptr ? g_core->find_atom_data(record.name().c_str()) : nullptr;
    if (definition == nullptr || location == nullptr) return;
    atom_c* atom = atom_c::create(location, record.get_uint("uid", 0), definition->name(), definition, nullptr,
                                  nullptr, nullptr);
    if (atom == nullptr) return;
    location->add_atom(atom, nullptr);
    auto* platform = dynamic_cast<atom_platform_c*>(atom);
    if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    platform->restore_state(record);
}

}  // namespace monorails_impl

void location_monorails_c::restore_state(const servlib::storage_folder_c& folder) {
    if (const servlib::storage_file_c* flags = monorail_binary(folder, "stflags")) {
        std::uint32_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(flags->get_data(size));
        // Only whole words with a station to go to are used: a 10-byte file gives two words, and
        // in a network of five stations the last three keep their flags.
        const std::size_t stored = std::min<std::size_t>(size / 4, stations_.size());
        for (std::size_t i = 0; i < stored; ++i) {
            if (stations_[i] == nullptr) continue;
            std::uint32_t word = 0;
            std::memcpy(&word, bytes + i * 4, 4);
            stations_[i]->flags = word;
        }
    }
    // Restored platforms are added to those the location already has; none is removed here.
    if (const servlib::storage_folder_c* platforms = folder.find_folder("pl"))
        for (std::uint32_t i = 0; i < platforms->count(); ++i) {
            const servlib::storage_item_base_c* record = platforms->get(i);
            if (record->kind() == servlib::storage_kind_folder)
                monorails_impl::restore_platform(location_, *static_cast<const servlib::storage_folder_c*>(record));
        }
}
