// The passability overlay of a 2 x 2-tile landscape with a wall, drawn by
// the OpenGL renderer (Mesa's llvmpipe without a window system) from a
// camera looking straight down, against a picture Python's PIL draws at test
// time from the cell flags alone: every cell a 4 x 4-pixel square in its
// colour, blended over the background by its alpha.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "game/core/module_core.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/location/passfield_overlay.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "platform/image/png_reader.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using platform::UINT;
using platform::png_format_e;
using platform::png_reader_open;
using platform::png_reader_read;
using platform::png_reader_s;
using platform::png_write_argb;

// Two overlay tiles a side put the tile seam at cell 16 inside the picture, so a tile drawn at the
// wrong offset shows up.
constexpr int kPassfieldPictureCells = 32;      // 2 x 2 tiles of 16 x 16 cells
constexpr int kPassfieldCellPixels = 4;  // a cell is 4 x 4 pixels
// 32 cells of 4 pixels make a picture of 128 x 128.
constexpr UINT kPassfieldPictureSide = kPassfieldPictureCells * kPassfieldCellPixels;
// The frame is cleared to this colour and the script blends over it; both sides must start from
// the same value or every pixel differs.
constexpr std::uint32_t kPassfieldBackground = 0xFF303840u;

// The reference: the colour rule and the cells' squares written apart from
// the game's code, composited with PIL.
const char* const kPassfieldReferenceScript = R"(
import sys
from PIL import Image

flags_path, bit20, out_path, side, cell, background = sys.argv[1:7]
side, cell, bit20, background = int(side), int(cell), int(bit20), int(background, 16)
rows = [list(map(int, line.split())) for line in open(flags_path) if line.strip()]
picture = Image.new("RGBA", (side, side), ((background >> 16) & 255, (background >> 8) & 255, background & 255, 255))
for r, row in enumerate(rows):
    for c, f in enumerate(row):
        rgb = (0, 0, 255)
        if bit20 and f & 0x4000:
            rgb = (255, 255, 0)
        if f & 0x5:
            rgb = (255, 0, 255)
        alpha = 0x68 if (r % 16 + c % 16) % 2 else 0x48
        layer = Image.new("RGBA", (side, side), (0, 0, 0, 0))
        layer.paste(rgb + (alpha,), (c * cell, r * cell, (c + 1) * cell, (r + 1) * cell))
        picture = Image.alpha_composite(picture, layer)
picture.convert("RGB").save(out_path)
)";

// Adds the game world, the overlay's class and a scratch folder to the GL fixture. `core` stays
// null until the GL set-up has succeeded, and TearDown relies on that.
class PassfieldPictureGlTest : public draw_gl_fixture::DrawGlFixture {
protected:
    void SetUp() override {
        DrawGlFixture::SetUp();
        // A failed assertion or a skip in the base SetUp returns only from that function, so it
        // has to be checked again here.
        if (HasFatalFailure() || IsSkipped()) return;
        // The comparison reads the top-left 128 x 128 pixels of the target, so a smaller one would
        // be read out of range.
        ASSERT_GE(width_, kPassfieldPictureSide);
        ASSERT_GE(height_, kPassfieldPictureSide);
        core = worldtest::world_test_begin();
        SceneClassRegistry().DeleteAll();
        new passfield_object_class_c();
        // The process id keeps test processes running at the same time from sharing the files.
        folder = std::filesystem::path(testing::TempDir()) / ("passfield_gl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // gtest calls TearDown even after SetUp failed or skipped; a null `core` means the world
        // was never begun and must not be ended.
        if (core != nullptr) {
            SceneClassRegistry().DeleteAll();
            worldtest::world_test_end();
        }
        std::filesystem::remove_all(folder);
        DrawGlFixture::TearDown();
    }
    // PIL's picture of the flags as 0x00RRGGBB, rows from the top.
    std::vector<std::uint32_t> reference(const std::vector<std::vector<std::uint32_t>>& flags, bool bit20) {
        // One line of decimal flags per cell row, in the order the script enumerates them. The
        // inner block closes the stream, so the text is on disk before Python opens it.
        const std::string flags_path = (folder / "flags.txt").string();
        {
            std::ofstream out(flags_path);
            for (const auto& row : flags) {
                for (std::uint32_t f : row) out << f << ' ';
                out << '\n';
            }
        }
        const std::string script_path = (folder / "reference.py").string();
        // The temporary stream is closed at the end of this statement, again before the script
        // runs.
        std::ofstream(script_path) << kPassfieldReferenceScript;
        const std::string png_path = (folder / "reference.png").string();
        char background[16];
        // The script parses this as hexadecimal RRGGBB, so the alpha byte is masked off:
        // 0xFF303840 becomes "303840".
        std::snprintf(background, sizeof background, "%06X", kPassfieldBackground & 0xFFFFFFu);
        const std::string command = "/usr/bin/python3 '" + script_path + "' '" + flags_path + "' " + (bit20 ? "1" : "0") +
                                    " '" + png_path + "' " + std::to_string(kPassfieldPictureSide) + " " +
                                    std::to_string(kPassfieldCellPixels) + " " + background + " 2>&1";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "the reference script failed (needs python3-pil): " << command;
            return {};
        }
        std::ifstream in(png_path, std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        png_reader_s* r = png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
        if (r == nullptr || r->format != png_format_e::rgb || r->width != kPassfieldPictureSide || r->height != kPassfieldPictureSide) {
            if (r != nullptr) png_reader_read(r, nullptr, 0);
            ADD_FAILURE() << "the reference is not a " << kPassfieldPictureSide << " x " << kPassfieldPictureSide << " RGB picture";
            return {};
        }
        // Rows are tightly packed: 128 * 3 = 384 bytes each, the stride passed to the reader
        // below.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(kPassfieldPictureSide) * kPassfieldPictureSide * 3);
        // This return adds no failure of its own; the caller's size check turns the empty result
        // into one.
        if (png_reader_read(r, rows.data(), static_cast<std::int32_t>(kPassfieldPictureSide * 3)) == 0) return {};
        std::vector<std::uint32_t> out(static_cast<std::size_t>(kPassfieldPictureSide) * kPassfieldPictureSide);
        // The first byte of each triple becomes the low one, which yields 0x00RRGGBB when the
        // reader delivers blue first.
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint32_t>(rows[i * 3]) | rows[i * 3 + 1] << 8 | rows[i * 3 + 2] << 16;
        return out;
    }

    ModuleCore_c* core = nullptr;
    std::filesystem::path folder;
};

TEST_F(PassfieldPictureGlTest, MatchesThePilReference) {
    worldtest::test_location_c location;
    location_landscape_c landscape(&location, 2, 2, true);
    // Uneven ground: the camera looks straight down, so only the cells'
    // squares and colours show.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            for (int k = 0; k < 256; ++k)
                landscape.tile(column, row)->cells[k].height = 3.0f + static_cast<float>((k * 7 + column) % 5) * 0.5f;
    // A wall down column 20 with a gate, a few cells the passability display
    // shows, one cell of both kinds.
    std::vector<std::vector<std::uint32_t>> flags(kPassfieldPictureCells, std::vector<std::uint32_t>(kPassfieldPictureCells, 0));
    // `flags` is indexed row first. Row 15 is the gate, and the wall runs on past row 16 into the
    // lower tile. 0x1 is magenta in both passes.
    for (int r = 3; r < 29; ++r)
        if (r != 15) flags[r][20] = 0x1;
    // Blue without the display bit, yellow with it. The last check probes cell (4, 6) of this run:
    // its indices add up to an even number, so alpha is 0x48 (72), and red over the background's
    // 48 is about 72 + 48 * 183 / 255 = 106 when yellow but 34 when blue, either side of the 0x50
    // (80) limit.
    for (int c = 2; c < 9; ++c) flags[6][c] = 0x4000;
    // The 0x5 test comes last in the colour rule, so this cell is magenta in both passes.
    flags[24][5] = 0x4 | 0x4000;
    flags[10][17] = 0x4;
    // `cell` takes column, then row, the reverse of `flags`.
    for (int r = 0; r < kPassfieldPictureCells; ++r)
        for (int c = 0; c < kPassfieldPictureCells; ++c) landscape.passfield()->cell(c, r)->flags = flags[r][c];

    // Row vectors: x to the right, z down the picture, 4 pixels a unit, the
    // cell centred on (0, 0) at the top-left corner; height to depth 0.5.
    float projection[16] = {};
    // World x lands on pixel (x + 0.5) * 4: the left edge of cell 0, x = -0.5, gives -4/W + 4/W -
    // 1 = -1, the left border of clip space, whatever the width W.
    projection[0] = 2.0f * kPassfieldCellPixels / static_cast<float>(width_);
    projection[12] = kPassfieldCellPixels / static_cast<float>(width_) - 1.0f;
    // Element 9 is row 2, column 1, so world z drives clip y; the minus sign makes z grow
    // downwards. Row 1 stays zero, which drops the height altogether.
    projection[9] = -2.0f * kPassfieldCellPixels / static_cast<float>(height_);
    projection[13] = 1.0f - kPassfieldCellPixels / static_cast<float>(height_);
    projection[14] = 0.5f;
    projection[15] = 1.0f;
    float view[16] = {};
    // An identity view: the projection takes world coordinates directly.
    for (int i = 0; i < 4; ++i) view[i * 5] = 1.0f;
    std::memcpy(core->camera.view, view, sizeof view);
    std::memcpy(core->camera.projection, projection, sizeof projection);

    std::vector<passfield_object_c*> overlays;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) overlays.push_back(new passfield_object_c(column, row, &landscape));
    // The same pointers as base-class pointers, since an array of derived pointers cannot be
    // passed as one. It holds no references of its own.
    std::vector<SceneObject_c*> objects(overlays.begin(), overlays.end());
    // The same overlays are drawn in both passes, so the second matches only if their colours
    // follow the display bit after a first draw.
    for (const bool bit20 : {false, true}) {
        SCOPED_TRACE(bit20);
        if (bit20)
            core->flags |= CORE_PASSFIELD_DISPLAY;
        else
            core->flags &= ~CORE_PASSFIELD_DISPLAY;
        const std::vector<std::uint32_t> want = reference(flags, bit20);
        // Stops before the loops below index `want` with a failed, empty reference.
        ASSERT_EQ(want.size(), static_cast<std::size_t>(kPassfieldPictureSide) * kPassfieldPictureSide);
        // The overlay is blended, so the earlier pass must be wiped out first. Depth 1.0 lies
        // behind the 0.5 of all vertices.
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, kPassfieldBackground, 1.0f, 0);
        DrawBeginScene();
        RenderSetRenderState(platform::D3DRS_LIGHTING, 0);
        objects.front()->objectClass->DrawObjects(2, nullptr, objects.data(), static_cast<std::int32_t>(objects.size()));
        DrawEndScene();
        const auto bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> seen(want.size());
        int wrong = 0;
        for (UINT y = 0; y < kPassfieldPictureSide; ++y)
            for (UINT x = 0; x < kPassfieldPictureSide; ++x) {
                const std::uint32_t s = seen[y * kPassfieldPictureSide + x] = pixelOf(bytes, x, y);
                const std::uint32_t w = want[y * kPassfieldPictureSide + x];
                // Compares blue, green and red and ignores alpha. A difference of up to 2 passes,
                // as the two blends may round differently; the break counts a pixel once.
                for (int shift = 0; shift < 24; shift += 8) {
                    const int d = static_cast<int>((s >> shift) & 255) - static_cast<int>((w >> shift) & 255);
                    if (d > 2 || d < -2) {
                        ++wrong;
                        break;
                    }
                }
            }
        if (wrong != 0) {
            // Written beside the scratch folder, not in it, so the pictures outlive TearDown.
            const std::string base = testing::TempDir() + "passfield_gl_" + (bit20 ? "bit20" : "plain");
            std::vector<std::uint32_t> argb_seen(seen), argb_want(want);
            // The compared pixels may carry zero alpha and would be saved as transparent.
            for (auto& p : argb_seen) p |= 0xFF000000u;
            for (auto& p : argb_want) p |= 0xFF000000u;
            png_write_argb((base + ".png").c_str(), argb_seen.data(), kPassfieldPictureSide, kPassfieldPictureSide);
            png_write_argb((base + "_wanted.png").c_str(), argb_want.data(), kPassfieldPictureSide, kPassfieldPictureSide);
            ADD_FAILURE() << wrong << " pixels differ; pictures in " << base << "*.png";
        }
        // The yellow cells show only with the display bit.
        EXPECT_EQ((seen[(6 * kPassfieldCellPixels + 1) * kPassfieldPictureSide + 4 * kPassfieldCellPixels + 1] & 0xFF0000u) > 0x500000u, bit20);
    }
    // Gives up the test's references while the landscape the overlays were built on still exists.
    for (passfield_object_c* o : overlays) o->ReleaseRef();
}

}  // namespace
