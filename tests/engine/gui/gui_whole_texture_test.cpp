// Whole interface images put together from their pages (gui_texture_c) and
// the pages themselves (gui_lib_texture_c) on the null device: pieces
// copied or decoded into place, hostile pieces and formats, the image-file
// fallback, the missing-texture report, binding, the page's minimum size,
// its users as priority and its reload after a device loss.
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/state_cache.h"
#include "platform/d3d9/d3dx_image.h"
#include "platform/win/report.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace gui_whole_texture_test {

using namespace platform;
namespace null = platform::d3d9null;

// A DDS page of 32-bit texels (A8R8G8B8, or X8R8G8B8 without alpha).
std::string dds_page(UINT w, UINT h, const std::vector<std::uint32_t>& argb, bool alpha = true) {
    // The four masks are red, green, blue and alpha. A zero alpha mask makes the file X8R8G8B8,
    // whose fourth byte carries no alpha.
    dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0);
    s.width = w;
    s.height = h;
    std::vector<std::uint8_t> v = dds_fixture::ddsFile(s, argb.size() * 4);
    // The texels start at byte 128, after the 4-byte magic and the 124-byte header of a DDS file.
    // Copying the 32-bit values as they are matches the masks above on a little-endian machine.
    std::memcpy(v.data() + 128, argb.data(), argb.size() * 4);
    return std::string(v.begin(), v.end());
}

// A file that cannot be opened gives an empty string and no error here, so a missing fixture shows
// only where its bytes are used. Binary mode keeps the image bytes unchanged.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sheet block of pieces "<image>|x,y|w,h|gx,gy|gw,gh".
std::string sheet(const std::vector<std::string>& pieces, const std::string& name = "TEX1") {
    // The block states texture_size=64,64 for any page, also for the 8 x 8 and 16 x 8 pages of
    // some tests.
    std::string s = name + " {\ntexture_size=64,64\n";
    int n = 0;
    for (const std::string& p : pieces) {
        std::vector<std::string> f;
        std::size_t at = 0;
        // Cuts at each bar; the last field has none behind it and is added after the loop. A piece
        // must have all five fields, since f[0] to f[4] are read below.
        for (std::size_t bar; (bar = p.find('|', at)) != std::string::npos; at = bar + 1) f.push_back(p.substr(at, bar - at));
        f.push_back(p.substr(at));
        // The counter gives each piece block its own name, p0, p1 and so on, while the filename
        // may repeat: pieces with the same filename form one image.
        s += "p" + std::to_string(n++) + " {\nfilename=" + f[0] + "\nin_tex_pos=" + f[1] + "\nin_tex_size=" + f[2] +
             "\ngeom_pos=" + f[3] + "\ngeom_size=" + f[4] + "\n}\n";
    }
    return s + "}\n";
}

// The boxes the library showed (the headless box reports their texts).
std::vector<std::string>& boxes() {
    // The report hook captures nothing, so it reaches the list through this function. The list
    // lives on from test to test, which is why SetUp empties it.
    static std::vector<std::string> b;
    return b;
}

// The tests put their pages and itextures.dat into the folder before start_device(), after which
// the global registry is ready for use. Images are then made through make() and compared texel by
// texel, while the null device's call log shows which calls reached it.
class WholeTextureTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        boxes().clear();
        platform::setReportHook([](int, const char* text, const char*, int, const char*) { boxes().emplace_back(text); });
    }
    void TearDown() override {
        // The hook and the silenced flag are global to the process, so they are put back for the
        // tests that follow.
        platform::setReportHook(nullptr);
        servlib::message_boxes_silenced = false;
        finish();
        RenderTest::TearDown();
    }
    // Picks the logged device calls that begin with the prefix; rfind with position 0 compares at
    // the start of the line only. The log keeps growing, so tests clear it right before the calls
    // they count.
    static std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Level 0 of a texture as ARGB texels.
    static std::vector<std::uint32_t> texels(IDirect3DTexture9* t) {
        // A null texture or a failed call gives an empty vector. Two empty results compare equal,
        // so a test that compares textures should first know that one side holds texels.
        D3DSURFACE_DESC d{};
        if (t == nullptr || t->GetLevelDesc(0, &d) != D3D_OK) return {};
        D3DLOCKED_RECT r{};
        if (t->LockRect(0, &r, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // Converts from the texture's own format and skips the padding given by the pitch. The
        // result is packed, so texel x, y is at y * Width + x.
        D3DXReadTexels(r.pBits, d.Format, static_cast<UINT>(r.Pitch), d.Width, d.Height, out.data());
        t->UnlockRect(0);
        return out;
    }
    // Log records holding the text.
    int logged(const std::u16string& part) const {
        int n = 0;
        // Counts records and not occurrences: a record holding the text twice adds 1.
        for (const auto& r : log.records) n += r.text.find(part) != std::u16string::npos;
        return n;
    }
    // The object exists even when no image was found; has_texture() tells the difference, so
    // callers need not test the pointer.
    std::unique_ptr<gui_texture_c> make(const char* name) { return std::unique_ptr<gui_texture_c>(gui_texture_c::create(name)); }
};

TEST_F(WholeTextureTest, ThirtyTwoBitPiecesLandAtTheirOffsets) {
    // Pages: red over the top-left square, blue over the one below it; TEX1
    // with alpha, TEX2 without.
    std::vector<std::uint32_t> page(64 * 64, 0x00000000u);
    // Columns 32 to 63 stay black in both pages, so a piece copied from too far right would show
    // neither red nor blue.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) page[static_cast<std::size_t>(y * 64 + x)] = y < 32 ? 0x80FF0000u : 0x400000FFu;
    folder.write("TEX1.png", dds_page(64, 64, page, true));
    folder.write("TEX2.png", dds_page(64, 64, page, false));
    // An image's size is the piece's texels divided by its share of the image: 32 / 0.5 = 64 wide
    // and 32 / 1 = 32 high. The second piece, taken from row 32 of the page, lands at x = 0.5 * 64
    // = 32 and y = 0.
    folder.write("itextures.dat", sheet({"two.png|0,0|32,32|0,0|0.5,1", "two.png|0,32|32,32|0.5,0|0.5,1"}) +
                                      sheet({"opaque.png|0,0|32,32|0,0|0.5,1", "opaque.png|0,32|32,32|0.5,0|0.5,1"},
                                            "TEX2"));
    start_device(256, 192);
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "A8R8G8B8" : "X8R8G8B8");
        auto t = make(alpha ? "two.png" : "opaque.png");
        ASSERT_TRUE(t->has_texture());
        EXPECT_EQ(t->image_width, 64);
        EXPECT_EQ(t->image_height, 32);
        EXPECT_EQ(t->u_extent, 1.0f);
        EXPECT_EQ(t->v_extent, 1.0f);
        const std::vector<std::uint32_t> out = texels(t->d3d_texture());
        ASSERT_EQ(out.size(), 64u * 32u);
        // Without alpha in the page the copied texels must read as fully opaque, so 0x80FF0000
        // becomes 0xFFFF0000.
        const std::uint32_t red = alpha ? 0x80FF0000u : 0xFFFF0000u, blue = alpha ? 0x400000FFu : 0xFF0000FFu;
        // These are the corners of both squares; columns 31 and 32 lie on either side of the seam,
        // where an offset wrong by one texel would show.
        for (int y : {0, 31})
            for (int x : {0, 31, 32, 63})
                EXPECT_EQ(out[static_cast<std::size_t>(y * 64 + x)], x < 32 ? red : blue) << x << ", " << y;
    }
}

TEST_F(WholeTextureTest, DxtPagesDecodeAsTheReferenceDecoderDoesAtEveryOffset) {
    const char* kinds[] = {"dxt1", "dxt5"};
    std::string dat;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        folder.write("TEX" + n + ".png", read_file(std::string(ULM_GUI_FIXTURES) + "/page_" + kinds[i] + ".dds"));
        // "whole" is the page; "swap" puts its right half left and its left
        // half right, so a piece written at the corner would show.
        dat += sheet({"whole" + n + ".png|0,0|16,8|0,0|1,1", "swap" + n + ".png|8,0|8,8|0,0|0.5,1",
                      "swap" + n + ".png|0,0|8,8|0.5,0|0.5,1"},
                     "TEX" + n);
    }
    folder.write("itextures.dat", dat);
    start_device(256, 192);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kinds[i]);
        const std::string n = std::to_string(i + 1);
        D3DXIMAGE_INFO info{};
        std::vector<std::uint32_t> reference;
        const std::string png = read_file(std::string(ULM_GUI_FIXTURES) + "/page_" + kinds[i] + "_reference.png");
        ASSERT_TRUE(D3DXDecodeImage(png.data(), png.size(), &info, &reference));
        // Checked first, so that the comparison below cannot succeed with two empty vectors. It is
        // exact, with no tolerance for rounding in the decoder.
        ASSERT_EQ(reference.size(), 16u * 8u);

        auto whole = make(("whole" + n + ".png").c_str());
        EXPECT_EQ(texels(whole->d3d_texture()), reference);
        auto swap = make(("swap" + n + ".png").c_str());
        const std::vector<std::uint32_t> out = texels(swap->d3d_texture());
        ASSERT_EQ(out.size(), 16u * 8u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(out[static_cast<std::size_t>(y * 16 + x)],
                          reference[static_cast<std::size_t>(y * 16 + (x + 8) % 16)])
                    << x << ", " << y;
    }
}

TEST_F(WholeTextureTest, PiecesThatDoNotFitOrLieOnAnUnknownFormatAreLeftOutWithAWarning) {
    std::vector<std::uint32_t> page(8 * 8, 0xFF00FF00u);
    folder.write("TEX1.png", dds_page(8, 8, page));
    // 16-bit texels: a format the copy does not know.
    dds_fixture::DdsSpec s = dds_fixture::rgb(16, 0xF800, 0x7E0, 0x1F, 0);
    s.width = s.height = 8;
    const std::vector<std::uint8_t> r565 = dds_fixture::ddsFile(s, 8 * 8 * 2);
    folder.write("TEX2.png", std::string(r565.begin(), r565.end()));
    // The first piece fits and makes the image 4 / 0.5 = 8 texels each way. The piece at 6,6 would
    // reach texel 10 of an 8 x 8 page. The one at 0.75 starts at texel 6 of the image and the one
    // at 0.9 at about 7, so 4 more texels pass the edge at 8.
    std::string dat = sheet({"fit.png|0,0|4,4|0,0|0.5,0.5",
                             // beyond the page, negative, past the image, empty, huge
                             "fit.png|6,6|4,4|0.5,0|0.5,0.5", "fit.png|-1,0|4,4|0,0.5|0.5,0.5",
                             "fit.png|0,0|4,4|0.75,0.75|0.5,0.5", "fit.png|0,0|0,4|0,0|0.5,0.5",
                             "fit.png|0,0|2147483647,4|0,0|0.5,0.5", "fit.png|0,0|4,4|0.9,0|0.5,0.5"});
    dat += "TEX2 {\ntexture_size=8,8\nq {\nfilename=odd.png\nin_tex_size=8,8\ngeom_size=1,1\n}\n}\n";
    folder.write("itextures.dat", dat);
    start_device(256, 192);
    auto fit = make("fit.png");
    ASSERT_TRUE(fit->has_texture());
    const std::vector<std::uint32_t> out = texels(fit->d3d_texture());
    ASSERT_EQ(out.size(), 8u * 8u);
    // Only the 4 x 4 square of the first piece is green. The rest keeps the zeros the image starts
    // with, so a rejected piece leaves no partial copy behind.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(y * 8 + x)], x < 4 && y < 4 ? 0xFF00FF00u : 0u) << x << ", " << y;
    // Off the page are the pieces at 6,6 and at -1, the one of zero width and the huge one. The
    // two that pass the image's edge are counted by the next check.
    EXPECT_EQ(logged(u"outside its page"), 4);
    EXPECT_EQ(logged(u"outside its image"), 2);

    auto odd = make("odd.png");
    EXPECT_TRUE(odd->has_texture());  // made, but nothing copied into it
    EXPECT_EQ(texels(odd->d3d_texture()), std::vector<std::uint32_t>(64, 0u));
    EXPECT_EQ(logged(u"on page TEX2.png: page format is neither 32-bit nor DXT1"), 1);
}

TEST_F(WholeTextureTest, AnUnregisteredNameLoadsTheImageFileAtItsSize) {
    folder.copy_sample();
    // copy_file throws if the target already exists, so this works only as long as copy_sample()
    // does not bring radar_map.png itself.
    std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/radar_map.png", folder.root + "/radar_map.png");
    start_device(256, 192);
    // No sheet names this image, so create() loads the file of that name, and size and texels come
    // straight from it.
    auto t = make("radar_map.png");
    ASSERT_TRUE(t->has_texture());
    EXPECT_EQ(t->image_width, 32);
    EXPECT_EQ(t->image_height, 32);
    EXPECT_EQ(t->tex_width(), 32);
    EXPECT_EQ(t->u_extent, 1.0f);
    EXPECT_EQ(t->v_extent, 1.0f);
    const std::string png = read_file(folder.root + "/radar_map.png");
    D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> expected;
    ASSERT_TRUE(D3DXDecodeImage(png.data(), png.size(), &info, &expected));
    EXPECT_EQ(texels(t->d3d_texture()), expected);
}

TEST_F(WholeTextureTest, AMissingPngIsReportedOncePerNameAndOtherEndingsNever) {
    folder.copy_sample();
    start_device(256, 192);
    struct case_s {
        const char* name;
        std::size_t boxes;
    };
    // The order matters: GONE.PNG expects no box because gone.png was reported just before and
    // names are compared without case. The .dds name and the empty one are not reported at all.
    const case_s cases[] = {{"gone.png", 1}, {"GONE.PNG", 0}, {"gone.dds", 0}, {"other.png", 1}, {"", 0}};
    for (const case_s& c : cases) {
        boxes().clear();
        auto t = make(c.name);
        EXPECT_FALSE(t->has_texture());
        for (int ask = 0; ask < 3; ++ask) {
            // Set back before every ask; a flag left true by an earlier box would hide a repeated
            // report, and the count of one would prove nothing.
            servlib::message_boxes_silenced = false;  // the headless box answers Ignore
            EXPECT_EQ(t->get_texture(), nullptr);
        }
        ASSERT_EQ(boxes().size(), c.boxes) << c.name;
        if (c.boxes != 0) EXPECT_NE(boxes()[0].find(std::string("Texture '") + c.name + "' not found"), std::string::npos);
    }
    // A second object of a reported name is not reported again.
    boxes().clear();
    auto again = make("gone.png");
    EXPECT_EQ(again->get_texture(), nullptr);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(WholeTextureTest, BindingTheSameTextureTwiceSetsItOnceWithTheSharpBias) {
    folder.copy_sample();
    start_device(256, 192);
    auto whole = make("Btn_OK.png");
    ASSERT_TRUE(whole->has_texture());
    gui_lib_texture_c* page = gui_texture_manager->slots().at(0);
    ASSERT_NE(page, nullptr);
    // Both kinds of texture share this base and its bind(). The whole image belongs to the
    // unique_ptr, the page to the registry's slots, so the page is not released here.
    for (D3DManagedTexture_c* t : {static_cast<D3DManagedTexture_c*>(whole.get()), static_cast<D3DManagedTexture_c*>(page)}) {
        // Forgets what is bound, so the first bind has to reach the device. The log is cleared
        // afterwards to leave out any calls made by the reset.
        GfxDeviceResetCache();
        null::call_log().clear();
        t->bind(0);
        t->bind(0);
        // The second bind finds the texture already set and makes no device call. Stage 1 is
        // remembered separately, so binding there calls the device again.
        EXPECT_EQ(lines("SetTexture(0, ").size(), 1u);
        // MIPMAPLODBIAS (8) = -4.0f
        EXPECT_EQ(lines("SetSamplerState(0, 8, 0xc0800000)").size(), 1u);
        t->bind(1);
        EXPECT_EQ(lines("SetTexture(1, ").size(), 1u);
    }
}

TEST_F(WholeTextureTest, NameTableIgnoresCaseAndCountsReferences) {
    folder.copy_sample();
    start_device(256, 192);
    // acquire_pieces makes the entry when the name is new. lookup_pieces below adds a reference
    // for its caller, while find_pieces leaves the count at 3.
    gui_picture_piece_list_c* made = gui_texture_manager->acquire_pieces("Fresh_Name.PNG");
    EXPECT_EQ(made->refs(), 2);  // the table's and the caller's
    gui_picture_piece_list_c* found = gui_texture_manager->lookup_pieces("fresh_name.png");
    EXPECT_EQ(found, made);
    EXPECT_EQ(made->refs(), 3);
    EXPECT_EQ(gui_texture_manager->find_pieces("FRESH_NAME.png"), made);
    EXPECT_EQ(made->refs(), 3);
    // Both callers give back their own reference; the table still holds its one, so the entry
    // stays.
    found->release();
    made->release();
    EXPECT_EQ(gui_texture_manager->find_pieces("Twice.PNG"), gui_texture_manager->find_pieces("twice.png"));
}

// ---- pages ------------------------------------------------------------------------------

TEST_F(WholeTextureTest, PagesAreAtLeastFourTexelsEachWayAndAnnounceTheirLoading) {
    struct case_s {
        UINT w, h;
        std::int32_t tw, th;
    };
    // Each side is raised to 4 on its own: 300 x 1 becomes 300 x 4, while 5 x 6 stays as it is and
    // is not rounded up to a multiple of 4.
    const case_s cases[] = {{2, 2, 4, 4}, {300, 1, 300, 4}, {5, 6, 5, 6}};
    int n = 0;
    for (const case_s& c : cases) folder.write("p" + std::to_string(n++) + ".dds", dds_page(c.w, c.h, std::vector<std::uint32_t>(c.w * c.h, 0xFF102030u)));
    start_device(256, 192);
    // Counting starts again so that the names match the files written above in the same order.
    n = 0;
    for (const case_s& c : cases) {
        const std::string name = "p" + std::to_string(n++) + ".dds";
        // The loading line goes to standard output, so the capture surrounds create() alone.
        testing::internal::CaptureStdout();
        gui_lib_texture_c* page = gui_lib_texture_c::create(name.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(page, nullptr);
        EXPECT_NE(out.find("Loading interface texture: " + name), std::string::npos);
        EXPECT_EQ(page->tex_width(), c.tw);
        EXPECT_EQ(page->tex_height(), c.th);
        D3DSURFACE_DESC d{};
        ASSERT_EQ(page->d3d_texture()->GetLevelDesc(0, &d), D3D_OK);
        EXPECT_EQ(static_cast<std::int32_t>(d.Width), c.tw);
        EXPECT_EQ(static_cast<std::int32_t>(d.Height), c.th);
        EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
        // The image's texels where it has them, transparent black beyond.
        const std::vector<std::uint32_t> t = texels(page->d3d_texture());
        EXPECT_EQ(t[0], 0xFF102030u);
        // Width times image height is the first texel of the first added row: index 300 for the
        // 300 x 1 image and 4 * 2 = 8 for the 2 x 2 one.
        if (c.th > static_cast<std::int32_t>(c.h)) EXPECT_EQ(t[static_cast<std::size_t>(c.tw) * c.h], 0u);
        // A page created directly is not in the registry's slots, so the test has to release it.
        RenderReleaseObject(page);
    }
    // Unlike gui_texture_c::create(), the page's create() returns null when there is no file.
    EXPECT_EQ(gui_lib_texture_c::create("absent.dds"), nullptr);
}

TEST_F(WholeTextureTest, PageUsersAreItsPriority) {
    folder.copy_sample();
    start_device(256, 192);
    gui_texture_slots_c& slots = gui_texture_manager->slots();
    ASSERT_NE(slots.at(0), nullptr);
    null::call_log().clear();
    slots.acquire(0);
    slots.acquire(0);
    slots.release(0);
    EXPECT_EQ(slots.at(0)->priority(), 1u);
    // One preload for each acquire; the release in between adds none.
    EXPECT_EQ(lines("PreLoad(").size(), 2u);
    slots.release(0);
    // The third release against two acquires. The count has to stop at 0, since further acquires
    // would otherwise start from a wrong priority.
    slots.release(0);
    EXPECT_EQ(slots.at(0)->priority(), 0u);  // never below 0
    EXPECT_EQ(slots.acquire(5), nullptr);      // beyond the array
    // Releasing an index beyond the array must do nothing, just as acquiring it gives null.
    slots.release(5);
}

TEST_F(WholeTextureTest, APageLostWithTheDeviceReloadsAtTheFirstResetBindOrAccess) {
    folder.copy_sample();
    start_device(256, 192);
    gui_lib_texture_c* page = gui_texture_manager->slots().at(0);
    ASSERT_NE(page, nullptr);
    const std::vector<std::uint32_t> before = texels(page->d3d_texture());
    // Without this check, a page that never loaded would pass the later comparisons as empty
    // against empty.
    ASSERT_FALSE(before.empty());
    const std::vector<std::string> ways = {"reset", "bind", "access"};
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        page->deviceLost(false);  // a managed texture survives a plain loss
        EXPECT_TRUE(page->has_texture());
        // True forces the release even of a managed texture. The page object stays in its slot
        // without a device texture until one of the three ways loads it again.
        page->deviceLost(true);
        EXPECT_FALSE(page->has_texture());
        // The page may still be noted as bound to stage 0; clearing the caches keeps SetTexture(0)
        // from being skipped as a repeat.
        RenderClearBindingCaches();
        testing::internal::CaptureStdout();
        if (way == "reset") page->deviceReset();
        if (way == "bind") page->SetTexture(0);
        // Asking for the texture is enough to reload it, and the page then answers with itself.
        if (way == "access") EXPECT_EQ(page->get_texture(), page);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(page->has_texture());
        EXPECT_NE(out.find("Loading interface texture: TEX1.png"), std::string::npos);
        EXPECT_EQ(texels(page->d3d_texture()), before);
    }

    // The whole image is rebuilt by a reset after a forced release.
    auto whole = make("Btn_OK.png");
    const std::vector<std::uint32_t> image = texels(whole->d3d_texture());
    whole->deviceLost(true);
    // Confirms that the old texture is gone, so the texels compared after the reset come from a
    // fresh build.
    EXPECT_FALSE(whole->has_texture());
    whole->deviceReset();
    EXPECT_EQ(texels(whole->d3d_texture()), image);
}

}  // namespace gui_whole_texture_test
