/*
 * Exercises the static calls of sound::Manager in each state a caller can meet: before init,
 * without a device, with an effects entry point missing, and on a loopback device whose output is
 * rendered and measured. The failing states are produced by installing openal options with their
 * own opener or resolver before init runs. Manager and back-end are shared by the whole process,
 * so the two tests without a device shut down and uninstall by themselves. Changes such as the
 * volume reach OpenAL on a timer tick, which is why ticks stand between a call and its check.
 */
#include "engine/fileadv/import.h"
#include "engine/sound/channel.h"
#include "engine/sound/manager.h"
#include "engine/sound/openal/openal_backend.h"
#include "engine/zv/events.h"
#include "sound_test_support.h"

#include <AL/efx.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using soundtest::LogCapture;
using soundtest::Loopback;

namespace {

// Tells the timers that 0.1 s has passed, without rendering any audio.
void tickLibrary() { zv::ITimer::notifyAll(0.1f, 0.0f); }

TEST(SoundFacade, EveryCallBeforeInitWarnsAndAnswersItsNeutralValue) {
    sound::Manager::shutdown();
    const float v[4] = {1, 2, 3, 0};
    struct Case {
        const char* name;
        // Calls that return nothing answer true, so for them the log record is the real check.
        std::function<bool()> call;  // true when the answer is the neutral value
        // Compared exactly, case included: the two volume calls log a lower-case "sound", the
        // others a capital.
        const char16_t* message;
    };
    const Case cases[] = {
        {"createChannel", [] { return sound::Manager::createChannel(true, false) == nullptr; },
         u"Sound library not initialized"},
        {"deleteChannel", [] { sound::Manager::deleteChannel(nullptr); return true; }, u"Sound library not initialized"},
        {"createObject", [] { return sound::Manager::createObject() == nullptr; }, u"Sound library not initialized"},
        {"createSound", [] { return sound::Manager::createSound(nullptr, static_cast<sound::Object*>(nullptr)) == -1; },
         u"Sound library not initialized"},
        {"createSound file", [] { return sound::Manager::createSound(nullptr, zv::FixedString<260>(u"a.wav")) == -1; },
         u"Sound library not initialized"},
        {"deleteSound", [] { sound::Manager::deleteSound(nullptr, 0); return true; }, u"Sound library not initialized"},
        {"applyGlobalEffect", [] { sound::Manager::applyGlobalEffect(nullptr, true); return true; },
         u"Sound library not initialized"},
        {"setDistanceModel", [] { sound::Manager::setDistanceModel(1, true); return true; },
         u"Sound library not initialized"},
        {"setPosition", [&] { sound::Manager::setPosition(v); return true; }, u"Sound library not initialized"},
        {"setOrientation", [&] { sound::Manager::setOrientation(v, v); return true; }, u"Sound library not initialized"},
        {"setVolume", [] { sound::Manager::setVolume(0.5f); return true; }, u"sound library not initialized"},
        {"getVolume", [] { return sound::Manager::getVolume() == 0.0f; }, u"sound library not initialized"},
    };
    for (const Case& c : cases) {
        // A new capture for each case makes the count of one refer to this call alone.
        LogCapture log;
        EXPECT_TRUE(c.call()) << c.name;
        // ASSERT rather than EXPECT, because records[0] is read next.
        ASSERT_EQ(log.records.size(), 1u) << c.name;
        EXPECT_EQ(log.records[0].text, c.message) << c.name;
        EXPECT_EQ(log.records[0].level, zv::LOG_WARNING) << c.name;
    }
}

TEST(SoundFacade, ASecondInitCreatesNothing) {
    int opened = 0;
    sound::openal::Options options;
    options.openDevice = [&](std::vector<ALCint>&) -> ALCdevice* {
        ++opened;
        return nullptr;
    };
    sound::openal::install(options);
    // Init succeeds even though the opener gives no device, because the manager then runs as a
    // stub.
    EXPECT_TRUE(sound::Manager::init());
    sound::ManagerImpl* first = sound::Manager::impl();
    EXPECT_TRUE(sound::Manager::init());
    EXPECT_EQ(sound::Manager::impl(), first);
    EXPECT_EQ(opened, 2);  // the first init's two attempts only
    // The installed opener counts through a reference to a local variable, so the back-end is
    // taken down before the test returns.
    sound::Manager::shutdown();
    sound::openal::uninstall();
}

TEST(SoundFacade, WithoutADeviceTheLibraryRunsAsAStubWithoutCrashing) {
    int opened = 0;
    sound::openal::Options options;
    options.openDevice = [&](std::vector<ALCint>&) -> ALCdevice* {
        ++opened;
        return nullptr;
    };
    sound::openal::install(options);
    {
        LogCapture log;
        EXPECT_TRUE(sound::Manager::init());
        EXPECT_EQ(opened, 2);
        EXPECT_TRUE(log.has(u"Generic Software Not Found"));
        EXPECT_EQ(log.level(u"Error when opening device"), zv::LOG_FATAL);
        EXPECT_EQ(log.level(u"Can't initialize manager, working as stub"), zv::LOG_ERROR);
    }
    ASSERT_NE(sound::Manager::impl(), nullptr);
    // Init's answer doesn't tell a stub from a working manager; initialised() does.
    EXPECT_FALSE(sound::Manager::impl()->initialised());
    sound::Channel* channel = sound::Manager::createChannel(false, false);
    ASSERT_NE(channel, nullptr);
    sound::Object* object = sound::Manager::createObject();
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(object->load(zv::FixedString<260>(u"nothing.wav")));
    // The object is attached although its load failed. Index 0 is simply the first place on a new
    // channel.
    const std::int32_t index = sound::Manager::createSound(channel, object);
    EXPECT_EQ(index, 0);
    channel->playSound(index);
    EXPECT_FALSE(channel->isPlaying());
    // The volume is stored and read back even when there is no listener to send it to.
    sound::Manager::setVolume(0.7f);
    EXPECT_FLOAT_EQ(sound::Manager::getVolume(), 0.7f);
    sound::ReverbParams reverb;
    sound::Manager::applyGlobalEffect(&reverb, true);
    tickLibrary();
    // The object is deleted by hand, while the channel is left for shutdown to find.
    sound::Manager::deleteObject(object);
    sound::Manager::shutdown();  // deletes the channel still on the list
    EXPECT_EQ(sound::Channel::firstChannel(), nullptr);
    sound::openal::uninstall();
}

TEST(SoundFacade, AMissingEffectsEntryPointFallsBackToTheStub) {
    // One name each from the effect, filter and effect slot functions: the lack of any one of them
    // is enough to fall back.
    for (const char* missing : {"alGenEffects", "alGenFilters", "alGetAuxiliaryEffectSlotfv"}) {
        sound::openal::Options options;
        // With false the loopback leaves init to the test, which must install its own options
        // first, since a second init would create nothing.
        Loopback loopback(false);
        // Keep the loopback opener, replace the resolver.
        options.openDevice = [](std::vector<ALCint>& attributes) -> ALCdevice* {
            // The opener is an extension function, and it is looked up with a null device because
            // none is open yet.
            auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            // A loopback device has no hardware format to follow, so the context attributes must
            // name the channels, the sample type and the rate.
            attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, soundtest::kRate};
            return open(nullptr);
        };
        options.resolve = [missing](const char* name) -> void* {
            // Answers null for the one name under test and passes every other name on to OpenAL.
            return std::string(name) == missing ? nullptr : alGetProcAddress(name);
        };
        sound::openal::install(options);
        LogCapture log;
        EXPECT_TRUE(sound::Manager::init());
        EXPECT_EQ(log.level(u"Error in initialising Effects Extension"), zv::LOG_ERROR) << missing;
        EXPECT_TRUE(log.has(u"Can't initialize manager, working as stub")) << missing;
        EXPECT_FALSE(sound::Manager::impl()->initialised()) << missing;
        // The device did open here, so null handles show that the failed init closed it and
        // dropped the context.
        EXPECT_EQ(sound::openal::state().device, nullptr) << missing;
        EXPECT_EQ(sound::openal::state().context, nullptr) << missing;
    }
}

TEST(SoundFacade, OnLoopbackEffectsAreMadeAndTheModelIsExponentClamped) {
    Loopback loopback;
    ASSERT_TRUE(sound::Manager::impl()->initialised());
    const sound::openal::State state = sound::openal::state();
    EXPECT_GT(state.effectCount, 0);
    EXPECT_GT(state.filterCount, 0);
    EXPECT_GT(state.slotCount, 0);
    EXPECT_EQ(state.maxSends, 4);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_EXPONENT_DISTANCE_CLAMPED);
    {
        LogCapture log;
        // An unknown model is refused with a warning and the current one stays in force.
        sound::Manager::setDistanceModel(3, false);
        EXPECT_EQ(log.level(u"Unsupported distance model"), zv::LOG_WARNING);
    }
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_EXPONENT_DISTANCE_CLAMPED);
    // The first argument picks the curve and the second whether it is clamped: (0, false) is plain
    // inverse, (1, true) is clamped linear.
    sound::Manager::setDistanceModel(0, false);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE);
    sound::Manager::setDistanceModel(1, true);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    // Silent until the first setVolume, down to the listener gain sent.
    EXPECT_EQ(sound::Manager::getVolume(), 0.0f);
    // A gain set directly in OpenAL must be overwritten by the tick. Reading zero afterwards
    // proves that the manager sent its own value.
    alListenerf(AL_GAIN, 0.5f);
    tickLibrary();
    // Starts at a value no gain can have, so a failed read can't pass for silence.
    ALfloat gain = -1.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    sound::Manager::setVolume(0.8f);
    tickLibrary();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.8f);
}

TEST(SoundFacade, CreateSoundWithoutAChannelIsRefused) {
    Loopback loopback;
    LogCapture log;
    sound::Object* object = sound::Manager::createObject();
    // Same answer as before init, but logged as an error instead of a warning.
    EXPECT_EQ(sound::Manager::createSound(nullptr, object), -1);
    EXPECT_EQ(log.level(u"invalid parameters"), zv::LOG_ERROR);
    // The refused call took nothing over, so the object is still the test's to delete.
    sound::Manager::deleteObject(object);
}

// Renders a short click on each channel and measures what follows its end:
// a reverb tail where a send is connected, silence where none is.
double tailAfterClick(sound::Channel* channel, std::int32_t index) {
    EXPECT_TRUE(channel->playSound(index));
    // The tick comes before rendering, so the library has handled the play request by then.
    tickLibrary();
    // 0.06 s covers the 0.05 s click with 0.01 s to spare, so the window measured next holds only
    // what follows it.
    Loopback::render(Loopback::frames(0.06f));  // the click itself
    return soundtest::rms(Loopback::render(Loopback::frames(0.2f)));
}

TEST(SoundFacade, GlobalReverbConnectsEveryChannelButTheExcludedOne) {
    // Declared before the loopback and so destroyed after it: the library is gone before the file
    // manager stops.
    soundtest::TempCwd cwd;
    cwd.write("click.wav", soundtest::toneWave(soundtest::kRate, 0.05f));
    Loopback loopback;
    // The library is silent until a volume is set, and silence would make the dry checks pass for
    // the wrong reason.
    sound::Manager::setVolume(1.0f);
    sound::Channel* plain = sound::Manager::createChannel(false, false);
    // The second argument keeps the channel out of the global effect.
    sound::Channel* excluded = sound::Manager::createChannel(false, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(excluded, nullptr);
    // Indices count per channel, so both sounds get 0. Loading by file name makes the object as
    // well.
    const std::int32_t a = sound::Manager::createSound(plain, zv::FixedString<260>(u"cwd:/click.wav"));
    const std::int32_t b = sound::Manager::createSound(excluded, zv::FixedString<260>(u"cwd:/click.wav"));
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 0);

    const double dryPlain = tailAfterClick(plain, a);
    EXPECT_LT(dryPlain, 1e-6);

    sound::ReverbParams reverb;
    // A two-second decay carries the tail well beyond the 0.2 s window that is measured.
    reverb.decayTime = 2.0f;
    reverb.gain = 1.0f;
    sound::Manager::applyGlobalEffect(&reverb, true);
    const double wet = tailAfterClick(plain, a);
    EXPECT_GT(wet, 1e-3);
    // The decay time is the time to fall by 60 dB, so 8 s at 2 s each is far more than enough to
    // leave nothing of the earlier tail.
    Loopback::render(Loopback::frames(8.0f));  // let the tail die away
    // The limit is relative to the measured tail: a thousandth of it is 60 dB lower.
    EXPECT_LT(tailAfterClick(excluded, b), wet * 1e-3);

    sound::Manager::applyGlobalEffect(&reverb, false);
    const sound::openal::State state = sound::openal::state();
    // Effect functions belong to the EFX extension and have to be fetched by name.
    auto getEffecti = reinterpret_cast<LPALGETEFFECTI>(alGetProcAddress("alGetEffecti"));
    ALint type = 0;
    getEffecti(state.effects[0], AL_EFFECT_TYPE, &type);
    EXPECT_EQ(type, AL_EFFECT_REVERB);  // the effect itself stays
    Loopback::render(Loopback::frames(8.0f));
    EXPECT_LT(tailAfterClick(plain, a), wet * 1e-3);
    // The slot is empty too: a send connected by hand carries nothing.
    alSource3i(sound::openal::sourceOf(plain), AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(state.slots[0]), 0,
               AL_FILTER_NULL);
    EXPECT_LT(tailAfterClick(plain, a), wet * 1e-3);
    // The objects are read while their channels still exist. Deleting a channel doesn't delete its
    // objects, so they follow afterwards.
    sound::Object* objects[] = {plain->getSound(a), excluded->getSound(b)};
    sound::Manager::deleteChannel(plain);
    sound::Manager::deleteChannel(excluded);
    for (sound::Object* o : objects) sound::Manager::deleteObject(o);
}

TEST(SoundFacade, TheInPlaceImportersAreRegisteredAndRefuseEveryImport) {
    // Walks the registered importers and gives null when no type name matches.
    auto find = [](const std::u16string& name) -> fileadv::IImport* {
        fileadv::IImport* found = nullptr;
        fileadv::IImport::forEach([&](fileadv::IImport* i) {
            if (name == i->typeName()) found = i;
        });
        return found;
    };
    {
        Loopback loopback;
        for (const char16_t* name : {u"sound", u"channel"}) {
            fileadv::IImport* importer = find(name);
            ASSERT_NE(importer, nullptr);
            const unsigned char record[24] = {};
            LogCapture log;
            // A refusal is a false answer together with exactly one error record.
            EXPECT_FALSE(importer->onImport(record, sizeof record));
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].level, zv::LOG_ERROR);
        }
    }
    EXPECT_EQ(find(u"sound"), nullptr);  // gone with the manager
    EXPECT_EQ(find(u"channel"), nullptr);
}

}  // namespace
