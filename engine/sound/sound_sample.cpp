#include "engine/sound/sound_sample.h"

#include "engine/sound/manager.h"
#include "engine/sound/sound_tables.h"
#include "engine/zv/hash_map.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <vector>

namespace qx {

class SampleRegistry {
public:
    ~SampleRegistry() {
        // What nobody destroyed before exit.
        while (!samples.empty()) delete samples.back();
    }
    zv::HashString<SoundSample*> byKey{1024};
    std::vector<SoundSample*> samples;

    void unregister(SoundSample* sample) {
        if (!sample->registered_) return;
        byKey.remove(sample->key_.c_str());
        samples.erase(std::remove(samples.begin(), samples.end(), sample), samples.end());
        sample->registered_ = false;
    }
};

namespace {

SampleRegistry& registry() {
    static SampleRegistry r;
    return r;
}

}  // namespace

SoundSample::SoundSample(const SoundInfo* info, const zv::FixedString<260>& key) : info_(info), key_(key) {}

SoundSample::~SoundSample() {
    registry().unregister(this);
    if (object_ != nullptr) {
        // After the library has gone (process exit) the object is freed
        // directly: its device is already closed.
        if (sound::Manager::impl() != nullptr) sound::Manager::deleteObject(object_);
        else delete object_;
        object_ = nullptr;
    }
}

float SoundSample::getLength() const {
    if (object_ == nullptr || object_->getFrequency() == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(object_->getSampleCount()) /
                              static_cast<double>(object_->getFrequency()));
}

SoundSample* SoundSample::open(const SoundInfo* info, bool fastAnimation) {
    if (info == nullptr) return nullptr;
    const char16_t* function = u"qx::SoundSample::open";
    zv::FixedString<260> key;
    if (fastAnimation) {
        const char16_t* path = info->path.c_str();
        std::uint32_t cut = 0;
        bool found = false;
        for (std::uint32_t i = 0; path[i] != 0; ++i)
            if (path[i] == u'/' || path[i] == u'\\') cut = i, found = true;
        if (found) {
            for (std::uint32_t i = 0; i < cut; ++i) key.append(path[i]);
            key << u"/fastanim/" << (path + cut + 1);
        } else {
            key << u"/fastanim/" << path;
        }
    } else {
        key.assign(info->path.c_str());
    }
    SampleRegistry& r = registry();
    if (SoundSample* const* existing = r.byKey.find(key.c_str())) {
        if ((*existing)->info_ != info) {
            ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"two same samples with different sound infos");
            ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"  " << (*existing)->info_->path.c_str());
            ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"  " << info->path.c_str());
        }
        return *existing;
    }
    auto* sample = new SoundSample(info, key);
    sample->object_ = sound::Manager::createObject();
    zv::FixedString<260> full(u"cwd:/data/sounds/");
    full << key.c_str();
    if (sample->object_ == nullptr || !sample->object_->load(full)) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"can't load sample '" << full.c_str() << u"'");
        delete sample;
        return nullptr;
    }
    if (r.byKey.insert(sample->key_.c_str(), sample) < 0) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"hash overflow");
        delete sample;
        return nullptr;
    }
    sample->registered_ = true;
    r.samples.push_back(sample);
    return sample;
}

void SoundSample::destroyAll() {
    SampleRegistry& r = registry();
    while (!r.samples.empty()) delete r.samples.back();
}

}  // namespace qx
