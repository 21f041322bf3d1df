// qx::SoundSample: one sound file loaded once into a sound-library object and
// shared by every sound that plays the same file. A process-wide registry of
// 1024 keys holds them until qx::SoundSample::destroyAll; samples still held
// at process exit are freed by the registry itself.
#pragma once

#include "engine/servlib/text/fixed_string.h"

namespace sound {
class Object;
}

namespace qx {

struct SoundInfo;

class SoundSample {
public:
    // The sample of the info's file (its "/fastanim/" variant when asked),
    // loaded on first use; null when it cannot be loaded or the registry is full.
    static SoundSample* open(const SoundInfo* info, bool fastAnimation);
    static void destroyAll();

    virtual ~SoundSample();
    // Seconds: sample count / sample rate of the object.
    virtual float getLength() const;

    sound::Object* object() const { return object_; }
    const SoundInfo* info() const { return info_; }
    const zv::FixedString<260>& key() const { return key_; }

    SoundSample(const SoundInfo* info, const zv::FixedString<260>& key);
    SoundSample(const SoundSample&) = delete;
    SoundSample& operator=(const SoundSample&) = delete;

private:
    friend class SampleRegistry;
    sound::Object* object_ = nullptr;
    const SoundInfo* info_ = nullptr;
    zv::FixedString<260> key_;
    bool registered_ = false;
};

}  // namespace qx
