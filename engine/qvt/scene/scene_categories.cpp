/*
 * Sorts mesh names into categories, one for each ".ctg" script in the file table. Initialisation
 * registers a console command and then executes each script with the current category set, so the
 * commands inside it fill that category. Lookups hand out categories as opaque pointers, which
 * stay valid until shutdown.
 */
#include "engine/qvt/scene/scene_categories.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/string_hash.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using SceneCategoryTable = StringHash_T<4096, char*>;

// The table's values point at the strings that the vector owns, so the strings must live as long
// as lookups are made.
struct SceneCategory_t {
    SceneCategoryTable table;
    std::vector<char*> names;  // the copies stored, freed with the category
};

// Held by pointer so that a category keeps its address while the list grows; callers keep such
// addresses.
std::vector<std::unique_ptr<SceneCategory_t>>& SceneCategories() {
    static std::vector<std::unique_ptr<SceneCategory_t>> list;
    return list;
}

// Set only while a script is being executed.
SceneCategory_t* g_currentCategory = nullptr;

class ConCmd_scene_category_mesh_c : public ConsoleCommand_c {
public:
    ConCmd_scene_category_mesh_c() : ConsoleCommand_c("scene_category_mesh", "s") {
        description_ = "adds Scene mesh name to category";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = true;
        // Outside a ".ctg" file there is no category to add to.
        if (g_currentCategory == nullptr) return;
        // The copy holds the whole name, however long the line made it.
        const char* name = args.GetString(0);
        const std::size_t size = std::strlen(name) + 1;
        char* copy = new char[size];
        std::memcpy(copy, name, size);
        // A name the table does not take, such as a duplicate, is freed here and never reaches the
        // list that shutdown frees.
        if (g_currentCategory->table.insert(copy, copy) != SceneCategoryTable::inserted) {
            delete[] copy;
            return;
        }
        g_currentCategory->names.push_back(copy);
    }
};

// Compares the last four characters without regard to case, so "Props.CTG" matches. The cast to
// unsigned char is needed because tolower is undefined for other negative values.
bool SceneCategoryIsScript(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n < 4) return false;
    char ext[5];
    for (std::size_t i = 0; i < 4; ++i)
        ext[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 4 + i])));
    ext[4] = 0;
    return std::strcmp(ext, ".ctg") == 0;
}

}  // namespace

void SceneMeshCategoriesInit() {
    ConsoleCommand_c::Register(new ConCmd_scene_category_mesh_c, false);
    // The names first: running a script may change the file table.
    std::vector<std::string> scripts;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i)
        if (File_c* f = FileTableSlot(i); f != nullptr && SceneCategoryIsScript(f->GetName()))
            scripts.emplace_back(f->GetName());
    for (std::string& name : scripts) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        SceneCategories().push_back(std::make_unique<SceneCategory_t>());
        g_currentCategory = SceneCategories().back().get();
        // The script has to run to its end within this call: a command executed later would find
        // no current category and add nothing.
        ConsoleCallCommand("exec", name.c_str());
        g_currentCategory = nullptr;
    }
}

// The strings go first, since destroying a category frees only the pointers to them.
void SceneMeshCategoriesShutdown() {
    for (auto& c : SceneCategories())
        for (char* n : c->names) delete[] n;
    SceneCategories().clear();
    SceneCategories().shrink_to_fit();
    g_currentCategory = nullptr;
}

// When several categories hold the name, the one whose script comes first in the file table wins.
const void* SceneMeshCategoryOf(const char* meshName) {
    for (const auto& c : SceneCategories())
        if (SceneMeshCategoryHolds(c.get(), meshName)) return c.get();
    return nullptr;
}

// The category must be a pointer obtained from SceneMeshCategoryOf, as the cast is unchecked. A
// null category or an empty name is held by none.
bool SceneMeshCategoryHolds(const void* category, const char* meshName) {
    if (category == nullptr || meshName == nullptr || meshName[0] == 0) return false;
    const auto* c = static_cast<const SceneCategory_t*>(category);
    const SceneCategoryTable::slot_s* s = c->table.find(meshName);
    return s != nullptr && s->value != nullptr;
}

std::int32_t SceneMeshCategoryCount() { return static_cast<std::int32_t>(SceneCategories().size()); }
