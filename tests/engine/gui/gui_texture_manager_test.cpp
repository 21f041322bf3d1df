// The interface texture registry on the sample sheet and on folders the
// tests write: natural sizes, pieces, masks, the glyph table, the empty
// registry, foreign sheets and damaged entries.
#include "engine/gui/gui_texture_manager.h"
#include "tests/engine/gui/gui_registry_fixture.h"

#include <cstring>

namespace gui_registry_test {

using gui_test::RegistryFolder;

// Tests that read files build a RegistryFolder, call start_files() and then the static start(),
// which publishes the registry through the global gui_texture_manager. The log capture collects
// the records that the warning counts read.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { zv::setLogLevel(zv::LOG_DEBUG, nullptr); }
    testing_support::LogCapture log;
};

TEST_F(RegistryTest, TheSampleSheetAnswersSizesAndPieces) {
    RegistryFolder folder;
    folder.copy_sample();
    ASSERT_TRUE(folder.start_files());
    gui_texture_manager_c::start(false);
    ASSERT_NE(gui_texture_manager, nullptr);
    gui_texture_manager_c& r = *gui_texture_manager;

    // Width and height are expected even where found is false: flat.png has no width but still
    // reports its height of 10.
    struct case_s {
        const char* name;
        bool found;
        std::int32_t w, h;
    };
    for (const case_s& c : {case_s{"btn_ok.png", true, 64, 32}, {"BTN_OK.PNG", true, 64, 32},
                            {"half.png", true, 128, 64}, {"flat.png", false, 0, 10}, {"twice.png", true, 64, 32},
                            {"absent.png", false, 0, 0}, {"", false, 0, 0}}) {
        // Starting from -1 shows that a miss writes both outputs; a lookup that left them alone
        // would fail the zeros of absent.png.
        std::int32_t w = -1, h = -1;
        EXPECT_EQ(r.find_texture(c.name, w, h), c.found) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }

    // Index 1 is the second piece: it starts at texel 32 of the page and halfway across the image.
    // Index 2 is one past the end and gives null.
    gui_picture_piece_s* second = r.get_piece("twice.png", 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->in_tex_pos[0], 32);
    EXPECT_EQ(second->geom_pos[0], 0.5f);
    EXPECT_EQ(r.get_piece("twice.png", 0)->in_tex_pos[0], 0);
    EXPECT_EQ(r.get_piece("twice.png", 2), nullptr);
    EXPECT_TRUE(second->mask.empty());  // its range lies outside the mask file

    gui_picture_piece_s* corner = r.get_piece("corner.png", 0);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->mask, (std::vector<std::uint8_t>{0x80, 0x80}));
    EXPECT_EQ(corner->texture_size[0], 64);
    EXPECT_EQ(corner->texture_index, 0);
    EXPECT_EQ(corner->in_tex_pos[1], 32);
    const gui_picture_piece_s* button = r.get_piece("Btn_OK.png", 0);
    ASSERT_NE(button, nullptr);
    // One bit per texel: the button's 64 x 32 texels make 2048 bits, which is 256 bytes, all set
    // because no texel is transparent.
    EXPECT_EQ(button->mask, std::vector<std::uint8_t>(256, 0xFF));

    ASSERT_NE(r.slots().at(0), nullptr);
    EXPECT_EQ(r.slots().at(0)->tex_width(), 64);
    EXPECT_EQ(r.slots().at(0)->priority(), 0u);  // nothing drawn yet: no user

    // The table keeps a reference; a lookup adds one for its caller.
    gui_picture_piece_list_c* list = r.lookup_pieces("twice.png");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->refs(), 2);
    // find_pieces hands out the pointer without adding a reference, so the single release below
    // brings the count from 2 back to 1.
    EXPECT_EQ(r.find_pieces("TWICE.png"), list);
    list->release();
    EXPECT_EQ(list->refs(), 1);
}

// The bits run on row after row without padding, highest bit first. Nine texels need two bytes:
// texel 0 is bit 7 of the first byte and texel 8 is bit 7 of the second, hence 0x80, 0x80.
TEST_F(RegistryTest, BuildMaskSetsOneBitPerOpaqueTexel) {
    // 3 x 3, rows 16 bytes apart, opaque only at the first and last texel.
    std::uint8_t texels[3 * 16] = {};
    // Alpha is the fourth byte of a texel. A value of 1 already counts as opaque, so the test is
    // for non-zero alpha and not for a threshold in the middle.
    texels[3] = 1;
    texels[2 * 16 + 2 * 4 + 3] = 255;
    texels[1 * 16 + 12 + 3] = 255;  // beyond the row's width: not read
    gui_picture_piece_s piece;
    piece.build_mask(3, 3, texels, 16);
    EXPECT_EQ(piece.mask, (std::vector<std::uint8_t>{0x80, 0x80}));
    // The same piece is reused so that a zero width has to clear the mask left by the call before
    // it.
    piece.build_mask(0, 3, texels, 16);
    EXPECT_TRUE(piece.mask.empty());
}

TEST_F(RegistryTest, AShortGlyphFileFillsOnlyItsOwnBytes) {
    RegistryFolder folder;
    folder.write("glyphs.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10));
    ASSERT_TRUE(folder.start_files());
    // The table is a global, so it is filled with 0xAA first. The zeros expected after the tenth
    // byte can then only come from start().
    std::memset(gui_glyph_classes, 0xAA, sizeof gui_glyph_classes);
    gui_texture_manager_c::start(false);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gui_glyph_classes[i], i + 1);
    int nonzero = 0;
    for (int i = 10; i < 8192; ++i) nonzero += gui_glyph_classes[i] != 0;
    EXPECT_EQ(nonzero, 0);
}

TEST_F(RegistryTest, WithoutTheFileTheRegistryIsEmptyAndSilent) {
    RegistryFolder folder;
    folder.write("unrelated.txt", "x");
    ASSERT_TRUE(folder.start_files());
    // Only what start() and the lookup log is of interest, so the records of start_files() are
    // dropped.
    log.records.clear();
    gui_texture_manager_c::start(false);
    ASSERT_NE(gui_texture_manager, nullptr);
    std::int32_t w = 1, h = 1;
    EXPECT_FALSE(gui_texture_manager->find_texture("btn_ok.png", w, h));
    EXPECT_EQ(gui_texture_manager->slots().size(), 0);
    for (const auto& rec : log.records) EXPECT_NE(rec.channel, u"QXE") << std::string(rec.text.begin(), rec.text.end());
    // stop() also clears the global pointer, so it has to be tested or fetched again after this
    // call.
    gui_texture_manager_c::stop();
    EXPECT_EQ(gui_texture_manager, nullptr);
}

TEST_F(RegistryTest, DamagedEntriesGetSoundAnswers) {
    RegistryFolder folder;
    // TEX1 has a mask file, TEX2 none: TEX2's pieces must not see TEX1's
    // bytes. A block without a number is no sheet; a piece without geom_size
    // has no natural size.
    folder.write("TEX1.msk", std::string("\xF0\x0F", 2));
    // Both p pieces ask for the same mask range, offset 0 and 2 bytes, which is exactly what
    // TEX1.msk holds. Piece r has no filename, and start() must get past it to the blocks that
    // follow.
    folder.write("itextures.dat",
                 "TEX1 {\ntexture_size=8,8\np {\nfilename=one.png\nin_tex_size=4,4\ngeom_size=1,1\nmask=0,2\n}\n}\n"
                 "TEX2 {\np {\nfilename=two.png\nin_tex_size=4,4\ngeom_size=1,1\nmask=0,2\n}\n"
                 "q {\nfilename=nogeom.png\nin_tex_size=4,4\n}\n"
                 "r {\nin_tex_size=4,4\n}\n}\n"
                 "TEXT {\np {\nfilename=lost.png\nin_tex_size=4,4\n}\n}\n");
    ASSERT_TRUE(folder.start_files());
    gui_texture_manager_c::start(false);
    gui_texture_manager_c& r = *gui_texture_manager;
    EXPECT_EQ(r.get_piece("one.png", 0)->mask, (std::vector<std::uint8_t>{0xF0, 0x0F}));
    EXPECT_TRUE(r.get_piece("two.png", 0)->mask.empty());
    // The index is the number in the sheet's name less one, so TEX2 gives 1 and TEX1 gives slot 0.
    EXPECT_EQ(r.get_piece("two.png", 0)->texture_index, 1);
    EXPECT_EQ(r.get_piece("lost.png", 0), nullptr);
    EXPECT_EQ(r.slots().at(0), nullptr);  // no TEX1.png
    // Cleared after start() so that the count below covers the two lookups of nogeom.png alone.
    log.records.clear();
    std::int32_t w = 7, h = 7;
    EXPECT_FALSE(r.find_texture("nogeom.png", w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(r.find_texture("nogeom.png", w, h));
    int warnings = 0;
    for (const auto& rec : log.records)
        warnings += rec.level == zv::LOG_WARNING && rec.text.find(u"nogeom.png") != std::u16string::npos;
    EXPECT_EQ(warnings, 1);  // once per image
}

TEST_F(RegistryTest, FloatPairsSplitAtTheFirstDelimiter) {
    struct case_s {
        const char16_t* text;
        const char16_t* delimiters;
        float first, second;
    };
    // Each part must be a number as a whole: "1.2.3" gives 0, not 1.2. In "3;4,5" the split is at
    // the semicolon, which leaves "4,5" as the second part, and that is no number either. Null
    // text gives two zeros.
    for (const case_s& c : {case_s{u"1.5,-2.25", u",", 1.5f, -2.25f}, {u"3;4,5", u";,", 3.0f, 0.0f},
                            {u"0.5", u",", 0.5f, 0.0f}, {u"1.2.3,4", u",", 0.0f, 4.0f},
                            {u"x,7", u",", 0.0f, 7.0f}, {u",", u",", 0.0f, 0.0f}, {nullptr, u",", 0.0f, 0.0f}}) {
        // The 9s show that both outputs are written in every case, even when a part is missing or
        // cannot be read.
        float a = 9.0f, b = 9.0f;
        parse_float_pair_w(c.text, a, b, c.delimiters);
        EXPECT_FLOAT_EQ(a, c.first);
        EXPECT_FLOAT_EQ(b, c.second);
    }
}

TEST_F(RegistryTest, APieceBlockBecomesOnePieceOfTheList) {
    servlib::block_par_c block;
    const std::u16string text = u"in_tex_pos=3,4\nin_tex_size=8,2\ngeom_pos=0.5,-1\nmask=1,2\n";
    block.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    const std::uint8_t masks[] = {0x11, 0x22, 0x33, 0x44};
    auto* list = new gui_picture_piece_list_c;
    // The last three arguments are not read from the block: 64 and 32 become the piece's
    // texture_size and 5 its texture_index.
    list->add_piece_from_block(masks, sizeof masks, block, 64, 32, 5);
    ASSERT_EQ(list->count(), 1);
    const gui_picture_piece_s& p = *list->at(0);
    EXPECT_EQ(p.in_tex_pos[0], 3);
    EXPECT_EQ(p.in_tex_pos[1], 4);
    EXPECT_EQ(p.in_tex_size[0], 8);
    EXPECT_EQ(p.in_tex_size[1], 2);
    EXPECT_FLOAT_EQ(p.geom_pos[0], 0.5f);
    EXPECT_FLOAT_EQ(p.geom_pos[1], -1.0f);
    EXPECT_FLOAT_EQ(p.geom_size[0], 0.0f);  // missing key: zeros
    EXPECT_EQ(p.texture_size[0], 64);
    EXPECT_EQ(p.texture_size[1], 32);
    EXPECT_EQ(p.texture_index, 5);
    // The mask key is an offset and a count: 1,2 takes bytes 1 and 2 of the four, 0x22 and 0x33.
    EXPECT_EQ(p.mask, (std::vector<std::uint8_t>{0x22, 0x33}));
    // A range past the mask bytes stores none.
    servlib::block_par_c outside;
    // Offset 3 with 2 bytes would end at 5, one past the four there are. The range is dropped as a
    // whole and not cut to the one byte that exists, but the piece itself is still added.
    const std::u16string far = u"mask=3,2\n";
    outside.parse_wide(far.c_str(), static_cast<std::uint32_t>(far.size()), false, false, false, false);
    list->add_piece_from_block(masks, sizeof masks, outside, 64, 32, 5);
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->at(1)->mask.empty());
    // The list is reference counted, so it is given up with release() and not with delete. The
    // reference p points into it and must not be used afterwards.
    list->release();
}

TEST_F(RegistryTest, TheEditorFormKeepsTheParsedFile) {
    RegistryFolder folder;
    folder.copy_sample();
    ASSERT_TRUE(folder.start_files());
    // With true, start() publishes the derived editor registry through the same global pointer. It
    // answers lookups like the plain one and also gives access to the parsed blocks through
    // block().
    gui_texture_manager_c::start(true);
    auto* editor = dynamic_cast<gui_texture_manager_edt_c*>(gui_texture_manager);
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(editor->block().get_block(u"TEX1"), nullptr);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(editor->find_texture("btn_ok.png", w, h));
}

TEST_F(RegistryTest, NamesTheTableCannotEnterKeepTheirListsAlive) {
    // A local registry that reads no files, so each name in its table comes from the loop below.
    gui_texture_manager_c registry;
    log.records.clear();
    gui_picture_piece_list_c* refused = nullptr;
    for (int i = 0; i < 8192 && refused == nullptr; ++i) {
        const std::string name = "image_" + std::to_string(i) + ".png";
        gui_picture_piece_list_c* list = registry.acquire_pieces(name.c_str());
        // acquire_pieces returns a usable list even when the table did not take the name; only a
        // lookup that finds nothing reveals the refusal. The loop ends at the first such name.
        if (registry.find_pieces(name.c_str()) == nullptr) {
            refused = list;  // kept: the caller's reference and the registry's
            EXPECT_EQ(list->refs(), 2);
            // The piece is a marker, read back after the caller's reference is gone. Without the
            // registry's own reference the list would already be destroyed by then.
            auto piece = std::make_unique<gui_picture_piece_s>();
            piece->in_tex_size[0] = 5;
            list->append(std::move(piece));
        }
        // Gives back the caller's reference for stored and refused lists alike; the refused one
        // goes from 2 to 1.
        list->release();
    }
    ASSERT_NE(refused, nullptr);  // the table refuses before it is full
    EXPECT_EQ(refused->refs(), 1);
    EXPECT_EQ(refused->at(0)->in_tex_size[0], 5);
    int warnings = 0;
    for (const auto& rec : log.records) warnings += rec.level == zv::LOG_WARNING && rec.channel == u"QXE";
    EXPECT_EQ(warnings, 1);
}

}  // namespace gui_registry_test
