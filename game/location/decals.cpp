/*
 * Turns the decal quads stored with a location into textured grids draped over its landscape. The
 * manager loads the decals; activate then loads each texture, calls layout for the grid size and
 * texture mapping, calls build for the vertices, and adds the resulting fragments to the world,
 * while deactivate takes them out. A decal owns the texture and the vertex buffer, and its
 * fragments, one for each tile it covers with at least one cell, borrow both and own their index
 * buffers. Layout has to run before build, and the vertex buffer stays locked until the fragments
 * are made, since their bounds are read from it.
 */
#include "game/location/decals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/numbered_folders.h"

namespace {

// Landscape points along one side of a tile: points 0 to 15 lie in tile 0, point 16 starts tile 1.
constexpr std::int32_t kDecalTile = 16;

// The root of a x t^2 + b x t + c taken for a decal coordinate: the linear
// one when a is (near) zero.
double decal_root(double a, double b, double c) {
    // Below |a| = 0.01 the division by 2a would magnify rounding errors, so the a term is dropped:
    // b = 4 and c = -2 give 0.5. If b is zero as well there is no root to take and the answer is
    // 0.
    if (std::fabs(2.0 * a) < 0.02) return b != 0.0 ? -c / b : 0.0;
    // A negative discriminant is raised to 0, so the square root gives no NaN. Of the two roots
    // the one with the plus sign is taken: a = 1, b = 1, c = -2 gives (-1 + 3) / 2 = 1.
    return (-b + std::sqrt(std::max(b * b - 4.0 * a * c, 0.0))) / (2.0 * a);
}

}  // namespace

// ---- fragment ---------------------------------------------------------------------------

decal_frag_object_c::decal_frag_object_c(tex_decal_c* decal)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("dfrg")),
      texture(decal->texture),
      vertex_buffer(decal->vertex_buffer) {
    owner = nullptr;
    // The bounds get their real extent later, in rebuild_fragments; box points at them and so
    // shows the new values without being set again.
    box = &bounds;
    SceneSpotlitObject_c::UpdatePlacement();
}

decal_frag_object_c::~decal_frag_object_c() {
    // Texture and vertex buffer are the decal's and are released by its destructor, not here.
    delete index_buffer;
}

Serializer_c* decal_frag_object_c::GetSerializer() {
    FatalError("decal_frag_object_c: serialization is not supported");
}

// ---- decal ------------------------------------------------------------------------------

tex_decal_c::tex_decal_c(decal_mgr_c* owner, std::uint32_t decal_uid) : manager(owner), uid(decal_uid) {}

tex_decal_c::~tex_decal_c() {
    // The fragments go first, because they still point at the texture and vertex buffer released
    // below.
    release_fragments();
    if (texture != nullptr) RenderReleaseObject(texture);
    if (vertex_buffer != nullptr) RenderReleaseObject(vertex_buffer);
}

// Stored x0, x3, x2, x1 then z0, z3, z2, z1.
double tex_decal_c::corner_x(int i) const { return corners[(4 - i) & 3]; }
// (4 - i) & 3 turns 0, 1, 2, 3 into 0, 3, 2, 1. Applied twice it gives the index back, which is
// why load can store the corners with the same expression.
double tex_decal_c::corner_z(int i) const { return corners[4 + ((4 - i) & 3)]; }

bool tex_decal_c::load(const servlib::storage_folder_c* folder, std::uint32_t index) {
    const char* location = manager != nullptr ? manager->location_name() : "";
    const auto skip = [&](const char* why) {
        DAchtung("Location %s: decal DECAL_%u skipped: %s", location, index, why);
        return false;
    };
    if (folder == nullptr) return skip("no folder");
    const servlib::storage_item_base_c* count = folder->find_item("REGION_POINTS_COUNT");
    const servlib::storage_folder_c* region = folder->find_folder("REGION");
    if (count == nullptr || region == nullptr) return skip("no region");
    // More than four points are accepted, but just the first four are read.
    if (folder->get_uint("REGION_POINTS_COUNT", 0) < 4) return skip("fewer than four points");
    // The points are collected here and copied to corners after the last check, so a skipped decal
    // keeps its members unchanged.
    double points[8];
    for (int k = 0; k < 4; ++k) {
        // The stored Y is the second ground axis, so it lands in the z half of the array, at 4 +
        // k.
        const std::string px = "P_" + std::to_string(k) + "_X", pz = "P_" + std::to_string(k) + "_Y";
        if (region->find_item(px.c_str()) == nullptr || region->find_item(pz.c_str()) == nullptr)
            return skip("a point value is missing");
        points[k] = region->get_float(px.c_str(), 0.0f);
        points[4 + k] = region->get_float(pz.c_str(), 0.0f);
        // Turned away before layout takes extents from the corners and casts them to integers.
        if (!std::isfinite(points[k]) || !std::isfinite(points[4 + k])) return skip("a corner is not finite");
    }
    const servlib::storage_item_base_c* tex = folder->find_item("TEX_NAME");
    if (tex == nullptr) return skip("no texture name");
    for (int k = 0; k < 4; ++k) {
        corners[(4 - k) & 3] = points[k];
        corners[4 + ((4 - k) & 3)] = points[4 + k];
    }
    // Values absent from the folder keep what they had; for uid that is the number the manager
    // handed to the constructor.
    if (folder->find_item("ID") != nullptr) id = folder->get_int("ID", 0);
    if (folder->find_item("UID") != nullptr) uid = folder->get_uint("UID", 0);
    if (folder->find_item("ATOM_UID") != nullptr) atom_uid = folder->get_uint("ATOM_UID", 0);
    texture_name = tex->get_str();
    name2 = servlib::str_c();
    name3 = servlib::str_c();
    return true;
}

// Derives extent, cell counts, vertex buffer and mapping terms from the corners. When the grid is
// too large it returns false before any member is changed.
bool tex_decal_c::layout() {
    double min_x = corner_x(0), max_x = min_x, min_z = corner_z(0), max_z = min_z;
    for (int i = 1; i < 4; ++i) {
        min_x = std::min(min_x, corner_x(i));
        max_x = std::max(max_x, corner_x(i));
        min_z = std::min(min_z, corner_z(i));
        max_z = std::max(max_z, corner_z(i));
    }
    const double w = max_x - min_x, h = max_z - min_z;
    // Counted before anything is allocated: far-apart corners would overflow
    // the cell counts and the fragments' 16-bit indices.
    const double grid = (std::trunc(w) + 3.0) * (std::trunc(h) + 3.0);
    // Written as a negated <= so that a NaN is refused too. The count matches the grid made below:
    // an extent of 10.4 by 6 needs 13 * 9 = 117 vertices.
    if (!(grid <= static_cast<double>(DECAL_MAX_VERTICES))) {
        DAchtung("Location %s: decal %u (%s) of %g x %g is too large: %.0f vertices, at most %lld",
                 manager != nullptr ? manager->location_name() : "", uid, texture_name.c_str(), w, h, grid,
                 static_cast<long long>(DECAL_MAX_VERTICES));
        return false;
    }
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    // One cell more than the whole units of the extent, and the grid below adds two vertices to
    // that: 10.4 gives 11 cells, a half of 6 and 13 vertices in a row.
    cells_x = static_cast<std::int32_t>(w) + 1;
    cells_z = static_cast<std::int32_t>(h) + 1;
    half_x = (cells_x + 1) / 2;
    half_z = (cells_z + 1) / 2;
    const std::int32_t gw = cells_x + 2, gh = cells_z + 2;
    // A buffer of the right size is kept, so laying out an unchanged decal again allocates
    // nothing.
    if (gw != grid_width || gh != grid_height || vertex_buffer == nullptr) {
        if (vertex_buffer != nullptr) RenderReleaseObject(vertex_buffer);
        vertex_buffer = nullptr;
        grid_width = gw;
        grid_height = gh;
        if (gw * gh != 0) vertex_buffer = RenderCreateVertexBuffer(gw * gh, sizeof(decal_vertex_s), 0, false, false);
    }
    centre_x = static_cast<float>(min_x + w / 2.0);
    centre_z = static_cast<float>(min_z + h / 2.0);

    // The terms of the two quadratics that do not depend on the point.
    const double x0 = corner_x(0), x1 = corner_x(1), x2 = corner_x(2), x3 = corner_x(3);
    const double z0 = corner_z(0), z1 = corner_z(1), z2 = corner_z(2), z3 = corner_z(3);
    // Both are zero when the quad is a parallelogram. Then u_a_ and v_a_ are zero too, and
    // decal_root takes its linear branch.
    ex_ = x0 - x1 + x2 - x3;
    ez_ = z0 - z1 + z2 - z3;
    u_a_ = ex_ * (z0 - z3) - ez_ * (x0 - x3);
    u_b0_ = (x1 - x0) * (z0 - z3) - (z1 - z0) * (x0 - x3);
    v_a_ = ez_ * (x3 - x2) - ex_ * (z3 - z2);
    v_b0_ = (x0 - x3) * (z3 - z2) - (x3 - x2) * (z0 - z3);
    return true;
}

// Inverts the quad's bilinear mapping. For a given u, the points at that fraction along the edges
// 0-3 and 1-2 span a line; u is the value whose line passes through (x, z), which leads to a
// quadratic. v is found in the same way with the edges 3-2 and 0-1.
void tex_decal_c::uv_at(double x, double z, float* u, float* v) const {
    // Each term depends on x alone or z alone: build works them out once a
    // column and once a row and adds them as here, in this order.
    const double x0 = corner_x(0), x1 = corner_x(1), x3 = corner_x(3);
    const double z0 = corner_z(0), z1 = corner_z(1), z3 = corner_z(3);
    // For corners (0,0), (10,0), (10,10), (0,10) the point x = 2.5, z = 5 gives ub = -100 and uc =
    // 50, so u = 0.5; vb = -100 and vc = 25 give v = 0.25. In this square u therefore follows z,
    // and v follows x.
    const double ub = ex_ * (z - z0) - ez_ * (x - x0) + u_b0_;
    const double uc = (z0 - z1) * (x - x0) + (x1 - x0) * (z - z0);
    const double vb = ez_ * (x - x3) - ex_ * (z - z3) + v_b0_;
    const double vc = (z3 - z0) * (x - x3) + (x0 - x3) * (z - z3);
    *u = static_cast<float>(decal_root(u_a_, ub, uc));
    *v = static_cast<float>(decal_root(v_a_, vb, vc));
}

// Writes one vertex per grid point, from the copy of the last build if its inputs are unchanged
// and anew otherwise, and remakes the fragments in both cases. It relies on the sizes and terms
// left by layout.
void tex_decal_c::build(const location_landscape_c& landscape) {
    if (vertex_buffer == nullptr) return;
    // The last landscape point on this axis: 4 tiles have the points 0 to 63. An empty landscape
    // gives 0 and not -1, which keeps the clamps below valid.
    const std::int32_t last_x = std::max(kDecalTile * landscape.size_x() - 1, 0);
    const std::int32_t last_z = std::max(kDecalTile * landscape.size_y() - 1, 0);
    // Odd cell counts centre on the nearest point (halves to even), even
    // ones on the point below.
    const auto start = [](float centre, std::int32_t cells, std::int32_t half, std::int32_t last) {
        // With the centre at 20.6, 11 cells round it to 21 and start at 21 - 6 = 15, while 10
        // cells cut it to 20 and start at 20 - 5 = 15.
        const double c = (cells & 1) != 0 ? std::nearbyint(static_cast<double>(centre)) : std::trunc(centre);
        return static_cast<std::int32_t>(std::clamp(c - half, 0.0, static_cast<double>(last)));
    };
    x_start = start(centre_x, cells_x, half_x, last_x);
    z_start = start(centre_z, cells_z, half_z, last_z);

    auto* vertices =
        static_cast<decal_vertex_s*>(vertex_buffer->Lock(0, grid_width * grid_height, 0));
    if (vertices == nullptr) return;
    DevirWorld_c* world = DevirWorld_c::Current();
    // Gathers what the vertices depend on: the landscape and its ground version, the corners, the
    // mapping terms and the grid's place. A new input to the vertex loop must be added here as
    // well, or an outdated copy would be taken for current.
    built_from_s from;
    from.landscape = &landscape;
    from.ground = landscape.ground_version();
    std::copy(std::begin(corners), std::end(corners), from.corners);
    const double terms[6] = {u_a_, u_b0_, v_a_, v_b0_, ex_, ez_};
    std::copy(std::begin(terms), std::end(terms), from.terms);
    const std::int32_t place[6] = {x_start, z_start, grid_width, grid_height, last_x, last_z};
    std::copy(std::begin(place), std::end(place), from.place);
    const auto vertex_count = static_cast<std::size_t>(grid_width) * static_cast<std::size_t>(grid_height);
    if (from == built_from_ && built_vertices_.size() == vertex_count) {
        // Nothing the vertices are made from changed since the last build.
        std::memcpy(vertices, built_vertices_.data(), vertex_count * sizeof(decal_vertex_s));
        // Repeats the lock and unlock of the tiles the full build went through, so the world gets
        // requests for the same tiles on both paths. A key of 67 is 2 * 32 + 3: column 3, row 2.
        if (world != nullptr)
            for (const std::uint32_t key : built_locks_)
                if (DevirLandObject_c* land = world->LockTileLandObject(static_cast<std::int32_t>(key & 31u),
                                                                        static_cast<std::int32_t>(key >> 5)))
                    world->UnlockTileLandObject(land, false);
        // On this path tiles has not been cleared and still holds the rectangles that go with the
        // copied vertices.
        rebuild_fragments(vertices);
        vertex_buffer->Unlock();
        return;
    }
    // Reset before the work starts and set again after the vertices are copied, so an unfinished
    // build cannot match on the next call.
    built_from_ = built_from_s{};
    built_locks_.clear();
    tiles.clear();
    // Runs of vertices fall on one tile: the last rectangle is kept at hand
    // (map entries stay where they are).
    std::uint32_t last_key = 0xFFFFFFFFu;
    tile_rect_s* last_rect = nullptr;
    // Grows the rectangle of grid vertices belonging to one tile; it depends on vertices arriving
    // row by row, left to right. The first one sets the start index, another in the same row adds
    // a column, and one in a new row adds a row and counts the columns afresh. After the last row,
    // columns is the width of that row, which equals the others because a vertex's tile column
    // depends on its grid column alone.
    const auto count_in = [&](std::uint32_t key, std::int32_t index, std::int32_t row) {
        bool fresh = false;
        if (key != last_key) {
            auto [it, made] = tiles.try_emplace(key);
            fresh = made;
            last_key = key;
            last_rect = &it->second;
        }
        tile_rect_s& rect = *last_rect;
        if (fresh) {
            rect = tile_rect_s{index, 1, 1, row};
        } else if (rect.row == row) {
            ++rect.columns;
        } else {
            ++rect.rows;
            rect.columns = 1;
            rect.row = row;
        }
    };
    // The height samples and normals of the grid's points, kept by the
    // landscape (worked out again only where heights changed); and the
    // tile's land object locked once while its vertices are made, not once
    // a vertex.
    landscape.prepare_ground(std::clamp(x_start, 0, last_x), std::clamp(z_start, 0, last_z),
                             std::clamp(x_start + grid_width - 1, 0, last_x),
                             std::clamp(z_start + grid_height - 1, 0, last_z));
    // Taken after prepare_ground has brought them up to date. Both are indexed by landscape point,
    // not by grid vertex.
    const std::int16_t* const ground_samples = landscape.ground_samples();
    const std::uint32_t* const ground_normals = landscape.ground_normals();
    const auto ground_columns = static_cast<std::size_t>(landscape.vertex_columns());
    DevirLandObject_c* land = nullptr;
    std::int32_t land_x = -1, land_z = -1;
    // Moves the lock to another tile, releasing the held one first, so no more than one is held.
    // The start values of -1 make the first call lock. Each key is noted once for the shortcut
    // path above.
    const auto lock_tile = [&](std::int32_t tx, std::int32_t tz) {
        if (world == nullptr || (tx == land_x && tz == land_z)) return;
        if (land != nullptr) world->UnlockTileLandObject(land, false);
        land = world->LockTileLandObject(tx, tz);
        land_x = tx;
        land_z = tz;
        const auto key = static_cast<std::uint32_t>(tz) * 32u + static_cast<std::uint32_t>(tx);
        if (std::find(built_locks_.begin(), built_locks_.end(), key) == built_locks_.end()) built_locks_.push_back(key);
    };
    // The texture coordinates' terms of each column and row (uv_at's, the
    // same operations on the same values).
    const double cx0 = corner_x(0), cx1 = corner_x(1), cx3 = corner_x(3);
    const double cz0 = corner_z(0), cz1 = corner_z(1), cz3 = corner_z(3);
    struct uv_terms_s {
        double ub, uc, vb, vc;
    };
    // Keeps its storage between calls on the same thread, so memory is needed again just for a
    // wider grid than before.
    thread_local std::vector<uv_terms_s> column_terms;
    column_terms.resize(static_cast<std::size_t>(grid_width));
    uv_terms_s* const column_data = column_terms.data();
    for (std::int32_t c = 0; c < grid_width; ++c) {
        // Clamped like the vertex positions below, so that texture coordinates and stored position
        // describe the same point.
        const auto x = static_cast<double>(std::clamp(x_start + c, 0, last_x));
        column_data[static_cast<std::size_t>(c)] = {ez_ * (x - cx0), (cz0 - cz1) * (x - cx0), ez_ * (x - cx3),
                                                     (cz3 - cz0) * (x - cx3)};
    }
    for (std::int32_t r = 0; r < grid_height; ++r) {
        const auto z = static_cast<double>(std::clamp(z_start + r, 0, last_z));
        const uv_terms_s row{ex_ * (z - cz0), (cx1 - cx0) * (z - cz0), ex_ * (z - cz3), (cx0 - cx3) * (z - cz3)};
        for (std::int32_t c = 0; c < grid_width; ++c) {
            const std::int32_t index = r * grid_width + c;
            // Grid vertices beyond the landscape fall together on its last point, so the cells
            // between them have no area.
            const std::int32_t gx = std::clamp(x_start + c, 0, last_x);
            const std::int32_t gz = std::clamp(z_start + r, 0, last_z);
            const std::int32_t tx = gx / kDecalTile, tz = gz / kDecalTile;
            const std::int32_t px = gx % kDecalTile, pz = gz % kDecalTile;
            const auto key = [](std::int32_t column, std::int32_t row) {
                return static_cast<std::uint32_t>(row) * 32u + static_cast<std::uint32_t>(column);
            };
            // A vertex on a tile's first column or row also belongs to the
            // tile before, so neighbouring fragments share their border.
            const bool left = px == 0 && c > 0 && tx > 0, up = pz == 0 && r > 0 && tz > 0;
            // Landscape point (16, 16), when not in the grid's first column or row, counts for
            // tiles (0,0), (1,0), (0,1) and (1,1). In the first column or row there is no cell on
            // the far side, so the tile before gets nothing.
            if (up && left) count_in(key(tx - 1, tz - 1), index, r);
            if (up) count_in(key(tx, tz - 1), index, r);
            if (left) count_in(key(tx - 1, tz), index, r);
            count_in(key(tx, tz), index, r);

            // No tile vertex buffer is held on the device here.
            lock_tile(tx, tz);
            // The row length is the landscape's vertex columns, not the decal's grid width.
            const std::size_t at = static_cast<std::size_t>(gz) * ground_columns + static_cast<std::size_t>(gx);

            decal_vertex_s& vertex = vertices[index];
            vertex.x = static_cast<std::uint16_t>(gx);
            // The raw sample is stored; rebuild_fragments divides it by 16 when it needs a world
            // height.
            vertex.height = ground_samples[at];
            vertex.z = static_cast<std::uint16_t>(gz);
            vertex.w = 1;
            vertex.normal = ground_normals[at];
            const uv_terms_s& column = column_data[static_cast<std::size_t>(c)];
            // u takes the column part from the row part, v the other way round, as the signs in
            // uv_at have it. Another order of additions could change the last bits of the result.
            vertex.u = static_cast<float>(decal_root(u_a_, row.ub - column.ub + u_b0_, column.uc + row.uc));
            vertex.v = static_cast<float>(decal_root(v_a_, column.vb - row.vb + v_b0_, column.vc + row.vc));
        }
    }
    // The loop leaves the last tile locked, so it is released here.
    if (land != nullptr) world->UnlockTileLandObject(land, false);
    built_vertices_.assign(vertices, vertices + vertex_count);
    built_from_ = from;
    rebuild_fragments(vertices);
    // Not earlier: rebuild_fragments reads corner vertices through the locked pointer.
    vertex_buffer->Unlock();
}

// Takes the fragments out of the world but keeps them in the list. With registered cleared,
// release_fragments will not ask the world to remove them a second time.
void tex_decal_c::leave_world() {
    DevirWorld_c* world = DevirWorld_c::Current();
    for (decal_frag_object_c* fragment : fragments) {
        if (!fragment->registered) continue;
        if (world != nullptr) world->DisableObject(fragment);
        fragment->registered = false;
    }
}

void tex_decal_c::release_fragments() {
    for (decal_frag_object_c* fragment : fragments) {
        if (fragment->registered) {
            // Still in the world: the world's reference goes with it.
            if (DevirWorld_c* world = DevirWorld_c::Current()) world->RemoveObject(fragment);
            fragment->registered = false;
        }
        // Hiding and shutting down happen once; the flag marks a fragment that has been through
        // it.
        if ((fragment->objectFlags & SceneFlag_Disabled) == 0) {
            fragment->SetVisible(false);
            fragment->Shutdown();
            fragment->objectFlags |= SceneFlag_Disabled;
        }
        // Gives up the decal's own reference; the one activate takes for the world is separate.
        fragment->ReleaseRef();
    }
    fragments.clear();
}

void tex_decal_c::rebuild_fragments(const decal_vertex_s* vertices) {
    release_fragments();
    const std::int32_t w = grid_width;
    for (const auto& [key, rect] : tiles) {
        // A tile touched by a single column or row of vertices has no cell and gets no fragment. A
        // rectangle of 5 columns and 3 rows has 4 * 2 = 8 cells, so 48 indices and 16 triangles.
        const std::int32_t cells = (rect.columns - 1) * (rect.rows - 1);
        if (cells <= 0) continue;
        auto* fragment = new decal_frag_object_c(this);
        fragment->tile_code = key;
        const auto count = static_cast<std::uint32_t>(cells * 6);
        fragment->index_buffer = hw3d::createIndexBuffer(count, false, false);
        fragment->primitive_count = cells * 2;
        fragment->vertex_count = grid_width * grid_height;
        if (auto* out = static_cast<std::uint16_t*>(fragment->index_buffer->lock(0, count, 0))) {
            std::uint32_t k = 0;
            for (std::int32_t i = 0; i < rect.rows - 1; ++i)
                for (std::int32_t j = 0; j < rect.columns - 1; ++j) {
                    // The cell's first vertex, i rows down and j columns along from the
                    // rectangle's start. With w = 13 and base = 20 the two triangles are 33, 20,
                    // 34 and 20, 21, 34. The vertex limit in layout is what keeps these sums
                    // within 16 bits.
                    const auto base = static_cast<std::uint16_t>(w * i + rect.first + j);
                    const auto ww = static_cast<std::uint16_t>(w);
                    const std::uint16_t cell[6] = {static_cast<std::uint16_t>(base + ww), base,
                                                   static_cast<std::uint16_t>(base + ww + 1), base,
                                                   static_cast<std::uint16_t>(base + 1),
                                                   static_cast<std::uint16_t>(base + ww + 1)};
                    std::memcpy(out + k, cell, sizeof cell);
                    k += 6;
                }
            fragment->index_buffer->unlock();
        }
        const std::int32_t f = rect.first;
        // The rectangle's four corner vertices. In x and z these are its extremes, since neither
        // coordinate falls along the grid.
        const std::int32_t at[4] = {f, f + rect.columns - 1, f + (rect.rows - 1) * w,
                                    f + (rect.rows - 1) * w + rect.columns - 1};
        for (int i = 0; i < 4; ++i) {
            const decal_vertex_s& v = vertices[at[i]];
            // Height samples count sixteenths, and the box is raised by three more of them: a
            // sample of 32 becomes 2 + 0.1875 = 2.1875.
            const Vec4_t p{static_cast<float>(v.x), v.height / 16.0f + 3.0f / 16.0f, static_cast<float>(v.z), 1.0f};
            if (i == 0) {
                fragment->bounds.min = fragment->bounds.max = p;
                continue;
            }
            fragment->bounds.min = Vec4_t{std::min(fragment->bounds.min.x, p.x), std::min(fragment->bounds.min.y, p.y),
                                          std::min(fragment->bounds.min.z, p.z), 1.0f};
            fragment->bounds.max = Vec4_t{std::max(fragment->bounds.max.x, p.x), std::max(fragment->bounds.max.y, p.y),
                                          std::max(fragment->bounds.max.z, p.z), 1.0f};
        }
        fragments.push_back(fragment);
    }
}

// ---- manager ----------------------------------------------------------------------------

decal_mgr_c::decal_mgr_c(location_landscape_c* landscape) : landscape_(landscape) { decals_.reserve(128); }

decal_mgr_c::~decal_mgr_c() { decals_.clear(); }

const char* decal_mgr_c::location_name() const {
    // Without a landscape or a location the messages show an empty name.
    const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
    return location != nullptr ? location->name.c_str() : "";
}

void decal_mgr_c::load(const servlib::storage_folder_c& landscape_folder) {
    const servlib::storage_folder_c* section = landscape_folder.find_folder("DECALS");
    if (section == nullptr) return;
    // A location without the section is accepted silently; a section without its count is
    // reported.
    if (section->find_item("DECAL_COUNT") == nullptr) {
        DAchtung("Location %s: \"DECALS\" has no \"DECAL_COUNT\"; no decal read", location_name());
        return;
    }
    const std::uint32_t n = section->get_uint("DECAL_COUNT", 0);
    // A damaged count reads no further than the last folder present.
    const std::uint32_t limit = numbered_folder_limit(*section, "DECAL_", n);
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < limit; ++i) {
        // Each folder tried uses up a number, also when the decal is then skipped. A UID stored in
        // the folder replaces it during load.
        auto decal = std::make_unique<tex_decal_c>(this, next_uid_++);
        // A gap in the numbering gives a null folder, which load reports as a skip, and the loop
        // goes on.
        if (!decal->load(section->find_folder(("DECAL_" + std::to_string(i)).c_str()), i)) continue;
        largest = std::max(largest, decal->uid);
        decals_.push_back(std::move(decal));
    }
    // Decals from an earlier load count as well, so the next number lies above every uid held: 3,
    // 9 and 4 lead to 10.
    for (const auto& d : decals_) largest = std::max(largest, d->uid);
    next_uid_ = largest + 1;
}

void decal_mgr_c::activate() {
    DevirWorld_c* world = DevirWorld_c::Current();
    // The index moves on just for decals that are kept; after an erase the next decal already
    // stands at i.
    for (std::size_t i = 0; i < decals_.size();) {
        tex_decal_c& decal = *decals_[i];
        // The flag outlasts deactivate, so activating again does not load the texture a second
        // time.
        if ((decal.flags & DECAL_TEXTURE_LOADED) == 0) {
            if (decal.texture != nullptr) RenderReleaseObject(decal.texture);
            decal.texture = nullptr;
            RenderTextureObject_c* loaded = RenderLoadTexture(decal.texture_name.c_str(), platform::D3DPOOL_MANAGED);
            if (loaded == nullptr) {
                DAchtung("Decal not found: %s", decal.texture_name.c_str());
                // Destroys the decal, so the reference to it must not be used afterwards and the
                // loop continues at once.
                decals_.erase(decals_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // A missing texture drops the decal, but a loaded object of another kind is a fatal
            // error.
            decal.texture = dynamic_cast<RenderTexture_c*>(loaded);
            if (decal.texture == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            decal.flags |= DECAL_TEXTURE_LOADED;
        }
        // A decal too large for layout is not built, yet it stays in the list with its texture.
        if (decal.layout() && landscape_ != nullptr) decal.build(*landscape_);
        if (world != nullptr)
            for (decal_frag_object_c* fragment : decal.fragments) {
                // Passes over fragments that are in the world already, so none is added twice.
                if (fragment->registered) continue;
                fragment->AddRef();  // the world's
                world->AddObject(fragment);
                fragment->registered = true;
            }
        ++i;
    }
}

void decal_mgr_c::deactivate() {
    // Textures, vertex buffers and fragments stay with the decals, ready for the next activate.
    for (const auto& decal : decals_) decal->leave_world();
}
