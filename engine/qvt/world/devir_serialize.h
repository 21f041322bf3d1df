// The whole Devir state in one serializer archive: the scene run's two
// frame counters, the current world (its height grid, bulk-edit switch,
// landscape textures and every scene object of its tiles), the water, on
// request the cameras and the scene run's persistent lists, and the time
// record. The same routine writes or reads, after the archive's direction.
//
// Objects go through the serializer's object references under the names
// "DevirWorld_c", "DevirLandscape_c" and "DevirLandObject_c"; landscape
// texture entries, which have no class of their own, are stored inline the
// first time and by index after. Reading trusts nothing: every size and
// count is checked against the bytes present, a reference must name the
// class its place holds, and a height block must match the world's grid.
//
// Main thread only; the world's objects leave the collision world while it
// is written and enter it again afterwards.
#pragma once

#include <cstdint>

class DevirLandscape_c;
class DevirWorld_c;
class Serializeable_c;
class Serializer_c;
struct DevirTextureObject_t;

void DevirSerializeCommon(Serializeable_c& archive, bool withRunData);

// The class factories (made again should the serializer's class list have
// been emptied).
Serializer_c* DevirWorldSerializer();
Serializer_c* DevirLandscapeSerializer();
Serializer_c* DevirLandObjectSerializer();

// The world body. Reading into a null *world makes a world of the stored
// size, empties it and makes it current without activating its objects
// (the current world then holds it; *world does not own a reference).
void DevirSerializeWorldBody(Serializeable_c& archive, DevirWorld_c** world);
// The landscape body; reading replaces every entry.
void DevirSerializeLandscapeBody(Serializeable_c& archive, DevirLandscape_c* landscape);

// The scene objects stored since the count was last reset (reset by every
// whole-state archive).
std::uint32_t& SceneSerializedObjectCount();
