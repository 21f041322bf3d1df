// Stored animations read from arbitrary bytes: a packed block (its type byte
// first), a raw block and a skeleton block behind a valid label. Damage must
// be refused through the serializer's hook and the warnings, without
// crashes or leaks.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
void IgnoreDamage(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&IgnoreDamage);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const std::uint8_t which = data[0] % 3;
    // The archive: a version word the readers accept, then the fuzzed bytes.
    std::vector<std::uint8_t> bytes(4);
    const std::uint32_t version = which == 2 ? 0x00040008u : kRawAnimationVersion;
    std::memcpy(bytes.data(), &version, 4);
    if (which == 2) {
        const std::uint32_t label = Serializeable_c::LabelHash(data[0] & 0x80 ? "Skeleton" : "Skeleton2");
        bytes.resize(8);
        std::memcpy(bytes.data() + 4, &label, 4);
    }
    bytes.insert(bytes.end(), data + 1, data + size);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.bin", version);
    if (!in.Open()) return 0;
    if (which == 0) {
        if (AnimationData_i* d = PackedAnimationRead(in, "fuzz.bca")) {
            Animation_c* a = d->CreateInstance();
            d->ReleaseRef();
            BoneTransform_t t;
            for (float f : {-1.5f, 0.0f, 3.25f, 1e6f}) {
                a->SetFrame(f);
                for (std::int32_t b = 0; b < a->GetBoneCount(); ++b) a->GetTransform(&t, b);
                a->Advance(0.7);
            }
            a->Release();
        }
    } else if (which == 1) {
        auto* d = new RawAnimationData_c;
        if (d->Serialize(&in)) {
            Animation_c* a = d->CreateInstance();
            BoneTransform_t t;
            a->SetFrame(2.5f);
            for (std::int32_t b = 0; b < a->GetBoneCount(); ++b) a->GetTransform(&t, b);
            a->Release();
        }
        d->ReleaseRef();
    } else {
        Skeleton_c s;
        s.Serialize(&in);
    }
    return 0;
}
