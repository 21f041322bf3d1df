/*
 * Keeps the overlay state in one static record and turns it into draw calls. The setters store
 * targets, colours and trails there; DevirUpdateScreenFade moves the two faders by dt, while the
 * flash envelope moves inside its own draw function by DevirFrameStep. Trails form a one-shot
 * list: registering takes a reference, and drawing or clearing empties the list and gives the
 * references back. The draw functions return early when they have nothing to show.
 */
#include "engine/qvt/world/screen_overlays.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/records.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/scene/debug_draw.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"

#include <cmath>

using platform::D3DXMATRIX;

namespace {

struct OverlayTrail {
    DevirTrailNode_t* head;
    DevirTrailOwner_c* owner;
};

struct OverlayState {
    DevirFader_t fade;
    DevirFader_t letterbox;
    std::uint32_t fadeColour = 0xFF000000u;
    std::uint32_t letterboxRequests = 0;
    std::uint32_t barColour = 0xFF000000u;
    AdsrEnvelope_t flash{0.0f, 0.0f};
    std::uint32_t flashColour = 0xFFFFFFFFu;
    OverlayTrail trails[kDevirMaxTrails];
    std::int32_t trailCount = 0;
};

OverlayState& overlays() {
    static OverlayState state;
    return state;
}

// The envelope of the start values: all phases zero long, so it never runs.
AdsrEnvelope_t idleFlash() {
    AdsrEnvelope_t e(0.0f, 0.0f);
    AdsrEnvelope_SetTimes(e, 0.0, 0.0, 0.0, 0.0);
    return e;
}

// Opacity times 255, truncated, kept within a byte.
std::uint32_t alphaByte(double value) {
    const double a = std::trunc(value * 255.0);
    // Written as a negated test so that a NaN also gives 0; the cast below then sees values from 1
    // to 254. An opacity of 0.5 gives 127.5, truncated to 127.
    if (!(a > 0.0)) return 0;
    return a >= 255.0 ? 255u : static_cast<std::uint32_t>(a);
}

std::uint32_t colourByte(float c) {
    if (c >= 1.0f) return 255;
    if (!(c > 0.0f)) return 0;
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

void overlayVertex(float x, float y) { DrawVertex3f(x, y, 0.0f); }

}  // namespace

void DevirFaderSetTarget(DevirFader_t& fader, float value, double seconds) {
    if (seconds <= 0.0) {
        fader.current = fader.target = value;
        fader.remaining = 0.0;
        return;
    }
    // Lets a caller repeat a request each frame: with 1.5 s left, asking again for 2 s returns
    // here, where a restart would keep putting off the arrival. Asking for 0.5 s goes on and
    // speeds the move up.
    if (value == fader.target && fader.remaining <= seconds) return;
    fader.target = value;
    fader.remaining = seconds;
    // Measured from where the value stands now, so a new target causes no jump: 0.25 to 1 in 1.5 s
    // gives 0.5 per second.
    fader.rate = static_cast<float>((value - fader.current) / seconds);
}

void DevirFaderAdvance(DevirFader_t& fader, double dt) {
    if (fader.remaining <= 0.0) return;
    // The last step lands on the target itself, so neither a long frame nor the rounding of the
    // summed steps leaves the value beside it.
    if (dt >= fader.remaining) {
        fader.current = fader.target;
        fader.remaining = 0.0;
        return;
    }
    fader.remaining -= dt;
    fader.current += static_cast<float>(fader.rate * dt);
}

void DevirSetScreenFade(std::uint32_t colour, float opacity, double seconds) {
    overlays().fadeColour = colour;
    DevirFaderSetTarget(overlays().fade, opacity, seconds);
}

void DevirSetLetterbox(float height, double seconds) {
    OverlayState& s = overlays();
    if (height > 0.0f) {
        // Even a call that repeats the height counts and needs its own drop later. The newest
        // height wins: after 0.1 and 0.2 the bars go to 0.2, stay after the first drop and fall
        // after the second.
        ++s.letterboxRequests;
        DevirFaderSetTarget(s.letterbox, height, seconds);
        return;
    }
    // The test keeps a surplus drop from wrapping the unsigned count to 4294967295, which would
    // hold the bars up.
    if (s.letterboxRequests > 0) --s.letterboxRequests;
    if (s.letterboxRequests == 0) DevirFaderSetTarget(s.letterbox, 0.0f, seconds);
}

void DevirUpdateScreenFade(double dt) {
    DevirFaderAdvance(overlays().fade, dt);
    DevirFaderAdvance(overlays().letterbox, dt);
}

const DevirFader_t& DevirScreenFadeFader() { return overlays().fade; }
const DevirFader_t& DevirLetterboxFader() { return overlays().letterbox; }
std::uint32_t DevirScreenFadeColour() { return overlays().fadeColour; }
std::uint32_t DevirLetterboxRequests() { return overlays().letterboxRequests; }

void DevirResetScreenOverlays() {
    // Goes through the clearing function so that the owners get their references back; setting the
    // count to zero here would lose them.
    DevirClearDistortionTrails();
    OverlayState& s = overlays();
    s.fade = DevirFader_t{};
    s.letterbox = DevirFader_t{};
    s.fadeColour = 0xFF000000u;
    s.letterboxRequests = 0;
    s.flash = idleFlash();
    s.flashColour = 0xFFFFFFFFu;
}

void DevirStartFlash(const AdsrEnvelope_t& envelope, std::uint32_t colour) {
    OverlayState& s = overlays();
    AdsrEnvelope_Copy(s.flash, envelope);
    AdsrEnvelope_Restart(s.flash);
    s.flashColour = colour;
}

const AdsrEnvelope_t& DevirFlashEnvelope() { return overlays().flash; }

bool DevirAddDistortionTrail(DevirTrailOwner_c* owner, DevirTrailNode_t* head) {
    OverlayState& s = overlays();
    if (s.trailCount >= kDevirMaxTrails) return false;
    if (owner != nullptr) owner->AddTrailRef();
    // The nodes are read at draw time through this pointer, so the chain must stay alive and
    // linked until then. With a null owner no reference is counted, and that is up to the caller
    // alone.
    s.trails[s.trailCount++] = OverlayTrail{head, owner};
    return true;
}

void DevirClearDistortionTrails() {
    OverlayState& s = overlays();
    // The count goes first: an owner's last release may register again.
    const std::int32_t n = s.trailCount;
    s.trailCount = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (s.trails[i].owner != nullptr) s.trails[i].owner->ReleaseTrailRef();
}

std::int32_t DevirDistortionTrailCount() { return overlays().trailCount; }

void DevirDrawScreenFade() {
    DevirFrameLogAdd("DevirDrawScreenFade", 0);
    OverlayState& s = overlays();
    const float opacity = s.fade.current;
    const float h = s.letterbox.current;
    if (opacity <= 0.0f && h <= 0.0f) return;
    DrawBeginScene();
    DrawResetStates();
    D3DXMATRIX ortho;
    // A one by one view centred on the origin: the screen runs from -0.5 to 0.5 both ways, so h is
    // directly a fraction of its height.
    platform::D3DXMatrixOrthoLH(&ortho, 1.0f, 1.0f, 0.0f, 1.0f);
    DrawSetTransform(platform::D3DTS_PROJECTION, &ortho);
    RenderSetRenderState(platform::D3DRS_ZENABLE, 0);
    // The triangles below wind counter-clockwise on screen, which Direct3D culls by default.
    DrawSetCullMode(platform::D3DCULL_NONE);
    DrawSetAlphaFunc(platform::D3DCMP_ALWAYS);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    // The top of the lower bar and the bottom of the upper one: h = 0.1 gives -0.4 and 0.4. With h
    // = 0 they are the screen edges, and the fade quad covers everything.
    const float a = h - 0.5f;
    const float b = 0.5f - h;
    if (h > 0.0f) {
        DrawSetColor(s.barColour);
        overlayVertex(-0.5f, -0.5f);
        overlayVertex(0.5f, -0.5f);
        overlayVertex(-0.5f, a);
        overlayVertex(-0.5f, a);
        overlayVertex(0.5f, -0.5f);
        overlayVertex(0.5f, a);
        overlayVertex(-0.5f, b);
        overlayVertex(0.5f, b);
        overlayVertex(-0.5f, 0.5f);
        overlayVertex(-0.5f, 0.5f);
        overlayVertex(0.5f, b);
        overlayVertex(0.5f, 0.5f);
    }
    DrawSetColorAlpha(alphaByte(opacity), s.fadeColour & 0x00FFFFFFu);
    overlayVertex(-0.5f, a);
    overlayVertex(0.5f, a);
    overlayVertex(-0.5f, b);
    overlayVertex(-0.5f, b);
    overlayVertex(0.5f, a);
    overlayVertex(0.5f, b);
    DrawEnd();
    RenderSetRenderState(platform::D3DRS_ZENABLE, 1);
    DrawEndScene();
}

void DevirDrawScreenFlash() {
    DevirFrameLogAdd("DevirDrawScreenFlash", 0);
    OverlayState& s = overlays();
    // Advanced ahead of the returns below, so the flash runs its course even while no camera
    // exists to show it.
    AdsrEnvelope_Advance(s.flash, DevirFrameStep);
    const std::uint32_t alpha = alphaByte(AdsrEnvelope_GetValue(s.flash));
    if (alpha == 0 || AdsrEnvelope_GetPhase(s.flash) == ADSR_PHASE_OFF) return;
    Camera_c* camera = CameraGetCurrent();
    if (camera == nullptr) return;
    const DevirView_t& view = DevirGetView();
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(platform::D3DTS_PROJECTION, &view.projection);
    DrawSetTransform(platform::D3DTS_VIEW, &view.view);
    DrawSetTransform(platform::D3DTS_WORLD, nullptr);
    RenderSetRenderState(platform::D3DRS_ZENABLE, 0);
    RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 1);
    DrawSetBlend(platform::D3DBLEND_SRCALPHA, platform::D3DBLEND_INVSRCALPHA);
    DrawSetCullMode(platform::D3DCULL_NONE);
    DrawSetAlphaFunc(platform::D3DCMP_ALWAYS);

    Vec4_t p{}, f{};
    camera->GetCurrentPosition(&p);
    camera->GetForward(&f);
    platform::D3DXVECTOR3 fwd{f.x, f.y, f.z};
    platform::D3DXVec3Normalize(&fwd, &fwd);
    const platform::D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    platform::D3DXVECTOR3 right, top;
    // Up cross forward gives right in a left-handed system: (0, 1, 0) x (0, 0, 1) = (1, 0, 0). The
    // top is then rebuilt from these two, so the quad stays square to a pitched camera.
    platform::D3DXVec3Cross(&right, &up, &fwd);
    platform::D3DXVec3Normalize(&right, &right);
    platform::D3DXVec3Cross(&top, &fwd, &right);
    platform::D3DXVec3Normalize(&top, &top);
    // The centre lies one unit ahead of the eye and the sides five units from it, so the quad
    // reaches almost 79 degrees off the view axis (atan 5). A near plane beyond one unit would
    // clip it away.
    const float c[3] = {p.x + fwd.x, p.y + fwd.y, p.z + fwd.z};
    const float r[3] = {right.x * 5.0f, right.y * 5.0f, right.z * 5.0f};
    const float u[3] = {top.x * 5.0f, top.y * 5.0f, top.z * 5.0f};
    auto corner = [&](float sr, float su) {
        return Vec4_t{c[0] + sr * r[0] + su * u[0], c[1] + sr * r[1] + su * u[1], c[2] + sr * r[2] + su * u[2], 1.0f};
    };
    const Vec4_t a = corner(-1, -1), b = corner(1, -1), d = corner(1, 1), e = corner(-1, 1);
    const std::uint32_t colour = (alpha << 24) | (s.flashColour & 0x00FFFFFFu);
    const Triangle_t first{a, b, d};
    const Triangle_t second{a, d, e};
    DebugDrawTriangle(&first, colour);
    DebugDrawTriangle(&second, colour);
    RenderSetRenderState(platform::D3DRS_ZENABLE, 1);
    DrawEndScene();
}

void DevirDrawDistortionTrails() {
    DevirFrameLogAdd("DevirDrawDistortionTrails", 0);
    OverlayState& s = overlays();
    if (s.trailCount == 0) return;
    if (CameraGetCurrent() == nullptr) {
        // Registrations last one frame even when nothing draws them.
        DevirClearDistortionTrails();
        return;
    }
    const DevirLightingKey_t* light = DevirGetLightState();
    // The third diffuse component dims the trails and saturates early: 0.4 becomes byte 102, and
    // 102 / 255 * 2.5 = 1, while 0.2 becomes 51 and gives 0.5. Without a light state the strength
    // is full.
    float k = (light != nullptr ? static_cast<float>(colourByte(light->cDiffuse[2])) : 255.0f) / 255.0f * 2.5f;
    if (k > 1.0f) k = 1.0f;
    if (k < 0.0f) k = 0.0f;
    const DevirView_t& view = DevirGetView();
    D3DXMATRIX viewProj;
    platform::D3DXMatrixMultiply(&viewProj, &view.view, &view.projection);

    // One copy, taken before the first trail is drawn, is the texture for the whole list, so a
    // trail does not show the trails drawn before it.
    ScreenCopyFrontBuffer(RenderGetColorTarget());
    DrawBeginScene();
    if (view.hasViewport) RenderSetViewport(&view.viewport);
    float u0 = 0.0f, us = 1.0f, v0 = 0.0f, vs = 1.0f;
    if (view.hasViewport) {
        const RenderMode_t* video = RenderGetVideoMode();
        const float w = video != nullptr ? static_cast<float>(video->viewWidth) : 0.0f;
        const float hgt = video != nullptr ? static_cast<float>(video->viewHeight) : 0.0f;
        if (w > 0.0f && hgt > 0.0f) {
            // A view that fills part of the screen must sample that part of the copy: for the
            // right half of 1280 pixels u0 and us are 0.5, and a local u of 0.5 reads at 0.75.
            u0 = static_cast<float>(view.viewport.X) / w;
            us = static_cast<float>(view.viewport.Width) / w;
            v0 = static_cast<float>(view.viewport.Y) / hgt;
            vs = static_cast<float>(view.viewport.Height) / hgt;
        }
    }
    auto emit = [&](const float point[4], std::uint32_t colour) {
        platform::D3DXVECTOR4 in{point[0], point[1], point[2], point[3]}, out;
        platform::D3DXVec4Transform(&out, &in, &viewProj);
        const float x = out.w != 0.0f ? out.x / out.w : out.x;
        const float y = out.w != 0.0f ? out.y / out.w : out.y;
        const float z = out.w != 0.0f ? out.z / out.w : out.z;
        (void)z;
        // Takes -1 … 1 to 0 … 1, with y flipped because v grows downward. The extra 0.01 shifts
        // the picture by a hundredth of the view; without it the ribbon would show just what lies
        // behind it.
        const float u = x * 0.5f + 0.5f + 0.01f;
        const float v = 0.5f - y * 0.5f + 0.01f;
        DrawSetColor(colour);
        DrawTexCoord(u0 + u * us, v0 + v * vs);
        DrawVertex3f(point[0], point[1], point[2]);
    };
    const std::int32_t n = s.trailCount;
    // Emptied before the loop so that a trail registered from within ReleaseTrailRef counts for
    // the next draw instead of being wiped afterwards.
    s.trailCount = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const OverlayTrail t = s.trails[i];
        DrawResetStates();
        DrawSetTransform(platform::D3DTS_PROJECTION, &view.projection);
        DrawSetTransform(platform::D3DTS_WORLD, nullptr);
        DrawSetTransform(platform::D3DTS_VIEW, &view.view);
        RenderSetRenderState(platform::D3DRS_ZENABLE, 1);
        RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 1);
        DrawSetBlend(platform::D3DBLEND_SRCALPHA, platform::D3DBLEND_INVSRCALPHA);
        DrawSetAlphaFunc(platform::D3DCMP_ALWAYS);
        DrawSetCullMode(platform::D3DCULL_NONE);
        RenderSetRenderState(platform::D3DRS_FOGENABLE, 0);
        DrawSetCombiner(3);
        DrawSetTexture(ScreenGetSurface(SCREEN_FRONT_COPY));
        DrawBegin(platform::D3DPT_TRIANGLESTRIP);
        std::int32_t emitted = 0;
        // At 200 vertices, that is 100 nodes, the rest of the chain is left undrawn.
        for (const DevirTrailNode_t* node = t.head; node != nullptr && emitted < kDevirTrailMaxVertices;
             node = node->next) {
            const std::uint32_t colour = (alphaByte(static_cast<double>(node->strength) * k) << 24) |
                                         (176u << 16) | (176u << 8) | 176u;
            emit(node->first, colour);
            emit(node->second, colour);
            emitted += 2;
        }
        if (emitted == 2) {
            // A strip needs four vertices: a one-node trail repeats its pair.
            const std::uint32_t colour = (alphaByte(static_cast<double>(t.head->strength) * k) << 24) |
                                         (176u << 16) | (176u << 8) | 176u;
            emit(t.head->first, colour);
            emit(t.head->second, colour);
        }
        DrawEnd();
        // The release may delete the owner and the nodes with it, so it has to follow the last
        // read of the chain.
        if (t.owner != nullptr) t.owner->ReleaseTrailRef();
    }
    DrawEndScene();
}
