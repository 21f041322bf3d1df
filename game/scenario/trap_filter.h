// Message filters of traps: small records of seven kinds that test a
// message's parameter, text and units, used through the TRAPSPEC condition
// (cs_trapspec_c, kind 11), which stores its filter under "sdt" with the
// kind number + 1 as "tst".
#pragma once

#include "game/scenario/condition.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>

class msg_inpool_c;

struct trap_spec_data_s {
    explicit trap_spec_data_s(std::uint32_t kind) : kind(kind) {}
    virtual ~trap_spec_data_s() = default;
    virtual bool match(msg_inpool_c& message) = 0;
    virtual void load(const servlib::storage_folder_c& folder) = 0;
    virtual void save(servlib::storage_folder_c& folder) const = 0;

    std::uint32_t kind;
};

enum trap_spec_kind_e : std::uint32_t {
    trap_spec_interaction, trap_spec_customevent, trap_spec_timerevent, trap_spec_newdaypart,
    trap_spec_logicevent, trap_spec_qchanged, trap_spec_endscn,
};
constexpr std::uint32_t kTrapSpecKinds = 7;

// A new filter of the kind with its construction values, or null outside 0..6.
std::unique_ptr<trap_spec_data_s> trap_spec_create(std::uint32_t kind);

class cs_trapspec_c final : public condition_simple_c {
public:
    cs_trapspec_c() : condition_simple_c(kind_trapspec) {}
    // False without a message or a filter.
    bool check(const condition_ctx_s& context) override;
    void load(const servlib::storage_folder_c& folder) override;
    // Null without a filter.
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    void register_owner(logic_unit_c& owner) override;

    trap_spec_data_s* filter() const { return filter_.get(); }
    void set_filter(std::unique_ptr<trap_spec_data_s> f) { filter_ = std::move(f); }

private:
    std::unique_ptr<trap_spec_data_s> filter_;
};
