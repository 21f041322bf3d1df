// Whole Devir states read from damaged archives. The target writes one valid
// archive at start-up (a 3 x 2 world with heights, two landscape textures,
// the water, the run data and the time record) and damages it by the input:
// the first byte picks how (0 cut at an offset, 1 a 32-bit word written at
// an offset, 2 a text length written at an offset followed by that many
// bytes of the input, 3 the input itself as the archive), the next four the
// offset. Damage must be refused through the serializer's hook without
// crashes, reads past the data or leaks; what reads must write again.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_landscape.h"
#include "engine/qvt/world/devir_serialize.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void DevirFuzzIgnore(const char*) {}

void DevirFuzzShutdown() {
    DevirWorld_c::SetCurrent(nullptr);
    SceneRunReset();
    SceneClassRegistry().DeleteAll();
    ColClassRegistry().DeleteAll();
}

std::vector<std::uint8_t> DevirFuzzValidArchive() {
    auto* world = new DevirWorld_c(3, 2);
    DevirWorld_c::SetCurrent(world);
    world->ReleaseRef();
    for (std::int32_t i = 0; i < world->HeightsWidth() * world->HeightsDepth(); ++i)
        world->Heights()[i] = static_cast<std::int16_t>(1 + i % 977);
    world->ReplaceLandObjects();
    world->TextureAdd(new DevirTextureObject_t(nullptr, 0.5f, 0.5f, 0.0f, 1.0f));
    world->TextureAdd(new DevirTextureObject_t(nullptr, 2.0f, 1.0f, 0.5f, 0.0f));
    Serializer_c::ClearPointerTable();
    MemoryWriteable_c out(0x00010000, "fuzz.bin");
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    DevirSerializeCommon(out, true);
    (void)quiet;
    DevirWorld_c::SetCurrent(nullptr);
    SceneRunReset();
    return out.Bytes();
}

std::uint32_t DevirFuzzWord(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < size; ++i) v |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> valid = [] {
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        ColClassRegistry().DeleteAll();
        new ColObjectClass_Land_c;
        Serializer_c::SetFatalHook(&DevirFuzzIgnore);
        std::vector<std::uint8_t> bytes = DevirFuzzValidArchive();
        // After the first archive: the states its shutdown touches exist by
        // now and outlive it.
        std::atexit(&DevirFuzzShutdown);
        return bytes;
    }();
    if (size == 0) return 0;
    std::vector<std::uint8_t> archive;
    const std::uint32_t at = DevirFuzzWord(data, size, 1) % static_cast<std::uint32_t>(valid.size() + 1);
    switch (data[0] % 4) {
        case 0: archive.assign(valid.begin(), valid.begin() + at); break;
        case 1: {
            archive = valid;
            const std::uint32_t word = DevirFuzzWord(data, size, 5);
            for (std::size_t i = 0; i < 4 && at + i < archive.size(); ++i)
                archive[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
            break;
        }
        case 2: {
            // A text (a texture or class name) of the input's length at the offset.
            archive.assign(valid.begin(), valid.begin() + at);
            const std::uint32_t length = size > 5 ? static_cast<std::uint32_t>(size - 5) : 0;
            for (std::size_t i = 0; i < 4; ++i) archive.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
            if (size > 5) archive.insert(archive.end(), data + 5, data + size);
            archive.push_back(0);
            archive.insert(archive.end(), valid.begin() + at, valid.end());
            break;
        }
        default: archive.assign(data + 1, data + size); break;
    }
    Serializer_c::ClearPointerTable();
    Readable_c in(archive.data(), static_cast<std::uint32_t>(archive.size()), "fuzz.bin", 0x00010000);
    DevirSerializeCommon(in, true);
    if (!in.HasError() && DevirWorld_c::Current() != nullptr) {
        Serializer_c::ClearPointerTable();
        MemoryWriteable_c again(0x00010000, "again.bin");
        DevirSerializeCommon(again, true);
        if (again.HasError()) std::abort();
    }
    DevirWorld_c::SetCurrent(nullptr);
    SceneRunReset();
    return 0;
}
