// Map path graphs: way nodes laid out on the adventure map, with one-way
// links between them, along which map actors walk. The map keeps its graphs
// by name (read from its "paths" folder); the way-walking behaviour copies
// the graph it follows into its own saved state.
//
// Node positions are ground-plane points: x and y stand for the world's x
// and z.
//
// (Other names met in callers' texts: the map's "way table" is
// path_graph_set_c; its nodes are path_node_s.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class game_location_c;

struct path_node_s {
    servlib::str_c t;  // tag: how other nodes and the behaviour name the node
    float x = 0.0f;
    float y = 0.0f;
    float wr = 0.0f;  // radius of the disc in which the walker picks its target
    float cr = 0.0f;  // second radius, drawn by the debug view when not negative
    std::vector<std::int32_t> links;  // indices of the nodes this one leads to (one-way)
    std::int32_t visits = 0;          // counted by the behaviour during play; never stored
    float a = 0.0f;                   // facing angle on stopping (radians)
    // Byte 0: stop chance (percent); byte 1: leave-action chance (percent);
    // bit 0 of byte 2: face angle `a` on stopping. Byte 3 is unused.
    std::uint32_t d = 0;
    // Custom-event numbers posted to the walker's unit on arrival, on
    // stopping and with the leave action (-1 = none).
    std::int32_t nr = -1;
    std::int32_t ns = -1;
    std::int32_t ng = -1;
    servlib::str_c s;  // scenario run on stopping (null or empty = none)
    servlib::str_c g;  // tag of the node the leave action continues with

    std::uint32_t stop_chance() const { return d & 0xFFu; }
    std::uint32_t leave_chance() const { return (d >> 8) & 0xFFu; }
    bool facing_enabled() const { return ((d >> 16) & 1u) != 0; }

    // Reads the node from its folder: a missing float gives 0, a missing
    // integer 0 (so a missing "nr" means event 0), a missing string null,
    // "lnk" its size / 4 links (none when missing or empty). Visits restart
    // at 0.
    void load(const servlib::storage_folder_c& folder);
    // A new unnamed node folder with "x", "y", "wr", "cr", "a", "t", "d",
    // "nr", "ns", "ng", "s", "g", "lnk" in this order.
    std::unique_ptr<servlib::storage_folder_c> save() const;

    bool links_to(std::int32_t index) const;

    // A target point near the node: an angle u uniform in [0, 2 pi), then a
    // radius r uniform in [0, wr), both drawn from `state`; with the angle
    // theta = u - pi quantised to the library's 256-step sine table, the
    // point is (x + r cos theta, y + r sin theta). The radius is uniform, not
    // the area.
    void random_point(std::uint32_t* state, float& px, float& py) const;
    // The same, drawn from the game's shared random state (the core
    // module's).
    void random_point(float& px, float& py) const;
};

// What the debug view highlights and how it colours links.
struct path_graph_view_s {
    std::int32_t highlighted = -1;
    std::int32_t selected = -1;
    std::uint32_t selected_colour = 0xFFFFFFFFu;
    std::int32_t link_from = -1;  // the highlighted link (either direction)
    std::int32_t link_to = -1;
    // Optional N x N link states (bytes 0..3, row = from node), N = link_state_size.
    const std::uint8_t* link_states = nullptr;
    std::int32_t link_state_size = 0;
    bool second_palette = false;
    // Where the height under a node comes from (null: 0).
    const game_location_c* location = nullptr;
};

class path_graph_c {
public:
    path_graph_c() = default;
    // Copies every node (links included; strings shared).
    path_graph_c(const path_graph_c& other);
    path_graph_c& operator=(const path_graph_c& other);
    path_graph_c(path_graph_c&&) noexcept = default;
    path_graph_c& operator=(path_graph_c&&) noexcept = default;
    ~path_graph_c();

    std::int32_t count() const { return static_cast<std::int32_t>(nodes_.size()); }
    // The node at index; an index naming no node is reported through the
    // library's error hook and gives null.
    path_node_s* node(std::int32_t index);
    const path_node_s* node(std::int32_t index) const;
    // Node i is read from child i: existing nodes in place (they keep their
    // visits), missing ones created, nodes beyond the child count destroyed.
    // A child that is not a folder reads as an empty node.
    void load(const servlib::storage_folder_c& folder);
    // A new graph folder of that name, one child per node in order.
    std::unique_ptr<servlib::storage_folder_c> save(const char* name) const;

    // The first node whose tag equals the text byte for byte (a null tag or
    // text compares as empty), -1 when none.
    std::int32_t find_by_tag(const char* text) const;
    // The node nearest to (x, y) by squared distance, skipping `excluded`
    // (-1 skips none); the first of equally near nodes; -1 when none.
    std::int32_t find_nearest(float x, float y, std::int32_t excluded) const;
    // Destroys `count` nodes from `first` (count -1: to the end) and closes
    // the gap. Indices outside the graph are clamped to it.
    void remove_range(std::int32_t first, std::int32_t count);

    // Circles for the nodes, direction signs, one line per linked pair,
    // between the debug port's begin_scene and end_scene.
    void debug_draw(const path_graph_view_s& view) const;

private:
    std::vector<std::unique_ptr<path_node_s>> nodes_;
};

// The location's named graphs, in the order of their folder.
class path_graph_set_c {
public:
    struct entry_s {
        servlib::str_c name;
        path_graph_c graph;
    };

    // Entry i takes child i's name and reads its graph from it; entries are
    // created as needed and those beyond the child count destroyed. A child
    // that is not a folder is an empty graph.
    void load(const servlib::storage_folder_c& folder);
    std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
    const entry_s* entry(std::int32_t index) const;
    // The first graph of that name, or null.
    path_graph_c* find(const char* name);
    const path_graph_c* find(const char* name) const;

private:
    std::vector<std::unique_ptr<entry_s>> entries_;
};
