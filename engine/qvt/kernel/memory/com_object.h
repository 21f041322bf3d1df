// ComObject_c: the root of the 3D layer's heap objects that are released
// through a virtual call (scene objects, collision meshes and objects, the
// collision world, animation data, world objects). The owner calls Release
// exactly once; it destroys the object through its virtual destructor.
// Subclasses keep that behaviour.
#pragma once

class ComObject_c {
public:
    virtual ~ComObject_c() = default;
    virtual void Release() { delete this; }
};

// Release for an owner that may hold no object: nothing happens for null.
inline void ComRelease(ComObject_c* object) {
    if (object != nullptr) object->Release();
}
