/*
 * Exercises a table of named texts: label files are read in, templates and replacement keys are
 * filled, and label tags inside texts are expanded. Label files live in a static map that the
 * fixture refills before a test; a test overrides entries, calls load, and then compares the built
 * texts with expected ones. The reader handed to load_tables parses from that map, except in the
 * one test that goes through the library's file provider. Errors reach the tests as message boxes
 * or hook texts, collected in static storage because the callbacks carry no state of their own.
 * Contents must be put in the map before load, since a later change is seen only by the next load.
 */
#include "engine/servlib/text/servlang.h"

#include "engine/servlib/maths/random.h"
#include "platform/win/report.h"
#include "tests/engine/servlib/blockpar_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace servlib;
using namespace servlib_test;

namespace {

// Label files by name, served to load_tables through its reader.
std::map<std::string, std::u16string>& files() {
    // Static because memory_reader is a free function with no fixture to reach. The map outlives a
    // test, so SetUp has to clear it.
    static std::map<std::string, std::u16string> f;
    return f;
}
// Clearing first means that a name absent from the map yields an empty block, not the contents of
// the file read before it.
void memory_reader(block_par_c& target, const char* file, std::uint32_t) {
    target.clear();
    const auto it = files().find(file);
    if (it != files().end())
        target.parse_wide(it->second.data(), static_cast<std::uint32_t>(it->second.size()), false, false, false,
                          false);
}

// The texts the library's boxes showed (the headless box reports them).
std::vector<std::string>& boxes() {
    static std::vector<std::string> b;
    return b;
}
// Collects box texts for as long as it lives. The storage is shared and the destructor sets the
// hook to null without restoring an earlier one, so two of these must not overlap.
class BoxCapture {
public:
    BoxCapture() {
        boxes().clear();
        // A silenced library shows no box at all, and the flag is global, so a test that ran
        // earlier could otherwise leave nothing to capture.
        message_boxes_silenced = false;
        platform::setReportHook([](int, const char* text, const char*, int, const char*) { boxes().emplace_back(text); });
    }
    ~BoxCapture() { platform::setReportHook(nullptr); }
    // Looks for a part of the text, because the reported text also carries a prefix and the box
    // title.
    bool saw(const std::string& part) const {
        for (const auto& t : boxes())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

// Narrows unit by unit, which is right for ASCII only. It serves the failure messages, whose
// inputs are plain ASCII.
std::string ascii(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

// Meant for labels that exist: find_text gives a null pointer for an unknown name, and tests of
// that case compare the pointer itself.
std::u16string text_of(const servlang_base_c& table, const char16_t* name) { return u16(table.find_text(name)); }

// A new table and capture are made for each test. The box capture is declared last, so it is
// destroyed first and the hook is gone before the table is.
class Labels : public ::testing::Test {
protected:
    // May be called repeatedly on the same table. Labels from earlier loads stay unless a later
    // file names them again, and some tests rely on that.
    void load(std::initializer_list<const char*> names, const char* common = "common.lng",
              const char* templates = "templates.lng") {
        str_array_c list;
        for (const char* n : names) list.add(str_template_c<char>(n));
        table.load_tables(list, common, templates, memory_reader, 0);
    }
    void SetUp() override {
        files().clear();
        // KEYED is both a template and a block of keys with the same name. The block's gold is
        // tried before the common one when a text uses that template.
        files()["templates.lng"] = u"TAG=<c=red>$</c>\nTWO=<a>$<b>$\nKEYED=<k>$\nKEYED {\n gold=G-[gold]\n}\n";
        // The key loop contains itself, so replacing it gives x[loop], then xx[loop], and so on
        // without an end of its own.
        files()["common.lng"] = u"gold=100\nname=Item #\nloop=x[loop]\n";
    }
    servlang_c table;
    BoxCapture box;
};

}  // namespace

// Upper and lower case hash differently, 11 for a and 37 for A. Both "1" and the empty name give
// 0, so a zero hash alone does not say that a name is missing.
TEST(LabelHash, GivenValues) {
    EXPECT_EQ(label_hash(u"a", 1), 11u);
    EXPECT_EQ(label_hash(u"ab", 2), 717u);
    EXPECT_EQ(label_hash(u"0", 1), 0xFFFFu);
    EXPECT_EQ(label_hash(u"1", 1), 0u);
    EXPECT_EQ(label_hash(u"A", 1), 37u);
    EXPECT_EQ(label_hash(u"_", 1), 63u);
    EXPECT_EQ(label_hash(u"", 0), 0u);
    EXPECT_EQ(u16(make_label_tag(u"x")), u"<label=x>");
}

TEST_F(Labels, TemplatesAndSlots) {
    files()["a.lng"] =
        u"t1=^TAG^Hello\n"
        u"t2=^TAG/xyz^Hello\n"
        u"t3=^TAG^a^b\n"
        u"t4=^TWO^\n"
        u"t5=^TAG\n"
        u"t6=^?^Gold: [gold]\n"
        u"t7=^TWO^x^y\n"
        u"t8=^NONE^x\n";
    load({"a.lng"});
    EXPECT_EQ(text_of(table, u"t1"), u"<c=red>Hello</c>");
    // What follows the slash in the template part is skipped, so /xyz leaves no trace in the
    // result.
    EXPECT_EQ(text_of(table, u"t2"), u"<c=red>Hello</c>");
    // TAG has one slot. The text is split at the caret, a fills the slot and the surplus b is
    // dropped.
    EXPECT_EQ(text_of(table, u"t3"), u"<c=red>a</c>");
    // Slots without a matching piece become empty, while the template's own tags remain.
    EXPECT_EQ(text_of(table, u"t4"), u"<a><b>");
    // Without a closing caret there is no template reference, so the text stays as written.
    EXPECT_EQ(text_of(table, u"t5"), u"^TAG");
    // With templates loaded, the ^?^ mark is removed and the key behind it is left unreplaced.
    // ReplacementKeys shows the opposite result for a table loaded without templates.
    EXPECT_EQ(text_of(table, u"t6"), u"Gold: [gold]");
    EXPECT_EQ(text_of(table, u"t7"), u"<a>x<b>y");
    // An unknown template leaves the whole text unchanged, carets included.
    EXPECT_EQ(text_of(table, u"t8"), u"^NONE^x");
    EXPECT_EQ(u16(table.find_raw_text(u"t1")), u"^TAG^Hello");
}

TEST_F(Labels, TemplateSyntaxErrorsGoToTheBox) {
    files()["templates.lng"] = u"B=<b> $\nBAD=<b>>$\n";
    files()["a.lng"] = u"x=^B^p\ny=^BAD^q\n";
    load({"a.lng"});
    EXPECT_EQ(text_of(table, u"x"), u"<b>p");
    // The message ends in two spaces: one belongs to its wording, the other is the offending
    // character from the template. That character is dropped from the built text, which is <b>p.
    EXPECT_TRUE(box.saw("bug in lng template <B>: unknown char found:  "));
    EXPECT_EQ(text_of(table, u"y"), u"<b>>q");
    // Counted from 0, the second > is at 3 and the slot at 4, and the message gives 4. Unlike the
    // stray space above, the extra > stays in the result.
    EXPECT_TRUE(box.saw("bad syntax in template <b>>$ (index 4)"));
}

TEST_F(Labels, ReplacementKeys) {
    files()["a.lng"] =
        u"item_12=[name]\n"
        u"item=[name]\n"
        u"upper=[Gold]\n"
        u"missing=a [zzz] b\n"
        u"broken=a [b\n"
        u"keyed=^KEYED^[gold] [name]\n"
        u"first=#[gold]\n";
    files()["templates.lng"] = u"KEYED=<k>$\nKEYED {\n gold=G\n}\n";
    // The missing key and the unclosed bracket are looked for among the hook texts, not among the
    // boxes, so a second capture is needed beside the fixture's.
    HookCapture hooks;
    load({"a.lng"});
    // The # in the replacement Item # takes the digits of the label's own name: item_12 gives 12.
    // The label item has no digits, so there the # vanishes and a trailing space is left.
    EXPECT_EQ(text_of(table, u"item_12"), u"Item 12");
    EXPECT_EQ(text_of(table, u"item"), u"Item ");
    // The key is written Gold and the entry gold, so keys are found regardless of case.
    EXPECT_EQ(text_of(table, u"upper"), u"100");
    // An unknown key stays visible in braces instead of brackets, and the text around it is kept.
    EXPECT_EQ(text_of(table, u"missing"), u"a {zzz} b");
    EXPECT_TRUE(hooks.saw("replacement [zzz] not found for label [missing]"));
    EXPECT_EQ(text_of(table, u"broken"), u"a [b");
    EXPECT_TRUE(hooks.saw("incorrect label: broken"));
    EXPECT_EQ(text_of(table, u"keyed"), u"<k>G Item ") << "after a miss in the key block, the common block serves";
    EXPECT_EQ(text_of(table, u"first"), u"100");

    // Without templates, ^?^ is ordinary text and its key is replaced.
    servlang_c plain;
    files()["b.lng"] = u"g=^?^Gold: [gold]\n";
    str_array_c list;
    list.add(str_template_c<char>("b.lng"));
    plain.load_tables(list, "common.lng", "", memory_reader, 0);
    EXPECT_EQ(text_of(plain, u"g"), u"^?^Gold: 100");
}

TEST_F(Labels, LoopingKeysAndTagsStop) {
    // The label k meets the self-referring key from SetUp, while ta and tb refer to each other
    // through tags. These are two separate ways to loop, each with its own message.
    files()["a.lng"] = u"k=[loop]\nta=<label=tb>\ntb=<label=ta>\n";
    // Keeps what the load prints while it reports the loop out of the test's output.
    testing::internal::CaptureStdout();
    load({"a.lng"});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(box.saw("replacement keys loop in label k at [loop]"));
    lang_str_t text(u"<label=ta>");
    // True although the expansion was cut off, because at least one tag had been replaced by then.
    EXPECT_TRUE(table.expand_labels(text));
    EXPECT_TRUE(box.saw("label references loop at <label="));
}

// A tag whose label builds text holding the same tag, with a key that loops
// inside: the nested steps share one budget, so the expansion ends after at
// most replacement_limit replacements in all, reported once.
TEST_F(Labels, NestedTagAndKeyLoopsShareOneBudget) {
    // This key is replaced by itself, so the text does not grow and a length limit alone would not
    // end the loop. The count of replacements has to.
    files()["common.lng"] = u"k=[k]\n";
    files()["a.lng"] = u"x=<label=,x>[k]\n";
    load({"a.lng"});
    // Drops the reports raised while loading, so that the count below belongs to expand_labels
    // alone.
    boxes().clear();
    lang_str_t text(u"<label=x><label=x><label=x>");
    table.expand_labels(text);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(box.saw("replacement keys loop in label x at [k]"));
    EXPECT_LE(text.length(), servlang_base_c::text_limit);
    // A direct build_text call begins with a budget of its own, so it may report once more.
    boxes().clear();
    lang_str_t built;
    table.build_text(built, lang_str_t(u""), lang_str_t(u"<label=,x><label=,x>"), true);
    EXPECT_EQ(boxes().size(), 1u);

    // The budget itself: replacements and characters moved.
    servlang_base_c::expansion_budget_s budget;
    for (std::uint32_t i = 0; i < servlang_base_c::replacement_limit; ++i) ASSERT_TRUE(budget.take(1));
    EXPECT_FALSE(budget.take(1));
    servlang_base_c::expansion_budget_s moved;
    // One move longer than the text limit is refused at once. Moves also add up: sixteen
    // full-length ones are accepted, and then a single further character is too much.
    EXPECT_FALSE(moved.take(servlang_base_c::text_limit + 1));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(moved.take(servlang_base_c::text_limit));
    EXPECT_FALSE(moved.take(1));
    EXPECT_TRUE(moved.report_once());
    EXPECT_FALSE(moved.report_once());
}

TEST_F(Labels, FilesReplaceContinueAndReportDuplicates) {
    // The repeated name directly after the first continues it, so the built text is AB, while the
    // raw text holds only the first piece.
    files()["a.lng"] = u"one=A\none=B\ntwo=first\nkeep=kept\n";
    // Here two replaces the text from a.lng. The second three does not follow the first directly,
    // as three2 stands between them, so it is reported as a duplicate and not taken as a
    // continuation.
    files()["b.lng"] = u"two=second\nthree=x\nthree2=y\nthree=z\n";
    load({"a.lng", "b.lng"});
    EXPECT_EQ(text_of(table, u"one"), u"AB");
    EXPECT_EQ(u16(table.find_raw_text(u"one")), u"A");
    EXPECT_EQ(text_of(table, u"two"), u"second");
    EXPECT_EQ(text_of(table, u"keep"), u"kept");
    EXPECT_TRUE(box.saw("duplicate label hash found: three"));

    files()["c.lng"] = u"one=again\n";
    load({"c.lng"});
    EXPECT_EQ(text_of(table, u"one"), u"again");
    EXPECT_EQ(text_of(table, u"keep"), u"kept") << "labels no later file names stay across loads";
    EXPECT_EQ(table.find_text(u""), nullptr);
}

TEST_F(Labels, TheLabelsSerialChangesWithEveryChangeOfTheLabelsOnly) {
    files()["a.lng"] = u"one=A\n";
    std::uint32_t seen = table.labels_serial();
    struct step_s {
        const char* what;
        std::function<void()> step;
        bool changes;
    };
    // The order matters: two must be unknown at the first set, present at the second and still
    // there for the removal. The last step loads the same contents again and must change the
    // serial all the same.
    const step_s steps[] = {
        {"load", [&] { load({"a.lng"}); }, true},
        {"find", [&] { (void)table.find_text(u"one"); }, false},
        {"find a missing label", [&] { (void)table.find_label(u"none"); }, false},
        {"expand", [&] {
             lang_str_t t(u"<label=one>");
             table.expand_labels(t);
         }, false},
        {"set a new label", [&] { table.set_label(nullptr, u"two", lang_str_t(u"2")); }, true},
        {"set an existing label", [&] { table.set_label(nullptr, u"two", lang_str_t(u"3")); }, true},
        {"remove", [&] { table.remove_label(u"two"); }, true},
        {"load again", [&] { load({"a.lng"}); }, true},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        // Compared with the serial after the previous step, not with the first one, so each step
        // is judged by itself.
        EXPECT_EQ(table.labels_serial() != seen, s.changes);
        seen = table.labels_serial();
    }
    // A table made later never shows a serial another table has had.
    const servlang_base_c other;
    EXPECT_NE(other.labels_serial(), seen);
}

// A tag's name is read up to the tag's end or to a NUL inside it; an empty
// name finds nothing. Tags left in place do not stop later ones.
TEST_F(Labels, TagNamesEndAtTheTagsEndOrANul) {
    files()["a.lng"] = u"hero=Brann\nh=short\n";
    load({"a.lng"});
    struct case_s {
        std::u16string in;
        std::u16string out;
        bool replaced;
    };
    // Inputs holding a NUL state their length, since a plain literal would be cut there: 7 for
    // <label=, 4 for hero, 1 for the NUL, 3 for xyz and 1 for > make 16. A digit directly after \0
    // would be read as part of the escape.
    const case_s cases[] = {
        {u"<label=hero>", u"Brann", true},
        {std::u16string(u"<label=hero\0xyz>", 16), u"Brann", true},
        {std::u16string(u"<label=h\0ero>", 13), u"short", true},
        {std::u16string(u"<label=\0hero>", 13), std::u16string(u"<label=\0hero>", 13), false},
        {u"<label=>", u"<label=>", false},
        {u"<label=her>", u"<label=her>", false},
        {u"<label=heroes>", u"<label=heroes>", false},
        {u"<label=x><label=hero>.", u"<label=x>Brann.", true},
    };
    for (const case_s& c : cases) {
        // The case number comes from the address of c, so the loop has to bind by reference; a
        // copy would make the subtraction meaningless.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        lang_str_t text(c.in.data(), static_cast<std::uint32_t>(c.in.size()));
        EXPECT_EQ(table.expand_labels(text), c.replaced);
        EXPECT_EQ(std::u16string(text.c_str(), text.length()), c.out);
    }
}

TEST_F(Labels, TagsBuildTextAndAccessors) {
    // A tag may name a template before the label, separated by a comma: TAG,hero puts the text of
    // hero into the slot of TAG.
    files()["a.lng"] = u"hero=Brann\nhi=Hello <label=hero>!\nbold=<label=TAG,hero>\n";
    load({"a.lng"});
    lang_str_t text(u"<label=hi> and <label=nobody>");
    // True as soon as one tag was replaced, even though the unknown one stays in the text.
    EXPECT_TRUE(table.expand_labels(text));
    EXPECT_EQ(u16(text), u"Hello Brann! and <label=nobody>");
    lang_str_t unknown(u"<label=nobody>");
    EXPECT_FALSE(table.expand_labels(unknown));
    EXPECT_EQ(u16(unknown), u"<label=nobody>");
    lang_str_t bold(u"<label=bold>");
    table.expand_labels(bold);
    EXPECT_EQ(u16(bold), u"<c=red>Brann</c>");

    lang_str_t out;
    // With the last argument false, the second text is a label's name, and an unknown name appears
    // in braces. With true it is the text itself, and tags inside it are expanded.
    table.build_text(out, lang_str_t(), lang_str_t(u"nobody"), false);
    EXPECT_EQ(u16(out), u"{nobody}");
    table.build_text(out, lang_str_t(u"TAG"), lang_str_t(u"hero"), false);
    EXPECT_EQ(u16(out), u"<c=red>Brann</c>");
    table.build_text(out, lang_str_t(u"TAG"), lang_str_t(u"x <label=hero>"), true);
    EXPECT_EQ(u16(out), u"<c=red>x Brann</c>");

    table.get_label(out, u"nobody");
    // The variable still held the text of the previous build, so this shows that a miss empties
    // the output.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(box.saw("Label not found: nobody"));
    table.get_label(out, u"hero");
    EXPECT_EQ(u16(out), u"Brann");

    table.set_label(nullptr, u"hero", lang_str_t(u"^TAG^Ulm"));
    EXPECT_EQ(text_of(table, u"hero"), u"<c=red>Ulm</c>");
    EXPECT_EQ(u16(table.find_raw_text(u"hero")), u"^TAG^Ulm");
    // A label can carry a function that supplies its text. The stored text with its unknown key
    // then has no part in the result.
    table.set_label([](lang_str_t& o, const lang_str_t&) {
        o = u"fn";
        return true;
    }, u"new", lang_str_t(u"[unknown]"));
    EXPECT_EQ(text_of(table, u"new"), u"fn");
    table.remove_label(u"new");
    EXPECT_EQ(table.find_text(u"new"), nullptr);
}

// A prepared template text builds what the table's build_text builds, for
// every kind of template text: plain templates, leading parameters, the '/'
// form, key blocks, '#' digits, unknown templates, final texts, literals
// with tags and '^' inside the label's text.
TEST_F(Labels, PreparedTemplatesBuildWhatBuildTextBuilds) {
    // Appends, so TAG, TWO and KEYED from SetUp remain usable. In the HASH case, [n] of num_7 is
    // found in the HASH block as no#, and the # takes the 7 from the label's name, giving no7.
    files()["templates.lng"] += u"THREE=<x>$<y>$<z>$\nHASH=<h>$\nHASH {\n n=no#\n}\n";
    files()["a.lng"] =
        u"hero=Brann\nhi=Hello <label=hero>!\nkeyed=[gold] of [name]\ncarets=a^b^c\nitem_12=[name]\nplain=Bare\n"
        u"num_7=^?^[n]\n";
    load({"a.lng"});
    struct case_s {
        const char16_t* spec;
        const char16_t* name;
        bool literal;
        const char16_t* expected;
    };
    // Parameters in the spec fill slots from the left, and the label's pieces take the rest. An
    // empty parameter still uses up a slot: THREE^ leaves x empty and moves a and b to y and z,
    // while THREE alone puts a, b and c there.
    const case_s cases[] = {
        {u"TAG", u"hero", false, u"<c=red>Brann</c>"},
        {u"TAG", u"nobody", false, u"{nobody}"},
        {u"TWO^lead", u"hero", false, u"<a>lead<b>Brann"},
        {u"TWO^one^two", u"hero", false, u"<a>one<b>two"},
        {u"TWO^one^", u"hero", false, u"<a>one<b>"},
        {u"TWO/skipped", u"carets", false, u"<a>a<b>b"},
        {u"TWO/skip^p", u"hero", false, u"<a>p<b>Brann"},
        {u"THREE", u"carets", false, u"<x>a<y>b<z>c"},
        {u"THREE^", u"carets", false, u"<x><y>a<z>b"},
        {u"KEYED", u"keyed", false, u"<k>100 of Item "},
        {u"KEYED", u"[name]!", true, u"<k>Item !"},
        {u"HASH", u"num_7", false, u"<h>no7"},
        {u"TAG", u"item_12", false, u"<c=red>Item 12</c>"},
        {u"NONE", u"hero", false, u"^NONE^Brann"},
        {u"?", u"keyed", false, u"100 of Item "},
        {u"TAG", u"x <label=hero>", true, u"<c=red>x Brann</c>"},
        {u"TWO^<label=hero>", u"y", true, u"<a>Brann<b>y"},
        {u"TAG", u"a^b [gold]", true, u"<c=red>a</c>"},
    };
    for (const case_s& c : cases) {
        const lang_str_t spec(c.spec);
        const lang_str_t name(c.name);
        lang_str_t direct;
        table.build_text(direct, spec, name, c.literal);
        const servlang_prepared_c prepared(table, spec);
        // Starts with old contents, so a build that appended instead of replacing would fail.
        lang_str_t built(u"left over");
        prepared.build_text(built, name, c.literal);
        EXPECT_EQ(u16(built), u16(direct)) << ascii(c.spec) << " / " << ascii(c.name);
        EXPECT_EQ(u16(built), std::u16string(c.expected)) << ascii(c.spec) << " / " << ascii(c.name);
    }
    // True for a spec whose template exists, false for an unknown one.
    EXPECT_TRUE(servlang_prepared_c(table, lang_str_t(u"TWO^x")).framed());
    EXPECT_FALSE(servlang_prepared_c(table, lang_str_t(u"NONE")).framed());
}

// A template changed after preparing shows in the texts built since.
TEST_F(Labels, APreparedTemplateFollowsTheTemplatesBlock) {
    files()["a.lng"] = u"hero=Brann\n";
    load({"a.lng"});
    const servlang_prepared_c prepared(table, lang_str_t(u"TAG"));
    table.templates_block().set_par(u"TAG", u"<b>$</b>");
    lang_str_t out;
    prepared.build_text(out, lang_str_t(u"hero"), false);
    EXPECT_EQ(u16(out), u"<b>Brann</b>");
    files()["templates.lng"] = u"TAG=<i>$</i>\n";
    // Prepared while the old template was still in the table. The load after it replaces the
    // template, and the prepared object must build with the new one.
    const servlang_prepared_c before_load(table, lang_str_t(u"TAG"));
    load({"a.lng"});
    before_load.build_text(out, lang_str_t(u"hero"), false);
    EXPECT_EQ(u16(out), u"<i>Brann</i>");
}

// A template with a syntax error reports it when prepared, not per text.
TEST_F(Labels, APreparedTemplateReportsItsErrorsOnce) {
    files()["templates.lng"] = u"B=<b> $\n";
    files()["a.lng"] = u"p=P\nq=Q\n";
    load({"a.lng"});
    // Leaves only the report made by the preparation itself for the check below.
    boxes().clear();
    const servlang_prepared_c prepared(table, lang_str_t(u"B"));
    EXPECT_TRUE(box.saw("bug in lng template <B>: unknown char found:  "));
    boxes().clear();
    lang_str_t out;
    prepared.build_text(out, lang_str_t(u"p"), false);
    EXPECT_EQ(u16(out), u"<b>P");
    prepared.build_text(out, lang_str_t(u"q"), false);
    EXPECT_EQ(u16(out), u"<b>Q");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Labels, TheLibraryReaderGoesThroughTheFileProvider) {
    TempFolder dir;
    // Declared after the folder, so the provider is gone before the folder it points into.
    provider_scope_c provider(dir.path().string());
    // One file is written as UTF-16LE and the other as 8-bit text, so the reader has to cope with
    // both.
    dir.write("labels.lng", utf16le(u"hello=Hi [gold]\n", true));
    dir.write("common.lng", "gold=7\n");
    str_array_c list;
    list.add(str_template_c<char>("labels.lng"));
    // A listed file that does not exist must not keep the others from loading.
    list.add(str_template_c<char>("absent.lng"));
    servlang_c own;
    own.load_tables(list, "common.lng", "", servlang_base_c::read_table_file, 0);
    EXPECT_EQ(text_of(own, u"hello"), u"Hi 7");
}

// The label index against a plain ordered map from hash to (name, text):
// thousands of seeded sets, removals, re-insertions and file loads.
TEST_F(Labels, SeededChangesAgreeWithAPlainModel) {
    std::vector<std::u16string> names;
    // Sixty distinct names from a letter and a digit: index 27 gives label_b1, the last index 59
    // gives label_h2.
    for (int i = 0; i < 60; ++i) names.push_back(u"label_" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                                 std::u16string(1, static_cast<char16_t>(u'0' + i / 26)));
    struct model_label_s {
        std::u16string name, text;
    };
    // Keyed by hash as in the table, so two names with the same hash would share one record in
    // both.
    std::map<std::uint32_t, model_label_s> model;
    auto hash_of = [](const std::u16string& name) {
        return label_hash(name.c_str(), static_cast<std::uint32_t>(name.size()));
    };
    // A fixed seed, so a failing step number can be reached again by running the test once more.
    crt_random_c rng(57);
    for (int step = 0; step < 4000; ++step) {
        const std::u16string& name = names[static_cast<std::size_t>(rng.next()) % names.size()];
        const std::u16string text = u"text " + std::u16string(1, static_cast<char16_t>(0x410 + step % 32)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + step % 26));
        // Four of the eight values set a label, three remove one and one loads a file, so the
        // table keeps both present and absent names.
        const int op = rng.next() % 8;
        if (op < 4) {
            table.set_label(nullptr, name.c_str(), lang_str_t(text.c_str()));
            auto [it, added] = model.try_emplace(hash_of(name), model_label_s{name, text});
            if (!added) it->second.text = text;  // the record keeps its first name
        } else if (op < 7) {
            table.remove_label(name.c_str());
            model.erase(hash_of(name));
        } else {  // a file names a few labels again: each is replaced whole
            std::u16string file;
            for (int i = rng.next() % 8; i > 0; --i) {
                const std::u16string& n = names[static_cast<std::size_t>(rng.next()) % names.size()];
                // A name repeated inside one file would be joined to the first or reported as a
                // duplicate, which the model does not imitate.
                if (file.find(n + u"=") != std::u16string::npos) continue;
                file += n + u"=" + text + u"\r\n";
                // Unlike set_label on an existing record, a load also replaces the stored name, so
                // the whole entry is overwritten.
                model[hash_of(n)] = model_label_s{n, text};
            }
            // The file can be empty when no name was drawn, and such a load must leave the labels
            // as they were.
            files()["labels.lng"] = file;
            load({"labels.lng"}, "", "");
        }
        ASSERT_EQ(table.label_count(), model.size()) << "step " << step;
        for (const auto& n : names) {
            const servlang_label_s* label = table.find_label(n.c_str());
            const auto it = model.find(hash_of(n));
            // Has to stop the test on failure, because the lines below use both the label and the
            // iterator.
            ASSERT_EQ(label != nullptr, it != model.end()) << "step " << step;
            if (label == nullptr) continue;
            EXPECT_EQ(label->hash, it->first);
            EXPECT_EQ(std::u16string(label->name.c_str(), label->name.length()), it->second.name);
            EXPECT_EQ(std::u16string(label->text.c_str(), label->text.length()), it->second.text);
        }
    }
}
