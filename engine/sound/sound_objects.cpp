#include "engine/sound/sound_objects.h"

#include "engine/sound/channel.h"
#include "engine/sound/manager.h"
#include "engine/sound/sound_sample.h"
#include "engine/sound/sound_tables.h"
#include "engine/zv/log.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace qx {

namespace {

// −v + 2·v·r: a uniform offset in −v..+v.
float randomOffset(float v) { return -v + 2.0f * v * randomFraction(); }

void nullChannel(const char16_t* function) { ZV_LOG(zv::LOG_WARNING, u"QXE", function, u"null channel"); }

}  // namespace

SoundBase::SoundBase(const SoundInfo* info) : info_(info) {
    float v = info->volume + randomOffset(info->volumeVariation);
    volume_ = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    baseFrequency_ = info->frequency + randomOffset(info->frequencyVariation);
    frequency_ = baseFrequency_;
}

void SoundBase::fireAndForget() {
    if (isLooped())
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::SoundBase::fireAndForget", u"unexpected looped sound");
    fireAndForget_ = true;
}

sound::Channel* SoundBase::liveChannel() const { return channel_ != nullptr ? channel_->channel : nullptr; }

// ---------------------------------------------------------------------------

SoundWave::SoundWave(SoundSample* sample) : SoundBase(sample->info()), sample_(sample) {}

SoundWave::~SoundWave() {
    if (sound::Channel* channel = liveChannel()) {
        channel->stop();
        sound::Manager::deleteSound(channel, index_);
    }
    if (channel_ != nullptr && channel_->owner == this) channel_->owner = nullptr;
    index_ = -1;
    channel_ = nullptr;
}

void SoundWave::play() {
    SoundManager* manager = SoundManager::instance();
    channel_ = manager != nullptr ? manager->getFreeChannel(info_->slot) : nullptr;
    if (channel_ == nullptr) {
        ZV_LOG(zv::LOG_REPORT, u"QXE", u"qx::SoundBase::play",
               u"no free channel in " << (info_->slot != nullptr ? info_->slot->name.c_str() : u""));
        return;
    }
    channel_->owner = this;
    index_ = sound::Manager::createSound(channel_->channel, sample_->object());
    if (index_ == -1) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::SoundBase::play", u"unallocated sound");
        return;
    }
    sound::Channel* channel = channel_->channel;
    const bool started = channel->playSound(index_);
    channel->pause();
    setFrequency(1.0f);
    if (!started) ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::SoundBase::play", u"can't play sound");
}

void SoundWave::playUnpause() {
    if (sound::Channel* channel = liveChannel()) channel->resume();
    else nullChannel(u"qx::SoundBase::playUnpause");
}

void SoundWave::pause(bool paused) {
    sound::Channel* channel = liveChannel();
    if (channel == nullptr) return;
    paused_ = paused;
    if (paused) channel->pause();
    else channel->resume();
}

void SoundWave::stop() {
    if (sound::Channel* channel = liveChannel()) channel->stop();
    else nullChannel(u"qx::SoundBase::stop");
}

bool SoundWave::isPlaying() {
    if (sound::Channel* channel = liveChannel()) return channel->isPlaying();
    nullChannel(u"qx::SoundBase::isPlaying");
    return false;
}

void SoundWave::setFrequency(float factor) {
    frequency_ = baseFrequency_ * factor;
    if (sound::Channel* channel = liveChannel()) channel->setPitch(frequency_);
    else nullChannel(u"qx::SoundBase::setFrequency");
}

float SoundWave::getDuration() {
    if (isLooped()) return FLT_MAX;
    return sample_->getLength() / frequency_;
}

float SoundWave::getPosition() {
    sound::Channel* channel = liveChannel();
    if (channel == nullptr || sample_->object() == nullptr || sample_->object()->getFrequency() == 0) return 0.0f;
    return static_cast<float>(channel->getSampleOffset()) / static_cast<float>(sample_->object()->getFrequency());
}

bool SoundWave::isLooped() {
    sound::Channel* channel = liveChannel();
    if (channel == nullptr || index_ < 0 || index_ >= channel->getSoundCount()) return false;
    const sound::Object* object = channel->getSound(index_);
    return object != nullptr && object->loop;
}

void SoundWave::_setVolume(float volume) {
    const float v = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
    if (sound::Channel* channel = liveChannel()) channel->setVolume(v);
    else nullChannel(u"qx::SoundBase::_setVolume");
}

void SoundWave3D::play() {
    SoundWave::play();
    if (info_->distanceMin > 0.0f && info_->distanceMax > 0.0f)
        setMinMaxDistance(info_->distanceMin, info_->distanceMax);
}

void SoundWave3D::set3DPosition(const float* position, const float* velocity) {
    if (sound::Channel* channel = liveChannel()) {
        channel->setPosition(position);
        channel->setVelocity(velocity);
    }
}

void SoundWave3D::setMinMaxDistance(float minimum, float maximum) {
    if (sound::Channel* channel = liveChannel()) channel->setMinMaxDistance(minimum, maximum);
}

// ---------------------------------------------------------------------------

SoundWaveArray::SoundWaveArray(const SoundInfo* info, const SoundArray* array)
    : SoundBase(info), array_(array), looped_(info->looped) {
    const float delay = randomOffset(array->delay_random);
    wait_ = (delay > 0.0f ? delay : 0.0f) / frequency_;
}

SoundWaveArray::~SoundWaveArray() { stop(); }

void SoundWaveArray::pause(bool paused) {
    paused_ = paused;
    for (Entry& entry : order_)
        if (entry.sound != nullptr) entry.sound->pause(paused);
}

void SoundWaveArray::stop() {
    for (Entry& entry : order_) {
        if (entry.sound == nullptr) continue;
        SoundBase* element = entry.sound;
        entry.sound = nullptr;
        if (!SoundManager::destroySound(element)) delete element;
    }
    finished_ = true;
}

void SoundWaveArray::setFrequency(float factor) {
    const float old = frequency_;
    frequency_ = baseFrequency_ * factor;
    for (Entry& entry : order_)
        if (entry.sound != nullptr) entry.sound->setFrequency(frequency_);
    // The pending wait keeps its place in the element's own time.
    if (frequency_ > 0.0f) wait_ = wait_ * old / frequency_;
}

float SoundWaveArray::getDuration() { return looped_ ? FLT_MAX : 0.0f; }

void SoundWaveArray::_setVolume(float volume) {
    arrayVolume_ = volume;
    for (Entry& entry : order_) {
        SoundBase* element = entry.sound;
        if (element != nullptr && element->isPlaying())
            element->_setVolume(element->volume() * element->fade.current * volume);
    }
}

void SoundWaveArray::_buildOrder() {
    const std::size_t n = array_->elements.size();
    order_.assign(n, Entry{});
    if (array_->mode == ARRAY_MODE_SHUFFLE) {
        for (std::size_t k = 0; k < n; ++k) order_[k].index = static_cast<std::int32_t>(k);
        if (n < 2) return;
        const float last = static_cast<float>(n - 1);
        for (std::size_t swap = 0; swap < n; ++swap) {
            const auto a = static_cast<std::size_t>(std::lround(randomFraction() * last));
            std::size_t b = a;
            while (b == a) b = static_cast<std::size_t>(std::lround(randomFraction() * last));
            std::swap(order_[a].index, order_[b].index);
        }
    } else if (array_->mode == ARRAY_MODE_RANDOM) {
        const float last = static_cast<float>(n > 0 ? n - 1 : 0);
        for (std::size_t k = 0; k < n; ++k) order_[k].index = static_cast<std::int32_t>(std::lround(randomFraction() * last));
    } else {
        for (std::size_t k = 0; k < n; ++k) order_[k].index = static_cast<std::int32_t>(k);
    }
}

std::int32_t SoundWaveArray::nextPosition() const {
    if (order_.empty()) return 0;
    if (cursor_ + 1 < order_.size()) return static_cast<std::int32_t>(cursor_ + 1);
    return looped_ ? 0 : -1;
}

void SoundWaveArray::_playNext() {
    if (order_.empty()) {
        _buildOrder();
        cursor_ = 0;
    } else {
        const std::int32_t next = nextPosition();
        if (next < 0) return;
        cursor_ = static_cast<std::uint32_t>(next);
    }
    if (order_.empty()) return;
    Entry& entry = order_[cursor_];
    if (entry.sound != nullptr) {
        SoundBase* old = entry.sound;
        entry.sound = nullptr;
        if (!SoundManager::destroySound(old)) delete old;
    }
    elapsed_ = 0.0f;
    const SoundArrayElement& element = array_->elements[static_cast<std::size_t>(entry.index)];
    SoundBase* sound = SoundManager::createSound(element.info, false);
    if (sound == nullptr) {
        wait_ = 15.0f / frequency_;
        return;
    }
    order_[cursor_].sound = sound;
    sound->setManaged(false);
    if (sound->getDuration() == 0.0f) {
        zeroLength_ = true;
        return;
    }
    zeroLength_ = false;
    startSoundPlayback();
}

void SoundWaveArray::startSoundPlayback() {
    Entry& entry = order_[cursor_];
    SoundBase* sound = entry.sound;
    if (sound == nullptr) return;
    const SoundArrayElement& element = array_->elements[static_cast<std::size_t>(entry.index)];
    const float duration = sound->getDuration();
    float wait = element.time + randomOffset(element.timernd);
    if (element.endoffset) wait += duration;
    wait_ = wait / frequency_;
    if (wait_ < 0.01f && looped_)
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"qx::SoundWaveArray::startSoundPlayback",
               u"sound too short to be heard [" << sound->info()->name.c_str() << u"]");
    const float fadeIn = element.fadei / frequency_;
    if (fadeIn > 0.0f) {
        sound->fade.fadeTo(0.0f, 0.0f);
        sound->fade.fadeTo(1.0f, fadeIn);
    }
    sound->_setVolume(arrayVolume_);
    sound->setFrequency(frequency_);
    _apply3D(sound);
    playSound(sound, false);
}

void SoundWaveArray::update(float dt) {
    if (paused_) return;
    fade.advance(dt);
    if (zeroLength_) {
        SoundBase* current = cursor_ < order_.size() ? order_[cursor_].sound : nullptr;
        if (current != nullptr && current->getDuration() > 0.0f) {
            zeroLength_ = false;
            startSoundPlayback();
        }
        return;
    }
    elapsed_ += dt;
    for (Entry& entry : order_) {
        SoundBase* sound = entry.sound;
        if (sound == nullptr) continue;
        if (!sound->isPlaying() || (sound->fade.isFadingOut() && sound->fade.current < 0.001f)) {
            entry.sound = nullptr;
            if (!SoundManager::destroySound(sound)) delete sound;
            continue;
        }
        const float duration = sound->getDuration();
        if (duration != 0.0f) {
            const float remaining = duration - sound->getPosition();
            const float fadeOut = array_->elements[static_cast<std::size_t>(entry.index)].fadeo;
            if (fadeOut >= remaining) sound->fade.fadeTo(0.0f, fadeOut);
        }
    }
    if (elapsed_ > wait_) {
        const std::int32_t next = nextPosition();
        const bool firstStillPlaying =
            !order_.empty() && next == 0 && order_[0].sound != nullptr && order_[0].sound->isPlaying();
        if (next >= 0 && !firstStillPlaying) _playNext();
    }
    bool anyPlaying = false;
    for (Entry& entry : order_)
        if (entry.sound != nullptr && entry.sound->isPlaying()) anyPlaying = true;
    finished_ = !anyPlaying && elapsed_ > wait_;
}

SoundWaveArray3D::SoundWaveArray3D(const SoundInfo* info, const SoundArray* array)
    : SoundWaveArray(info, array), minDistance_(info->distanceMin), maxDistance_(info->distanceMax) {}

void SoundWaveArray3D::set3DPosition(const float* position, const float* velocity) {
    for (int i = 0; i < 4; ++i) position_[i] = position[i], velocity_[i] = velocity[i];
    for (Entry& entry : order_)
        if (entry.sound != nullptr) entry.sound->set3DPosition(position_, velocity_);
}

void SoundWaveArray3D::setMinMaxDistance(float minimum, float maximum) {
    minDistance_ = minimum;
    maxDistance_ = maximum;
    for (Entry& entry : order_)
        if (entry.sound != nullptr) entry.sound->setMinMaxDistance(minimum, maximum);
}

void SoundWaveArray3D::_apply3D(SoundBase* element) {
    element->setMinMaxDistance(minDistance_, maxDistance_);
    element->set3DPosition(position_, velocity_);
}

}  // namespace qx
