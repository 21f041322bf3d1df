// How the camera classes store references to the objects they own (a
// camera's controller and limits, the registry's cameras) and to objects
// stored elsewhere in the same set (the slots' and the current camera).
//
// Owned objects are written once, so on reading only an object that the
// reference itself created is taken; a reference to anything else, or an
// object of another kind, is damage (reported through the archive, the
// stray new object deleted), so a damaged set never hands one object to two
// owners or a limit to a controller slot.
#pragma once

#include <cstddef>
#include <cstdint>

class Serializeable_c;
class Serializer_c;

enum class CameraObjectKind : std::uint8_t { Camera, Controller, Limit };

// Called by the factories of the camera classes when they create an object
// while reading.
void CameraNoteCreated(void* object, CameraObjectKind kind, void (*destroy)(void*));

// Writes a reference; a null object or a null factory is written as the null
// reference (-1, "just a pointer").
void CameraWriteRef(Serializeable_c& archive, Serializer_c* factory, void* object);

// Reads a reference to an owned object of `kind`: the new object, or null
// (also for the null reference and on damage).
void* CameraReadOwned(Serializeable_c& archive, CameraObjectKind kind);

// Reads a reference to a camera that must already be loaded: `isKnown` says
// whether a pointer is one. Anything else is damage and gives null.
void* CameraReadShared(Serializeable_c& archive, bool (*isKnown)(const void*));
