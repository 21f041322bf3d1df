// slcb unpacking on arbitrary headers and bodies: no read past the source, no
// allocation beyond what the header may honestly claim, no undefined bytes.
#include <cstdint>
#include <cstdlib>

#include "engine/servlib/pack/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    servlib::buf_granula_c out;
    if (servlib::slcb_decompress(data, static_cast<std::uint32_t>(size), out, 0, 0)) {
        // What unpacked must pack and unpack to the same bytes.
        servlib::buf_granula_c packed, again;
        if (!servlib::slcb_compress(out.bytes(), out.size(), packed, 0, 0, true)) std::abort();
        if (!servlib::slcb_decompress(packed.bytes(), packed.size(), again, 0, 0)) std::abort();
        if (again.size() != out.size()) std::abort();
        for (std::uint32_t i = 0; i < out.size(); ++i)
            if (again.bytes()[i] != out.bytes()[i]) std::abort();
    }
    return 0;
}
