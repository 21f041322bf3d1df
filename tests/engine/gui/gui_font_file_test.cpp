// Font files: the family-name reader on a Debian TrueType font and on
// images made here (upper-case tags, empty names, records and tables outside
// the data, other formats), the unscrambling of ".f" files, and the field
// readers of the font configuration; label lookup through the module's
// language table.
#include "engine/gui/gui_font_file.h"
#include "engine/gui/gui_module.h"
#include "engine/servlib/text/servlang.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gui_font_file_test {

using bytes_t = std::vector<std::uint8_t>;

// Writes the high byte first, the order TrueType uses. Bits above the low 16 are dropped, so a
// larger number has to go through put32.
void put16(bytes_t& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(bytes_t& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

struct name_s {
    std::uint32_t id;
    std::string text;         // stored as big-endian UTF-16
    std::uint32_t offset_add = 0;  // moves the record's string away
};

// A TrueType image of one table (tag) holding a name table of the names.
bytes_t image(std::uint32_t version, const char* tag, const std::vector<name_s>& names, std::uint32_t table_add = 0) {
    bytes_t b;
    put32(b, version);
    put16(b, 1);
    // These three values are the binary-search hints that TrueType prescribes for a directory of
    // one table: 16 bytes of records, log2 of one, and no remainder.
    put16(b, 16), put16(b, 0), put16(b, 0);
    b.insert(b.end(), tag, tag + 4);
    put32(b, 0);
    // The 12-byte header and one 16-byte record put the table at 28. A table_add changes just this
    // stated offset, while the table's bytes stay where they are.
    put32(b, 28 + table_add);  // the table follows the one record
    // The record states a table length of 0 in each image, and the plain case still expects its
    // name, so the expectations do not suit a reader that limits the table by this field.
    put32(b, 0);
    put16(b, 0);
    put16(b, static_cast<std::uint32_t>(names.size()));
    // The strings start after the 6-byte table header and 12 bytes for each name record, so two
    // names put them at 30 from the table's start.
    put16(b, static_cast<std::uint32_t>(6 + 12 * names.size()));
    std::uint32_t offset = 0;
    bytes_t storage;
    for (const name_s& n : names) {
        // Platform 3, encoding 1 and language 0x409 mark a Windows Unicode name in US English. The
        // id that follows says which name it is, 1 being the family.
        put16(b, 3), put16(b, 1), put16(b, 0x409), put16(b, n.id);
        put16(b, static_cast<std::uint32_t>(n.text.size() * 2));
        put16(b, offset + n.offset_add);
        // The cast through an unsigned byte keeps a char above 127 from being sign-extended into
        // the high byte. Each char becomes one UTF-16 unit, hence the lengths of size * 2.
        for (char c : n.text) put16(storage, static_cast<std::uint8_t>(c));
        offset += static_cast<std::uint32_t>(n.text.size() * 2);
    }
    b.insert(b.end(), storage.begin(), storage.end());
    return b;
}

std::string family(const bytes_t& b) { return gui_font_family_name(b.data(), b.size()); }

TEST(GuiFontFile, TheFamilyNameOfADebianFont) {
    // fc-scan --format '%{family[0]}' /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path << " (Debian package fonts-dejavu-core)";
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const bytes_t data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(family(data), "DejaVu Sans");
    // Cut short, the tables lie outside the data.
    for (std::size_t keep : {std::size_t{0}, std::size_t{11}, std::size_t{100}, data.size() / 2})
        EXPECT_EQ(gui_font_family_name(data.data(), keep), "") << keep;
}

TEST(GuiFontFile, FamilyNamesOfMadeImages) {
    struct case_s {
        const char* what;
        bytes_t data;
        std::string family;
    };
    // An empty or unreachable family string is passed over and the next record with id 1 is used,
    // while an image with no usable family name gives an empty string.
    const std::vector<case_s> cases = {
        {"plain", image(0x00010000, "name", {{4, "Full"}, {1, "Fam"}}), "Fam"},
        {"tag in capitals", image(0x00010000, "NAME", {{1, "Fam"}}), "Fam"},
        {"empty first name", image(0x00010000, "name", {{1, ""}, {1, "Second"}}), "Second"},
        {"string outside", image(0x00010000, "name", {{1, "Far", 60000}, {1, "Near"}}), "Near"},
        {"no family", image(0x00010000, "name", {{2, "Regular"}}), ""},
        {"other table", image(0x00010000, "cmap", {{1, "Fam"}}), ""},
        {"CFF outlines", image(0x4F54544F, "name", {{1, "Fam"}}), ""},  // "OTTO"
        {"table outside", image(0x00010000, "name", {{1, "Fam"}}, 70000), ""},
    };
    for (const case_s& c : cases) EXPECT_EQ(family(c.data), c.family) << c.what;

    // A record count beyond the data stops at the data's end.
    bytes_t many = image(0x00010000, "name", {{2, "x"}});
    // The table starts at 28 and its record count fills bytes 30 and 31, so these two writes claim
    // 65535 records where one exists.
    many[28 + 2] = 0xFF;
    many[28 + 3] = 0xFF;
    EXPECT_EQ(family(many), "");
    // A table count beyond the data.
    bytes_t tables = image(0x00010000, "cmap", {});
    // Byte 4 is the high half of the table count, which becomes 0x7F01, or 32513 records, in an
    // image of 34 bytes.
    tables[4] = 0x7F;
    EXPECT_EQ(family(tables), "");
}

TEST(GuiFontFile, UnscramblingXorsWholeWordsAndThePartialTail) {
    // Ten bytes make two whole words and a tail of two, so both paths of the routine are run.
    bytes_t data(10);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 * i + 3);
    const bytes_t original = data;
    gui_font_unscramble(data.data(), data.size());
    std::uint32_t key = kGuiFontScrambleSeed;
    for (std::size_t word = 0; word < 3; ++word) {
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t at = word * 4 + b;
            if (at >= data.size()) break;
            // The key is applied low byte first: offset 5 is byte 1 of the second word and meets
            // bits 8 to 15 of the key after one rotation.
            EXPECT_EQ(data[at], original[at] ^ static_cast<std::uint8_t>(key >> (8 * b))) << at;
        }
        // The key turns right by one bit for each word, the lowest bit coming back in at the top.
        key = key >> 1 | key << 31;
    }
    // XOR with the same key sequence undoes itself, so a second run must start again from the seed
    // to restore the data.
    gui_font_unscramble(data.data(), data.size());
    EXPECT_EQ(data, original);
}

TEST(GuiFontFile, ConfigurationFields) {
    struct bool_case_s {
        const char16_t* list;
        std::int32_t index;
        bool value;
    };
    // Fields count from 0, so index 4 of the first list is its 1. Words match in either case, a
    // nonzero number is true, and an unknown word or a missing field is false.
    for (const bool_case_s& c : {bool_case_s{u"main,24,0,0,1,0", 4, true}, {u"main,24,0,0,1,0", 5, false},
                                 {u"a,YES", 1, true}, {u"a,On", 1, true}, {u"a,true", 1, true},
                                 {u"a,No", 1, false}, {u"a,off", 1, false}, {u"a,FALSE", 1, false},
                                 {u"a,7", 1, true}, {u"a,maybe", 1, false}, {u"a", 3, false}})
        EXPECT_EQ(gui_param_bool(c.list, c.index, u","), c.value) << std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list)) << " " << c.index;
    EXPECT_DOUBLE_EQ(gui_param_float(u"main,14.5", 1, u","), 14.5);
    EXPECT_DOUBLE_EQ(gui_param_float(u"main,24", 1, u","), 24.0);
    EXPECT_DOUBLE_EQ(gui_param_float(u"main", 1, u","), 0.0);
}

TEST(GuiFontFile, LabelsResolveThroughTheLanguageTable) {
    gui_module_c* m = gui_module_c::get();
    std::u16string out = u"kept";
    EXPECT_FALSE(m->resolve_text(out, u"ok_label"));  // no table
    EXPECT_EQ(out, u"kept");
    servlib::servlang_c table;
    table.set_label(nullptr, u"ok_label", servlib::lang_str_t(u"Fine"));
    m->set_language_table(&table);
    EXPECT_TRUE(m->has_language_table());
    EXPECT_TRUE(m->resolve_text(out, u"ok_label"));
    EXPECT_EQ(out, u"Fine");
    EXPECT_FALSE(m->resolve_text(out, u"missing_label"));
    // The comma separates two parts, and the result has to equal what the table builds from "dlg"
    // and "ok_label" below.
    EXPECT_TRUE(m->resolve_text(out, u"dlg,ok_label"));  // built by the table
    servlib::lang_str_t built;
    table.build_text(built, servlib::lang_str_t(u"dlg"), servlib::lang_str_t(u"ok_label"), false);
    EXPECT_EQ(out, std::u16string(built.c_str(), built.length()));
    // The module was handed the address of a local table, so that address is taken back before the
    // module and then the table end.
    m->set_language_table(nullptr);
    delete m;
}

}  // namespace gui_font_file_test
