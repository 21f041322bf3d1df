/*
 * Turns a box definition, a list of weighted variants, into one generated record. init_text and
 * init fill the same fields from the two data forms, and save_text and save write them back.
 * pregenerate draws a variant, swaps it for a script's result if it has a script, and tries its
 * categories in random order until one yields a record. box_finish_record checks and labels the
 * records for resources, items and scrolls. The order of the draws is part of the result for a
 * given seed.
 */
#include "game/army/embryo_box.h"

#include "game/army/box_text.h"
#include "game/army/embryo_army.h"
#include "game/army/boxgen.h"
#include "game/army/pregen.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

using servlib::block_par_c;
using servlib::storage_folder_c;

namespace {

// The single flag keys of the text and storage forms, by bit.
constexpr std::pair<const char*, std::uint32_t> kBoxFlagKeys[] = {
    {"od", embryo_box_c::kOnDemand}, {"btr", embryo_box_c::kBuried}, {"cbg", embryo_box_c::kCbg}};

// Pregeneration flags the box reads.
constexpr std::uint32_t kBoxLabel = 1;
// Reaches the item record only when items are the last category left; pregenerate masks it out
// before that.
constexpr std::uint32_t kBoxAllowOver = 4;
constexpr std::uint32_t kBoxExperience = 16;

// The categories a variant offers, in their order.
enum box_category_e : std::uint32_t { box_resources, box_items, box_scrolls, box_units };

}  // namespace

embryo_box_c::embryo_box_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}
embryo_box_c::~embryo_box_c() = default;

void embryo_box_c::init_text(const block_par_c& block) {
    embryo_c::init_text(block);
    box_variant_list_clear(variants);
    container = boxtext::par_str(block, u"cont");
    std::string text;
    // Unlike init, this leaves upds and digi as they were when boxtext::par returns false.
    if (boxtext::par(block, u"upds", text)) upds = text;
    if (boxtext::par(block, u"digi", text)) digi = text;
    // The whole word "flgs" wins over the single keys. Without it, each single key sets or clears
    // just its own bit, a missing key clears it, and the other bits keep their value.
    if (block.get_par(u"flgs") != nullptr) {
        flags = boxtext::par_uint(block, u"flgs", 0);
    } else {
        for (const auto& [key, bit] : kBoxFlagKeys) {
            const std::u16string wide = boxtext::widen(key);
            const servlib::bp_str_t* value = block.get_par(wide.c_str());
            std::int32_t number = 0;
            const bool set = value != nullptr && servlib::wstr_to_int(value->c_str(), number) && number != 0;
            flags = set ? flags | bit : flags & ~bit;
        }
    }
    if (const block_par_c* choice = block.get_block(u"choice")) {
        for (std::uint32_t i = 0; i < choice->block_count(); ++i) {
            const block_par_c* sub = choice->get_block_at(i);
            if (sub == nullptr) continue;
            auto variant = std::make_unique<box_variant_s>();
            box_variant_read_text(*variant, *sub);
            variants.push_back(std::move(variant));
        }
    }
}

void embryo_box_c::init(const storage_folder_c& folder) {
    embryo_c::init(folder);
    box_variant_list_clear(variants);
    container = boxtext::stored_str(folder, "cont");
    upds = boxtext::stored_str(folder, "upds");
    digi = boxtext::stored_str(folder, "digi");
    if (const servlib::storage_item_base_c* word = folder.find_item("flgs")) {
        flags = word->get_uint();
    } else {
        // Starts from 0, so without "flgs" only the bits of the single keys can be set, whereas
        // init_text keeps the remaining ones.
        flags = 0;
        for (const auto& [key, bit] : kBoxFlagKeys)
            if (const servlib::storage_item_base_c* item = folder.find_item(key))
                if (item->get_uint() != 0) flags |= bit;
    }
    if (const storage_folder_c* choice = boxtext::stored_folder(folder, "choice")) {
        for (std::uint32_t i = 0; i < choice->count(); ++i) {
            const servlib::storage_item_base_c* item = choice->get(i);
            if (item == nullptr || item->kind() != servlib::storage_kind_folder) continue;
            auto variant = std::make_unique<box_variant_s>();
            box_variant_read_storage(*variant, *static_cast<const storage_folder_c*>(item));
            variants.push_back(std::move(variant));
        }
    }
}

std::uint32_t embryo_box_c::save_text(block_par_c& block) const {
    boxtext::set_par(block, u"cont", container);
    boxtext::set_par(block, u"upds", upds);
    boxtext::set_par(block, u"digi", digi);
    // Only the whole word is written, never the single keys; both readers look for it first, so no
    // bit is lost.
    boxtext::set_par(block, u"flgs", std::to_string(flags));
    block_par_c* choice = block.get_block(u"choice");
    if (choice == nullptr) choice = block.add_block(u"choice");
    if (choice != nullptr) {
        // An existing "choice" block is reused, so it must be emptied, or old variants would be
        // read back along with the new ones.
        choice->clear();
        for (const auto& variant : variants)
            if (block_par_c* sub = choice->add_block(u"")) box_variant_write_text(*variant, *sub);
    }
    return kBox;
}

std::uint32_t embryo_box_c::save(storage_folder_c& folder) const {
    boxtext::add_str(folder, "cont", container);
    boxtext::add_str(folder, "upds", upds);
    boxtext::add_str(folder, "digi", digi);
    boxtext::add_uint(folder, "flgs", flags);
    auto* choice = new storage_folder_c("choice");
    folder.add(choice);
    for (const auto& variant : variants) {
        auto* sub = new storage_folder_c("");
        choice->add(sub);
        box_variant_write_storage(*variant, *sub);
    }
    return kBox;
}

std::unique_ptr<pregen_c> box_finish_record(std::unique_ptr<embpg_bcommon_pregen_s> record,
                                            const std::string& container, const std::string& variant_atom,
                                            bool label, const char* record_name) {
    // A record without an item counts as a failure; the null makes pregenerate drop that category
    // and try another.
    if (!record || record->item == nullptr) return nullptr;
    if (!label) return record;
    // The variant's atom is only the first choice: a container, if there is one, replaces it as
    // the label just below.
    if (!variant_atom.empty()) record->label = variant_atom;
    if (!container.empty()) {
        record->label = container;
        // Without a core the data counts as not found. That and a missing template are only
        // reported; the record is still returned, labelled with the container.
        const storage_folder_c* data = g_core != nullptr ? g_core->find_atom_data(container.c_str()) : nullptr;
        if (data == nullptr) {
            DAchtung("atom data not found for container: %s (%s)", container.c_str(),
                     record_name != nullptr ? record_name : "");
        } else {
            const storage_folder_c* main = boxtext::stored_folder(*data, "main");
            record->lu_template = main != nullptr ? boxtext::stored_str(*main, "lutemplate") : std::string();
            if (record->lu_template.empty()) DAchtung("container %s hasn't lu template definition", container.c_str());
        }
    }
    return record;
}

std::unique_ptr<pregen_c> embryo_box_c::pregenerate(const embryo_generation_context_s& context,
                                                    storage_folder_c& pregen_folder, std::uint32_t request,
                                                    const char* record_name) {
    if (variants.empty()) return nullptr;
    // Returns before the chance roll and before any draw, so an on-demand box takes nothing from
    // the random state.
    if (!container.empty() && (flags & kOnDemand) != 0)
        return std::make_unique<embpg_box_ondemand_s>(*this, container, context.difficulty);
    std::uint32_t fallback = 0;
    std::uint32_t* state = context.state != nullptr ? context.state : embryo_rng_state();
    if (state == nullptr) state = &fallback;
    // Same difficulty, but with a state that is never null, so the records and the guarding army
    // continue this sequence instead of looking for a state themselves.
    const embryo_generation_context_s own{state, context.difficulty};
    if ((request & kEmbryoApplyChance) != 0 && !embryo_passes_chance(state, chance)) return nullptr;
    embryo_rng_scope_c scope(state);

    std::vector<std::uint32_t> weights;
    weights.reserve(variants.size());
    for (const auto& variant : variants) weights.push_back(variant->weight);
    const std::int32_t picked = embryo_weighted_pick(state, weights);
    if (picked < 0) return nullptr;
    const box_variant_s* variant = variants[static_cast<std::size_t>(picked)].get();
    std::unique_ptr<box_variant_s> scripted;
    if (!variant->script.empty()) {
        // The script fills a fresh variant, so nothing of the drawn variant's own content carries
        // over. scripted owns the new one and must outlive each use of variant below.
        scripted = std::make_unique<box_variant_s>();
        // A failure is reported by the runner; the variant keeps what the
        // script set before it.
        exec_genbox_script(*scripted, state, variant->script.c_str(), 0xFFFFFFFFu);
        variant = scripted.get();
    }

    const box_variant_summary_s summary = box_variant_summary(*variant);
    // The draw below indexes this list, so the order of these tests decides which category a given
    // random number means.
    std::vector<std::uint32_t> categories;
    if (summary.resources > 0) categories.push_back(box_resources);
    if (summary.objects > 0 || summary.random_items) categories.push_back(box_items);
    if (summary.spells > 0 || summary.random_scrolls) categories.push_back(box_scrolls);
    if (!variant->units.slots.empty()) categories.push_back(box_units);

    // Runs only once a record is accepted, so failed categories cost no army draws. Request 2
    // lacks the kEmbryoTakesPart bit (1), so an embryo_army_c called this way leaves the hero list
    // alone. The index stored is that of the drawn variant, even if a script replaced its content.
    const auto guard = [&](embpg_base_pregen_s& record) {
        if (variant->army) record.army = variant->army->pregenerate(own, pregen_folder, 2, record_name);
        record.variant = picked;
    };
    if (categories.empty()) {
        // A variant with nothing to offer still gives a record, so its army and index aren't lost.
        auto record = std::make_unique<embpg_empty_s>(container, *variant);
        guard(*record);
        return record;
    }
    const bool label = (request & kBoxLabel) != 0;
    while (!categories.empty()) {
        const std::uint32_t r = servlib::rand_below(state, categories.size());
        std::unique_ptr<pregen_c> made;
        switch (categories[r]) {
            case box_resources:
                // summary.resources is above 0 here, since the category was offered only on that
                // condition.
                made = box_finish_record(
                    std::make_unique<embpg_bpregen_s>(*this, *variant, servlib::rand_below(state, summary.resources), own,
                                                      label, (request & kBoxExperience) != 0),
                    container, variant->atom, label, record_name);
                break;
            case box_items: {
                // While other categories remain, the bit is removed: request 5 becomes 1. Once
                // items stand alone, request passes unchanged.
                const std::uint32_t item_flags = categories.size() > 1 ? request & ~kBoxAllowOver : request;
                made = box_finish_record(std::make_unique<embpg_biregen_s>(*variant, &pregen_folder, item_flags, own),
                                         container, variant->atom, label, record_name);
                break;
            }
            case box_scrolls:
                made = box_finish_record(std::make_unique<embpg_bsregen_s>(*variant, label, own), container,
                                         variant->atom, label, record_name);
                break;
            // This is box_units. It skips box_finish_record, so it gets no label here, and it
            // can't come back null, so the loop ends with it.
            default: made = std::make_unique<embpg_units_s>(container, *variant, state); break;
        }
        if (made) {
            // The cast requires that each record type made in the switch derives from
            // embpg_base_pregen_s; keep that when adding a category.
            guard(static_cast<embpg_base_pregen_s&>(*made));
            return made;
        }
        // The failed category is overwritten by the last one and the list shrinks, so the loop
        // ends after at most four rounds. With items, scrolls, units and r = 0, units, scrolls
        // remain.
        categories[r] = categories.back();
        categories.pop_back();
    }
    // Reached when every category offered has failed; the random numbers used on the way stay
    // spent.
    return nullptr;
}
