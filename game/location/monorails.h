// location_monorails_c: a location's monorail network. Named stations (a
// way point with position and orientation, the platform kind that starts
// there and the state a standing platform takes) joined by routes (ordered
// station lists). A route becomes a chain of Catmull-Rom segments the first
// time a platform travels it; each segment keeps the arc length of 64 equal
// parameter steps, so placing a platform at a distance along the route is
// two short walks, one cubic and one slerp, with no allocation.
//
// Stations and routes come from the location file ("Monorails") every time;
// the station flags and the platforms (atom_platform_c, kind 16) are saved
// with the location's data.
//
// (Other places call restore_state load_state, find_station_index
// station_index, find_station station_state, send_platforms send_platform.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"
#include "platform/d3d9_base/d3dx_math.h"

class game_location_c;
class location_monorails_c;
namespace servlib {
class storage_folder_c;
}

// The way point of a station as stored ("WayPoint", 32 bytes): position
// (x, y, z, w) then the orientation quaternion (x, y, z, w).
struct monorail_way_point_s {
    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    platform::D3DXQUATERNION orientation{0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(monorail_way_point_s) == 32);

// Station flags (saved).
enum : std::uint32_t {
    MONORAIL_STATION_OCCUPIED = 0x1,  // a platform stands here
    MONORAIL_STATION_AWAITED = 0x2,   // a platform travels here
};

struct monorail_station_s {
    monorail_way_point_s way_point;
    servlib::str_c name;           // "StationName"
    servlib::str_c default_state;  // "DefState"
    servlib::str_c platform_type;  // "PlatformType": the atom definition made here
    location_monorails_c* network = nullptr;
    std::uint32_t flags = 0;
};

// One piece of a route between two consecutive stations:
// P(t) = c0 + c1 t + c2 t^2 + c3 t^3 on all four position lanes, t in 0..1.
struct alignas(16) monorail_segment_s {
    static constexpr int kIntervals = 64;

    float c[4][4] = {};
    platform::D3DXQUATERNION start_orientation{0.0f, 0.0f, 0.0f, 1.0f};
    platform::D3DXQUATERNION end_orientation{0.0f, 0.0f, 0.0f, 1.0f};
    double partial[kIntervals] = {};  // arc length of [k/64, (k+1)/64]
    double total = 0.0;

    // The Catmull-Rom segment from b to c with a before and d after.
    void set_points(const monorail_way_point_s& a, const monorail_way_point_s& b, const monorail_way_point_s& c,
                    const monorail_way_point_s& d);
    void position_at(float t, float out[4]) const;
    // |P'(t)| over x, y, z.
    double speed_at(double t) const;
    // The arc length of [a, b]: 7-point Gauss-Legendre, halved while the
    // halves disagree with the whole by more than 0.0001 (and by more than a
    // double's rounding of the value), at most 20 halvings deep: far-flung
    // way points would otherwise refine almost endlessly.
    double arc_length(double a, double b) const;
    // Fills the 64 partial lengths and the total.
    void measure();
};

class monorail_route_c {
public:
    explicit monorail_route_c(location_monorails_c* network) : network_(network) {}

    // "RouteName" must be a text (false otherwise); "IndexesCount" k and
    // "Indexes" of exactly 4k bytes give the stations, else none.
    bool load(const servlib::storage_folder_c& folder);
    // Makes the segments once (later calls answer the first result). Fails
    // with fewer than two stations or an index that names no station.
    bool build();
    bool is_built() const { return !segments_.empty(); }
    // The sum of the segment lengths (0 before a build).
    double length();
    // Position and orientation at distance d along the route: at or below 0
    // the first station, at or beyond the length the last. False when the
    // route is not built.
    bool place_at(double d, float position[4], platform::D3DXQUATERNION* orientation);

    // -1 for a route without stations.
    std::int32_t first_station() const { return indexes_.empty() ? -1 : indexes_.front(); }
    std::int32_t last_station() const { return indexes_.empty() ? -1 : indexes_.back(); }
    const std::vector<std::int32_t>& indexes() const { return indexes_; }
    const servlib::str_c& name() const { return name_; }
    const std::vector<monorail_segment_s>& segments() const { return segments_; }

private:
    location_monorails_c* network_;
    servlib::str_c name_;
    std::vector<std::int32_t> indexes_;
    std::vector<monorail_segment_s> segments_;
    double length_ = 0.0;
    bool length_stale_ = true;
    bool needs_build_ = true;
};

class location_monorails_c {
public:
    explicit location_monorails_c(game_location_c* location = nullptr) : location_(location) {}
    location_monorails_c(const location_monorails_c&) = delete;
    location_monorails_c& operator=(const location_monorails_c&) = delete;

    // Replaces the stations and routes with those of the "Monorails"
    // folder. An entry that fails to read stays empty, so indices are those
    // of the file.
    void load(const servlib::storage_folder_c& folder);
    void clear();

    std::int32_t station_count() const { return static_cast<std::int32_t>(stations_.size()); }
    std::int32_t route_count() const { return static_cast<std::int32_t>(routes_.size()); }
    // Null out of range or for an empty entry.
    monorail_station_s* station(std::int32_t index) const;
    monorail_route_c* route(std::int32_t index) const;
    monorail_station_s* find_station(const char* name) const;
    // -1 for an empty name or no such station.
    std::int32_t find_station_index(const char* name) const;
    // Whether the station is the first or last station of some route.
    bool is_route_end(std::int32_t station) const;
    // The route from `from` to `to` (to < 0: the one route with an end at
    // `from`, none when there are two such ends); *reverse tells that the
    // route runs from `to` to `from`. Null when there is none.
    monorail_route_c* find_route(std::int32_t from, std::int32_t to, bool* reverse) const;
    // The same as an index into the routes, -1 for none.
    std::int32_t find_route_index(std::int32_t from, std::int32_t to, bool* reverse) const;

    // ---- platforms of the location ----------------------------------------------------------
    // Whether a platform atom carries that (logic unit) name.
    bool platform_exists(const char* name) const;
    // A new platform named `name` standing at the station: both names given,
    // the station an end of a route and neither occupied nor awaited, with
    // unique no platform of that name yet; the atom of the station's
    // "PlatformType" when the core knows it, else of "raft_platform", whose
    // main "class" must be "platform". False, nothing left behind, otherwise.
    bool place_platform(const char* name, const char* station, bool unique);
    // Without a station: every platform of that name; with one (which must
    // exist): those of that name standing there, or every platform standing
    // there when the name is empty. True when one was removed.
    bool remove_platforms(const char* name, const char* station);
    // With a station (which must exist): the first platform of that name
    // that accepts the trip there; without one: every platform of that name
    // along the only route ending at its station. True when one left.
    bool send_platforms(const char* name, const char* station, float speed);

    // The saved state: a new folder `name` in `data` with "stflags" (one
    // flags word per station, 0 for an empty entry) and "pl", one record per
    // platform atom in the location's order (their riders go into data's
    // "prilip").
    void save_state(const char* name, servlib::storage_folder_c& data);
    // Takes the flags words stored in "stflags" (as many as are stored) and
    // makes the platforms of "pl" again (records of unknown definitions
    // are skipped).
    void restore_state(const servlib::storage_folder_c& folder);

    game_location_c* location() const { return location_; }

private:
    game_location_c* location_;
    std::vector<std::unique_ptr<monorail_station_s>> stations_;
    std::vector<std::unique_ptr<monorail_route_c>> routes_;
};
