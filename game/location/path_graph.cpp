/*
 * Holds a graph of way nodes, a set of such graphs with names, their reading from and writing to
 * storage folders, and a debug view. Nodes refer to each other by index in the links array, and
 * the index is simply the node's place in the graph, so order matters when loading, saving and
 * removing. Loading goes from the set to each graph to each node, reusing objects already present
 * at the same position. The debug view walks the nodes twice, first for circles and facing marks,
 * then for links, and looks up each link target through the range-checked node accessor.
 */
#include "game/location/path_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/debug_draw.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

namespace {

constexpr float kPathGraphTwoPi = 6.28318530717958647692f;
constexpr float kPathGraphPi = 3.14159265358979323846f;

// For an empty graph the count is 0, so the message ends in "0..-1".
void path_graph_report_range(std::int32_t index, std::int32_t count) {
    char text[96];
    std::snprintf(text, sizeof text, "path graph: node index %d outside 0..%d", index, count - 1);
    servlib::error_hook(text);
}

// A null text is compared as an empty one, so it matches the first item whose own text is empty.
bool path_graph_same_text(const servlib::str_c& tag, const char* text) {
    return std::strcmp(tag.c_str(), text != nullptr ? text : "") == 0;
}

}  // namespace

// ---- node -----------------------------------------------------------------------------

void path_node_s::load(const servlib::storage_folder_c& folder) {
    x = folder.get_float("x", 0.0f);
    y = folder.get_float("y", 0.0f);
    wr = folder.get_float("wr", 0.0f);
    cr = folder.get_float("cr", 0.0f);
    a = folder.get_float("a", 0.0f);
    t = folder.get_str("t");
    d = folder.get_uint("d", 0);
    // The fallback here is 0 while a freshly constructed node holds -1, so "none" survives a save
    // and load only because save writes the -1 out.
    nr = folder.get_int("nr", 0);
    ns = folder.get_int("ns", 0);
    ng = folder.get_int("ng", 0);
    s = folder.get_str("s");
    g = folder.get_str("g");
    // A node may be reloaded in place, so the old links have to go even when the folder has no
    // usable "lnk".
    links.clear();
    const servlib::storage_item_base_c* lnk = folder.find_item("lnk");
    if (lnk != nullptr && lnk->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* data = static_cast<const servlib::storage_file_c*>(lnk)->get_data(size);
        // A "lnk" of fewer than 4 bytes holds no link (and no copy is made
        // into the empty array).
        if (data != nullptr && size >= 4) {
            // Integer division drops a trailing partial entry: 10 bytes give 2 links. The values
            // are not checked against the size of the graph, so users of a link must expect an
            // index that names no node.
            links.resize(size / 4);
            std::memcpy(links.data(), data, links.size() * 4);
        }
    }
    // The graph's load puts the old count back after this when it rereads a node it already had.
    visits = 0;
}

std::unique_ptr<servlib::storage_folder_c> path_node_s::save() const {
    auto folder = std::make_unique<servlib::storage_folder_c>();
    folder->add(new servlib::storage_float_c("x", x));
    folder->add(new servlib::storage_float_c("y", y));
    folder->add(new servlib::storage_float_c("wr", wr));
    folder->add(new servlib::storage_float_c("cr", cr));
    folder->add(new servlib::storage_float_c("a", a));
    folder->add(new servlib::storage_str_c("t", t));
    folder->add(new servlib::storage_uint_c("d", d));
    folder->add(new servlib::storage_int_c("nr", nr));
    folder->add(new servlib::storage_int_c("ns", ns));
    folder->add(new servlib::storage_int_c("ng", ng));
    folder->add(new servlib::storage_str_c("s", s));
    folder->add(new servlib::storage_str_c("g", g));
    // A node without links writes an item of zero length, which load turns back into an empty
    // array.
    folder->add(new servlib::storage_file_c("lnk", links.data(), static_cast<std::uint32_t>(links.size() * 4)));
    return folder;
}

// Looks at one direction only. The debug view calls it on the target of a link to learn whether a
// link leads back.
bool path_node_s::links_to(std::int32_t index) const {
    return std::find(links.begin(), links.end(), index) != links.end();
}

void path_node_s::random_point(std::uint32_t* state, float& px, float& py) const {
    // The angle is drawn before the radius. Swapping the two draws would give different points for
    // the same random state.
    const float u = servlib::rand_range_f(state, 0.0f, kPathGraphTwoPi);
    const float r = servlib::rand_range_f(state, 0.0f, wr);
    const float theta = u - kPathGraphPi;
    // Round to nearest (ties to even, as the processor's conversion does).
    const long step = std::lrint(theta * 256.0f / kPathGraphTwoPi);
    // The step runs from -128 to 128, and the mask wraps it into the table: -1 becomes 255, and
    // both -128 and 128 become 128.
    const auto index = static_cast<std::uint32_t>(step) & 255u;
    // The cosine is read from the sine table a quarter turn ahead, which is 64 of 256 steps: index
    // 0 reads entry 64, index 200 wraps to entry 8.
    px = x + r * servlib::sin_table[(index + 64u) & 255u];
    py = y + r * servlib::sin_table[index];
}

void path_node_s::random_point(float& px, float& py) const {
    // Used only while there is no core module. Each such call starts again from state 0 instead of
    // continuing a sequence.
    std::uint32_t local_state = 0;
    random_point(g_core != nullptr ? &g_core->random_state : &local_state, px, py);
}

// ---- graph ----------------------------------------------------------------------------

path_graph_c::path_graph_c(const path_graph_c& other) {
    nodes_.reserve(other.nodes_.size());
    // Each node gets its own new object, visits included, so changing a node in one graph leaves
    // the other graph alone.
    for (const auto& n : other.nodes_) nodes_.push_back(std::make_unique<path_node_s>(*n));
}

// The copy is finished before the old nodes are given up, so an exception while copying leaves
// this graph as it was. Pointers obtained earlier from node() are invalid afterwards.
path_graph_c& path_graph_c::operator=(const path_graph_c& other) {
    if (this != &other) {
        path_graph_c copy(other);
        nodes_ = std::move(copy.nodes_);
    }
    return *this;
}

path_graph_c::~path_graph_c() = default;

// Nodes are allocated one by one, so a returned pointer survives growth of the array. It ends when
// load shrinks the graph, remove_range takes the node out, or the graph is assigned to.
path_node_s* path_graph_c::node(std::int32_t index) {
    if (index < 0 || index >= count()) {
        path_graph_report_range(index, count());
        return nullptr;
    }
    return nodes_[static_cast<std::size_t>(index)].get();
}

const path_node_s* path_graph_c::node(std::int32_t index) const {
    // Casting const away is sound here because the other overload changes nothing; it keeps the
    // range check and the report in one place.
    return const_cast<path_graph_c*>(this)->node(index);
}

void path_graph_c::load(const servlib::storage_folder_c& folder) {
    const std::uint32_t n = folder.count();
    // Surplus nodes go first. In the loop below the array then either covers index i or has
    // exactly i nodes, so push_back lands at position i.
    if (nodes_.size() > n) nodes_.resize(n);
    const servlib::storage_folder_c empty;
    for (std::uint32_t i = 0; i < n; ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        const servlib::storage_folder_c& node_folder =
            child != nullptr && child->kind() == servlib::storage_kind_folder
                ? *static_cast<const servlib::storage_folder_c*>(child)
                : empty;
        if (i < nodes_.size()) {
            // Read in place: the behaviour's visit counts stay.
            const std::int32_t kept = nodes_[i]->visits;
            nodes_[i]->load(node_folder);
            nodes_[i]->visits = kept;
        } else {
            auto fresh = std::make_unique<path_node_s>();
            fresh->load(node_folder);
            nodes_.push_back(std::move(fresh));
        }
    }
}

std::unique_ptr<servlib::storage_folder_c> path_graph_c::save(const char* name) const {
    auto folder = std::make_unique<servlib::storage_folder_c>(name != nullptr ? name : "");
    // release() hands the node's folder over to the graph's folder.
    for (const auto& n : nodes_) folder->add(n->save().release());
    return folder;
}

std::int32_t path_graph_c::find_by_tag(const char* text) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (path_graph_same_text(nodes_[i]->t, text)) return static_cast<std::int32_t>(i);
    return -1;
}

// Squared distances give the same order as real ones without a square root. The strict comparison
// keeps the lower index on a tie: from (0, 0), nodes at (3, 4) and (5, 0) both give 25 and the
// first wins.
std::int32_t path_graph_c::find_nearest(float x, float y, std::int32_t excluded) const {
    std::int32_t best = -1;
    float best_distance = 0.0f;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (static_cast<std::int32_t>(i) == excluded) continue;
        const float dx = nodes_[i]->x - x;
        const float dy = nodes_[i]->y - y;
        const float distance = dx * dx + dy * dy;
        if (best < 0 || distance < best_distance) {
            best = static_cast<std::int32_t>(i);
            best_distance = distance;
        }
    }
    return best;
}

// A negative first becomes 0 without shortening n, so first -2 with n 3 removes nodes 0 to 2.
// Links in the remaining nodes are not renumbered here.
void path_graph_c::remove_range(std::int32_t first, std::int32_t n) {
    const std::int32_t total = count();
    if (first < 0) first = 0;
    if (first >= total) return;
    // Comparing n with total - first avoids the overflow that first + n could cause. With 10
    // nodes, first 7 and n 5, 5 exceeds 3 and the range ends at 10.
    const std::int32_t last = (n < 0 || n > total - first) ? total : first + n;
    nodes_.erase(nodes_.begin() + first, nodes_.begin() + last);
}

// ---- debug view -------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kPathNodePlain = 0xFF40C040u;
constexpr std::uint32_t kPathNodeScenario = 0xFFE0C020u;
constexpr std::uint32_t kPathNodeHighlighted = 0xFFFF4040u;
// The row is chosen by the view's second_palette flag, the column by the link state 0 to 3.
constexpr std::uint32_t kPathLinkPalettes[2][4] = {
    {0xFF8080FFu, 0xFF40FF40u, 0xFFFFFF40u, 0xFFFF4040u},
    {0xFF404040u, 0xFF00A0A0u, 0xFFA000A0u, 0xFFFFFFFFu},
};
constexpr std::int32_t kPathCircleSegments = 24;

// Averages each colour channel with 255 and keeps alpha: 0xFF40C040 becomes 0xFF9FDF9F.
std::uint32_t path_graph_lighter(std::uint32_t argb) {
    std::uint32_t out = argb & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (argb >> shift) & 0xFFu;
        out |= ((c + 0xFFu) / 2u) << shift;
    }
    return out;
}

// Ground below 0 counts as 0, and the 0.1 lifts the drawing off the surface: ground -2 gives 0.1,
// ground 1.5 gives 1.6.
float path_graph_node_height(const path_graph_view_s& view, const path_node_s& n) {
    const float ground = view.location != nullptr ? view.location->ground_height(n.x, n.y, false) : 0.0f;
    return std::max(ground, 0.0f) + 0.1f;
}

// Neither index may be negative; only the upper bound is tested. Nodes beyond the supplied matrix
// read as state 0, so the matrix may be smaller than the graph.
std::uint8_t path_graph_link_state(const path_graph_view_s& view, std::int32_t from, std::int32_t to) {
    const std::int32_t size = view.link_state_size;
    if (view.link_states == nullptr || from >= size || to >= size) return 0;
    const std::uint8_t ij = view.link_states[from * size + to] & 3u;
    const std::uint8_t ji = view.link_states[to * size + from] & 3u;
    // The state of the from-to direction decides unless both directions hold different non-zero
    // states, which gives 3. So 2 with 0 gives 2, 0 with 2 gives 0, and 1 with 2 gives 3.
    if (ij == ji || ij == 0 || ji == 0) return ij;
    return 3;
}

}  // namespace

void path_graph_c::debug_draw(const path_graph_view_s& view) const {
    debug_draw_port_c& port = debug_draw_port();
    port.begin_scene();
    const std::int32_t total = count();
    for (std::int32_t i = 0; i < total; ++i) {
        const path_node_s& n = *nodes_[static_cast<std::size_t>(i)];
        // Later tests override earlier ones: a selected node shows the selection colour even if it
        // is also highlighted or has a scenario.
        std::uint32_t colour = (!n.s.empty() && n.stop_chance() != 0) ? kPathNodeScenario : kPathNodePlain;
        if (i == view.highlighted) colour = kPathNodeHighlighted;
        if (i == view.selected) colour = view.selected_colour;
        const float centre[4] = {n.x, path_graph_node_height(view, n), n.y, 1.0f};
        debug_draw_circle_fence(centre, 0.0f, n.wr, colour, colour, kPathCircleSegments);
        // A radius of exactly 0 still counts as present; only a negative one suppresses the
        // circle.
        if (!(n.cr < 0.0f)) {
            const std::uint32_t light = path_graph_lighter(colour);
            debug_draw_circle_fence(centre, 0.0f, n.cr, light, light, kPathCircleSegments);
        }
        if (n.facing_enabled()) debug_draw_direction_marker(centre, n.a, colour, true);
    }
    const std::uint32_t* palette = kPathLinkPalettes[view.second_palette ? 1 : 0];
    for (std::int32_t i = 0; i < total; ++i) {
        const path_node_s& from = *nodes_[static_cast<std::size_t>(i)];
        for (const std::int32_t j : from.links) {
            const path_node_s* to = node(j);  // a link naming no node is reported and skipped
            if (to == nullptr || j == i) continue;
            // If nodes 3 and 5 link to each other, the line is drawn from 3 and skipped at 5. A
            // one-way link from 5 to 3 is drawn from 5.
            const bool two_way = to->links_to(i);
            // Each pair once: a two-way link from its lower index.
            if (two_way && j < i) continue;
            const bool highlighted =
                (i == view.link_from && j == view.link_to) || (i == view.link_to && j == view.link_from);
            const float width = highlighted ? 0.2f : 0.1f;
            const std::uint32_t colour = palette[path_graph_link_state(view, i, j)];
            const float a[4] = {from.x, path_graph_node_height(view, from), from.y, 1.0f};
            const float b[4] = {to->x, path_graph_node_height(view, *to), to->y, 1.0f};
            debug_draw_path_arrow(a, b, 0.0f, colour, width * 0.5f, two_way);
        }
    }
    port.end_scene();
}

// ---- named graphs -------------------------------------------------------------------------

void path_graph_set_c::load(const servlib::storage_folder_c& folder) {
    const std::uint32_t n = folder.count();
    // Entries are matched by position, not by name. If the folder's order changes, an entry takes
    // the new name while its nodes keep the visits counted under the old one.
    if (entries_.size() > n) entries_.resize(n);
    const servlib::storage_folder_c empty;
    for (std::uint32_t i = 0; i < n; ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        if (i >= entries_.size()) entries_.push_back(std::make_unique<entry_s>());
        entry_s& e = *entries_[i];
        e.name = child != nullptr ? child->name() : servlib::str_c();
        // The kind must be checked before the cast. Loading the empty folder in the other case
        // also removes the nodes a reused entry still had.
        if (child != nullptr && child->kind() == servlib::storage_kind_folder)
            e.graph.load(*static_cast<const servlib::storage_folder_c*>(child));
        else
            e.graph.load(empty);
    }
}

// Unlike a graph's node(), an index out of range gives null without a report.
const path_graph_set_c::entry_s* path_graph_set_c::entry(std::int32_t index) const {
    if (index < 0 || index >= count()) return nullptr;
    return entries_[static_cast<std::size_t>(index)].get();
}

// The pointer refers into the entry and stays valid until a load with fewer children destroys that
// entry.
path_graph_c* path_graph_set_c::find(const char* name) {
    for (auto& e : entries_)
        if (path_graph_same_text(e->name, name)) return &e->graph;
    return nullptr;
}

const path_graph_c* path_graph_set_c::find(const char* name) const {
    return const_cast<path_graph_set_c*>(this)->find(name);
}
