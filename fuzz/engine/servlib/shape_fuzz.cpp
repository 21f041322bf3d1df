// Feeds arbitrary bytes to the "CLSF" shape loader; a shape that loads is
// placed and queried, and its written form must load and write back to the
// same bytes.
#include "engine/servlib/shape/shape.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    servlib::shape_c shape;
    if (!shape.load_from_memory(data, static_cast<std::uint32_t>(size))) return 0;
    const auto written = shape.save_to_memory();
    servlib::shape_c reread;
    if (!reread.load_from_memory(written.data(), static_cast<std::uint32_t>(written.size())))
        std::abort();
    const auto again = reread.save_to_memory();
    if (again.size() != written.size() || std::memcmp(again.data(), written.data(), again.size()) != 0)
        std::abort();
    shape.place(1.5f, 0.7f);
    servlib::shape_contact_s contact{0, 0, 1e30};
    shape.contains_point({0.25f, -0.5f});
    shape.intersects(shape, {0.5f, 0.5f});
    shape.intersects_contact(shape, {0.5f, 0.5f}, contact);
    shape.circle_contact(1.0f, {0.1f, 0.2f}, &contact);
    shape.capsule_hits({-2, -2, 2, 2, 0.5}, {0.0f, 0.0f});
    return 0;
}
