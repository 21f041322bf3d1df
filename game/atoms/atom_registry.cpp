/*
 * Maps kind indices and class texts to factories and builds atoms from definition folders with
 * them. The two static tables share one index, and a row's atom factory must be registered before
 * create can make that kind. create finds the row by the class text in the definition's "main"
 * folder, runs the factory, then sets the name, the client and the attach points.
 * spawn_show_hide_fx goes through create too, to place a configured effect where an existing atom
 * stands.
 */
#include "game/atoms/atom_registry.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

namespace {

struct atom_kind_row_s {
    const char* class_text;
    atom_factory_t factory;
};

// The position of a row is its kind index, so reordering rows changes what every stored or
// hard-coded index means. Each class text must be non-null, since atom_kind_index compares it
// without a check.
atom_kind_row_s g_atom_kinds[ATOM_KIND_COUNT] = {
    {"static", nullptr},   {"dynamic", nullptr},    {"hero", nullptr},   {"army", nullptr},
    {"box", nullptr},      {"castle", nullptr},     {"npc", nullptr},    {"multistate", nullptr},
    {"hollow", nullptr},   {"throwable", nullptr},  {"land", nullptr},   {"bridge", nullptr},
    {"chesspiece", nullptr}, {"pawn", nullptr},     {"spirit", nullptr}, {"boat", nullptr},
    {"platform", nullptr},
};

embryo_factory_t g_embryo_factories[ATOM_KIND_COUNT] = {};

}  // namespace

embryo_factory_t atom_kind_embryo_factory(std::uint32_t kind) {
    return kind < ATOM_KIND_COUNT ? g_embryo_factories[kind] : nullptr;
}

// A null result means either an index out of range or a row that was empty before; the two look
// the same to the caller.
embryo_factory_t atom_register_embryo_factory(std::uint32_t kind, embryo_factory_t factory) {
    if (kind >= ATOM_KIND_COUNT) return nullptr;
    const embryo_factory_t previous = g_embryo_factories[kind];
    g_embryo_factories[kind] = factory;
    return previous;
}

const char* atom_kind_name(std::uint32_t kind) {
    return kind < ATOM_KIND_COUNT ? g_atom_kinds[kind].class_text : nullptr;
}

std::int32_t atom_kind_index(const char* class_text) {
    if (class_text == nullptr) return -1;
    for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k)
        if (std::strcmp(g_atom_kinds[k].class_text, class_text) == 0) return static_cast<std::int32_t>(k);
    return -1;
}

atom_factory_t atom_kind_factory(std::uint32_t kind) {
    return kind < ATOM_KIND_COUNT ? g_atom_kinds[kind].factory : nullptr;
}

atom_factory_t atom_register_kind(std::uint32_t kind, atom_factory_t factory) {
    if (kind >= ATOM_KIND_COUNT) return nullptr;
    const atom_factory_t previous = g_atom_kinds[kind].factory;
    g_atom_kinds[kind].factory = factory;
    return previous;
}

// Returns null when a step fails. The merged copy belongs to owned until the factory has returned
// an atom, so the earlier exits free it by themselves.
atom_c* atom_c::create(game_location_c* location, std::uint32_t uid, const servlib::str_c& name,
                       servlib::storage_folder_c* definition, const servlib::storage_folder_c* override_folder,
                       void* location_context, void* spawn_context) {
    if (definition == nullptr) return nullptr;
    std::unique_ptr<servlib::storage_folder_c> owned;
    servlib::storage_folder_c* used = definition;
    // The override is merged into a copy, which leaves the caller's definition unchanged for other
    // atoms made from it. Without an override the atom is built on the caller's folder itself.
    if (override_folder != nullptr) {
        owned = std::make_unique<servlib::storage_folder_c>(*definition);
        owned->merge(*override_folder);
        used = owned.get();
    }
    const servlib::storage_folder_c* main = used->find_folder("main");
    if (main == nullptr) return nullptr;
    const servlib::str_c class_text = main->get_str("class");

    atom_create_params_s params;
    params.location = location;
    params.uid = uid;
    params.spawn_context = spawn_context;
    params.definition = used;
    params.location_context = location_context;
    params.mesh_class = 2;
    // Tells the constructor whether the atom has to delete the definition: 1 for the merged copy,
    // 0 for the caller's folder.
    params.owns_definition = owned != nullptr ? 1 : 0;

    // An unknown class text (-1) and a known kind without a factory end in the same message below.
    const std::int32_t kind = atom_kind_index(class_text.c_str());
    const atom_factory_t factory = kind >= 0 ? g_atom_kinds[kind].factory : nullptr;
    atom_c* atom = factory != nullptr ? factory(params) : nullptr;
    if (atom == nullptr) {
        DAchtung("Unknown atom class: ( %s, %s )", used->name().c_str(), class_text.c_str());
        return nullptr;
    }
    // From here the atom holds the owned copy (it deletes it with itself).
    servlib::storage_folder_c* const handed = owned.release();
    // The factory returns a pointer even when the constructor gave up, so success is read from
    // this flag. The message must come before the deletes, because used may point to the copy that
    // is about to go.
    if ((atom->flags & ATOM_CONSTRUCTED) == 0) {
        DAchtung("Cannot init atom: ( %s, %s )", used->name().c_str(), class_text.c_str());
        // An atom that never set its owner flag must not take the copy with it.
        if ((atom->flags & ATOM_OWNS_DEFINITION) == 0) delete handed;
        delete atom;
        return nullptr;
    }
    atom->set_name(name);
    // The client reads its part of the definition unless its creator made
    // it; the collision flags follow the client either way.
    if (auto* client = dynamic_cast<client_c*>(atom->client())) {
        if (spawn_context == nullptr) client->init(used);
        atom->apply_client_flags(client);
    }
    // The definition's points, not the saved record's: points are not saved.
    if (const servlib::storage_folder_c* points = used->find_folder("attachments"))
        atom->build_attach_points(*points);
    return atom;
}

// Looks up the effect for this atom's kind, creates it as a separate atom with its own uid, and
// starts it at this atom's place. A missing config entry or atom definition gives null without a
// message.
atom_c* atom_c::spawn_show_hide_fx(bool show) {
    game_location_c* location = this->location();
    ModuleConfig_c* config = g_module_config();
    const char* class_text = atom_kind_name(kind_);
    if (location == nullptr || config == nullptr || class_text == nullptr || g_core == nullptr) return nullptr;
    const servlib::block_par_c* block = config->game.config_table().get_block(u"shohidefx");
    if (block == nullptr) return nullptr;
    const std::u16string key(class_text, class_text + std::strlen(class_text));
    const servlib::bp_str_t* entry = block->get_par(key.c_str());
    if (entry == nullptr) return nullptr;
    const std::u16string_view text(entry->c_str(), entry->length());
    // The entry holds "show/hide": for "a/b", showing picks a and hiding picks b. Without a slash
    // the one name serves both.
    const std::size_t slash = text.find(u'/');
    const std::u16string_view part =
        slash == std::u16string_view::npos ? text : (show ? text.substr(0, slash) : text.substr(slash + 1));
    // Atom names are narrow text here, so a character from 0x80 up becomes '?'.
    std::string name;
    for (char16_t c : part) name.push_back(static_cast<char>(c < 0x80 ? c : '?'));
    servlib::storage_folder_c* definition = g_core->find_atom_data(name.c_str());
    if (definition == nullptr) return nullptr;
    atom_c* effect = create(location, location->new_uid(), servlib::str_c(name.c_str()), definition, nullptr, nullptr,
                            nullptr);
    if (effect == nullptr) return nullptr;
    float m[16];
    // The matrix is copied because the scaling below must not change this atom's own one.
    if (const float* own = get_matrix()) {
        std::memcpy(m, own, sizeof m);
    } else {
        // A kind without a model of its own: its placement makes the matrix.
        float at[4];
        get_position(at);
        compose_transform(m, at, scale_, angle_z_, angle_x_, angle_y_);
    }
    float effect_scale = scale_;
    const servlib::storage_folder_c* main = effect->main_folder();
    // Without a "spawnscale" item the effect keeps this atom's scale. With one, the loops multiply
    // elements 0-2, 4-6 and 8-10 and leave the position in 12-14 alone.
    if (main != nullptr && main->find_item("spawnscale") != nullptr) {
        effect_scale = main->get_float("spawnscale", 1.0f);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) m[row * 4 + col] *= effect_scale;
    }
    // The effect is in the location and has its placement before start runs.
    location->insert_atom(effect, m);
    effect->set_placement(effect_scale, angle_z_, angle_x_, angle_y_);
    effect->start(0);
    return effect;
}
