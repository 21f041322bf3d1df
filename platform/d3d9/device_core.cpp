// The device core: resources in memory, the device state, argument checks,
// the loss machine and the call log, behind the Direct3D interfaces. Drawing
// goes nowhere (the null backend).
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_renderer.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9/texel_filter.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Zero covers two cases: a format missing from the table and a block-compressed one, whose size is
// counted per 4 x 4 block. knownFormat tells the two apart, while fill and StretchRect give up on
// zero because they address single texels.
UINT D3DFormatBytesPerPixel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R8G8B8: return 3;
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A2B10G10R10: case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8: case D3DFMT_G16R16: case D3DFMT_A2R10G10B10: case D3DFMT_D32: case D3DFMT_D24S8:
        case D3DFMT_D24X8: case D3DFMT_D24X4S4: case D3DFMT_D32F_LOCKABLE: case D3DFMT_D24FS8: case D3DFMT_R32F:
        case D3DFMT_G16R16F: case D3DFMT_INDEX32:
            return 4;
        case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8R3G3B2:
        case D3DFMT_X4R4G4B4: case D3DFMT_A8L8: case D3DFMT_V8U8: case D3DFMT_D16_LOCKABLE: case D3DFMT_D15S1:
        case D3DFMT_D16: case D3DFMT_L16: case D3DFMT_R16F: case D3DFMT_INDEX16: case D3DFMT_DF16:
            return 2;
        case D3DFMT_R3G3B2: case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_A4L4: return 1;
        case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F: return 8;
        case D3DFMT_A32B32G32R32F: return 16;
        default: return 0;
    }
}

// Bytes one vertex element takes. CreateVertexDeclaration uses the zero of the default branch as
// its test for a type it must refuse, so a type added here also becomes acceptable there.
UINT D3DDeclTypeSize(std::uint8_t type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_UBYTE4N: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_UDEC3:
        case D3DDECLTYPE_DEC3N: case D3DDECLTYPE_FLOAT16_2:
            return 4;
        case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N:
        case D3DDECLTYPE_FLOAT16_4:
            return 8;
        case D3DDECLTYPE_FLOAT3: return 12;
        case D3DDECLTYPE_FLOAT4: return 16;
        default: return 0;
    }
}

// These formats are stored in 4 x 4 blocks, 8 bytes each for DXT1 and 16 for the rest. Image::make
// and lockImage both repeat that choice of 8 or 16, so a new compressed format has to be
// considered in all three places.
bool D3DFormatIsBlockCompressed(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// Says what kind of format this is, not whether the adapter offers it: the offered ones are in
// Config::depthFormats. CreateRenderTarget refuses what passes here and CreateDepthStencilSurface
// refuses what does not.
bool D3DFormatIsDepth(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_D16_LOCKABLE: case D3DFMT_D32: case D3DFMT_D15S1: case D3DFMT_D24S8: case D3DFMT_D24X8:
        case D3DFMT_D24X4S4: case D3DFMT_D16: case D3DFMT_D32F_LOCKABLE: case D3DFMT_D24FS8: case D3DFMT_DF16:
            return true;
        default: return false;
    }
}

namespace {

using d3d9null::name_of;

// ---------------------------------------------------------------------------
// Configuration, log and injected failures (process-wide, main thread)

struct Adapter {
    D3DADAPTER_IDENTIFIER9 identifier;
};

// One instance serves the whole process. The Direct3D object and the devices read it, and the
// functions of d3d9null write it, so its settings outlive any single device.
struct Config {
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE desktop{};
    D3DCAPS9 caps{};
    std::vector<Adapter> adapters;
    std::vector<D3DFORMAT> depthFormats;
    std::vector<D3DFORMAT> unfilteredFormats;  // answer no to a filter query
    bool multisample4 = false;
    // Copied into a query when it is issued, so a change here reaches only queries issued
    // afterwards.
    int queryLatency = 0;
    std::vector<std::string> log;
    // A multimap, so one call name can have several failures waiting; injected uses up one entry
    // per call.
    std::multimap<std::string, HRESULT, std::less<>> failures;  // looked up by the call's name without a copy
    D3DGAMMARAMP lastRamp{};
    // Left alone by setDefaults, so objects that live across a d3d9null::reset never share a
    // number with later ones.
    std::uint32_t nextId = 1;
    // Where the device window's client area stands on the desktop, and the
    // desktop's picture (A8R8G8B8, the desktop mode's size) after the last
    // present.
    LONG windowX = 0, windowY = 0;
    // Row after row of frontWidth texels without padding: texel (x, y) is at y * frontWidth + x.
    // It stays empty until frontMatchDesktop gives it the desktop's size.
    std::vector<std::uint32_t> front;
    UINT frontWidth = 0, frontHeight = 0;
};

// The structure starts zeroed and each copy is bounded by its field, so a description that is too
// long is cut and still ends in a zero.
Adapter makeAdapter(const char* description) {
    Adapter a{};
    std::snprintf(a.identifier.Driver, sizeof a.identifier.Driver, "%s", "null");
    std::snprintf(a.identifier.Description, sizeof a.identifier.Description, "%s", description);
    std::snprintf(a.identifier.DeviceName, sizeof a.identifier.DeviceName, "%s", "\\\\.\\DISPLAY1");
    return a;
}

D3DCAPS9 makeDefaultCaps() {
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.RasterCaps = D3DPRASTERCAPS_FOGTABLE;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    // The device keeps a copy of these caps, and checkTexture enforces this limit: a width of 8192
    // passes and 8193 is refused.
    c.MaxTextureWidth = c.MaxTextureHeight = 8192;
    c.MaxVolumeExtent = 2048;
    c.MaxAnisotropy = 16;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.MaxStreams = 16;
    c.VertexShaderVersion = D3DVS_VERSION(3, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(3, 0);
    c.NumSimultaneousRTs = 4;
    c.PS20Caps.NumInstructionSlots = 512;
    c.PS20Caps.NumTemps = 32;
    return c;
}

// Works on the object it is given and must not call config(): the initialiser of config()'s static
// runs this function, and calling back into config() there would enter an initialisation still in
// progress.
void setDefaults(Config& c) {
    c.modes.clear();
    const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
    // All modes have the one format, so GetAdapterModeCount answers 6 for X8R8G8B8 and 0 for any
    // other until set_adapter_modes replaces the list.
    for (const auto& s : sizes) c.modes.push_back(D3DDISPLAYMODE{s[0], s[1], 60, D3DFMT_X8R8G8B8});
    c.desktop = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
    c.caps = makeDefaultCaps();
    c.adapters.assign(1, makeAdapter("Null Direct3D adapter"));
    c.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16};
    c.unfilteredFormats.clear();
    c.multisample4 = false;
    c.queryLatency = 0;
    c.log.clear();
    c.failures.clear();
    c.windowX = c.windowY = 0;
    c.front.clear();
    c.frontWidth = c.frontHeight = 0;
}

// The call log and the object names are written by every thread that uses
// the device (the landscape streaming fills texture levels on its worker).
std::recursive_mutex& bookLock() {
    // Recursive, so code that already holds the lock may call logf or name_of, which take it
    // again, without blocking itself.
    static std::recursive_mutex m;
    return m;
}

Config& config() {
    // Built at the first call rather than at program start, so it is ready whichever static object
    // asks first.
    static Config c = [] {
        Config x;
        setDefaults(x);
        return x;
    }();
    return c;
}

// Off while a benchmark measures what a frame allocates: the log's own lines
// would be all it saw. Read by every thread that logs, hence atomic.
std::atomic<bool>& logging() {
    static std::atomic<bool> on{true};
    return on;
}

// The attribute makes the compiler check the arguments against the format string, hence the casts
// to unsigned at many of the calls.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* format, ...) {
    // Leaves before any formatting. Callers still build their arguments, so a name_of in the
    // argument list runs even with the log off.
    if (!logging().load(std::memory_order_relaxed)) return;
    // A longer line is cut to 255 characters and its ending zero. Formatting needs no shared data,
    // so the lock below covers only the append.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(bookLock());
    config().log.emplace_back(text);
}

// The failure injected for the call, or D3D_OK.
HRESULT injected(const char* call) {
    auto& f = config().failures;
    auto it = f.find(call);
    if (it == f.end()) return D3D_OK;
    // The result is copied out before the erase, which invalidates the iterator. Erasing makes the
    // failure fire once: the next call of the same name goes through unless another entry is
    // waiting.
    const HRESULT hr = it->second;
    f.erase(it);
    logf("%s -> injected 0x%08x", call, static_cast<unsigned>(hr));
    return hr;
}

// Ends the process instead of returning an error, because after a release too many no reference
// count can be relied on. The object's log name goes into the message to match it with the call
// log.
[[noreturn]] void loudFailure(const char* what, const IUnknownD3D* object) {
    std::fprintf(stderr, "null Direct3D device: %s (%s)\n", what, name_of(object).c_str());
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------
// Memory images

std::uint64_t nextImageUid() {
    // The first number given is 1, which leaves 0 for an Image that was never made.
    static std::uint64_t next = 0;
    return ++next;
}

// Contents can be in two places. The bytes are current unless held is non-zero and equal to
// generation; in that case the newest picture is on the renderer's side and settle has to fetch
// it. Code that writes the bytes must raise generation, or a renderer goes on using its older
// copy.
struct Image {
    std::uint64_t uid = 0;         // names the bytes for a renderer's caches
    std::uint64_t generation = 0;  // grows whenever the contents change (here or by a draw)
    std::uint64_t held = 0;        // the generation a renderer keeps and the bytes lack (0: none)
    UINT width = 0, height = 0, depth = 1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT pitch = 0;  // bytes per row (per row of blocks for compressed formats)
    UINT rows = 0;
    std::vector<std::uint8_t> bytes;
    bool locked = false;

    // Gives the image a size and zeroed contents. Sizes of zero become 1, so there is at least one
    // texel, and an unknown format ends with a pitch of 0 and no bytes.
    void make(UINT w, UINT h, UINT d, D3DFORMAT f) {
        // A new number with each allocation, so nothing a renderer cached under the old number can
        // be taken for the new contents.
        uid = nextImageUid();
        ++generation;
        width = std::max(w, 1u);
        height = std::max(h, 1u);
        depth = std::max(d, 1u);
        format = f;
        if (D3DFormatIsBlockCompressed(f)) {
            // Partly covered blocks are stored whole. A 5 x 5 DXT1 image has (5 + 3) / 4 = 2
            // blocks across, so a pitch of 2 * 8 = 16 bytes, and 2 rows of blocks: 32 bytes in
            // all.
            pitch = ((width + 3) / 4) * (f == D3DFMT_DXT1 ? 8u : 16u);
            rows = (height + 3) / 4;
        } else {
            pitch = width * D3DFormatBytesPerPixel(f);
            rows = height;
        }
        // Widened before multiplying, since pitch times rows times depth of a large volume can
        // exceed 32 bits.
        bytes.assign(static_cast<std::size_t>(pitch) * rows * depth, 0);
    }
    // Bytes of one depth slice, which is the whole image when depth is 1.
    std::size_t slice() const { return static_cast<std::size_t>(pitch) * rows; }
};

// A view, not a copy. The generation and held counters go by address, so the renderer works with
// the live values, and the byte pointer holds only until the image is made again.
RendererImage rendererView(Image& i) {
    return RendererImage{i.uid,   &i.generation, &i.held, i.width, i.height, i.depth, i.format, i.pitch,
                         static_cast<UINT>(i.slice()), i.bytes.data()};
}

// Fetches what a renderer drew into the image and kept on its side, before
// the bytes are read or partly overwritten here.
void settle(Image& image) {
    // When held differs from generation the bytes were changed after the renderer's picture was
    // kept. Reading that picture back would replace newer contents with older ones, so it is
    // skipped.
    if (image.held == 0 || image.held != image.generation) return;
    if (D3D9Renderer* renderer = GetD3D9Renderer()) renderer->readBack(rendererView(image));
}

// Compressed formats have to be asked for separately because their size per texel is reported as
// 0.
bool knownFormat(D3DFORMAT f) { return D3DFormatBytesPerPixel(f) != 0 || D3DFormatIsBlockCompressed(f); }

// Affects only the filter query of CheckDeviceFormat; textures of these formats can still be
// created.
bool filterRefused(D3DFORMAT f) {
    const auto& refused = config().unfilteredFormats;
    return std::find(refused.begin(), refused.end(), f) != refused.end();
}

// A bilinear stretch of 32-bit texels: each destination texel's centre
// mapped into the source rectangle and sampled there.
void stretchLinear(const Image& s, const RECT& sr, Image& d, const RECT& dr) {
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // Source texels per destination texel. Shrinking 4 texels to 2 gives a scale of 2. The caller
    // has already made sure that neither rectangle is empty, so there is no division by zero.
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    // Takes coordinates relative to the source rectangle, so the sampler works in 0 to sw - 1 and
    // 0 to sh - 1 and needs to know nothing of the rest of the surface.
    const auto texel = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t t = 0;
        std::memcpy(&t, &s.bytes[static_cast<std::size_t>(sr.top + static_cast<LONG>(y)) * s.pitch +
                                 static_cast<std::size_t>(sr.left + static_cast<LONG>(x)) * 4],
                    4);
        return t;
    };
    for (LONG y = 0; y < dh; ++y) {
        // The halves move from texel index to texel centre and back. With a scale of 2, row 0 maps
        // to 0.5 * 2 - 0.5 = 0.5, midway between source rows 0 and 1; with a scale of 1 each row
        // maps onto itself.
        const float fy = (static_cast<float>(y) + 0.5f) * scaleY - 0.5f;
        std::uint8_t* row = &d.bytes[static_cast<std::size_t>(dr.top + y) * d.pitch];
        for (LONG x = 0; x < dw; ++x) {
            const float fx = (static_cast<float>(x) + 0.5f) * scaleX - 0.5f;
            const std::uint32_t t =
                TexelBilinear(texel, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), fx, fy);
            std::memcpy(row + static_cast<std::size_t>(dr.left + x) * 4, &t, 4);
        }
    }
}

// Number of levels down to a size of 1, driven by the largest side. For 8 x 4 the sizes 8, 4, 2, 1
// give 4 levels; for 5 x 5 the sizes 5, 2, 1 give 3.
UINT fullChain(UINT w, UINT h, UINT d = 1) {
    UINT n = 1;
    UINT m = std::max({w, h, d});
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Shared device state

class DeviceImpl;
class SurfaceImpl;

// lose_device leaves Ok for Lost or NotReset, lostAnswer turns Lost into NotReset after the set
// number of answers, and a successful Reset returns to Ok.
enum class Status { Ok, Lost, NotReset };

// State shared by the device and the objects it made, each holding it by shared_ptr. An object
// released after its device can therefore still lower its count and clear its bindings here.
struct Core {
    DeviceImpl* device = nullptr;  // null once the device is gone
    Status status = Status::Ok;
    // How many more calls are to be answered with a lost device. A negative value is never counted
    // down, so the device then stays lost.
    int lostLeft = 0;
    // Resources alive by pool. Reset is refused while liveDefault is above zero. The implicit back
    // buffer and depth surface are left out and checked by implicitHeld instead.
    int liveDefault = 0;
    int liveManaged = 0;
    // Every pool other than default and managed is counted here, so system memory and scratch
    // share one number.
    int liveSystem = 0;
    // Bindings never hold references; a dying resource clears its own.
    IDirect3DBaseTexture9* textures[16] = {};
    IDirect3DVertexBuffer9* streams[16] = {};
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DSurface9* targets[4] = {};
    IDirect3DSurface9* depth = nullptr;
    bool inScene = false;
    // Indexed directly by the D3DRS_ value. Floating-point states are stored as their bit
    // patterns.
    DWORD renderStates[D3D_RENDER_STATE_COUNT] = {};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    // Zero means no FVF. SetFVF and SetVertexDeclaration each clear the other's value when they
    // set their own, so at most one of the two describes the vertices.
    DWORD fvf = 0;
    UINT streamOffsets[16] = {};
    UINT streamStrides[16] = {};
    // Indexed by the Direct3D state numbers themselves, which start at 1: 33 entries reach state
    // 32 here and 14 reach sampler state 13 below.
    DWORD stageStates[8][33] = {};
    DWORD samplerStates[16][14] = {};
    float vertexConstants[256][4] = {};
    float pixelConstants[256][4] = {};
    float clipPlanes[6][4] = {};

    // A lost answer when the device is lost; counts one of the lost answers.
    HRESULT lostAnswer() {
        // With lostLeft at 2 the first call lowers it to 1 and the second to 0, which moves the
        // status to NotReset, yet both answer lost. The third call gets D3D_OK from here, and its
        // caller has to look at NotReset itself.
        if (status == Status::Lost) {
            if (lostLeft > 0 && --lostLeft == 0) status = Status::NotReset;
            return D3DERR_DEVICELOST;
        }
        return D3D_OK;
    }
    // Runs from the destructor of every Object. Since bindings are plain pointers, one missed here
    // would leave a later draw or getter reading a destroyed object; a new kind of binding must be
    // added to this list.
    void forget(const void* object) {
        for (auto& t : textures)
            if (t == object) t = nullptr;
        for (auto& s : streams)
            if (s == object) s = nullptr;
        for (auto& t : targets)
            if (t == object) t = nullptr;
        if (indices == object) indices = nullptr;
        if (depth == object) depth = nullptr;
        if (declaration == object) declaration = nullptr;
        if (vertexShader == object) vertexShader = nullptr;
        if (pixelShader == object) pixelShader = nullptr;
    }
    // Called with +1 and -1 by the constructor and destructor of Resource, with the same pool both
    // times, so the counts return to zero.
    void count(D3DPOOL pool, int delta) {
        if (pool == D3DPOOL_DEFAULT) liveDefault += delta;
        else if (pool == D3DPOOL_MANAGED) liveManaged += delta;
        else liveSystem += delta;
    }
};

std::vector<std::weak_ptr<Core>>& cores() {
    // Weak pointers, so this list does not keep a core alive. lose_device and live_resources walk
    // it and skip entries that have expired.
    static std::vector<std::weak_ptr<Core>> all;
    return all;
}

// Names every object for the log.
struct Named {
    // The number is drawn when the object is built and not reused, so a log line stays unambiguous
    // even if a later object gets the same address.
    std::uint32_t id = config().nextId++;
};

// Kept for the whole run: objects still alive at exit leave it in their
// destructors after other statics are gone.
std::map<const IUnknownD3D*, std::uint32_t>& names() {
    static auto* n = new std::map<const IUnknownD3D*, std::uint32_t>;
    return *n;
}

// Reference counting and naming shared by the objects of a device. The count starts at 1, owned by
// whoever called the Create method, and the object deletes itself when it reaches zero.
template <class Interface>
class Object : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        if (refs_ == 0) loudFailure("Release of an object with no references", this);
        const ULONG left = --refs_;
        // Nothing of the object may be touched after this, which is why the count was copied into
        // left.
        if (left == 0) delete this;
        return left;
    }
    ULONG refs() const { return refs_; }

protected:
    // Names the object under the lock because other threads may be looking up names for their log
    // lines at the same time.
    explicit Object(std::shared_ptr<Core> core) : core_(std::move(core)) {
        std::lock_guard lock(bookLock());
        names()[this] = named_.id;
    }
    ~Object() override {
        {
            // The block ends the lock before the bindings are cleared. The name goes first, so
            // name_of answers \"?\" for this address from here on.
            std::lock_guard lock(bookLock());
            names().erase(this);
        }
        if (core_) core_->forget(this);
    }
    std::shared_ptr<Core> core_;
    Named named_;

private:
    ULONG refs_ = 1;
};

// Adds what belongs to a pool: the live count and the priority. Queries, declarations and shaders
// derive from Object directly and so do not stand in the way of a Reset.
template <class Interface>
class Resource : public Object<Interface> {
public:
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override {
        const DWORD old = priority_;
        priority_ = priority;
        return old;
    }
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override { logf("PreLoad(%s)", name_of(this).c_str()); }
    D3DPOOL pool() const { return pool_; }

protected:
    Resource(std::shared_ptr<Core> core, D3DPOOL pool, bool counted)
        : Object<Interface>(std::move(core)), pool_(pool), counted_(counted) {
        // Goes through this->core_ because the parameter has been moved from by now.
        if (counted_) this->core_->count(pool_, +1);
    }
    ~Resource() override {
        if (counted_) this->core_->count(pool_, -1);
    }
    D3DPOOL pool_;
    // False for the device's implicit surfaces and for texture levels. A level is already
    // accounted for by its texture, and counting it would make one texture appear as several
    // resources.
    bool counted_;
    DWORD priority_ = 0;
};

// The common part of locking a surface or a flat texture level. An image takes one lock at a time,
// and owner is used only for the log.
HRESULT lockImage(Image& image, D3DLOCKED_RECT* locked, const RECT* rect, const IUnknownD3D* owner) {
    if (locked == nullptr || image.locked) {
        logf("LockRect(%s) -> invalid", name_of(owner).c_str());
        return D3DERR_INVALIDCALL;
    }
    std::size_t offset = 0;
    if (rect) {
        // The rectangle has to lie wholly inside the image and hold at least one texel; it is
        // refused rather than clipped. On refusal the image stays unlocked and *locked is not
        // written.
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(image.width) ||
            rect->bottom > static_cast<LONG>(image.height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        // Compressed data is addressed by block, so positions are rounded down to a multiple of 4.
        // In a DXT1 image 64 texels wide the pitch is 128, and left 8, top 4 give 1 * 128 + 2 * 8
        // = 144.
        if (D3DFormatIsBlockCompressed(image.format))
            offset = static_cast<std::size_t>(rect->top / 4) * image.pitch +
                     static_cast<std::size_t>(rect->left / 4) * (image.format == D3DFMT_DXT1 ? 8 : 16);
        else
            offset = static_cast<std::size_t>(rect->top) * image.pitch +
                     static_cast<std::size_t>(rect->left) * D3DFormatBytesPerPixel(image.format);
    }
    // Before the pointer is handed out: the caller may read the picture or change only a part of
    // it, so the bytes must hold what was last drawn.
    settle(image);
    image.locked = true;
    locked->Pitch = static_cast<INT>(image.pitch);
    locked->pBits = image.bytes.data() + offset;
    return D3D_OK;
}

// Unlocking counts as a change even if the caller only read, since nothing here can see what was
// done through the pointer. Without the new generation a renderer would keep using its old copy.
HRESULT unlockImage(Image& image) {
    if (!image.locked) return D3DERR_INVALIDCALL;
    image.locked = false;
    ++image.generation;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Textures and surfaces

class TextureImpl;
class CubeImpl;

// A surface owns its image, or is a view of a texture level (holding a
// reference to the texture).
class SurfaceImpl : public Resource<IDirect3DSurface9> {
public:
    SurfaceImpl(std::shared_ptr<Core> core, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                D3DMULTISAMPLE_TYPE ms, bool counted)
        : Resource(std::move(core), pool, counted), usage_(usage), multiSample_(ms) {
        // The size, format and bytes of the surface are fixed here; image_ can then be used alike
        // for owned surfaces and for views.
        own_.make(w, h, 1, format);
        image_ = &own_;
    }
    // A level of a texture: the texture keeps it for its whole life, and its
    // reference count is the texture's (as Direct3D counts a level surface).
    SurfaceImpl(std::shared_ptr<Core> core, IDirect3DBaseTexture9* parent, Image* image, DWORD usage, D3DPOOL pool)
        : Resource(std::move(core), pool, false), parent_(parent), image_(image), usage_(usage) {}
    ULONG AddRef() override { return parent_ ? parent_->AddRef() : Resource::AddRef(); }
    ULONG Release() override { return parent_ ? parent_->Release() : Resource::Release(); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* d) override {
        if (!d) return D3DERR_INVALIDCALL;
        *d = D3DSURFACE_DESC{image_->format, D3DRTYPE_SURFACE, usage_, pool_, multiSample_, 0, image_->width,
                             image_->height};
        return D3D_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        logf("LockRect(%s, 0x%x)", name_of(this).c_str(), static_cast<unsigned>(flags));
        // Locks the image behind the surface, so a texture level locked through its surface counts
        // as locked for the texture's own LockRect too.
        return lockImage(*image_, locked, rect, this);
    }
    HRESULT UnlockRect() override { return unlockImage(*image_); }
    Image& image() { return *image_; }
    DWORD usage() const { return usage_; }

private:
    IDirect3DBaseTexture9* parent_ = nullptr;
    Image own_;
    // Points at own_, or into the images of the parent texture. In the second case own_ stays
    // empty and the pointer holds because the texture does not resize its images after
    // construction.
    Image* image_;
    DWORD usage_;
    D3DMULTISAMPLE_TYPE multiSample_ = D3DMULTISAMPLE_NONE;
};

// The channels of a format a box filter can average: count and size in
// bytes (4 = 32-bit float); false for everything else.
bool mipChannels(D3DFORMAT f, int* count, int* size) {
    switch (f) {
        // Four channels of one byte. The order of the channels does not matter, because each byte
        // is averaged only with the same byte of the neighbouring texels.
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: *count = 4, *size = 1; return true;
        case D3DFMT_L8: case D3DFMT_A8: *count = 1, *size = 1; return true;
        case D3DFMT_G16R16: *count = 2, *size = 2; return true;
        case D3DFMT_A16B16G16R16: *count = 4, *size = 2; return true;
        case D3DFMT_L16: *count = 1, *size = 2; return true;
        case D3DFMT_R32F: *count = 1, *size = 4; return true;
        default: return false;
    }
}

// Averages 2 x 2 texels into one, channel by channel. Images of different formats, volumes with
// more than one slice and formats without plain channels are left untouched, and so is their
// generation.
void boxDown(const Image& from, Image& to) {
    int count = 0, size = 0;
    if (from.format != to.format || from.depth != 1 || !mipChannels(from.format, &count, &size)) return;
    // Bytes per texel, for instance 4 * 2 = 8 for A16B16G16R16.
    const std::size_t texel = static_cast<std::size_t>(count * size);
    // One channel as a number; words little-endian, assembled from bytes.
    const auto load = [size](const std::uint8_t* p) -> double {
        if (size == 1) return p[0];
        // The bytes 0x34, 0x12 become 0x1234 = 4660 whatever the byte order of the machine.
        if (size == 2) return static_cast<double>(p[0] | (p[1] << 8));
        float v;
        std::memcpy(&v, p, 4);
        return v;
    };
    for (UINT y = 0; y < to.height; ++y) {
        // Clamping the row lets a side that has already reached 1 go on shrinking in the other
        // direction: with a source height of 1, both rows are row 0 and the mean is taken over two
        // equal pairs.
        const std::uint8_t* row0 = from.bytes.data() + static_cast<std::size_t>(std::min(2 * y, from.height - 1)) * from.pitch;
        const std::uint8_t* row1 =
            from.bytes.data() + static_cast<std::size_t>(std::min(2 * y + 1, from.height - 1)) * from.pitch;
        std::uint8_t* out = to.bytes.data() + static_cast<std::size_t>(y) * to.pitch;
        for (UINT x = 0; x < to.width; ++x) {
            // Byte offsets of the left and right source texel, clamped like the rows. For a source
            // 4 texels wide, destination texel 1 reads texels 2 and 3.
            const std::size_t a = std::min(2 * x, from.width - 1) * texel, b = std::min(2 * x + 1, from.width - 1) * texel;
            for (int c = 0; c < count; ++c) {
                const std::size_t o = static_cast<std::size_t>(c * size);
                const double mean = (load(row0 + a + o) + load(row0 + b + o) + load(row1 + a + o) + load(row1 + b + o)) / 4.0;
                std::uint8_t* q = out + x * texel + o;
                if (size == 1) {
                    // The added half rounds to nearest, as the cast drops the fraction. Values 1,
                    // 2, 2, 2 have the mean 1.75, which gives 2.25 and is stored as 2. Float
                    // channels below need no rounding.
                    q[0] = static_cast<std::uint8_t>(mean + 0.5);
                } else if (size == 2) {
                    const auto v = static_cast<std::uint32_t>(mean + 0.5);
                    q[0] = static_cast<std::uint8_t>(v & 255);
                    q[1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    const auto v = static_cast<float>(mean);
                    std::memcpy(q, &v, 4);
                }
            }
        }
    }
    // Every texel of the destination was written, so nothing had to be fetched for it first. The
    // new generation makes any copy a renderer holds of that level out of date.
    ++to.generation;
}

template <class Interface>
class TextureBase : public Resource<Interface> {
public:
    DWORD GetLevelCount() override { return levels_; }
    // Each level below the first becomes the 2 x 2 average of the one above
    // (formats of whole 8-, 16- or 32-bit float channels; others are left).
    void GenerateMipSubLevels() override {
        logf("GenerateMipSubLevels(%s)", name_of(this).c_str());
        // The images are stored face by face, so dividing by the level count gives 6 for a cube
        // and 1 for the other kinds.
        const std::size_t faces = levels_ == 0 ? 0 : images_.size() / levels_;
        for (std::size_t f = 0; f < faces; ++f)
            for (UINT l = 1; l < levels_; ++l) {
                // Level 0 may have been drawn by the renderer, and the average must be taken from
                // that picture. The levels are made in order because each one is the source of the
                // next.
                settle(images_[f * levels_ + l - 1]);
                boxDown(images_[f * levels_ + l - 1], images_[f * levels_ + l]);
            }
    }
    D3DRESOURCETYPE GetType() override { return type_; }

protected:
    // Makes the images of every face and level at once; none is added later. The resource counts
    // as live in its pool.
    TextureBase(std::shared_ptr<Core> core, D3DRESOURCETYPE type, UINT faces, UINT w, UINT h, UINT d, UINT levels,
                DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : Resource<Interface>(std::move(core), pool, true), type_(type), usage_(usage) {
        // A level count of zero asks for the whole chain down to 1 x 1, here and for each type of
        // texture derived from this one.
        levels_ = levels == 0 ? fullChain(w, h, d) : levels;
        // Image number is face * levels + level: in a cube with 3 levels, face 2 level 1 is image
        // 7. The sides are halved for each level but do not go below 1.
        images_.resize(static_cast<std::size_t>(faces) * levels_);
        for (UINT f = 0; f < faces; ++f)
            for (UINT l = 0; l < levels_; ++l)
                images_[f * levels_ + l].make(std::max(w >> l, 1u), std::max(h >> l, 1u), std::max(d >> l, 1u),
                                              format);
    }
    // The one place where face and level are checked; the methods that use it turn the null
    // pointer into an invalid call.
    Image* at(UINT face, UINT level) {
        if (level >= levels_ || static_cast<std::size_t>(face) * levels_ + level >= images_.size()) return nullptr;
        return &images_[face * levels_ + level];
    }
    HRESULT desc(UINT face, UINT level, D3DSURFACE_DESC* d) {
        Image* i = at(face, level);
        if (!i || !d) return D3DERR_INVALIDCALL;
        *d = D3DSURFACE_DESC{i->format, D3DRTYPE_SURFACE, usage_, this->pool_, D3DMULTISAMPLE_NONE, 0, i->width,
                             i->height};
        return D3D_OK;
    }
    // The level's one surface object, made at the first call, handed back
    // with a reference each time (no allocation after the first).
    HRESULT surface(UINT face, UINT level, IDirect3DSurface9** out) {
        Image* i = at(face, level);
        if (!i || !out) return D3DERR_INVALIDCALL;
        // The same numbering as images_, so each surface slot belongs to the image of the same
        // number.
        const std::size_t k = static_cast<std::size_t>(face) * levels_ + level;
        // The table gets its size at the first request, so textures whose surfaces are never asked
        // for do not pay for it. Later calls find it already full size.
        if (surfaces_.size() < images_.size()) surfaces_.resize(images_.size());
        if (!surfaces_[k]) surfaces_[k] = std::make_unique<SurfaceImpl>(this->core_, this, i, usage_, this->pool_);
        // The reference is taken on the texture, because the surface sends AddRef and Release to
        // its parent. A caller who holds a level surface keeps the whole texture alive.
        this->AddRef();
        *out = surfaces_[k].get();
        return D3D_OK;
    }
    HRESULT lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
        // Logged ahead of the checks, so refused and injected failures can be seen in the call log
        // as well.
        logf("LockRect(%s, %u, %u, 0x%x)", name_of(this).c_str(), face, level, static_cast<unsigned>(flags));
        if (const HRESULT hr = injected("LockRect")) return hr;
        Image* i = at(face, level);
        if (!i) return D3DERR_INVALIDCALL;
        // A texture in the default pool can be locked only if it was made with the dynamic usage;
        // others must be filled with UpdateTexture or drawn into.
        if (this->pool_ == D3DPOOL_DEFAULT && !(usage_ & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
        return lockImage(*i, locked, rect, this);
    }
    HRESULT unlock(UINT face, UINT level) {
        Image* i = at(face, level);
        return i ? unlockImage(*i) : D3DERR_INVALIDCALL;
    }

    D3DRESOURCETYPE type_;
    DWORD usage_;
    UINT levels_ = 1;
    // Must keep its size after construction: the level surfaces and the views given to a renderer
    // hold pointers into it.
    std::vector<Image> images_;
    // Owned here and destroyed with the texture, not by their own Release. Their destructors clear
    // a render target binding that still names one of the levels.
    std::vector<std::unique_ptr<SurfaceImpl>> surfaces_;  // by face and level, made when first asked for
};

class TextureImpl : public TextureBase<IDirect3DTexture9> {
public:
    TextureImpl(std::shared_ptr<Core> core, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TextureBase(std::move(core), D3DRTYPE_TEXTURE, 1, w, h, 1, levels, usage, format, pool) {}
    // Null for a level out of range, which UpdateTexture checks for. The image is the live one,
    // not a copy.
    Image* levelImage(UINT level) { return at(0, level); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override { return desc(0, level, d); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** s) override { return surface(0, level, s); }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* l, const RECT* r, DWORD flags) override {
        return lock(0, level, l, r, flags);
    }
    HRESULT UnlockRect(UINT level) override { return unlock(0, level); }
};

// Six square faces of equal size. The face number is checked in each method before it takes part
// in an index.
class CubeImpl : public TextureBase<IDirect3DCubeTexture9> {
public:
    CubeImpl(std::shared_ptr<Core> core, UINT size, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TextureBase(std::move(core), D3DRTYPE_CUBETEXTURE, 6, size, size, 1, levels, usage, format, pool) {}
    // Face 0 can answer for all six because the faces have the same size and format at a given
    // level.
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override { return desc(0, level, d); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** s) override {
        return face > 5 ? D3DERR_INVALIDCALL : surface(face, level, s);
    }
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* l, const RECT* r, DWORD flags) override {
        return face > 5 ? D3DERR_INVALIDCALL : lock(face, level, l, r, flags);
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
        return face > 5 ? D3DERR_INVALIDCALL : unlock(face, level);
    }
    Image* faceImage(UINT face, UINT level) { return at(face, level); }
};

// One face whose levels shrink in depth as well. Its levels are locked as boxes instead of
// rectangles.
class VolumeImpl : public TextureBase<IDirect3DVolumeTexture9> {
public:
    VolumeImpl(std::shared_ptr<Core> core, UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
               D3DPOOL pool)
        : TextureBase(std::move(core), D3DRTYPE_VOLUMETEXTURE, 1, w, h, d, levels, usage, format, pool) {}
    Image* levelImage(UINT level) { return at(0, level); }
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* d) override {
        Image* i = at(0, level);
        if (!i || !d) return D3DERR_INVALIDCALL;
        *d = D3DVOLUME_DESC{i->format, D3DRTYPE_VOLUME, usage_, pool_, i->width, i->height, i->depth};
        return D3D_OK;
    }
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX*, DWORD) override {
        Image* i = at(0, level);
        // As with rectangles, a level takes one lock at a time. The caller gets the bytes from one
        // row to the next and from one slice to the next, both computed by Image::make.
        if (!i || !locked || i->locked) return D3DERR_INVALIDCALL;
        settle(*i);
        i->locked = true;
        *locked = D3DLOCKED_BOX{static_cast<INT>(i->pitch), static_cast<INT>(i->slice()), i->bytes.data()};
        return D3D_OK;
    }
    HRESULT UnlockBox(UINT level) override {
        Image* i = at(0, level);
        return i ? unlockImage(*i) : D3DERR_INVALIDCALL;
    }
};

// ---------------------------------------------------------------------------
// Buffers

template <class Interface, class Desc>
class BufferImpl : public Resource<Interface> {
public:
    // Buffers start zeroed, so a read_back before the first lock gives zeros. The tag is the FVF
    // for a vertex buffer and the index format for an index buffer.
    BufferImpl(std::shared_ptr<Core> core, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool,
               D3DRESOURCETYPE type)
        : Resource<Interface>(std::move(core), pool, true), usage_(usage), tag_(fvfOrFormat), type_(type),
          bytes_(length, 0) {}
    D3DRESOURCETYPE GetType() override { return type_; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        logf("Lock(%s, %u, %u, 0x%x)", name_of(this).c_str(), offset, size, static_cast<unsigned>(flags));
        if (const HRESULT hr = injected("Lock")) return hr;
        // An offset equal to the length is accepted. A size of zero skips the range test and means
        // the rest of the buffer, since the caller only ever receives a start pointer.
        if (data == nullptr || offset > bytes_.size() || (size != 0 && offset + size > bytes_.size()))
            return D3DERR_INVALIDCALL;
        // Discard and no-overwrite are promises about buffers rewritten while in use, so they are
        // accepted only with the dynamic usage.
        if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage_ & D3DUSAGE_DYNAMIC))
            return D3DERR_INVALIDCALL;
        if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_NOOVERWRITE)) return D3DERR_INVALIDCALL;
        // Counted, not flagged: unlike an image, a buffer may be locked several times, and each
        // lock needs its own Unlock.
        ++locks_;
        *data = bytes_.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        logf("Unlock(%s)", name_of(this).c_str());
        // More unlocks than locks are refused, so the count does not fall below zero.
        if (locks_ == 0) return D3DERR_INVALIDCALL;
        --locks_;
        return D3D_OK;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    DWORD tag() const { return tag_; }

protected:
    DWORD usage_;
    DWORD tag_;
    D3DRESOURCETYPE type_;
    std::vector<std::uint8_t> bytes_;
    int locks_ = 0;
};

class VertexBufferImpl : public BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
public:
    using BufferImpl::BufferImpl;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* d) override {
        if (!d) return D3DERR_INVALIDCALL;
        *d = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage_, pool_,
                                  static_cast<UINT>(bytes_.size()), tag_};
        return D3D_OK;
    }
};

class IndexBufferImpl : public BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
public:
    using BufferImpl::BufferImpl;
    // The stored tag is turned back into the index format that CreateIndexBuffer checked.
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* d) override {
        if (!d) return D3DERR_INVALIDCALL;
        *d = D3DINDEXBUFFER_DESC{static_cast<D3DFORMAT>(tag_), D3DRTYPE_INDEXBUFFER, usage_, pool_,
                                 static_cast<UINT>(bytes_.size())};
        return D3D_OK;
    }
};

// ---------------------------------------------------------------------------
// Queries

// An event query is a fence of the renderer in use (none: the work is
// done when asked); the null device's test latency answers S_FALSE first.
class QueryImpl : public Object<IDirect3DQuery9> {
public:
    QueryImpl(std::shared_ptr<Core> core, D3DQUERYTYPE type) : Object(std::move(core)), type_(type) {}
    // Gives an outstanding fence back to the renderer that made it, so a query released before it
    // was read leaves none behind.
    ~QueryImpl() override { dropFence(); }
    D3DQUERYTYPE GetType() override { return type_; }
    HRESULT Issue(DWORD flags) override {
        logf("Issue(%s, %u)", name_of(this).c_str(), static_cast<unsigned>(flags));
        if (const HRESULT hr = injected("Issue")) return hr;
        // Taken afresh at each issue, so a query that is issued again waits the full latency
        // again.
        pending_ = config().queryLatency;
        issued_ = true;
        // A query issued again measures new work, so the fence of the previous issue is released
        // before another takes its place.
        dropFence();
        // Only the end of an event query needs a fence. An occlusion query gets none, so once its
        // latency has run out GetData reports it finished.
        if (type_ == D3DQUERYTYPE_EVENT && (flags & D3DISSUE_END) != 0)
            if (D3D9Renderer* renderer = GetD3D9Renderer()) {
                fence_ = renderer->insertFence();
                // The renderer may answer 0, which means no fence. The owner is remembered because
                // a fence number has meaning only to the renderer that gave it.
                if (fence_ != 0) fenceOwner_ = renderer;
            }
        return D3D_OK;
    }
    HRESULT GetData(void*, DWORD, DWORD flags) override {
        logf("GetData(%s, %u)", name_of(this).c_str(), static_cast<unsigned>(flags));
        if (const HRESULT hr = injected("GetData")) return hr;
        // Asking a lost device counts as one of its lost answers, so polling a query also moves
        // the device towards NotReset.
        if (const HRESULT hr = core_->lostAnswer()) return hr;
        if (!issued_) return D3DERR_INVALIDCALL;
        // With a latency of 2 the first two calls answer S_FALSE and the third goes on to look at
        // the fence. Calls answered by an injected failure or a lost device do not use up the
        // latency.
        if (pending_ > 0) {
            --pending_;
            return S_FALSE;
        }
        // A renderer uninstalled since the issue took its fences with it:
        // nothing of that work is left to wait for.
        if (fence_ != 0 && fenceOwner_ == GetD3D9Renderer() &&
            !fenceOwner_->fencePassed(fence_, (flags & D3DGETDATA_FLUSH) != 0))
            return S_FALSE;
        return S_OK;
    }

private:
    void dropFence() {
        // A fence whose renderer is no longer installed is forgotten without a call, because that
        // renderer's pointer may no longer be valid.
        if (fence_ != 0 && fenceOwner_ == GetD3D9Renderer()) fenceOwner_->releaseFence(fence_);
        fence_ = 0;
        fenceOwner_ = nullptr;
    }

    D3DQUERYTYPE type_;
    int pending_ = 0;
    bool issued_ = false;
    std::uint64_t fence_ = 0;
    D3D9Renderer* fenceOwner_ = nullptr;
};

// ---------------------------------------------------------------------------
// Declarations and shaders (not resources: a Reset keeps them)

class DeclarationImpl : public Object<IDirect3DVertexDeclaration9> {
public:
    // Takes the list over by moving. It includes the end marker with stream 0xFF, so
    // GetDeclaration reports one more entry than there are real elements.
    DeclarationImpl(std::shared_ptr<Core> core, std::vector<D3DVERTEXELEMENT9> elements)
        : Object(std::move(core)), elements_(std::move(elements)) {}
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override {
        if (!count) return D3DERR_INVALIDCALL;
        // Passing no array only asks for the count. The array has to hold that many entries, as no
        // size is passed in to check against.
        if (elements) std::copy(elements_.begin(), elements_.end(), elements);
        *count = static_cast<UINT>(elements_.size());
        return D3D_OK;
    }
    const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

private:
    std::vector<D3DVERTEXELEMENT9> elements_;
};

template <class Interface>
class ShaderImpl : public Object<Interface> {
public:
    // Copies the tokens, so the caller's array may go away after the call. The program reference
    // found by the parser is kept beside them and handed to the renderer at each draw.
    ShaderImpl(std::shared_ptr<Core> core, const DWORD* tokens, std::size_t words, const ShaderProgramRef& ref)
        : Object<Interface>(std::move(core)), tokens_(tokens, tokens + words), ref_(ref) {}
    HRESULT GetFunction(void* data, UINT* size) override {
        if (!size) return D3DERR_INVALIDCALL;
        const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
        if (data) {
            // A call without data only asks for the size. With data, a buffer that is too small is
            // refused before anything is written, and *size is left as it was.
            if (*size < bytes) return D3DERR_INVALIDCALL;
            std::memcpy(data, tokens_.data(), bytes);
        }
        *size = bytes;
        return D3D_OK;
    }
    const ShaderProgramRef& program() const { return ref_; }

private:
    std::vector<DWORD> tokens_;
    ShaderProgramRef ref_;
};

// ---------------------------------------------------------------------------
// The device

class DeviceImpl : public IDirect3DDevice9 {
public:
    // The presentation parameters must already have been checked, since a constructor cannot
    // refuse them. The reference to the Direct3D object is not counted.
    DeviceImpl(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, const D3DCAPS9& caps,
               const D3DPRESENT_PARAMETERS& pp)
        : core_(std::make_shared<Core>()), d3d_(d3d), adapter_(adapter), type_(type), focus_(focus),
          behaviour_(behaviour), caps_(caps) {
        // Done first: the implicit surfaces made below receive this core.
        core_->device = this;
        {
            std::lock_guard lock(bookLock());
            names()[this] = named_.id;
        }
        // Registers the core so that lose_device and live_resources can reach it without going
        // through the device.
        cores().push_back(core_);
        makeImplicit(pp);
        defaultStates();
        // A new device shows texels as they are until a ramp is set.
        for (int i = 0; i < 256; ++i)
            ramp_.red[i] = ramp_.green[i] = ramp_.blue[i] = static_cast<WORD>(i * 257);
    }
    // Resources are made only on the thread that made the device; another
    // thread's attempt is refused and said on standard error.
    bool onCreatingThread(const char* call) const {
        if (std::this_thread::get_id() == creatingThread_) return true;
        logf("  -> refused: %s off the device's thread", call);
        std::fprintf(stderr, "null Direct3D device: %s called off the thread that made the device\n", call);
        return false;
    }
    ~DeviceImpl() override {
        // Does nothing for a device already released to zero, because dropImplicit left both
        // pointers null.
        dropImplicit();
        core_->device = nullptr;
        std::lock_guard lock(bookLock());
        names().erase(this);
    }

    ULONG AddRef() override { return ++refs_; }
    // Reaching zero does not delete the object; devices() owns it. The implicit surfaces go and
    // the core loses its device, so resources still held answer GetDevice with an error.
    ULONG Release() override {
        if (refs_ == 0) loudFailure("device released past zero", this);
        const ULONG left = --refs_;
        logf("Release(%s) -> %u", name_of(this).c_str(), left);
        if (left == 0) {
            dropImplicit();
            core_->device = nullptr;
            // A later lost state can no longer arise for this core, as lose_device skips cores
            // without a device.
            core_->status = Status::Ok;
        }
        return left;
    }
    ULONG refs() const { return refs_; }
    bool alive() const { return refs_ > 0; }

    HRESULT TestCooperativeLevel() override {
        logf("TestCooperativeLevel");
        if (const HRESULT hr = injected("TestCooperativeLevel")) return hr;
        if (const HRESULT hr = core_->lostAnswer()) return hr;
        // lostAnswer covers only the Lost state, so the second stage has to be asked for here. The
        // usual course for a caller is to poll this until it answers D3DERR_DEVICENOTRESET and
        // then call Reset.
        return core_->status == Status::NotReset ? D3DERR_DEVICENOTRESET : D3D_OK;
    }

    // Runs all its checks before it changes anything, so a refused Reset leaves the device, its
    // bindings and its lost state usable as before, apart from the count of lost answers.
    HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override {
        logf("Reset(%ux%u)", pp ? pp->BackBufferWidth : 0, pp ? pp->BackBufferHeight : 0);
        if (const HRESULT hr = injected("Reset")) return hr;
        if (const HRESULT hr = core_->lostAnswer()) return hr;
        if (!pp || !validPresentation(*pp)) return D3DERR_INVALIDCALL;
        // The device itself owns one reference to each implicit surface, and anything above that
        // is held by the program. Replacing the surface would leave that holder with one the
        // device no longer uses.
        const int held = implicitHeld();
        if (core_->liveDefault > 0 || held > 0) {
            logf("Reset refused: %d default-pool resources, %d implicit surfaces held", core_->liveDefault, held);
            return D3DERR_INVALIDCALL;
        }
        // The checks above have shown that the device holds the only references, so this destroys
        // the old surfaces. Their destructors also clear them from the target and depth bindings,
        // which makeImplicit then sets again.
        dropImplicit();
        makeImplicit(*pp);
        // Bindings are dropped although managed resources survive a Reset, so the program has to
        // set its textures, streams and indices again.
        std::fill(std::begin(core_->textures), std::end(core_->textures), nullptr);
        std::fill(std::begin(core_->streams), std::end(core_->streams), nullptr);
        core_->indices = nullptr;
        core_->inScene = false;
        defaultStates();
        // The way out of NotReset, taken only after the new surfaces and default states are in
        // place.
        core_->status = Status::Ok;
        return D3D_OK;
    }

    // Shows the back buffer in two places: the desktop picture kept in Config and, if one is
    // installed, the renderer's window. A scene still open is refused.
    HRESULT Present(const RECT*, const RECT*, HWND window, const void*) override {
        logf("Present");
        if (const HRESULT hr = injected("Present")) return hr;
        if (const HRESULT hr = core_->lostAnswer()) return hr;
        if (core_->status == Status::NotReset) return D3DERR_DEVICENOTRESET;
        if (core_->inScene) return D3DERR_INVALIDCALL;
        // presentToFront reads the bytes, so a picture that is still on the renderer's side has to
        // be fetched first.
        settle(back_->image());
        presentToFront();
        if (D3D9Renderer* renderer = GetD3D9Renderer()) {
            RendererPresent p;
            // The window named in the call comes first, then the one from the presentation
            // parameters, then the focus window given at creation.
            p.window = window ? window : pp_.hDeviceWindow ? pp_.hDeviceWindow : focus_;
            p.back = viewOf(back_->image());
            // Points at the device's own ramp, which outlives the call.
            p.ramp = &ramp_;
            renderer->present(p);
        }
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        if (!caps) return D3DERR_INVALIDCALL;
        *caps = caps_;
        return D3D_OK;
    }
    HRESULT GetDirect3D(IDirect3D9** out) override {
        if (!out) return D3DERR_INVALIDCALL;
        // The caller receives its own reference and has to release it.
        d3d_->AddRef();
        *out = d3d_;
        return D3D_OK;
    }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* out) override {
        if (!out) return D3DERR_INVALIDCALL;
        *out = D3DDEVICE_CREATION_PARAMETERS{adapter_, type_, focus_, behaviour_};
        return D3D_OK;
    }
    HRESULT GetFrontBufferData(UINT chain, IDirect3DSurface9* dest) override {
        logf("GetFrontBufferData(%u, %s)", chain, name_of(dest).c_str());
        if (const HRESULT hr = injected("GetFrontBufferData")) return hr;
        if (!dest || chain != 0) return D3DERR_INVALIDCALL;
        auto* surface = static_cast<SurfaceImpl*>(dest);
        Image& d = surface->image();
        const D3DDISPLAYMODE& desk = config().desktop;
        // The destination must match the desktop exactly in size and have 4 bytes per texel, which
        // makes its byte count equal to that of the front picture and the single copy below
        // correct.
        if (surface->pool() != D3DPOOL_SYSTEMMEM || d.format != D3DFMT_A8R8G8B8 || d.width != desk.Width ||
            d.height != desk.Height)
            return D3DERR_INVALIDCALL;
        // Before the first present the front picture may have no size yet; this makes it a black
        // desktop so there is something to copy.
        frontMatchDesktop();
        std::memcpy(d.bytes.data(), config().front.data(), d.bytes.size());
        return D3D_OK;
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override {
        logf("UpdateTexture(%s, %s)", name_of(source).c_str(), name_of(dest).c_str());
        if (const HRESULT hr = injected("UpdateTexture")) return hr;
        // The types are checked before the casts below, which are unchecked and would misread a
        // cube or volume texture.
        if (!source || !dest || source == dest || source->GetType() != D3DRTYPE_TEXTURE ||
            dest->GetType() != D3DRTYPE_TEXTURE)
            return D3DERR_INVALIDCALL;
        auto* s = static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(source));
        auto* d = static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(dest));
        if (s->pool() != D3DPOOL_SYSTEMMEM || d->pool() != D3DPOOL_DEFAULT || s->GetLevelCount() != d->GetLevelCount())
            return D3DERR_INVALIDCALL;
        // All levels are compared before the first is copied, so a mismatch in the last one cannot
        // leave the destination half updated. Locked levels on either side are refused as well.
        for (UINT level = 0; level < s->GetLevelCount(); ++level) {
            Image* from = s->levelImage(level);
            Image* to = d->levelImage(level);
            if (!from || !to || from->width != to->width || from->height != to->height || from->format != to->format ||
                from->locked || to->locked)
                return D3DERR_INVALIDCALL;
        }
        for (UINT level = 0; level < s->GetLevelCount(); ++level) {
            Image* to = d->levelImage(level);
            // Only the source is fetched. The destination level is overwritten completely, so
            // whatever a renderer holds for it does not matter.
            settle(*s->levelImage(level));
            std::memcpy(to->bytes.data(), s->levelImage(level)->bytes.data(), to->bytes.size());
            // Tells a renderer that its copy of this level is out of date.
            ++to->generation;
        }
        return D3D_OK;
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override {
        logf("GetRenderTargetData(%s, %s)", name_of(target).c_str(), name_of(dest).c_str());
        if (const HRESULT hr = injected("GetRenderTargetData")) return hr;
        if (!target || !dest || target == dest) return D3DERR_INVALIDCALL;
        auto* src = static_cast<SurfaceImpl*>(target);
        auto* dst = static_cast<SurfaceImpl*>(dest);
        Image& s = src->image();
        Image& d = dst->image();
        // Copies only from a render target to a system memory surface of the same size and format.
        // No conversion or scaling is done here.
        if (!(src->usage() & D3DUSAGE_RENDERTARGET) || dst->pool() != D3DPOOL_SYSTEMMEM || s.format != d.format ||
            s.width != d.width || s.height != d.height || s.bytes.size() != d.bytes.size() || d.locked)
            return D3DERR_INVALIDCALL;
        // The picture was most likely drawn by the renderer, so without this the copy would give
        // the contents from before the draw.
        settle(s);
        d.bytes = s.bytes;
        ++d.generation;
        return D3D_OK;
    }
    HRESULT EvictManagedResources() override {
        logf("EvictManagedResources");
        return D3D_OK;
    }
    HRESULT SetGammaRamp(UINT chain, DWORD flags, const D3DGAMMARAMP* ramp) override {
        logf("SetGammaRamp(%u, %u)", chain, static_cast<unsigned>(flags));
        if (!ramp) return D3DERR_INVALIDCALL;
        ramp_ = *ramp;
        // A second copy outside the device, which device_gamma_ramp can read without one.
        config().lastRamp = *ramp;
        return D3D_OK;
    }
    void GetGammaRamp(UINT, D3DGAMMARAMP* ramp) override {
        if (ramp) *ramp = ramp_;
    }

    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** out, void*) override {
        logf("CreateTexture(%u, %u, %u, 0x%x, %u, %u)", w, h, levels, static_cast<unsigned>(usage),
             static_cast<unsigned>(format), static_cast<unsigned>(pool));
        if (!onCreatingThread("CreateTexture")) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = injected("CreateTexture")) return hr;
        // More levels than the full chain are refused, as Direct3D does.
        if (!out || !checkTexture(w, h, usage, format, pool) || levels > fullChain(w, h)) return D3DERR_INVALIDCALL;
        *out = new TextureImpl(core_, w, h, (usage & D3DUSAGE_AUTOGENMIPMAP) && levels == 0 ? 0 : levels, usage,
                               format, pool);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateCubeTexture(UINT size, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** out, void*) override {
        logf("CreateCubeTexture(%u, %u, 0x%x, %u, %u)", size, levels, static_cast<unsigned>(usage),
             static_cast<unsigned>(format), static_cast<unsigned>(pool));
        if (const HRESULT hr = injected("CreateCubeTexture")) return hr;
        if (!out || !checkTexture(size, size, usage, format, pool) || levels > fullChain(size, size))
            return D3DERR_INVALIDCALL;
        *out = new CubeImpl(core_, size, levels, usage, format, pool);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DVolumeTexture9** out, void*) override {
        logf("CreateVolumeTexture(%u, %u, %u, %u)", w, h, d, levels);
        if (const HRESULT hr = injected("CreateVolumeTexture")) return hr;
        // The depth takes part in the chain length: 4 x 4 x 16 allows 5 levels, whereas its width
        // and height alone would allow 3.
        if (!out || d == 0 || !checkTexture(w, h, usage, format, pool) || levels > fullChain(w, h, d))
            return D3DERR_INVALIDCALL;
        *out = new VolumeImpl(core_, w, h, d, levels, usage, format, pool);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                               void*) override {
        logf("CreateVertexBuffer(%u, 0x%x, 0x%x, %u)", length, static_cast<unsigned>(usage),
             static_cast<unsigned>(fvf), static_cast<unsigned>(pool));
        if (const HRESULT hr = injected("CreateVertexBuffer")) return hr;
        if (!out || length == 0 || !checkBufferPool(usage, pool)) return D3DERR_INVALIDCALL;
        *out = new VertexBufferImpl(core_, length, usage, fvf, pool, D3DRTYPE_VERTEXBUFFER);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out,
                              void*) override {
        logf("CreateIndexBuffer(%u, 0x%x, %u, %u)", length, static_cast<unsigned>(usage),
             static_cast<unsigned>(format), static_cast<unsigned>(pool));
        if (const HRESULT hr = injected("CreateIndexBuffer")) return hr;
        // Only the two index formats are accepted, which lets render take anything that is not
        // INDEX32 as 16-bit.
        if (!out || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
            !checkBufferPool(usage, pool))
            return D3DERR_INVALIDCALL;
        *out = new IndexBufferImpl(core_, length, usage, format, pool, D3DRTYPE_INDEXBUFFER);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                               IDirect3DSurface9** out, void*) override {
        logf("CreateRenderTarget(%u, %u, %u, %u)", w, h, static_cast<unsigned>(format), static_cast<unsigned>(ms));
        if (const HRESULT hr = injected("CreateRenderTarget")) return hr;
        // Depth formats are known formats too, so they have to be excluded by name here.
        if (!out || w == 0 || h == 0 || !knownFormat(format) || D3DFormatIsDepth(format) || !sampleCountOk(ms))
            return D3DERR_INVALIDCALL;
        *out = new SurfaceImpl(core_, w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, true);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                      IDirect3DSurface9** out, void*) override {
        logf("CreateDepthStencilSurface(%u, %u, %u, %u)", w, h, static_cast<unsigned>(format),
             static_cast<unsigned>(ms));
        if (const HRESULT hr = injected("CreateDepthStencilSurface")) return hr;
        if (!out || w == 0 || h == 0 || !D3DFormatIsDepth(format) || !sampleCountOk(ms)) return D3DERR_INVALIDCALL;
        *out = new SurfaceImpl(core_, w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, true);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                                        void*) override {
        logf("CreateOffscreenPlainSurface(%u, %u, %u, %u)", w, h, static_cast<unsigned>(format),
             static_cast<unsigned>(pool));
        if (const HRESULT hr = injected("CreateOffscreenPlainSurface")) return hr;
        // Plain surfaces have no usage flags, so they cannot be bound by SetRenderTarget or
        // SetDepthStencilSurface. The managed pool is refused; the others pass.
        if (!out || w == 0 || h == 0 || !knownFormat(format) || pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
        *out = new SurfaceImpl(core_, w, h, format, 0, pool, D3DMULTISAMPLE_NONE, true);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) override {
        logf("CreateQuery(%u)", static_cast<unsigned>(type));
        if (const HRESULT hr = injected("CreateQuery")) return hr;
        // Decided before the output pointer is looked at, so a call without one can be used to ask
        // whether the type is supported.
        if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION) return D3DERR_NOTAVAILABLE;
        if (!out) return D3D_OK;  // a support check
        *out = new QueryImpl(core_, type);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }

    HRESULT GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out) override {
        // Every valid index gets the same surface, as only one back buffer is kept whatever count
        // was asked for. A count of zero is treated as 1.
        if (!out || chain != 0 || index >= std::max(pp_.BackBufferCount, 1u)) return D3DERR_INVALIDCALL;
        back_->AddRef();
        *out = back_;
        return D3D_OK;
    }
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
        logf("SetRenderTarget(%u, %s)", static_cast<unsigned>(index), name_of(surface).c_str());
        if (index >= 4 || (index == 0 && surface == nullptr)) return D3DERR_INVALIDCALL;
        // The usage is what separates targets from other surfaces, and render relies on it having
        // been checked here. Target 0 may be replaced but not removed.
        if (surface && !(static_cast<SurfaceImpl*>(surface)->usage() & D3DUSAGE_RENDERTARGET))
            return D3DERR_INVALIDCALL;
        core_->targets[index] = surface;
        // A new first target brings a viewport over the whole of it, so a
        // smaller view's viewport never crops a larger target (the shadow map).
        if (index == 0) {
            const Image& image = static_cast<SurfaceImpl*>(surface)->image();
            viewport_ = D3DVIEWPORT9{0, 0, image.width, image.height, 0.0f, 1.0f};
        }
        return D3D_OK;
    }
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** out) override {
        if (!out || index >= 4) return D3DERR_INVALIDCALL;
        *out = core_->targets[index];
        // An empty slot gives a null pointer together with the error. A bound one gets a reference
        // for the caller, although the binding itself holds none.
        if (!*out) return D3DERR_NOTFOUND;
        (*out)->AddRef();
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
        logf("SetDepthStencilSurface(%s)", name_of(surface).c_str());
        // Null is allowed and unbinds the depth surface, after which a Clear of depth or stencil
        // is refused.
        if (surface && !(static_cast<SurfaceImpl*>(surface)->usage() & D3DUSAGE_DEPTHSTENCIL))
            return D3DERR_INVALIDCALL;
        core_->depth = surface;
        return D3D_OK;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** out) override {
        if (!out) return D3DERR_INVALIDCALL;
        *out = core_->depth;
        if (!*out) return D3DERR_NOTFOUND;
        (*out)->AddRef();
        return D3D_OK;
    }
    HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                        D3DTEXTUREFILTERTYPE filter) override {
        logf("StretchRect(%s, %s, %u)", name_of(src).c_str(), name_of(dst).c_str(), static_cast<unsigned>(filter));
        if (const HRESULT hr = injected("StretchRect")) return hr;
        if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
        Image& s = static_cast<SurfaceImpl*>(src)->image();
        Image& d = static_cast<SurfaceImpl*>(dst)->image();
        const UINT bpp = D3DFormatBytesPerPixel(s.format);
        // Formats may differ as long as a texel has the same size, since texels are copied as they
        // are. The test for zero keeps compressed surfaces out.
        if (bpp == 0 || bpp != D3DFormatBytesPerPixel(d.format)) return D3DERR_INVALIDCALL;
        const RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
        const RECT dr = dstRect ? *dstRect : RECT{0, 0, static_cast<LONG>(d.width), static_cast<LONG>(d.height)};
        // Rectangles must be inside their surfaces and not empty. This keeps the copies within the
        // bytes and the divisions by dw and dh away from zero.
        if (sr.right <= sr.left || sr.bottom <= sr.top || dr.right <= dr.left || dr.bottom <= dr.top ||
            sr.right > static_cast<LONG>(s.width) || sr.bottom > static_cast<LONG>(s.height) ||
            dr.right > static_cast<LONG>(d.width) || dr.bottom > static_cast<LONG>(d.height) || sr.left < 0 ||
            sr.top < 0 || dr.left < 0 || dr.top < 0)
            return D3DERR_INVALIDCALL;
        const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
        settle(s);
        // Texels outside the destination rectangle keep what was drawn there.
        if (dw != static_cast<LONG>(d.width) || dh != static_cast<LONG>(d.height)) settle(d);
        ++d.generation;
        // Equal sizes go the plain way even with a linear filter, because every sample would fall
        // exactly on a texel centre. Other texel sizes are copied by nearest texel too.
        if (filter == D3DTEXF_LINEAR && bpp == 4 && (sw != dw || sh != dh)) {
            stretchLinear(s, sr, d, dr);
            return D3D_OK;
        }
        for (LONG y = 0; y < dh; ++y) {
            // Integer scaling towards the source: stretching 4 rows to 8, destination row 3 reads
            // 3 * 4 / 8 = row 1, so each source row appears twice. As y stays below dh, the result
            // stays inside the source rectangle.
            const LONG sy = sr.top + y * sh / dh;
            for (LONG x = 0; x < dw; ++x) {
                const LONG sx = sr.left + x * sw / dw;
                std::memcpy(&d.bytes[static_cast<std::size_t>(dr.top + y) * d.pitch +
                                     static_cast<std::size_t>(dr.left + x) * bpp],
                            &s.bytes[static_cast<std::size_t>(sy) * s.pitch + static_cast<std::size_t>(sx) * bpp], bpp);
            }
        }
        return D3D_OK;
    }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override {
        logf("Clear(%u, 0x%x, 0x%08x)", static_cast<unsigned>(count), static_cast<unsigned>(flags),
             static_cast<unsigned>(colour));
        if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
        // Tested before the colour is cleared, so a call that is refused for lack of a depth
        // surface has changed nothing.
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && core_->depth == nullptr) return D3DERR_INVALIDCALL;
        // A whole clear is offered to the renderer first. With rectangles, or if the renderer
        // declines, the bytes are filled here.
        if (flags & D3DCLEAR_TARGET)
            if (auto* t = static_cast<SurfaceImpl*>(core_->targets[0]))
                if (count != 0 || !clearOnRenderer(t->image(), colour, z, stencil)) {
                    // Sixteen bytes are enough for the largest texel, A32B32G32R32F.
                    std::uint8_t pattern[16] = {};
                    clearPattern(t->image().format, colour, pattern);
                    fill(t->image(), count, rects, pattern);
                }
        if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
            Image& depth = static_cast<SurfaceImpl*>(core_->depth)->image();
            // The depth part comes last, so returning here skips nothing else.
            if (count == 0 && clearOnRenderer(depth, colour, z, stencil)) return D3D_OK;
            std::uint8_t pattern[16] = {};
            const std::uint32_t word = depthClearWord(depth.format, z, stencil);
            std::memcpy(pattern, &word, 4);
            fill(depth, count, rects, pattern);
        }
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        viewport_ = *v;
        return D3D_OK;
    }
    HRESULT GetViewport(D3DVIEWPORT9* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        *v = viewport_;
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        logf("BeginScene");
        // Scenes do not nest. The flag also guards the draws, which need an open scene, and
        // Present, which needs a closed one.
        if (core_->inScene) return D3DERR_INVALIDCALL;
        core_->inScene = true;
        return D3D_OK;
    }
    HRESULT EndScene() override {
        logf("EndScene");
        if (!core_->inScene) return D3DERR_INVALIDCALL;
        core_->inScene = false;
        return D3D_OK;
    }

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        logf("SetRenderState(%u, 0x%x)", static_cast<unsigned>(state), static_cast<unsigned>(value));
        if (const HRESULT hr = injected("SetRenderState")) return hr;
        // Keeps the index inside the table; a state without an entry is an error rather than
        // ignored.
        if (state >= D3D_RENDER_STATE_COUNT) return D3DERR_INVALIDCALL;
        core_->renderStates[state] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        if (state >= D3D_RENDER_STATE_COUNT || !value) return D3DERR_INVALIDCALL;
        *value = core_->renderStates[state];
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) override {
        logf("SetSamplerState(%u, %u, 0x%x)", static_cast<unsigned>(sampler), static_cast<unsigned>(type),
             static_cast<unsigned>(value));
        if (const HRESULT hr = injected("SetSamplerState")) return hr;
        // Sampler numbers from 256 are the displacement map and vertex texture samplers of
        // Direct3D 9. They are accepted and logged, but only the sixteen pixel samplers have a
        // place in the table.
        if (!(sampler < 16 || (sampler >= 256 && sampler < 261))) return D3DERR_INVALIDCALL;
        if (sampler < 16 && type < 14) core_->samplerStates[sampler][type] = value;
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        logf("SetTextureStageState(%u, %u, 0x%x)", static_cast<unsigned>(stage), static_cast<unsigned>(type),
             static_cast<unsigned>(value));
        if (const HRESULT hr = injected("SetTextureStageState")) return hr;
        if (stage >= 8) return D3DERR_INVALIDCALL;
        // An unknown state number is accepted without being stored, so nothing is written past the
        // 33 entries.
        if (type < 33) core_->stageStates[stage][type] = value;
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        logf("SetTexture(%u, %s)", static_cast<unsigned>(stage), name_of(texture).c_str());
        if (stage >= 16) return D3DERR_INVALIDCALL;
        // No reference is taken. The program has to keep the texture alive while it needs it
        // bound; if it dies, Core::forget empties the slot.
        core_->textures[stage] = texture;
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** out) override {
        if (stage >= 16 || !out) return D3DERR_INVALIDCALL;
        *out = core_->textures[stage];
        if (*out) (*out)->AddRef();
        return D3D_OK;
    }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
        logf("SetStreamSource(%u, %s, %u, %u)", stream, name_of(buffer).c_str(), offset, stride);
        if (stream >= 16) return D3DERR_INVALIDCALL;
        core_->streams[stream] = buffer;
        // Offset and stride are not judged here. render checks them against the buffer at each
        // draw, since buffer and declaration may still change.
        core_->streamOffsets[stream] = offset;
        core_->streamStrides[stream] = stride;
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override {
        logf("SetIndices(%s)", name_of(buffer).c_str());
        core_->indices = buffer;
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD fvf) override {
        logf("SetFVF(0x%x)", static_cast<unsigned>(fvf));
        if (const HRESULT hr = injected("SetFVF")) return hr;
        core_->fvf = fvf;
        // The FVF takes over from a declaration set earlier: render prefers a declaration whenever
        // there is one, so leaving it would hide the new FVF.
        core_->declaration = nullptr;
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override {
        logf("SetTransform(%u)", static_cast<unsigned>(type));
        if (const HRESULT hr = injected("SetTransform")) return hr;
        if (!matrix) return D3DERR_INVALIDCALL;
        // Kept by transform type. A type never set is missing from the map, and transform answers
        // the identity for it.
        transforms_[type] = *matrix;
        return D3D_OK;
    }
    HRESULT SetScissorRect(const RECT* rect) override {
        if (rect) logf("SetScissorRect(%d, %d, %d, %d)", rect->left, rect->top, rect->right, rect->bottom);
        if (const HRESULT hr = injected("SetScissorRect")) return hr;
        // An empty rectangle with equal edges is accepted; only reversed edges are refused.
        if (!rect || rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
        scissor_ = *rect;
        return D3D_OK;
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** out) override {
        logf("CreateVertexDeclaration");
        if (const HRESULT hr = injected("CreateVertexDeclaration")) return hr;
        if (!elements || !out) return D3DERR_INVALIDCALL;
        std::vector<D3DVERTEXELEMENT9> list;
        for (std::size_t i = 0;; ++i) {
            // The list carries no length, so reading stops with an error if no end marker is found
            // among the first 65 entries. That allows 64 elements and the marker.
            if (i > 64) return D3DERR_INVALIDCALL;
            list.push_back(elements[i]);
            // The marker is pushed before this test, so it becomes part of the stored list. Its
            // other fields are not checked.
            if (elements[i].Stream == 0xFF) break;
            if (elements[i].Stream >= 16 || D3DDeclTypeSize(elements[i].Type) == 0 ||
                elements[i].Usage > D3DDECLUSAGE_SAMPLE)
                return D3DERR_INVALIDCALL;
        }
        *out = new DeclarationImpl(core_, std::move(list));
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        logf("SetVertexDeclaration(%s)", name_of(declaration).c_str());
        if (const HRESULT hr = injected("SetVertexDeclaration")) return hr;
        core_->declaration = declaration;
        // Setting null leaves an FVF in force, while a real declaration replaces it.
        if (declaration) core_->fvf = 0;
        return D3D_OK;
    }
    HRESULT CreateVertexShader(const DWORD* tokens, IDirect3DVertexShader9** out) override {
        return createShader<IDirect3DVertexShader9>("CreateVertexShader", false, tokens, out);
    }
    HRESULT CreatePixelShader(const DWORD* tokens, IDirect3DPixelShader9** out) override {
        return createShader<IDirect3DPixelShader9>("CreatePixelShader", true, tokens, out);
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
        logf("SetVertexShader(%s)", name_of(shader).c_str());
        if (const HRESULT hr = injected("SetVertexShader")) return hr;
        core_->vertexShader = shader;
        return D3D_OK;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
        logf("SetPixelShader(%s)", name_of(shader).c_str());
        if (const HRESULT hr = injected("SetPixelShader")) return hr;
        core_->pixelShader = shader;
        return D3D_OK;
    }
    HRESULT SetClipPlane(DWORD index, const float* plane) override {
        if (plane == nullptr || index > 5) {
            logf("SetClipPlane(%u, null)", index);
            return D3DERR_INVALIDCALL;
        }
        // The values are widened by hand because %g takes a double.
        logf("SetClipPlane(%u, %g %g %g %g)", index, double(plane[0]), double(plane[1]), double(plane[2]),
             double(plane[3]));
        if (const HRESULT hr = injected("SetClipPlane")) return hr;
        std::memcpy(core_->clipPlanes[index], plane, sizeof core_->clipPlanes[index]);
        return D3D_OK;
    }
    HRESULT SetVertexShaderConstantF(UINT first, const float* values, UINT count) override {
        logf("SetVertexShaderConstantF(%u, %u)", first, count);
        if (const HRESULT hr = injected("SetVertexShaderConstantF")) return hr;
        return setConstants(core_->vertexConstants, first, values, count);
    }
    HRESULT SetPixelShaderConstantF(UINT first, const float* values, UINT count) override {
        logf("SetPixelShaderConstantF(%u, %u)", first, count);
        if (const HRESULT hr = injected("SetPixelShaderConstantF")) return hr;
        return setConstants(core_->pixelConstants, first, values, count);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
        logf("DrawPrimitive(%u, %u, %u)", static_cast<unsigned>(type), start, count);
        if (const HRESULT hr = injected("DrawPrimitive")) return hr;
        if (!core_->inScene || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
        // Without a renderer the draw ends here as a success: it has been logged and its basic
        // conditions checked, but buffers and streams are not examined.
        if (D3D9Renderer* renderer = GetD3D9Renderer()) return render(renderer, type, start, count, false, 0, 0);
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT vertices, UINT start,
                                 UINT count) override {
        logf("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", static_cast<unsigned>(type), base, minIndex, vertices,
             start, count);
        if (const HRESULT hr = injected("DrawIndexedPrimitive")) return hr;
        // An index buffer has to be bound, as render uses it without a further test.
        if (!core_->inScene || !core_->indices || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN)
            return D3DERR_INVALIDCALL;
        if (D3D9Renderer* renderer = GetD3D9Renderer()) return render(renderer, type, start, count, true, base, 0);
        return D3D_OK;
    }

    // Lets shader_constants reach the constant tables, which are not otherwise readable from
    // outside.
    const std::shared_ptr<Core>& core() const { return core_; }

private:
    static RendererImage viewOf(Image& i) { return rendererView(i); }
    D3DMATRIX transform(DWORD type) const {
        // The matrix starts as the identity when the program has not set one, so the renderer
        // always receives a usable matrix.
        auto found = transforms_.find(type);
        if (found != transforms_.end()) return found->second;
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        return identity;
    }
    // Vertices, or indices, that count primitives take. Four triangles need 12 as a list; as a
    // strip or fan, the default case, they need 4 + 2 = 6.
    static UINT verticesOf(D3DPRIMITIVETYPE type, UINT count) {
        switch (type) {
            case D3DPT_POINTLIST: return count;
            case D3DPT_LINELIST: return 2 * count;
            case D3DPT_LINESTRIP: return count + 1;
            case D3DPT_TRIANGLELIST: return 3 * count;
            default: return count + 2;
        }
    }
    // Hands the draw to the renderer with views of the bytes it reads and
    // writes: the streams the FVF or the declaration reads, the shaders with
    // their constants, the textures of every stage.
    HRESULT render(D3D9Renderer* renderer, D3DPRIMITIVETYPE type, UINT start, UINT count, bool indexed, INT base,
                   int) {
        // Nothing to draw is a success and is answered before the state is checked, so incomplete
        // bindings do not matter for it.
        if (count == 0) return D3D_OK;
        auto* declaration = static_cast<DeclarationImpl*>(core_->declaration);
        // Something has to describe the vertices. This can fail after a declaration in use was
        // destroyed, because that empties the binding while the FVF is already zero.
        if (core_->fvf == 0 && !declaration) return D3DERR_INVALIDCALL;
        auto* target = static_cast<SurfaceImpl*>(core_->targets[0]);
        if (!target) return D3DERR_INVALIDCALL;
        // The streams the vertices come from: stream 0 for an FVF, every
        // stream a declaration names.
        bool usedStream[kRendererStreams] = {};
        UINT elementCount = 0;
        if (declaration) {
            for (const D3DVERTEXELEMENT9& e : declaration->elements()) {
                // The stored list ends with the marker, which is neither a stream nor an element
                // the renderer should count.
                if (e.Stream == 0xFF) break;
                usedStream[e.Stream] = true;
                ++elementCount;
            }
        } else {
            usedStream[0] = true;
        }
        RendererDraw d;
        d.type = type;
        d.primitiveCount = count;
        d.fvf = declaration ? 0 : core_->fvf;
        d.elements = declaration ? declaration->elements().data() : nullptr;
        d.elementCount = elementCount;
        // Starts at the largest value and is lowered to the smallest vertex count among the
        // streams in use, so a vertex counts as present only if every stream has it.
        UINT available = ~0u;
        for (int i = 0; i < kRendererStreams; ++i) {
            if (!usedStream[i]) continue;
            auto* stream = static_cast<VertexBufferImpl*>(core_->streams[i]);
            const UINT stride = core_->streamStrides[i], offset = core_->streamOffsets[i];
            if (!stream || stride == 0 || offset > stream->bytes().size()) return D3DERR_INVALIDCALL;
            // Whole strides after the offset. A buffer of 100 bytes with offset 4 and stride 32
            // has 96 / 32 = 3 vertices.
            const UINT n = static_cast<UINT>((stream->bytes().size() - offset) / stride);
            available = std::min(available, n);
            d.streams[i] = RendererStream{stream->bytes().data() + offset, n, stride};
        }
        const UINT used = verticesOf(type, count);
        if (indexed) {
            auto* ib = static_cast<IndexBufferImpl*>(core_->indices);
            d.indices32 = ib->tag() == D3DFMT_INDEX32;
            const std::size_t indexBytes = d.indices32 ? 4 : 2;
            // Computed in 64 bits where size_t has them, so a large start cannot wrap round and
            // appear to fit.
            if ((static_cast<std::size_t>(start) + used) * indexBytes > ib->bytes().size()) return D3DERR_INVALIDCALL;
            d.indices = ib->bytes().data() + start * indexBytes;
            // Each index is checked because the renderer reads the vertices through bare pointers.
            // One index out of range refuses the whole draw before anything is handed over.
            for (UINT i = 0; i < used; ++i) {
                std::uint32_t index = 0;
                std::memcpy(&index, d.indices + i * indexBytes, indexBytes);
                // Signed and wide, since base may be negative: index 10 with base -4 is vertex 6,
                // and index 2 with the same base gives -2 and is refused.
                const std::int64_t at = static_cast<std::int64_t>(index) + base;
                if (at < 0 || at >= static_cast<std::int64_t>(available)) return D3DERR_INVALIDCALL;
            }
            d.baseVertex = base;
        } else {
            // Written as a subtraction, which is safe after the first comparison, so that start +
            // used cannot overflow.
            if (start > available || used > available - start) return D3DERR_INVALIDCALL;
            for (RendererStream& s : d.streams) {
                if (!s.vertices) continue;
                // The views are moved to the first vertex of the draw, so the renderer starts from
                // vertex 0 in each stream. Indexed draws keep the whole buffer and pass baseVertex
                // instead.
                s.vertices += static_cast<std::size_t>(start) * s.stride;
                s.vertexCount = used;
            }
        }
        // These live on the stack and the draw points at them, so they must be declared outside
        // the blocks below. A renderer may use the pointers only until draw returns.
        RendererShader vertexShader, pixelShader;
        if (core_->vertexShader) {
            vertexShader.program = static_cast<ShaderImpl<IDirect3DVertexShader9>*>(core_->vertexShader)->program();
            vertexShader.constants = core_->vertexConstants;
            d.vertexShader = &vertexShader;
        }
        if (core_->pixelShader) {
            pixelShader.program = static_cast<ShaderImpl<IDirect3DPixelShader9>*>(core_->pixelShader)->program();
            pixelShader.constants = core_->pixelConstants;
            d.pixelShader = &pixelShader;
        }
        // Passed as pointers to the live tables, not copies, so they too describe the state only
        // for the length of the call.
        d.renderStates = core_->renderStates;
        d.stageStates = core_->stageStates;
        d.samplerStates = core_->samplerStates;
        // The numbers are the D3DTRANSFORMSTATETYPE values under which SetTransform stored the
        // matrices; texture stage s uses 16 + s.
        d.world = transform(256);
        d.view = transform(2);
        d.projection = transform(3);
        for (int s = 0; s < kRendererStages; ++s) d.textureTransform[s] = transform(16 + static_cast<DWORD>(s));
        std::memcpy(d.clipPlanes, core_->clipPlanes, sizeof d.clipPlanes);
        for (int s = 0; s < kRendererStages; ++s) {
            IDirect3DBaseTexture9* t = core_->textures[s];
            if (t) textureView(t, &d.textures[s]);
        }
        d.target = viewOf(target->image());
        // Left at its default when no depth surface is bound.
        if (auto* depth = static_cast<SurfaceImpl*>(core_->depth)) d.depth = viewOf(depth->image());
        d.viewport = viewport_;
        d.scissor = scissor_;
        return renderer->draw(d) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // Describes a bound texture of any kind to the renderer as a list of image views, face by
    // face.
    static void textureView(IDirect3DBaseTexture9* t, RendererTexture* out) {
        const D3DRESOURCETYPE type = t->GetType();
        // A pointer to a function chosen by type, so one loop below serves the three kinds. Each
        // function first casts to the interface and then to the class that implements it.
        Image* (*image)(IDirect3DBaseTexture9*, UINT, UINT) = nullptr;
        UINT faces = 1;
        switch (type) {
            case D3DRTYPE_TEXTURE:
                image = [](IDirect3DBaseTexture9* b, UINT, UINT l) {
                    return static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(b))->levelImage(l);
                };
                break;
            case D3DRTYPE_CUBETEXTURE:
                faces = 6;
                image = [](IDirect3DBaseTexture9* b, UINT f, UINT l) {
                    return static_cast<CubeImpl*>(static_cast<IDirect3DCubeTexture9*>(b))->faceImage(f, l);
                };
                break;
            case D3DRTYPE_VOLUMETEXTURE:
                image = [](IDirect3DBaseTexture9* b, UINT, UINT l) {
                    return static_cast<VolumeImpl*>(static_cast<IDirect3DVolumeTexture9*>(b))->levelImage(l);
                };
                break;
            default: return;
        }
        // A chain longer than the renderer's table is cut at its smallest levels.
        const UINT levels = std::min<UINT>(t->GetLevelCount(), kRendererLevels);
        out->type = type;
        out->faces = faces;
        out->levels = levels;
        // The slots are numbered with the cut level count and not the texture's own, so a reader
        // has to use out->levels as its stride. The images exist because both loops stay within
        // the texture.
        for (UINT f = 0; f < faces; ++f)
            for (UINT l = 0; l < levels; ++l) out->level[f * levels + l] = viewOf(*image(t, f, l));
    }

    template <class Interface>
    HRESULT createShader(const char* call, bool pixel, const DWORD* tokens, Interface** out) {
        ShaderProgramRef ref;
        // Parsed ahead of the injected failure so that the log names the program even for a call
        // that is made to fail. A result of 0 means the tokens are malformed.
        const std::size_t words = ShaderTokensParse(tokens, kShaderTokensMaxWords, &ref);
        if (words) logf("%s(program %u, permutation 0x%x)", call, static_cast<unsigned>(ref.program),
                        static_cast<unsigned>(ref.permutation));
        else logf("%s(malformed)", call);
        if (const HRESULT hr = injected(call)) return hr;
        // The version in the tokens decides the kind of shader, so a pixel program given to
        // CreateVertexShader is refused, and the other way round.
        if (!out || !words || ShaderVersionIsPixel(ref.version) != pixel) return D3DERR_INVALIDCALL;
        *out = new ShaderImpl<Interface>(core_, tokens, words, ref);
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }
    static HRESULT setConstants(float (&table)[256][4], UINT first, const float* values, UINT count) {
        // The subtraction cannot wrap because first is below 256 by then. From register 250, 6
        // registers fit and 7 are refused as a whole.
        if (!values || first >= 256 || count > 256 - first) return D3DERR_INVALIDCALL;
        std::memcpy(table[first], values, sizeof(float) * 4 * count);
        return D3D_OK;
    }
    // Copies the back buffer onto the desktop picture at the window's place,
    // clipped to the desktop.
    void presentToFront() {
        frontMatchDesktop();
        Config& c = config();
        const Image& b = back_->image();
        // The desktop picture has 4 bytes per texel. A back buffer of another size leaves it as it
        // was.
        if (D3DFormatBytesPerPixel(b.format) != 4) return;
        for (LONG y = 0; y < static_cast<LONG>(b.height); ++y) {
            // The window may stand partly outside the desktop, even at negative positions; each
            // row and column outside is skipped. With windowX at -10, back buffer column 10 lands
            // in desktop column 0.
            const LONG dy = c.windowY + y;
            if (dy < 0 || dy >= static_cast<LONG>(c.frontHeight)) continue;
            for (LONG x = 0; x < static_cast<LONG>(b.width); ++x) {
                const LONG dx = c.windowX + x;
                if (dx < 0 || dx >= static_cast<LONG>(c.frontWidth)) continue;
                std::uint32_t texel;
                std::memcpy(&texel, &b.bytes[static_cast<std::size_t>(y) * b.pitch + static_cast<std::size_t>(x) * 4],
                            4);
                c.front[static_cast<std::size_t>(dy) * c.frontWidth + static_cast<std::size_t>(dx)] = texel;
            }
        }
    }
    static void frontMatchDesktop() {
        Config& c = config();
        // Does nothing while the size is unchanged, so earlier pictures stay around the window. A
        // new desktop mode starts again from an all-zero picture.
        if (c.frontWidth == c.desktop.Width && c.frontHeight == c.desktop.Height) return;
        c.frontWidth = c.desktop.Width;
        c.frontHeight = c.desktop.Height;
        c.front.assign(static_cast<std::size_t>(c.frontWidth) * c.frontHeight, 0);
    }
    bool sampleCountOk(D3DMULTISAMPLE_TYPE ms) const {
        // Four samples are available only after set_multisample4; other counts above none are
        // refused.
        return ms == D3DMULTISAMPLE_NONE || (ms == D3DMULTISAMPLE_4_SAMPLES && config().multisample4);
    }
    // Reset's test of the parameters. CreateDevice does its own, which also asks whether the depth
    // format is among the offered ones.
    bool validPresentation(const D3DPRESENT_PARAMETERS& pp) const {
        return sampleCountOk(pp.MultiSampleType) && knownFormat(pp.BackBufferFormat) &&
               (!pp.EnableAutoDepthStencil || D3DFormatIsDepth(pp.AutoDepthStencilFormat));
    }
    bool checkTexture(UINT w, UINT h, DWORD usage, D3DFORMAT format, D3DPOOL pool) const {
        if (w == 0 || h == 0 || w > caps_.MaxTextureWidth || h > caps_.MaxTextureHeight) return false;
        if (!knownFormat(format)) return false;
        // Targets, depth textures and dynamic textures are tied to the default pool. A Reset
        // therefore waits until they have been released.
        if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC)) && pool != D3DPOOL_DEFAULT)
            return false;
        if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0 && !D3DFormatIsDepth(format)) return false;
        return pool <= D3DPOOL_SCRATCH;
    }
    // Managed buffers cannot be dynamic. The comparison also refuses pool values beyond the last
    // one defined.
    static bool checkBufferPool(DWORD usage, D3DPOOL pool) {
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return false;
        return pool <= D3DPOOL_SCRATCH;
    }
    // A 16-bit float of a value in 0 … 1 (clear colours are never more),
    // rounded to nearest.
    static std::uint16_t halfOf(float v) {
        // Written as a negated test so that a value that is not a number ends here too and becomes
        // 0.
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 0x3C00;
        int e = 0;
        const float m = std::frexp(v, &e);  // v = m × 2^e, 0.5 <= m < 1
        // Example: 2^-24 is the smallest step, and ldexp turns it into 1, the bit pattern 0x0001.
        if (e - 1 < -14)                    // below the normal range: steps of 2^-24
            return static_cast<std::uint16_t>(std::lround(std::ldexp(v, 24)));
        // For 128 / 255 the fraction m is about 0.50196, so this is round(0.00392 * 1024) = 4, and
        // with e = 0 the result is (14 << 10) + 4 = 0x3804.
        const long mantissa = std::lround((m * 2.0f - 1.0f) * 1024.0f);  // may round up to 1024
        // Added instead of combined by or: a mantissa rounded up to 1024 then carries into the
        // exponent. A value of 0.9999 gives (14 << 10) + 1024 = 0x3C00, which is 1.0.
        return static_cast<std::uint16_t>(((e - 1 + 15) << 10) + mantissa);
    }
    // A colour clear in the surface's own layout: the float formats take the
    // colour's channels as numbers 0 … 1 (red first), the 16-bit-per-channel
    // formats widen each channel (0xFF becomes 0xFFFF); every other format
    // the colour word.
    static void clearPattern(D3DFORMAT format, D3DCOLOR colour, std::uint8_t out[16]) {
        // D3DCOLOR holds alpha in the top byte, then red, green and blue. The array puts them in
        // the order red, green, blue, alpha, so a format with fewer channels takes the first ones.
        const float channel[4] = {static_cast<float>((colour >> 16) & 0xFFu) / 255.0f,
                                  static_cast<float>((colour >> 8) & 0xFFu) / 255.0f,
                                  static_cast<float>(colour & 0xFFu) / 255.0f,
                                  static_cast<float>(colour >> 24) / 255.0f};
        switch (format) {
            case D3DFMT_R32F: std::memcpy(out, channel, 4); return;
            case D3DFMT_A32B32G32R32F: std::memcpy(out, channel, 16); return;
            case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F:
                for (int i = 0; i < (format == D3DFMT_G16R16F ? 2 : 4); ++i) {
                    const std::uint16_t h = halfOf(channel[i]);
                    std::memcpy(out + 2 * i, &h, 2);
                }
                return;
            case D3DFMT_G16R16: case D3DFMT_A16B16G16R16:
                for (int i = 0; i < (format == D3DFMT_G16R16 ? 2 : 4); ++i) {
                    // Bit positions of red, green, blue and alpha in the colour word, in the order
                    // in which the channels lie in memory.
                    static constexpr int shift[4] = {16, 8, 0, 24};
                    // Multiplying by 257 repeats the byte: 0x80 becomes 0x8080, so black and full
                    // intensity stay exact.
                    const auto w = static_cast<std::uint16_t>(((colour >> shift[i]) & 0xFFu) * 257u);
                    std::memcpy(out + 2 * i, &w, 2);
                }
                return;
            default: std::memcpy(out, &colour, 4); return;
        }
    }
    // A depth clear in the surface's own layout: 16-bit formats hold the
    // depth alone (the 24-bit word's low half would read as 0.996, nearer
    // than most of the scene); the others 24 bits of depth over 8 of stencil.
    static std::uint32_t depthClearWord(D3DFORMAT format, float z, DWORD stencil) {
        // Bounded first, so the scaled depth cannot overflow its bits.
        const float d = std::clamp(z, 0.0f, 1.0f);
        if (format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE)
            return static_cast<std::uint32_t>(std::lround(d * 65535.0f));
        // A depth of 1 with stencil 5 gives 0xFFFFFF05. The shift leaves the low byte free, and
        // the mask keeps a large stencil value from reaching into the depth.
        return (static_cast<std::uint32_t>(d * 16777215.0f) << 8) | (stencil & 0xFF);
    }
    // A whole clear made on the renderer's side, as a draw would leave it:
    // the texels held there until read, so a target cleared and then drawn
    // into never has its bytes written and uploaded. False without a
    // renderer or for an image it cannot clear exactly as `fill` would.
    static bool clearOnRenderer(Image& image, D3DCOLOR colour, float z, DWORD stencil) {
        D3D9Renderer* renderer = GetD3D9Renderer();
        return renderer != nullptr && renderer->clear(rendererView(image), colour, z, stencil);
    }
    static void fill(Image& image, DWORD count, const D3DRECT* rects, const std::uint8_t* pattern) {
        const UINT bpp = D3DFormatBytesPerPixel(image.format);
        if (bpp == 0) return;
        // Rectangles leave the rest of a drawn picture as it is.
        if (count != 0) settle(image);
        ++image.generation;
        const D3DRECT whole{0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)};
        // Without rectangles the loop runs once over the whole image.
        for (DWORD r = 0; r < std::max<DWORD>(count, 1); ++r) {
            const D3DRECT& rc = count ? rects[r] : whole;
            // Rectangles are clipped to the image here, so parts outside it are ignored and a
            // reversed one fills nothing.
            for (LONG y = std::max<LONG>(rc.y1, 0); y < std::min<LONG>(rc.y2, image.height); ++y)
                for (LONG x = std::max<LONG>(rc.x1, 0); x < std::min<LONG>(rc.x2, image.width); ++x)
                    std::memcpy(&image.bytes[static_cast<std::size_t>(y) * image.pitch +
                                             static_cast<std::size_t>(x) * bpp],
                                pattern, std::min<UINT>(bpp, 16));
        }
    }
    // Creates the surfaces that belong to the device and binds them. Used by the constructor and
    // by Reset, which has to call dropImplicit first or the old pair would never be released.
    void makeImplicit(const D3DPRESENT_PARAMETERS& pp) {
        pp_ = pp;
        // Not counted as a live default resource: otherwise the device's own back buffer would
        // make every Reset fail.
        back_ = new SurfaceImpl(core_, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                                D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, pp.MultiSampleType, false);
        core_->targets[0] = back_;
        for (int i = 1; i < 4; ++i) core_->targets[i] = nullptr;
        if (pp.EnableAutoDepthStencil) {
            autoDepth_ = new SurfaceImpl(core_, pp.BackBufferWidth, pp.BackBufferHeight, pp.AutoDepthStencilFormat,
                                         D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, pp.MultiSampleType, false);
            core_->depth = autoDepth_;
        } else {
            core_->depth = nullptr;
        }
        // The viewport covers the new back buffer, so one left from a different size does not
        // carry over.
        viewport_ = D3DVIEWPORT9{0, 0, back_->image().width, back_->image().height, 0.0f, 1.0f};
    }
    // Counts how many of the two surfaces have a reference besides the device's own; the result
    // goes into the log when Reset is refused.
    int implicitHeld() const {
        return (back_ && back_->refs() > 1 ? 1 : 0) + (autoDepth_ && autoDepth_->refs() > 1 ? 1 : 0);
    }
    void dropImplicit() {
        // Gives up the device's reference only. A surface the program still holds lives on, and
        // its destructor later works on the core it shares.
        if (back_) back_->Release();
        if (autoDepth_) autoDepth_->Release();
        // Cleared so that calling this again, as the destructor does after Release, has no effect.
        back_ = autoDepth_ = nullptr;
    }
    // Sets render, stage and sampler states back to the starting values. Transforms, shader
    // constants, clip planes and the scissor rectangle are not touched, so they survive a Reset.
    void defaultStates() {
        // Everything starts at zero, so only states with another default need a line below.
        std::fill(std::begin(core_->renderStates), std::end(core_->renderStates), 0u);
        core_->renderStates[D3DRS_ZENABLE] = 1;
        core_->renderStates[D3DRS_ZWRITEENABLE] = 1;
        core_->renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        core_->renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
        core_->renderStates[D3DRS_CULLMODE] = 3;
        core_->renderStates[D3DRS_LIGHTING] = 1;
        core_->renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
        core_->renderStates[D3DRS_ZFUNC] = 4;      // LESSEQUAL
        core_->renderStates[D3DRS_ALPHAFUNC] = 8;  // ALWAYS
        core_->renderStates[D3DRS_BLENDOP] = 1;    // ADD
        core_->renderStates[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
        core_->renderStates[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
        core_->renderStates[D3DRS_BLENDOPALPHA] = 1;
        // The stencil test keeps, always passes and reads and writes every bit.
        core_->renderStates[D3DRS_STENCILFAIL] = 1;
        core_->renderStates[D3DRS_STENCILZFAIL] = 1;
        core_->renderStates[D3DRS_STENCILPASS] = 1;
        core_->renderStates[D3DRS_STENCILFUNC] = 8;
        core_->renderStates[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
        core_->renderStates[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
        const float one = 1.0f;
        // These states are floats carried in a DWORD. The bits are copied, because an assignment
        // would convert 1.0 to the integer 1.
        std::memcpy(&core_->renderStates[D3DRS_POINTSIZE], &one, sizeof one);
        std::memcpy(&core_->renderStates[D3DRS_POINTSCALE_A], &one, sizeof one);
        std::memcpy(&core_->renderStates[D3DRS_POINTSIZE_MIN], &one, sizeof one);
        const float largest = 64.0f;
        std::memcpy(&core_->renderStates[D3DRS_POINTSIZE_MAX], &largest, sizeof largest);
        // Stage 0 modulates texture and diffuse, the others are off; each
        // stage reads the coordinate set of its own number; samplers wrap
        // with point filters.
        for (int stage = 0; stage < 8; ++stage) {
            DWORD* t = core_->stageStates[stage];
            std::fill(t, t + 33, 0u);
            t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
            t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(stage);
        }
        for (auto& sampler : core_->samplerStates) {
            std::fill(std::begin(sampler), std::end(sampler), 0u);
            sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
            sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
            sampler[D3DSAMP_MAXANISOTROPY] = 1;
        }
    }

    std::shared_ptr<Core> core_;
    IDirect3D9* d3d_;
    UINT adapter_;
    D3DDEVTYPE type_;
    HWND focus_;
    DWORD behaviour_;
    D3DCAPS9 caps_;
    // Set by the member initialiser, so it is the thread that ran CreateDevice.
    std::thread::id creatingThread_ = std::this_thread::get_id();
    D3DPRESENT_PARAMETERS pp_{};
    SurfaceImpl* back_ = nullptr;
    SurfaceImpl* autoDepth_ = nullptr;
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    std::map<DWORD, D3DMATRIX> transforms_;
    D3DGAMMARAMP ramp_{};
    Named named_;
    // The first reference belongs to the caller of CreateDevice, who receives the pointer without
    // an AddRef.
    ULONG refs_ = 1;
};

template <class Interface>
HRESULT Resource<Interface>::GetDevice(IDirect3DDevice9** device) {
    // A resource can outlive its device. Its core then has no device, and the call fails instead
    // of returning a shell.
    if (!device || !this->core_->device) return D3DERR_INVALIDCALL;
    this->core_->device->AddRef();
    *device = this->core_->device;
    return D3D_OK;
}

// Devices whose count reached zero stay here as shells, so that a release
// past zero is reported instead of touching freed memory.
std::vector<std::unique_ptr<DeviceImpl>>& devices() {
    // Nothing is removed from this list, so live_devices has to ask each entry whether it is still
    // alive.
    static std::vector<std::unique_ptr<DeviceImpl>> all;
    return all;
}

// ---------------------------------------------------------------------------
// The Direct3D object

class Direct3DImpl : public IDirect3D9 {
public:
    ULONG AddRef() override { return ++refs_; }
    // Reaching zero does not destroy the object, which is a static of Direct3DCreate9. The same
    // object is handed out again by the next call.
    ULONG Release() override {
        if (refs_ == 0) loudFailure("Direct3D object released past zero", this);
        return --refs_;
    }

    UINT GetAdapterCount() override { return static_cast<UINT>(config().adapters.size()); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* out) override {
        if (!out || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        *out = config().adapters[adapter].identifier;
        return D3D_OK;
    }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
        if (adapter >= GetAdapterCount()) return 0;
        return static_cast<UINT>(std::count_if(config().modes.begin(), config().modes.end(),
                                               [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
    }
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* out) override {
        if (const HRESULT hr = injected("EnumAdapterModes")) return hr;
        if (!out || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        // index is lowered only for modes of the wanted format, because the right side of && runs
        // only then. Index 1 therefore means the second matching mode, not the second in the list.
        for (const D3DDISPLAYMODE& m : config().modes)
            if (m.Format == format && index-- == 0) {
                *out = m;
                return D3D_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override {
        if (!out || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        *out = config().desktop;
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                              D3DFORMAT format) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        // Depth use is judged by the configured list, other uses by whether the format has a known
        // size, and a filter query also by the list of refused formats.
        if (usage & D3DUSAGE_DEPTHSTENCIL) return depthSupported(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_QUERY_FILTER) && filterRefused(format)) return D3DERR_NOTAVAILABLE;
        return knownFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT depth) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        return depthSupported(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                       DWORD* quality) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        const bool ok = ms == D3DMULTISAMPLE_NONE || (ms == D3DMULTISAMPLE_4_SAMPLES && config().multisample4);
        // Filled in for a refusal as well: 0 quality levels for an unsupported count, 1 for a
        // supported one.
        if (quality) *quality = ok ? 1 : 0;
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        if (const HRESULT hr = injected("GetDeviceCaps")) return hr;
        if (!caps || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        *caps = config().caps;
        // The stored caps are general; type and adapter are those of the question.
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* pp,
                         IDirect3DDevice9** out) override {
        logf("CreateDevice(%u, %u, 0x%x) %ux%u ms=%u interval=0x%x windowed=%d", adapter, static_cast<unsigned>(type),
             static_cast<unsigned>(behaviour), pp ? pp->BackBufferWidth : 0, pp ? pp->BackBufferHeight : 0,
             pp ? static_cast<unsigned>(pp->MultiSampleType) : 0, pp ? pp->PresentationInterval : 0,
             pp ? pp->Windowed : 0);
        if (const HRESULT hr = injected("CreateDevice")) return hr;
        if (!out || !pp || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        // All conditions are settled here because the device's constructor sets up its surfaces
        // without checking and cannot report an error.
        if (pp->MultiSampleType != D3DMULTISAMPLE_NONE &&
            !(pp->MultiSampleType == D3DMULTISAMPLE_4_SAMPLES && config().multisample4))
            return D3DERR_INVALIDCALL;
        if (!knownFormat(pp->BackBufferFormat) ||
            (pp->EnableAutoDepthStencil && !depthSupported(pp->AutoDepthStencilFormat)))
            return D3DERR_INVALIDCALL;
        D3DCAPS9 caps = config().caps;
        caps.DeviceType = type;
        caps.AdapterOrdinal = adapter;
        // devices() owns the new object. The caller gets a plain pointer that stays readable after
        // the last Release.
        devices().push_back(std::make_unique<DeviceImpl>(this, adapter, type, focus, behaviour, caps, *pp));
        *out = devices().back().get();
        logf("  -> %s", name_of(*out).c_str());
        return D3D_OK;
    }

private:
    static bool depthSupported(D3DFORMAT f) {
        const auto& d = config().depthFormats;
        return std::find(d.begin(), d.end(), f) != d.end();
    }
    // Zero until Direct3DCreate9 adds the first reference, since the static object exists before
    // anyone owns it.
    ULONG refs_ = 0;
};

}  // namespace

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    logf("Direct3DCreate9(%u)", sdkVersion);
    // Logged first, so a call with the wrong version appears in the log even though it gets a null
    // pointer.
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    if (injected("Direct3DCreate9")) return nullptr;
    // One object for the process; each successful call adds a reference, and each needs its own
    // Release.
    static Direct3DImpl d3d;
    d3d.AddRef();
    return &d3d;
}

namespace d3d9null {

// Restores the configuration, empties the log and drops waiting failures. Devices and resources
// that exist are not touched, so their live counts carry on.
void reset() {
    setDefaults(config());
    logging().store(true);
}
void set_adapter_modes(const std::vector<D3DDISPLAYMODE>& modes) { config().modes = modes; }
void set_display_mode(const D3DDISPLAYMODE& mode) { config().desktop = mode; }
D3DCAPS9 default_caps() { return makeDefaultCaps(); }
// Applies to devices made afterwards, as each device keeps the caps it was created with.
void set_caps(const D3DCAPS9& caps) { config().caps = caps; }
// Naming adapter 2 when only one exists first adds default adapters up to that index, so
// GetAdapterCount then answers 3.
void set_adapter_identifier(UINT adapter, const char* description) {
    auto& a = config().adapters;
    while (a.size() <= adapter) a.push_back(makeAdapter("Null Direct3D adapter"));
    a[adapter] = makeAdapter(description ? description : "");
}
void set_depth_formats(const std::vector<D3DFORMAT>& formats) { config().depthFormats = formats; }
void set_unfiltered_formats(const std::vector<D3DFORMAT>& formats) { config().unfilteredFormats = formats; }
void set_multisample4(bool available) { config().multisample4 = available; }
// Negative values become 0, which lets a query finish at the first poll.
void set_query_latency(int polls) { config().queryLatency = std::max(polls, 0); }

// Puts every device that is alive into the lost state. A count of 3 gives three lost answers
// before the device can be reset, 0 makes it resettable at once, and a negative count keeps it
// lost.
void lose_device(int count) {
    logf("-- device lost (%d)", count);
    for (auto& w : cores())
        if (auto core = w.lock(); core && core->device) {
            core->status = count == 0 ? Status::NotReset : Status::Lost;
            core->lostLeft = count;
        }
}

// Arms one failure for the named call. The name must be exactly the string that the method passes
// to injected; any other name stays in the table unused.
void fail_next(const char* call, HRESULT result) { config().failures.emplace(call, result); }
// The live log itself, so a caller can clear it, and later calls show up in the same vector.
std::vector<std::string>& call_log() { return config().log; }
void set_call_log(bool on) { logging().store(on); }
void note(const std::string& line) {
    if (!logging().load(std::memory_order_relaxed)) return;
    std::lock_guard lock(bookLock());
    config().log.push_back(line);
}

// Matches at the start of the line only. \"Lock\" counts both \"Lock(\" and \"LockRect(\" lines,
// while \"Lock(\" counts buffer locks alone.
int count_calls(const std::string& prefix) {
    return static_cast<int>(std::count_if(config().log.begin(), config().log.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Looks up the address without touching the object, so a pointer to something already destroyed
// gives \"?\" and not a crash.
std::string name_of(const IUnknownD3D* object) {
    if (!object) return "null";
    std::lock_guard lock(bookLock());
    auto it = names().find(object);
    return it == names().end() ? "?" : "#" + std::to_string(it->second);
}

std::vector<std::uint8_t> read_back(IDirect3DSurface9* surface) {
    if (!surface) return {};
    Image& image = static_cast<SurfaceImpl*>(surface)->image();
    // Fetches a picture the renderer still holds, so the copy shows the surface as last drawn.
    settle(image);
    return image.bytes;
}
std::vector<std::uint8_t> read_back(IDirect3DVertexBuffer9* buffer) {
    return buffer ? static_cast<VertexBufferImpl*>(buffer)->bytes() : std::vector<std::uint8_t>{};
}
std::vector<std::uint8_t> read_back(IDirect3DIndexBuffer9* buffer) {
    return buffer ? static_cast<IndexBufferImpl*>(buffer)->bytes() : std::vector<std::uint8_t>{};
}

// For a level surface this is the count of its texture, which the surface shares.
ULONG ref_count(IUnknownD3D* object) {
    if (!object) return 0;
    // A device's own count, read without a Release that would go to the log.
    if (auto* device = dynamic_cast<DeviceImpl*>(object)) return device->refs();
    // The count is read off by adding a reference and taking it back, hence the 1 subtracted. The
    // object must be alive: at a count of zero the Release would delete it.
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
}

int live_devices() {
    return static_cast<int>(
        std::count_if(devices().begin(), devices().end(), [](const auto& d) { return d->alive(); }));
}

// Sums over all cores, including those whose device is gone but whose resources are still held.
// System memory and scratch have a common count, so asking for either gives both together.
int live_resources(D3DPOOL pool) {
    int n = 0;
    for (auto& w : cores())
        if (auto core = w.lock())
            n += pool == D3DPOOL_DEFAULT ? core->liveDefault
                 : pool == D3DPOOL_MANAGED ? core->liveManaged
                                           : core->liveSystem;
    return n;
}

D3DGAMMARAMP device_gamma_ramp() { return config().lastRamp; }

// Used by the next Present; the desktop picture already made is not moved.
void set_window_origin(LONG x, LONG y) {
    config().windowX = x;
    config().windowY = y;
}

// Finds out the kind of shader by dynamic_cast, so any object can be passed; one that is not a
// shader gives false and leaves *out alone.
bool shader_program(IUnknownD3D* shader, ShaderProgramRef* out) {
    if (auto* v = dynamic_cast<ShaderImpl<IDirect3DVertexShader9>*>(shader)) {
        if (out) *out = v->program();
        return true;
    }
    if (auto* p = dynamic_cast<ShaderImpl<IDirect3DPixelShader9>*>(shader)) {
        if (out) *out = p->program();
        return true;
    }
    return false;
}

// Points at the 256 registers of 4 floats themselves: register r starts at r * 4, and later Set
// calls show through the pointer.
const float* shader_constants(IDirect3DDevice9* device, bool pixel) {
    if (!device) return nullptr;
    const auto& core = static_cast<DeviceImpl*>(device)->core();
    return pixel ? &core->pixelConstants[0][0] : &core->vertexConstants[0][0];
}

}  // namespace d3d9null

namespace {
// Not owned. Whoever installs a renderer has to set this to another one or to null before
// destroying it, as draws, clears and fences go through the pointer.
D3D9Renderer* g_renderer = nullptr;
}

void SetD3D9Renderer(D3D9Renderer* renderer) { g_renderer = renderer; }
D3D9Renderer* GetD3D9Renderer() { return g_renderer; }

}  // namespace platform
