/*
 * Implements the console commands that build particle effect declarations. PcDeclare creates and
 * registers a declaration, PcSelect makes one current, and the field commands write into whichever
 * one is current, so a script declares, then selects, then sets fields; with nothing selected
 * those commands do nothing. Plain number fields are rows of kPcFields run through PcSetter_c,
 * while commands with more to do are functions run through PcCommand_c. The tool commands change
 * no declaration here and only call event lists. ParticlesRegisterCommandsTo fixes the order in
 * which all of them reach the sink.
 */
#include "engine/qvt/particles/particle_commands.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// prefix + name, cut to 255 characters.
template <std::size_t N>
void PcCopyCut(const char* const* parts, std::size_t count, char (&out)[N]) {
    // Counts the characters written over all parts. The test n + 1 < N keeps the last byte free
    // for the terminator: with N = 256, a prefix of 250 characters and a name of 10 give 255, and
    // the name loses its last five. A null part adds nothing.
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        for (const char* c = parts[i]; c != nullptr && *c != 0 && n + 1 < N; ++c) out[n++] = *c;
    out[n] = 0;
}

// Gives the name under which declarations are registered and looked up. PcDeclare and PcSelect
// both go through it, so the same argument reaches the same declaration only while
// ParticleNamePrefix() gives the same prefix.
void PcFullName(const char* name, char (&out)[256]) {
    const char* parts[2] = {ParticleNamePrefix(), name};
    PcCopyCut(parts, 2, out);
}

// One command that writes number arguments into fields of the current
// declaration.
struct PcFieldCommand {
    // The key PcField searches by; it must match the name listed in ParticlesRegisterCommandsTo
    // exactly.
    const char* name;
    // One letter per argument, n for a number. The setter may read only the indices the signature
    // covers: "nn" allows 0 and 1.
    const char* signature;
    const char* help;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*set)(Effect_t&, const ConsoleArgs_c&);
};

// Adapts one table row to the console's command interface. A single class serves all the number
// fields, so a new field needs a row and a place in the registration order, but no new class.
class PcSetter_c final : public ConsoleCommand_c {
public:
    // Keeps a reference to the row instead of a copy, so the row must outlive the command; the
    // rows of kPcFields have static storage. The description belongs to the base class and is
    // therefore assigned in the body.
    explicit PcSetter_c(const PcFieldCommand& c) : ConsoleCommand_c(c.name, c.signature), command_(c) {
        description_ = c.help;
    }
    // Without a current declaration the command is silently ignored, so the setters can take a
    // reference and need no null test of their own.
    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (Effect_t* d = ParticleDeclaration_Current()) command_.set(*d, args);
    }

private:
    const PcFieldCommand& command_;
};

// A command of its own Execute.
class PcCommand_c final : public ConsoleCommand_c {
public:
    using Fn = void (*)(const ConsoleArgs_c&);
    // The function gets the raw arguments and no declaration. Each one that edits the current
    // declaration has to fetch it and test it for null itself.
    PcCommand_c(const char* name, const char* signature, const char* help, Fn fn)
        : ConsoleCommand_c(name, signature), fn_(fn) {
        description_ = help;
    }
    void Execute(const ConsoleArgs_c& args, bool&) override { fn_(args); }

private:
    Fn fn_;
};

std::int32_t PcInt(const ConsoleArgs_c& a, int i) { return a.GetInt(i); }
float PcFloat(const ConsoleArgs_c& a, int i) { return a.GetFloat(i); }

// clang-format off
const PcFieldCommand kPcFields[] = {
    {"particle_effect_scaling", "n", "particle_effect_scaling /// loads scaling for effect", [](Effect_t& d, const ConsoleArgs_c& a) { d.scaling = PcInt(a, 0) != 0; }},
    {"particle_effect_rotation", "nnnn", "particle_effect_rotation /// loads mesh effect rotation yaw", [](Effect_t& d, const ConsoleArgs_c& a) {
        // The three floats are stored by bit pattern in integer fields: 1.0f is kept as
        // 0x3F800000. An ordinary conversion would drop the fraction and turn 0.5 into 0, so a
        // reader of these fields must cast the bits back.
        for (int i = 0; i < 3; ++i) d.rotation[i] = std::bit_cast<std::int32_t>(PcFloat(a, i));
        // The fourth value is a plain integer and is stored without the bit cast.
        d.rotation[3] = PcInt(a, 3); }},
    {"particle_type", "n", "particle_type /// choose particle type", [](Effect_t& d, const ConsoleArgs_c& a) { d.type = PcInt(a, 0); }},
    {"particle_layer", "n", "particle_layer /// choose particle layer", [](Effect_t& d, const ConsoleArgs_c& a) { d.layer = static_cast<std::uint32_t>(PcInt(a, 0)); }},
    {"particle_blend", "nnn", "particle_blend /// selects particle effect blending mode", [](Effect_t& d, const ConsoleArgs_c& a) { for (int i = 0; i < 3; ++i) d.blend[i] = PcInt(a, i); }},
    {"particle_emissionrate", "n", "particle_emissionrate /// selects particle effect emission rate", [](Effect_t& d, const ConsoleArgs_c& a) { d.emissionRate = PcFloat(a, 0); }},
    {"particle_emissionlimit", "n", "particle_emissionlimit /// selects particle effect emission limit", [](Effect_t& d, const ConsoleArgs_c& a) { d.emissionLimit = PcInt(a, 0); }},
    {"particle_lifetime", "nn", "particle_lifetime /// choose life time and delay Time", [](Effect_t& d, const ConsoleArgs_c& a) { d.lifetime = PcInt(a, 0); d.delayTime = PcInt(a, 1); }},
    {"particle_restarttime", "n", "particle_restarttime /// choose restart time", [](Effect_t& d, const ConsoleArgs_c& a) { d.restartTime = d.restartRandTime = PcInt(a, 0); }},
    {"particle_restartrandtime", "nn", "particle_restartrandtime /// choose emitter restart time", [](Effect_t& d, const ConsoleArgs_c& a) { d.restartTime = PcInt(a, 0); d.restartRandTime = PcInt(a, 1); }},
    {"particle_perlin_scale", "nnn", "particle_perlin_scale /// perlin noise scale", [](Effect_t& d, const ConsoleArgs_c& a) { for (int i = 0; i < 3; ++i) d.perlinScale[i] = PcFloat(a, i); }},
    {"particle_perlin_speed", "nnn", "particle_perlin_speed /// perlin noise scale", [](Effect_t& d, const ConsoleArgs_c& a) { for (int i = 0; i < 3; ++i) d.perlinSpeed[i] = PcFloat(a, i); }},
    {"particle_lightning_segments", "n", "particle_lightning_segments /// segments", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningSegments = PcInt(a, 0); }},
    {"particle_lightning_width", "n", "particle_lightning_width /// width", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningWidth = PcFloat(a, 0); }},
    {"particle_lightning_scale", "n", "particle_lightning_scale /// scale", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningScale = PcFloat(a, 0); }},
    {"particle_lightning_step", "n", "particle_lightning_step /// random step flag", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningStep = static_cast<float>(PcInt(a, 0)); }},
    {"particle_lightning_min_step", "n", "particle_lightning_min_step /// min random step", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningMinStep = static_cast<float>(PcInt(a, 0)); }},
    {"particle_lightning_max_step", "n", "particle_lightning_max_step /// max random step", [](Effect_t& d, const ConsoleArgs_c& a) { d.lightningMaxStep = static_cast<float>(PcInt(a, 0)); }},
    {"particle_axis_type", "n", "particle_axis_type /// axis", [](Effect_t& d, const ConsoleArgs_c& a) { d.axisType = PcInt(a, 0); }},
    {"particle_render_pos_jitter", "n", "particle_render_pos_jitter /// render position jitter", [](Effect_t& d, const ConsoleArgs_c& a) { d.renderPosJitter = PcFloat(a, 0); }},
    {"particle_render_boost", "n", "particle_render_boost /// render boost level", [](Effect_t& d, const ConsoleArgs_c& a) { d.renderBoost = static_cast<float>(PcInt(a, 0)); }},
    {"particle_frames_dim", "n", "particle_frames_dim /// animation texture dimensions", [](Effect_t& d, const ConsoleArgs_c& a) { d.framesDim = PcInt(a, 0); }},
    {"particle_spawn_density", "n", "particle_spawn_density /// spawn density", [](Effect_t& d, const ConsoleArgs_c& a) { d.spawnDensity = PcFloat(a, 0); }},
    {"particle_emission_radius", "n", "particle_emission_radius /// selects particle effect emission radius", [](Effect_t& d, const ConsoleArgs_c& a) { d.emissionRadius = PcFloat(a, 0); }},
    {"particle_animation_start_frame", "n", "particle_animation_start_frame /// start frame", [](Effect_t& d, const ConsoleArgs_c& a) { d.animationStartFrame = PcInt(a, 0); }},
    {"particle_letter_spacing", "n", "particle_letter_spacing /// letter spacing", [](Effect_t& d, const ConsoleArgs_c& a) { d.letterSpacing = PcFloat(a, 0); }},
    {"particle_random_alpha", "nn", "particle_random_alpha /// random alpha", [](Effect_t& d, const ConsoleArgs_c& a) { d.randomAlphaMin = PcFloat(a, 0); d.randomAlphaMax = PcFloat(a, 1); }},
};
// clang-format on

const PcFieldCommand* PcField(const char* name) {
    // A linear search over the 27 rows is enough, as it runs once per field at registration and
    // not when a command executes.
    for (const PcFieldCommand& c : kPcFields)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Creates a declaration unless its full name is already taken, so running the same script twice
// leaves the first declaration and its fields alone. It does not select the new one; PcSelect has
// to follow before fields can be set.
void PcDeclare(const ConsoleArgs_c& a) {
    char full[256];
    PcFullName(a.GetString(0), full);
    // The name is empty only when both the prefix and the argument are. The lookup comes before
    // the allocation, so a repeated declaration creates nothing.
    if (full[0] == 0 || ParticleDeclaration_Find(full) != nullptr) return;
    Effect_t* d = ParticleDeclaration_New();
    if (d == nullptr) return;
    const char* parts[1] = {full};
    // Copies the name again, cut this time to the size of the declaration's own name field.
    PcCopyCut(parts, 1, d->name);
    // Until registration succeeds the declaration is still this function's to delete. On failure
    // it is deleted and no event is sent.
    if (!ParticleDeclaration_Register(d)) {
        ParticleDeclaration_Delete(d);
        return;
    }
    // Sent last, when the declaration is already registered. The text lies in a local buffer, so a
    // subscriber that needs it later must copy it.
    ParticleEffectDeclaredEvent().Call(full);
}

// An unknown name leaves no declaration current. The field commands that follow a misspelt name
// are then ignored and do not overwrite the effect selected before it.
void PcSelect(const ConsoleArgs_c& a) {
    ParticleDeclaration_SetCurrent(nullptr);
    char full[256];
    PcFullName(a.GetString(0), full);
    ParticleDeclaration_SetCurrent(ParticleDeclaration_Find(full));
}

// Replaces the mesh of the current declaration, which holds one reference to it. The old reference
// is released before the new mesh is created, so a failed load leaves the declaration without a
// mesh.
void PcMesh(const ConsoleArgs_c& a) {
    Effect_t* d = ParticleDeclaration_Current();
    if (d == nullptr) return;
    char full[256];
    PcFullName(a.GetString(0), full);
    if (d->mesh != nullptr) d->mesh->Release();
    d->mesh = nullptr;
    MeshInstance_c* m = MeshInstance_c::Create(full, 0);
    // Whether the mesh is an instanced one is known only after it has been created, so the first
    // instance serves as a probe. For an instanced mesh a second instance is created with 4 as its
    // second argument and the probe is released.
    if (m != nullptr && m->mesh != nullptr && (m->mesh->body.flags & MeshFlag_Instanced)) {
        MeshInstance_c* instanced = MeshInstance_c::Create(full, 4);
        m->Release();
        m = instanced;
    }
    // May be null, either because the first creation failed or because the second one did after
    // the probe had been released.
    d->mesh = m;
}

// Replaces the mesh animation of the current declaration. The old one is released before the new
// name is tested, so a name that is refused clears the animation and does not keep the former one.
void PcMeshAnimation(const ConsoleArgs_c& a) {
    Effect_t* d = ParticleDeclaration_Current();
    if (d == nullptr) return;
    if (d->meshAnimation != nullptr) d->meshAnimation->Release();
    d->meshAnimation = nullptr;
    char full[256];
    PcFullName(a.GetString(0), full);
    // A script's name is no reason to end the process: other names load nothing.
    if (ParticleAnimationNameLoads(full)) d->meshAnimation = AnimationCreateByName(full, nullptr);
}

// Unlike the mesh and animation commands, this one passes the name on without the prefix.
void PcTexture(const ConsoleArgs_c& a) {
    Effect_t* d = ParticleDeclaration_Current();
    if (d == nullptr) return;
    const char* name = a.GetString(0);
    // The field is overwritten whatever the outcome, so after a failed load the declaration has a
    // null texture, not its previous one.
    d->texture = RenderLoadTexture(name, static_cast<platform::D3DPOOL>(1));
    if (d->texture != nullptr) return;
    // The first failure of the run goes only to the debug trace.
    if (ParticleTextureWarned())
        std::printf("[ %s ] Can't load particle texture \"%s\" [%s]\n", "ConCmd_Particle_texture_c::Execute", name,
                    d->name);
    // Set after the test above, so of three failed loads in a row the second and third are
    // printed, as long as nothing clears the flag in between.
    ParticleTextureWarned() = true;
}

// This and the next two hand over a pointer to the running command's arguments. Subscribers should
// read what they need during the call and not keep the pointer.
void PcToolBounds(const ConsoleArgs_c& a) { ParticleToolBoundsEvent().Call(&a); }
void PcToolMesh(const ConsoleArgs_c& a) { ParticleToolMeshEvent().Call(&a); }
void PcToolAnimation(const ConsoleArgs_c& a) { ParticleToolAnimationEvent().Call(&a); }
// Sends the prefixed name without checking that such a declaration exists, and leaves the current
// declaration unchanged. The buffer ends with this call, so subscribers must copy the text to keep
// it.
void PcToolSelect(const ConsoleArgs_c& a) {
    char full[256];
    PcFullName(a.GetString(0), full);
    ParticleToolSelectEvent().Call(full);
}
void PcToolLock(const ConsoleArgs_c& a) {
    char full[256];
    PcFullName(a.GetString(0), full);
    ParticleToolLockEvent().Call(full);
}

// Bundles the sink with its context so that the two registration helpers can be given both in one
// argument.
struct PcSink {
    ParticleCommandSink sink;
    void* context;
};

// The command is allocated here and released to the sink. The false flag marks it as not static,
// which passes its ownership on.
void PcRegister(const PcSink& to, const char* name, const char* signature, const char* help, PcCommand_c::Fn fn) {
    to.sink(std::make_unique<PcCommand_c>(name, signature, help, fn).release(), false, to.context);
}
// A name without a row in kPcFields registers nothing and reports nothing, so a spelling
// difference between the table and the lists below makes a command disappear silently.
void PcRegisterField(const PcSink& to, const char* name) {
    if (const PcFieldCommand* c = PcField(name)) to.sink(std::make_unique<PcSetter_c>(*c).release(), false, to.context);
}

}  // namespace

// The list is created on the first call and each later call returns the same object, so
// subscribers and the commands share it whichever of them comes first. The other five getters work
// the same way.
Callbacker_T<const char*>& ParticleToolSelectEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const char*>;
    return *event;
}
Callbacker_T<const char*>& ParticleToolLockEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const char*>;
    return *event;
}
Callbacker_T<const char*>& ParticleEffectDeclaredEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const char*>;
    return *event;
}
Callbacker_T<const ConsoleArgs_c*>& ParticleToolBoundsEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const ConsoleArgs_c*>;
    return *event;
}
Callbacker_T<const ConsoleArgs_c*>& ParticleToolMeshEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const ConsoleArgs_c*>;
    return *event;
}
Callbacker_T<const ConsoleArgs_c*>& ParticleToolAnimationEvent() {
    // Never destroyed: the module's stop may come after static destruction.
    static auto* event = new Callbacker_T<const ConsoleArgs_c*>;
    return *event;
}

// Empties the lists but keeps the list objects, so the getters and references taken from them stay
// valid afterwards. A list that was never used is created here and emptied.
void ParticleToolEventsRelease() {
    ParticleToolSelectEvent().ReleaseList();
    ParticleToolLockEvent().ReleaseList();
    ParticleEffectDeclaredEvent().ReleaseList();
    ParticleToolBoundsEvent().ReleaseList();
    ParticleToolMeshEvent().ReleaseList();
    ParticleToolAnimationEvent().ReleaseList();
}

// The lambda captures nothing and can therefore be passed as a plain function pointer; it ignores
// the context, which is why null is enough.
void ParticlesRegisterCommands() {
    ParticlesRegisterCommandsTo([](ConsoleCommand_c* c, bool isStatic, void*) { ConsoleCommand_c::Register(c, isStatic); },
                                nullptr);
}

// The calls below set the registration order, including where the modifier commands come in. The
// 35 declaration commands are seven single ones, ten in the first loop, three tool commands and
// fifteen in the second loop; 27 of them are rows of kPcFields.
void ParticlesRegisterCommandsTo(ParticleCommandSink sink, void* context) {
    const PcSink to{sink, context};
    PcRegister(to, "particle_effect_declare", "s", "particle_effect_declare /// creates particle effect if it does not exist",
               PcDeclare);
    PcRegister(to, "particle_effect", "s", "particle_effect /// selects active partice effect", PcSelect);
    PcRegister(to, "particle_effect_mesh", "s", "particle_effect_mesh /// loads mesh for effect", PcMesh);
    PcRegisterField(to, "particle_effect_scaling");
    PcRegisterField(to, "particle_effect_rotation");
    PcRegister(to, "particle_effect_mesh_animation", "s", "particle_effect_mesh_animation /// loads mesh animation for effect",
               PcMeshAnimation);
    PcRegister(to, "particle_texture", "s", "particle_texture /// selects particle effect texture", PcTexture);
    for (const char* name : {"particle_type", "particle_layer", "particle_blend", "particle_emissionrate",
                             "particle_emissionlimit", "particle_lifetime", "particle_restarttime",
                             "particle_restartrandtime", "particle_perlin_scale", "particle_perlin_speed"})
        PcRegisterField(to, name);
    PcRegister(to, "particle_tool_bounds", "nnnnnn", "particle_tool_bounds /// particle system bounding box", PcToolBounds);
    PcRegister(to, "particle_tool_mesh", "s", "particle_tool_mesh /// particle system emission mesh", PcToolMesh);
    PcRegister(to, "particle_tool_animation", "s", "particle_tool_animation /// particle system mesh animation",
               PcToolAnimation);
    for (const char* name : {"particle_lightning_segments", "particle_lightning_width", "particle_lightning_scale",
                             "particle_lightning_step", "particle_lightning_min_step", "particle_lightning_max_step",
                             "particle_axis_type", "particle_render_pos_jitter", "particle_render_boost",
                             "particle_frames_dim", "particle_spawn_density", "particle_emission_radius",
                             "particle_animation_start_frame", "particle_letter_spacing", "particle_random_alpha"})
        PcRegisterField(to, name);
    // The modifier commands get the caller's sink and context directly, so they land between the
    // declaration commands and the last two tool commands.
    ParticlesRegisterModifierCommands(sink, context);
    PcRegister(to, "particle_tool_cmd_0", "s", "[effect_name] // active effect in particle tool", PcToolSelect);
    PcRegister(to, "particle_tool_cmd_1", "s", "[effect_name] // lock effect in particle tool", PcToolLock);
}
