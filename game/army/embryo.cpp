/*
 * Creates embryos from text or storage, writes them back, and supplies the random draws and the
 * current record name that generation uses. Both creation paths ask the structural kinds first and
 * the atom registry second, then let the new object read its own data. Loaded definitions sit in a
 * vector searched by uid, which works only while the uids ascend. The random override and the
 * current name are process-wide, so code that sets them should do so through the scope classes.
 * army_install_embryos connects all this to the core module and must run before the core uses its
 * embryo hooks.
 */
#include "game/army/embryo.h"
#include "game/army/box_variant.h"
#include "game/army/boxgen.h"
#include "game/army/embryo_army.h"
#include "game/army/embryo_castle.h"
#include "game/army/embryo_records.h"
#include "game/army/embryo_structural.h"
#include "game/army/embryo_world.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_registry.h"
#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/core_owned.h"
#include "game/core/module_core.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Borrowed, not owned: a pushed state must stay alive for as long as it can be the override.
std::uint32_t* g_embryo_rng_override = nullptr;
std::string g_embryo_current_name;
std::uint32_t g_embryo_rng_depth = 0;

// The row of a registry class text that has an embryo factory, or -1.
std::int32_t embryo_registry_row(const char* class_text) {
    for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k) {
        const char* name = atom_kind_name(k);
        // A row without a factory counts as unknown even when its name matches, and the null test
        // on the name guards strcmp.
        if (atom_kind_embryo_factory(k) != nullptr && name != nullptr && std::strcmp(name, class_text) == 0)
            return static_cast<std::int32_t>(k);
    }
    return -1;
}

std::unique_ptr<embryo_c> embryo_from_registry(const char* class_text, std::uint32_t uid, std::uint32_t wuid) {
    const std::int32_t row = embryo_registry_row(class_text);
    if (row < 0) return nullptr;
    return atom_kind_embryo_factory(static_cast<std::uint32_t>(row))(uid, wuid);
}

std::u16string embryo_decimal_w(std::uint32_t value) {
    const std::string narrow = std::to_string(value);
    // Copying char by char is enough because decimal digits have the same codes in both encodings.
    return std::u16string(narrow.begin(), narrow.end());
}

// The definitions array the core module owns: "embryos.txt" in file order,
// looked up by uid with a binary search.
class army_embryo_library_c final : public embryo_library_c {
public:
    embryo_c* find_by_id(std::uint32_t id) const override {
        // Finds the first uid not below id, so the equality test is still needed: among 3, 7, 9 a
        // search for 8 stops at 9 and answers null. Of equal uids the first in file order wins.
        // The array keeps ownership, so a found pointer dies at the next load.
        const auto at = std::lower_bound(definitions.begin(), definitions.end(), id,
                                         [](const std::unique_ptr<embryo_c>& e, std::uint32_t v) { return e->uid < v; });
        return at != definitions.end() && (*at)->uid == id ? at->get() : nullptr;
    }
    void load() {
        embryo_array_load_file(definitions, kFileName);
        // Out of uid order the search misses some definitions: said once
        // per load, naming the first uid out of place.
        for (std::size_t i = 1; i < definitions.size(); ++i) {
            // Equal neighbours pass; only a drop is reported. For 5, 9, 7 the message names 7.
            if (definitions[i]->uid >= definitions[i - 1]->uid) continue;
            DAchtung("%s: embryo uid %u is out of ascending order: look-ups may miss it", kFileName,
                     definitions[i]->uid);
            break;
        }
    }
    static constexpr const char* kFileName = "embryos.txt";
    embryo_array_t definitions;
};

}  // namespace

// ---- the embryo ---------------------------------------------------------------------------

void embryo_c::init(const servlib::storage_folder_c& folder) {
    chance = folder.get_uint("chance", 100);
    // An absent item keeps the value given to the constructor, unlike chance, which falls back to
    // 100.
    if (folder.find_item("uid") != nullptr) uid = folder.get_uint("uid");
    if (folder.find_item("wuid") != nullptr) wuid = folder.get_uint("wuid");
}

// Reads no uid, because in text form the uid is the name of the sub-block. A present but
// unreadable chance becomes 0, which no roll can pass.
void embryo_c::init_text(const servlib::block_par_c& block) {
    const servlib::bp_str_t* text = block.get_par(u"chance");
    if (text == nullptr) {
        chance = 100;
        return;
    }
    std::uint32_t value = 0;
    chance = servlib::wstr_to_uint(text->c_str(), value) ? value : 0;
}

void embryo_c::write_storage(servlib::storage_folder_c& folder) const {
    // Must come before save, or it would wipe the items the kind has just written.
    folder.clear();
    const std::uint32_t code = save(folder);
    folder.add(new servlib::storage_uint_c("chance", chance));
    folder.add(new servlib::storage_uint_c("uid", uid));
    folder.add(new servlib::storage_uint_c("wuid", wuid));
    // Structural kinds answer 18, above kNoClass, and so get no second "class" beside the one they
    // write themselves.
    if (code < kNoClass)
        if (const char* name = atom_kind_name(code)) folder.add(new servlib::storage_str_c("class", name));
}

// Neither uid nor wuid is written here: embryo_array_save_text puts the uid in the sub-block's
// name, and reading text sets wuid to that same number. A wuid that differs from the uid therefore
// does not survive a round trip through text.
void embryo_c::write_text(servlib::block_par_c& block) const {
    block.clear();
    const std::uint32_t code = save_text(block);
    block.add_par(u"chance", embryo_decimal_w(chance).c_str());
    if (code < kNoClass) {
        if (const char* name = atom_kind_name(code)) {
            const std::string narrow = name;
            block.add_par(u"class", std::u16string(narrow.begin(), narrow.end()).c_str());
        }
    }
}

// ---- factories and arrays -------------------------------------------------------------------

bool embryo_create_from_text(embryo_array_t& array, const char16_t* name, const servlib::block_par_c& block) {
    const servlib::bp_str_t* class_text = block.get_par(u"class");
    if (class_text == nullptr) return true;
    std::uint32_t uid = 0;
    // A missing or non-numeric name gives uid 0 and does not reject the embryo.
    if (name == nullptr || !servlib::wstr_to_uint(name, uid)) uid = 0;
    // The structural kinds are built in ("!wrapper" means nothing in text and
    // finds no registry row either).
    const servlib::str_template_c<char> narrow(*class_text);
    // Text has a single number, passed as both uid and wuid. The last argument marks the source as
    // text, as opposed to storage.
    std::unique_ptr<embryo_c> made = embryo_create_structural(narrow.c_str(), uid, uid, false);
    if (!made) made = embryo_from_registry(narrow.c_str(), uid, uid);
    if (!made) return true;
    made->init_text(block);
    array.push_back(std::move(made));
    return true;
}

void embryo_create_all_from_text(embryo_array_t& array, const servlib::block_par_c& block) {
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next())
        if (const servlib::block_par_c* sub = e->block()) embryo_create_from_text(array, e->name().c_str(), *sub);
}

std::unique_ptr<embryo_c> embryo_create_from_storage(const servlib::storage_folder_c& folder, std::uint32_t uid,
                                                     std::uint32_t wuid) {
    const servlib::storage_item_base_c* class_item = folder.find_item("class");
    // The kind is checked before get_str, so a "class" item that is not a string is treated like
    // an absent one.
    const servlib::storage_name_t class_text =
        class_item != nullptr && class_item->kind() == servlib::storage_kind_str ? class_item->get_str()
                                                                                 : servlib::storage_name_t();
    if (class_text.length() == 0) return nullptr;
    std::unique_ptr<embryo_c> made = embryo_create_structural(class_text.c_str(), uid, wuid, true);
    if (!made) made = embryo_from_registry(class_text.c_str(), uid, wuid);
    if (!made) return nullptr;
    made->init(folder);
    // Set again after init, which may have replaced them with the folder's own "uid" and "wuid".
    made->uid = uid;
    made->wuid = wuid;
    return made;
}

void embryo_array_load_file(embryo_array_t& array, const char* file_name) {
    array.clear();
    servlib::block_par_c block;
    block.load_resource(file_name, false);
    embryo_create_all_from_text(array, block);
}

void embryo_array_load_storage(embryo_array_t& array, const servlib::storage_folder_c& folder) {
    array.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        // The kind test is what makes the static_cast below valid.
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        const auto& sub = static_cast<const servlib::storage_folder_c&>(*child);
        std::uint32_t uid = 0;
        // The uid comes from the folder's name, not from its "uid" item; a name that is no number
        // gives 0.
        if (!servlib::str_to_uint(sub.name().c_str(), uid)) uid = 0;
        std::unique_ptr<embryo_c> made = embryo_create_from_storage(sub, uid, sub.get_uint("wuid", 0));
        if (made) array.push_back(std::move(made));
    }
}

void embryo_array_save_text(const embryo_array_t& array, servlib::block_par_c& block) {
    block.clear();
    for (const auto& e : array) {
        const std::u16string name = embryo_decimal_w(e->uid);
        if (servlib::block_par_c* sub = block.add_block(name.c_str())) e->write_text(*sub);
    }
}

void embryo_array_save_storage(const embryo_array_t& array, servlib::storage_folder_c& folder) {
    folder.clear();
    for (const auto& e : array) {
        // The name carries the uid because embryo_array_load_storage reads it from there.
        auto* child = new servlib::storage_folder_c(std::to_string(e->uid).c_str());
        folder.add(child);
        e->write_storage(*child);
    }
}

// ---- random source ----------------------------------------------------------------------------

void embryo_rng_push(std::uint32_t* state) {
    // With A pushed and then B, the depth is 2 and B is in force. One pop leaves depth 1 and still
    // B, so B must live until the outer pop clears the override.
    ++g_embryo_rng_depth;
    g_embryo_rng_override = state;
}

void embryo_rng_pop() {
    // An unmatched pop is ignored; without this test the unsigned depth would wrap to its maximum
    // and the override would no longer be cleared.
    if (g_embryo_rng_depth == 0) return;
    if (--g_embryo_rng_depth == 0) g_embryo_rng_override = nullptr;
}

void embryo_rng_reset() {
    g_embryo_rng_depth = 0;
    g_embryo_rng_override = nullptr;
}

std::uint32_t* embryo_rng_state() {
    if (g_embryo_rng_override != nullptr) return g_embryo_rng_override;
    return g_core != nullptr ? &g_core->random_state : nullptr;
}

std::uint32_t embryo_percent_roll(std::uint32_t* state) { return servlib::rand_below(state, 100); }

// The roll is 0 to 99, so a chance of 30 passes on 0 to 29, 0 never passes and 100 or more always
// does. A number is drawn even for 0 and 100; skipping it would change the draws that follow.
bool embryo_passes_chance(std::uint32_t* state, std::uint32_t chance) { return embryo_percent_roll(state) < chance; }

std::int32_t embryo_weighted_pick(std::uint32_t* state, std::span<const std::uint32_t> weights) {
    // Summed in 64 bits, so large 32-bit weights do not overflow.
    std::uint64_t sum = 0;
    for (std::uint32_t w : weights) sum += w;
    // Covers an empty list as well as all-zero weights, and keeps a bound of 0 from reaching
    // rand_below.
    if (sum == 0) return -1;
    const std::uint64_t r = servlib::rand_below(state, sum);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Weights 10, 0, 30 sum to 40 and own 0 to 9, nothing, and 10 to 39: a draw of 10 skips
        // the empty interval and picks index 2. A zero weight is never picked.
        if (r >= running && r < running + weights[i]) return static_cast<std::int32_t>(i);
        running += weights[i];
    }
    return -1;
}

// ---- the record being worked on ---------------------------------------------------------------

const char* embryo_current_name() { return g_embryo_current_name.c_str(); }

// Changes the string behind embryo_current_name, so a pointer taken from it earlier must not be
// used afterwards.
void embryo_set_current_name(const char* name) { g_embryo_current_name = name != nullptr ? name : ""; }

// previous_ is copied in the initializer, before the body overwrites the name, so nested scopes
// unwind to the outer record's name.
embryo_generation_name_scope_c::embryo_generation_name_scope_c(const char* name) : previous_(g_embryo_current_name) {
    embryo_set_current_name(name);
}

embryo_generation_name_scope_c::~embryo_generation_name_scope_c() { g_embryo_current_name = previous_; }

// ---- the core module's definitions ----------------------------------------------------------

embryo_c* find_embryo_definition(std::uint32_t wuid) {
    return g_core != nullptr ? g_core->find_embryo_by_id(wuid) : nullptr;
}

void army_install_embryos() {
    army_install_presets();
    army_install_boxgen_set();
    set_location_embryo_list_factory(
        []() -> std::unique_ptr<location_embryo_list_c> { return std::make_unique<army_location_embryos_c>(); });
    army_register_army_embryo();
    army_register_castle_embryos();
    // Boxes keep their stored form until the box kind generates.
    if (atom_kind_embryo_factory(embryo_c::kBox) == nullptr)
        atom_register_embryo_factory(embryo_c::kBox, [](std::uint32_t uid, std::uint32_t wuid) -> std::unique_ptr<embryo_c> {
            return std::make_unique<embryo_box_c>(uid, wuid);
        });
    // release gives up ownership, so whoever calls the hook must take over the raw pointer.
    CoreHooks().create_embryos = []() -> embryo_library_c* { return std::make_unique<army_embryo_library_c>().release(); };
    // The cast is valid only for a library made by the create hook above, so the two hooks have to
    // be replaced together.
    CoreHooks().load_embryos = [](embryo_library_c& library) { static_cast<army_embryo_library_c&>(library).load(); };
}
