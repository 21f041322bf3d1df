// The throw's and the scripted attack's rows of the attack type table.
#include "game/attacks/attack_throw.h"

void attacks_install_throw();
void attacks_install_scripted();

void attacks_install_throw_scripted() {
    attacks_install_throw();
    attacks_install_scripted();
}
