// session_desc_c: one game session as the data describes it. Built from
// "session.txt" and a walk of the file registry: the adventure maps and
// battle arenas with their categories, the caves, the start and autoload
// locations, and the storage trees of every logic-unit body (".lu"), quest
// (".qst"), chat (".chat"), actor (".act") and hero (".hero") file. An
// owner that starts sessions again and again (the game session, at every
// load of a saved game) keeps the last result in a session_desc_cache_c
// and shares it while the registry's stamp, the text's bytes and the storage
// factory's hook stay the same.
#pragma once

#include "engine/servlib/files/path.h"  // str_c
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str_array.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class block_par_c;
}

class session_desc_cache_c;

class session_desc_c {
public:
    struct location_s {
        servlib::str_c name;       // the file stem
        std::int32_t category = -1;  // index into categories, -1 for none
    };

    // Reads "session.txt" (missing: no keys) and scans the file registry.
    session_desc_c();
    // The same, or shares what the cache holds when neither the registry nor
    // the text nor the storage factory's hook changed since it was built;
    // what is built is kept there.
    explicit session_desc_c(session_desc_cache_c& cache);
    ~session_desc_c();
    session_desc_c(const session_desc_c&) = delete;
    session_desc_c& operator=(const session_desc_c&) = delete;

    // A map or an arena of that name (case ignored, code page rules).
    bool has_location(const char* name) const;
    bool is_arena(const char* name) const;
    std::uint32_t get_map_count() const { return static_cast<std::uint32_t>(built_->maps.size()); }
    // Maps plus arenas of the category (null or an unknown name: the
    // uncategorised ones).
    std::uint32_t count_locations(const char* category) const;
    // The k-th location of the category, maps first; empty past the end.
    servlib::str_c get_location(std::uint32_t k, const char* category) const;
    servlib::str_c get_category(std::uint32_t index) const;
    std::uint32_t category_count() const { return built_->categories.count(); }

    const servlib::str_array_c& caves() const { return built_->caves; }
    const servlib::str_c& start() const { return built_->start; }
    const servlib::str_c& autoload() const { return built_->autoload; }
    const std::vector<location_s>& maps() const { return built_->maps; }
    const std::vector<location_s>& arenas() const { return built_->arenas; }
    const servlib::storage_folder_c& lu_folder() const { return built_->lu_folder; }
    const servlib::storage_folder_c& quest_folder() const { return built_->quest_folder; }
    const servlib::storage_folder_c& chat_folder() const { return built_->chat_folder; }
    const servlib::storage_folder_c& actor_folder() const { return built_->actor_folder; }
    const servlib::storage_folder_c& hero_folder() const { return built_->hero_folder; }

private:
    // What the data describes, shared by the descriptions built from the
    // same registry stamp and the same "session.txt" bytes: a session
    // starts at every load of a saved game, and the walk and the files'
    // trees are the same each time until a file changes.
    struct built_s {
        servlib::str_array_c caves;
        servlib::str_array_c categories;
        std::vector<location_s> maps;
        std::vector<location_s> arenas;
        servlib::str_c autoload;
        servlib::str_c start;
        servlib::storage_folder_c lu_folder;
        servlib::storage_folder_c quest_folder;
        servlib::storage_folder_c chat_folder;
        servlib::storage_folder_c actor_folder;
        servlib::storage_folder_c hero_folder;
    };
    // Reads the text's blocks and walks the registry.
    static std::shared_ptr<const built_s> build(const servlib::block_par_c& block);
    // "session.txt" as read_block_file reads it, as a key.
    struct text_s {
        int kind = 0;  // 0 missing, 1 without content, 2 its bytes
        std::vector<std::uint8_t> bytes;
    };
    static text_s read_text();
    static std::shared_ptr<const built_s> build_from(const text_s& text);
    std::int32_t category_index(const char* category) const;

    std::shared_ptr<const built_s> built_;
    friend class session_desc_cache_c;
};

// The last description an owner built, with what it was built from. Its
// trees live in the storage heap: the owner goes before the heaps do.
class session_desc_cache_c {
public:
    session_desc_cache_c();
    ~session_desc_cache_c();
    session_desc_cache_c(const session_desc_cache_c&) = delete;
    session_desc_cache_c& operator=(const session_desc_cache_c&) = delete;

private:
    friend class session_desc_c;
    std::uint64_t stamp_ = 0;
    servlib::storage_create_hook_t hook_ = nullptr;
    int text_kind_ = 0;
    std::vector<std::uint8_t> text_;
    std::shared_ptr<const session_desc_c::built_s> built_;
};
