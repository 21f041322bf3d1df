// The layer's shader library: for each shader file every compiled variant
// (one per combination of its defines' values), its define table and its
// float4 constant table, read from a chunk block:
//   SHDR (a file): HEAD { NAME, DFNM { SIZE, DFN1 … } }, ALLS { SHDR
//   (a variant): VRNT, VERS, NUMI, SHD1 … }, CNST { CSF4 { SIZE, ELEM
//   { HEAD, DEF  } … } }.
// Tags are little-endian words spelling the name from the top byte down
// ('SHDR' is 0x53484452). Variant index of values a, b, c … with value
// counts A, B, C …: a + A·(b + B·(c + …)), the first define lowest.
#pragma once

#include "engine/servlib/memory/servarray.h"
#include "platform/d3d9/d3d9.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hw3d {

struct ShaderConstantHandle {
    std::int32_t first = 0;
    std::int32_t count = 0;  // 0: absent; uploads through it do nothing
};

class ShaderFileInternal {
public:
    struct Define {
        std::u16string name;
        std::uint32_t values = 0;
    };
    struct Constant {
        std::u16string name;
        std::uint32_t first = 0, registers = 0, elements = 0;
        std::vector<std::array<float, 4>> defaults;
    };
    struct Variant {
        platform::IDirect3DVertexShader9* vertex = nullptr;
        platform::IDirect3DPixelShader9* pixel = nullptr;
    };

    ShaderFileInternal() = default;
    ~ShaderFileInternal();
    ShaderFileInternal(const ShaderFileInternal&) = delete;
    ShaderFileInternal& operator=(const ShaderFileInternal&) = delete;

    std::u16string name;
    std::vector<Define> defines;
    servlib::servarray_values_c<Variant> variants;
    std::vector<Constant> constants;
};

class ShaderInstance {
public:
    explicit ShaderInstance(const ShaderFileInternal* file);
    ShaderConstantHandle findConstant(const char16_t* name) const;
    std::int32_t findDefine(const char16_t* name) const;
    // Index −1 (a define the file lacks) is ignored.
    void setDefine(std::int32_t index, std::uint32_t value);
    std::uint32_t define(std::int32_t index) const;
    // The variant of the current values; the file's variant count when a
    // value lies past its define's count (no variant then).
    std::uint32_t variantIndex() const;
    platform::IDirect3DVertexShader9* currentVertexShader() const;
    platform::IDirect3DPixelShader9* currentPixelShader() const;
    const ShaderFileInternal* file() const { return file_; }

private:
    const ShaderFileInternal* file_;
    std::vector<std::uint32_t> values_;
};

class ShaderLibrary {
public:
    ShaderLibrary();
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;
    // The one library, or null.
    static ShaderLibrary* instance();

    // Appends the shader files of a block, creating every accepted variant
    // on the manager's device. Malformed parts (a variant index past the
    // file's count, a constant past its table, bytecode past its chunk) are
    // refused with a message naming file and value; the rest loads.
    bool load(const void* block, std::uint32_t size, const char16_t* blockName = u"shader library");
    // The block built into the program.
    bool loadEmbedded();
    // Releases every shader and forgets the files.
    void clear() { files_.clear(); }
    // A new instance of the first file of that exact name, or null.
    std::unique_ptr<ShaderInstance> createInstance(const char16_t* name) const;

    std::uint32_t fileCount() const { return static_cast<std::uint32_t>(files_.size()); }
    const ShaderFileInternal& file(std::uint32_t i) const { return *files_[i]; }

private:
    std::vector<std::unique_ptr<ShaderFileInternal>> files_;
};

// Whether a shader profile ("vs_2_0", "ps_2_b", …) is created on this
// manager: vertex always; ps_1_x and ps_2_0; ps_2_b with 'DF16' depth
// textures unless NULL targets are there too, which take ps_2_a instead.
bool shaderProfileAccepted(const char* profile, bool df16, bool nullTargets);

// Hands the device the GLSL of the programs written so far.
void registerShaderSources();

// The device program of a library file (its variant is the permutation);
// 0 for a name the library lacks.
platform::DWORD shaderFileProgram(const char* fileName);
// GLSL lines defining each of the file's defines as its digit of the
// permutation ("#define SKIN ((PERMUTATION / 16) % 5)"); "" for an unknown
// file.
std::string shaderFileDefines(const char* fileName);
// Registers the GLSL of the object programs and of the screen programs
// beside the 2D ones (each text made once, kept for the run).
void registerObjectShaderSources();
void registerScreenShaderSources();

// The built-in block (made once, kept for the run).
const std::vector<std::uint8_t>& embeddedShaderLibrary();

}  // namespace hw3d
