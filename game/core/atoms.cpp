// The atom registry, the atoms' battle parameters and their animation
// descriptions.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/core_files.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"
#include "game/core/string_hash_use.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Folds only A to Z, as atom_title does, so the ignore list and the atom titles compare equal byte
// for byte.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "x.atom" -> "x" when the extension (after the last '.') is "atom".
bool atom_title(const char* name, std::string& title) {
    // The extension must be lower case, the title need not be: "units\Pig.atom" gives "pig". A
    // bare ".atom" gives an empty title, which load_atoms skips.
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strcmp(dot + 1, "atom") != 0) return false;
    const char* start = name;
    for (const char* p = name; p < dot; ++p)
        if (*p == '\\' || *p == '/') start = p + 1;
    // Filled in place: the caller's text keeps its storage from one name to
    // the next.
    title.assign(start, dot);
    for (char& c : title)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return true;
}

// Whether two texts are equal. Atom names are short: the tables' own
// compare beats a library call here.
bool same_text(const char* a, const char* b) { return servlib::detail::same_key(a, b); }

}  // namespace

void ModuleCore_c::clear_atoms() { remove_all(atoms); }

// Rebuilds the atom table and the chess piece list from the registered files. Pointers that
// find_atom_data gave out earlier must not be kept across this call.
void ModuleCore_c::load_atoms() {
    clear_atoms();
    chesspiece_names.truncate(0);

    std::vector<std::string> ignored;
    {
        servlib::block_par_c block;
        read_block_file("ignorecp.txt", block);
        for (std::uint32_t n = 0; n < block.par_count(); ++n) {
            // The parameter's name, not its value, is the atom to ignore.
            const servlib::str_c name(*block.get_par_name(n));
            std::string item = lower(std::string(name.c_str(), name.length()));
            if (std::find(ignored.begin(), ignored.end(), item) == ignored.end()) ignored.push_back(item);
        }
        // Sorted for the binary search in the file loop below.
        std::sort(ignored.begin(), ignored.end());
    }

    // Starting from the present names keeps them when no atom has the class "hero" or "boat".
    std::string hero = hero_atom_name.c_str();
    std::string boat = boat_atom_name.c_str();
    std::vector<std::uint8_t> bytes;  // one buffer for every atom file
    std::string title;
    for (std::uint32_t i = FileTableNextSlot(0); i < FileTableSlotCount(); i = FileTableNextSlot(i + 1)) {
        File_c* file = FileTableSlot(i);
        if (file == nullptr || !atom_title(file->GetName(), title) || title.empty()) continue;
        // The first atom of a name wins; a later one (or one that finds the
        // table full) is not read at all.
        if (stored_value(atoms, title.c_str()) != nullptr) continue;
        auto folder = std::make_unique<servlib::storage_folder_c>();
        servlib::block_par_c block;
        if (std::strpbrk(file->GetName(), "\\/") != nullptr) {
            // A look-up by this name takes its bare name first, which may
            // be another file's.
            read_block_file(file->GetName(), block);
        } else if (FileReadWhole(file, bytes)) {
            block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
        } else {
            // An unreadable file still takes its title in the table, with nothing in it, so a
            // later file of that name is passed over.
            block.clear();
        }
        block.to_storage_folder(*folder, false);
        // The table owns the folder after the insert. This pointer serves only when the insert
        // succeeds; a negative answer skips to the next file without touching it.
        servlib::storage_folder_c* data = folder.get();
        if (atoms.insert_owned(title.c_str(), folder.release()) < 0) continue;

        const servlib::storage_folder_c* main = data->find_folder("main");
        if (main == nullptr) continue;
        const servlib::str_c kind(main->get_str("class"));
        if (std::strcmp(kind.c_str(), "chesspiece") == 0) {
            // Being ignored only keeps a name off the chess piece list; its data stays in the
            // table for find_atom_data.
            if (!std::binary_search(ignored.begin(), ignored.end(), title))
                chesspiece_names.add(servlib::str_c(title.c_str()));
        } else if (std::strcmp(kind.c_str(), "hero") == 0) {
            // The last atom of this class in table order wins, unlike atoms of the same name,
            // where the first does.
            hero = title;
        } else if (std::strcmp(kind.c_str(), "boat") == 0) {
            boat = title;
        }
    }
    if (hero != hero_atom_name.c_str()) hero_atom_name = servlib::str_c(hero.c_str());
    if (boat != boat_atom_name.c_str()) boat_atom_name = servlib::str_c(boat.c_str());
}

servlib::storage_folder_c* ModuleCore_c::find_atom_data(const char* name) const {
    if (name == nullptr || *name == 0) return nullptr;
    return stored_value(atoms, name);
}

// Builds an atom's battle parameters on first request and keeps them in arena_params, which owns
// them. Failures are not cached, so the next call tries again and an unknown atom is reported each
// time.
core_owned_c* ModuleCore_c::get_atom_data(const char* name) {
    if (!arena_params) arena_params = std::make_unique<StringHash_T<256, core_owned_c*>>();
    if (name != nullptr && *name != 0)
        if (core_owned_c* known = stored_value(*arena_params, name)) return known;
    const servlib::storage_folder_c* folder = find_atom_data(name);
    if (folder == nullptr) {
        DAchtung("Atom data not found: %s", name != nullptr ? name : "");
        return nullptr;
    }
    const servlib::storage_folder_c* params = folder->find_folder("arena_params");
    if (params == nullptr || CoreHooks().load_arena_params == nullptr) return nullptr;
    // The name is neither null nor empty here, since find_atom_data answers null for both.
    core_owned_c* built = CoreHooks().load_arena_params(name, *params);
    if (built == nullptr) return nullptr;
    if (arena_params->insert_owned(name, built) < 0) return nullptr;  // full: the table destroyed it
    return built;
}

// Looks up in two steps, atom to table and animation to description, building what is missing. The
// table owns the result, and null means there is nothing to play.
anim_description_s* ModuleCore_c::get_anim_desc(const char* atom, const char* animation) {
    if (atom == nullptr || animation == nullptr || *animation == 0) return nullptr;
    anim_table_t* table = nullptr;
    if (*atom != 0) {
        const auto& descs = std::as_const(anim_descs);
        // Repeated requests for one atom skip the hash look-up. The remembered slot may have been
        // emptied or reused since, so its range, state and key are all checked first.
        if (last_anim_atom_slot < descs.slot_count) {
            const auto& last = descs.slot(last_anim_atom_slot);
            if (last.key != nullptr && !last.removed && last.value != nullptr && same_text(last.key, atom))
                table = last.value;
        }
        if (table == nullptr) {
            const auto* found = descs.find(atom);
            if (found != nullptr && found->key != nullptr && !found->removed && found->value != nullptr) {
                table = found->value;
                // The entry found lies in the slot array, so its distance from slot 0 is its
                // index: the entry at slot 7 gives 7.
                last_anim_atom_slot = static_cast<std::uint32_t>(found - &descs.slot(0));
            }
        }
        if (table == nullptr) {
            // An atom without data gets a table too, which lets its failed look-ups be cached.
            auto fresh = std::make_unique<anim_table_t>();
            table = fresh.get();
            const int slot = anim_descs.insert_owned(atom, fresh.release());
            // After a failed insert the fresh table is no longer ours to use, so the pointer is
            // dropped and the call ends in null.
            if (slot < 0) table = nullptr;
            else last_anim_atom_slot = static_cast<std::uint32_t>(slot);
        }
    }
    if (table == nullptr) return nullptr;
    // A cached empty description means an earlier attempt failed or is still being built; callers
    // get null, never the empty object.
    if (anim_description_s* known = stored_value(*table, animation)) return known->is_empty() ? nullptr : known;
    // Cache the empty description under the name first: a description kind
    // that refers back to this name (a cycle of random or sequence
    // descriptions) then meets the empty one instead of recursing.
    if (table->insert_owned(animation, new anim_description_empty_s()) < 0) return nullptr;
    // From here on a failure leaves the empty entry in place, so later calls answer null without
    // asking the factory again.
    anim_description_s* built = nullptr;
    const servlib::storage_folder_c* folder = find_atom_data(atom);
    const servlib::storage_folder_c* animations = folder != nullptr ? folder->find_folder("animations") : nullptr;
    if (animations != nullptr && CoreHooks().create_anim_description != nullptr &&
        animations->find_item(animation) != nullptr) {
        const servlib::str_c value(animations->get_str(animation));
        if (value.length() > 0) {
            // The factory may come back into this method and move last_anim_atom_slot; the local
            // table pointer still means this atom's table.
            built = CoreHooks().create_anim_description(atom, *animations, animation, value.c_str());
            if (built != nullptr && !built->is_valid()) {
                delete built;
                built = nullptr;
            }
        }
    }
    if (built == nullptr) return nullptr;
    // The finished description takes the place of the empty entry under the same name.
    if (table->insert_owned(animation, built) < 0) return nullptr;
    return built->is_empty() ? nullptr : built;
}

// Descriptions handed out by get_anim_desc must not be used after this. load_atoms does not call
// it, so reloading atoms alone leaves cached descriptions as they were.
void ModuleCore_c::clear_anim_descs() { remove_all(anim_descs); }

void ModuleCore_c::register_scene_classes() {
    // Without an installed hook no classes are registered and the call does nothing.
    if (CoreHooks().register_scene_classes != nullptr) CoreHooks().register_scene_classes(*this);
}
