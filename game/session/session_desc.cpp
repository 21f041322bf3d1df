/*
 * Turns "session.txt" and the registered files into one description, then answers lookups on it by
 * name, category and position. The text's bytes are read first, since they are both the input and
 * part of the cache key; on a match the cached result is shared, otherwise the bytes are parsed
 * and a new one is built. Building sorts the location files into maps and arenas, numbers the
 * categories in use, orders both lists, loads the other files' trees and checks the start names
 * against the finished lists. The result is const from then on, so a description and the cache can
 * hold it together.
 */
#include "game/session/session_desc.h"

#include "engine/qvt/kernel/files/file_stamp.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Null gives an empty string, so the result of a failed key lookup can be passed straight in.
std::string narrow(const servlib::bp_str_t* text) {
    if (text == nullptr) return {};
    const servlib::str_c n(*text);
    return std::string(n.c_str(), n.length());
}

std::string folded(const char* text) {
    std::string out(text != nullptr ? text : "");
    servlib::str_lower(out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
}

// The name up to its first '.'.
std::string stem_of(const char* name) {
    // The first dot cuts the stem, while the last one decides the kind in session_files_s:
    // "map01.map.loc" is a "loc" file with the stem "map01".
    const char* dot = std::strchr(name, '.');
    return dot != nullptr ? std::string(name, dot) : std::string(name);
}

// The file's storage tree; false when it does not read.
bool read_tree(File_c* file, servlib::storage_folder_c& tree) {
    if (!FileOpen(file)) return false;
    bool loaded = false;
    if (file->GetData() != nullptr) {
        // The stream reads the file's own memory, so the file has to stay open until the load is
        // done.
        servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
        loaded = tree.load(stream, 0);
    }
    FileClose(file);
    return loaded;
}

// The registry's files of the extensions a session reads, each kind in the
// registry's order. One walk of the registry for all of them: a session
// starts at every load of a saved game, and the registry holds every file
// of the game.
struct session_files_s {
    enum kind_e { kLoc, kLu, kQst, kAct, kHero, kChat, kKinds };
    // In the order of kind_e: the index of the matching extension is also the index into "of".
    static constexpr const char* kExtensions[kKinds] = {"loc", "lu", "qst", "act", "hero", "chat"};
    std::vector<File_c*> of[kKinds];

    session_files_s() {
        const std::uint32_t count = FileTableSlotCount();
        for (std::uint32_t i = FileTableNextSlot(0); i < count; i = FileTableNextSlot(i + 1)) {
            File_c* file = FileTableSlot(i);
            if (file == nullptr) continue;
            const char* dot = std::strrchr(file->GetName(), '.');
            if (dot == nullptr) continue;
            for (int k = 0; k < kKinds; ++k)
                if (std::strcmp(dot + 1, kExtensions[k]) == 0) {
                    of[k].push_back(file);
                    break;
                }
        }
    }
};

// One folder per file, named by its stem, into the parent.
void collect(servlib::storage_folder_c& parent, const std::vector<File_c*>& files) {
    for (File_c* file : files) {
        auto tree = std::make_unique<servlib::storage_folder_c>();
        // A file that does not read is left out and the others still load.
        if (!read_tree(file, *tree)) continue;
        tree->set_name(stem_of(file->GetName()).c_str());
        parent.add(tree.release());
    }
}

// A location before its category has a number: the indexes are only known once all locations are
// found, so the name is kept until then.
struct found_s {
    std::string name;
    std::string category;  // the category name, empty for none
    bool arena = false;
};

}  // namespace

session_desc_cache_c::session_desc_cache_c() = default;
session_desc_cache_c::~session_desc_cache_c() = default;

session_desc_c::text_s session_desc_c::read_text() {
    text_s text;
    if (File_c* file = FileOpenByName("session.txt")) {
        const auto* data = static_cast<const std::uint8_t*>(file->GetData());
        text.kind = data != nullptr ? 2 : 1;
        // Copied because the bytes are needed after the file is closed, for parsing and as the
        // cache key.
        if (data != nullptr) text.bytes.assign(data, data + file->GetSize());
        FileClose(file);
    }
    return text;
}

// Kinds 0 and 1 leave the block without keys. The build still finds locations from the file names
// and trees, but with no categories, start or autoload.
std::shared_ptr<const session_desc_c::built_s> session_desc_c::build_from(const text_s& text) {
    servlib::block_par_c block;
    if (text.kind == 2) {
        // An empty vector may have a null data pointer; this gives the parser a valid address to
        // go with the length 0.
        static const std::uint8_t no_bytes = 0;
        block.load_from_buffer(text.bytes.empty() ? &no_bytes : text.bytes.data(),
                               static_cast<std::uint32_t>(text.bytes.size()), false);
    }
    return build(block);
}

session_desc_c::session_desc_c() : built_(build_from(read_text())) {}

session_desc_c::session_desc_c(session_desc_cache_c& cache) {
    text_s text = read_text();
    // The files' trees are read through the storage factory's hook (the
    // logic variables' kind): another hook reads them otherwise.
    const std::uint64_t stamp = FileRegistryStamp();
    if (cache.built_ && cache.stamp_ == stamp && cache.hook_ == servlib::storage_create_hook &&
        cache.text_kind_ == text.kind && cache.text_ == text.bytes) {
        built_ = cache.built_;
        return;
    }
    // Built before any cache field changes, so an exception here leaves the old result with its
    // matching key. The stamp was taken before the build, and the text is moved away only after
    // its last use.
    built_ = build_from(text);
    cache.built_ = built_;
    cache.stamp_ = stamp;
    cache.hook_ = servlib::storage_create_hook;
    cache.text_kind_ = text.kind;
    cache.text_ = std::move(text.bytes);
}

std::shared_ptr<const session_desc_c::built_s> session_desc_c::build(const servlib::block_par_c& block) {
    auto made = std::make_shared<built_s>();
    built_s& b = *made;
    const servlib::block_par_c empty;
    // A missing block reads as one without entries, so the code below needs no null checks. The
    // references point into "block" or "empty", which both outlive them.
    auto sub = [&](const char16_t* name) -> const servlib::block_par_c& {
        const servlib::block_par_c* b = block.get_block(name);
        return b != nullptr ? *b : empty;
    };
    const servlib::block_par_c& cats = sub(u"cats");
    const servlib::block_par_c& maps_block = sub(u"maps");
    const servlib::block_par_c& arenas_block = sub(u"arenas");
    const servlib::block_par_c& caves_block = sub(u"caves");

    for (std::uint32_t n = 0; n < caves_block.par_count(); ++n)
        b.caves.add(servlib::str_c(narrow(caves_block.get_par_at(n)).c_str()));
    std::vector<std::string> cat_names;
    for (std::uint32_t n = 0; n < cats.par_count(); ++n) cat_names.push_back(narrow(cats.get_par_at(n)));

    std::vector<found_s> found;
    auto known = [&](const std::string& stem) {
        for (const found_s& f : found)
            if (f.name == stem) return true;
        return false;
    };
    // Two steps: a location's entry holds a key, and "cats" maps that key to the name. With
    // "map01=f" and "f=Forest", map01 gets "Forest"; a key that "cats" lacks leaves it
    // uncategorised.
    auto category_of = [&](const servlib::bp_str_t* key) -> std::string {
        if (key == nullptr || key->length() == 0) return {};
        const servlib::bp_str_t* name = cats.get_par(*key);
        return name != nullptr ? narrow(name) : std::string();
    };
    const session_files_s files;
    for (File_c* file : files.of[session_files_s::kLoc]) {
        const std::string stem = stem_of(file->GetName());
        // Several files can share a stem, such as "map01.loc" and "map01.map.loc"; the first one
        // accepted stands for the location.
        if (stem.empty() || known(stem)) continue;
        const servlib::wstr_c wide_stem(stem.c_str());
        // The first source that knows the stem decides: the "maps" block, the "arenas" block, then
        // the double extensions. Only when all of these fail is the file itself loaded.
        if (const servlib::bp_str_t* key = maps_block.get_par(wide_stem)) {
            found.push_back({stem, category_of(key), false});
        } else if (const servlib::bp_str_t* key_a = arenas_block.get_par(wide_stem)) {
            found.push_back({stem, category_of(key_a), true});
        } else if (FileExists((stem + ".map.loc").c_str())) {
            found.push_back({stem, {}, false});
        } else if (FileExists((stem + ".arena.loc").c_str())) {
            found.push_back({stem, {}, true});
        } else {
            servlib::storage_folder_c tree;
            // Nothing is recorded for an unreadable file, so a later file with the same stem can
            // still supply the location.
            if (!read_tree(file, tree)) continue;
            found.push_back({stem, {}, std::strcmp(tree.name().c_str(), "game_location_arena_c") == 0});
        }
    }

    // Categories: the "cats" names some location uses, in "cats" order.
    std::vector<std::string> used;
    for (const std::string& name : cat_names) {
        bool in_use = false;
        for (const found_s& f : found) in_use = in_use || (!f.category.empty() && f.category == name);
        bool listed = false;
        for (const std::string& u : used) listed = listed || u == name;
        // The position in "used" becomes the category index. With "cats" naming A, B, C and
        // locations using only C and A, A gets 0 and C gets 1.
        if (in_use && !listed) used.push_back(name);
    }
    for (const std::string& name : used) b.categories.add(servlib::str_c(name.c_str()));
    for (const found_s& f : found) {
        std::int32_t index = -1;
        for (std::size_t i = 0; i < used.size(); ++i)
            if (!f.category.empty() && used[i] == f.category) {
                index = static_cast<std::int32_t>(i);
                break;
            }
        (f.arena ? b.arenas : b.maps).push_back({servlib::str_c(f.name.c_str()), index});
    }

    // The blocks' order first; the rest keeps the registry's order behind.
    auto order = [](std::vector<location_s>& list, const servlib::block_par_c& names) {
        // Entries before "next" are placed and no longer move. For the list a, b, c and the names
        // c, x, a: c swaps with a (c, b, a), x matches nothing, then a swaps with b (c, a, b).
        std::size_t next = 0;
        for (std::uint32_t n = 0; n < names.par_count() && next < list.size(); ++n) {
            const std::string name = narrow(names.get_par_name(n));
            for (std::size_t j = next; j < list.size(); ++j)
                if (name == list[j].name.c_str()) {
                    std::swap(list[next], list[j]);
                    ++next;
                    break;
                }
        }
    };
    order(b.maps, maps_block);
    order(b.arenas, arenas_block);

    // Filled after it is added, through the pointer kept here. The bodies sit one level deeper
    // than the quests, which go directly into their folder behind "n2s".
    auto* bodies = new servlib::storage_folder_c("lubodies");
    b.lu_folder.add(bodies);
    collect(*bodies, files.of[session_files_s::kLu]);
    b.quest_folder.add(new servlib::storage_uint_c(servlib::str_c("n2s"), 1u));
    collect(b.quest_folder, files.of[session_files_s::kQst]);
    collect(b.actor_folder, files.of[session_files_s::kAct]);
    b.actor_folder.sort(false);
    collect(b.hero_folder, files.of[session_files_s::kHero]);
    b.hero_folder.sort(false);
    collect(b.chat_folder, files.of[session_files_s::kChat]);
    b.chat_folder.sort(false);

    // Usable only once both lists are filled, so the start and autoload checks come last.
    const auto known_location = [&b](const servlib::str_c& name) {
        const std::string wanted = folded(name.c_str());
        for (const auto* list : {&b.maps, &b.arenas})
            for (const location_s& l : *list)
                if (folded(l.name.c_str()) == wanted) return true;
        return false;
    };
    b.start = servlib::str_c(narrow(block.get_par(u"start")).c_str());
    // An unknown name becomes empty, so a start that is not empty names a listed location, though
    // perhaps in another case.
    if (b.start.length() > 0 && !known_location(b.start)) b.start = servlib::str_c();
    b.autoload = servlib::str_c(narrow(block.get_par(u"autoload")).c_str());
    if (b.autoload.length() > 0 && !known_location(b.autoload)) b.autoload = servlib::str_c();
    return made;
}

session_desc_c::~session_desc_c() = default;

bool session_desc_c::has_location(const char* name) const {
    // Null folds to an empty string, which matches nothing because empty stems were never listed.
    const std::string wanted = folded(name);
    for (const location_s& l : built_->maps)
        if (folded(l.name.c_str()) == wanted) return true;
    return is_arena(name);
}

bool session_desc_c::is_arena(const char* name) const {
    const std::string wanted = folded(name);
    for (const location_s& l : built_->arenas)
        if (folded(l.name.c_str()) == wanted) return true;
    return false;
}

// The -1 for no match equals the index stored in uncategorised locations, which is how the callers
// select those with a null name.
std::int32_t session_desc_c::category_index(const char* category) const {
    if (category == nullptr) return -1;
    for (std::uint32_t i = 0; i < built_->categories.count(); ++i)
        if (std::strcmp(built_->categories[i].c_str(), category) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

std::uint32_t session_desc_c::count_locations(const char* category) const {
    const std::int32_t index = category_index(category);
    std::uint32_t n = 0;
    for (const location_s& l : built_->maps) n += l.category == index;
    for (const location_s& l : built_->arenas) n += l.category == index;
    return n;
}

servlib::str_c session_desc_c::get_location(std::uint32_t k, const char* category) const {
    const std::int32_t index = category_index(category);
    // k drops only on a location of the category, as the index is tested first. With k = 1, index
    // 0 and categories 0, 1, 0, the first match lowers k to 0, the second entry is skipped and the
    // third is returned.
    for (const auto* list : {&built_->maps, &built_->arenas})
        for (const location_s& l : *list)
            if (l.category == index && k-- == 0) return l.name;
    return servlib::str_c();
}

servlib::str_c session_desc_c::get_category(std::uint32_t index) const {
    // A location's -1 converted to unsigned is 4294967295, past any count, and so gives the empty
    // name.
    return index < built_->categories.count() ? built_->categories[index] : servlib::str_c();
}
