/*
 * Checks the table reader on two levels: rows split by WarehouseLineReader_s, and whole tables
 * that Warehouse_c opens from memory or through the file system. A table is opened first, then
 * FindRow selects the current row, and the Get calls read cells of that row by column name. Comma
 * mode and whitespace mode split the same text differently, so many cases fix the mode through the
 * file name or a parameter. Several fixtures are written by Python's csv module, which tests the
 * reader against an independent writer and makes those tests need python3.
 */
#include "engine/qvt/kernel/data/warehouse.h"

#include "engine/qvt/kernel/files/file_system.h"

#include "tests/engine/qvt/kernel/qxe_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The result of ReadRow is dropped on purpose of simplicity for the callers: input that holds just
// a comment shows up as an empty row. The reader points into the given text, which lives until the
// call ends.
WarehouseRow_t parseOne(const std::string& text, bool comma, const char* seps) {
    WarehouseLineReader_s reader{text.data(), static_cast<std::uint32_t>(text.size()), 0, comma, seps};
    WarehouseRow_t row;
    reader.ReadRow(row);
    return row;
}

// Rewinding first makes the list start at the first row whatever was read before. The loop leaves
// the table at its end, so a caller that wants cells afterwards has to select a row with FindRow.
std::vector<std::string> keys(Warehouse_c& table) {
    std::vector<std::string> out;
    char key[64];
    table.Rewind();
    while (table.ReadRow(key, sizeof key)) out.emplace_back(key);
    return out;
}

// Runs a Python script that writes `file` with the standard csv module.
bool writePythonCsv(const std::string& file, const std::string& rows, const std::string& dialect = "") {
    // The script is placed beside its output, so removing the caller's temporary directory removes
    // both.
    const std::string script = file + ".py";
    {
        // The inner block closes the stream, which flushes the script to disk before Python is
        // started on it.
        std::ofstream py(script);
        // newline='' stops Python from translating line ends, so the file keeps the "\r\n" that
        // csv writes. latin-1 stores each character as one byte.
        py << "import csv, sys\n"
           << "rows = " << rows << "\n"
           << "with open(sys.argv[1], 'w', newline='', encoding='latin-1') as f:\n"
           << "    csv.writer(f" << dialect << ").writerows(rows)\n";
    }
    // The single quotes keep a path with blanks in one shell argument. A missing interpreter and a
    // failing script both give a nonzero status, hence false.
    return std::system(("python3 '" + script + "' '" + file + "'").c_str()) == 0;
}

std::string makeTempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string. An empty
    // result tells the caller that no directory was made.
    std::string dir = testing::TempDir() + "csvXXXXXX";
    return mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

// The bytes of a CSV file written by Python.
std::string pythonCsv(const std::string& rows, const std::string& dialect = "") {
    const std::string dir = makeTempDir();
    if (dir.empty()) return {};
    const std::string file = dir + "/table.csv";
    std::string bytes;
    // If the script fails, bytes stays empty and the directory is still removed below. Callers
    // assert that the result is not empty before they parse it.
    if (writePythonCsv(file, rows, dialect)) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(dir);
    return bytes;
}

TEST(WarehouseRows, CommaModeCells) {
    // a, a quoted cell with a separator, an empty cell, a quoted cell with a doubled quote.
    EXPECT_EQ(parseOne("a,\"b;c\",,\"say \"\"hi\"\"\"\n", true, ";,"),
              (WarehouseRow_t{"a", "b;c", "", "say \"hi\""}));
    // Leading separator: an empty first cell; blanks around cells are dropped.
    EXPECT_EQ(parseOne(";  x \t; y\r\n", true, ";,"), (WarehouseRow_t{"", "x", "y"}));
    // A line feed inside quotes belongs to the cell; trailing blanks in quotes go.
    EXPECT_EQ(parseOne("\"one\ntwo  \" , z", true, ";,"), (WarehouseRow_t{"one\ntwo", "z"}));
    // "#" starts a comment only where a cell would start.
    EXPECT_EQ(parseOne("# note, more\n", true, ";,"), WarehouseRow_t{});
    // The first cell of a row is its key and comes back in lower case; later cells keep their
    // case.
    EXPECT_EQ(parseOne("KeY,a#b\n", true, ";,"), (WarehouseRow_t{"key", "a#b"}));
    // Only ";" separates in the tooltip table.
    EXPECT_EQ(parseOne("a,b;c\n", true, ";"), (WarehouseRow_t{"a,b", "c"}));
    // A quoted cell is cut at its limit.
    const std::string longCell = "\"" + std::string(30000, 'x') + "\"";
    EXPECT_EQ(parseOne(longCell, true, ";,").at(0).size(), WarehouseLineReader_s::kMaxQuotedCell);
}

// In this mode a run of blanks counts as one separator, so an empty cell has to be written as "".
// That is why the first line yields five cells, the fourth of them empty.
TEST(WarehouseRows, WhitespaceModeCells) {
    EXPECT_EQ(parseOne("Name  12\t\"two words\" \"\" last\r\n", false, " \t\r"),
              (WarehouseRow_t{"name", "12", "two words", "", "last"}));
    // An unclosed quote ends at the line end; the next line is another row.
    const std::string text = "k \"open\nnext 1\n";
    // One reader serves all three reads, because its position has to move on from row to row and
    // report false once the text is used up.
    WarehouseLineReader_s reader{text.data(), static_cast<std::uint32_t>(text.size()), 0, false, " \t\r"};
    WarehouseRow_t row;
    ASSERT_TRUE(reader.ReadRow(row));
    EXPECT_EQ(row, (WarehouseRow_t{"k", "open"}));
    ASSERT_TRUE(reader.ReadRow(row));
    EXPECT_EQ(row, (WarehouseRow_t{"next", "1"}));
    EXPECT_FALSE(reader.ReadRow(row));
    EXPECT_EQ(parseOne("   # comment\n", false, " \t\r"), WarehouseRow_t{});
    // A zero byte ends the text.
    EXPECT_EQ(parseOne(std::string("a b\0c d", 7), false, " \t\r"), (WarehouseRow_t{"a", "b"}));
}

TEST(Warehouse, PythonWrittenCsv) {
    // The doubled backslash passes \n on to Python as an escape, so the Axe cell holds a real line
    // feed and csv puts quotes around it. 'Blade, long' is quoted for its comma and the inner
    // quotes of "hi" are doubled.
    const std::string bytes = pythonCsv(
        "[['x', 'before the header'],"
        " ['@HEAD', 'Name', 'Count', 'Note'],"
        " ['Sword', 'Blade, long', '3', 'says \"hi\"'],"
        " ['', 'no key', '1', ''],"
        " ['#skip', 'x', '1', ''],"
        " ['Axe', 'multi\\nline', '300', 'a;b']]");
    ASSERT_FALSE(bytes.empty()) << "python3 could not write the fixture";
    ASSERT_NE(bytes.find("\r\n"), std::string::npos);  // csv's own line ends
    Warehouse_c table;
    ASSERT_TRUE(table.OpenMemory("items.csv", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    // Only the key cell of the header is lowered. The column names keep their case here, and the
    // lookups below find them with any case.
    EXPECT_EQ(table.GetHeader(), (WarehouseRow_t{"@head", "Name", "Count", "Note"}));
    // Rows before the header are returned; rows without a key and comments are not.
    EXPECT_EQ(keys(table), (std::vector<std::string>{"x", "sword", "axe"}));

    ASSERT_TRUE(table.FindRow("SWORD"));
    char cell[64];
    ASSERT_TRUE(table.GetCell("name", cell, sizeof cell));
    EXPECT_STREQ(cell, "Blade, long");
    ASSERT_TRUE(table.GetCell("NOTE", cell, sizeof cell));
    EXPECT_STREQ(cell, "says \"hi\"");
    ASSERT_TRUE(table.GetCell("Name", cell, 4));
    EXPECT_STREQ(cell, "Bla");  // cut to size - 1
    EXPECT_FALSE(table.GetCell("missing", cell, sizeof cell));

    ASSERT_TRUE(table.FindRow("axe"));
    ASSERT_TRUE(table.GetCell("Name", cell, sizeof cell));
    EXPECT_STREQ(cell, "multi\nline");
    // csv leaves "a;b" unquoted, and ";" is a separator of the default set.
    ASSERT_TRUE(table.GetCell("Note", cell, sizeof cell));
    EXPECT_STREQ(cell, "a");
    // 300 is above 255, so GetByte refuses it and leaves the preset 7 alone. The same cell fits a
    // 16-bit value, so GetShort accepts it.
    std::uint8_t byte = 7;
    EXPECT_FALSE(table.GetByte("Count", byte));
    EXPECT_EQ(byte, 7);
    std::int16_t shortValue = 0;
    EXPECT_TRUE(table.GetShort("Count", shortValue));
    EXPECT_EQ(shortValue, 300);
    EXPECT_FALSE(table.FindRow("nothing"));
}

TEST(Warehouse, PythonWrittenSemicolonTable) {
    const std::string bytes = pythonCsv(
        "[['@head', 'text'], ['Tip_1', 'one, two; three'], ['tip_2', 'plain']]",
        ", delimiter=';'");
    ASSERT_FALSE(bytes.empty());
    Warehouse_c table(false);
    // The last argument makes ";" the sole separator. Python quotes 'one, two; three' because it
    // contains the delimiter, and its comma is then plain text.
    ASSERT_TRUE(table.OpenMemory("ui_object_tooltips.csv", bytes.data(),
                                 static_cast<std::uint32_t>(bytes.size()), 0, nullptr, ";"));
    ASSERT_TRUE(table.FindRow("tip_1"));
    char cell[64];
    ASSERT_TRUE(table.GetCell("text", cell, sizeof cell));
    EXPECT_STREQ(cell, "one, two; three");
}

TEST(Warehouse, TypedGettersRefuseWhatDoesNotFit) {
    // The .txt name used below selects whitespace mode, so each line is a key and one value. The
    // last row has a key and no value.
    const std::string text =
        "@head v\n"
        "bad 12abc\n"
        "big 300\n"
        "min -2147483648\n"
        "over 2147483648\n"
        "huge 4294967296\n"
        "umax 4294967295\n"
        "neg -1\n"
        "dbl 1e400\n"
        "inf inf\n"
        "flt 3.5e38\n"
        "frac 2.75\n"
        "pair 3-17\n"
        "half 3-\n"
        "lead -3\n"
        "zero 0\n"
        "none\n";
    Warehouse_c table;
    ASSERT_TRUE(table.OpenMemory("values.txt", text.data(), static_cast<std::uint32_t>(text.size())));
    // Selects the row that the following getters read. It stays selected until the next call,
    // which lets several getters try the same cell.
    auto row = [&](const char* key) {
        EXPECT_TRUE(table.FindRow(key)) << key;
    };
    // The targets start with marker values, so a refused read can be seen to leave its target
    // unchanged.
    std::int32_t l = 42;
    row("bad");
    EXPECT_FALSE(table.GetLong("v", l));
    row("min");
    EXPECT_TRUE(table.GetLong("v", l));
    EXPECT_EQ(l, INT32_MIN);
    l = 42;
    // 2147483648 is one above the largest 32-bit signed value. 4294967296 is 2 to the power 32,
    // whose low 32 bits are all zero, so a reader that merely cut the number would return 0
    // instead of failing.
    for (const char* k : {"over", "huge"}) {
        row(k);
        EXPECT_FALSE(table.GetLong("v", l)) << k;
    }
    EXPECT_EQ(l, 42);
    std::uint8_t b = 1;
    // This row lies before the ones just visited, so FindRow must also reach rows behind the
    // current one.
    row("big");
    EXPECT_FALSE(table.GetByte("v", b));
    std::int16_t s = 0;
    EXPECT_TRUE(table.GetShort("v", s));
    EXPECT_EQ(s, 300);
    std::uint32_t u = 9;
    row("umax");
    EXPECT_TRUE(table.GetUInt("v", u));
    EXPECT_EQ(u, 4294967295u);
    // A negative number must be refused and not wrap round to 4294967295. A fraction is accepted
    // and cut, so 2.75 gives 2.
    row("neg");
    EXPECT_FALSE(table.GetUInt("v", u));
    row("frac");
    EXPECT_TRUE(table.GetUInt("v", u));
    EXPECT_EQ(u, 2u);
    double d = 5;
    float f = 5;
    // 1e400 is beyond the double range, which ends near 1.8e308, and the word "inf" is refused in
    // the same way.
    for (const char* k : {"dbl", "inf"}) {
        row(k);
        EXPECT_FALSE(table.GetDouble("v", d)) << k;
    }
    // 3.5e38 fits a double but exceeds the largest float, about 3.4e38, so one cell gives success
    // in one getter and failure in the other.
    row("flt");
    EXPECT_TRUE(table.GetDouble("v", d));
    EXPECT_FALSE(table.GetFloat("v", f));
    EXPECT_EQ(f, 5);
    int first = 0, second = 0;
    row("pair");
    EXPECT_TRUE(table.GetPair("v", first, second));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 17);
    // A pair needs a number on both sides of the dash: "3-" lacks the second and "-3" lacks the
    // first.
    for (const char* k : {"half", "lead"}) {
        row(k);
        EXPECT_FALSE(table.GetPair("v", first, second)) << k;
    }
    bool flag = true;
    row("zero");
    EXPECT_TRUE(table.GetBool("v", flag));
    EXPECT_FALSE(flag);
    row("none");  // the row has no cell in that column
    int i = 11;
    EXPECT_FALSE(table.GetInt("v", i));
    EXPECT_FALSE(table.GetInt("nocolumn", i));
    EXPECT_EQ(i, 11);
    // GetCell differs from the numeric getters here: for a column that exists, a row too short to
    // reach it counts as an empty cell, and the "x" is overwritten.
    char cell[8] = "x";
    EXPECT_TRUE(table.GetCell("v", cell, sizeof cell));
    EXPECT_STREQ(cell, "");
}

TEST(Warehouse, HeaderFromClientOrFailure) {
    const std::string text = "row1 5 a\nrow2 6 b\n";
    Warehouse_c table;
    // The text has no header row, so the caller passes the column names. The key column gets the
    // name "@head" by itself, and "size" therefore refers to the second cell of each row.
    ASSERT_TRUE(table.OpenMemory("textures.sub", text.data(), static_cast<std::uint32_t>(text.size()),
                                 0, "size name"));
    EXPECT_EQ(table.GetHeader(), (WarehouseRow_t{"@head", "size", "name"}));
    ASSERT_TRUE(table.FindRow("ROW2"));
    int v = 0;
    EXPECT_TRUE(table.GetInt("size", v));
    EXPECT_EQ(v, 6);

    qxetest::Capture();
    // The table is still open from the part above. A failed open must leave it closed and not fall
    // back to the earlier content.
    EXPECT_FALSE(table.OpenMemory("meshparts.rpg", text.data(), static_cast<std::uint32_t>(text.size())));
    EXPECT_EQ(qxetest::Captured(),
              "Warehouse_c::Open: File \"meshparts.rpg\": no client header line specified\n"
              "Warehouse_c::Open: File \"meshparts.rpg\": no header line found\n");
    EXPECT_FALSE(table.IsOpen());
    EXPECT_FALSE(table.Rewind());
    // In comma mode the client line is read by the whitespace rules with ";,"
    // as separators, so "@HEAD a" is one cell and no header.
    qxetest::Capture();
    EXPECT_FALSE(table.OpenMemory("t.csv", text.data(), static_cast<std::uint32_t>(text.size()), 0, "a"));
    EXPECT_NE(qxetest::Captured().find("invalid client header line"),
              std::string::npos);
}

TEST(Warehouse, ModeFollowsTheExtension) {
    const std::string text = "@HEAD;a\nk;1 2\n";
    Warehouse_c table;
    // The extension is matched without regard to case. In comma mode a blank does not separate, so
    // "1 2" stays one cell.
    ASSERT_TRUE(table.OpenMemory("T.CSV", text.data(), static_cast<std::uint32_t>(text.size())));
    ASSERT_TRUE(table.FindRow("K"));
    char cell[16];
    ASSERT_TRUE(table.GetCell("a", cell, sizeof cell));
    EXPECT_STREQ(cell, "1 2");
    // Read by the whitespace rules the same text has no "@head" row.
    qxetest::Capture();
    EXPECT_FALSE(table.OpenMemory("t.txt", text.data(), static_cast<std::uint32_t>(text.size())));
    qxetest::Captured();
    // An explicit mode wins over the name.
    ASSERT_TRUE(table.OpenMemory("t.txt", text.data(), static_cast<std::uint32_t>(text.size()),
                                 Warehouse_c::kModeComma));
}

TEST(Warehouse, OpensTablesOfTheFileSystem) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/ColSettings.csv";
    ASSERT_TRUE(writePythonCsv(file, "[['@head', 'radius'], ['Tree', '1.5'], ['Rock', '2']]"));
    ASSERT_TRUE(FileAddOneFile(file.c_str()));
    // Both values of the constructor flag must give the same rows and cells.
    for (bool ownBuffer : {true, false}) {
        Warehouse_c table(ownBuffer);
        // Found by its bare name, ignoring case; the extension picks comma mode.
        ASSERT_TRUE(table.Open("colsettings.csv")) << ownBuffer;
        EXPECT_EQ(keys(table), (std::vector<std::string>{"tree", "rock"}));
        // The key listing has run to the end of the table, so this lookup has to work without a
        // Rewind by the caller.
        ASSERT_TRUE(table.FindRow("rock"));
        float radius = 0;
        EXPECT_TRUE(table.GetFloat("radius", radius));
        EXPECT_EQ(radius, 2.0f);
        table.Close();
        EXPECT_FALSE(table.IsOpen());
    }
    // A missing file fails without a word.
    Warehouse_c table;
    qxetest::Capture();
    EXPECT_FALSE(table.Open("missing.csv"));
    EXPECT_EQ(qxetest::Captured(), "");
    // Drops the registration made by FileAddOneFile before the directory it points into is
    // deleted.
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

}  // namespace
