// atom_watch_grid_c: where a location's characters (kind 6) and armies
// (kind 3) stand, bucketed by square cells of 4 units over x and z (cells
// hashed into a table that grows with the number of atoms), for the
// dynamic atoms' radius watches. A watch asks whether anyone stands within
// a radius; walking both kind lists for every check reads every such atom's
// position, so the positions are read once into the grid and the checks of
// one frame share it.
//
// The grid is a snapshot: the location invalidates it when a character or
// an army joins or leaves its kind lists and at the start of every frame
// (its takt), and a character or an army that moves through its transform
// setters invalidates it too. The first check after that walks the lists
// (a grid for a single check costs about twice the walk); the second takes
// the positions into the grid, which then answers every check until the
// next invalidation. Checks between moves (armies walking during a takt)
// thus walk, as they would without the grid.
// Whether a character's collision shape is active is read at query time.
//
// Queries give exactly the walk's answer for the snapshot's positions: the
// same float distance test, applied to the atoms of every cell the radius
// can reach. Rebuilding reuses its arrays (no allocation once they have
// grown to the location's numbers).
#pragma once

#include <cstdint>
#include <vector>

class atom_c;
class game_location_c;

class atom_watch_grid_c {
public:
    // The next query takes the positions again (a new frame, atoms joining
    // or leaving the lists).
    void invalidate() {
        valid_ = false;
        since_ = 0;
    }
    // A character or an army moved.
    void note_move() { invalidate(); }
    bool valid() const { return valid_; }

    // Whether a character of the location whose collision shape is active
    // (flag bit 0), or an army, lies within the radius of the point:
    // squared distance over all three coordinates below radius_sq.
    bool anyone_within(const game_location_c& location, const float here[3], float radius_sq);

    // Atoms of the last snapshot (those with finite positions); snapshots
    // taken and queries answered by a walk so far (benchmarks tell them).
    std::size_t entry_count() const { return entries_.size(); }
    std::uint64_t builds() const { return builds_; }
    std::uint64_t walks() const { return walks_; }

private:
    struct entry_s {
        float x, y, z;
        std::int32_t next;        // the next entry of the bucket, -1 at the end
        const atom_c* character;  // null for an army: its test needs no flag
    };

    void rebuild(const game_location_c& location);
    // The answer of a walk over both kind lists, without the grid.
    static bool walk(const game_location_c& location, float x, float y, float z, float limit);
    std::uint32_t bucket_of(std::int32_t cx, std::int32_t cz) const;

    std::vector<entry_s> entries_;
    std::vector<std::int32_t> buckets_;  // first entry of each bucket, -1 when empty
    bool valid_ = false;
    std::uint32_t since_ = 0;  // queries answered since the last invalidation
    std::uint64_t builds_ = 0;
    std::uint64_t walks_ = 0;
};
