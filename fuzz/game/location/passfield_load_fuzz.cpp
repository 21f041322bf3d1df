// A passability field record from an arbitrary storage tree: loaded, then
// asked the point and segment questions over its whole extent, so a damaged
// size or data item never reads or writes outside the field.
#include "game/location/passfield.h"

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/atoms/colshape_object.h"

#include <cstddef>
#include <cstdint>

namespace {

class passfield_load_fuzz_object_c final : public colshape_object_c {
public:
    passfield_load_fuzz_object_c() : colshape_object_c(nullptr, "0.4") {}
    void draw_colmesh() override {}
    void get_position(float out[4]) const override {
        out[0] = 1.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
        out[3] = 1.0f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    passfield_c field(nullptr, 1, 1);
    field.load(root);
    passfield_load_fuzz_object_c mover;
    const float sx = static_cast<float>(field.szx()), sy = static_cast<float>(field.szy());
    for (float t = -0.5f; t <= 1.5f; t += 0.25f) {
        const passfield_point_s p{sx * t, sy * (1.0f - t)};
        (void)field.is_free_at(p, mover, nullptr);
        (void)field.is_blocked_at(p, mover, nullptr);
        (void)field.is_line_clear({0.0f, 0.0f}, p, mover, nullptr);
        (void)field.cell_code_at(p.x, p.z);
        field.update_owner(*mover.ground(), p, true, &mover, 1);
        field.update_owner(*mover.ground(), p, false, &mover, 1);
    }
    if (field.owners_in_use() != 0) __builtin_trap();
    return 0;
}
