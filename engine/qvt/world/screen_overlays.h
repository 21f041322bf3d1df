// The overlays the world frame lays over each view: distortion trails
// (ribbons that refract a copy of the screen), a flash quad in front of the
// camera driven by an envelope, letterbox bars and a full-screen fade. Game
// code drives them through the setters; DevirAdvanceScene advances the fade
// and the bars once a frame. With no setter called nothing draws.
//
// Main thread only.
#pragma once

#include "engine/qvt/particles/adsr_envelope.h"

#include <cstdint>

// A value moving toward a target at a fixed rate; all zero at start.
struct DevirFader_t {
    float current = 0.0f;
    float rate = 0.0f;
    float target = 0.0f;
    double remaining = 0.0;
};
// t <= 0 jumps; the same target with no more time than is left changes
// nothing; otherwise the move restarts from the current value.
void DevirFaderSetTarget(DevirFader_t& fader, float value, double seconds);
void DevirFaderAdvance(DevirFader_t& fader, double dt);

// The fade colour (alpha ignored) and its opacity, reached over `seconds`.
void DevirSetScreenFade(std::uint32_t colour, float opacity, double seconds);
// height > 0 adds a request and moves the bars (a fraction of the screen
// height each) to it; height <= 0 drops one request and, with none left,
// lowers the bars over `seconds`.
void DevirSetLetterbox(float height, double seconds);
void DevirUpdateScreenFade(double dt);
const DevirFader_t& DevirScreenFadeFader();
const DevirFader_t& DevirLetterboxFader();
std::uint32_t DevirScreenFadeColour();
std::uint32_t DevirLetterboxRequests();
// Back to the start values (faders zero, no requests, no flash, no trails).
void DevirResetScreenOverlays();

// Copies the envelope in, restarts it and keeps the colour beside it.
void DevirStartFlash(const AdsrEnvelope_t& envelope, std::uint32_t colour);
const AdsrEnvelope_t& DevirFlashEnvelope();

// A trail is a chain of nodes, each a pair of world points and a strength in
// 0 … 1. Its owner is counted while the trail is registered: the registry
// takes one reference per registration and drops it when the trail has been
// drawn or cleared.
struct DevirTrailNode_t {
    DevirTrailNode_t* next = nullptr;
    float first[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float second[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float strength = 0.0f;
};

class DevirTrailOwner_c {
public:
    virtual ~DevirTrailOwner_c() = default;
    void AddTrailRef() { ++refs_; }
    // The last reference gone calls OnUnreferenced (the owner may delete
    // itself there).
    void ReleaseTrailRef() {
        if (refs_ > 0 && --refs_ == 0) OnUnreferenced();
    }
    std::int32_t TrailRefs() const { return refs_; }

protected:
    virtual void OnUnreferenced() {}

private:
    std::int32_t refs_ = 0;
};

constexpr std::int32_t kDevirMaxTrails = 256;
// Vertices of one trail's strip at most (whole nodes).
constexpr std::int32_t kDevirTrailMaxVertices = 200;

// Registers for this frame; the 257th registration is ignored and takes no
// reference. Returns whether it was registered.
bool DevirAddDistortionTrail(DevirTrailOwner_c* owner, DevirTrailNode_t* head);
void DevirClearDistortionTrails();
std::int32_t DevirDistortionTrailCount();

// Drawing, at the end of a world view (DevirRenderFrame).
void DevirDrawDistortionTrails();
void DevirDrawScreenFlash();
void DevirDrawScreenFade();
