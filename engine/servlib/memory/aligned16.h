// MemoryAligned16: an empty base that puts every object of a deriving class
// on a 16-byte boundary, on the heap (C++17 aligned new and delete are chosen
// from the class's alignment) as well as in arrays and members. Classes whose
// fields are read with 16-byte vector loads derive from it.
#pragma once

namespace servlib {

struct alignas(16) MemoryAligned16 {};

static_assert(sizeof(MemoryAligned16) == 16 && alignof(MemoryAligned16) == 16);

}  // namespace servlib
