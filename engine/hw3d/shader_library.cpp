/*
 * Turns a block of nested chunks into shader files with their defines, constants and created
 * device shaders, and picks one compiled variant from a set of define values. ShaderLibrary::load
 * opens the outer chunks and passes each inner one to a load function, all of them sharing one
 * BlockReader. HEAD fixes the size of the variant table and the shader chunks then fill it by
 * index. A ShaderInstance keeps only its own define values and borrows the file from the library,
 * so it must not be used after that library is cleared or destroyed.
 */
#include "engine/hw3d/shader_library.h"

#include "platform/d3d9/shader_tokens.h"

#include "engine/fileadv/chunk.h"
#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"

#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Set by the constructor, so the library constructed last is the one instance() returns.
ShaderLibrary* g_library = nullptr;

// The array reference of five chars makes the compiler reject a name that is not four characters
// long, which is why "DEF " carries a space.
constexpr std::uint32_t tag(const char (&t)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

// Reads inside the innermost open chunk only.
class BlockReader {
public:
    // The stream is told it does not own the memory, so the caller's block must stay alive while
    // the reader is in use.
    BlockReader(const void* block, std::uint32_t size, const char16_t* name)
        : chunks_(new zv::StreamReadMemory(block, static_cast<std::int32_t>(size), zv::MEMORY_NOT_OWNED), name, true),
          name_(name) {}
    bool begin(std::uint32_t& t) { return chunks_.begin(t); }
    void end() { chunks_.end(1); }
    // Bytes between the read position and the end of the open chunk. The result is signed, so
    // callers test it for a negative value before casting it to unsigned.
    std::int32_t left() { return chunks_.limit() - chunks_.tell(); }
    bool u32(std::uint32_t& v) {
        // Zeroed first, so a failed read leaves 0 for the caller to use or log.
        v = 0;
        std::uint32_t got = 0;
        return left() >= 4 && chunks_.read(&v, 4, 1, &got) && got == 4;
    }
    bool bytes(void* out, std::uint32_t n) {
        std::uint32_t got = 0;
        // The size test comes before the read, so a count larger than the chunk fails without
        // touching `out`.
        return left() >= 0 && n <= static_cast<std::uint32_t>(left()) && chunks_.read(out, 1, n, &got) && got == n;
    }
    // A zero-terminated 8-bit text (the first `keep` characters kept).
    bool text(std::string& out, std::size_t keep) {
        // Reads on to the terminator even when `keep` is reached, because a number may follow the
        // text in the same chunk and must be read from its own first byte. A text with no
        // terminator inside the chunk fails.
        out.clear();
        for (;;) {
            char c = 0;
            if (!bytes(&c, 1)) return false;
            if (c == 0) return true;
            if (out.size() < keep) out.push_back(c);
        }
    }
    const char16_t* name() const { return name_; }

private:
    fileadv::ChunkReader chunks_;
    const char16_t* name_;
};

// Each byte becomes one 16-bit unit with no decoding, which suits the ASCII names used here.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Only logs: the caller decides what to skip and then goes on with the next chunk.
void refuse(const char16_t* block, const std::u16string& file, const char16_t* what, std::uint32_t value) {
    ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ShaderLibrary::load",
           block << u": " << file.c_str() << u": " << what << zv::Dec{value});
}

// Called with DFNM open. SIZE has to come before the DFN1 rows, since it makes the slots they
// fill. The product of the value counts becomes the number of variants: 5, 2 and 2 give 20, and an
// empty table gives 1.
void loadDefines(BlockReader& r, ShaderFileInternal& f) {
    std::uint32_t t = 0, next = 0;
    std::uint64_t product = 1;
    while (r.begin(t)) {
        if (t == tag("SIZE")) {
            std::uint32_t n = 0;
            if (r.u32(n) && n <= 64) f.defines.assign(n, {});
            else refuse(r.name(), f.name, u"define table too large: ", n);
        } else if (t == tag("DFN1")) {
            std::string name;
            std::uint32_t values = 0;
            if (next >= f.defines.size()) {
                refuse(r.name(), f.name, u"define past the table: ", next);
            } else if (r.text(name, 259) && r.u32(values)) {
                f.defines[next] = {widen(name), values};
                product *= values;
            }
            // Counts refused and unreadable rows too, so the rows after them keep their own
            // positions. A slot left unfilled has a value count of 0, which makes variantIndex
            // find no variant.
            ++next;
        }
        r.end();
    }
    if (product > 65536) {
        // The logged value is 32 bits wide, so a larger product is shown as the highest 32-bit
        // number. The count then becomes 0, and each variant of the file is refused by the index
        // test in loadVariant.
        refuse(r.name(), f.name, u"too many variants: ", static_cast<std::uint32_t>(product > 0xFFFFFFFFu ? 0xFFFFFFFFu : product));
        product = 0;
    }
    // Every variant starts without shaders: a second define table drops
    // (and releases) what the first one's variants held.
    for (ShaderFileInternal::Variant& v : f.variants) {
        if (v.vertex) v.vertex->Release();
        if (v.pixel) v.pixel->Release();
    }
    f.variants.resize(0, {});
    f.variants.resize(static_cast<std::uint32_t>(product), {});
}

// NAME is best placed before DFNM, because messages about the define table quote the name read so
// far.
void loadHead(BlockReader& r, ShaderFileInternal& f) {
    std::uint32_t t = 0;
    while (r.begin(t)) {
        if (t == tag("NAME")) {
            std::string name;
            if (r.text(name, 259)) f.name = widen(name);
        } else if (t == tag("DFNM")) {
            loadDefines(r, f);
        }
        r.end();
    }
}

void loadConstants(BlockReader& r, ShaderFileInternal& f) {
    std::uint32_t t = 0;
    while (r.begin(t)) {
        if (t == tag("CSF4")) {
            std::uint32_t u = 0, next = 0;
            while (r.begin(u)) {
                if (u == tag("SIZE")) {
                    std::uint32_t n = 0;
                    if (r.u32(n) && n <= 256) f.constants.assign(n, {});
                    else refuse(r.name(), f.name, u"constant table too large: ", n);
                } else if (u == tag("ELEM")) {
                    // `next` advances for refused elements as well, so one bad entry does not
                    // shift the others.
                    if (next >= f.constants.size()) {
                        refuse(r.name(), f.name, u"constant past the table: ", next);
                    } else {
                        ShaderFileInternal::Constant& c = f.constants[next];
                        std::uint32_t v = 0;
                        while (r.begin(v)) {
                            std::string name;
                            if (v == tag("HEAD") && r.text(name, 259) && r.u32(c.first) && r.u32(c.registers) &&
                                r.u32(c.elements)) {
                                c.name = widen(name);
                                if (c.first > 255 || c.registers > 256) {
                                    refuse(r.name(), f.name, u"constant registers out of range: ", c.first);
                                    // Clearing the entry also clears its name, so findConstant no
                                    // longer matches it and callers get the absent handle.
                                    c = {};
                                }
                            } else if (v == tag("DEF ")) {
                                // The size comes from HEAD's register count, four floats or 16
                                // bytes to a register, so HEAD must precede DEF. If the chunk is
                                // too short the defaults are dropped whole instead of being left
                                // half read.
                                c.defaults.assign(c.registers, {});
                                if (!r.bytes(c.defaults.data(), c.registers * 16)) c.defaults.clear();
                            }
                            r.end();
                        }
                    }
                    ++next;
                }
                r.end();
            }
        }
        r.end();
    }
}

// Logs the failure with the variant index taken apart into define values, lowest define first, the
// reverse of variantIndex. With value counts 2 and 5, index 7 gives 7 % 2 = 1, then 7 / 2 = 3 and
// 3 % 5 = 3.
void createFailed(const ShaderFileInternal& f, bool pixel, std::int32_t instructions, std::uint32_t index) {
    ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ShaderFileInternal::_loadALLS_SHDR", u"Cannot create shader. See log.");
    std::u16string record = u"Shader type: ";
    record += pixel ? u"pixel shader" : u"vertex shader";
    record += u"\nFilename: " + f.name + u"\nnuminstructions = ";
    const std::string n = std::to_string(instructions);
    record += widen(n) + u"\n";
    std::uint32_t rest = index;
    for (const ShaderFileInternal::Define& d : f.defines) {
        // A count of 0 is tested for because dividing by it would be undefined.
        const std::uint32_t digit = d.values ? rest % d.values : 0;
        rest = d.values ? rest / d.values : rest;
        record += u"   " + d.name + u"=" + widen(std::to_string(digit)) + u"\n";
    }
    if (record.size() > 1023) record.resize(1023);
    ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ShaderFileInternal::_loadALLS_SHDR", record.c_str());
}

// Index, profile and instruction count are gathered first and used when SHD1 arrives, so VRNT and
// VERS must come before it. Without a VERS chunk `accepted` stays false and no shader is created.
void loadVariant(BlockReader& r, ShaderFileInternal& f) {
    std::uint32_t t = 0, index = 0;
    std::int32_t instructions = -1;
    bool pixel = false, accepted = false;
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    while (r.begin(t)) {
        if (t == tag("VRNT")) {
            r.u32(index);
        } else if (t == tag("NUMI")) {
            std::uint32_t n = 0;
            if (r.u32(n)) instructions = static_cast<std::int32_t>(n);
        } else if (t == tag("VERS")) {
            std::string profile;
            r.text(profile, 9);
            pixel = !profile.empty() && profile[0] == 'p';
            // With no manager both capabilities count as missing, which leaves vertex profiles,
            // ps_1_x and ps_2_0.
            accepted = shaderProfileAccepted(profile.c_str(), m && m->supportsDF16(), m && m->supportsNullTargetD16());
        } else if (t == tag("SHD1")) {
            std::uint32_t length = 0;
            const bool sized = r.u32(length);
            if (!sized || r.left() < 0 || length > static_cast<std::uint32_t>(r.left())) {
                refuse(r.name(), f.name, u"shader code past its chunk: ", length);
            } else if (index >= f.variants.size()) {
                refuse(r.name(), f.name, u"variant index past the variant count: ", index);
            } else {
                // Rounds up to whole words and adds a zero word: 10 bytes give 3 + 1 words. The
                // parse below is given only the 2 complete ones.
                std::vector<DWORD> code((length + 3) / 4 + 1, 0);  // aligned, with room for an end token
                r.bytes(code.data(), length);
                IDirect3DDevice9* device = ManagerImpWinDx9::boundDevice();
                // A variant that is not accepted, or that arrives with no device bound, keeps its
                // null pointers without a message.
                if (accepted && device) {
                    ShaderFileInternal::Variant& v = f.variants[index];
                    // Starts as a failure, so code that the token check turns down is reported in
                    // the same way as a failed create.
                    HRESULT hr = D3DERR_INVALIDCALL;
                    // The device reads code up to its end token: code that
                    // does not end within its own bytes never reaches it.
                    if (ShaderTokensParse(code.data(), length / 4, nullptr) == 0) {
                        // refused below, as a failed create
                    } else if (pixel) {
                        // A repeated index replaces the earlier shader, whose reference has to be
                        // given back first. The comma keeps both actions under the one `if`.
                        if (v.pixel) v.pixel->Release(), v.pixel = nullptr;
                        hr = device->CreatePixelShader(code.data(), &v.pixel);
                        if (hr != D3D_OK) v.pixel = nullptr;
                    } else {
                        if (v.vertex) v.vertex->Release(), v.vertex = nullptr;
                        hr = device->CreateVertexShader(code.data(), &v.vertex);
                        if (hr != D3D_OK) v.vertex = nullptr;
                    }
                    if (hr != D3D_OK) createFailed(f, pixel, instructions, index);
                }
            }
        }
        r.end();
    }
}

// The tag SHDR is used at two depths: directly in the block it is a file, inside ALLS it is a
// variant.
void loadAlls(BlockReader& r, ShaderFileInternal& f) {
    std::uint32_t t = 0;
    while (r.begin(t)) {
        if (t == tag("SHDR")) loadVariant(r, f);
        r.end();
    }
}

}  // namespace

// Reads the version by position: in "ps_2_b" character 3 is '2' and character 5 is 'b'. The length
// tests keep short names from being read past their end.
bool shaderProfileAccepted(const char* profile, bool df16, bool nullTargets) {
    if (profile == nullptr || profile[0] == 0) return false;
    if (profile[0] != 'p') return true;
    const std::size_t n = std::strlen(profile);
    const char major = n > 3 ? profile[3] : 0;
    const char minor = n > 5 ? profile[5] : 0;
    bool accepted = major == '1' || (major == '2' && minor == '0');
    if (!accepted && df16) {
        accepted = major == '2' && minor == 'b';
        // Overwrites the ps_2_b answer instead of adding to it, so just one of the two profiles is
        // accepted on a given device.
        if (nullTargets) accepted = major == '2' && minor == 'a';
    }
    return accepted;
}

// The variants hold plain pointers, so the references obtained at creation are given back here by
// hand.
ShaderFileInternal::~ShaderFileInternal() {
    for (Variant& v : variants) {
        if (v.vertex) v.vertex->Release();
        if (v.pixel) v.pixel->Release();
    }
}

// Starts with 0 for every define, which selects variant 0 if the file has one.
ShaderInstance::ShaderInstance(const ShaderFileInternal* file) : file_(file), values_(file->defines.size(), 0) {}

ShaderConstantHandle ShaderInstance::findConstant(const char16_t* name) const {
    for (const auto& c : file_->constants)
        if (c.name == name) return {static_cast<std::int32_t>(c.first), static_cast<std::int32_t>(c.registers)};
    return {};
}

std::int32_t ShaderInstance::findDefine(const char16_t* name) const {
    for (std::size_t i = 0; i < file_->defines.size(); ++i)
        if (file_->defines[i].name == name) return static_cast<std::int32_t>(i);
    return -1;
}

// Does not compare the value with the define's count; variantIndex finds a value that is too large
// and then reports no variant.
void ShaderInstance::setDefine(std::int32_t index, std::uint32_t value) {
    if (index >= 0 && static_cast<std::size_t>(index) < values_.size()) values_[static_cast<std::size_t>(index)] = value;
}

std::uint32_t ShaderInstance::define(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < values_.size() ? values_[static_cast<std::size_t>(index)] : 0;
}

// Adds the values in mixed radix, the first define lowest. With counts 2 and 5, values 1 and 3
// give 1 + 2 × 3 = 7 of 10 variants.
std::uint32_t ShaderInstance::variantIndex() const {
    const auto count = static_cast<std::uint32_t>(file_->variants.size());
    std::uint64_t index = 0, scale = 1;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] >= file_->defines[i].values) return count;
        index += scale * values_[i];
        scale *= file_->defines[i].values;
    }
    return index < count ? static_cast<std::uint32_t>(index) : count;
}

// The pointer is borrowed, with no reference added here. It is null when no variant matches, and
// also when the variant's vertex shader was never created.
IDirect3DVertexShader9* ShaderInstance::currentVertexShader() const {
    const std::uint32_t i = variantIndex();
    return i < file_->variants.size() ? file_->variants[i].vertex : nullptr;
}

IDirect3DPixelShader9* ShaderInstance::currentPixelShader() const {
    const std::uint32_t i = variantIndex();
    return i < file_->variants.size() ? file_->variants[i].pixel : nullptr;
}

ShaderLibrary::ShaderLibrary() { g_library = this; }

ShaderLibrary::~ShaderLibrary() {
    // Leaves the pointer alone if a library constructed later has taken it over.
    if (g_library == this) g_library = nullptr;
}

ShaderLibrary* ShaderLibrary::instance() { return g_library; }

// Returns true even when parts were refused; those show up in the log alone.
bool ShaderLibrary::load(const void* block, std::uint32_t size, const char16_t* blockName) {
    BlockReader r(block, size, blockName);
    std::uint32_t t = 0;
    while (r.begin(t)) {
        if (t == tag("SHDR")) {
            auto f = std::make_unique<ShaderFileInternal>();
            std::uint32_t u = 0;
            // HEAD sizes the variant table, so variants read before it are
            // refused.
            while (r.begin(u)) {
                if (u == tag("HEAD")) loadHead(r, *f);
                else if (u == tag("CNST")) loadConstants(r, *f);
                else if (u == tag("ALLS")) loadAlls(r, *f);
                r.end();
            }
            // Files are held by pointer, so their addresses stay fixed as the list grows and
            // existing instances remain valid.
            files_.push_back(std::move(f));
        }
        r.end();
    }
    return true;
}

bool ShaderLibrary::loadEmbedded() {
    // The GLSL is registered before load creates the shaders whose tokens name those programs.
    registerShaderSources();
    const std::vector<std::uint8_t>& block = embeddedShaderLibrary();
    return load(block.data(), static_cast<std::uint32_t>(block.size()), u"embedded shader library");
}

// The instance points into this library. If two loaded blocks hold a file of the same name, the
// one loaded first is found.
std::unique_ptr<ShaderInstance> ShaderLibrary::createInstance(const char16_t* name) const {
    for (const auto& f : files_)
        if (f->name == name) return std::make_unique<ShaderInstance>(f.get());
    return nullptr;
}

}  // namespace hw3d
