// exact_cast: the object as its final class when that is its dynamic type,
// else null. For a final class this answers what dynamic_cast does, by one
// type test instead of a walk of the class tree: for look-ups made on every
// frame or every blow (the turn driver's battle data, arena and current unit,
// a blow's arena, the map screen's hero and location).
#pragma once

#include <type_traits>
#include <typeinfo>

template <typename Final, typename Base>
Final* exact_cast(Base* object) {
    static_assert(std::is_final_v<Final> && std::is_base_of_v<std::remove_const_t<Base>, std::remove_const_t<Final>>,
                  "only a final class is matched by its exact type");
    if (object == nullptr || typeid(*object) != typeid(Final)) return nullptr;
    return static_cast<Final*>(object);
}
