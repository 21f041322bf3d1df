// Location files: finding and reading them into one tree, the type factory,
// the base loader with its atom records, and the "curloc" save record.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_lua_set.h"
#include "game/atoms/game_set_random.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_bridge.h"
#include "game/atoms/atom_castle.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_spirit.h"
#include "game/atoms/attachment_kinds.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/atom_static.h"
#include "game/atoms/atom_throwable.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_multistate.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/brain_way_walk.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/minimap_mark.h"
#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/debug_draw.h"
#include "game/core/session_port.h"
#include "game/location/location_light_pass.h"
#include "game/location/game_location.h"
#include "game/location/game_render_classes.h"
#include "game/location/landscape_cuts.h"
#include "game/location/levels_object.h"
#include "engine/qvt/world/tile_geometry.h"
#include "game/location/location_map.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace {

// One optional part of a location split over several files. The part is read from base name, dot,
// part, ".loc", and its tree becomes a child called folder inside the location's content. The mask
// tells which requests include it.
struct location_part_row_s {
    const char* folder;
    const char* part;
    std::uint32_t mask;
};

// read_files takes a row when mask & parts is not zero. Parts 0x04 gives "embs" (0x0E) and "llus"
// (0x1F), 0x10 gives "llus" alone, and 0x01 gives all rows but "embs" and the map one. Where load
// looks a part up, it does so by the folder name given here, so a changed name makes that part
// silently absent.
constexpr location_part_row_s kLocationParts[] = {
    {"game_location_arena_c", "arena", 0x01}, {"game_location_map_c", "map", 0x02},
    {"embs", "embryos", 0x0E},                {"location_landscape_c", "land", 0x03},
    {"location_light", "light", 0x03},        {"water", "water", 0x03},
    {"omnilights", "omni", 0x03},             {"Monorails", "monorail", 0x03},
    {"llus", "lus", 0x1F},                    {"lelems", "levels", 0x03},
    {"atoms", "atoms", 0x03},
};

// Reads a registered file into folder; false when it is not registered or
// is no storage tree.
bool location_read_tree(const std::string& file_name, servlib::storage_folder_c& folder) {
    // An unregistered name fails quietly because read_files probes for files that need not exist;
    // a file that opens but does not parse is reported below.
    if (!FileExists(file_name.c_str())) return false;
    File_c* file = FileOpenByName(file_name.c_str());
    if (file == nullptr) return false;
    // The stream is built on the file's own data, so the file is closed after the parse, whether
    // that worked or not.
    servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
    const bool loaded = folder.load(stream, 0);
    FileClose(file);
    if (!loaded) DAchtung("Location file is no storage tree: %s", file_name.c_str());
    return loaded;
}

// The table sits inside a function so that it is built on first use, and a class registered during
// static initialisation already finds it. The key is the name of the root folder in the location's
// tree. The map kind is built in; another kind has to go through location_register_class.
std::map<std::string, location_factory_t>& location_classes() {
    static std::map<std::string, location_factory_t> classes = {
        {"game_location_map_c", [](session_port_c* owner) -> game_location_c* { return new game_location_map_c(owner); }},
    };
    return classes;
}

location_switcher_t g_location_switcher = nullptr;

// Gives null both for an absent key and for an item of another kind, so the cast is made on a real
// folder and callers need one test. The folder still belongs to its parent.
const servlib::storage_folder_c* location_child_folder(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(item)
               : nullptr;
}

// Stage names with their weights, 400 in sum, so "atoms" takes half of the bar. The count of 4
// passed to start in load must follow this table, and set_stage finds a stage by its name here.
const progress_stage_s kLocationStages[] = {{"groom", 50}, {"atoms", 200}, {"levels", 100}, {"update", 50}};

// Answers the logic layer's questions about map objects. Most calls go from the client to its
// atom, and a client without an atom is a normal case here: it gives a neutral answer or does
// nothing.
class world_port_c final : public logic_world_port_c {
public:
    // Unit flag: bound to its map object by the object's id.
    static constexpr std::uint32_t kBoundById = 0x1;

    // Does nothing while the location is being destroyed, so a unit or client that goes away
    // during the teardown does not remove atoms from under it.
    void remove_map_object(client_c& client) override {
        atom_c* atom = client.atom;
        game_location_c* location = atom != nullptr ? atom->location() : nullptr;
        if (location != nullptr && (location->flags & LOCATION_DESTROYING) == 0) location->remove_atom(atom, true);
    }
    bool read_location(const char* name, std::uint32_t parts, servlib::storage_folder_c& tree) override {
        return game_location_c::read_files(name, tree, parts);
    }
    bool client_uid(const client_c& client, std::uint32_t& uid) override {
        uid = client.uid;
        return true;
    }
    bool client_persistent(const client_c& client) override { return client.is_persistent(); }
    bool client_is_hero(const client_c& client) override { return (client.flags & CLIENT_HERO) != 0; }
    // The answer -1 covers both a client without an atom and an atom whose main folder has no
    // "mapicon".
    std::int32_t client_map_icon(const client_c& client) override {
        const servlib::storage_folder_c* main = client.atom != nullptr ? client.atom->main_folder() : nullptr;
        return main != nullptr ? main->get_int("mapicon", -1) : -1;
    }
    // No kind of map object asks to hide its icon; the boat the hero sits
    // in is shown as the hero.
    bool hides_map_icon(const logic_unit_c& unit) override {
        const client_c* own = unit.client();
        const auto* hero_atom = g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr;
        const auto* hero = hero_atom != nullptr ? dynamic_cast<const client_hero_c*>(hero_atom->client()) : nullptr;
        // The test of own matters: a unit without a client must not count as the boat when the
        // hero's own boat pointer is null.
        return own != nullptr && hero != nullptr && hero->get_boat() == own;
    }
    std::u16string map_label_text(const logic_unit_c& unit, const std::u16string& extra) override {
        servlib::wstr_c out;
        servlib::str_c form;
        // The label reads the unit (its army, actors and published values)
        // and changes nothing of it.
        atom_c::compose_infobox_text(out, servlib::wstr_c(extra.c_str(), static_cast<std::uint32_t>(extra.size())),
                                     const_cast<logic_unit_c*>(&unit), form, true);
        return std::u16string(out.c_str(), out.length());
    }
    // Turns the atom kind into a letter counted from 'A': kind 0 is 'A', 13 is 'N', 15 is 'P'.
    // Zero means there is no atom.
    char16_t map_kind_code(const client_c& client) override {
        return client.atom != nullptr ? static_cast<char16_t>(u'A' + client.atom->kind()) : 0;
    }
    // On false the caller's hint is left as it was, so it must not be read as this object's text.
    bool map_infobox_hint(const client_c& client, std::u16string& hint) override {
        if (client.atom == nullptr || !client.atom->has_infobox()) return false;
        const servlib::wstr_c& text = client.atom->get_infobox()->hint;
        hint.assign(text.c_str(), text.length());
        return true;
    }
    // A null pointer leaves that text alone, while an empty string is passed on and replaces it.
    void set_map_object_texts(client_c& client, const std::u16string* hint, const std::u16string* msgbox) override {
        if (client.atom == nullptr) return;
        if (hint != nullptr)
            client.atom->set_infobox_hint(servlib::wstr_c(hint->c_str(), static_cast<std::uint32_t>(hint->size())));
        if (msgbox != nullptr)
            client.atom->set_infobox_msgbox(
                servlib::wstr_c(msgbox->c_str(), static_cast<std::uint32_t>(msgbox->size())));
    }
    void bind_client(logic_unit_c& unit, client_c& client, bool quiet) override { client.bind_unit(&unit, !quiet); }
    void unbind_client(logic_unit_c& unit, client_c& client) override {
        // A client that has meanwhile been bound to another unit keeps that newer link.
        if (client.unit == &unit) client.unit = nullptr;
    }
    atom_c* location_object(const char* location, std::uint32_t uid) override {
        if (g_core == nullptr || !g_core->session || location == nullptr || location[0] == '\0') return nullptr;
        game_location_c* found = g_core->session->find_location(location);
        return found != nullptr ? found->find_atom(uid) : nullptr;
    }
    // Finds the object's name in one of two ways: through the client of a bound unit, or, for a
    // unit that holds just a uid, by looking the uid up in the unit's location. On false, name is
    // untouched.
    bool unit_object_name(const logic_unit_c& unit, std::string& name) override {
        const atom_c* atom = nullptr;
        if (const client_c* client = unit.client(); client != nullptr && (unit.flags() & logic_unit_c::kBound) != 0) {
            // A bound unit whose client has no atom ends up with no name; the uid way is not tried
            // for it.
            atom = client->atom;
        } else if ((unit.flags() & (kBoundById | logic_unit_c::kClientUid)) == (kBoundById | logic_unit_c::kClientUid) &&
                   g_core != nullptr && g_core->session) {
            if (game_location_c* location = g_core->session->find_location(unit.location().c_str()))
                atom = location->find_atom(unit.stored_uid());
        }
        if (atom == nullptr) return false;
        name = atom->name().c_str();
        return true;
    }
    std::int32_t client_atom_kind(const client_c& client) override {
        return client.atom != nullptr ? static_cast<std::int32_t>(client.atom->kind()) : -1;
    }
    // The cast gives null for a null atom and for an atom class without a minimap mark, so both
    // are passed over.
    void box_mark_off(const client_c& client) override {
        if (auto* mark = dynamic_cast<minimapized_c*>(client.atom)) mark->set_mark_class("OFF", "OFF");
    }
    // Location flags of 0 may also mean that the client has no atom or its atom no location; the
    // return value does not tell these apart.
    bool client_flag_words(const client_c& client, std::uint32_t& client_flags, std::uint32_t& location_flags) override {
        client_flags = client.flags;
        const game_location_c* location = client.atom != nullptr ? client.atom->location() : nullptr;
        location_flags = location != nullptr ? location->flags : 0;
        return true;
    }
    // An automoved client resumes through its own method; for the other clients clearing the pause
    // bit is the whole job.
    void resume_client_interactions(client_c& client) override {
        if (auto* walker = dynamic_cast<client_automoved_c*>(&client))
            walker->resume_interactions();
        else
            client.flags &= ~CLIENT_INTERACT_PAUSED;
    }
    bool client_main_text(const client_c& client, const char* key, std::string& text) override {
        const servlib::storage_folder_c* main = client.atom != nullptr ? client.atom->main_folder() : nullptr;
        // The item is looked up before its text is read, so an absent key gives false and leaves
        // text alone, while a key with an empty text gives true.
        const servlib::storage_item_base_c* item = main != nullptr ? main->find_item(key) : nullptr;
        if (item == nullptr) return false;
        text = main->get_str(key).c_str();
        return true;
    }
    void set_map_mark_class(client_c& client, const char* kind, const char* size) override {
        if (auto* mark = dynamic_cast<minimapized_c*>(client.atom)) mark->set_mark_class(kind, size);
    }
    // True means that the object exists. The unit can still come back null, when the atom has no
    // client, the client is not a client_c, or no unit is bound to it.
    bool current_object(std::uint32_t uid, std::int32_t& kind, logic_unit_c*& unit) override {
        atom_c* atom = current_atom(uid);
        if (atom == nullptr) return false;
        kind = static_cast<std::int32_t>(atom->kind());
        client_c* client = atom->client() != nullptr ? atom->client()->as_client() : nullptr;
        unit = client != nullptr ? client->unit : nullptr;
        return true;
    }
    // The effect takes the opposite sense of off: switching off passes false (hide), switching on
    // passes true (show). hide_current_object makes the same change without an effect.
    void switch_current_object(std::uint32_t uid, bool off) override {
        if (atom_c* atom = current_atom(uid)) {
            atom->set_offline(off);
            atom->spawn_show_hide_fx(!off);
        }
    }
    void hide_current_object(std::uint32_t uid, bool hidden) override {
        if (atom_c* atom = current_atom(uid)) atom->set_offline(hidden);
    }

private:
    // Looks in the session's current location alone, and uid 0 counts as no object. The three
    // calls above rely on null for "not there".
    static atom_c* current_atom(std::uint32_t uid) {
        game_location_c* location =
            g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
        return location != nullptr && uid != 0 ? location->find_atom(uid) : nullptr;
    }
};

}  // namespace

// A null factory takes the class out of the table; a second factory under the same name replaces
// the first. Locations already made are not affected.
void location_register_class(const char* root_name, location_factory_t factory) {
    if (root_name == nullptr) return;
    if (factory == nullptr)
        location_classes().erase(root_name);
    else
        location_classes()[root_name] = factory;
}

// load_curloc goes through this function to change the location, and until it is set a "curloc"
// record is refused.
void set_location_switcher(location_switcher_t switcher) { g_location_switcher = switcher; }

// Connects the atom classes, brains, hooks and the logic port to the layers below, which know them
// just through these pointers and tables. It has to run before a location is loaded, since the
// loader creates atoms by way of what is installed here.
void world_install() {
    anim_desc_install();
    brain_path_install();
    brain_way_walk_install();
    CoreHooks().after_load_core = &brain_client_scenario_c::end_idle_after_load;
    game_set_random_install();
    install_atom_lua_set();
    brain_objects_install();
    brain_run_anim_seq_install();
    // Static, because the logic layer keeps a pointer to the port after this function has
    // returned.
    static world_port_c port;
    set_logic_world_port(&port);
    atom_static_install();
    atom_dynamic_install();
    atom_army_install();
    atom_boat_install();
    atom_box_install();
    atom_bridge_install();
    atom_castle_install();
    atom_npc_install();
    atom_hero_install();
    atom_platform_install();
    atom_pawn_install();
    atom_chesspiece_install();
    atom_throwable_install();
    atom_hollow_install();
    atom_multistate_install();
    atom_spirit_install();
    attachment_kinds_install();
    CoreHooks().load_ramp_corrections = &ramp_corrections_load;
    // Lets the core drop the current engine world without having to know the world class itself.
    CoreHooks().release_current_world = [] { DevirWorld_c::SetCurrent(nullptr); };
    DevirSetTileGeometryHook(&landscape_tile_geometry_hook);
    CoreHooks().register_scene_classes = &game_scene_classes_register;
    // Debug drawing's ground ring stands on the current engine world's heights.
    set_debug_ground_height_hook(
        [](float x, float z) { return DevirWorld_c::Current() != nullptr ? DevirGetHeight(x, z) : 0.0f; });
    // The "curloc" loader is registered with the user interface that exists at this moment. If the
    // core or its interface is not there yet, the step is skipped and nothing here repeats it.
    if (g_core != nullptr && g_core->ui) g_core->ui->register_loader("curloc", &location_curloc_loader);
}

// Builds one tree from either form on disk: a single "name.loc", or a root file (".map.loc" or
// ".arena.loc") with the content files put under it. After false the folder may hold a partial
// tree and should be thrown away.
bool game_location_c::read_files(const char* name, servlib::storage_folder_c& folder, std::uint32_t parts) {
    const std::string base = name != nullptr ? name : "";
    // A single file wins over the split form, and parts has no effect on it: the whole tree is
    // read.
    if (FileExists((base + ".loc").c_str())) return location_read_tree(base + ".loc", folder);
    if (!location_read_tree(base + ".map.loc", folder)) {
        // A damaged map file may have left items behind, which must not mix with the arena tree
        // read next.
        folder.clear();
        if (!location_read_tree(base + ".arena.loc", folder)) return false;
    }
    auto content = std::make_unique<servlib::storage_folder_c>("game_location_c");
    // The base file is the one content file that is required; without it the whole read fails.
    if (!location_read_tree(base + ".base.loc", *content)) return false;
    content->set_name("game_location_c");
    // The tree takes over the content on the next line, so this plain pointer is what the loop
    // uses to add parts to it.
    servlib::storage_folder_c* kept = content.get();
    folder.add(content.release());
    for (const location_part_row_s& row : kLocationParts) {
        if ((row.mask & parts) == 0) continue;
        auto part = std::make_unique<servlib::storage_folder_c>(row.folder);
        // A missing or damaged part is left out and the rest is still read; load treats its absent
        // folder as an empty feature.
        if (!location_read_tree(base + "." + row.part + ".loc", *part)) continue;
        // Set after the read, so that the folder is found under the table's name whatever name the
        // file's own tree brought along.
        part->set_name(row.folder);
        kept->add(part.release());
    }
    return true;
}

// Makes a location of the class registered for the root folder's name and loads it. The caller
// owns the result; null means an unknown class or a failed load, and in the second case the
// half-loaded location is deleted here.
game_location_c* game_location_c::create_from_folder(const servlib::storage_folder_c& root, session_port_c* session,
                                                     const char* name, std::uint32_t flags) {
    if (g_core != nullptr) g_core->creating_location = true;
    const auto found = location_classes().find(root.name().c_str());
    if (found == location_classes().end()) {
        DAchtung("Unknown location type: %s", root.name().c_str());
        return nullptr;
    }
    std::unique_ptr<game_location_c> location(found->second(session));
    // Only the letters A to Z are lowered, other bytes stay: "Arena_01" becomes "arena_01". A null
    // name becomes an empty one.
    std::string lower = name != nullptr ? name : "";
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The name must be in place before load_root, because loading atoms uses it to find and create
    // their logic units, and messages quote it.
    location->name = servlib::str_c(lower.c_str());
    location->wide_name = servlib::storage_str_c("", location->name).get_wstr();
    const bool loaded = location->load_root(root, flags);
    if (g_core != nullptr) g_core->creating_location = false;
    if (!loaded) return nullptr;
    return location.release();
}

// The index order (land, unit, particle, other) is shared with kBiasNames and apply_bias. A value
// missing from the folder becomes 0, whereas load_config_bias keeps what was there.
void game_location_c::load_loc_bias(const servlib::storage_folder_c& folder) {
    biases[0] = folder.get_float("land_bias", 0.0f);
    biases[1] = folder.get_float("unit_bias", 0.0f);
    biases[2] = folder.get_float("particle_bias", 0.0f);
    biases[3] = folder.get_float("other_bias", 0.0f);
}

namespace {

const char* const kBiasNames[4] = {"land_bias", "unit_bias", "particle_bias", "other_bias"};
const char16_t* const kBiasWideNames[4] = {u"land_bias", u"unit_bias", u"particle_bias", u"other_bias"};
constexpr float kBiasStep = 0.1f;

}  // namespace

// Overwrites just the values the config names under "bias", in its "arena" or "map" block; with no
// such block all four stay as they are.
void game_location_c::load_config_bias(bool arena) {
    const servlib::block_par_c* bias = game_config().config_table().get_block(u"bias");
    const servlib::block_par_c* block = bias != nullptr ? bias->get_block(arena ? u"arena" : u"map") : nullptr;
    if (block == nullptr) return;
    for (int i = 0; i < 4; ++i)
        if (const servlib::bp_str_t* value = block->get_par(kBiasWideNames[i])) biases[i] = value->to_float(biases[i]);
}

// Passes the four values on to what draws with them. A change to biases has no effect there until
// this runs, which is why step_bias ends with it.
void game_location_c::apply_bias() {
    landscape_.set_mip_bias(biases[0]);
    particle_global_bias = biases[2];
    // Atoms receive the whole array, and this is how the unit and other values (1 and 3), not used
    // directly here, get passed on.
    set_atoms_bias();
    // Level pieces share the landscape's value, so that both change together; pieces without a
    // mesh instance are skipped.
    for (levels_object_c* piece : levels_)
        if (piece != nullptr && piece->instance != nullptr) piece->instance->mipBias = biases[0];
}

void game_location_c::set_atoms_bias() {
    walk_atoms([this](atom_c* atom) { atom->set_light_params(biases); });
}

// Gives the name after index, going round: 0 gives "unit_bias" and 3 gives "land_bias" again,
// since (3 + 1) % 4 is 0. Outside 0 to 3 the text is empty.
const char* game_location_c::next_bias_name(std::int32_t index) {
    if (index < 0 || index > 3) return "";
    return kBiasNames[(index + 1) % 4];
}

// Moves one value by 0.1 without a limit either way, so going down from 0 gives -0.1. An index
// outside 0 to 3 changes nothing.
void game_location_c::step_bias(std::int32_t index, bool up) {
    if (index < 0 || index > 3) return;
    biases[index] += up ? kBiasStep : -kBiasStep;
    apply_bias();
}

// Fills the location from its content folder in a fixed order: texts, flags, biases, scenery,
// atoms, then level pieces. It returns false just for a wrong item kind or a bad string table,
// both found before the location's own fields change.
bool game_location_c::load(const servlib::storage_item_base_c* item, const servlib::storage_folder_c& root,
                           std::uint32_t flags_in, std::int32_t* version_out) {
    (void)root;
    ProgressBar* progress =
        (flags_in & LOCATION_LOAD_NO_PROGRESS) == 0 && g_core != nullptr ? &g_core->progress_bar : nullptr;
    if (progress != nullptr) progress->start(kLocationStages, 4, 0);
    // Set first, so a refused load reports version 0 and not whatever the caller had there.
    if (version_out != nullptr) *version_out = 0;
    if (item == nullptr || item->kind() != servlib::storage_kind_folder) {
        DAchtung("Expected storage: \"fo\". Found \"%s\"", item != nullptr ? item->type_tag() : "");
        return false;
    }
    const auto& folder = *static_cast<const servlib::storage_folder_c*>(item);

    // The string table is checked before anything changes: a table without
    // its last zero would make every later look-up read past it.
    std::vector<servlib::str_c> strings;
    if (const servlib::storage_item_base_c* astrs = folder.find_item("astrs")) {
        std::uint32_t size = 0;
        const char* data = nullptr;
        if (astrs->kind() == servlib::storage_kind_file)
            data = static_cast<const char*>(static_cast<const servlib::storage_file_c*>(astrs)->get_data(size));
        // An empty table passes: the size test comes first, so data, which may be null then, is
        // not read at index -1.
        if (astrs->kind() != servlib::storage_kind_file || (size != 0 && data[size - 1] != '\0')) {
            DAchtung("Location %s: \"astrs\" is not a table of zero-terminated texts (kind %u, %u bytes)",
                     name.c_str(), astrs->kind(), size);
            return false;
        }
        // Steps from one zero to the next. The six bytes "ab", 0, 0, "c", 0 give "ab", "" and "c",
        // with at going 0, 3, 4, 6. Empty texts keep their place, so the positions of later ones
        // do not shift.
        for (std::uint32_t at = 0; at < size;) {
            const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(data + at));
            strings.emplace_back(data + at);
            at += length + 1;
        }
    }

    const std::int32_t version = folder.get_int("version", 0);
    difficulty = folder.get_int("difficulty", 0);
    // The file decides the bits inside LOCATION_FILE_FLAGS and no others; state bits already set
    // on the location survive, and stray bits in the file are dropped. The bias choice below reads
    // the result.
    flags = (flags & ~LOCATION_FILE_FLAGS) |
            (static_cast<std::uint32_t>(folder.get_int("flags", 0)) & LOCATION_FILE_FLAGS);
    playlist = folder.get_str("playlist");
    strings_ = std::move(strings);
    if ((flags_in & LOCATION_LOAD_NO_SKY) == 0) {
        sky_.load(folder);
        sky_.create_meshes();
        qx::setLocationLightPass(true);
    }

    // A location with its own biases does not consult the config, even when its "loc_bias" folder
    // is missing; the current values then stay.
    if ((flags & LOCATION_OWN_BIAS) == 0)
        load_config_bias((flags & LOCATION_ARENA) != 0);
    else if (const servlib::storage_folder_c* bias = location_child_folder(folder, "loc_bias"))
        load_loc_bias(*bias);
    apply_bias();

    shadow_mask = folder.get_int("noshadowmask", 0);
    if (const servlib::storage_folder_c* land = location_child_folder(folder, "location_landscape_c"))
        landscape_.serialize(*land, version, -1);
    if (const servlib::storage_folder_c* embs = location_child_folder(folder, "embs")) {
        // Null when no list maker is installed; the "embs" records are then ignored.
        embryos = make_location_embryo_list();
        if (embryos) embryos->load(*embs);
    }
    if (const servlib::storage_folder_c* water = location_child_folder(folder, "water")) water_.load(*water);
    if (const servlib::storage_folder_c* light = location_child_folder(folder, "location_light")) light_.load(*light);
    // Defaults go in first, so a location without a "gamecamera" folder still has a usable camera.
    // With the game interface present, such a location also loses its camera flag.
    map_camera.set_defaults();
    if (const servlib::storage_folder_c* camera = location_child_folder(folder, "gamecamera"))
        map_camera.load_folder(*camera);
    else if (GameUiExists())
        flags &= ~LOCATION_GAME_CAMERA;
    if (const servlib::storage_folder_c* omni = location_child_folder(folder, "omnilights"))
        omni_lights_.load(*omni);
    else
        omni_lights_.clear();
    if (const servlib::storage_folder_c* monorails = location_child_folder(folder, "Monorails"))
        monorails_.load(*monorails);
    // Needs strings_ to be filled already, as do the level pieces further down.
    if (const servlib::storage_folder_c* layout = location_child_folder(folder, "instlayout"))
        instance_layout_.load(strings_, *layout, name.c_str());
    flags &= ~LOCATION_REBUILD_INSTANCING;

    if (const servlib::storage_folder_c* atoms = location_child_folder(folder, "atoms")) {
        const std::uint32_t n = atoms->count();
        // The stage is given its last index, not the count: five atoms are reported as 0 to 4.
        if (progress != nullptr) progress->set_stage("atoms", static_cast<int>(n) - 1);
        for (std::uint32_t i = 0; i < n; ++i) {
            const servlib::storage_item_base_c* record = atoms->get(i);
            // A record of the wrong kind costs that one atom; the others still load.
            if (record->kind() == servlib::storage_kind_folder)
                load_atom_record(*static_cast<const servlib::storage_folder_c*>(record), flags_in);
            else
                DAchtung("Location %s: atom record %u is no folder (\"%s\")", name.c_str(), i, record->type_tag());
            if (progress != nullptr) progress->progress(static_cast<int>(i), false);
        }
    }
    // Runs once the whole list is in, not after each atom.
    renumber_atoms(false);
    if (progress != nullptr) progress->set_stage("atoms", 0);
    // Cleared a second time because the atoms have been added since. Without the game interface, a
    // request raised meanwhile stays set.
    if (GameUiExists()) flags &= ~LOCATION_REBUILD_INSTANCING;

    if (const servlib::storage_folder_c* levels = location_child_folder(folder, "lelems")) {
        for (std::uint32_t i = 0; i < levels->count(); ++i) {
            // Stricter than for atoms: an element that is no folder is fatal. One that
            // read_levels_element turns into null is just left out.
            if (levels->get(i)->kind() != servlib::storage_kind_folder)
                FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            const auto& element = *static_cast<const servlib::storage_folder_c*>(levels->get(i));
            if (levels_object_c* piece = read_levels_element(strings_, element, this)) levels_.push_back(piece);
        }
    }
    if (version_out != nullptr) *version_out = version;
    return true;
}

// Turns one record into a running atom: definition by tag, creation with the record's overrides,
// adding to the location, a unit for a boat, label texts, then start. A record that cannot be used
// is dropped and the load goes on.
void game_location_c::load_atom_record(const servlib::storage_folder_c& record, std::uint32_t flags_in) {
    // Records marked "eo" are skipped when the game interface exists.
    if (record.get_int("eo", 0) != 0 && GameUiExists()) return;
    const servlib::str_c tag = record.get_str("tag");
    const std::uint32_t uid = record.get_uint("uid", 0);
    servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(tag.c_str()) : nullptr;
    if (definition == nullptr) {
        DAchtung("atom tag not found: %s", tag.c_str());
        // The object will not exist, so the logic unit that belongs to this location and uid is
        // removed too and does not wait for it.
        lu_storage_c* units = owner != nullptr ? owner->units() : nullptr;
        if (units != nullptr)
            if (logic_unit_c* unit = units->find_for_map_object(name, uid)) units->remove_unit(unit);
        return;
    }
    if (uid == 0xFFFFFFFFu) {
        // Such a uid would wrap the location's counter to 0.
        DAchtung("Location %s: atom record %s has uid 0xFFFFFFFF; skipped", name.c_str(), tag.c_str());
        return;
    }
    const servlib::storage_folder_c* overrides = location_child_folder(record, "ovs");
    atom_c* atom = atom_c::create(this, uid, tag, definition, overrides, nullptr, nullptr);
    if (atom == nullptr) return;
    add_atom(atom, &record);
    // Kind 13 stays on the board unless its definition says "chessboard_aligned" 0 outright; a
    // missing value counts as 1, and a missing "arena_params" folder changes nothing.
    if (atom->kind() == 13) {
        const servlib::storage_folder_c* params = atom->definition() != nullptr
                                                      ? location_child_folder(*atom->definition(), "arena_params")
                                                      : nullptr;
        if (params != nullptr && params->get_int("chessboard_aligned", 1) == 0) atom->flags &= ~ATOM_ON_BOARD;
    }
    // On a fresh load in the game a kind 15 atom gets a new logic unit copied from the template
    // its "lutemplate" names. A load from a save does not make one. If no unit can be made the
    // atom is removed again, and the return must follow since the pointer is no longer usable.
    if (atom->kind() == 15 && (flags_in & LOCATION_LOAD_FROM_SAVE) == 0 && GameUiExists()) {
        const servlib::storage_folder_c* main = atom->main_folder();
        const servlib::str_c lutemplate = main != nullptr ? main->get_str("lutemplate") : servlib::str_c();
        lu_storage_c* units = owner != nullptr ? owner->units() : nullptr;
        logic_unit_c* model = units != nullptr && lutemplate.length() != 0 ? units->find_by_name(lutemplate.c_str()) : nullptr;
        if (lutemplate.length() == 0) {
            DAchtung("boat spawn failed : Template logic unit not defined: %s", atom->name().c_str());
            remove_atom(atom, true);
            return;
        }
        logic_unit_c* made = model != nullptr ? units->create_dynamic_unit(*model, name.c_str(), nullptr) : nullptr;
        if (made == nullptr) {
            // Tells a missing template from a failed creation; the latter removes the atom without
            // a message from here.
            if (model == nullptr)
                DAchtung("army embryo spawn failed : Template logic unit not found: %s", lutemplate.c_str());
            remove_atom(atom, true);
            return;
        }
        // The boat's own unit is bound to its client (a boat's unit has no
        // item effects to refresh: those are the hero's).
        if (auto* client = dynamic_cast<client_c*>(atom->client())) client->bind_unit(made);
        // Polled after the binding, so that whatever the traps set off finds the unit already
        // joined to its client.
        made->poll_qchange_traps();
    }
    const servlib::wstr_c hint = record.get_wstr("txth");
    const servlib::wstr_c message = record.get_wstr("txtm");
    // An empty text in the record means no text of its own, so the atom keeps the one it has.
    if (hint.length() != 0) atom->set_infobox_hint(servlib::make_label_tag(hint));
    if (message.length() != 0) atom->set_infobox_msgbox(servlib::make_label_tag(message));
    // Comes last, so that the atom starts with its unit and texts in place.
    atom->start(flags_in);
}

// Restores the location the player was in: map view point, switch to the tagged location, then its
// saved state. The view point is set before the switch is tried and is not put back if the switch
// fails.
bool game_location_c::load_curloc(const servlib::storage_folder_c& folder) {
    set_saved_map_view_point(folder.get_float("bmx", 0.0f), folder.get_float("bmy", 0.0f));
    const servlib::str_c tag = folder.get_str("tag");
    if (g_location_switcher == nullptr) {
        DAchtung("Location switch not available: %s", tag.c_str());
        return false;
    }
    game_location_c* current = g_location_switcher(tag.c_str(), LOCATION_LOAD_CURLOC);
    if (current == nullptr) return false;
    // The state goes into the location the switcher returned, which has its atoms by now.
    current->load_current(folder);
    return true;
}

// The kind is tested before the cast, so a "curloc" record that is no folder is refused with
// false. The second argument plays no part.
bool location_curloc_loader(servlib::storage_item_base_c& record, bool) {
    if (record.kind() != servlib::storage_kind_folder) return false;
    return game_location_c::load_curloc(static_cast<const servlib::storage_folder_c&>(record));
}
