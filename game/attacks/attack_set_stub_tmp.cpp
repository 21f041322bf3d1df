// Leaves the sequence group without function bodies; calling it registers nothing.
void attack_set_install_sequences() {}
