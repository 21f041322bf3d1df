/*
 * Turns text files of "fx_" console commands into the named templates that scene effects are made
 * from. A file runs through the console's "exec" command; in it "fx_new" finds or makes a template
 * and marks it current, and the commands after it write their arguments into that template. One
 * store holds the templates, the current one and the list of loaded files, while slot and tag
 * names become small indices in two registries that keep growing. SceneFx_InitService must run
 * before the files, since it registers the commands. Reloading and shutdown free the templates,
 * but slot and tag indices stay as they were.
 */
#include "engine/qvt/particles/scenefx/scene_fx_template.h"

#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/servlib/text/string_hash.h"

#include <array>
#include <cctype>
#include <cfloat>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bounded copy that always terminates.
template <std::size_t N>
void SfxCopyText(char (&out)[N], const char* text) {
    // Counts at most N - 1 characters, so the terminator fits: with N = 4, "abcdef" becomes "abc".
    // Null text gives an empty string.
    std::size_t n = 0;
    if (text != nullptr)
        while (n + 1 < N && text[n] != 0) ++n;
    if (n > 0) std::memcpy(out, text, n);
    out[n] = 0;
}

std::string SfxLower(const char* text) {
    std::string s = text != nullptr ? text : "";
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 may be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct SfxTemplateStore {
    // Points into `owned` and frees nothing itself. Each template has its own heap block, so these
    // pointers stay good when the vector grows.
    StringHash_T<4096, SceneFxTemplate_t*> byName;
    std::vector<std::unique_ptr<SceneFxTemplate_t>> owned;
    SceneFxTemplate_t* current = nullptr;
    // One warning per stretch of commands without a current template.
    bool warnedNoCurrent = false;
    // Names given to SceneFx_LoadFile, in load order and cut to 255 characters; SceneFx_ReloadAll
    // runs them again in this order.
    std::vector<std::array<char, 256>> loadedFiles;
    // Off until SceneFx_InitService turns it on, and off again while SceneFx_ReloadAll replays the
    // list.
    bool recording = false;
};

SfxTemplateStore& SfxStore() {
    // Made on first use and never deleted, so it can still be used while other static objects are
    // being destroyed at exit.
    static SfxTemplateStore* store = new SfxTemplateStore;
    return *store;
}

// Slot registry: "COMMON" is registered, as written, before anything else.
struct SfxSlotRegistry {
    // A slot's index is its position here, so entries are only appended; moving one would change
    // the meaning of indices already stored in templates.
    std::uint32_t hashes[kSceneFxMaxSlots] = {};
    std::int32_t count = 0;
    bool warnedFull = false;
    SfxSlotRegistry() { hashes[count++] = servlib::string_hash("COMMON"); }
};
SfxSlotRegistry& SfxSlots() {
    static SfxSlotRegistry slots;
    return slots;
}

struct SfxTagRegistry {
    // Starts empty, unlike the slots, so the first tag ever asked for gets index 0.
    std::uint32_t crcs[kSceneFxMaxTags] = {};
    std::int32_t count = 0;
    bool warnedFull = false;
};
SfxTagRegistry& SfxTags() {
    static SfxTagRegistry tags;
    return tags;
}

// A class of the registry by name, or null (the registry's own lookup treats
// a missing name as fatal). Classes are looked up afresh because the
// registry may be emptied and refilled while the program runs.
SceneObjectClass_c* SfxFindClass(const char* name) {
    // Walks all positions, because GetClassByIndex may give null for some of them. The name must
    // match in case.
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i) {
        SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(i);
        if (cls != nullptr && std::strcmp(cls->GetName(), name) == 0) return cls;
    }
    return nullptr;
}

// The mesh class of effect meshes: a mesh class that does not receive
// lights and carries flag 0x1000.
class qvObjectClass_SceneFxMesh_c final : public SceneObjectClass_Mesh_c {
public:
    // The base constructor has already set flags_, so the two bits are changed in place and the
    // others kept.
    qvObjectClass_SceneFxMesh_c() : SceneObjectClass_Mesh_c("sfxmesh") { flags_ = (flags_ | 0x1000u) & ~0x4u; }
};

void SfxDeleteTemplates() {
    SfxTemplateStore& s = SfxStore();
    // The table goes first because it points at the templates that the next line frees. The
    // current pointer is cleared too, as it would otherwise dangle. The file list is left alone,
    // which SceneFx_ReloadAll relies on.
    s.byName.clear_slots();
    s.owned.clear();
    s.current = nullptr;
}

// The template the fx commands write to; warns once when there is none.
SceneFxTemplate_t* SfxCur(const char* command) {
    SfxTemplateStore& s = SfxStore();
    if (s.current == nullptr && !s.warnedNoCurrent) {
        s.warnedNoCurrent = true;
        Warning("%s: no current game effect (\"fx_new\" missing); fx commands ignored", command);
    }
    return s.current;
}

void SfxSetCurrent(SceneFxTemplate_t* t) {
    SfxStore().current = t;
    // Setting any current template, even null, arms the warning of SfxCur again, so each file run
    // can warn once for itself.
    SfxStore().warnedNoCurrent = false;
}

AdsrEnvelope_t SfxEnvelopeArgs(const ConsoleArgs_c& a) {
    AdsrEnvelope_t env;
    // Arguments 0 and 1 are the levels and 2 to 5 the times, in the order AdsrEnvelope_SetTimes
    // takes them: "fx_anim_fade 0 1 0.5 0 2 1" gives levels 0 and 1 and times 0.5, 0, 2 and 1.
    AdsrEnvelope_SetLevels(env, a.GetFloat(0), a.GetFloat(1));
    AdsrEnvelope_SetTimes(env, a.GetFloat(2), a.GetFloat(3), a.GetFloat(4), a.GetFloat(5));
    env.elapsed = 0.0;
    return env;
}

void SfxSetAttachPoint(SceneFxTemplate_t& t, const char* name, bool rigid) {
    const std::int32_t index = SceneFx_AttachPointIndex(name);
    // An unknown name changes nothing, so an attach point and rigid flag set earlier stay. With
    // two known names the later command wins, rigid or not.
    if (index == kSceneFxNoAttachPoint) return;
    t.attachPoint = index;
    t.attachRigid = rigid ? 1 : 0;
}

using SfxSetter = void (*)(SceneFxTemplate_t&, const ConsoleArgs_c&);

// One row per console command. The signature has one letter per argument: "s" is read as a string,
// "n" as a number or flag.
struct SfxCommandDef {
    const char* name;
    const char* signature;
    const char* help;
    SfxSetter set;  // null: "fx_new"
};

const SfxCommandDef kSfxCommands[] = {
    {"fx_new", "s", "creates new game effect, marks it as current", nullptr},
    {"fx_particles", "sn", "specifies particle effect",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         t.particleRecord = ParticleAddRecord(a.GetString(0));
         t.particleScale = a.GetFloat(1);
     }},
    {"fx_sound", "s", "specifies sound effect",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { SfxCopyText(t.soundName, a.GetString(0)); }},
    {"fx_sound_volume", "nnnnnn", "specifies sound effect which is looping",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.soundVolume = SfxEnvelopeArgs(a); }},
    {"fx_light_color", "nnnnnn", "specifies light color R G B +-dR +-dG +-dB",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         // Arguments 0 to 2 are the colour and 3 to 5 its spread: "fx_light_color 1 0.5 0 0.1 0.2
         // 0" stores (1, 0.5, 0, 1) and (0.1, 0.2, 0, 0).
         for (int i = 0; i < 3; ++i) {
             t.lightColor[i] = a.GetFloat(i);
             t.lightColorDelta[i] = a.GetFloat(3 + i);
         }
         t.lightColor[3] = 1.0f;
         t.lightColorDelta[3] = 0.0f;
         // None of the other commands in this table sets hasLight; brightness, range and day-night
         // only fill in values.
         t.hasLight = 1;
     }},
    {"fx_light_brightness", "nnnnnn", "specifies light brightness ADSR",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.lightBrightness = SfxEnvelopeArgs(a); }},
    {"fx_light_range", "nnnnnn", "specifies light range ADSR",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.lightRange = SfxEnvelopeArgs(a); }},
    {"fx_light_daynight", "n", "specifies light day night flag",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.lightDayNight = a.GetBool(0) ? 1 : 0; }},
    {"fx_animmesh", "ssn", "specifies anim mesh effect",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         SfxCopyText(t.meshPath, a.GetString(0));
         SfxCopyText(t.animPath, a.GetString(1));
         t.animFps = a.GetFloat(2);
     }},
    {"fx_anim_fade", "nnnnnn", "specifies anim fade ADSR",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.animFade = SfxEnvelopeArgs(a); }},
    {"fx_anim_scale", "nnnnnn", "specifies anim scale ADSR",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.animScale = SfxEnvelopeArgs(a); }},
    {"fx_lifetime", "n", "specifies global effect life time",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.lifetime = a.GetFloat(0); }},
    {"fx_attachedrotate", "n", "sync w/ object rotation",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.attachedRotate = a.GetBool(0) ? 1 : 0; }},
    {"fx_offset", "nnn", "set local offset",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         t.offset[0] = a.GetFloat(0);
         t.offset[1] = a.GetFloat(1);
         t.offset[2] = a.GetFloat(2);
         t.offset[3] = 1.0f;
     }},
    {"fx_changefadelifetime", "n", "adsr's ( S = m_fLifeTime - A - D - R ) if true",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.changeFadeLifetime = a.GetBool(0) ? 1 : 0; }},
    {"fx_attach2effect", "s", "spawn effect and attach to it's aninmesh if any",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { SfxCopyText(t.attachEffectName, a.GetString(0)); }},
    {"fx_delay", "n", "set startup delay",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.delay = a.GetFloat(0); }},
    {"fx_sinblend", "nnn", "sin confined blend periods count",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         t.sinBlendPeriods = a.GetInt(0);
         const std::int32_t lo = a.GetInt(1), hi = a.GetInt(2);
         // The period count above is stored in any case, the limits only when they are in order.
         // For example, -20 and 300 become 0 and 255, while 200 and 100 leave the earlier limits
         // in place.
         if (lo <= hi) {
             t.blendMin = lo > 0 ? lo : 0;
             t.blendMax = hi < 255 ? hi : 255;
         }
     }},
    {"fx_slot", "s", "set slot",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         SfxCopyText(t.slotName, SfxLower(a.GetString(0)).c_str());
         // The index is taken from the stored name, after lowering and cutting, so the two agree.
         // Passing false registers a name not seen before.
         t.slotIndex = SceneFx_SlotIndex(t.slotName, false);
     }},
    {"fx_attachtransform", "s", "set attached transform",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { SfxSetAttachPoint(t, a.GetString(0), false); }},
    {"fx_agony", "n", "set agony time", [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.agony = a.GetFloat(0); }},
    {"fx_loopframes", "nn", "set frames for anim loop",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         t.loopFirst = a.GetInt(0);
         t.loopLast = a.GetInt(1);
     }},
    {"fx_randomframe", "nn", "set anim min/max random start frame",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) {
         t.randomFrameMin = a.GetInt(0);
         t.randomFrameMax = a.GetInt(1);
     }},
    {"fx_smoothtime", "n", "set smooth move time",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.smoothTime = a.GetFloat(0); }},
    {"fx_tag", "s", "set effect tag",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.tagIndex = SceneFx_TagIndex(a.GetString(0)); }},
    {"fx_diewithattacher", "n", "die with attacher",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.dieWithAttacher = a.GetBool(0) ? 1 : 0; }},
    {"fx_billboard", "", "set billborad mesh", [](SceneFxTemplate_t& t, const ConsoleArgs_c&) { t.billboard = 1; }},
    {"fx_smoothslope", "n", "set slope smooth transform",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { t.smoothSlope = a.GetFloat(0); }},
    {"fx_attachtransform_rigid", "s", "attach point of initial pose",
     [](SceneFxTemplate_t& t, const ConsoleArgs_c& a) { SfxSetAttachPoint(t, a.GetString(0), true); }},
};

class SfxCommand_c final : public ConsoleCommand_c {
public:
    // Only a reference to the definition is kept, so it must outlive the command; the rows of
    // kSfxCommands last as long as the program.
    explicit SfxCommand_c(const SfxCommandDef& def) : ConsoleCommand_c(def.name, def.signature), def_(def) {
        description_ = def.help;
    }
    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (def_.set == nullptr) {
            // An empty name gives null here, which leaves no current template: the commands that
            // follow are skipped with one warning until the next valid "fx_new".
            SfxSetCurrent(SceneFx_NewTemplate(args.GetString(0)));
            return;
        }
        if (SceneFxTemplate_t* t = SfxCur(def_.name)) def_.set(*t, args);
    }

private:
    const SfxCommandDef& def_;
};

void SfxRegisterCommands() {
    // The lookup keeps a second SceneFx_InitService from registering a command twice, since
    // SceneFx_ShutdownService does not remove them.
    for (const SfxCommandDef& def : kSfxCommands)
        if (ConsoleFindCommand(def.name) == nullptr)
            ConsoleCommand_c::Register(std::make_unique<SfxCommand_c>(def).release(), false);
}

bool SfxRunFile(const char* fileName) {
    // Without this, commands ahead of the first "fx_new" would write to the last template of the
    // previous file.
    SfxSetCurrent(nullptr);
    ConsoleCommand_c* exec = ConsoleFindCommand("exec");
    if (exec == nullptr) return false;
    ConsoleArgs_c args;
    args.AddString(fileName);
    return ConsoleExec(exec, args);
}

}  // namespace

SceneFxTemplate_t* SceneFx_FindTemplate(const char* name) {
    if (name == nullptr || name[0] == 0) return nullptr;
    const auto* slot = static_cast<const StringHash_T<4096, SceneFxTemplate_t*>&>(SfxStore().byName).find(name);
    return slot != nullptr ? slot->value : nullptr;
}

SceneFxTemplate_t* SceneFx_NewTemplate(const char* name) {
    // A known name returns the template as it stands, without resetting it, so a second "fx_new"
    // of that name adds to or overrides the earlier settings.
    if (SceneFxTemplate_t* existing = SceneFx_FindTemplate(name)) return existing;
    if (name == nullptr || name[0] == 0) return nullptr;
    auto t = std::make_unique<SceneFxTemplate_t>();
    SfxCopyText(t->name, name);
    t->lifetime = DBL_MAX;
    // Full level held practically for ever, until a command replaces the envelope. The light's
    // range and brightness envelopes are not set here.
    for (AdsrEnvelope_t* env : {&t->soundVolume, &t->animFade, &t->animScale}) {
        AdsrEnvelope_SetLevels(*env, 0.0f, 1.0f);
        AdsrEnvelope_SetTimes(*env, 0.0, 0.0, DBL_MAX, 0.0);
    }
    SfxCopyText(t->slotName, "COMMON");
    // "COMMON" was registered as written, before anything else: index 0.
    t->slotIndex = 0;
    SfxTemplateStore& s = SfxStore();
    // Inserted before ownership moves to the store, so a refused insert frees the template and
    // leaves `owned` unchanged. The pointer in the table survives the move, because only the
    // unique_ptr moves.
    if (s.byName.insert(t.get(), t->name) != StringHash_T<4096, SceneFxTemplate_t*>::inserted) return nullptr;
    s.owned.push_back(std::move(t));
    return s.owned.back().get();
}

SceneFxTemplate_t* SceneFx_CurrentTemplate() { return SfxStore().current; }

std::int32_t SceneFx_SlotIndex(const char* name, bool queryOnly) {
    SfxSlotRegistry& r = SfxSlots();
    // Only hashes are kept and compared, so names that differ in case alone share a slot.
    const std::uint32_t h = servlib::string_hash(SfxLower(name).c_str());
    for (std::int32_t i = 0; i < r.count; ++i)
        if (r.hashes[i] == h) return i;
    if (queryOnly) return -1;
    if (r.count == kSceneFxMaxSlots) {
        if (!r.warnedFull) {
            r.warnedFull = true;
            Warning("SceneFx: more than %d slot names; slot \"%s\" shares slot 0", kSceneFxMaxSlots,
                    name != nullptr ? name : "");
        }
        return 0;
    }
    r.hashes[r.count] = h;
    // Returns the old count: with 3 slots in use the new name gets index 3 and the count becomes
    // 4.
    return r.count++;
}

std::int32_t SceneFx_TagIndex(const char* name) {
    SfxTagRegistry& r = SfxTags();
    // There is no query mode as with slots: asking for an unknown tag registers it, and a full
    // registry answers 0.
    const std::uint32_t crc = Serializeable_c::Crc32(SfxLower(name).c_str());
    for (std::int32_t i = 0; i < r.count; ++i)
        if (r.crcs[i] == crc) return i;
    if (r.count == kSceneFxMaxTags) {
        if (!r.warnedFull) {
            r.warnedFull = true;
            Warning("SceneFx: more than %d tag names; tag \"%s\" shares tag 0", kSceneFxMaxTags,
                    name != nullptr ? name : "");
        }
        return 0;
    }
    r.crcs[r.count] = crc;
    return r.count++;
}

std::int32_t SceneFx_AttachPointIndex(const char* name) {
    static const char* const kNames[] = {"lpalm",   "rpalm",   "head",    "lshield", "rshield",
                                         "custom0", "custom1", "custom2", "custom3"};
    if (name != nullptr)
        for (std::int32_t i = 0; i < 9; ++i)
            if (std::strcmp(kNames[i], name) == 0) return i;
    return kSceneFxNoAttachPoint;
}

void SceneFx_InitService() {
    SfxTemplateStore& s = SfxStore();
    SfxDeleteTemplates();
    s.loadedFiles.clear();
    s.loadedFiles.reserve(8);
    s.recording = true;
    SfxRegisterCommands();
    SceneFxCreatePools();
    // The empty slot name (hash 0) follows "COMMON".
    SfxSlotRegistry& slots = SfxSlots();
    bool haveEmpty = false;
    // The slot registry outlives a shutdown, so a restart must look for the entry before adding it
    // again.
    for (std::int32_t i = 0; i < slots.count; ++i) haveEmpty |= slots.hashes[i] == 0;
    if (!haveEmpty && slots.count < kSceneFxMaxSlots) slots.hashes[slots.count++] = 0;
    // The class registry owns its classes.
    if (SfxFindClass("sfxmesh") == nullptr) new qvObjectClass_SceneFxMesh_c();
}

void SceneFx_ShutdownService() {
    SfxTemplateStore& s = SfxStore();
    // Effects hold a plain pointer to their template, so none may use it after this call.
    SfxDeleteTemplates();
    s.loadedFiles.clear();
    s.loadedFiles.shrink_to_fit();
    SceneFxDestroyPools();
}

bool SceneFx_LoadFile(const char* fileName) {
    SfxTemplateStore& s = SfxStore();
    if (s.recording) {
        std::array<char, 256> entry{};
        const char* text = fileName != nullptr ? fileName : "";
        std::memcpy(entry.data(), text, strnlen(text, entry.size() - 1));
        // Recorded before the run and whatever its outcome, so a file that fails now is still
        // tried by SceneFx_ReloadAll. Loading a file twice records it twice.
        s.loadedFiles.push_back(entry);
    }
    return SfxRunFile(fileName != nullptr ? fileName : "");
}

void SceneFx_ReloadAll() {
    SfxTemplateStore& s = SfxStore();
    // All earlier template pointers become invalid here; code that holds one must find it again by
    // name. Slot and tag names keep their indices across the reload.
    SfxDeleteTemplates();
    s.recording = false;
    // A file run again may not add to the list it is read from.
    const std::vector<std::array<char, 256>> files = s.loadedFiles;
    for (const auto& file : files) SfxRunFile(file.data());
    s.recording = true;
}

std::int32_t SceneFx_LoadedFileCount() { return static_cast<std::int32_t>(SfxStore().loadedFiles.size()); }
const char* SceneFx_LoadedFile(std::int32_t index) {
    const auto& files = SfxStore().loadedFiles;
    // The text lies inside the list, so the pointer holds only until the list next changes; a
    // later load may move the entries.
    return index >= 0 && index < static_cast<std::int32_t>(files.size()) ? files[index].data() : nullptr;
}

// Null when the class is not in the registry, as before SceneFx_InitService has made it.
SceneObjectClass_c* SceneFx_MeshClass() { return SfxFindClass("sfxmesh"); }
