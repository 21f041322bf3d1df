#include "game/location/monorails.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/servlib/storage/storage.h"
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
constexpr double kMonorailGaussWeights[7] = {0.4179591836734693877551020, 0.3818300505051189449503698,
                                             0.3818300505051189449503698, 0.2797053914892766679014678,
                                             0.2797053914892766679014678, 0.1294849661688696932706114,
                                             0.1294849661688696932706114};
constexpr double kMonorailTolerance = 0.0001;
constexpr double kMonorailRounding = 1e-12;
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
    for (int i = 0; i < 4; ++i) {
        const float pa = a.position[i], pb = b.position[i], pc = cp.position[i], pd = d.position[i];
        c[0][i] = pb;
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
    for (int i = 0; i < 3; ++i) {
        const double d = c[1][i] + 2.0 * t * c[2][i] + 3.0 * t * t * c[3][i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

namespace {

double monorail_gauss(const monorail_segment_s& s, double a, double b) {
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
    const auto at = [&](std::int32_t j) { return points[static_cast<std::size_t>(std::clamp(j, 0, k - 1))]; };
    segments_.resize(static_cast<std::size_t>(k - 1));
    for (std::int32_t s = 1; s < k; ++s) {
        monorail_segment_s& segment = segments_[static_cast<std::size_t>(s - 1)];
        segment.set_points(*at(s - 2), *at(s - 1), *at(s), *at(s + 1));
        segment.measure();
    }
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
    const monorail_segment_s& segment = segments_[s];
    const double along = d;
    int k = 0;
    while (k + 1 < monorail_segment_s::kIntervals && d >= segment.partial[k]) d -= segment.partial[k++];
    const double step = segment.partial[k] > 0.0 ? d / segment.partial[k] : 0.0;
    const float t = static_cast<float>(std::clamp((k + step) / monorail_segment_s::kIntervals, 0.0, 1.0));
    segment.position_at(t, position);
    const float f =
        segment.total > 0.0 ? static_cast<float>(std::clamp(along / segment.total, 0.0, 1.0)) : 0.0f;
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
        stations_.push_back(entry != nullptr ? monorail_read_station(*entry, this) : nullptr);
    }
    const servlib::storage_folder_c* routes = folder.find_folder("Routes");
    if (routes == nullptr) return;
    const std::uint32_t route_limit =
        numbered_folder_limit(*routes, "", static_cast<std::uint64_t>(std::max(routes->get_int("RoutesCount", 0), 0)));
    for (std::uint32_t i = 0; i < route_limit; ++i) {
        const servlib::storage_folder_c* entry = routes->find_folder(std::to_string(i).c_str());
        auto route = std::make_unique<monorail_route_c>(this);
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
    if (reverse != nullptr) *reverse = false;
    if (from < 0) return nullptr;
    if (to >= 0) {
        for (const auto& r : routes_) {
            if (r == nullptr) continue;
            if (r->first_station() == from && r->last_station() == to) return r.get();
            if (r->first_station() == to && r->last_station() == from) {
                if (reverse != nullptr) *reverse = true;
                return r.get();
            }
        }
        return nullptr;
    }
    monorail_route_c* found = nullptr;
    bool found_reverse = false;
    int ends = 0;
    for (const auto& r : routes_) {
        if (r == nullptr) continue;
        if (r->first_station() == from) {
            ++ends;
            found = r.get();
            found_reverse = false;
        }
        if (r->last_station() == from) {
            ++ends;
            found = r.get();
            found_reverse = true;
        }
    }
    if (ends != 1) return nullptr;
    if (reverse != nullptr) *reverse = found_reverse;
    return found;
}

void location_monorails_c::save_state(const char* name, servlib::storage_folder_c& data) const {
    auto* folder = new servlib::storage_folder_c(name != nullptr ? name : "");
    data.add(folder);
    if (!stations_.empty()) {
        std::vector<std::uint32_t> words(stations_.size(), 0);
        for (std::size_t i = 0; i < stations_.size(); ++i)
            if (stations_[i] != nullptr) words[i] = stations_[i]->flags;
        folder->add(new servlib::storage_file_c("stflags", words.data(), static_cast<std::uint32_t>(words.size() * 4)));
    }
}

void location_monorails_c::restore_state(const servlib::storage_folder_c& folder) {
    if (const servlib::storage_file_c* flags = monorail_binary(folder, "stflags")) {
        std::uint32_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(flags->get_data(size));
        const std::size_t stored = std::min<std::size_t>(size / 4, stations_.size());
        for (std::size_t i = 0; i < stored; ++i) {
            if (stations_[i] == nullptr) continue;
            std::uint32_t word = 0;
            std::memcpy(&word, bytes + i * 4, 4);
            stations_[i]->flags = word;
        }
    }
}
