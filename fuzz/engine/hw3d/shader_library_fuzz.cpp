// Shader library blocks from arbitrary bytes: chunk framing, define and
// constant tables, variant indices and code lengths; every file read is
// instanced and its selected variants looked up.
#include "engine/hw3d/shader_library.h"
#include "fuzz/engine/hw3d/hw3d_fuzz_device.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    hw3d_fuzz::manager();
    hw3d::ShaderLibrary& library = hw3d_fuzz::manager()->shaderLibrary();
    library.clear();
    library.load(data, static_cast<std::uint32_t>(size), u"fuzz block");
    for (std::uint32_t i = 0; i < library.fileCount(); ++i) {
        const hw3d::ShaderFileInternal& f = library.file(i);
        auto instance = library.createInstance(f.name.c_str());
        if (!instance) __builtin_trap();
        for (std::size_t d = 0; d < f.defines.size(); ++d)
            instance->setDefine(static_cast<std::int32_t>(d), f.defines[d].values ? f.defines[d].values - 1 : 0);
        instance->currentVertexShader();
        instance->currentPixelShader();
        if (!f.constants.empty()) instance->findConstant(f.constants[0].name.c_str());
    }
    library.clear();
    return 0;
}
