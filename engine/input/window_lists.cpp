/*
 * Hands out global callback lists, each a function-local static built on the first call, so that
 * code running during static initialisation can already register on them. Later calls return the
 * same object.
 */
#include "engine/input/window_lists.h"

namespace input {

Callbacker_T<char>& CharacterList() {
    static Callbacker_T<char> list(true);
    return list;
}

Callbacker_T<void>& WindowSizeList() {
    static Callbacker_T<void> list(true);
    return list;
}

Callbacker_T<const zv::MessageData_s*>& AllMessagesList() {
    static Callbacker_T<const zv::MessageData_s*> list(true);
    return list;
}

Callbacker_T<const zv::MessageData_s*>& KeyMessageList() {
    static Callbacker_T<const zv::MessageData_s*> list(true);
    return list;
}

Callbacker_T<const zv::MessageData_s*>& MouseMessageList() {
    static Callbacker_T<const zv::MessageData_s*> list(true);
    return list;
}

}  // namespace input
