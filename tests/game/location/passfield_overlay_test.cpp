// The passability overlay of one landscape tile: its 6144 vertices in cell
// order with the heights of the landscape raised by 0.05, and the colours
// from the field's cell flags.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/location/passfield_overlay.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::test_location_c;

class PassfieldOverlayTest : public worldtest::WorldTest {
protected:
    std::unique_ptr<test_location_c> location = std::make_unique<test_location_c>();
};

TEST_F(PassfieldOverlayTest, GeometryFollowsTheCellsAndHeights) {
    location_landscape_c landscape(location.get(), 2, 2, true);
    std::vector<passfield_vertex_s> v(PASSFIELD_OVERLAY_VERTICES);
    passfield_overlay_build(landscape, 1, 0, v.data());
    // Cell (0, 0) of tile (1, 0): the first triangle (L,T) (C,T) (L,M).
    const float h = landscape.height_at_vertex(16, 0, false) + 0.05f;
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[0].z, 0.5f);
    EXPECT_FLOAT_EQ(v[1].x, 0.0f);
    EXPECT_FLOAT_EQ(v[1].z, 0.5f);
    EXPECT_FLOAT_EQ(v[2].x, -0.5f);
    EXPECT_FLOAT_EQ(v[2].z, 0.0f);
    EXPECT_FLOAT_EQ(v[5].y, h);  // (C, M)
    // The last vertex: (R, B) of cell (15, 15).
    const passfield_vertex_s& last = v[PASSFIELD_OVERLAY_VERTICES - 1];
    EXPECT_FLOAT_EQ(last.x, 15.5f);
    EXPECT_FLOAT_EQ(last.z, 14.5f);
    EXPECT_EQ(v[0].colour, 0x80FFFF00u);        // even cell
    EXPECT_EQ(v[24].colour, 0x8000FFFFu);       // odd cell (0, 1)
}

TEST_F(PassfieldOverlayTest, ColoursFromTheCellFlags) {
    passfield_c field(nullptr, 2, 2);
    field.cell(0, 0)->flags = 0x4 | 0x4000;
    field.cell(1, 0)->flags = 0x4000;
    field.cell(2, 0)->flags = 0x1;
    std::vector<passfield_vertex_s> v(PASSFIELD_OVERLAY_VERTICES);
    struct Case {
        bool bit20;
        std::uint32_t c0, c1, c2, c3;
    };
    for (const Case c : {Case{false, 0x48FF00FFu, 0x680000FFu, 0x48FF00FFu, 0x680000FFu},
                         Case{true, 0x48FF00FFu, 0x68FFFF00u, 0x48FF00FFu, 0x680000FFu}}) {
        passfield_overlay_colours(&field, 0, 0, c.bit20, v.data());
        EXPECT_EQ(v[0].colour, c.c0) << c.bit20;
        EXPECT_EQ(v[23].colour, c.c0) << c.bit20;
        EXPECT_EQ(v[24].colour, c.c1) << c.bit20;
        EXPECT_EQ(v[48].colour, c.c2) << c.bit20;
        EXPECT_EQ(v[72].colour, c.c3) << c.bit20;
    }
}

// Overlays live only in memory: asking to store one is a fatal fault.
TEST_F(PassfieldOverlayTest, StoringAnOverlayIsFatal) {
    SceneClassRegistry().DeleteAll();
    new passfield_object_class_c();
    location_landscape_c landscape(location.get(), 1, 1, true);
    auto* overlay = new passfield_object_c(0, 0, &landscape);
    fataltest::expect_fatal("an overlay stored", [&] { overlay->GetSerializer(); },
                            "passfield_object_c: serialization is not supported");
    overlay->ReleaseRef();
    SceneClassRegistry().DeleteAll();
}

}  // namespace
