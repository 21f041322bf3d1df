// An "instlayout" record from an arbitrary storage tree: loaded against a
// short string table, then every record looked up and every group
// dissolved, so no index, link or count read from the record reaches past
// what the layout holds. A layout that loads keeps its groups linked both
// ways and its uids ascending.
#include "game/location/instance_layout.h"

#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    servlib::message_boxes_silenced = true;
    // The instanced meshes the layout makes look their class up by name.
    static SceneObjectClass_InstancedMesh_c* instanced_class = new SceneObjectClass_InstancedMesh_c();
    (void)instanced_class;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    static const std::vector<servlib::str_c> astrs{servlib::str_c("a.cms"), servlib::str_c("b.cms"),
                                                   servlib::str_c("c.cms")};
    instance_layout_c layout(nullptr);
    if (!layout.load(astrs, root, "fuzz")) {
        if (layout.record_count() != 0 || layout.model_count() != 0) __builtin_trap();
        return 0;
    }
    std::vector<std::uint32_t> uids;
    for (std::int32_t k = 0; k < layout.record_count(); ++k) {
        const instance_record_s* r = layout.record_at(k);
        if (k > 0 && r->uid <= layout.record_at(k - 1)->uid) __builtin_trap();
        if (r->next != nullptr && r->next->previous != r) __builtin_trap();
        if (r->previous != nullptr && r->previous->next != r) __builtin_trap();
        uids.push_back(r->uid);
    }
    for (std::uint32_t uid : uids) {
        bool first = false;
        (void)layout.lookup(nullptr, uid, first);
    }
    for (std::uint32_t uid : uids) layout.remove_group(uid);
    if (layout.record_count() != 0) __builtin_trap();
    return 0;
}
