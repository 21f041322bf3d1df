/*
 * Implements three embryo kinds that stand for other embryos instead of an object of their own,
 * and the factory that makes them from class text. The container picks one child by chance and
 * weight and keeps its index in a record, with the child's own record nested inside; spawning,
 * binding and stocking follow that index later, so the order of the children must hold from the
 * roll to the spawn. The automatic kind passes its work to a slave it owns, the wrapper to the
 * definition that target() gives. Both add no record of their own and answer null, false or
 * nothing when there is none.
 */
#include "game/army/embryo_structural.h"

#include "game/army/embryo_records.h"
#include "game/army/pregen.h"

#include "game/core/achtung.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>
#include <string>

namespace {

// The weight of a child that has none in "probs"; children left at it are equally likely among
// themselves.
constexpr std::uint16_t kDefaultChildWeight = 10;

// The container's record, or the fatal type error naming this file and line.
embpg_cpregen_s& container_record(pregen_c* pregen, int line) {
    // A null record fails the cast just as one of another type does. The dereference below counts
    // on FatalError not returning.
    auto* record = dynamic_cast<embpg_cpregen_s*>(pregen);
    if (record == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_container", line);
    return *record;
}

// Sets the spawn point's scale to 0 for a scope and puts it back on every
// way out: the child's atom then takes its own default scale.
class container_scale_scope_c {
public:
    container_scale_scope_c(embryo_instance_s& point, bool active) : point_(point), saved_(point.scale), active_(active) {
        if (active_) point_.scale = 0.0f;
    }
    ~container_scale_scope_c() {
        if (active_) point_.scale = saved_;
    }
    // A copy would write the saved scale back a second time, at a moment of its own.
    container_scale_scope_c(const container_scale_scope_c&) = delete;
    container_scale_scope_c& operator=(const container_scale_scope_c&) = delete;

private:
    // Held by reference, so the point has to outlive the scope.
    embryo_instance_s& point_;
    float saved_;
    bool active_;
};

// Works from the last digit back and keeps the low 16 bits, always giving four digits with leading
// zeros: 10 becomes "000A". init_text cuts its text into groups of four and depends on that width.
std::u16string container_hex4(std::uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(4, u'0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

}  // namespace

// ---- container ------------------------------------------------------------------------------

embryo_container_c::embryo_container_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {
    // Room for 512 weights of two bytes each.
    weights.reserve(1024);
}

embryo_container_c::~embryo_container_c() = default;

// Weights are stored as byte pairs, low byte first: bytes 2C 01 at positions 2 and 3 make the
// weight of child 1 equal to 0x012C, or 300. An index beyond the list weighs 0.
std::uint32_t embryo_container_c::weight(std::size_t index) const {
    const std::size_t at = index * 2;
    if (at + 1 >= weights.size()) return 0;
    return static_cast<std::uint32_t>(weights[at]) | (static_cast<std::uint32_t>(weights[at + 1]) << 8);
}

// Takes a signed index because records and shop blocks use -1 for no choice. Callers do nothing on
// null, unlike spawn, which falls back to the last child.
embryo_c* embryo_container_c::child_at(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= children.size()) return nullptr;
    return children[static_cast<std::size_t>(index)].get();
}

void embryo_container_c::pad_weights() {
    // An odd trailing byte (only from a damaged save) is no weight: dropped,
    // so the padding stays aligned.
    weights.resize(weights.size() & ~static_cast<std::size_t>(1));
    // Three children with one stored weight get two more of 10. Weights beyond the number of
    // children are not cut and are written out again on saving.
    while (weights.size() / 2 < children.size()) {
        weights.push_back(static_cast<std::uint8_t>(kDefaultChildWeight & 0xFF));
        weights.push_back(static_cast<std::uint8_t>(kDefaultChildWeight >> 8));
    }
}

void embryo_container_c::init_text(const servlib::block_par_c& block) {
    embryo_c::init_text(block);
    children.clear();
    embryo_create_all_from_text(children, block);
    weights.clear();
    if (const servlib::bp_str_t* probs = block.get_par(u"probs")) {
        // Four hex digits per child; a shorter rest at the end is ignored, so "000A0014001" gives
        // the two weights 10 and 20.
        const std::size_t n = probs->length() / 4;
        const char16_t* text = probs->c_str();
        for (std::size_t i = 0; i < n; ++i) {
            std::u16string hex = u"0x";
            hex.append(text + i * 4, 4);
            std::int32_t value = 0;
            // A group that cannot be read becomes weight 0 but still takes its place, so the
            // weights after it stay with their own children.
            if (!servlib::wstr_to_int(hex.c_str(), value)) value = 0;
            weights.push_back(static_cast<std::uint8_t>(value & 0xFF));
            weights.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
    }
    // Has to come after the children are made, because it pads up to their number.
    pad_weights();
}

void embryo_container_c::init(const servlib::storage_folder_c& folder) {
    embryo_c::init(folder);
    embryo_array_load_storage(children, folder);
    weights.clear();
    const servlib::storage_item_base_c* probs = folder.find_item("probs");
    // The stored bytes are already in the order weight() reads, so they are taken over
    // unconverted. An item of another kind is treated as absent and the default weights apply.
    if (probs != nullptr && probs->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* data = static_cast<const servlib::storage_file_c*>(probs)->get_data(size);
        if (data != nullptr && size != 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            weights.insert(weights.end(), bytes, bytes + size);
        }
    }
    pad_weights();
}

std::uint32_t embryo_container_c::save_text(servlib::block_par_c& block) const {
    embryo_array_save_text(children, block);
    block.add_par(u"class", u"!container");
    std::u16string probs;
    // Weights of 10 and 300 are written as "000A012C".
    for (std::size_t i = 0; i < weights.size() / 2; ++i) probs += container_hex4(weight(i));
    block.add_par(u"probs", probs.c_str());
    return kStructural;
}

std::uint32_t embryo_container_c::save(servlib::storage_folder_c& folder) const {
    embryo_array_save_storage(children, folder);
    folder.add(new servlib::storage_str_c("class", "!container"));
    folder.add(new servlib::storage_file_c("probs", weights.data(), static_cast<std::uint32_t>(weights.size())));
    return kStructural;
}

std::unique_ptr<pregen_c> embryo_container_c::pregenerate(const embryo_generation_context_s& context,
                                                          servlib::storage_folder_c& pregen_folder,
                                                          std::uint32_t flags, const char* record_name) {
    // The caller's random state is used when the context has one, otherwise the shared one; with
    // neither there is no roll.
    std::uint32_t* state = context.state != nullptr ? context.state : embryo_rng_state();
    if (state == nullptr) return nullptr;
    // The container's own chance counts only when the caller asks for it. A parent container has
    // already rolled it and clears the flag.
    if ((flags & kEmbryoApplyChance) != 0 && !embryo_passes_chance(state, chance)) return nullptr;
    std::vector<std::uint32_t> candidate_weights;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < children.size(); ++i) {
        // Every child takes one roll, candidate or not.
        if (embryo_percent_roll(state) < children[i]->chance) {
            candidates.push_back(i);
            candidate_weights.push_back(weight(i));
        }
    }
    if (candidates.empty()) return nullptr;
    const std::int32_t pick = embryo_weighted_pick(state, candidate_weights);
    if (pick < 0) return nullptr;
    // The pick is a position among the candidates, not among the children. If children 0, 2 and 3
    // passed, a pick of 1 means child 2, and that index goes into the record.
    const std::size_t in = candidates[static_cast<std::size_t>(pick)];
    // The child's chance was rolled in the loop above, so the flag is taken off; left on, a child
    // with a 50 percent chance would come through only about a quarter of the time.
    std::unique_ptr<pregen_c> nested =
        children[in]->pregenerate(context, pregen_folder, flags & ~kEmbryoApplyChance, record_name);
    // A chosen child that rolls nothing makes the whole container roll nothing; no other candidate
    // is tried.
    if (!nested) return nullptr;
    auto record = std::make_unique<embpg_cpregen_s>();
    // No spawn point is chosen yet. The number that counts for placing is the one on this outer
    // record, not the nested one.
    record->iin = -1;
    record->pgr = 0;
    record->nested = std::move(nested);
    record->in = static_cast<std::int32_t>(in);
    return record;
}

client_c* embryo_container_c::spawn(embryo_world_record_s& world_record, pregen_c* pregen, game_location_c& location,
                                    embryo_instance_s& point) {
    embpg_cpregen_s& record = container_record(pregen, __LINE__);
    if (children.empty()) return nullptr;
    // With a single child the point's own scale stands. The scope lasts until the child's spawn
    // has returned, so the child sees the zero and the point then has its scale back.
    container_scale_scope_c scale(point, children.size() > 1);
    // A negative index (a damaged save) counts as beyond the list.
    std::size_t index = children.size() - 1;
    // With three children, a stored index of 7 spawns child 2, the last one.
    if (record.in >= 0 && static_cast<std::size_t>(record.in) < children.size()) index = static_cast<std::size_t>(record.in);
    return children[index]->spawn(world_record, record.nested.get(), location, point);
}

void embryo_container_c::bind_spawn_point(embryo_world_record_s& world_record, pregen_c* pregen,
                                          embryo_instance_s& point) {
    embpg_cpregen_s& record = container_record(pregen, __LINE__);
    if (embryo_c* child = child_at(record.in)) child->bind_spawn_point(world_record, record.nested.get(), point);
}

void embryo_container_c::init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) {
    embpg_cpregen_s& record = container_record(pregen, __LINE__);
    // Kept in the shop block because update_assortment gets no pregeneration record and has to
    // find the same child again.
    shop.selector = record.in;
    if (embryo_c* child = child_at(record.in)) child->init_assortment(shop, record.nested.get());
}

void embryo_container_c::update_assortment(embryo_shop_block_s& shop, atom_c* atom) {
    if (embryo_c* child = child_at(shop.selector)) child->update_assortment(shop, atom);
}

// The answer does not depend on which child was rolled: one refusal is enough to refuse, and a
// container without children accepts.
bool embryo_container_c::accepts(std::uint32_t request_flags) const {
    for (const auto& child : children)
        if (!child->accepts(request_flags)) return false;
    return true;
}

// The first child in list order that has an army embryo answers, whichever child was rolled.
embryo_c* embryo_container_c::get_army_embryo() {
    for (const auto& child : children)
        if (embryo_c* army = child->get_army_embryo()) return army;
    return nullptr;
}

// ---- automatic ------------------------------------------------------------------------------

embryo_automatic_c::~embryo_automatic_c() = default;

void embryo_automatic_c::init(const servlib::storage_folder_c& folder) { (void)folder; }

void embryo_automatic_c::init_text(const servlib::block_par_c& block) {
    // Dropped first, so a definition without a "slave" block, or with one that does not give
    // exactly one embryo, ends up with no slave.
    slave.reset();
    const servlib::block_par_c* sub = block.get_block(u"slave");
    if (sub == nullptr) return;
    embryo_array_t made;
    embryo_create_from_text(made, u"0", *sub);
    if (made.size() == 1) slave = std::move(made.front());
}

std::uint32_t embryo_automatic_c::save(servlib::storage_folder_c& folder) const {
    (void)folder;
    return kStructural;
}

std::uint32_t embryo_automatic_c::save_text(servlib::block_par_c& block) const {
    block.add_par(u"class", u"!auto");
    if (slave)
        if (servlib::block_par_c* sub = block.add_block(u"slave")) slave->write_text(*sub);
    return kStructural;
}

std::unique_ptr<pregen_c> embryo_automatic_c::pregenerate(const embryo_generation_context_s& context,
                                                          servlib::storage_folder_c& pregen_folder,
                                                          std::uint32_t flags, const char* record_name) {
    // The flags go through unchanged, so the slave tests its own chance when asked and this
    // object's chance plays no part. The record returned is the slave's own, which is why the
    // later calls hand it on without unpacking.
    return slave ? slave->pregenerate(context, pregen_folder, flags, record_name) : nullptr;
}

void embryo_automatic_c::bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) {
    if (slave) slave->bind_spawn_point(record, pregen, point);
}

client_c* embryo_automatic_c::spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                                    embryo_instance_s& point) {
    return slave ? slave->spawn(record, pregen, location, point) : nullptr;
}

bool embryo_automatic_c::accepts(std::uint32_t request_flags) const {
    // Without a slave the request is refused, the opposite of an empty container.
    return slave ? slave->accepts(request_flags) : false;
}

void embryo_automatic_c::update_assortment(embryo_shop_block_s& shop, atom_c* atom) {
    if (slave) slave->update_assortment(shop, atom);
}

void embryo_automatic_c::init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) {
    if (slave) slave->init_assortment(shop, pregen);
}

embryo_c* embryo_automatic_c::get_army_embryo() { return slave ? slave->get_army_embryo() : nullptr; }

// ---- wrapper --------------------------------------------------------------------------------

void embryo_wrapper_c::init(const servlib::storage_folder_c& folder) { uid = folder.get_uint("uid", 0); }

// Adds just the class text; the definition it points to is not written through the wrapper.
std::uint32_t embryo_wrapper_c::save(servlib::storage_folder_c& folder) const {
    folder.add(new servlib::storage_str_c("class", "!wrapper"));
    return kStructural;
}

std::unique_ptr<pregen_c> embryo_wrapper_c::pregenerate(const embryo_generation_context_s& context,
                                                        servlib::storage_folder_c& pregen_folder, std::uint32_t flags,
                                                        const char* record_name) {
    // The record comes back in the definition's own type, so target() has to lead to the same
    // definition when binding and spawning.
    embryo_c* definition = target();
    return definition != nullptr ? definition->pregenerate(context, pregen_folder, flags, record_name) : nullptr;
}

void embryo_wrapper_c::bind_spawn_point(embryo_world_record_s& record, pregen_c* pregen, embryo_instance_s& point) {
    if (embryo_c* definition = target()) definition->bind_spawn_point(record, pregen, point);
}

client_c* embryo_wrapper_c::spawn(embryo_world_record_s& record, pregen_c* pregen, game_location_c& location,
                                  embryo_instance_s& point) {
    embryo_c* definition = target();
    return definition != nullptr ? definition->spawn(record, pregen, location, point) : nullptr;
}

bool embryo_wrapper_c::accepts(std::uint32_t request_flags) const {
    const embryo_c* definition = target();
    return definition != nullptr && definition->accepts(request_flags);
}

void embryo_wrapper_c::update_assortment(embryo_shop_block_s& shop, atom_c* atom) {
    if (embryo_c* definition = target()) definition->update_assortment(shop, atom);
}

void embryo_wrapper_c::init_assortment(embryo_shop_block_s& shop, pregen_c* pregen) {
    if (embryo_c* definition = target()) definition->init_assortment(shop, pregen);
}

embryo_c* embryo_wrapper_c::get_army_embryo() {
    embryo_c* definition = target();
    return definition != nullptr ? definition->get_army_embryo() : nullptr;
}

// ---- factory --------------------------------------------------------------------------------

std::unique_ptr<embryo_c> embryo_create_structural(const char* class_text, std::uint32_t uid, std::uint32_t wuid,
                                                   bool storage) {
    // Class texts without a leading "!" are not structural; null leaves them to the caller.
    if (class_text == nullptr || class_text[0] != '!') return nullptr;
    if (std::strcmp(class_text, "!container") == 0) return std::make_unique<embryo_container_c>(uid, wuid);
    if (std::strcmp(class_text, "!auto") == 0) return std::make_unique<embryo_automatic_c>(uid, wuid);
    // A wrapper can be made from storage only; asked for from text, it gives null like an unknown
    // class.
    if (storage && std::strcmp(class_text, "!wrapper") == 0) return std::make_unique<embryo_wrapper_c>(uid, wuid);
    return nullptr;
}
