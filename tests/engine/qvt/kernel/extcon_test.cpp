/*
 * Reads text such as "material { scale = 2.5 }" into C++ structs through tables of named fields,
 * and writes such structs back as text. A set lists its fields by name and byte offset; ExtConExec
 * finds the set by name, gets a struct from CreateTarget, fills it and ends with EndLoad, or with
 * DiscardTarget when the load fails after the struct was made. The Material set nests the color
 * set twice, and the fixture registers color before it builds the Material set. The registered
 * sets are global, so they are cleared after each test.
 */
#include "engine/qvt/kernel/data/extcon.h"

#include "engine/qvt/kernel/console/console.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

struct Color {
    float r, g, b;
};

// The records reach the fields through offsetof, so this has to stay a plain standard-layout
// struct. The texture holds seven characters and the terminator.
struct Material {
    float scale;
    bool lit;
    std::int32_t layer;
    std::uint32_t flags;
    char texture[8];
    Color tint;
    Color glow;
};

// Used as the nested set of tint and glow. The offsets count from the start of a Color, not of the
// Material around it, and a channel left out becomes 1.
class ColorSet : public ExtConCommand_c {
public:
    ColorSet() : ExtConCommand_c("color") {
        const float one = 1.0f;
        AddRecord(new ExtConRecord_Float_c("r", offsetof(Color, r)), &one);
        AddRecord(new ExtConRecord_Float_c("g", offsetof(Color, g)), &one);
        AddRecord(new ExtConRecord_Float_c("b", offsetof(Color, b)), &one);
    }
};

// A set with a field of its own (pass 1) and a hidden field.
class MaterialSet : public ExtConCommand_c {
public:
    MaterialSet() : ExtConCommand_c("Material") {
        const float scale = 1.0f;
        const bool lit = true;
        const Color glow{0.5f, 0.5f, 0.5f};
        AddRecord(new ExtConRecord_Float_c("scale", offsetof(Material, scale)), &scale);
        AddRecord(new ExtConRecord_Bool_c("lit", offsetof(Material, lit)), &lit);
        // A null default means that a missing field keeps what CreateTarget put there.
        AddRecord(new ExtConRecord_Int_c("layer", offsetof(Material, layer)), nullptr);
        AddRecord(new ExtConRecord_Dword_c("flags", offsetof(Material, flags)), nullptr);
        AddRecord(new ExtConRecord_String_c("texture", offsetof(Material, texture), sizeof(Material::texture)),
                  "none");
        // With no default image, tint falls back on the color set's own defaults of 1; glow gets a
        // whole Color as its default, so its missing channels are 0.5.
        AddCommandRecord("tint", offsetof(Material, tint), "color", sizeof(Color), nullptr);
        AddCommandRecord("glow", offsetof(Material, glow), "color", sizeof(Color), &glow);
        // The pass and hidden switches apply to the records added after them, so each is set back
        // right after its record.
        SetPass(true);
        // A pass 1 field lives in the set itself, so its offset is measured from the
        // ExtConCommand_c part of this object. An offset from any other address would make the
        // load write to the wrong place.
        AddRecord(new ExtConRecord_Int_c("version", static_cast<std::uint32_t>(
                                                         reinterpret_cast<char*>(&version) -
                                                         reinterpret_cast<char*>(static_cast<ExtConCommand_c*>(this)))),
                  nullptr);
        SetPass(false);
        SetHidden(true);
        // Shares the offset of layer, but being hidden it does not show up in the written text.
        AddRecord(new ExtConRecord_Int_c("secret", offsetof(Material, layer)), nullptr);
        SetHidden(false);
    }
    void* CreateTarget() override {
        ++created;
        Material* m = new Material{};
        // A value that is neither zero nor a default, so a test can tell an untouched field from a
        // filled one.
        m->layer = -7;
        return m;
    }
    // Takes over the finished struct and frees the one from the load before. A target given by the
    // caller arrives here too and must be released from last again.
    void EndLoad() override { last.reset(static_cast<Material*>(GetTarget())); }
    void DiscardTarget(void* target) override {
        ++discarded;
        delete static_cast<Material*>(target);
    }

    std::int32_t version = 0;
    int created = 0;
    int discarded = 0;
    std::unique_ptr<Material> last;
};

class ExtConTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModuleExtCon_c::RegisterCommand(new ColorSet);
        material_ = new MaterialSet;
        ModuleExtCon_c::RegisterCommand(material_);
    }
    void TearDown() override { ModuleExtCon_c::ClearCommands(); }

    // The parser's messages go to standard output, so each run is captured, also to keep them out
    // of the test log. Captures cannot be nested: do not call this while another one is open.
    static bool Exec(const std::string& text, std::string* printed = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = ExtConExec(text.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        return ok;
    }

    MaterialSet* material_ = nullptr;
};

TEST_F(ExtConTest, FieldsDefaultsCaseAndCommas) {
    // Names match in any letter case and commas count as spaces. Fractions are cut towards zero:
    // -3.9 gives -3 and 7.9 gives 7.
    ASSERT_TRUE(Exec("material { SCALE = 2.5, layer = -3.9, flags = 7.9, version = 4,"
                     " tint = { r = 0.25 }, texture = \"wood\" }"));
    ASSERT_NE(material_->last, nullptr);
    // This reference ends with the next successful load, which frees the struct behind it.
    const Material& m = *material_->last;
    EXPECT_EQ(m.scale, 2.5f);
    EXPECT_TRUE(m.lit);  // default
    EXPECT_EQ(m.layer, -3);
    EXPECT_EQ(m.flags, 7u);
    EXPECT_STREQ(m.texture, "wood");
    EXPECT_EQ(m.tint.r, 0.25f);
    EXPECT_EQ(m.tint.g, 1.0f);  // the nested set's default
    EXPECT_EQ(m.glow.g, 0.5f);  // the composite default image
    EXPECT_EQ(material_->version, 4) << "pass 1 fields go to the set itself";

    ASSERT_TRUE(Exec("material { }"));
    EXPECT_EQ(material_->last->layer, -7) << "no default: the created value stays";
    EXPECT_STREQ(material_->last->texture, "none");
    EXPECT_EQ(material_->created, 2);
}

TEST_F(ExtConTest, ValueChecks) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A bool takes 0 or 1, also written 1.0, but not 2. Seven characters fit the texture with its
    // terminator, eight do not. An unknown field is skipped together with its value, but it must
    // have one.
    const Case cases[] = {
        {"material { lit = 2 }", false},
        {"material { lit = 1.0 }", true},
        {"material { lit = 0 }", true},
        {"material { texture = \"1234567\" }", true},
        {"material { texture = \"12345678\" }", false},
        {"material { scale = \"x\" }", false},
        {"material { unknown = 5 scale = 3 }", true},
        {"material { unknown = }", false},
        {"material { scale 3 }", false},
        {"material { 3 = 3 }", false},
        {"material scale = 3 }", false},
        {"material { scale = 3", false},
        {"nothing { }", false},
        {"{ }", false},
        {"material { texture = \"open }", false},
        // Nested fields are only parsed once the target exists.
        {"material { tint = { r = \"x\" } }", false},
        {"material { tint = { r = 1 }", false},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Exec(c.text, &out), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(out.empty()) << c.text;
        }
        // Whether the load succeeded or failed, the set must not hold on to a target, or the next
        // load would fill it instead of a new one.
        EXPECT_EQ(material_->GetTarget(), nullptr) << c.text;
    }
    // A target made for a failed load is handed back, not leaked.
    EXPECT_EQ(material_->discarded, 1);
}

TEST_F(ExtConTest, MessagesNameTheSetAndRecord) {
    std::string out;
    EXPECT_FALSE(Exec("material { lit = 2 }", &out));
    // Messages name the set as it was registered, 'Material', even though the text says
    // "material".
    EXPECT_NE(out.find("ExtConRecord 'lit': failed to load value"), std::string::npos) << out;
    EXPECT_NE(out.find("ExtConCommand_c::LoadRecords(): failed to load record while loading command 'Material' "
                       "record 'lit'"),
              std::string::npos)
        << out;
    EXPECT_FALSE(Exec("nothing { }", &out));
    EXPECT_NE(out.find("ExtConExec(): unknown command 'nothing'"), std::string::npos);
    // The semicolon is no separator, so the set finds it where a field name or the closing brace
    // should be.
    EXPECT_FALSE(Exec("material { scale = 1 ; }", &out));
    EXPECT_NE(out.find("closing '}' expected while loading command 'Material'"), std::string::npos) << out;
}

TEST_F(ExtConTest, UnknownFieldWithABraceBlockMisreadsTheRest) {
    // The "{" is taken as the unknown field's value; "a" then wants "=".
    EXPECT_FALSE(Exec("material { other = { a 1 } scale = 2 }"));
}

TEST_F(ExtConTest, NumbersAndNames) {
    // Only a small e starts an exponent: "1e-3" is one number, while "1E-3" gives the number 1 and
    // then the name "E".
    ExtConReader_c lower("1e-3", 4);
    ASSERT_TRUE(lower.Next());
    EXPECT_DOUBLE_EQ(lower.Number(), 0.001);
    const char upper_text[] = "1E-3";
    ExtConReader_c upper(upper_text, 4);
    ASSERT_TRUE(upper.Next());
    EXPECT_DOUBLE_EQ(upper.Number(), 1.0);
    ASSERT_TRUE(upper.Next());
    EXPECT_EQ(upper.Type(), ExtConReader_c::TOKEN_NAME);
    EXPECT_STREQ(upper.Name(), "E");

    // The 65-character name and the 33-digit number are over the reader's limits. Each must fail
    // with a message instead of being cut short.
    const std::string name65(65, 'n');
    testing::internal::CaptureStdout();
    ExtConReader_c too_long(name65.data(), name65.size());
    EXPECT_FALSE(too_long.Next());
    const std::string number33(33, '1');
    ExtConReader_c long_number(number33.data(), number33.size());
    EXPECT_FALSE(long_number.Next());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("name too long"), std::string::npos);
    EXPECT_NE(out.find("number too long"), std::string::npos);

    // Bytes above 0x7F and commas are skipped like spaces.
    const char mixed[] = "\xC3\xA9,,name";
    // The size leaves out the terminator, so the reader has to stop by the length it was given.
    ExtConReader_c skip(mixed, sizeof mixed - 1);
    ASSERT_TRUE(skip.Next());
    EXPECT_STREQ(skip.Name(), "name");
    EXPECT_FALSE(skip.Next());
    EXPECT_EQ(skip.Type(), ExtConReader_c::TOKEN_END);
}

TEST_F(ExtConTest, WritingBackReadsTheSameValues) {
    Material m{};
    m.scale = 0.125f;
    m.lit = false;
    m.layer = -2;
    // Above 2147483647, so it survives only if it is written and read as unsigned.
    m.flags = 4000000000u;
    std::strcpy(m.texture, "stone");
    m.tint = {0.1f, 0.2f, 0.3f};
    m.glow = {1, 2, 3};
    material_->version = 9;
    char buffer[1024];
    ExtConWriter_c writer(buffer, sizeof buffer);
    material_->WriteTop(writer, &m);
    ASSERT_FALSE(writer.Overflow());
    const std::string text(writer.Text(), writer.Length());
    // The pass 1 field comes first, then the others in the order they were added. Nested sets stay
    // on one line, and floats are short (0.1) yet read back to the same value.
    EXPECT_EQ(text,
              "Material {\n"
              "\tversion = 9\n"
              "\tscale = 0.125\n"
              "\tlit = 0\n"
              "\tlayer = -2\n"
              "\tflags = 4000000000\n"
              "\ttexture = \"stone\"\n"
              "\ttint = { r=0.1 g=0.2 b=0.3 }\n"
              "\tglow = { r=1 g=2 b=3 }\n"
              "}\n\n");
    EXPECT_EQ(material_->GetTarget(), nullptr);

    // Cleared so that the 9 checked below can only come from the text.
    material_->version = 0;
    ASSERT_TRUE(Exec(text));
    const Material& back = *material_->last;
    EXPECT_EQ(back.scale, m.scale);
    EXPECT_EQ(back.lit, m.lit);
    EXPECT_EQ(back.layer, m.layer);
    EXPECT_EQ(back.flags, m.flags);
    EXPECT_STREQ(back.texture, m.texture);
    EXPECT_EQ(back.tint.b, 0.3f);
    EXPECT_EQ(back.glow.r, 1.0f);
    EXPECT_EQ(material_->version, 9);

    // The first line takes 11 characters and the second 13, so 16 bytes run out within the second.
    // The writer then reports the overflow and keeps its length below the buffer size.
    char tiny[16];
    ExtConWriter_c small(tiny, sizeof tiny);
    material_->WriteTop(small, &m);
    EXPECT_TRUE(small.Overflow());
    EXPECT_LT(small.Length(), sizeof tiny);
}

TEST_F(ExtConTest, GivenTargetIsFilledAndKept) {
    Material mine{};
    // With a target already set, the load fills it without calling CreateTarget and leaves it set
    // afterwards.
    material_->SetTarget(&mine);
    ASSERT_TRUE(Exec("material { layer = 12 }"));
    EXPECT_EQ(mine.layer, 12);
    EXPECT_EQ(material_->created, 0);
    EXPECT_EQ(material_->GetTarget(), &mine);
    material_->last.release();  // EndLoad took the given target: not ours to free
    // The set outlives this local struct, so it must not keep pointing to it.
    material_->SetTarget(nullptr);
}

}  // namespace
