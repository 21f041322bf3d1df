#include "game/atoms/anim_sequence.h"

#include "engine/qvt/scene/animation.h"

anim_options_s anim_options_s::turning(std::int8_t turn, std::uint32_t value) {
    anim_options_s options;
    options.set_turn(turn);
    options.word |= (value << 8) & ANIM_OPTION_VALUE_MASK;
    return options;
}

anim_options_s anim_options_s::flagged(bool linked, bool second) {
    anim_options_s options;
    if (linked) options.word |= ANIM_OPTION_LINKED;
    if (second) options.word |= ANIM_OPTION_SECOND;
    return options;
}

anim_step_s::~anim_step_s() {
    if (animation != nullptr) animation->Release();
}
