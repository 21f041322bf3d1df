/*
 * Checks that my_file_c opens files by name whatever the case of the letters, and that a missing
 * file or a null handle gives an empty result and one warning each.
 */
#include "settings_fixture.h"

#include "game/core/achtung.h"
#include "game/core/my_file.h"

#include <cstring>

namespace {

using MyFileTest = SettingsTest;

TEST_F(MyFileTest, OpensRegisteredFilesAndReportsMissingOnes) {
    Write("data/table.txt", "abc");
    // Comes after Write, since the registry is started over files that already exist.
    StartFiles();
    DAchtungRecentTexts().clear();
    my_file_c files;
    void* file = files.open("TABLE.TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(files.size(file), 3u);
    EXPECT_EQ(std::memcmp(files.buffer(file), "abc", 3), 0);
    files.close(file);

    EXPECT_EQ(files.open("none.txt"), nullptr);
    EXPECT_EQ(files.size(nullptr), 0u);
    EXPECT_EQ(files.buffer(nullptr), nullptr);
    files.close(nullptr);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"file none.txt not found", "NULL file passed to my_file::size",
                                                    "NULL file passed to my_file::buffer",
                                                    "NULL file passed to my_file::close"}));
}

}  // namespace
