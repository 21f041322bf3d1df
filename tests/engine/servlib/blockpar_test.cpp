/*
 * Feeds parameter text to blocks and checks the tree that comes out, what is written back, and how
 * entries move between blocks and into storage folders. Text goes in through parse, a file load or
 * a buffer; entries are then looked up by name and run position and compared as UTF-16 strings.
 * Tests with includes need a provider over their temporary folder for as long as the parse runs.
 * HookCapture collects the messages reported meanwhile, and CodePageScope fixes how 8-bit bytes
 * become characters, a program-wide setting that has to be put back afterwards.
 */
#include "engine/servlib/storage/blockpar.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/code_page.h"
#include "tests/engine/servlib/blockpar_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/codepage.h"

using namespace servlib;
using namespace servlib_test;

namespace {

std::uint32_t parse(block_par_c& b, const std::u16string& text) {
    return b.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
}

// Installs a code page for the program for the test's lifetime; without one,
// no engine table is installed.
class CodePageScope {
public:
    // The table and the platform code page are both noted before installCodePage runs, because the
    // destructor restores the two separately. A failed install is recorded but does not stop the
    // test, as ASSERT cannot return from a constructor.
    explicit CodePageScope(platform::UINT codePage) : table_(zv::getCodePage()), acp_(platform::GetACP()) {
        EXPECT_TRUE(zv::installCodePage(codePage));
    }
    ~CodePageScope() {
        platform::SetACP(acp_);
        zv::setCodePage(table_);
    }

private:
    const char16_t* table_;
    platform::UINT acp_;
};

// Gives the text as a string without a leading mark. The includes that write_text splits off go
// into the caller's list, or into a local one that is dropped with the call.
std::u16string written(const block_par_c& b, block_par_include_list_t* includes = nullptr) {
    buf_granula_c out;
    block_par_include_list_t local;
    b.write_text(out, includes != nullptr ? *includes : local, 0);
    return from_utf16le(out.bytes(), out.size());
}

}  // namespace

TEST(BlockPar, LineRules) {
    struct Case {
        const char16_t* text;
        const char16_t* name;
        const char16_t* value;
        const char16_t* comment;
    };
    const Case cases[] = {
        {u"a=1", u"a", u"1", u""},
        {u"a = 1", u"a", u"1", u""},
        {u"  a\t=\t1  ", u"a", u"1", u""},
        {u"a=b=c", u"a", u"b=c", u""},
        {u"hello", u"", u"hello", u""},
        {u"x=1  // note", u"x", u"1", u"  // note"},
        {u"===x", u"", u"==x", u""},
        {u"path=http://host", u"path", u"http:", u"//host"},
        {u"a b = c d \r\n", u"a b", u"c d", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(str_template_c<char>(bp_str_t(c.text)).c_str()));
        block_par_c b;
        parse(b, c.text);
        ASSERT_EQ(b.par_count(), 1u);
        const block_par_entry_c* e = b.first_par_entry();
        EXPECT_EQ(u16(e->name()), c.name);
        EXPECT_EQ(u16(e->value()), c.value);
        EXPECT_EQ(u16(e->comment()), c.comment);
    }
}

TEST(BlockPar, BlocksAndTheirOddForms) {
    block_par_c b;
    // Text after an opening brace belongs to the new sub-block, unless it is a comment, which
    // stays with the entry of the block in its parent. A brace with no word before it opens a
    // sub-block with an empty name.
    parse(b,
          u"race { // races\r\n"
          u"  name=elf\r\n"
          u"  hp = 10\r\n"
          u"}\r\n"
          u"empty {}  tail=1\n"
          u"inline { a=1\n"
          u"  b=2\n"
          u"}\n"
          u"{\n"
          u"  x=y\n"
          u"}\n");
    block_par_c* race = b.get_block(u"race");
    ASSERT_NE(race, nullptr);
    EXPECT_EQ(u16(b.first_block_entry()->comment()), u" // races");
    EXPECT_EQ(u16(race->get_par(u"name")), u"elf");
    EXPECT_EQ(u16(race->get_par(u"hp")), u"10");
    EXPECT_EQ(u16(race->name_in_parent()), u"race");
    EXPECT_EQ(race->parent(), &b);

    block_par_c* empty = b.get_block(u"empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->entry_count(), 0u);
    EXPECT_EQ(u16(b.get_par(u"tail")), u"1") << "content after a closed pair belongs to the enclosing block";

    block_par_c* in = b.get_block(u"inline");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(u16(in->get_par_name(0)), u"a");
    EXPECT_EQ(u16(in->get_par(u"b")), u"2");

    block_par_c* nameless = b.get_block(u"");
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(u16(nameless->get_par(u"x")), u"y");
    EXPECT_EQ(b.block_count(), 4u);
}

TEST(BlockPar, CaseHeaderTopLevelBraceAndRuns) {
    block_par_c b;
    // The first word of the line is an option and not part of the name. Under it parameter names
    // and values turn to lower case, in the nested block too, so Name=Value is found as name with
    // the value "value".
    parse(b, u"case:011 Name=Value\nBlock {\n Key=Val\n}\n}\nafter=1\n");
    EXPECT_EQ(u16(b.get_par(u"name")), u"value");
    block_par_c* block = b.get_block(u"Block");
    ASSERT_NE(block, nullptr) << "sub-block names keep their case under 011";
    EXPECT_EQ(u16(block->get_par(u"key")), u"val");
    EXPECT_EQ(b.get_par(u"after"), nullptr) << "a top-level } ends the text";

    block_par_c runs;
    parse(runs, u"a=1\nb=x\na=2\na { }\na=3\n");
    EXPECT_EQ(u16(runs.get_par(u"a", 0)), u"1");
    EXPECT_EQ(u16(runs.get_par(u"a", 1)), u"2");
    EXPECT_EQ(u16(runs.get_par(u"a", 2)), u"3") << "the sub-block holds run position 2";
    EXPECT_EQ(u16(runs.get_par(u"a", 3)), u"3");
    EXPECT_EQ(runs.get_par(u"a", 4), nullptr);
    EXPECT_EQ(runs.get_par(u"A"), nullptr) << "lookups are case-sensitive";

    // Removing the first of a run hands the run to the next entry.
    EXPECT_TRUE(runs.remove_par(u"a"));
    // The run is now a=2, the sub-block and a=3. Position 1 is the sub-block, so the look-up goes
    // on to the parameter behind it.
    EXPECT_EQ(u16(runs.get_par(u"a", 0)), u"2");
    EXPECT_EQ(u16(runs.get_par(u"a", 1)), u"3");
    EXPECT_NE(runs.get_block(u"a"), nullptr);
    EXPECT_TRUE(runs.remove_block(u"a"));
    EXPECT_EQ(u16(runs.get_par(u"a", 1)), u"3");
    EXPECT_FALSE(runs.remove_block(u"a"));
    runs.set_par(u"a", u"new");
    EXPECT_EQ(u16(runs.get_par(u"a")), u"new");
    EXPECT_EQ(runs.par_count(), 3u);
}

TEST(BlockPar, EncodingsFromIconvFixturesGiveOneTree) {
    servlib_test::TempFolder dir;
    const std::string source =
        "// \xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80\r\n"  // "пример"
        "name = \xd0\xad\xd0\xbb\xd1\x8c\xd1\x84 // comment\r\n"     // "Эльф"
        "formula=a=b\r\n"
        "unit {\r\n"
        "  hp=10\r\n"
        "}\r\n";
    dir.write("source.txt", source);
    // iconv makes both files from one source, so the expected bytes do not come from the engine's
    // own conversions. The octal 377 376 is the mark FF FE, which tells the wide file from the
    // narrow one.
    ASSERT_EQ(dir.run("iconv -f UTF-8 -t UTF-16LE source.txt > body16 && printf '\\377\\376' > wide.txt && "
                      "cat body16 >> wide.txt && iconv -f UTF-8 -t CP1251 source.txt > narrow.txt"),
              0);
    CodePageScope cp1251(platform::CP_1251);
    block_par_c wide, narrow;
    ASSERT_TRUE(wide.load(bp_str_t(dir.file("wide.txt").c_str()).c_str()));
    ASSERT_TRUE(narrow.load(bp_str_t(dir.file("narrow.txt").c_str()).c_str()));
    for (block_par_c* b : {&wide, &narrow}) {
        EXPECT_EQ(u16(b->get_par(u"name")), u"\u042d\u043b\u044c\u0444");
        EXPECT_EQ(u16(b->get_par(u"formula")), u"a=b");
        ASSERT_NE(b->get_block(u"unit"), nullptr);
        EXPECT_EQ(u16(b->get_block(u"unit")->get_par(u"hp")), u"10");
        EXPECT_EQ(u16(b->first_entry()->comment()), u"// \u043f\u0440\u0438\u043c\u0435\u0440");
    }
    EXPECT_EQ(written(wide), written(narrow));
}

// 8-bit text goes through the engine's table, one unit per byte: with the
// Windows-1251 table every byte 0x80-0xFF gives the table's character (0x98,
// unassigned in the code page, gives U+0098) and nothing is reported; with
// no table each of them gives U+A125.
TEST(BlockPar, EightBitTextThroughTheEngineTable) {
    std::string text = "v=";
    for (int b = 0x80; b <= 0xFF; ++b) text += static_cast<char>(b);
    HookCapture hooks;
    {
        CodePageScope cp1251(platform::CP_1251);
        block_par_c b;
        ASSERT_GT(b.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
        std::u16string expected;
        // The expectation comes from the same table as the parser's result, so the fixed
        // characters checked below show that the table is really the 1251 one.
        for (int i = 0x80; i <= 0xFF; ++i) expected += zv::ansiCharToWide(static_cast<char>(i), u'?');
        EXPECT_EQ(u16(b.get_par(u"v")), expected);
        EXPECT_EQ(expected[0x98 - 0x80], u'\u0098');
        EXPECT_EQ(expected[0xC0 - 0x80], u'\u0410');
        EXPECT_EQ(expected[0xFF - 0x80], u'\u044F');
    }
    EXPECT_TRUE(hooks.texts().empty());
    // The scope above has ended and the former table is back, which for this check has to be none
    // at all.
    block_par_c none;
    const std::string two = "v=\x98\xC0";
    ASSERT_GT(none.load_from_buffer(two.data(), static_cast<std::uint32_t>(two.size()), false), 0u);
    EXPECT_EQ(u16(none.get_par(u"v")), u"\uA125\uA125");
}

TEST(BlockPar, LoadFailuresAndOddBuffers) {
    servlib_test::HookCapture hooks;
    servlib_test::TempFolder dir;
    block_par_c b;
    // This entry shows which of the failures below leave the old contents alone.
    parse(b, u"keep=1");
    const std::string missing = dir.file("absent.txt");
    EXPECT_FALSE(b.load(bp_str_t(missing.c_str()).c_str()));
    EXPECT_TRUE(hooks.saw("can't open bp file : " + missing));
    EXPECT_EQ(u16(b.get_par(u"keep")), u"1") << "a missing file leaves the block";

    // The literal is split because a hex escape would otherwise take in the letter a as another
    // digit. The mark EF BB BF is refused with a message instead of being read as 8-bit text.
    dir.write("utf8.txt", "\xEF\xBB\xBF" "a=1");
    EXPECT_FALSE(b.load(bp_str_t(dir.file("utf8.txt").c_str()).c_str()));
    EXPECT_TRUE(hooks.saw("unsupported encoding in '" + dir.file("utf8.txt") + "'"));

    // A path too long to open whole is refused, not cut.
    const std::u16string tooLong = u"/" + std::u16string(259, u'p');
    EXPECT_FALSE(b.load(tooLong.c_str()));
    EXPECT_TRUE(hooks.saw("path too long (260 units, at most 259): /ppp"));
    EXPECT_EQ(u16(b.get_par(u"keep")), u"1");

    // An odd byte count after FF FE is 8-bit text.
    CodePageScope cp1251(platform::CP_1251);
    const std::string odd = "\xFF\xFE" "a=1";
    EXPECT_GT(b.load_from_buffer(odd.data(), static_cast<std::uint32_t>(odd.size()), false), 0u);
    // keep=1 had this value too, so it is the name length below, 3 and not 4, that proves the new
    // text took its place.
    EXPECT_EQ(u16(b.first_par_entry()->value()), u"1");
    EXPECT_EQ(b.first_par_entry()->name().length(), 3u);  // the two 1251 letters and 'a'

    // A mark alone parses nothing and keeps the block.
    EXPECT_EQ(b.load_from_buffer("\xFF\xFE", 2, false), 0u);
    EXPECT_EQ(b.par_count(), 1u);
}

TEST(BlockPar, IncludesSpliceAndWriteToTheirOwnOutputs) {
    servlib_test::TempFolder dir;
    provider_scope_c provider(dir.path().string());
    // One include is UTF-16 with a mark and the other plain 8-bit, so the encoding is settled for
    // each file by itself, whatever the including text used.
    dir.write("inc.txt", utf16le(u"x=1\r\ny=2\r\n", true));
    dir.write("sub.txt", "inner=yes\r\n");
    block_par_c b;
    // An include on a line of its own puts its entries into the current block; one named in a
    // block header fills that sub-block.
    parse(b, u"first=0\r\n==inc.txt\r\nunit=sub.txt {}\r\nlast=9\r\n");
    EXPECT_EQ(u16(b.get_par(u"x")), u"1");
    block_par_c* unit = b.get_block(u"unit");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(u16(unit->get_par(u"inner")), u"yes");
    ASSERT_NE(unit->include_path(), nullptr);
    EXPECT_EQ(u16(unit->include_path()), u"sub.txt");
    std::vector<std::uint32_t> kinds;
    for (auto* e = b.first_entry(); e != nullptr; e = e->next()) kinds.push_back(e->kind());
    // Kind 3 is the include line and 4 closes the entries that came from it, here x and y. The
    // header include of unit adds no entry at this level: the block is the plain 2.
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{1, 3, 1, 1, 4, 2, 1}));

    block_par_include_list_t includes;
    // The text shows the include line while x and y go to the include's own output, which is what
    // keeps a rewrite from copying them into the main file.
    EXPECT_EQ(written(b, &includes), u"first=0\r\n==inc.txt\r\nunit=sub.txt {}\r\nlast=9\r\n");
    ASSERT_EQ(includes.size(), 2u);
    EXPECT_EQ(u16(includes[0]->path), u"inc.txt");
    EXPECT_EQ(from_utf16le(includes[0]->bytes.bytes(), includes[0]->bytes.size()), u"x=1\r\ny=2\r\n");
    EXPECT_EQ(u16(includes[1]->path), u"sub.txt");
    EXPECT_EQ(from_utf16le(includes[1]->bytes.bytes(), includes[1]->bytes.size()), u"inner=yes\r\n");

    // An absent header include leaves its sub-block empty.
    block_par_c absent;
    parse(absent, u"u=none.txt { a=1\n}\n");
    ASSERT_NE(absent.get_block(u"u"), nullptr);
    EXPECT_EQ(absent.get_block(u"u")->entry_count(), 0u);
}

TEST(BlockPar, IncludeCyclesAreReportedNotFollowed) {
    servlib_test::HookCapture hooks;
    servlib_test::TempFolder dir;
    provider_scope_c provider(dir.path().string());
    dir.write("self.txt", "a=1\r\n==self.txt\r\n");
    dir.write("one.txt", "one=1\r\nsub=two.txt {}\r\n");
    // ONE.txt differs from one.txt in case, so the chain is caught only if names are compared
    // without regard to case. The message keeps the spelling of the include line.
    dir.write("two.txt", "two=2\r\n==ONE.txt\r\n");
    block_par_c self;
    EXPECT_GT(self.load_resource("self.txt", false), 0u);
    EXPECT_EQ(self.par_count(), 1u);
    EXPECT_TRUE(hooks.saw("include cycle in parameter file 'self.txt'"));

    block_par_c chain;
    chain.load_resource("one.txt", false);
    ASSERT_NE(chain.get_block(u"sub"), nullptr);
    EXPECT_EQ(u16(chain.get_block(u"sub")->get_par(u"two")), u"2");
    EXPECT_EQ(chain.get_block(u"sub")->get_par(u"one"), nullptr);
    EXPECT_TRUE(hooks.saw("include cycle in parameter file 'ONE.txt'"));
}

TEST(BlockPar, DeepNestingStopsWithAReport) {
    servlib_test::HookCapture hooks;
    std::u16string text;
    for (int i = 0; i < 5000; ++i) text += u"b {\n";
    block_par_c b;
    parse(b, text);
    EXPECT_TRUE(hooks.saw("nested deeper than"));
    std::uint32_t depth = 0;
    // Each pass steps into the first sub-block, so depth counts the levels below b; the limit must
    // be reached exactly, with the blocks above it kept.
    for (const block_par_c* p = &b; p->block_count() > 0; p = p->get_block_at(0)) ++depth;
    EXPECT_EQ(depth, block_par_c::nesting_limit);
}

TEST(BlockPar, WrittenTextParsesBackToTheSameTree) {
    const std::u16string text =
        u"// header comment\r\n"
        u"\r\n"
        u"name=elf // who\r\n"
        u"lonely value\r\n"
        u"===eq\r\n"
        u"= =x\r\n"
        u"race { // races\r\n"
        u"  hp=10\r\n"
        u"  inner {\r\n"
        u"    deep=1\r\n"
        u"    // inside\r\n"
        u"  }\r\n"
        u"}\r\n";
    block_par_c first;
    parse(first, text);
    const std::u16string out = written(first);
    block_par_c second;
    parse(second, out);
    // The comparison is with the first written text and not with the source, so the writer may
    // normalise the layout but must then be stable.
    EXPECT_EQ(written(second), out);
    EXPECT_EQ(u16(second.get_par(u"name")), u"elf");
    EXPECT_EQ(u16(second.first_par_entry()->comment()), u" // who");
    EXPECT_EQ(u16(second.get_par(u"", 3)), u"==eq") << "a nameless value with '=' is written so it reads back";
    EXPECT_EQ(u16(second.get_par(u"", 4)), u"=x");
    ASSERT_NE(second.get_block(u"race"), nullptr);
    EXPECT_EQ(u16(second.get_block(u"race")->get_block(u"inner")->get_par(u"deep")), u"1");
    EXPECT_EQ(second.entry_count(), first.entry_count());
}

TEST(BlockPar, MovingEntriesBetweenBlocks) {
    block_par_c base, over;
    parse(base, u"a=1\nb=2\ns { x=1\n}\n");
    parse(over, u"b=3\nc=4\ns { y=2\n}\n");
    // b and s are replaced by removing the old entry and appending the new one at the end, so the
    // order becomes a, b=3, c, s.
    base.append_from(over, true);
    EXPECT_EQ(over.entry_count(), 0u);
    EXPECT_EQ(u16(base.get_par_name(0)), u"a");
    EXPECT_EQ(u16(base.get_par_at(1)), u"3");
    EXPECT_EQ(u16(base.get_par_name(2)), u"c");
    EXPECT_EQ(base.get_par_at(3), nullptr);
    ASSERT_EQ(base.block_count(), 1u);
    EXPECT_EQ(u16(base.get_block(u"s")->get_par(u"y")), u"2");
    EXPECT_EQ(base.get_block(u"s")->parent(), &base);

    block_par_c taker;
    parse(taker, u"old=1");
    // take_over drops what the taker had, and the moved sub-block must learn its new parent.
    taker.take_over(base);
    EXPECT_EQ(base.entry_count(), 0u);
    EXPECT_EQ(base.get_par(u"a"), nullptr);
    EXPECT_EQ(taker.get_par(u"old"), nullptr);
    EXPECT_EQ(u16(taker.get_par(u"c")), u"4");
    EXPECT_EQ(taker.get_block(u"s")->parent(), &taker);
    // y lives inside s, so it is found only when the flag lets the search go down into sub-blocks.
    EXPECT_EQ(u16(taker.find_par_deep(u"y", true)), u"2");
    EXPECT_EQ(taker.find_par_deep(u"y", false), nullptr);
}

TEST(BlockPar, StorageFolders) {
    block_par_c b;
    parse(b, u"// c\nb=2\nsub { x=1\n}\na=1\n");
    storage_folder_c folder("root");
    folder.add(new storage_str_c("stale", "x"));
    // The folder is emptied first, so stale goes. The comment line has no counterpart, which
    // leaves b, sub and a.
    b.to_storage_folder(folder, true);
    ASSERT_EQ(folder.count(), 3u);
    EXPECT_EQ(folder.find_item("stale"), nullptr);
    EXPECT_EQ(folder.get(0)->kind(), storage_kind_str);
    EXPECT_STREQ(folder.get_str("b").c_str(), "2");
    ASSERT_NE(folder.find_folder("sub"), nullptr);
    EXPECT_STREQ(folder.find_folder("sub")->get_str("x").c_str(), "1");

    storage_folder_c appended("root");
    appended.add(new storage_str_c("kept", "k"));
    // This route keeps what the folder has, stores values as wide strings and puts parameters
    // ahead of sub-blocks: kept, b, a, sub, although sub comes before a in the text.
    append_from_block_par(appended, b);
    ASSERT_EQ(appended.count(), 4u);
    EXPECT_EQ(appended.get(1)->kind(), storage_kind_wstr);
    EXPECT_STREQ(appended.get(1)->name().c_str(), "b");
    EXPECT_STREQ(appended.get(2)->name().c_str(), "a");
    EXPECT_STREQ(appended.get(3)->name().c_str(), "sub");
}

// first_block_entry and list_next_of_kind2 visit the sub-blocks in order and
// step over the parameters between and after them.
TEST(BlockPar, TheSubBlockWalkSkipsParameters) {
    const std::string text = "a=1\nfirst {\nx=1\n}\nb=2\nc=3\nsecond {\n}\nthird {\n}\nd=4\n";
    block_par_c b;
    ASSERT_GT(b.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    std::vector<std::u16string> names;
    // The walk must end with null after third, because the d=4 that follows it is not a sub-block.
    for (block_par_entry_c* e = b.first_block_entry(); e != nullptr; e = list_next_of_kind2(e))
        names.emplace_back(e->name().c_str(), e->name().length());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"second", u"third"}));
    EXPECT_EQ(list_next_of_kind2(nullptr), nullptr);

    block_par_c params_only;
    const std::string flat = "a=1\nb=2\n";
    ASSERT_GT(params_only.load_from_buffer(flat.data(), static_cast<std::uint32_t>(flat.size()), false), 0u);
    EXPECT_EQ(params_only.first_block_entry(), nullptr);
}

// A look-up kept between calls trusts a block only while its stamp holds:
// every entry added, removed or moved changes it (in both blocks of a move),
// reads and values changed in place do not, and a block made where a freed
// one lay has a number of its own.
TEST(BlockPar, TheStampMovesWithEveryAddedRemovedOrMovedEntry) {
    struct case_s {
        const char* what;
        void (*change)(block_par_c& block, block_par_c& other);
        bool block_changes;
        bool other_changes;
        bool inner_changes = false;  // the sub-block "s", while it is still there
    };
    // Entry changes count for the block that holds them and are not passed up: adding y to s
    // changes the stamp of s and not that of its parent.
    const case_s cases[] = {
        {"reads", [](block_par_c& b, block_par_c&) {
             (void)b.get_par(u"a");
             (void)b.get_block(u"s");
             (void)b.find_par_deep(u"x", true);
             (void)b.get_par_at(1);
         }, false, false},
        {"a value set in place", [](block_par_c& b, block_par_c&) { b.set_par(u"a", u"changed"); }, false, false},
        {"set_par of a new name", [](block_par_c& b, block_par_c&) { b.set_par(u"new", u"1"); }, true, false},
        {"add_par", [](block_par_c& b, block_par_c&) { b.add_par(u"a", u"2"); }, true, false},
        {"add_block", [](block_par_c& b, block_par_c&) { b.add_block(u"t"); }, true, false},
        {"remove_par", [](block_par_c& b, block_par_c&) { EXPECT_TRUE(b.remove_par(u"a")); }, true, false},
        {"remove_par of a missing name", [](block_par_c& b, block_par_c&) { EXPECT_FALSE(b.remove_par(u"zz")); }, false,
         false},
        {"remove_block", [](block_par_c& b, block_par_c&) { EXPECT_TRUE(b.remove_block(u"s")); }, true, false},
        {"a change inside a sub-block", [](block_par_c& b, block_par_c&) { b.get_block(u"s")->add_par(u"y", u"2"); },
         false, false, true},
        {"append_from", [](block_par_c& b, block_par_c& o) { b.append_from(o, false); }, true, true},
        {"append_from replacing", [](block_par_c& b, block_par_c& o) { b.append_from(o, true); }, true, true},
        {"take_over", [](block_par_c& b, block_par_c& o) { b.take_over(o); }, true, true},
        {"taken over by the other", [](block_par_c& b, block_par_c& o) { o.take_over(b); }, true, true},
        {"clear", [](block_par_c& b, block_par_c&) { b.clear(); }, true, false},
        {"a parse appended", [](block_par_c& b, block_par_c&) {
             const std::u16string more = u"c=3\n";
             b.parse_wide(more.data(), static_cast<std::uint32_t>(more.size()), false, false, false, true);
         }, true, false},
    };
    for (const case_s& c : cases) {
        block_par_c block, other;
        parse(block, u"a=1\nb=2\ns { x=1\n}\n");
        parse(other, u"a=5\nd=4\n");
        const block_par_stamp_s before = block.stamp(), other_before = other.stamp();
        // The pointers and stamps are taken before the change, since the change may remove s.
        block_par_c* inner = block.get_block(u"s");
        const block_par_stamp_s inner_before = inner->stamp();
        bp_str_t* a = block.get_par(u"a");
        c.change(block, other);
        EXPECT_EQ(block.stamp() != before, c.block_changes) << c.what;
        EXPECT_EQ(other.stamp() != other_before, c.other_changes) << c.what;
        // The stamp is a block number and a change count. The number belongs to the object and
        // stays through moves, so just the count may differ.
        EXPECT_EQ(block.stamp().block, before.block) << c.what;
        // While the stamp holds, a kept pointer is still the value of "a".
        if (!c.block_changes) EXPECT_EQ(block.get_par(u"a"), a) << c.what;
        // Some changes destroy s, so its stamp is read only if the block still answers the same
        // pointer.
        if (block.get_block(u"s") == inner) EXPECT_EQ(inner->stamp() != inner_before, c.inner_changes) << c.what;
    }

    block_par_c first, second;
    EXPECT_NE(first.stamp(), second.stamp());
    EXPECT_NE(first.stamp().block, second.stamp().block);
    block_par_stamp_s freed;
    {
        block_par_c gone;
        freed = gone.stamp();
    }
    block_par_c later;
    // later may be built at the address gone had. Both have the same change count, so the block
    // number alone tells them apart.
    EXPECT_NE(later.stamp().block, freed.block);
    EXPECT_EQ(later.stamp().changes, freed.changes);
}
