// A map's "paths" folder from an arbitrary storage tree: read into the named
// graphs, every graph saved, read back and saved again (the two saves must
// match), and asked its questions, so damaged links, sizes or kinds never
// read outside a graph.
#include "game/location/path_graph.h"

#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    path_graph_set_c set;
    set.load(root);
    for (std::int32_t e = 0; e < set.count(); ++e) {
        const path_graph_c& graph = set.entry(e)->graph;
        const auto first = graph.save("g");
        path_graph_c again;
        again.load(*first);
        if (storagefuzz::folder_bytes(*again.save("g")) != storagefuzz::folder_bytes(*first)) __builtin_trap();
        std::uint32_t state = 1;
        for (std::int32_t i = 0; i < graph.count(); ++i) {
            const path_node_s* n = graph.node(i);
            for (const std::int32_t link : n->links)
                if (const path_node_s* to = graph.node(link)) (void)to->links_to(i);
            (void)graph.find_nearest(n->x, n->y, i);
            (void)graph.find_by_tag(n->g.c_str());
            float x = 0.0f, y = 0.0f;
            n->random_point(&state, x, y);
        }
        again.remove_range(1, 2);
    }
    set.load(servlib::storage_folder_c());
    return 0;
}
