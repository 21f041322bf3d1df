// The path search on a fuzzed 16 x 16 field and fuzzed points: the first 17
// bytes are the start and goal (four floats) and the radius byte, the next
// 256 the cells' flags (obstacle, water, free bits), the rest places posts.
// A found path starts at the start and ends at the goal.
#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"

#include "engine/servlib/servlib.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/colshape_object.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 17 || size > 17 + 256 + 64) return 0;
    servlib::message_boxes_silenced = true;
    float f[4];
    std::memcpy(f, data, sizeof f);
    passfield_c field(nullptr, 1, 1);
    std::size_t at = 17;
    for (std::int32_t i = 0; i < 256 && at < size; ++i, ++at)
        field.cell(i % 16, i / 16)->flags = data[at] & (PASSCELL_OBSTACLE | PASSCELL_WATER | PASSCELL_FREE);
    std::vector<std::unique_ptr<worldtest::pf_object_c>> posts;
    for (; at + 1 < size; at += 2) {
        posts.push_back(std::make_unique<worldtest::pf_object_c>(nullptr, "0.3", float(data[at] & 15), float(data[at + 1] & 15)));
        field.update_owner(*posts.back()->ground(), {posts.back()->x, posts.back()->z}, true, posts.back().get(), 1);
    }
    worldtest::pf_object_c mover(nullptr, (data[16] & 0x80) != 0 ? "0.45" : "0.2", f[0], f[1]);
    if ((data[16] & 0x40) != 0) mover.flags |= COLSHAPE_ON_WATER;
    passfield_path_s request;
    request.mover = &mover;
    request.start = {f[0], f[1]};
    request.goal = {f[2], f[3]};
    request.radius = static_cast<float>(data[16] & 0x3F);
    if (field.find_path(request)) {
        if (request.points.size() < 2 ||
            std::memcmp(&request.points.front(), &request.start, sizeof request.start) != 0 ||
            std::memcmp(&request.points.back(), &request.goal, sizeof request.goal) != 0)
            __builtin_trap();
    }
    request.test_only = 1;
    (void)field.find_path(request);
    return 0;
}
