// passfield_c: the passability field of an adventure map, a grid of square
// cells over the ground plane (column = x, row = z, one cell per unit; cell
// (i, j) covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5)). Each cell says
// whether the ground can be entered (obstacle, water, free flags), which
// objects' ground shapes cover it (occupancy lists drawn from one pool of 4
// entries a cell), its four zone tags and explored byte. It answers whether an
// object can stand at a point, whether a swept object collides, and which
// cells around a cell block an object; the path search (find_path) runs on it.
//
// The objects are collision objects (colshape_object_c): the field reads their
// ground and pass shapes, flags (0x1 obeys passability, 0x8 built from an atom
// and so asked is_offline, 0x20 walking: a disc footprint, 0x40 on water,
// 0x200 the field's scratch bit while collecting) and position.
//
// Beside passability every cell carries zone tags (trigger zone, cell code,
// arena tag, lighting zone; tables of names and texts read with the record)
// and an explored byte: how close, in whole cells, the view centre came.
//
// Main thread only: the row spans, the collected-objects buffer, the objects'
// scratch bit and the search state in the cells are shared scratch.
//
// (Other places call update_owner mark_shape, set_free mark_pass or
// mark_pass_free, is_free_at test_atom, touches_at test_move,
// passfield_path_s map_path_s, get_trigger_zone_text region_name,
// save_explored / load_explored save_bytes / load_bytes, get_zone_info
// trigger_zone_at.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"

namespace servlib {
class shape_c;
class storage_folder_c;
struct shape_contact_s;
}  // namespace servlib
class atom_c;
class colshape_object_c;
class location_landscape_c;
class location_light_c;

// Cell flags. The low 16 bits come from the map and set_free; the high 16 are
// path-search scratch.
constexpr std::uint32_t PASSCELL_OBSTACLE = 0x1;
constexpr std::uint32_t PASSCELL_WATER = 0x4;
constexpr std::uint32_t PASSCELL_FREE = 0x8;  // overrides obstacle and water for every mover
constexpr std::uint32_t PASSCELL_VIEW_BLOCKED = 0x4000;
constexpr std::uint32_t PASSCELL_SEARCH_BITS = 0xFFFF0000u;
constexpr std::uint32_t PASSCELL_CLOSED = 0x1000000;
constexpr std::uint32_t PASSCELL_REJECTED = 0x2000000;

// The object flag the field borrows while it collects owners.
constexpr std::uint32_t PASSFIELD_SCRATCH_FLAG = 0x200;
// The largest width or height a field may have (32 tiles of 16 cells).
constexpr std::int32_t PASSFIELD_MAX_SIDE = 512;

struct passfield_owner_s {
    passfield_owner_s* next = nullptr;
    colshape_object_c* owner = nullptr;
    std::uint16_t mask = 0;
};

struct passfield_cell_s {
    std::uint32_t flags = 0;
    // Trigger zone, cell code, arena tag, lighting zone; 255 = none.
    std::uint8_t tags[4] = {255, 255, 255, 255};
    // Search state; valid only while `stamp` equals the field's current search.
    float f = 0.0f;
    float g = 0.0f;
    std::int32_t heap_pos = -1;
    std::uint32_t stamp = 0;
    // Column and row (a side holds at most 512 cells); 16 bits keep a cell
    // in 48 bytes, which the search's cache traffic feels.
    std::int16_t x = 0;
    std::int16_t y = 0;
    passfield_cell_s* parent = nullptr;
    passfield_owner_s* owners = nullptr;
};

struct passfield_point_s {
    float x;
    float z;
};

// A world position (x, y, z, w) as the destination finders take and give
// it; the field reads x and z.
struct passfield_position_s {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

// What a point of the field belongs to: the trigger zone's text, the arena
// tag and the cell code (empty, empty, 255 beyond the field or untagged).
struct passfield_zone_info_s {
    servlib::str_c trigger_text;
    servlib::str_c arena_tag;
    std::uint8_t code = 255;
};

// A trigger zone: its name (the record item's key) and text.
struct passfield_trigger_zone_s {
    servlib::str_c name;
    servlib::str_c text;
};

// The highest zone index a cell tag can name (255 is none).
constexpr std::uint32_t PASSFIELD_MAX_ZONE_INDEX = 254;

// A path request and its result: the mover, the object the tests treat as
// absent (the target), the exact start and goal, the route's points from
// start to goal, the search radius around the start and the test-only flag
// (answer only whether a path exists, points untouched). Also the saved
// route of a walking client ("st", "fi", "chkpts", "sr", "ec").
struct passfield_path_s {
    colshape_object_c* mover = nullptr;
    const colshape_object_c* ignored = nullptr;
    passfield_point_s start{0.0f, 0.0f};
    passfield_point_s goal{0.0f, 0.0f};
    std::vector<passfield_point_s> points;
    float radius = 25.0f;
    std::uint8_t test_only = 0;

    passfield_path_s() { points.reserve(1024 / sizeof(passfield_point_s)); }
    // "st"/"fi" only as 8-byte items; "chkpts" whole pairs only.
    void load(const servlib::storage_folder_c& folder);
    void save(servlib::storage_folder_c& folder) const;
};

// The summed length of the path's segments (0 below two points).
float passfield_path_length(const passfield_path_s& path);

class passfield_c {
public:
    // A field of 16 cells a tile along each axis.
    passfield_c(location_landscape_c* landscape, std::int32_t tiles_x, std::int32_t tiles_z);
    passfield_c(const passfield_c&) = delete;
    passfield_c& operator=(const passfield_c&) = delete;
    ~passfield_c();

    // Remakes the grid: flags and tags of the common region are kept,
    // occupancy, explored bytes and search state are not. Sizes outside
    // 0..512 are refused with an error naming the location and value, and
    // leave an empty field.
    void resize(std::int32_t szx, std::int32_t szy);
    // Reads the map's record ("pass_szx", "pass_szy", "passfield_field_c" /
    // "passfield_field_data": 8 bytes a cell). A data item short of the cell
    // count fills the whole cells it holds and is reported. Then the zone
    // tables: "pass_trigger_zones" (string items: key = zone name, value
    // "index#text"), "pass_arena_tags" (unsigned items: key = tag, value =
    // index). An index that is not a number is slot 0; one above 254 (no
    // cell tag can name it) is refused with a message naming the location,
    // key and value; a later entry of the same index takes the slot.
    // "pass_lighting_zones" holds a folder a zone, named "index#name", read
    // by the zone's location_light_c (items that are not folders skipped).
    // The world's light mix is emptied before old lighting zones go.
    void load(const servlib::storage_folder_c& folder);

    // ---- zones (passfield_zones.cpp) ----
    // The point rounded to its cell: the trigger-zone text and arena tag of
    // the slots its tags name (when they hold entries) and its cell code.
    // The result is reset first; beyond the field it stays reset.
    void get_zone_info(passfield_point_s point, passfield_zone_info_s& result) const;
    // The cell code under the point, 255 beyond the field.
    std::uint8_t get_cell_code(passfield_point_s point) const { return cell_code_at(point.x, point.z); }
    // True and the text / tag when the index lies in the table and its slot
    // holds an entry; otherwise false and the result untouched.
    bool get_trigger_zone_text(std::uint32_t index, servlib::str_c& result) const;
    bool get_arena_tag(std::uint32_t index, servlib::str_c& result) const;
    // Frees every trigger zone, leaving an empty table with room for 8.
    void clear_trigger_zones();
    const passfield_trigger_zone_s* trigger_zone(std::uint32_t index) const;
    location_light_c* lighting_zone(std::uint32_t index) const;

    // With each new view centre (x, z) and the blend radius: stamps the
    // explored bytes, then mixes the lighting zones under the disc by their
    // share of its area into the world's light (the rest is the base
    // light's share). A disc of less than one cell of area changes nothing
    // but the explored bytes and the emptied mix.
    void update_view(float radius, passfield_point_s centre);

    // ---- explored bytes (passfield_zones.cpp) ----
    // 255 = never seen; otherwise the smallest distance in whole cells at
    // which the view centre has passed. A byte never grows.
    std::uint8_t explored_at(std::int32_t x, std::int32_t y) const;
    void stamp_explored(passfield_point_s point);
    void reset_explored();
    // Every byte 255, then "bytemap" when it is a data item of exactly
    // szx x szy bytes (row-major); "szx" and "szy" are not read.
    void load_explored(const servlib::storage_folder_c& folder);
    // "bytemap", "szx", "szy" (the landscape's tiles) by the folder's add
    // rule.
    void save_explored(servlib::storage_folder_c& folder) const;

    // Bit 14 of every cell: whether the object would be blocked at the
    // cell's centre; a null object clears it everywhere.
    void update_blocked_view(colshape_object_c* object);

    // Registers (add) or unregisters the cells the shape placed at (x, z)
    // covers, under the mask. When the pool is exhausted the remaining
    // cells are left out and one error is logged.
    void update_owner(const servlib::shape_c& shape, passfield_point_s position, bool add,
                      colshape_object_c* object, std::uint16_t mask);
    // Sets or clears the free flag under the object's pass shape.
    void set_free(colshape_object_c& object, bool set);

    bool can_enter(const passfield_cell_s& cell, const colshape_object_c& object) const;
    bool is_free_at(passfield_point_s point, colshape_object_c& object, const colshape_object_c* ignored);
    bool is_blocked_at(passfield_point_s point, colshape_object_c& object, const colshape_object_c* ignored);
    // Fills contact (to be initialised by the caller with a large depth).
    bool touches_at(passfield_point_s point, colshape_object_c& object, servlib::shape_contact_s& contact);
    bool is_segment_blocked(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                            const colshape_object_c* ignored);
    bool is_line_clear(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                       const colshape_object_c* ignored);
    // Bits of the blocking cells of the 3 x 3 block around (x, y): 1 at
    // (x - 1, y + 1) doubling along the row, then the middle row (centre 16),
    // then the row below.
    std::uint32_t neighbour_mask(std::int32_t x, std::int32_t y, const colshape_object_c& object) const;
    // Appends the cell's owners not yet collected; answers how many.
    std::int32_t collect_owners(const passfield_cell_s& cell);

    // Path search (path_search.cpp), from the goal back to the start within
    // the request's radius. True when a path exists; unless the request is
    // test-only its points then hold it, smoothed. A queue fault is logged
    // and answers no path. Points are left alone when there is none.
    bool find_path(passfield_path_s& request);
    // Searches the path and, when one is found, draws its points as one line
    // strip on the landscape's ground (height 0 without a landscape) through
    // the debug-draw port in the camera's view. A test-only request draws
    // nothing. Answers find_path's answer.
    bool debug_draw_path(passfield_path_s& request);
    // Drops the points a straight clear line can skip (first and last stay).
    void smooth_path(passfield_path_s& request);
    // Gives the queued cell at heap position (1..count) a new key.
    bool heap_update(std::int32_t position, float key);

    // Destination finding (destination.cpp): where an object should go. Each
    // answers the given target or position, or false, when nothing fits; the
    // searches they start are bounded (see each).
    //
    // The nearest free cell centre within 10 of a clicked target that a path
    // search of radius 25 from the mover reaches (ten candidates at most,
    // nearest first, a tie in the order found: lower row, then column);
    // (i, target y, j, 1). A free target comes back unchanged, and so does
    // one with no reachable free cell.
    passfield_position_s find_free_point_near(const passfield_position_s& target, colshape_object_c& mover);
    // The same around the target object, ignoring it in the tests and the
    // searches (its own place is not tried first); the result takes the
    // target's y, and without a reachable cell it is the target's position.
    passfield_position_s find_free_point_near_client(colshape_object_c& target, colshape_object_c& mover);
    // The point a walk from the mover toward a clicked target ends at: the
    // target itself when the mover stands free there and a test-only search
    // of radius 25 from the mover's place reaches it; else the nearest free
    // point near it that such a search reaches (find_free_point_near's
    // rule); else the target, for the walk to search on its own.
    passfield_position_s nearest_reachable(const passfield_position_s& target, colshape_object_c& mover);
    // Whether the hero riding the boat could step off at (x, z) and still
    // touch the boat on the layer: a contact point for the hero there with
    // its own footprint withdrawn and its client's logic layers on (both
    // come back as they were).
    bool can_disembark(atom_c& hero, atom_c& boat, std::uint32_t layer, float x, float z);
    // A free cell within radius of the mover, not nearer than 1.5 to it, that
    // a path search reaches without passing nearer to the danger than the
    // mover stands now, the farthest from the danger (a later cell of the
    // same distance wins). True when it lies farther than the mover.
    bool find_flee_point(colshape_object_c& mover, passfield_point_s& result, passfield_point_s danger,
                         float radius);
    // A free water cell within radius of the boat's position next to land:
    // the one nearest to any land cell (a tie: nearer the position, then the
    // first), or without land the one nearest the position. Its y is the
    // location's height there. False without a free water cell.
    bool find_landing_point(colshape_object_c& boat, passfield_position_s& result, passfield_point_s position,
                            float radius);
    // Where a boat stops by the shore: the position itself when it is free
    // water (or free ground) touching nothing; else the landing cell within
    // 10, nudged out of contact round twelve directions; else the position.
    passfield_position_s find_shore_point(colshape_object_c& boat, const passfield_position_s& position);
    // Whether a hero cannot stand where it is; target is then the nearest
    // free cell within 10 (a tie: the first, row by row), or the hero's own
    // place when none is free.
    bool find_unstick_point(colshape_object_c& hero, passfield_point_s& target);
    // The nearest cell centre within radius of the point (box and disc
    // rule, squared distance, the first of equal ones, row by row) where the
    // mover stands free. False when there is none.
    bool find_nearest_free_point(passfield_point_s point, float radius, colshape_object_c& mover,
                                 passfield_point_s& result);
    // Moves a hero that cannot stand where it is to that point, through its
    // walking client, or its boat's when it rides one (a hero without a
    // walking client is a fatal fault).
    void unstick_hero(colshape_object_c& hero);
    // For a click at reference on the target: a point from which the mover
    // touches the target on the logic layer (their atoms' clients' layer
    // shapes), inside the target's layer shape, the mover not blocked there:
    // of the cells round both, not on the far side of the target from the
    // click, the lowest |cell - target| x ((1 - a.b) x 2 + 1) (a, b the unit
    // directions from the target to the cell and to the click; the first of
    // equal ones); else the click itself when the mover stands free there.
    // False when the click is not in the target's shape, the mover placed
    // there would not touch it, its cell is outside the field or not
    // enterable, or nothing qualifies. result may be null.
    bool find_contact_point(colshape_object_c& mover, colshape_object_c& target, std::uint32_t layer,
                            passfield_point_s reference, passfield_point_s* result);
    // Where to send the mover so that it touches the target on the layer:
    // the nearest enterable touching cell within both layer radii of the
    // target that a test-only search of radius 25 reaches (of equal ones the
    // later), else the mover's own place when it touches already. False
    // when a client lacks the layer or nothing qualifies.
    bool find_approach_point(colshape_object_c& mover, colshape_object_c& target, std::uint32_t layer,
                             passfield_point_s& result);

    std::int32_t szx() const { return szx_; }
    std::int32_t szy() const { return szy_; }
    std::int32_t cell_count() const { return count_; }
    passfield_cell_s* cell(std::int32_t x, std::int32_t y);
    const passfield_cell_s* cell(std::int32_t x, std::int32_t y) const;
    // The cell the point rounds to, or null beyond the field (or not finite).
    const passfield_cell_s* cell_nearest(float x, float z) const;
    std::uint8_t cell_code_at(float x, float z) const;
    std::int32_t owners_in_use() const { return pool_used_; }
    std::int32_t pool_capacity() const { return static_cast<std::int32_t>(pool_.size()); }
    location_landscape_c* landscape() const { return landscape_; }
    // The current search's stamp (tests set it near its wrap).
    std::uint32_t search_stamp() const { return stamp_; }
    void set_search_stamp(std::uint32_t stamp) { stamp_ = stamp; }

private:
    struct span_s {
        std::int32_t left;
        std::int32_t right;
    };
    struct scan_s;

    void report(const char* what, double value) const;
    void report_zone(const char* table, const char* key, std::uint64_t value) const;
    void load_zones(const servlib::storage_folder_c& folder);
    void clear_lighting_zones();
    void reset_spans();
    void scan_edge(scan_s& scan, double x0, double y0, double x1, double y1);
    template <class Visit>
    void visit_spans(scan_s& scan, std::int32_t widen, Visit&& visit);
    template <class Visit>
    void visit_polygons(const servlib::shape_c& shape, passfield_point_s position, std::int32_t widen,
                        Visit&& visit);
    template <class Visit>
    void visit_disc(double cx, double cz, double r, Visit&& visit);
    template <class Visit>
    void visit_point_cells(passfield_point_s point, double reach, Visit&& visit);
    void add_owner(passfield_cell_s& cell, colshape_object_c* object, std::uint16_t mask);
    void remove_owner(passfield_cell_s& cell, const colshape_object_c* object, std::uint16_t mask);
    void release_collected();
    bool point_test(passfield_point_s point, colshape_object_c& object, const colshape_object_c* ignored,
                    bool bounded);
    bool swept_cells_block(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                           const colshape_object_c* ignored);
    passfield_position_s free_point_near(const passfield_position_s& around, colshape_object_c& mover,
                                         const colshape_object_c* ignored);
    bool choose_water_cell(colshape_object_c& boat, passfield_point_s position, float radius,
                           passfield_point_s& chosen);

    // Search helpers (path_search.cpp). A cell's search state is current
    // only while its stamp equals the search's; touch() resets a stale one.
    bool search(passfield_path_s& request);
    void begin_search();
    void touch(passfield_cell_s& cell) const;
    void heap_push(passfield_cell_s* cell);
    passfield_cell_s* heap_pop();
    void heap_sift_up(std::int32_t position);
    void heap_sift_down(std::int32_t position);

    std::vector<passfield_cell_s*> heap_;  // used from index 1
    std::int32_t heap_count_ = 0;
    std::int32_t heap_capacity_ = 0;
    std::int32_t szx_ = 0;
    std::int32_t szy_ = 0;
    std::int32_t count_ = 0;
    // Cells from one row to the next: the width, one more when the width's
    // bytes are a multiple of 4 KiB (then the rows of a search's disc would
    // fall into the same cache sets).
    std::int32_t pitch_ = 0;
    location_landscape_c* landscape_ = nullptr;
    std::vector<passfield_cell_s> cells_;
    std::vector<std::uint8_t> explored_;  // one byte a cell, row-major
    std::vector<std::unique_ptr<passfield_trigger_zone_s>> trigger_zones_;
    std::vector<std::unique_ptr<servlib::str_c>> arena_tags_;
    std::vector<std::unique_ptr<location_light_c>> lighting_zones_;
    // Tags the zones touched by the current view update (from 1, so a
    // zone's initial -1 and the last update's number never match).
    std::int32_t view_serial_ = 0;
    std::vector<span_s> spans_;
    std::vector<passfield_owner_s> pool_;
    passfield_owner_s* free_list_ = nullptr;
    std::int32_t pool_next_ = 0;  // the first never-used entry
    std::int32_t pool_used_ = 0;
    bool pool_full_reported_ = false;
    std::vector<colshape_object_c*> collected_;
    std::uint32_t stamp_ = 0;
};
