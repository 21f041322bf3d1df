// A source of tag texts for the game UI: while a message or a dialog is
// shown, its generated-text tags are answered by the container registered
// under a three-letter tag ("qst" quests, "cht" dialogs). Reference-counted:
// the registry keeps its own reference, the maker drops its own.
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <string>

class interface_info_container_c {
public:
    interface_info_container_c() = default;
    virtual ~interface_info_container_c() = default;
    interface_info_container_c(const interface_info_container_c&) = delete;
    interface_info_container_c& operator=(const interface_info_container_c&) = delete;

    // The text of a tag.
    virtual servlib::storage_wstr_t text(const char* tag) = 0;
    // The picture name of a tag; none by default.
    virtual std::string picture(const char* tag) {
        (void)tag;
        return {};
    }

    void add_ref() { ++references_; }
    // Drops one reference; the last one destroys the container.
    void release() {
        if (--references_ == 0) delete this;
    }
    std::uint32_t references() const { return references_; }

private:
    std::uint32_t references_ = 1;
};
