/*
 * Drives the null Direct3D 9 device through its interfaces and checks its results, reference
 * counts, call log and stored bytes. Most tests use a fixture that clears the null device's global
 * state, creates a device, and expects the last release to answer 0. A typical test sets a
 * condition through the null device's own hooks, such as a loss count, an injected failure or a
 * list of unfiltered formats, makes ordinary device calls, then compares the HRESULT or the bytes
 * from read_back. Those hooks act on state outside the device object, so a test has to start from
 * a reset.
 */
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/video_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

// The automatic depth surface matters to the Reset tests: it gives the device an implicit surface
// that a caller can hold. Windowed mode lets the size be chosen freely, so one test resets to 640
// x 480 with the same helper.
D3DPRESENT_PARAMETERS presentation(UINT w = 320, UINT h = 200) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    return pp;
}

class NullDevice : public ::testing::Test {
protected:
    // The reset comes before the creation, so settings left by an earlier test, such as a format
    // list or a switched-off log, do not reach this device. The ASSERTs stop the test here if
    // either object is missing, because the bodies use both pointers unchecked.
    void SetUp() override {
        null::reset();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = presentation();
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }
    // A device reference that a test took and did not give back shows up here as a nonzero answer.
    // The device pointer is null when the test has already released it or when its creation
    // failed; the Direct3D object is released either way.
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

TEST_F(NullDevice, LossAnswersLostForTheCountThenNotResetUntilAReset) {
    // The count is of answers, not of time: TestCooperativeLevel, Present and GetData below use
    // one each, 3 in all, so the fourth question is the first to hear DEVICENOTRESET.
    null::lose_device(3);
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);  // other calls go on
    // Issue succeeds while the device is lost and uses up none of the count; otherwise GetData
    // below would already answer DEVICENOTRESET.
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICENOTRESET);
    // The query goes before the Reset, as Direct3D 9 wants of objects that do not survive one.
    query->Release();
    D3DPRESENT_PARAMETERS pp = presentation(640, 480);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // The new width shows that Reset rebuilt the back buffer from the parameters passed in, not
    // from the 320 x 200 used at creation.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 640u);
    back->Release();
}

TEST_F(NullDevice, ResetWhileLostCountsAsALostAnswer) {
    // Two refused Resets use up the count of 2. The third succeeds at once, without a
    // TestCooperativeLevel call in between to see DEVICENOTRESET first.
    null::lose_device(2);
    D3DPRESENT_PARAMETERS pp = presentation();
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

TEST_F(NullDevice, ResetFailsWhileDefaultPoolResourcesOrImplicitSurfacesAreHeld) {
    // One resource of each kind: the default-pool buffer has to block a Reset, while the managed
    // texture has to live through one with its contents.
    IDirect3DVertexBuffer9* def = nullptr;
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Four texels of 4 bytes make a row of 16 bytes, so the fill below covers all 4 rows, 64
    // bytes.
    EXPECT_EQ(locked.Pitch, 16);
    std::memset(locked.pBits, 0xAB, 16 * 4);
    managed->UnlockRect(0);

    D3DPRESENT_PARAMETERS pp = presentation();
    // The buffer alone causes this refusal. It is released next, so the refusal after that can
    // come from the depth surface alone.
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(def->Release(), 0u);
    // GetDepthStencilSurface hands out a reference to the device's automatic depth surface.
    // Holding it blocks Reset just as a default-pool resource does, though the test never created
    // it.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    depth->Release();
    // The same device accepts the Reset once both references are gone, so the two refusals did no
    // lasting harm. The managed texture is still held at this point and does not block it.
    ASSERT_EQ(device->Reset(&pp), D3D_OK);

    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(managed->GetSurfaceLevel(0, &level), D3D_OK);
    // The first and last of the 64 bytes still hold the fill, so the managed texture kept its
    // contents across the Reset.
    const auto bytes = null::read_back(level);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[63], 0xAB);
    level->Release();
    EXPECT_EQ(managed->Release(), 0u);
}

TEST_F(NullDevice, ReleaseAnswersTheReferencesLeft) {
    // Creation leaves one reference, so AddRef answers 2 and Release 1. ref_count then reads the
    // count without changing it.
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_EQ(null::ref_count(device), 1u);
    EXPECT_EQ(null::live_devices(), 1);
    IDirect3DTexture9* t = nullptr;
    // A level count of 0 asks for the whole chain: 8, 4, 2 and 1 texels a side, 4 levels.
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 4u);
    IDirect3DSurface9* s = nullptr;
    // Level 1 is 4 x 4, which is a single DXT1 block of 8 bytes.
    ASSERT_EQ(t->GetSurfaceLevel(1, &s), D3D_OK);
    EXPECT_EQ(t->Release(), 1u);  // the surface holds its texture
    D3DSURFACE_DESC d{};
    EXPECT_EQ(s->GetDesc(&d), D3D_OK);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(null::read_back(s).size(), 8u);  // one DXT1 block
    // The caller's texture reference has already gone, so this release drops the last one and
    // frees the texture along with its level. That is why no managed resource is left.
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(null::live_resources(D3DPOOL_MANAGED), 0);
}

TEST_F(NullDevice, ALevelIsOneSurfaceCountedWithItsTexture) {
    // The count starts at 1 for the texture and rises by one for each of the three GetSurfaceLevel
    // calls, to 4. AddRef on a surface then answers 5, because surfaces and texture share the one
    // count.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    IDirect3DSurface9* first = nullptr;
    IDirect3DSurface9* again = nullptr;
    IDirect3DSurface9* other = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &first), D3D_OK);
    ASSERT_EQ(t->GetSurfaceLevel(0, &again), D3D_OK);
    ASSERT_EQ(t->GetSurfaceLevel(1, &other), D3D_OK);
    EXPECT_EQ(first, again) << "the same object each time";
    EXPECT_NE(first, other);
    // Each hand-out is one more reference on the texture.
    EXPECT_EQ(first->AddRef(), 5u);
    EXPECT_EQ(first->Release(), 4u);
    EXPECT_EQ(again->Release(), 3u);
    EXPECT_EQ(other->Release(), 2u);
    // A level bound as the target goes with its texture.
    EXPECT_EQ(device->SetRenderTarget(0, first), D3D_OK);
    // Binding took no reference that these answers show: the count was 2 before the call, one for
    // the texture and one for this surface, and the two releases bring it to 1 and 0.
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(t->Release(), 0u);
    IDirect3DSurface9* bound = nullptr;
    // With the texture freed, the slot must not hand back the dead surface, so the query has to
    // fail.
    EXPECT_NE(device->GetRenderTarget(0, &bound), D3D_OK);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), 0);
}

TEST_F(NullDevice, ReleasingPastZeroFailsLoudly) {
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(null::live_devices(), 0);
    // The fixture's pointer is cleared so that TearDown does not release the device a second time;
    // the copy keeps the address for the death test. EXPECT_DEATH runs the statement in a child
    // process and matches the text against its error output.
    IDirect3DDevice9* gone = device;
    device = nullptr;
    EXPECT_DEATH(gone->Release(), "released past zero");
}

TEST_F(NullDevice, ArgumentChecks) {
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DTexture9* t = nullptr;
    struct Case {
        const char* what;
        HRESULT expected;
        HRESULT got;
    };
    // This 32-byte static buffer serves the Lock cases and the byte check after them. The refused
    // create in the table is also given its address, so that call has to leave the pointer as it
    // was.
    ASSERT_EQ(device->CreateVertexBuffer(32, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    // The calls run while the array is being built, in the order written; the loop below just
    // compares the stored results. The second case asks for bytes 16 to 47 of a 32-byte buffer.
    const Case cases[] = {
        {"discard on a static buffer", D3DERR_INVALIDCALL, vb->Lock(0, 0, &p, D3DLOCK_DISCARD)},
        {"range past the end", D3DERR_INVALIDCALL, vb->Lock(16, 32, &p, 0)},
        {"dynamic managed buffer", D3DERR_INVALIDCALL,
         device->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vb, nullptr)},
        {"managed render target", D3DERR_INVALIDCALL,
         device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)},
        {"unknown format", D3DERR_INVALIDCALL,
         device->CreateTexture(4, 4, 1, 0, static_cast<D3DFORMAT>(999), D3DPOOL_MANAGED, &t, nullptr)},
        {"zero size", D3DERR_INVALIDCALL, device->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)},
        {"draw outside a scene", D3DERR_INVALIDCALL, device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)},
        {"end without begin", D3DERR_INVALIDCALL, device->EndScene()},
        {"four samples unavailable", D3DERR_NOTAVAILABLE,
         d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, nullptr)},
        {"no such adapter", D3DERR_INVALIDCALL, d3d->GetAdapterDisplayMode(5, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // Offset 8 and size 8 select bytes 8 to 15. Bytes 7 and 16 on either side must stay 0, which
    // shows both that Lock applied the offset and that the buffer started out zeroed.
    ASSERT_EQ(vb->Lock(8, 8, &p, 0), D3D_OK);
    std::memset(p, 7, 8);
    vb->Unlock();
    const auto bytes = null::read_back(vb);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 7);
    EXPECT_EQ(bytes[15], 7);
    EXPECT_EQ(bytes[16], 0);
    vb->Release();
    // The same query was refused with NOTAVAILABLE in the table, so the switch alone changes the
    // answer.
    null::set_multisample4(true);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                              nullptr),
              D3D_OK);
}

// A filter query answers no only for the formats set unfiltered; other
// queries of those formats, and a reset, are unaffected.
TEST_F(NullDevice, FilterQueriesAnswerTheUnfilteredFormats) {
    // The adapter format and the resource type stay fixed, so the usage and the format alone
    // decide the answers.
    const auto query = [&](DWORD usage, D3DFORMAT format) {
        return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, D3DRTYPE_TEXTURE, format);
    };
    // Before a list is set, a known format passes the filter query, while a value that is no known
    // format is refused.
    EXPECT_EQ(query(D3DUSAGE_QUERY_FILTER, D3DFMT_G16R16), D3D_OK);
    EXPECT_EQ(query(D3DUSAGE_QUERY_FILTER, static_cast<D3DFORMAT>(999)), D3DERR_NOTAVAILABLE);
    null::set_unfiltered_formats({D3DFMT_G16R16, D3DFMT_R32F});
    struct Case {
        DWORD usage;
        D3DFORMAT format;
        HRESULT expected;
    };
    // Adding the render-target bit does not hide the filter bit: the third case is still refused.
    // The last three show a format outside the list, and listed formats asked about without the
    // filter bit.
    const Case cases[] = {
        {D3DUSAGE_QUERY_FILTER, D3DFMT_G16R16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_FILTER, D3DFMT_R32F, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_FILTER | D3DUSAGE_RENDERTARGET, D3DFMT_G16R16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_FILTER, D3DFMT_A16B16G16R16, D3D_OK},
        {0, D3DFMT_G16R16, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3D_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query(c.usage, c.format), c.expected) << std::hex << c.usage << " " << std::dec << c.format;
    // The reset empties the list, and the Direct3D object made before it goes on answering.
    null::reset();
    EXPECT_EQ(query(D3DUSAGE_QUERY_FILTER, D3DFMT_G16R16), D3D_OK);
}

TEST_F(NullDevice, InjectedFailuresAndTheCallLog) {
    // Creating the device in SetUp may have written entries, and the counts below are exact.
    null::call_log().clear();
    // The failure is armed by method name and used up by one call, so the second identical create
    // succeeds.
    null::fail_next("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(vb, nullptr);
    ASSERT_EQ(device->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb, 0, 16), D3D_OK);
    null::note("mark");
    EXPECT_EQ(null::count_calls("CreateVertexBuffer"), 3);  // the call twice and the injection
    // The note is the newest entry, so the one just before it is SetStreamSource with its
    // arguments written out. The buffer appears under its name_of name, not its address.
    const auto& log = null::call_log();
    EXPECT_EQ(log.back(), "mark");
    EXPECT_EQ(log[log.size() - 2], "SetStreamSource(0, " + null::name_of(vb) + ", 0, 16)");
    vb->Release();
}

TEST_F(NullDevice, CallLogSwitchedOffKeepsNothingAndResetSwitchesItOn) {
    null::call_log().clear();
    null::set_call_log(false);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, t), D3D_OK);
    null::note("off");
    // The device still works with the log off: the calls did their job.
    IDirect3DBaseTexture9* bound = nullptr;
    // GetTexture returns a new reference, which is given back below so that the texture's count
    // stays right.
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, t);
    if (bound) bound->Release();
    EXPECT_TRUE(null::call_log().empty());

    null::set_call_log(true);
    // This call and the note make exactly 2 entries, so nothing from the silent stretch was stored
    // and written later. It also unbinds the texture before its release at the end.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    null::note("on");
    ASSERT_EQ(null::call_log().size(), 2u);
    EXPECT_EQ(null::call_log().back(), "on");

    // The log is off when reset is called, yet the next note is kept and is the sole entry: reset
    // both empties the log and switches it on.
    null::set_call_log(false);
    null::reset();
    null::note("after reset");
    EXPECT_EQ(null::call_log(), std::vector<std::string>{"after reset"});
    t->Release();
}

TEST_F(NullDevice, ClearAndStretchWorkOnTheBytes) {
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(4, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(8, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    // The corners are x1, y1, x2, y2 with the far edges outside, so this covers columns 0 and 1 of
    // the 4 x 2 target. The right half is never written and is expected to read as 0.
    const D3DRECT half{0, 0, 2, 2};
    ASSERT_EQ(device->Clear(1, &half, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_LINEAR), D3D_OK);
    const auto bytes = null::read_back(copy);
    // The copy is twice as large each way. Its first and last texels lie over corners of the
    // source, away from the seam between the halves, so even a linear filter returns the plain
    // colours there.
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, &bytes[0], 4);
    std::memcpy(&last, &bytes[bytes.size() - 4], 4);
    EXPECT_EQ(first, 0x11223344u);
    EXPECT_EQ(last, 0u);
    target->Release();
    copy->Release();
}

// A float target cleared takes the colour's red channel as a number: white
// is 1.0 (the shadow map's "nothing nearer"), not the NaN of its raw bits.
TEST_F(NullDevice, ClearOfAFloatTargetWritesTheRedChannelAsANumber) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_R32F, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    // Red is bits 16 to 23 of the colour. 0x00800000 has red 128 and gives 128/255, while
    // 0xFF00FFFF has red 0 and the other channels full, so a value taken from another channel
    // would show.
    for (const auto& [colour, want] : {std::pair{0xFFFFFFFFu, 1.0f}, {0x00800000u, 128.0f / 255.0f}, {0xFF00FFFFu, 0.0f}}) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        const auto bytes = null::read_back(target);
        float texel = -1.0f;
        // Offset 4 is the second of the two texels, so the clear must have gone past the first.
        std::memcpy(&texel, &bytes[4], 4);
        EXPECT_EQ(texel, want) << std::hex << colour;
    }
    target->Release();
}

// Targets of 16 bits a channel take the colour widened channel by channel
// (0x80 is 0x8080, 0xFF is 0xFFFF), in their own channel order.
TEST_F(NullDevice, AColourClearOfA16BitPerChannelTargetWidensEachChannel) {
    // Memory order is red, green, and then blue and alpha where present. 0x12345678 has red 0x34
    // and green 0x56, so G16R16 holds 0x3434, 0x5656 and drops the alpha 0x12 and blue 0x78.
    struct Case {
        D3DFORMAT format;
        D3DCOLOR colour;
        std::vector<std::uint16_t> want;  // the texel's channels in memory order
    } cases[] = {
        {D3DFMT_G16R16, 0xFF80FF00u, {0x8080, 0xFFFF}},
        {D3DFMT_G16R16, 0x12345678u, {0x3434, 0x5656}},
        {D3DFMT_A16B16G16R16, 0x808080FFu, {0x8080, 0x8080, 0xFFFF, 0x8080}},
        {D3DFMT_A16B16G16R16, 0x00FF0001u, {0xFFFF, 0x0000, 0x0101, 0x0000}},
    };
    for (const Case& c : cases) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(2, 1, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c.colour, 1.0f, 0), D3D_OK);
        const auto bytes = null::read_back(target);
        // Two texels with 2 bytes a channel make 4 bytes for each expected channel. The second
        // half of the buffer is then the second texel.
        ASSERT_EQ(bytes.size(), 4 * c.want.size());
        std::vector<std::uint16_t> second(c.want.size());
        std::memcpy(second.data(), &bytes[bytes.size() / 2], bytes.size() / 2);
        EXPECT_EQ(second, c.want) << std::hex << c.colour;
        target->Release();
    }
}

// The other float targets take every channel of the clear colour as a
// number, red first: 16-bit floats as halves (1.0 = 0x3C00, 128/255 rounds
// to 0x3804), 32-bit floats as they are.
TEST_F(NullDevice, ClearOfFloatTargetsWritesEveryChannelInItsOwnLayout) {
    // The channels differ except for alpha and blue, so red and blue changing places would fail
    // the comparison.
    const std::uint32_t colour = 0x80FF0080u;  // alpha 128, red 255, green 0, blue 128
    const float half = 128.0f / 255.0f;
    struct Case {
        D3DFORMAT format;
        std::vector<std::uint8_t> want;  // one texel
    };
    // Halves are stored low byte first, so 0x3C00 becomes the bytes 0x00, 0x3C.
    const auto bytesOf = [](std::initializer_list<std::uint16_t> halves) {
        std::vector<std::uint8_t> out;
        for (std::uint16_t h : halves) out.insert(out.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)});
        return out;
    };
    std::vector<std::uint8_t> floats(16);
    // Red, green, blue, alpha, the order in which the 128-bit format lies in memory.
    const float four[4] = {1.0f, 0.0f, half, half};
    std::memcpy(floats.data(), four, 16);
    const Case cases[] = {{D3DFMT_G16R16F, bytesOf({0x3C00, 0x0000})},
                          {D3DFMT_A16B16G16R16F, bytesOf({0x3C00, 0x0000, 0x3804, 0x3804})},
                          {D3DFMT_A32B32G32R32F, floats}};
    for (const Case& c : cases) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(2, 1, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        const auto bytes = null::read_back(target);
        // The surface is two texels wide and the expected bytes describe one. The comparison below
        // takes the second, which also shows that the clear stepped by the right texel size.
        ASSERT_EQ(bytes.size(), 2 * c.want.size()) << c.format;
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(c.want.size()), bytes.end()), c.want)
            << c.format;
        target->Release();
    }
}

// A 16-bit depth surface cleared holds the depth alone in its two bytes: 1.0
// is 0xFFFF (nothing nearer), not the low half of a 24-bit depth word.
TEST_F(NullDevice, DepthClearOfA16BitSurfaceWritesItsOwnLayout) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(2, 1, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
    // Depth is scaled by 65535 and rounded: 0.5 gives 32767.5, which becomes 0x8000. A depth of
    // 2.0 is clamped to 1.0 and so gives 0xFFFF.
    for (const auto& [z, want] : {std::pair{1.0f, 0xFFFFu}, {0.5f, 0x8000u}, {0.0f, 0u}, {2.0f, 0xFFFFu}}) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, z, 0), D3D_OK);
        const auto bytes = null::read_back(depth);
        ASSERT_EQ(bytes.size(), 4u);
        std::uint16_t texel = 0;
        std::memcpy(&texel, &bytes[2], 2);
        EXPECT_EQ(texel, want) << z;
    }
    depth->Release();
}

// A new first target brings a viewport over the whole of it; a later
// viewport holds until the next target.
TEST_F(NullDevice, SettingTheFirstTargetResetsTheViewportToItsSize) {
    IDirect3DSurface9* map = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 4, D3DFMT_R32F, D3DMULTISAMPLE_NONE, 0, FALSE, &map, nullptr), D3D_OK);
    // This viewport differs from the full target in position and size, so each of the four checks
    // below would notice if it survived.
    const D3DVIEWPORT9 small{1, 1, 2, 2, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&small), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, map), D3D_OK);
    D3DVIEWPORT9 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Y, 0u);
    EXPECT_EQ(vp.Width, 8u);
    EXPECT_EQ(vp.Height, 4u);
    // The small viewport is set again before a target goes into slot 1. Its width of 2 must hold,
    // since slot 0 alone resets the viewport.
    ASSERT_EQ(device->SetViewport(&small), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(1, map), D3D_OK);
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 2u);
    map->Release();
}

// A linear stretch blends neighbouring texels; a point stretch repeats them.
TEST_F(NullDevice, LinearStretchBlendsPointStretchRepeats) {
    IDirect3DSurface9* source = nullptr;
    IDirect3DSurface9* wide = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &source, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &wide, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, source), D3D_OK);
    const D3DRECT right{1, 0, 2, 1};
    // The whole source is cleared to black first, then its right texel to the colour, leaving one
    // black and one coloured texel.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Clear(1, &right, D3DCLEAR_TARGET, 0x00FF80C0, 1.0f, 0), D3D_OK);
    const auto texels = [&] {
        const auto bytes = null::read_back(wide);
        std::vector<std::uint32_t> out(4);
        std::memcpy(out.data(), bytes.data(), 16);
        return out;
    };
    // At a quarter of the way 0xFF gives 63.75, rounded to 0x40, and 0x80 gives 0x20; at three
    // quarters 0xFF gives 191.25, rounded to 0xBF. The outer two positions fall beyond the texel
    // centres and are clamped to the edge colours.
    struct Case {
        D3DTEXTUREFILTERTYPE filter;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        // Centres at source x -0.25, 0.25, 0.75, 1.25: 0, 1/4, 3/4, 1 of the way.
        {D3DTEXF_LINEAR, {0x00000000u, 0x00402030u, 0x00BF6090u, 0x00FF80C0u}},
        {D3DTEXF_POINT, {0x00000000u, 0x00000000u, 0x00FF80C0u, 0x00FF80C0u}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device->StretchRect(source, nullptr, wide, nullptr, c.filter), D3D_OK);
        EXPECT_EQ(texels(), c.expected) << c.filter;
    }
    source->Release();
    wide->Release();
}

TEST(VideoMemory, AnswersTheConfiguredControllers) {
    std::vector<std::uint64_t> ram;
    // Two controllers of 512 MiB and 1 GiB; the query must keep their order, so the last entry is
    // the 1 GiB one.
    SetVideoControllerMemory(S_OK, {512ull << 20, 1ull << 30});
    EXPECT_EQ(QueryVideoControllerMemory(&ram), S_OK);
    EXPECT_EQ(ram.back(), 1ull << 30);
    SetVideoControllerMemory(E_FAIL, {});
    EXPECT_EQ(QueryVideoControllerMemory(&ram), E_FAIL);
    // The configured answer is not tied to an object in this test, so it ends on a successful one
    // with a single 256 MiB controller instead of leaving the failure in place.
    SetVideoControllerMemory(S_OK, {256ull << 20});
}

}  // namespace

namespace {

// Another thread may lock and fill a managed texture's levels (the call log
// and the names stay whole), but only the device's own thread makes textures.
TEST_F(NullDevice, AnotherThreadFillsLevelsButCannotCreate) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    HRESULT created = D3D_OK;
    IDirect3DTexture9* other = nullptr;
    // The worker writes created and other by reference. The test reads them after join, which
    // orders the accesses, so they need no lock.
    std::thread worker([&] {
        for (UINT level = 0; level < 2; ++level) {
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
            // Eight bytes are one DXT1 block: all of the 4 x 4 level 1, but just the first of the
            // four blocks of the 8 x 8 level 0.
            std::memset(locked.pBits, 0x5A, 8);
            ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
        }
        created = device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &other, nullptr);
    });
    worker.join();
    EXPECT_EQ(created, D3DERR_INVALIDCALL);
    EXPECT_EQ(other, nullptr);
    // The refusal is logged as an entry of its own, so it can be told from other causes of
    // INVALIDCALL. The leading spaces are part of the text being matched.
    EXPECT_EQ(null::count_calls("  -> refused: CreateTexture off the device's thread"), 1);
    IDirect3DSurface9* level1 = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level1), D3D_OK);
    EXPECT_EQ(null::read_back(level1)[0], 0x5A);
    level1->Release();
    texture->Release();
}

}  // namespace

namespace {

// Level 1 of a 4 x 2 texture after GenerateMipSubLevels: each texel the
// rounded mean of the 2 x 2 block above it, channel by channel; level 2
// the mean of level 1 (odd sizes repeat the last row).
TEST_F(NullDevice, MipLevelsAreTheBoxMeansOfTheLevelAbove) {
    struct Case {
        D3DFORMAT format;
        int bytes;  // per texel
    };
    for (const Case c : {Case{D3DFMT_A8R8G8B8, 4}, Case{D3DFMT_G16R16, 4}, Case{D3DFMT_A16B16G16R16, 8},
                         Case{D3DFMT_L16, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 2, 0, D3DUSAGE_AUTOGENMIPMAP, c.format, D3DPOOL_MANAGED, &texture, nullptr),
                  D3D_OK);
        // The sizes are 4 x 2, 2 x 1 and 1 x 1. Levels 1 and 2 are both locked below, so they have
        // to exist.
        ASSERT_GE(texture->GetLevelCount(), 3u);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // Byte k of texel (x, y) = 10 x (x + 4 y) + k, so the means differ
        // by channel and by block.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < c.bytes; ++k)
                    static_cast<std::uint8_t*>(locked.pBits)[y * locked.Pitch + x * c.bytes + k] =
                        static_cast<std::uint8_t>(10 * (x + 4 * y) + k);
        texture->UnlockRect(0);
        // Level 0 is unlocked first, so the levels are built from the finished bytes.
        texture->GenerateMipSubLevels();
        // Bytes per channel, not a channel index: 1 for the 8-bit format and 2 for the others.
        // Averaging must work on whole 16-bit values, since averaging their bytes apart would lose
        // the carries.
        const int channel = c.format == D3DFMT_A8R8G8B8 ? 1 : 2;
        const auto value = [&](const std::uint8_t* p, int k) {
            return channel == 1 ? p[k] : p[k * 2] | p[k * 2 + 1] << 8;
        };
        ASSERT_EQ(texture->LockRect(1, &locked, nullptr, 0), D3D_OK);
        const auto* level1 = static_cast<const std::uint8_t*>(locked.pBits);
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < c.bytes / channel; ++k) {
                int sum = 0;
                // Indices of the four source texels, with rows 4 apart: 0, 1, 4, 5 for x = 0 and
                // 2, 3, 6, 7 for x = 1. For channel 0 of the 8-bit format the first block sums to
                // 0 + 10 + 40 + 50 = 100, and (100 + 2) / 4 gives 25.
                for (const int at : {2 * x, 2 * x + 1, 2 * x + 4, 2 * x + 5}) {
                    std::uint8_t texel[8];
                    for (int b = 0; b < c.bytes; ++b) texel[b] = static_cast<std::uint8_t>(10 * at + b);
                    sum += value(texel, k);
                }
                EXPECT_EQ(value(level1 + x * c.bytes, k), (sum + 2) / 4) << x << " " << k;
            }
        // Level 1 is copied out before its unlock, because the locked pointer may not be used
        // afterwards and level 2 is checked against these values.
        std::vector<std::uint8_t> first(level1, level1 + 2 * c.bytes);
        texture->UnlockRect(1);
        ASSERT_EQ(texture->LockRect(2, &locked, nullptr, 0), D3D_OK);
        const auto* level2 = static_cast<const std::uint8_t*>(locked.pBits);
        // Level 1 has a single row, so each of its two texels counts twice. With 25 and 45 in
        // channel 0 of the 8-bit format this is (50 + 90 + 2) / 4 = 35.
        for (int k = 0; k < c.bytes / channel; ++k)
            EXPECT_EQ(value(level2, k), (2 * value(first.data(), k) + 2 * value(first.data() + c.bytes, k) + 2) / 4);
        texture->UnlockRect(2);
        texture->Release();
    }
}

}  // namespace
