#include "engine/qvt/camera/camera_serialize.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <vector>

namespace {

struct CameraCreatedEntry {
    void* object;
    CameraObjectKind kind;
    void (*destroy)(void*);
};

// Objects the camera factories made during the reference being read; nested
// reads take their own entries off the end.
std::vector<CameraCreatedEntry>& CameraCreatedList() {
    static std::vector<CameraCreatedEntry> list;
    return list;
}

const char* CameraKindName(CameraObjectKind kind) {
    switch (kind) {
        case CameraObjectKind::Camera: return "camera";
        case CameraObjectKind::Controller: return "camera controller";
        case CameraObjectKind::Limit: return "camera limit";
    }
    return "object";
}

// Reads one reference. `*created` tells whether the reference made the object
// it names, of `kind`; that object is kept when `keep` is set. Every other
// object made meanwhile is destroyed.
void* CameraReadAndSort(Serializeable_c& archive, CameraObjectKind kind, bool keep, bool* created) {
    std::vector<CameraCreatedEntry>& list = CameraCreatedList();
    const std::size_t mark = list.size();
    void* object = nullptr;
    Serializer_c::ReadObject(archive, &object);
    *created = false;
    for (std::size_t i = mark; i < list.size(); ++i) {
        const bool wanted = list[i].object == object && object != nullptr && list[i].kind == kind;
        if (wanted) *created = true;
        if (!wanted || !keep) list[i].destroy(list[i].object);
    }
    list.resize(mark);
    return object;
}

}  // namespace

void CameraNoteCreated(void* object, CameraObjectKind kind, void (*destroy)(void*)) {
    CameraCreatedList().push_back({object, kind, destroy});
}

void CameraWriteRef(Serializeable_c& archive, Serializer_c* factory, void* object) {
    if (object == nullptr || factory == nullptr) {
        std::int32_t none = -1;
        archive.Serialize(&none, 4);
        archive.Label("just a pointer");
        return;
    }
    factory->WriteObject(archive, &object);
}

void* CameraReadOwned(Serializeable_c& archive, CameraObjectKind kind) {
    bool created = false;
    void* object = CameraReadAndSort(archive, kind, true, &created);
    if (object == nullptr || created) return object;
    archive.Damaged("Camera set '%s': a %s is referred to twice or has the wrong class", archive.GetName(),
                    CameraKindName(kind));
    return nullptr;
}

void* CameraReadShared(Serializeable_c& archive, bool (*isKnown)(const void*)) {
    bool created = false;
    // A camera stored here rather than in the set would have no owner: it is
    // destroyed and the reference refused.
    void* object = CameraReadAndSort(archive, CameraObjectKind::Camera, false, &created);
    if (object == nullptr) return nullptr;
    if (!created && isKnown(object)) return object;
    archive.Damaged("Camera set '%s': a slot names a camera that is not in the set", archive.GetName());
    return nullptr;
}
