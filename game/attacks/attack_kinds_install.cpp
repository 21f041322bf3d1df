// The throw's and the scripted attack's rows of the attack type table, and
// the attack maker through which a spell's record makes its battle attack.
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_throw.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/army/item_builder.h"

void attacks_install_throw();
void attacks_install_scripted();

namespace {

// A spell's attack by class: a scripted attack learns its spell and level.
void attack_item_maker(std::unique_ptr<aa_attack_c>& out, const char* attack_class, client_arena_actor_c* owner,
                       const servlib::storage_folder_c* folder, const item_builder_c* item, std::int32_t level) {
    out = aa_attack_c::create_by_type(attack_class, owner, folder);
    if (!out || !out->has_flag(ATTACK_SCRIPTED)) return;
    auto* scripted = dynamic_cast<aa_attack_scripted_c*>(out.get());
    if (scripted == nullptr) FatalError("NULL pointer conversion: %s:%i", "arena_actor_attack_scripted", __LINE__);
    scripted->spell_item = item;
    scripted->spell_level = level;
}

}  // namespace

void attacks_install_throw_scripted() {
    attacks_install_throw();
    attacks_install_scripted();
    set_item_attack_maker(&attack_item_maker);
}
