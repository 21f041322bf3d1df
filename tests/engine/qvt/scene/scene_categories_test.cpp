// Scene mesh categories from ".ctg" scripts in a data folder of the test's
// own: one category per script in file-table order, exact names.
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/scene_categories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test writes its scripts first and only then sets the data root and initializes the file
// module, so that the scripts are on disk when the file table is filled. SetUp therefore starts
// just the console.
class SceneCategoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "categories_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The trailing slash lets Write join folder and name by plain concatenation.
        root_ = pattern + "/";
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    }
    void TearDown() override {
        // The categories go first, while the console and file modules still run; the folder goes
        // last.
        SceneMeshCategoriesShutdown();
        ModuleConsole_c::Instance()->Shutdown();
        ModuleFile_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(root_ + name) << text; }
    std::string root_;
};

TEST_F(SceneCategoriesTest, ScriptsMakeCategoriesAndTheFirstHoldingANameWins) {
    // The scripts cover an upper-case extension, a name repeated within one script, a name held by
    // both scripts and a file with another extension.
    Write("Trees.CTG", "scene_category_mesh oak.cms\nscene_category_mesh Pine.cms\nscene_category_mesh oak.cms\n");
    Write("rocks.ctg", "scene_category_mesh boulder.cms\nscene_category_mesh Pine.cms\n");
    Write("notes.txt", "scene_category_mesh stray.cms\n");
    FileSetDataRoot(root_.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    // Which script comes first in the file table decides who owns "Pine.cms".
    std::vector<std::string> order;
    // Slots can be empty, hence the null check. The search is for lower-case "tg", so the count of
    // 2 needs the table to give "Trees.CTG" in lower case.
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i)
        if (File_c* f = FileTableSlot(i); f != nullptr && std::strstr(f->GetName(), "tg") != nullptr)
            order.emplace_back(f->GetName());
    ASSERT_EQ(order.size(), 2u);

    SceneMeshCategoriesInit();
    // The repeated oak.cms makes no further category, and neither does notes.txt.
    ASSERT_EQ(SceneMeshCategoryCount(), 2);
    const void* trees = SceneMeshCategoryOf("oak.cms");
    const void* rocks = SceneMeshCategoryOf("boulder.cms");
    ASSERT_NE(trees, nullptr);
    ASSERT_NE(rocks, nullptr);
    EXPECT_NE(trees, rocks);
    const bool treesFirst = order[0] == "Trees.CTG" || order[0] == "trees.ctg";
    // Both categories hold the name, but the lookup gives the one whose script comes first in the
    // table.
    EXPECT_EQ(SceneMeshCategoryOf("Pine.cms"), treesFirst ? trees : rocks);
    EXPECT_TRUE(SceneMeshCategoryHolds(trees, "Pine.cms"));
    EXPECT_TRUE(SceneMeshCategoryHolds(rocks, "Pine.cms"));
    // Names are exact.
    EXPECT_EQ(SceneMeshCategoryOf("pine.cms"), nullptr);
    EXPECT_EQ(SceneMeshCategoryOf("OAK.cms"), nullptr);
    EXPECT_EQ(SceneMeshCategoryOf("stray.cms"), nullptr) << "not a category script";
    EXPECT_EQ(SceneMeshCategoryOf(""), nullptr);

    // Outside a script the command adds nothing anywhere.
    EXPECT_TRUE(ConsoleParseAndExec("scene_category_mesh loose.cms"));
    EXPECT_EQ(SceneMeshCategoryOf("loose.cms"), nullptr);

    // TearDown calls this again, so a shutdown with no categories left has to work too.
    SceneMeshCategoriesShutdown();
    EXPECT_EQ(SceneMeshCategoryCount(), 0);
    EXPECT_EQ(SceneMeshCategoryOf("oak.cms"), nullptr);
}

// A name longer than a path is kept whole: neither cut nor confused with
// its first 259 characters.
TEST_F(SceneCategoriesTest, LongNamesAreKeptWhole) {
    // 304 characters in all. The short name on the next script line shows that parsing goes on
    // properly after the long one.
    const std::string longName = std::string(300, 'w') + ".cms";
    Write("long.ctg", "scene_category_mesh " + longName + "\nscene_category_mesh short.cms\n");
    FileSetDataRoot(root_.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    SceneMeshCategoriesInit();
    ASSERT_EQ(SceneMeshCategoryCount(), 1);
    const void* category = SceneMeshCategoryOf("short.cms");
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(SceneMeshCategoryOf(longName.c_str()), category);
    EXPECT_TRUE(SceneMeshCategoryHolds(category, longName.c_str()));
    // A 260-byte buffer would have kept exactly this prefix.
    EXPECT_EQ(SceneMeshCategoryOf(longName.substr(0, 259).c_str()), nullptr);
}

}  // namespace
