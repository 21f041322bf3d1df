// A location's environment sections from an arbitrary storage tree: the omni
// lights ("omnilights"), the sky keys and the landscape decals ("DECALS",
// laid out and built on a small landscape), so damaged kinds, sizes, counts
// or corners never read outside what exists nor build past 16-bit indices.
#include "game/location/decal_render.h"
#include "game/location/decals.h"
#include "game/location/landscape.h"
#include "game/location/omni_lights.h"
#include "game/location/sky_mesh.h"

#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"

#include <cstddef>
#include <cstdint>

namespace {

void environment_fuzz_setup() {
    static const bool done = [] {
        new decal_frag_object_class_c();
        static const std::uint8_t texels[16] = {};
        RenderRegisterTextureName(
            "ring.png", new RenderTexture_c(2, 2, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0));
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::error_hook = servlib::ignore_text;
    environment_fuzz_setup();
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;

    location_omnilights_c lights;
    if (const servlib::storage_folder_c* omni = root.find_folder("omnilights")) lights.load(*omni);
    lights.update(0.25);
    lights.update(1e30);

    location_skymesh_c sky;
    sky.load(root);
    sky_draw_s out[2];
    for (std::int32_t a = 0; a < 4; ++a)
        for (std::int32_t b = 0; b < 4; ++b) (void)location_skymesh_c::choose(sky.entries().size(), a, b, 0.5f, out);

    location_landscape_c landscape(nullptr, 2, 2, false, false);
    decal_mgr_c decals(&landscape);
    decals.load(root);
    decals.activate();
    decals.activate();
    decals.deactivate();
    return 0;
}
