/*
 * Tests a message against one stored filter and turns the outcome into a scenario condition.
 * cs_trapspec_c::load picks the filter by the number in the "sdt" folder, the factory builds it
 * with its construction values, and the filter then reads its own keys from that same folder.
 * check hands the message to the filter, which compares parameter, text or units with what it
 * loaded. save takes the reverse path, and register_owner reads the loaded values of a quest
 * filter, so it has to follow load. Testing can have an effect: a custom event filter may cancel
 * an event on the message's target.
 */
#include "game/scenario/trap_filter.h"
#include "game/scenario/scenario_port.h"

#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

#include "engine/zv/log.h"

#include <cstring>

using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace {

// The comparison is exact and case-sensitive, so an empty name matches nothing but an empty text.
bool same_text(const servlib::str_c& message_text, const storage_name_t& name) {
    return std::strcmp(message_text.c_str(), name.c_str()) == 0;
}

// Accepts a message by its source's map object, with optional tests of that object's class and of
// whether the two units are near each other. The source must have a map object; the target needs
// one for the nearness test.
class trap_spec_interaction_s final : public trap_spec_data_s {
public:
    trap_spec_interaction_s() : trap_spec_data_s(trap_spec_interaction), taga_("hero") {}
    bool match(msg_inpool_c& message) override {
        logic_unit_c* source = message.source();
        if (source == nullptr) {
            if (zv::isLogEnabled(1, u"qx"))
                zv::emitLogRecord(u"condition_trap_specific", __LINE__, u"trap_spec_interaction_s::match",
                                  u"trap_spec_interaction_s::match: Bad message: source logic unit not defined",
                                  u"qx", 1);
            return false;
        }
        scenario_port_c& port = scenario_port();
        scenario_map_object_s s;
        // lay_ is a bit mask and the parameter must share at least one bit with it: lay_ 6 accepts
        // parameter 2 but not 1. The construction value 0 rejects every message until load sets a
        // mask.
        if (!port.unit_map_object(*source, s) || (lay_ & message.parameter) == 0) return false;
        logic_unit_c* target = message.target();
        scenario_map_object_s t;
        const bool target_bound = target != nullptr && port.unit_map_object(*target, t);
        // With this bit set, taga_ holds a class name rather than an object tag: kind 3 compares
        // as "army". A kind outside the table compares as "", which an empty taga_ would match.
        if ((icl_ & kClassTest) != 0) {
            const char* class_name = s.kind >= 0 && s.kind < kKindCount ? kKindNames[s.kind] : "";
            if (std::strcmp(taga_.c_str(), class_name) != 0) return false;
            const bool target_is_army = target_bound && t.kind == kArmyKind;
            if (s.kind == kBoatKind && s.carries_nobody && target_is_army) return false;
            // While a hero interaction is under way, heroes and boats do not trigger against an
            // army. Other source kinds, or a target without a map object, pass this line.
            if (port.hero_in_interaction() && (s.kind == kHeroKind || s.kind == kBoatKind) && target_is_army)
                return false;
        } else if (!taga_.empty() && std::strcmp(taga_.c_str(), s.tag.c_str()) != 0) {
            // Without the class test, an empty taga_ places no demand on the source's tag.
            return false;
        }
        if ((icl_ & kNearnessTest) == 0) return true;
        if (!target_bound) return false;
        // The mover goes to the other: the source when it moves (the target
        // when both move and the source is the larger), else the target.
        if (s.moving) {
            // The argument order names who goes to whom. With both moving, source radius 3 and
            // target radius 2 send the target to the source; equal radii leave the source as the
            // one that goes.
            const bool target_goes = t.moving && s.radius > t.radius;
            return target_goes ? port.clients_near(*target, *source) : port.clients_near(*source, *target);
        }
        // If neither unit moves the nearness test fails, however close they stand.
        return t.moving && port.clients_near(*target, *source);
    }
    void load(const storage_folder_c& f) override {
        taga_ = f.get_str("taga");
        lay_ = f.get_uint("lay");
        icl_ = f.get_uint("icl");
    }
    void save(storage_folder_c& f) const override {
        // "icl" and "taga" are written when set, so a filter without tests and tag saves as "lay"
        // alone.
        if (icl_ != 0) f.add(new servlib::storage_uint_c("icl", icl_));
        f.add(new servlib::storage_uint_c("lay", lay_));
        if (!taga_.empty()) f.add(new servlib::storage_str_c("taga", taga_));
    }

private:
    // Bits of icl_, which can be combined: 3 demands both the class and the nearness test.
    static constexpr std::uint32_t kClassTest = 1;
    static constexpr std::uint32_t kNearnessTest = 2;
    static constexpr std::int32_t kHeroKind = 2;
    static constexpr std::int32_t kArmyKind = 3;
    static constexpr std::int32_t kBoatKind = 15;
    // Sizes the name table and bounds the lookup in match. A new kind needs a higher count and a
    // name together, because an entry left out would be a null pointer handed to strcmp.
    static constexpr std::int32_t kKindCount = 17;
    // The atom classes by kind.
    static constexpr const char* kKindNames[kKindCount] = {
        "static", "dynamic", "hero",       "army", "box",   "castle", "npc",  "multistate", "hollow",
        "throwable", "land", "bridge", "chesspiece", "pawn", "spirit", "boat", "platform"};

    storage_name_t taga_;
    std::uint32_t lay_ = 0;
    std::uint32_t icl_ = 0;
};

// Matches a custom event by number. A negative parameter stands for the same event with a request
// to cancel it first.
class trap_spec_customevent_s final : public trap_spec_data_s {
public:
    trap_spec_customevent_s() : trap_spec_data_s(trap_spec_customevent) {}
    bool match(msg_inpool_c& message) override {
        auto p = static_cast<std::int32_t>(message.parameter);
        if (p < 0) {
            // The wrap keeps the smallest number as it is.
            p = static_cast<std::int32_t>(0u - message.parameter);
            // Parameter -5 becomes 5 and cancels event 5 on the target. This happens before the
            // comparison, so the event is cancelled even when this filter waits for another
            // number.
            if (logic_unit_c* target = message.target()) target->cancel_custom_event(p);
        }
        return event_ == p;
    }
    void load(const storage_folder_c& f) override { event_ = f.get_int("ce"); }
    void save(storage_folder_c& f) const override { f.add(new servlib::storage_int_c("ce", event_)); }

private:
    // After the sign change p is never -1, so a filter that has not been loaded matches nothing.
    std::int32_t event_ = -1;
};

// Timer and logic events: the stored number equals the parameter.
class trap_spec_number_s final : public trap_spec_data_s {
public:
    // Only save looks at is_signed, to choose the item type; match compares the raw 32 bits either
    // way. The key pointer is kept, not the text, so it must outlive the filter, as the factory's
    // string literals do.
    trap_spec_number_s(std::uint32_t kind, const char* key, bool is_signed)
        : trap_spec_data_s(kind), key_(key), signed_(is_signed) {}
    bool match(msg_inpool_c& message) override { return number_ == message.parameter; }
    void load(const storage_folder_c& f) override { number_ = f.get_uint(key_); }
    void save(storage_folder_c& f) const override {
        if (signed_)
            f.add(new servlib::storage_int_c(key_, static_cast<std::int32_t>(number_)));
        else
            f.add(new servlib::storage_uint_c(key_, number_));
    }

private:
    const char* key_;
    bool signed_;
    std::uint32_t number_ = 0xFFFFFFFFu;
};

class trap_spec_newdaypart_s final : public trap_spec_data_s {
public:
    trap_spec_newdaypart_s() : trap_spec_data_s(trap_spec_newdaypart) {}
    // Each bit of the mask admits one parameter value: mask 5 accepts 0 and 2 but not 1. The
    // remainder keeps the shift below 32, the width of the mask, so parameter 33 tests bit 1.
    bool match(msg_inpool_c& message) override { return ((mask_ >> (message.parameter % 32)) & 1u) != 0; }
    void load(const storage_folder_c& f) override { mask_ = f.get_uint("em"); }
    void save(storage_folder_c& f) const override { f.add(new servlib::storage_uint_c("em", mask_)); }

private:
    std::uint32_t mask_ = 0;
};

class trap_spec_qchanged_s final : public trap_spec_data_s {
public:
    trap_spec_qchanged_s() : trap_spec_data_s(trap_spec_qchanged) {}
    bool match(msg_inpool_c& message) override {
        const std::uint32_t p = message.parameter;
        // The parameter packs two values, the direction in the top bit and the quest in the lower
        // 31: 0x80000007 is direction 1, quest 7. A loaded direction above 1 or a quest number
        // using the top bit can therefore never match.
        return (p >> 31) == direction_ && (p & 0x7FFFFFFFu) == quest_ && same_text(message.text, node_);
    }
    void load(const storage_folder_c& f) override {
        quest_ = f.get_uint("u");
        node_ = f.get_str("h");
        direction_ = f.get_uint("c");
    }
    void save(storage_folder_c& f) const override {
        f.add(new servlib::storage_uint_c("c", direction_));
        f.add(new servlib::storage_uint_c("u", quest_));
        f.add(new servlib::storage_str_c("h", node_));
    }
    std::uint32_t quest() const { return quest_; }
    const storage_name_t& node() const { return node_; }
    std::uint32_t direction() const { return direction_; }

private:
    std::uint32_t quest_ = 0;
    storage_name_t node_;
    std::uint32_t direction_ = 0;
};

class trap_spec_endscn_s final : public trap_spec_data_s {
public:
    trap_spec_endscn_s() : trap_spec_data_s(trap_spec_endscn) {}
    bool match(msg_inpool_c& message) override { return same_text(message.text, scenario_); }
    void load(const storage_folder_c& f) override { scenario_ = f.get_str("s"); }
    void save(storage_folder_c& f) const override { f.add(new servlib::storage_str_c("s", scenario_)); }

private:
    storage_name_t scenario_;
};

}  // namespace

std::unique_ptr<trap_spec_data_s> trap_spec_create(std::uint32_t kind) {
    switch (kind) {
        case trap_spec_interaction: return std::make_unique<trap_spec_interaction_s>();
        case trap_spec_customevent: return std::make_unique<trap_spec_customevent_s>();
        // Timer and logic events share one class and differ in storage key and in the signedness
        // of the saved item.
        case trap_spec_timerevent: return std::make_unique<trap_spec_number_s>(kind, "te", true);
        case trap_spec_newdaypart: return std::make_unique<trap_spec_newdaypart_s>();
        case trap_spec_logicevent: return std::make_unique<trap_spec_number_s>(kind, "le", false);
        case trap_spec_qchanged: return std::make_unique<trap_spec_qchanged_s>();
        case trap_spec_endscn: return std::make_unique<trap_spec_endscn_s>();
        default: return nullptr;
    }
}

bool cs_trapspec_c::check(const condition_ctx_s& context) {
    // The missing message is ruled out here because the filters take a reference and do not check
    // again.
    if (context.message == nullptr || !filter_) return false;
    return filter_->match(*context.message);
}

void cs_trapspec_c::load(const storage_folder_c& folder) {
    condition_simple_c::load(folder);
    // The old filter goes first, so loading a folder without a usable "sdt" leaves none behind
    // from an earlier load.
    filter_.reset();
    const storage_folder_c* sdt = folder.find_folder("sdt");
    if (sdt == nullptr) return;
    const std::int32_t tst = sdt->get_int("tst");
    // "tst" outside 1..7 makes no filter: the condition is false.
    if (tst < 1 || tst > static_cast<std::int32_t>(kTrapSpecKinds)) return;
    // The stored number is one above the kind, so "tst" 1 makes kind 0. The range check above
    // keeps the factory from returning null, which the next line relies on.
    filter_ = trap_spec_create(static_cast<std::uint32_t>(tst - 1));
    filter_->load(*sdt);
}

std::unique_ptr<storage_folder_c> cs_trapspec_c::save() const {
    if (!filter_) return nullptr;
    auto folder = condition_simple_c::save();
    auto* sdt = new storage_folder_c("sdt");
    filter_->save(*sdt);
    // The filter's own keys and "tst" share this folder, so no filter may use "tst" as a key of
    // its own.
    sdt->add(new servlib::storage_int_c("tst", static_cast<std::int32_t>(filter_->kind + 1)));
    folder->add(sdt);
    return folder;
}

void cs_trapspec_c::register_owner(logic_unit_c& owner) {
    // Only quest filters subscribe, and the kind test must stay ahead of the downcast below, which
    // has no check of its own.
    if (!filter_ || filter_->kind != trap_spec_qchanged || owner.registry() == nullptr) return;
    const auto& filter = static_cast<const trap_spec_qchanged_s&>(*filter_);
    owner.registry()->subscribe_quest_change(&owner, filter.quest(), filter.node().c_str(), filter.direction() == 1);
}
