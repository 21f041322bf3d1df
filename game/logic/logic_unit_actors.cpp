// The ".actors" variable of a logic unit.
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/servlib/storage/storage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each stored word packs one actor: bit 31 is the enabled flag and the low 31 bits are the id. Id
// 5 is 0x80000005 when enabled and 0x00000005 when disabled. An id passed in with bit 31 set loses
// that bit.
constexpr std::uint32_t kActorEnabled = 0x80000000u;
constexpr std::uint32_t kActorIdMask = 0x7FFFFFFFu;

// Hands back a decoded copy, so a writer has to encode the changed list and store it again with
// set_data.
std::vector<std::uint32_t> unit_actor_words(const logic_var_c* variable) {
    return variable != nullptr ? actor_words_read(variable->value()) : std::vector<std::uint32_t>();
}

}  // namespace

// Updates the entry with this id or appends a new one, and returns its zero-based index. With
// {0x80000005, 0x00000007}, adding 7 as enabled rewrites word 1 to 0x80000007 and returns 1;
// adding 9 appends and returns 2.
std::int32_t logic_unit_c::add_actor(std::uint32_t id, bool enabled) {
    logic_var_c* variable = vars_.find(".actors");
    // The cast to storage_file_c below is valid only for a file item, so a missing value or one of
    // another kind is first replaced by an empty file, and its old content is lost.
    if (variable == nullptr || variable->value() == nullptr ||
        variable->value()->kind() != servlib::storage_kind_file) {
        if (variable == nullptr) {
            vars_.add(std::make_unique<logic_var_c>(servlib::storage_name_t(".actors"), 0u));
            variable = vars_.find(".actors");
        }
        std::unique_ptr<servlib::storage_item_base_c> empty = std::make_unique<servlib::storage_file_c>("");
        variable->set_item(this, empty);
    }
    std::vector<std::uint32_t> words = unit_actor_words(variable);
    const std::uint32_t word = (id & kActorIdMask) | (enabled ? kActorEnabled : 0u);
    std::size_t index = 0;
    while (index < words.size() && (words[index] & kActorIdMask) != (id & kActorIdMask)) ++index;
    if (index == words.size())
        words.push_back(word);
    else
        words[index] = word;
    // Taken only now because lock() sets its bit only when a value exists. set_data edits the item
    // in place without going through the setters, so unlock() is what tells the watchers.
    variable->lock();
    const std::vector<unsigned char> bytes = actor_words_bytes(words);
    static_cast<servlib::storage_file_c*>(variable->value())
        ->set_data(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    variable->unlock(this);
    return static_cast<std::int32_t>(index);
}

// The index counts enabled and disabled entries alike. Past the end the id is 0 and the flag
// false; the flag pointer may be null.
std::uint32_t logic_unit_c::actor_at(std::uint32_t index, bool* enabled) const {
    const std::vector<std::uint32_t> words = unit_actor_words(vars_.find(".actors"));
    const std::uint32_t word = index < words.size() ? words[index] : 0u;
    if (enabled != nullptr) *enabled = (word & kActorEnabled) != 0;
    return word & kActorIdMask;
}

// Ignores the enabled bit on both sides, so disabled actors are found too. The result fits
// actor_at and set_actor_flag, but not get_actor, which counts differently.
std::int32_t logic_unit_c::actor_index(std::uint32_t id) const {
    const std::vector<std::uint32_t> words = unit_actor_words(vars_.find(".actors"));
    for (std::size_t i = 0; i < words.size(); ++i)
        if ((words[i] & kActorIdMask) == (id & kActorIdMask)) return static_cast<std::int32_t>(i);
    return -1;
}

std::uint32_t logic_unit_c::actor_count() const {
    return static_cast<std::uint32_t>(unit_actor_words(vars_.find(".actors")).size());
}

// Here n starts at 1 and counts enabled actors only. With {0x80000005, 0x00000007, 0x80000009}, n
// = 1 gives 5, n = 2 gives 9 and n = 3 gives 0; n = 0 also gives 0.
std::uint32_t logic_unit_c::get_actor(std::uint32_t n) const {
    const logic_var_c* variable = vars_.find(".actors");
    // A locked variable is only reported; the read still goes on.
    if (variable != nullptr && (variable->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    std::uint32_t seen = 0;
    for (const std::uint32_t word : unit_actor_words(variable)) {
        if ((word & kActorEnabled) == 0) continue;
        if (++seen == n) return word & kActorIdMask;
    }
    return 0;
}

// Unlike add_actor this never creates or repairs the variable: a missing list or an index past the
// end leaves everything as it was.
void logic_unit_c::set_actor_flag(std::uint32_t index, bool enabled) {
    logic_var_c* variable = vars_.find(".actors");
    if (variable == nullptr || variable->value() == nullptr || variable->value()->kind() != servlib::storage_kind_file)
        return;
    std::vector<std::uint32_t> words = unit_actor_words(variable);
    if (index >= words.size()) return;
    const std::uint32_t word = enabled ? words[index] | kActorEnabled : words[index] & ~kActorEnabled;
    variable->lock();
    if (word != words[index]) {
        words[index] = word;
        const std::vector<unsigned char> bytes = actor_words_bytes(words);
        static_cast<servlib::storage_file_c*>(variable->value())
            ->set_data(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The game UI is asked only when the flag really changed, while the unlock below notifies
        // the watchers in both cases.
        if (GameUiExists()) g_core->ui->request(kUiActorsChanged);
    }
    variable->unlock(this);
}

namespace {
// Reads the stored text without script evaluation, so a script-bound variable would yield its
// function's name.
servlib::storage_name_t unit_text_of(const logic_var_table_c& vars, const char* name) {
    const logic_var_c* variable = vars.find(name);
    return variable != nullptr ? variable->get_str_value() : servlib::storage_name_t();
}
}  // namespace

servlib::storage_name_t logic_unit_c::get_face() const { return unit_text_of(vars_, ".face"); }
servlib::storage_name_t logic_unit_c::get_arena() const { return unit_text_of(vars_, ".arena"); }
servlib::storage_name_t logic_unit_c::get_zadnik() const { return unit_text_of(vars_, ".zadnik"); }

void logic_unit_c::set_face(const char* text) { own_var(".face")->set_str(this, text != nullptr ? text : ""); }
void logic_unit_c::set_arena(const char* text) { own_var(".arena")->set_str(this, text != nullptr ? text : ""); }
void logic_unit_c::set_zadnik(const char* text) { own_var(".zadnik")->set_str(this, text != nullptr ? text : ""); }
void logic_unit_c::set_ehero(std::uint32_t id) {
    logic_var_c* variable = own_var(".ehero");
    // If set_item finds an equal value it leaves this item here, and it is freed on return.
    std::unique_ptr<servlib::storage_item_base_c> value = std::make_unique<servlib::storage_uint_c>(".ehero", id);
    variable->set_item(this, value);
}

// Finds or creates, so the setters above can use the result without a null check. An existing
// variable keeps its kind word.
logic_var_c* logic_unit_c::own_var(const char* name) {
    logic_var_c* variable = vars_.find(name);
    if (variable == nullptr) {
        vars_.add(std::make_unique<logic_var_c>(servlib::storage_name_t(name), logic_var_c::kUnitData));
        variable = vars_.find(name);
    }
    return variable;
}

// Cuts out the zero-based field between slashes. For "a/b//d", field 1 is "b", field 3 is "d", and
// both the empty field 2 and the absent field 4 read as empty.
servlib::storage_name_t logic_unit_c::get_var_field(int variable, std::uint32_t field) const {
    const logic_var_c* v = variable >= 0 && variable <= kBackupSpellVar ? vars_.find(reserved_var_name(variable)) : nullptr;
    if (v == nullptr) return servlib::storage_name_t();
    // This copy must outlive the scan, since start and end point into its characters.
    const servlib::storage_name_t text = v->get_str_value();
    const char* start = text.c_str();
    for (std::uint32_t i = 0; i < field; ++i) {
        start = std::strchr(start, '/');
        if (start == nullptr) return servlib::storage_name_t();
        ++start;
    }
    const char* end = std::strchr(start, '/');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
    return servlib::storage_name_t(std::string(start, length).c_str());
}

servlib::storage_name_t logic_unit_c::portal_target() const { return get_var_field(kPortalVar, 0); }

// Field 4 follows the target in field 0 and the three numbers in fields 1 to 3. An absent or
// non-numeric field gives 0.
std::int32_t logic_unit_c::portal_value() const {
    const servlib::storage_name_t field = get_var_field(kPortalVar, 4);
    return static_cast<std::int32_t>(std::strtol(field.c_str(), nullptr, 10));
}

// Each parameter falls back on its own: "x/1.5//20" gives yaw 1.5, the default pitch 0.6981317 and
// distance 20.
void logic_unit_c::portal_params(float& yaw, float& pitch, float& distance) const {
    const float defaults[3] = {0.0f, 0.6981317f, 18.0f};
    float* out[3] = {&yaw, &pitch, &distance};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const servlib::storage_name_t field = get_var_field(kPortalVar, i + 1);
        char* end = nullptr;
        // strtof leaves end at the start when it reads no number, which tells bad text from a real
        // 0; leading digits are enough, so "20m" gives 20.
        const float value = std::strtof(field.c_str(), &end);
        *out[i] = field.length() != 0 && end != field.c_str() ? value : defaults[i];
    }
}

std::uint32_t logic_unit_c::get_ehero() const {
    const logic_var_c* variable = vars_.find(".ehero");
    return variable != nullptr && variable->value() != nullptr ? variable->value()->get_uint() : 0;
}
