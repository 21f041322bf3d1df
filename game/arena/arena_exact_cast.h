// arena_exact_cast: the object as its final class when that is its dynamic
// type, else null. For a final class this answers what dynamic_cast does,
// by one type test instead of a walk of the class tree: the turn driver asks
// it of the battle data, the arena and the current unit on every frame.
#pragma once

#include <type_traits>
#include <typeinfo>

template <typename Final, typename Base>
Final* arena_exact_cast(Base* object) {
    static_assert(std::is_final_v<Final> && std::is_base_of_v<std::remove_const_t<Base>, std::remove_const_t<Final>>,
                  "only a final class is matched by its exact type");
    if (object == nullptr || typeid(*object) != typeid(Final)) return nullptr;
    return static_cast<Final*>(object);
}
