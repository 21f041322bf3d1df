// session_desc_c: one game session as the data describes it. Built once from
// "session.txt" and a walk of the file registry: the adventure maps and
// battle arenas with their categories, the caves, the start and autoload
// locations, and the storage trees of every logic-unit body (".lu"), quest
// (".qst"), chat (".chat"), actor (".act") and hero (".hero") file.
#pragma once

#include "engine/servlib/files/path.h"  // str_c
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str_array.h"

#include <cstdint>
#include <memory>
#include <vector>

class session_desc_c {
public:
    struct location_s {
        servlib::str_c name;       // the file stem
        std::int32_t category = -1;  // index into categories, -1 for none
    };

    // Reads "session.txt" (missing: no keys) and scans the file registry.
    session_desc_c();
    ~session_desc_c();
    session_desc_c(const session_desc_c&) = delete;
    session_desc_c& operator=(const session_desc_c&) = delete;

    // A map or an arena of that name (case ignored, code page rules).
    bool has_location(const char* name) const;
    bool is_arena(const char* name) const;
    std::uint32_t get_map_count() const { return static_cast<std::uint32_t>(maps_.size()); }
    // Maps plus arenas of the category (null or an unknown name: the
    // uncategorised ones).
    std::uint32_t count_locations(const char* category) const;
    // The k-th location of the category, maps first; empty past the end.
    servlib::str_c get_location(std::uint32_t k, const char* category) const;
    servlib::str_c get_category(std::uint32_t index) const;
    std::uint32_t category_count() const { return categories_.count(); }

    const servlib::str_array_c& caves() const { return caves_; }
    const servlib::str_c& start() const { return start_; }
    const servlib::str_c& autoload() const { return autoload_; }
    const std::vector<location_s>& maps() const { return maps_; }
    const std::vector<location_s>& arenas() const { return arenas_; }
    const servlib::storage_folder_c& lu_folder() const { return lu_folder_; }
    const servlib::storage_folder_c& quest_folder() const { return quest_folder_; }
    const servlib::storage_folder_c& chat_folder() const { return chat_folder_; }
    const servlib::storage_folder_c& actor_folder() const { return actor_folder_; }
    const servlib::storage_folder_c& hero_folder() const { return hero_folder_; }

private:
    std::int32_t category_index(const char* category) const;

    servlib::str_array_c caves_;
    servlib::str_array_c categories_;
    std::vector<location_s> maps_;
    std::vector<location_s> arenas_;
    servlib::str_c autoload_;
    servlib::str_c start_;
    servlib::storage_folder_c lu_folder_;
    servlib::storage_folder_c quest_folder_;
    servlib::storage_folder_c chat_folder_;
    servlib::storage_folder_c actor_folder_;
    servlib::storage_folder_c hero_folder_;
};
