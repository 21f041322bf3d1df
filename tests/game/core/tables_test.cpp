/*
 * Checks how the core reads its text tables and camera files and how it turns folder kinds into
 * paths. The table tests pass a file to the fixture's add, call the matching load method and query
 * the result by name; camera files are checked when they are first asked for. Folder paths depend
 * on the session and language strings in app, which the last test changes between calls, so the
 * order of its checks matters.
 */
#include "tests/game/core/core_fixture.h"

#include <cmath>
#include <cstring>

using coretest::CoreTest;

namespace {

// Copies each value as four raw bytes in the machine's own byte order, the form in which the test
// reads binary files back with memcpy.
std::string words(std::initializer_list<std::uint32_t> values) {
    std::string bytes;
    for (std::uint32_t v : values) bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}
std::string floats(std::initializer_list<float> values) {
    std::string bytes;
    for (float v : values) bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

}  // namespace

TEST_F(CoreTest, HitMatrixCells) {
    // Each cell is a text with an optional number after a slash. "t" alone has the value 0, and
    // "t/1.5x" also gives 0 because the number must be clean to its end. Blank lines are skipped,
    // line ends may be CRLF or LF, and the last row is lost because no line break closes it.
    add("hit_matrix.csv",
        "class;sword;bow;fire;axe\r\n"
        "knight;t/1.5;t;t/1.5x;t/-2\r\n"
        "\n"
        "archer;;x/0.25;;\n"
        "lonely\n"
        "ghost;;;;\n"
        "dragon;a/1;b/2");
    core->load_hit_matrix();
    struct Case {
        const char* row;
        const char* column;
        const char* text;
        float value;
    };
    for (const Case& c : {Case{"knight", "sword", "t", 1.5f}, Case{"knight", "bow", "t", 0.0f},
                          Case{"knight", "fire", "t", 0.0f}, Case{"knight", "axe", "t", -2.0f},
                          Case{"archer", "bow", "x", 0.25f}}) {
        const hit_cell_s* cell = core->hit_cell(c.row, c.column);
        ASSERT_NE(cell, nullptr) << c.row << "/" << c.column;
        EXPECT_STREQ(cell->text.c_str(), c.text) << c.row << "/" << c.column;
        EXPECT_FLOAT_EQ(cell->value, c.value) << c.row << "/" << c.column;
    }
    EXPECT_EQ(core->hit_cell("archer", "sword"), nullptr);  // empty cell
    EXPECT_EQ(core->hit_cell("ghost", "sword"), nullptr);   // a row without cells is dropped
    EXPECT_EQ(core->hit_cell("dragon", "sword"), nullptr);  // no line break at the end
    EXPECT_EQ(core->hit_cell("knight", "spear"), nullptr);
    // Zero compares equal to negative zero, so the sign bit is checked separately: a rejected
    // positive number gives plain zero.
    EXPECT_TRUE(std::signbit(core->hit_cell("knight", "fire")->value) == false);
}

TEST_F(CoreTest, HitMatrixInvalidNegativeIsNegativeZeroAndMissingFileWarns) {
    core->load_hit_matrix();
    EXPECT_TRUE(warned("hit_matrix.csvnot found"));
    // The minus sign is applied even though the number "1x" is rejected, which leaves negative
    // zero.
    add("hit_matrix.csv", "c;a\nrow;t/-1x\n");
    core->load_hit_matrix();
    const hit_cell_s* cell = core->hit_cell("row", "a");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->value, 0.0f);
    EXPECT_TRUE(std::signbit(cell->value));
}

TEST_F(CoreTest, ListsAreTrimmedAndFirstNameWins) {
    // Spaces and tabs around items are dropped, and the second "heroes" line is ignored. A name
    // with nothing after the equals sign still has one item, while a block and the names inside it
    // are not lists.
    add("lists.txt", "heroes= knight ,\tmage,rogue \nheroes=ignored\nempty=\nblock {\nx=1\n}\n");
    core->load_lists();
    ASSERT_EQ(core->list_size("heroes"), 3u);
    EXPECT_STREQ(core->list_item("heroes", 0).c_str(), "knight");
    EXPECT_STREQ(core->list_item("heroes", 1).c_str(), "mage");
    EXPECT_STREQ(core->list_item("heroes", 2).c_str(), "rogue");
    EXPECT_EQ(core->list_size("empty"), 1u);
    EXPECT_EQ(core->list_size("block"), 0u);
    EXPECT_EQ(core->list_size("x"), 0u);
    EXPECT_EQ(core->list_size("nothing"), 0u);
    core->load_lists();  // reloading replaces, never doubles
    EXPECT_EQ(core->list_size("heroes"), 3u);
}

TEST_F(CoreTest, LevelCodesAreFourBinaryParts) {
    // Each part is read as binary digits and fills one byte, lowest first: 101,1,0,111 is 5, 1, 0,
    // 7 and packs to 0x07000105. An unreadable part counts as 0, so 11,zz,10,1 packs to
    // 0x01020003. Three parts are too few and the name is dropped. Here the later "rock" line
    // wins, unlike in lists.
    add("levtris.txt", "grass=101,1,0,111\nsand=1,1,1\nrock=0,0,0,0\nmud=11,zz,10,1\nrock=1,0,0,0\n");
    core->load_levtris();
    struct Case {
        const char* name;
        bool present;
        std::uint32_t packed;
    };
    for (const Case& c : {Case{"grass", true, 0x07000105u}, Case{"sand", false, 0}, Case{"rock", true, 0x1u},
                          Case{"mud", true, 0x01020003u}}) {
        const std::uint32_t* packed = core->find_levtris(c.name);
        ASSERT_EQ(packed != nullptr, c.present) << c.name;
        if (packed != nullptr) {
            EXPECT_EQ(*packed, c.packed) << c.name;
        }
    }
}

TEST_F(CoreTest, CameraFilesAreCheckedAndCached) {
    // The third word is the record count, and the data must be long enough for it: 2 is accepted
    // with 64 bytes, 3 with the same 64 bytes is refused. A different first word or a count of
    // zero is refused as well.
    std::string track = words({0x1111, 7, 2}) + std::string(64, 'k');
    add("good.ct", track);
    add("short.ct", words({0x1111, 7, 3}) + std::string(64, 'k'));
    add("magic.ct", words({0x1112, 7, 2}) + std::string(64, 'k'));
    add("tiny.ct", words({0x1111, 0, 0}));
    const core_file_buffer_s* good = core->get_track_file("good.ct");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(std::string(good->data.begin(), good->data.end()), track);
    // The same pointer comes back, so the file is kept after the first request.
    EXPECT_EQ(core->get_track_file("good.ct"), good);
    for (const char* bad : {"short.ct", "magic.ct", "tiny.ct", "absent.ct"}) {
        EXPECT_EQ(core->get_track_file(bad), nullptr) << bad;
        // Asked twice on purpose: a refused or absent file must give null again on the second
        // request.
        EXPECT_EQ(core->get_track_file(bad), nullptr) << bad;
    }

    // Two floats are followed by records of 8 bytes. The 27 bytes after them make 3 whole records,
    // and the 3 stray bytes are dropped.
    add("shake.bin", floats({2.0f, 0.5f}) + floats({1, 2, 3, 4, 5, 6}) + "xyz");
    add("flat.bin", floats({0.0f, 0.5f}) + floats({1, 2, 3, 4, 5, 6}));
    add("small.bin", floats({1.0f, 0.5f}) + floats({1, 2, 3}));
    const core_file_buffer_s* shake = core->get_shaker_file("shake.bin");
    ASSERT_NE(shake, nullptr);
    // In memory the header takes 16 bytes, with the record count at offset 8, and the 24 bytes of
    // records start at offset 16.
    ASSERT_EQ(shake->data.size(), 16u + 24u);
    std::uint32_t count;
    // memcpy reads the number out of a byte buffer without relying on its alignment.
    std::memcpy(&count, shake->data.data() + 8, 4);
    EXPECT_EQ(count, 3u);
    float first;
    std::memcpy(&first, shake->data.data(), 4);
    EXPECT_EQ(first, 2.0f);
    float record;
    std::memcpy(&record, shake->data.data() + 16, 4);
    EXPECT_EQ(record, 1.0f);
    EXPECT_EQ(core->get_shaker_file("flat.bin"), nullptr);
    EXPECT_EQ(core->get_shaker_file("small.bin"), nullptr);
}

// The number of parts is the number of separators plus one, so "a,,b" gives three parts and an
// empty text gives one empty part.
TEST_F(CoreTest, SplitWideTextKeepsEmptyParts) {
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> parts;
    };
    for (const Case& c : {Case{u"a,,b", {u"a", u"", u"b"}}, Case{u"", {u""}}, Case{u",", {u"", u""}},
                          Case{u"one", {u"one"}}}) {
        servlib::wstr_array_c parts;
        split_wstring(servlib::wstr_c(c.text), u',', parts);
        ASSERT_EQ(parts.count(), c.parts.size());
        for (std::uint32_t i = 0; i < parts.count(); ++i)
            EXPECT_EQ(std::u16string(parts[i].c_str(), parts[i].length()), c.parts[i]);
    }
}

TEST_F(CoreTest, FolderKinds) {
    coretest::copy(app->session, sizeof app->session, "main");
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "addon");
    coretest::copy(app->language, sizeof app->language, "ger");
    struct Case {
        int kind;
        const char* path;
    };
    // Kinds 0 to 12 in this list lie below the added session, 14 and 16 below the main one.
    // Numbers without a folder of their own, such as 40, fall back to "data".
    for (const Case& c : {Case{0, "sessions\\addon"}, Case{7, "sessions\\addon\\localization\\ger"},
                          Case{9, "sessions\\addon\\config\\camera"}, Case{12, "sessions\\addon\\locations"},
                          Case{13, "data"}, Case{14, "sessions\\main\\localization"}, Case{15, "sessions"},
                          Case{16, "sessions\\main"}, Case{17, "sessions\\addon"}, Case{18, "data"},
                          Case{19, "data\\textures"}, Case{21, "data\\declarations"}, Case{25, "data"},
                          Case{40, "data"}})
        EXPECT_EQ(core->folder_path(c.kind, false), c.path) << c.kind;
    EXPECT_EQ(core->folder_path(7, true), "sessions\\addon\\localization\\ger\\");
    EXPECT_EQ(core->folder_path(15, true), "sessions\\");

    // When both session names are equal, asking for a kind up to 12 empties sessionadd and uses
    // session instead. Kind 17 is asked first because it has to see the field before that happens.
    coretest::copy(app->sessionadd, sizeof app->sessionadd, "main");
    EXPECT_EQ(core->folder_path(17, false), "sessions\\main");  // kinds past 12 leave it
    EXPECT_EQ(core->folder_path(7, false), "sessions\\main\\localization\\ger");
    EXPECT_STREQ(app->sessionadd, "");

    // Through the file system's port, the core answers once it runs.
    ASSERT_TRUE(core->Initialize());
    EXPECT_EQ(CoreServices().folder_path(16, false), "sessions\\main");
    const std::string full = std::string(servlib::get_full_path(servlib::str_c("sessions\\main\\x.txt"), true).c_str());
    std::string upper;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    // Changing case and slashes shows that the folder test ignores both, for full paths as well as
    // relative ones.
    for (char ch : full) upper += ch == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(CoreServices().path_in_folder(upper.c_str(), 16)) << upper;
    EXPECT_TRUE(CoreServices().path_in_folder("SESSIONS/Main/a/b.atom", 16));
    // "mainly" begins with "main", so the match must end at a separator and not just compare the
    // leading characters.
    EXPECT_FALSE(CoreServices().path_in_folder("sessions/mainly/b.atom", 16));
    EXPECT_FALSE(CoreServices().path_in_folder("data/b.atom", 16));
    core->Shutdown();
    EXPECT_EQ(CoreServices().folder_path(16, false), "sessions");  // the default again
}
