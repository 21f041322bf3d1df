#include "game/atoms/atom_watch_grid.h"

#include <algorithm>
#include <cmath>

#include "game/atoms/atom.h"
#include "game/location/game_location.h"

namespace {

constexpr std::uint32_t kCharacterKind = 6;
constexpr std::uint32_t kArmyKind = 3;
// The cell's side is a power of two, so a cell coordinate (floor of the
// position times its inverse) is exact in float.
constexpr float kCellSide = 4.0f;
constexpr float kCellsPerUnit = 1.0f / kCellSide;
// Cell coordinates are held within this range (far beyond any map).
constexpr double kCellLimit = 1e9;  // within 32 bits
constexpr std::size_t kLeastBuckets = 256;

bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

std::int32_t cell_coord(double v) {
    return static_cast<std::int32_t>(std::clamp(std::floor(v), -kCellLimit, kCellLimit));
}

}  // namespace

std::uint32_t atom_watch_grid_c::bucket_of(std::int32_t cx, std::int32_t cz) const {
    std::uint32_t h = static_cast<std::uint32_t>(cx) * 0x9E3779B1u ^ static_cast<std::uint32_t>(cz) * 0x85EBCA77u;
    h ^= h >> 15;
    return h & static_cast<std::uint32_t>(buckets_.size() - 1);
}

void atom_watch_grid_c::rebuild(const game_location_c& location) {
    valid_ = true;
    // The table is sized for the last snapshot's atoms and linked while the
    // lists are walked (the hashing hides behind the walk's loads); more
    // atoms than it was sized for grow it and link again.
    const auto size_for = [](std::size_t atoms) {
        std::size_t want = kLeastBuckets;
        while (want < 2 * atoms) want *= 2;
        return want;
    };
    if (buckets_.size() < size_for(entries_.size())) buckets_.resize(size_for(entries_.size()));
    std::fill(buckets_.begin(), buckets_.end(), -1);
    entries_.clear();
    const auto link = [this](std::size_t i) {
        entry_s& e = entries_[i];
        const std::uint32_t b = bucket_of(cell_coord(e.x * kCellsPerUnit), cell_coord(e.z * kCellsPerUnit));
        e.next = buckets_[b];
        buckets_[b] = static_cast<std::int32_t>(i);
    };
    for (const std::uint32_t kind : {kCharacterKind, kArmyKind}) {
        const atom_c* next = nullptr;
        for (const atom_c* atom = location.atom_list_head(kind); atom != nullptr; atom = next) {
            // The next link is read before the position call, which the
            // compiler must assume writes memory: the walk then need not
            // wait for the call to learn where it goes next.
            next = atom->kind_next;
            float there[4];
            atom->get_position(there);
            // A position that is not finite is within no radius.
            if (!finite3(there[0], there[1], there[2])) continue;
            entries_.push_back({there[0], there[1], there[2], -1, kind == kCharacterKind ? atom : nullptr});
            link(entries_.size() - 1);
        }
    }
    if (buckets_.size() < size_for(entries_.size())) {
        buckets_.resize(size_for(entries_.size()));
        std::fill(buckets_.begin(), buckets_.end(), -1);
        for (std::size_t i = 0; i < entries_.size(); ++i) link(i);
    }
}

bool atom_watch_grid_c::walk(const game_location_c& location, float x, float y, float z, float limit) {
    for (const std::uint32_t kind : {kCharacterKind, kArmyKind}) {
        const atom_c* next = nullptr;
        for (const atom_c* other = location.atom_list_head(kind); other != nullptr; other = next) {
            next = other->kind_next;
            if (kind == kCharacterKind && (other->flags & COLSHAPE_ACTIVE) == 0) continue;
            float there[4];
            other->get_position(there);
            const float dx = x - there[0], dy = y - there[1], dz = z - there[2];
            if (dx * dx + dy * dy + dz * dz < limit) return true;
        }
    }
    return false;
}

bool atom_watch_grid_c::anyone_within(const game_location_c& location, const float here[3], float radius_sq) {
    const float x = here[0], y = here[1], z = here[2], limit = radius_sq;
    if (!valid_) {
        if (since_++ == 0) {
            ++walks_;
            return walk(location, x, y, z, limit);
        }
        ++builds_;
        rebuild(location);
    }
    // No squared distance is below a limit that is not positive, and from a
    // point that is not finite every distance is infinite or undefined.
    if (!(limit > 0.0f) || !finite3(x, y, z) || entries_.empty()) return false;
    const auto inside = [&](const entry_s& e) {
        if (e.character != nullptr && (e.character->flags & COLSHAPE_ACTIVE) == 0) return false;
        const float dx = x - e.x, dy = y - e.y, dz = z - e.z;
        return dx * dx + dy * dy + dz * dz < limit;
    };
    // A float distance test that passes puts the atom within the radius up
    // to rounding: the cells searched reach a little further.
    const double reach = std::sqrt(static_cast<double>(limit)) * (1.0 + 1e-5);
    const double unit = static_cast<double>(kCellsPerUnit);
    const std::int32_t x0 = cell_coord((x - reach) * unit), x1 = cell_coord((x + reach) * unit);
    const std::int32_t z0 = cell_coord((z - reach) * unit), z1 = cell_coord((z + reach) * unit);
    // A radius reaching more cells than there are atoms: test them all.
    if ((static_cast<double>(x1) - x0 + 1.0) * (static_cast<double>(z1) - z0 + 1.0) >
        static_cast<double>(entries_.size()))
        return std::any_of(entries_.begin(), entries_.end(), inside);
    // Buckets hold atoms of other cells too; the distance test sorts them
    // out (a bucket met twice is only tested twice).
    for (std::int32_t cz = z0; cz <= z1; ++cz)
        for (std::int32_t cx = x0; cx <= x1; ++cx)
            for (std::int32_t i = buckets_[bucket_of(cx, cz)]; i >= 0; i = entries_[static_cast<std::size_t>(i)].next)
                if (inside(entries_[static_cast<std::size_t>(i)])) return true;
    return false;
}
