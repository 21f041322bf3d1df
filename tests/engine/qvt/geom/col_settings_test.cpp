// Surface settings from a "colsettings.csv" that Python's csv module writes:
// angle columns to cosines, partial and bad cells, row look-up ignoring case,
// and reloading through the file-change list.
#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Filled by the callback below and cleared in SetUp, so a test's counts start at zero. It is a
// global because the callback is a plain function pointer with no place for a fixture.
std::vector<std::string> g_colSettingsWarnings;
void ColSettingsTestWarning(const char* text) { g_colSettingsWarnings.push_back(text); }

// Gives a test its own directory and puts the process-wide state back around it: the settings
// tables, the loaders, the warning callback and the list of known files. A test calls Write first,
// then the Init functions, which read the file.
class ColSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so dir_ must hold the template itself
        // and names the real directory afterwards.
        dir_ = testing::TempDir() + "colsettings_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        ColSettingsResetDefaults();
        g_colSettingsWarnings.clear();
        WarningCallbacks().Add(&ColSettingsTestWarning);
    }
    void TearDown() override {
        // Shutdown takes a loader off the file-change list, as the last test checks. Without it a
        // loader would stay listed for the next test.
        ColSettingsDefault_Shutdown();
        ColSettingsMesh_Shutdown();
        ColSettingsLand_Shutdown();
        WarningCallbacks().Remove(&ColSettingsTestWarning);
        FileRemoveAll();
        ColSettingsResetDefaults();
        std::filesystem::remove_all(dir_);
    }
    // Rows of cells, the header row first, through Python's csv writer.
    void Write(const std::vector<std::vector<std::string>>& rows, const char* name = "colsettings.csv") {
        // With newline='' Python leaves line ends to the csv writer, whose default is a carriage
        // return plus a line feed, so the reader meets those endings here.
        std::string py = "import csv,sys\nw=csv.writer(open(sys.argv[1],'w',newline=''))\n";
        for (const auto& r : rows) {
            py += "w.writerow([";
            // A cell is pasted between single quotes without escaping, so cells must not hold
            // quotes or backslashes.
            for (const std::string& c : r) py += "'" + c + "',";
            py += "])\n";
        }
        // The unnamed stream closes at the end of this statement, so the whole script is on disk
        // before python3 starts.
        std::ofstream(dir_ + "/w.py") << py;
        const std::string path = dir_ + "/" + name;
        ASSERT_EQ(std::system(("python3 '" + dir_ + "/w.py' '" + path + "'").c_str()), 0);
        // A later call overwrites the same path, so the first registration still serves and the
        // file is not added twice.
        if (!registered_) {
            ASSERT_TRUE(FileAddOneFile(path.c_str()));
        }
        registered_ = true;
    }
    std::string dir_;
    bool registered_ = false;
};

// The degrees are scaled in single precision and the cosine is taken in double. Callers compare
// the result exactly, so the order of the roundings matters: 90 becomes a float slightly above
// pi/2, and its cosine is about -4.37e-8 instead of 0.
float ColSettingsTestCos(float degrees) {
    return static_cast<float>(std::cos(static_cast<double>(degrees * static_cast<float>(M_PI / 180.0))));
}

TEST_F(ColSettingsTest, BuiltInValuesUntilAFileIsRead) {
    struct Case {
        ColSettingsRow row;
        std::int32_t kind;
        ColSurface_t s;
    };
    // Spelling out Case on the first element lets the compiler deduce the list's type for the
    // others. Kind 7 on the ColMesh row expects the same four numbers as kind 1 on the Default
    // row.
    for (const Case& c : {Case{ColSettingsRow::Default, 1, {0.9999f, 0.0001f, 0.1f, 0.1f}},
                          {ColSettingsRow::Default, 2, {0.9999f, 0.9998f, 1.0f, 0.1f}},
                          {ColSettingsRow::ColMesh, 1, {0.3f, 0.0f, 1.0f, 1.0f}},
                          {ColSettingsRow::ColMesh, 7, {0.9999f, 0.0001f, 0.1f, 0.1f}},
                          {ColSettingsRow::Land, 0, {0.8f, 0.3f, 0.5f, 1.0f}},
                          {ColSettingsRow::Land, 2, {0.9999f, 0.9998f, 1.0f, 1.0f}}}) {
        const ColSurface_t* s = ColSettingsGetSurface(c.row, c.kind);
        EXPECT_EQ(s->cosInner, c.s.cosInner);
        EXPECT_EQ(s->cosOuter, c.s.cosOuter);
        EXPECT_EQ(s->frictionHr, c.s.frictionHr);
        EXPECT_EQ(s->frictionVr, c.s.frictionVr);
    }
    // Compares addresses, not values: both getters must hand out the same record.
    EXPECT_EQ(ColSettingsLand_GetSurface(0), ColSettingsGetSurface(ColSettingsRow::Land, 0));
    ColSettingsDefault_Init();  // no file: nothing read, no message
    EXPECT_TRUE(g_colSettingsWarnings.empty());
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 1)->cosOuter, 0.0001f);
}

TEST_F(ColSettingsTest, CellsAreConvertedOrLeftAlone) {
    // A column name is a kind and a field joined by an underscore. The checks below find Default
    // at kind 0, Gravity at 1 and Bump at 2.
    Write({{"@head", "Gravity_CosOuter", "Bump_CosInner", "Default_FrictionHr", "gravity_frictionvr",
            "Default_CosInner", "Other"},
           {"default", "90", "0", "0.25", "2.5", "12abc", "9"},
           {"LAND", "60", "", "1e40", "3", "45", ""}});
    // The ColMesh loader is left out on purpose, so that its row can be seen unchanged below and
    // its missing row can be tried at the end.
    ColSettingsDefault_Init();
    ColSettingsLand_Init();
    const ColSurface_t* g = ColSettingsGetSurface(ColSettingsRow::Default, 1);
    EXPECT_EQ(g->cosOuter, ColSettingsTestCos(90.0f));
    EXPECT_NE(g->cosOuter, 0.0f) << "cos(90 degrees) in single-precision radians is not 0";
    EXPECT_NEAR(g->cosOuter, -4.37e-8f, 1e-9f);
    EXPECT_EQ(g->frictionVr, 2.5f) << "column names ignore case";
    EXPECT_EQ(g->cosInner, 0.9999f) << "no such column";
    // cos(0) is exactly 1, which differs from the built-in 0.9999, so the cell must have been
    // read.
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 2)->cosInner, 1.0f);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 0)->frictionHr, 0.25f);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 0)->cosInner, 0.9999f) << "\"12abc\" leaves the field";
    // "LAND" is the land row; an empty cell and an out-of-range one change
    // nothing.
    EXPECT_EQ(ColSettingsLand_GetSurface(1)->cosOuter, ColSettingsTestCos(60.0f));
    EXPECT_EQ(ColSettingsLand_GetSurface(2)->cosInner, 0.9999f);
    // 1e40 is above the largest float, about 3.4e38, so the built-in 0.5 stays.
    EXPECT_EQ(ColSettingsLand_GetSurface(0)->frictionHr, 0.5f);
    EXPECT_EQ(ColSettingsLand_GetSurface(0)->cosInner, ColSettingsTestCos(45.0f));
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 1)->cosOuter, 0.0f) << "not loaded";
    EXPECT_TRUE(g_colSettingsWarnings.empty());

    // A missing row warns once per load and keeps the values.
    ColSettingsMesh_Init();
    // The file has rows for default and LAND but none for colmesh. The two earlier loads added no
    // message, so the single one comes from this call.
    ASSERT_EQ(g_colSettingsWarnings.size(), 1u);
    EXPECT_EQ(g_colSettingsWarnings[0], "Invalid file colsettings.csv - Update your media.");
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 1)->cosInner, 0.3f);
}

TEST_F(ColSettingsTest, ChangedFilesAreReadAgainOnlyUnderTheirExactName) {
    Write({{"@head", "Bump_FrictionHr"}, {"colmesh", "3"}, {"default", "4"}, {"Land", "2"}});
    ColSettingsDefault_Init();
    ColSettingsMesh_Init();
    ColSettingsLand_Init();
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 2)->frictionHr, 3.0f);
    EXPECT_EQ(ColSettingsLand_GetSurface(2)->frictionHr, 2.0f) << "\"Land\" is the land row";
    // Writing changes the disk alone. The loaded values stay until the change callbacks run with a
    // matching name.
    Write({{"@head", "Bump_FrictionHr"}, {"colmesh", "5"}, {"default", "6"}, {"land", "9"}});
    // These differ from the real name by letter case, by an added extension and by one extra
    // character.
    for (const char* other : {"ColSettings.csv", "x/colsettings.csv.bak", "colsettings.csv2"})
        FileChangedCallbacks().Call(other);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 2)->frictionHr, 3.0f);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 2)->frictionHr, 4.0f);
    EXPECT_EQ(ColSettingsLand_GetSurface(2)->frictionHr, 2.0f) << "all three loaders ignore other names";
    // The path mixes both kinds of separator, and what follows the last one is the exact name. One
    // call makes all three loaders read again.
    FileChangedCallbacks().Call("data\\config/colsettings.csv");
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 2)->frictionHr, 5.0f);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 2)->frictionHr, 6.0f);
    EXPECT_EQ(ColSettingsLand_GetSurface(2)->frictionHr, 9.0f);
    EXPECT_TRUE(g_colSettingsWarnings.empty());
    // Off the list after shutdown.
    ColSettingsMesh_Shutdown();
    // This file has no land row although the land loader is still listed, so neither the land
    // values nor the warnings are checked after it.
    Write({{"@head", "Bump_FrictionHr"}, {"colmesh", "7"}, {"default", "8"}});
    FileChangedCallbacks().Call("colsettings.csv");
    // The mesh row keeps the 5 it had at shutdown: it neither takes the new 7 nor falls back to
    // its built-in value.
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::ColMesh, 2)->frictionHr, 5.0f);
    EXPECT_EQ(ColSettingsGetSurface(ColSettingsRow::Default, 2)->frictionHr, 8.0f);
}

}  // namespace
