// An attachment kind that only counts its updates and keeps the last matrix
// and context model it saw, installed under a kind name for a scope: what
// the tests of the atom kinds need to see whether and where attachments ran.
#pragma once

#include <cstring>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/attachment.h"

namespace counting_attachment {

struct seen_s {
    int updates = 0;
    float matrix[16] = {};
    const void* model = nullptr;
};

inline seen_s& seen() {
    static seen_s record;
    return record;
}

class counting_attachment_c final : public attachment_base_c {
public:
    static attachment_base_c* make() { return new counting_attachment_c; }
    void update(const float point[16], const attachment_context_s& context) override {
        ++seen().updates;
        std::memcpy(seen().matrix, point, sizeof seen().matrix);
        seen().model = context.model;
    }
    void release(bool) override {}
    void reset() override {}
    int kind() const override { return ATTACHMENT_DUMMY; }
};

class scope_c {
public:
    scope_c() : saved_(attachment_register_kind("dummy", &counting_attachment_c::make)) { seen() = seen_s{}; }
    ~scope_c() { attachment_register_kind("dummy", saved_); }
    scope_c(const scope_c&) = delete;
    scope_c& operator=(const scope_c&) = delete;

private:
    attachment_factory_t saved_;
};

// An "attachments" folder with one atom point ("1") holding one "dummy"
// with the tag, added to the definition.
inline void add_tagged_point(servlib::storage_folder_c& definition, const char* tag) {
    auto* points = new servlib::storage_folder_c("attachments");
    auto* point = new servlib::storage_folder_c("1");
    auto* dummy = new servlib::storage_folder_c("dummy");
    dummy->add(new servlib::storage_str_c("tag", servlib::str_c(tag)));
    point->add(dummy);
    points->add(point);
    definition.add(points);
}

}  // namespace counting_attachment
