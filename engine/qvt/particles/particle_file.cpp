/*
 * Moves a group of particle declarations between an archive and memory; the archive's direction
 * decides whether the same routines read or write. A group is handled in two passes: names first,
 * which on a read registers a declaration for each, then the full records, so a record may refer
 * to any declaration of its group whatever the order. Names are stored without the file's prefix
 * and get it back on reading, through one shared buffer that ParticleReadFile sets before the read
 * and clears after it. Failures are carried in the archive's error flag, which ends the loops over
 * records.
 */
#include "engine/qvt/particles/particle_file.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// One buffer for the whole process, so two files cannot be read interleaved. Empty means that
// names are taken as they stand.
char particleNamePrefix[256] = {};
// Only pointed to, not owned; while it is null the two add functions hand out no slot.
Effect_t* particleCurrentDeclaration = nullptr;

// The size is fixed at four bytes whatever the pointer's type, so a field of another width has to
// go through a 32-bit local, as scaling does below.
void ParticleRawWord(Serializeable_c& a, void* word) { a.Serialize(word, 4); }
void ParticleRawWords(Serializeable_c& a, std::uint32_t* words, int first, int count) {
    for (int i = 0; i < count; ++i) ParticleRawWord(a, &words[first + i]);
}
// Covers three words only: a vector at word 4 fills words 4 to 6 and leaves word 7 alone. Copying
// with memcpy keeps the float bits exact in the integer words, and the copy back happens on a read
// only, so writing leaves the record untouched.
void ParticleVector3Words(Serializeable_c& a, std::uint32_t* words, int first) {
    float v[3];
    std::memcpy(v, &words[first], sizeof v);
    a.SerializeVector3(v);
    if (a.IsReading()) std::memcpy(&words[first], v, sizeof v);
}

// Only the first refusal is printed: once the flag is set, later ones would just be consequences
// of it.
void ParticleRefuse(Serializeable_c& a, const char* what, long long value) {
    if (a.HasError()) return;
    std::printf("[ %s ] particle file \"%s\" refused: %s %lld\n", "ParticleAddRecord", a.GetName(), what, value);
    a.SetError();
}

// An empty name means no texture and counts as no failure. A texture that does not load gives null
// without touching the archive's error flag, so the rest of the file still reads.
RenderTextureObject_c* ParticleLoadTexture(Serializeable_c& a, const char* name) {
    if (name[0] == 0) return nullptr;
    RenderTextureObject_c* t = RenderLoadTexture(name, static_cast<platform::D3DPOOL>(1));
    if (t == nullptr) {
        // The first failure goes to the debug trace only.
        if (ParticleTextureWarned())
            std::printf("[ %s ] Can't load particle texture \"%s\" [%s]\n", "operator <<", name, a.GetName());
        ParticleTextureWarned() = true;
    }
    return t;
}

// Textures are stored by name, null as an empty string. If the string itself fails to read, the
// pointer keeps its old value.
void ParticleTextureName(Serializeable_c& a, RenderTextureObject_c*& texture) {
    char name[256] = {};
    if (!a.IsReading() && texture != nullptr) std::snprintf(name, sizeof name, "%s", texture->GetName());
    a.SerializeString(name, sizeof name);
    if (a.IsReading() && !a.HasError()) texture = ParticleLoadTexture(a, name);
}

// A declaration of the full name: the existing one, or a new registered
// one with the defaults.
Effect_t* ParticleDeclarationForName(const char* fullName) {
    // Reusing the registered object means that pointers other declarations already hold stay valid
    // when a file is read again.
    if (Effect_t* d = ParticleDeclaration_Find(fullName)) return d;
    Effect_t* d = ParticleDeclaration_New();
    if (d == nullptr) return nullptr;
    // The name has to be in place before the registration, because the registry uses it as the
    // key.
    std::snprintf(d->name, sizeof d->name, "%s", fullName);
    if (!ParticleDeclaration_Register(d)) {
        // A declaration that was not registered has no other holder, so it is deleted here.
        ParticleDeclaration_Delete(d);
        return nullptr;
    }
    return d;
}

// A name as a file stores it: without the file's prefix.
void ParticleStoredName(const char* full, char (&out)[64]) {
    // With the prefix "a.prt", "a.prtspark" is stored as "spark"; a name that does not begin with
    // the prefix is stored whole.
    const std::size_t p = std::strlen(particleNamePrefix);
    if (p != 0 && std::strncmp(full, particleNamePrefix, p) == 0) full += p;
    std::snprintf(out, sizeof out, "%s", full);
}

// False tells the caller to give up the record: without a valid count, the position of everything
// after it is unknown.
bool ParticleModifierCount(Serializeable_c& a, std::int32_t& count) {
    ParticleRawWord(a, &count);
    if (a.IsReading() && (count < 0 || count > Effect_t::kModifiers)) {
        ParticleRefuse(a, "modifier count", count);
        // Zeroed so that later walks over the list cannot index past its slots with the refused
        // number.
        count = 0;
        return false;
    }
    return !a.HasError();
}

}  // namespace

// The animation loader ends the process on a name without a ".bsa" or
// ".bca" extension; a file's name never gets that far.
bool ParticleAnimationNameLoads(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n < 4 || name[n - 4] != '.') return false;
    char ext[4];
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    // Lower-casing lets "walk.BSA" pass as well.
    for (int i = 0; i < 3; ++i) ext[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 3 + i])));
    ext[3] = 0;
    return std::strcmp(ext, "bsa") == 0 || std::strcmp(ext, "bca") == 0;
}

bool& ParticleTextureWarned() {
    static bool warned = false;
    return warned;
}

void ParticleSetNamePrefix(const char* prefix) {
    std::size_t n = 0;
    if (prefix != nullptr)
        for (; n + 1 < sizeof particleNamePrefix && prefix[n] != 0; ++n)
            particleNamePrefix[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(prefix[n])));
    // Reached on every path: a null prefix skips the loop with n at 0, which leaves an empty
    // string.
    particleNamePrefix[n] = 0;
}

// Points into the shared buffer, so the text changes with the next ParticleSetNamePrefix; copy it
// to keep it.
const char* ParticleNamePrefix() { return particleNamePrefix; }

void ParticlePrefixedName(const char* name, char (&out)[64]) {
    // The declaration list keeps names of up to 63 characters: longer ones are
    // cut here, so every look-up cuts the same way.
    std::size_t n = 0;
    // The prefix goes in first and uses up the room first: one of 60 characters leaves space for
    // three of the name. A null name counts as empty.
    for (const char* part : {static_cast<const char*>(particleNamePrefix), name != nullptr ? name : ""})
        for (; *part != 0 && n + 1 < sizeof out; ++part) out[n++] = *part;
    out[n] = 0;
}

void ParticleDeclaration_SetCurrent(Effect_t* declaration) { particleCurrentDeclaration = declaration; }
Effect_t* ParticleDeclaration_Current() { return particleCurrentDeclaration; }

Update_t* ParticleDeclaration_AddSpawnModifier() {
    Effect_t* d = particleCurrentDeclaration;
    if (d == nullptr || d->spawnModifierCount < 0 || d->spawnModifierCount >= Effect_t::kModifiers) return nullptr;
    // The old count is the slot: with three entries, slot 3 is handed out and the count becomes 4.
    // The slot is then reset, since it may hold leftovers, and the caller still has to set its
    // typeId.
    Update_t* u = &d->spawnModifiers[d->spawnModifierCount++];
    *u = Update_t{};
    return u;
}

Update_t* ParticleDeclaration_AddUpdateModifier() {
    Effect_t* d = particleCurrentDeclaration;
    if (d == nullptr || d->updateModifierCount < 0 || d->updateModifierCount >= Effect_t::kModifiers) return nullptr;
    // Works as for the spawn list, on the declaration's separate update list and count.
    Update_t* u = &d->updateModifiers[d->updateModifierCount++];
    *u = Update_t{};
    return u;
}

// A reference travels as a name, null as an empty one. Reading only looks up and never creates, so
// the target must be registered already; the group's first pass sees to that for its own
// declarations. A name that is not found leaves null and is no error.
void ParticleSerializeReference(Serializeable_c& a, Effect_t*& reference) {
    a.Label("ParticleEffectReference");
    char name[64] = {};
    if (!a.IsReading() && reference != nullptr) ParticleStoredName(reference->name, name);
    a.SerializeString(name, sizeof name);
    if (a.IsReading()) {
        reference = nullptr;
        // The empty name is tested before the prefix is added; afterwards it would be the prefix
        // itself and no longer empty.
        if (a.HasError() || name[0] == 0) return;
        char full[64];
        ParticlePrefixedName(name, full);
        reference = ParticleDeclaration_Find(full);
    }
}

void ParticleSerializeUpdate(Serializeable_c& a, Update_t& u) {
    a.Label("Update_t");
    ParticleRawWord(a, &u.typeId);
    if (a.HasError()) return;
    // Tested in both directions, so a record with an id out of range stops a write too.
    if (u.typeId < 1 || u.typeId > 52) {
        ParticleRefuse(a, "modifier type", u.typeId);
        return;
    }
    std::uint32_t* w = u.words;
    // The record holds no length, so the id alone tells how much follows. A case that moves one
    // word too many or too few would shift everything after it in the file.
    switch (u.typeId) {
    case 1: case 5:
        // The vectors take words 0 to 2 and 4 to 6. Words 3 and 7 are not stored, which matches
        // the word lists of kinds 1 and 5 in the command table.
        ParticleVector3Words(a, w, 0);
        ParticleVector3Words(a, w, 4);
        break;
    case 2: case 3: case 4: case 7: case 10: case 11: case 19: case 33: case 44: case 49:
        ParticleRawWords(a, w, 0, 2);
        break;
    case 6:
        ParticleVector3Words(a, w, 0);
        ParticleRawWords(a, w, 4, 2);
        break;
    case 8:
        ParticleRawWords(a, w, 0, 8);
        break;
    case 9: case 27:
        ParticleRawWords(a, w, 0, 5);
        break;
    case 21: case 22: case 26: case 31: case 52:
        ParticleRawWords(a, w, 0, 6);
        break;
    case 15: case 43: case 30: case 35:
        ParticleRawWords(a, w, 0, 1);
        break;
    case 18: {
        // Two words that are not kept.
        std::int32_t unused[2] = {-1, 0};
        // Both still pass through the archive so that the next record starts in the right place; a
        // write stores -1 and 0.
        ParticleRawWord(a, &unused[0]);
        ParticleRawWord(a, &unused[1]);
        break;
    }
    case 20: case 36: case 50: case 51:
        ParticleRawWords(a, w, 0, 4);
        break;
    case 23: case 25: case 37: case 45: case 46:
        ParticleRawWords(a, w, 0, 3);
        break;
    case 24:
        ParticleVector3Words(a, w, 0);
        ParticleVector3Words(a, w, 4);
        ParticleRawWords(a, w, 8, 2);
        break;
    case 28:
        ParticleRawWords(a, w, 0, 3);
        ParticleSerializeReference(a, u.reference);
        break;
    case 29:
        ParticleRawWords(a, w, 0, 1);
        ParticleSerializeReference(a, u.reference);
        break;
    case 32:
        ParticleRawWords(a, w, 0, 10);
        ParticleTextureName(a, u.texture);
        break;
    case 34:
        ParticleRawWords(a, w, 0, 7);
        break;
    case 47:
        ParticleRawWords(a, w, 0, 2);
        // Word 2 is not stored, so a read clears it rather than leave a value from an earlier use
        // of the slot.
        if (a.IsReading()) w[2] = 0;
        ParticleSerializeReference(a, u.reference);
        break;
    case 48:
        if (a.IsReading()) w[0] = 0;
        ParticleSerializeReference(a, u.reference);
        break;
    default:  // 12, 13, 14, 16, 17, 38 to 42: no parameters
        break;
    }
}

void ParticleSerializeEffect(Serializeable_c& a, Effect_t& e) {
    // The low half is the minor version: 0x20011 gives 17, so each "at least" test below holds for
    // a current file. The order of the statements is the stored order, which is not the order in
    // which versions added fields.
    const std::uint32_t v = a.GetVersion() & 0xFFFFu;
    a.Label("Effect_t");
    char stored[64] = {};
    if (!a.IsReading()) ParticleStoredName(e.name, stored);
    a.SerializeString(stored, sizeof stored);
    if (a.IsReading() && !a.HasError()) {
        char full[64];
        ParticlePrefixedName(stored, full);
        // A registered declaration's name is its registry key: a record of
        // another name would leave the registry pointing at the wrong text.
        if (e.name[0] != 0 && std::strcmp(full, e.name) != 0) {
            ParticleRefuse(a, "declaration name differs from its list entry, length", static_cast<long long>(std::strlen(full)));
            return;
        }
        std::memcpy(e.name, full, sizeof full);
    }
    ParticleTextureName(a, e.texture);
    // The order of this list is the order in the file, and each entry must point at a four-byte
    // field.
    void* fourteen[] = {&e.type,          &e.layer,          &e.blend[0],         &e.blend[1],
                        &e.blend[2],      &e.emissionRate,   &e.lifetime,         &e.delayTime,
                        &e.lightningSegments, &e.lightningWidth, &e.lightningScale, &e.lightningStep,
                        &e.lightningMinStep,  &e.lightningMaxStep};
    for (void* f : fourteen) ParticleRawWord(a, f);
    // From here on, a field that the version lacks mostly gets a fixed value, so a declaration
    // read again does not keep an older setting.
    if (v >= 1) ParticleRawWord(a, &e.axisType); else e.axisType = 0;
    if (v >= 2) ParticleRawWord(a, &e.emissionLimit); else e.emissionLimit = 4096;
    if (!ParticleModifierCount(a, e.spawnModifierCount)) return;
    for (std::int32_t i = 0; i < e.spawnModifierCount && !a.HasError(); ++i)
        ParticleSerializeUpdate(a, e.spawnModifiers[i]);
    if (!ParticleModifierCount(a, e.updateModifierCount)) return;
    for (std::int32_t i = 0; i < e.updateModifierCount && !a.HasError(); ++i)
        ParticleSerializeUpdate(a, e.updateModifiers[i]);
    a.SerializeVector3(e.perlinScale);
    a.SerializeVector3(e.perlinSpeed);
    if (v >= 6) {
        ParticleRawWord(a, &e.renderPosJitter);
        ParticleRawWord(a, &e.renderBoost);
        ParticleRawWord(a, &e.framesDim);
    } else {
        e.renderPosJitter = 0.0f;
        e.renderBoost = 1.0f;
        e.framesDim = 1;
    }
    if (v >= 9) {
        ParticleRawWord(a, &e.restartTime);
        ParticleRawWord(a, &e.restartRandTime);
    } else if (v == 8) {
        ParticleRawWord(a, &e.restartTime);
        // Version 8 stored a single time, which serves for both fields: a stored 30 sets both to
        // 30.
        e.restartRandTime = e.restartTime;
    } else {
        e.restartTime = e.restartRandTime = 0;
    }
    // Rotation and scaling have no fallback: for older versions the declaration keeps the values
    // it already has.
    if (v >= 15)
        for (std::int32_t& r : e.rotation) ParticleRawWord(a, &r);
    if (v >= 17) {
        std::int32_t scaling = e.scaling ? 1 : 0;
        ParticleRawWord(a, &scaling);
        e.scaling = scaling != 0;
    }
    if (v >= 8) ParticleRawWord(a, &e.spawnDensity); else e.spawnDensity = 0.0f;
    if (v >= 10) ParticleRawWord(a, &e.emissionRadius); else e.emissionRadius = 0.0f;
    if (v >= 12) ParticleRawWord(a, &e.animationStartFrame); else e.animationStartFrame = 0;
    if (v >= 13) ParticleRawWord(a, &e.letterSpacing); else e.letterSpacing = 0.0f;
    if (v >= 14) {
        ParticleRawWord(a, &e.randomAlphaMin);
        ParticleRawWord(a, &e.randomAlphaMax);
    } else {
        e.randomAlphaMin = e.randomAlphaMax = 0.0f;
    }
    if (v >= 15) {
        char mesh[256] = {};
        if (!a.IsReading() && e.mesh != nullptr) std::snprintf(mesh, sizeof mesh, "%s", e.mesh->GetMeshName());
        a.SerializeString(mesh, sizeof mesh);
        if (a.IsReading() && !a.HasError()) {
            // The declaration holds a reference to its mesh, so the old one is given back before
            // the pointer is replaced. If the name failed to read, the old mesh stays.
            if (e.mesh != nullptr) e.mesh->Release();
            e.mesh = mesh[0] != 0 ? MeshInstance_c::Create(mesh, 0) : nullptr;
        }
    }
    if (v >= 16) {
        char animation[256] = {};
        if (!a.IsReading() && e.meshAnimation != nullptr)
            std::snprintf(animation, sizeof animation, "%s", e.meshAnimation->GetName());
        a.SerializeString(animation, sizeof animation);
        if (a.IsReading() && !a.HasError()) {
            if (e.meshAnimation != nullptr) e.meshAnimation->Release();
            // An empty name fails the extension test as well, so it gives null, and so does a name
            // of any other type, without an error.
            e.meshAnimation = ParticleAnimationNameLoads(animation) ? AnimationCreateByName(animation, nullptr) : nullptr;
        }
    }
}

void ParticleSerializeEffectGroup(Serializeable_c& a, ParticleEffectGroup_t& g) {
    a.Label("ParticleEffectGroup_t");
    a.SerializeVector3(g.boundsMin);
    a.SerializeVector3(g.boundsMax);
    ParticleRawWord(a, &g.count);
    if (a.HasError()) return;
    // Must come before the loops below, which use the count to index effects.
    if (a.IsReading() && (g.count < 0 || g.count > kParticleFileMaxDeclarations)) {
        ParticleRefuse(a, "declaration count", g.count);
        g.count = 0;
        return;
    }
    a.Label("Declarations");
    // First pass, names only: every declaration has to exist before the main effect and the
    // references inside the records are looked up.
    for (std::int32_t i = 0; i < g.count && !a.HasError(); ++i) {
        char stored[64] = {};
        if (!a.IsReading()) ParticleStoredName(g.effects[i] != nullptr ? g.effects[i]->name : "", stored);
        a.SerializeString(stored, sizeof stored);
        if (!a.IsReading() || a.HasError()) continue;
        char full[64];
        ParticlePrefixedName(stored, full);
        g.effects[i] = ParticleDeclarationForName(full);
        if (g.effects[i] == nullptr) {
            ParticleRefuse(a, "declaration not made, index", i);
            return;
        }
        // Remembers the declaration's place in this group.
        g.effects[i]->groupIndex = i;
    }
    if (a.HasError()) return;
    a.Label("Main effect");
    {
        char stored[64] = {};
        if (!a.IsReading() && g.mainEffect != nullptr) ParticleStoredName(g.mainEffect->name, stored);
        a.SerializeString(stored, sizeof stored);
        if (a.IsReading()) {
            char full[64];
            ParticlePrefixedName(stored, full);
            g.mainEffect = a.HasError() || stored[0] == 0 ? nullptr : ParticleDeclaration_Find(full);
        }
    }
    a.Label("Effects");
    // Second pass: fills the declarations in the same order as their names, which is how the
    // records are matched to them.
    for (std::int32_t i = 0; i < g.count && !a.HasError(); ++i)
        if (g.effects[i] != nullptr) ParticleSerializeEffect(a, *g.effects[i]);
}

bool ParticleReadFile(const char* fileName, ParticleEffectGroup_t& group) {
    if (fileName == nullptr || fileName[0] == 0) return false;
    File_c* file = FileOpenByName(fileName);
    if (file == nullptr) return false;
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kParticleFileVersion);
    bool ok = false;
    if (archive.Open()) {
        // Needed for the whole read, since each name lookup adds it, and cleared straight after so
        // that names from elsewhere are not prefixed with this file.
        ParticleSetNamePrefix(fileName);
        ParticleSerializeEffectGroup(archive, group);
        ParticleSetNamePrefix(nullptr);
        // On failure the group may be partly filled, and declarations registered so far stay
        // registered.
        ok = !archive.HasError();
    }
    // The archive was built on the file's data, so it is closed before the file.
    archive.Close();
    FileClose(file);
    return ok;
}
