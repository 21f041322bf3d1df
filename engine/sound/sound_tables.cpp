#include "engine/sound/sound_tables.h"

#include "engine/fileadv/json.h"
#include "engine/fileadv/text.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "platform/win/codepage.h"

#include <cstring>

namespace qx {

namespace {

std::unique_ptr<SoundTables>& tablesSingleton() {
    static std::unique_ptr<SoundTables> tables;
    return tables;
}

#define QXE_ERROR(function, message) ZV_LOG(zv::LOG_ERROR, u"QXE", function, message)
#define QXE_WARNING(function, message) ZV_LOG(zv::LOG_WARNING, u"QXE", function, message)

bool textEquals(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// The whole text of a table file: UTF-16 with its byte-order mark, otherwise
// UTF-8 (with or without one), as JSON tools write it.
std::vector<char16_t> readTableText(const char16_t* path, bool& found) {
    std::vector<char16_t> text;
    found = false;
    zv::StreamReadMemory stream(path);
    if (!stream.isOpen()) return text;
    found = true;
    const std::uint8_t* bytes = stream.data();
    const std::int32_t size = stream.getSize();
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        if (char16_t* wide = fileadv::loadTextFile(path)) {
            text.assign(wide, wide + std::char_traits<char16_t>::length(wide));
            zv::free(wide);
        }
        text.push_back(0);
        return text;
    }
    std::int32_t skip = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
    const char* src = reinterpret_cast<const char*>(bytes + skip);
    const int srcLen = size - skip;
    if (srcLen > 0) {
        const int units = platform::MultiByteToWideChar(platform::CP_UTF8, 0, src, srcLen, nullptr, 0);
        if (units > 0) {
            text.resize(static_cast<std::size_t>(units));
            platform::MultiByteToWideChar(platform::CP_UTF8, 0, src, srcLen, text.data(), units);
        }
    }
    text.push_back(0);
    return text;
}

// The frame every loader shares: read, parse, find the table's object.
struct TableFile {
    std::vector<char16_t> text;
    fileadv::JsonEntry root;
    const fileadv::JsonEntry* table = nullptr;

    // null function name: the loader logs its own failure to open.
    bool open(const char16_t* path, const char16_t* key, const char16_t* function, bool& missing) {
        bool found = false;
        text = readTableText(path, found);
        missing = !found;
        if (!found) return false;
        if (!root.parse(text.data())) {
            QXE_ERROR(function, u"cannot parse  " << path);
            return false;
        }
        const fileadv::JsonEntry* first = root.firstChild();
        if (first == nullptr || !textEquals(first->name(), key) || first->type() != fileadv::JsonEntry::TYPE_OBJECT)
            return false;
        table = first;
        return true;
    }
};

bool yes(const fileadv::JsonEntry& entry, const char16_t* key) {
    return textEquals(entry.getString(key), u"yes");
}

std::uint32_t countMembers(const fileadv::JsonEntry& table) { return table.childCount(); }

// Calls each(name) for "slot0", "slot1", ... up to the first key that holds
// no string.
template <typename F>
void forEachSlotName(const fileadv::JsonEntry& entry, F&& each) {
    zv::FixedString<32> key;
    for (std::uint32_t k = 0;; ++k) {
        key.clear();
        key << u"slot";
        zv::appendDigits(key, k, 10);
        const char16_t* name = entry.getString(key.c_str());
        if (name == nullptr) return;
        each(name);
    }
}

}  // namespace

std::uint8_t convertType(const char16_t* text) {
    if (textEquals(text, u"sound")) return SOUND_TYPE_SOUND;
    if (textEquals(text, u"stream")) return SOUND_TYPE_STREAM;
    if (textEquals(text, u"array")) return SOUND_TYPE_ARRAY;
    return SOUND_TYPE_SOUND;
}

std::uint8_t convertMode(const char16_t* text) {
    zv::FixedString<64> lower(text != nullptr ? text : u"");
    char16_t buffer[64] = {};
    std::uint32_t n = 0;
    for (const char16_t* p = lower.c_str(); *p != 0 && n < 63; ++p, ++n)
        buffer[n] = (*p >= u'A' && *p <= u'Z') ? static_cast<char16_t>(*p + 32) : *p;
    buffer[n] = 0;
    if (textEquals(buffer, u"round")) return ARRAY_MODE_ROUND;
    if (textEquals(buffer, u"shuffle")) return ARRAY_MODE_SHUFFLE;
    if (textEquals(buffer, u"random")) return ARRAY_MODE_RANDOM;
    QXE_WARNING(u"qx::convertMode", u"unknown playlist mode <" << (text != nullptr ? text : u"") << u">");
    return ARRAY_MODE_RANDOM;
}

bool SoundTables::create() {
    if (!tablesSingleton()) tablesSingleton() = std::make_unique<SoundTables>();
    return true;
}

void SoundTables::destroy() { tablesSingleton().reset(); }

SoundTables* SoundTables::instance() { return tablesSingleton().get(); }

SoundTables::SoundTables() {
    const char16_t* function = u"qx::SoundTables::SoundTables";
    if (!loadSoundSlots(u"cwd:/data/declarations/sound_slots.cfg")) {
        QXE_ERROR(function, u"failed to initialize sound slots table");
        return;
    }
    if (!loadVolumeGroups(u"cwd:/data/declarations/sound_volumegroups.cfg")) {
        QXE_ERROR(function, u"failed to initialize volume groups table");
        return;
    }
    if (!loadDuckingMatrix(u"cwd:/data/declarations/sound_duckingmatrix.cfg")) {
        QXE_ERROR(function, u"failed to initialize ducking matrix table");
        return;
    }
    if (!loadDucking(u"cwd:/data/declarations/sound_ducking.cfg")) {
        QXE_ERROR(function, u"failed to initialize ducking table");
        return;
    }
    if (!loadSoundInfo(u"cwd:/data/declarations/sound_info.cfg")) {
        QXE_ERROR(function, u"failed to initialize sound info table");
        return;
    }
    if (!loadSoundArray(u"cwd:/data/declarations/sound_arrays.cfg")) {
        QXE_ERROR(function, u"failed to initialize sound array table");
        return;
    }
    initialized_ = true;
}

SoundTables::~SoundTables() = default;

const SoundSlot* SoundTables::findSlot(const char16_t* name) const {
    SoundSlot* const* found = slotsByName_.find(name);
    return found != nullptr ? *found : nullptr;
}

bool SoundTables::loadSoundSlots(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadSoundSlots";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"slots", function, missing)) {
        if (missing) QXE_ERROR(function, u"Failed to open sound config file: " << path);
        else if (file.table == nullptr && file.root.firstChild() != nullptr)
            QXE_ERROR(function, u"invalid sound slots file");
        return false;
    }
    slotsByName_.resize(countMembers(*file.table));
    std::uint32_t index = 0;
    for (const fileadv::JsonEntry* e = file.table->firstChild(); e != nullptr; e = e->next(), ++index) {
        auto slot = std::make_unique<SoundSlot>();
        slot->index = index;
        slot->name.assign(e->name());
        slot->maxchannels = static_cast<std::uint32_t>(e->getInt(u"maxchannels"));
        slot->is3D = e->getInt(u"3D") != 0;
        slot->playalways = e->getInt(u"playalways") != 0;
        slot->priority = static_cast<std::uint32_t>(e->getInt(u"priority"));
        slotsByName_.insert(slot->name.c_str(), slot.get());
        slots_.push_back(std::move(slot));
    }
    return true;
}

bool SoundTables::loadVolumeGroups(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadVolumeGroups";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"volume_groups", function, missing)) {
        if (!missing) QXE_ERROR(function, u"invalid volume groups file");
        return false;
    }
    volumeGroupsByName_.resize(countMembers(*file.table));
    std::uint32_t index = 0;
    for (const fileadv::JsonEntry* e = file.table->firstChild(); e != nullptr; e = e->next(), ++index) {
        auto group = std::make_unique<SoundVolumeGroup>();
        group->index = index;
        group->name.assign(e->name());
        forEachSlotName(*e, [&](const char16_t* slotName) {
            if (*slotName == 0) {
                QXE_ERROR(function, u"invalid (empty) slot name");
                return;
            }
            SoundSlot* const* slot = slotsByName_.find(slotName);
            if (slot == nullptr) {
                QXE_ERROR(function, u"can't find slot " << slotName);
                return;
            }
            group->slots.push_back(*slot);
        });
        volumeGroupsByName_.insert(group->name.c_str(), group.get());
        volumeGroups_.push_back(std::move(group));
    }
    return true;
}

bool SoundTables::loadDuckingMatrix(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadDuckingMatrix";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"ducking_matrix", function, missing)) {
        if (!missing) QXE_ERROR(function, u"invalid ducking matrix file");
        return false;
    }
    const std::int64_t n = file.table->getInt(u"num_groups");
    // N × N factors: a negative count has no meaning, and a count beyond the
    // members the file could hold is refused before anything is allocated.
    if (n < 0 || n > 4096) {
        QXE_ERROR(function, u"invalid num_groups " << zv::Dec{static_cast<std::uint64_t>(n < 0 ? -n : n)}
                                                   << u" in " << path);
        return false;
    }
    numGroups_ = static_cast<std::uint32_t>(n);
    matrix_.assign(static_cast<std::size_t>(numGroups_) * numGroups_, 0.0f);
    zv::FixedString<64> key;
    for (std::uint32_t i = 0; i < numGroups_; ++i)
        for (std::uint32_t j = 0; j < numGroups_; ++j) {
            key.clear();
            key << u"m_";
            zv::appendDigits(key, j, 10);
            key << u"_";
            zv::appendDigits(key, i, 10);
            matrix_[static_cast<std::size_t>(i) * numGroups_ + j] = file.table->getFloat(key.c_str());
        }
    return true;
}

bool SoundTables::loadDucking(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadDucking";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"ducking", function, missing)) {
        if (!missing) QXE_ERROR(function, u"invalid ducking file");
        return false;
    }
    duckingsByName_.resize(countMembers(*file.table));
    std::uint32_t index = 0;
    for (const fileadv::JsonEntry* e = file.table->firstChild(); e != nullptr; e = e->next(), ++index) {
        auto group = std::make_unique<Ducking>();
        group->index = index;
        group->name.assign(e->name());
        forEachSlotName(*e, [&](const char16_t* slotName) {
            SoundSlot* const* slot = *slotName != 0 ? slotsByName_.find(slotName) : nullptr;
            if (slot == nullptr) {
                QXE_ERROR(function, u"can't find slot '" << slotName << u"' for ducking '" << group->name.c_str()
                                                         << u"'");
                return;
            }
            group->slots.push_back(*slot);
        });
        duckingsByName_.insert(group->name.c_str(), group.get());
        duckings_.push_back(std::move(group));
    }
    duckingCount_ = index;
    return true;
}

bool SoundTables::_findVolumeGroup(const SoundSlot* slot, std::uint32_t& index) const {
    for (const auto& group : volumeGroups_)
        for (const SoundSlot* s : group->slots)
            if (s == slot) {
                index = group->index;
                return true;
            }
    return false;
}

bool SoundTables::_findDuckingGroup(const SoundSlot* slot, std::uint32_t& index) const {
    if (slot == nullptr) {
        QXE_ERROR(u"qx::SoundTables::_findDuckingGroup", u"invalid pointer");
        return false;
    }
    for (const auto& group : duckings_)
        for (const SoundSlot* s : group->slots)
            if (s == slot) {
                index = group->index;
                return true;
            }
    return false;
}

bool SoundTables::loadSoundInfo(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadSoundInfo";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"sounds", function, missing)) {
        if (!missing) QXE_ERROR(function, u"invalid sound info file");
        return false;
    }
    infosByName_.resize(countMembers(*file.table));
    for (const fileadv::JsonEntry* e = file.table->firstChild(); e != nullptr; e = e->next()) {
        auto info = std::make_unique<SoundInfo>();
        info->name.assign(e->name());
        info->path.assign(e->getString(u"path"));
        info->type = convertType(e->getString(u"type"));
        const char16_t* slotName = e->getString(u"slot");
        info->slot = slotName != nullptr ? findSlot(slotName) : nullptr;
        info->volume = e->getFloat(u"volume");
        info->volumeVariation = e->getFloat(u"volumeVariation");
        info->frequency = e->getFloat(u"frequency");
        info->frequencyVariation = e->getFloat(u"frequencyVariation");
        info->distanceMin = e->getFloat(u"distanceMin");
        info->distanceMax = e->getFloat(u"distanceMax");
        info->distanceAudiable = e->getFloat(u"distanceAudiable");
        info->looped = yes(*e, u"looped");
        info->nonblocking = yes(*e, u"nonblocking");
        if (info->type == SOUND_TYPE_ARRAY && info->path.length() == 0) {
            info->path.assign(info->name.c_str());
            info->path << u"_array";
        }
        const char16_t* slotText = info->slot != nullptr ? info->slot->name.c_str() : u"";
        if (!_findVolumeGroup(info->slot, info->volumeGroup)) {
            info->volumeGroup = 0;
            QXE_WARNING(function, u"can't find volume group for slot '" << slotText << u"'");
        }
        if (!_findDuckingGroup(info->slot, info->duckingGroup)) {
            info->duckingGroup = 0;
            QXE_WARNING(function, u"can't find ducking group for slot '" << slotText << u"'");
        }
        infosByName_.insert(info->name.c_str(), info.get());
        infos_.push_back(std::move(info));
    }
    return true;
}

bool SoundTables::loadSoundArray(const char16_t* path) {
    const char16_t* function = u"qx::SoundTables::loadSoundArray";
    TableFile file;
    bool missing = false;
    if (!file.open(path, u"sound_arrays", function, missing)) {
        if (!missing) QXE_ERROR(function, u"invalid sound arrays file");
        return false;
    }
    arraysByName_.resize(countMembers(*file.table));
    for (const fileadv::JsonEntry* e = file.table->firstChild(); e != nullptr; e = e->next()) {
        auto array = std::make_unique<SoundArray>();
        array->name.assign(e->name());
        array->mode = convertMode(e->getString(u"mode"));
        array->delay = e->getFloat(u"delay");
        array->delay_random = e->getFloat(u"delay_random");
        if (const fileadv::JsonEntry* sounds = e->findChild(u"sounds", fileadv::JsonEntry::TYPE_OBJECT)) {
            zv::FixedString<16> key;
            for (std::uint32_t k = 0;; ++k) {
                key.clear();
                zv::appendDigits(key, k, 10);
                const fileadv::JsonEntry* item = sounds->findChild(key.c_str(), fileadv::JsonEntry::TYPE_OBJECT);
                if (item == nullptr) break;
                SoundArrayElement element;
                const char16_t* infoName = item->getString(u"name");
                element.info = infoName != nullptr && *infoName != 0 ? [&]() -> const SoundInfo* {
                    SoundInfo* const* found = infosByName_.find(infoName);
                    return found != nullptr ? *found : nullptr;
                }()
                                                                     : nullptr;
                element.fadei = item->getFloat(u"fadei");
                element.fadeo = item->getFloat(u"fadeo");
                element.time = item->getFloat(u"time");
                element.timernd = item->getFloat(u"timernd");
                element.endoffset = yes(*item, u"endoffset");
                array->elements.push_back(element);
            }
        }
        arraysByName_.insert(array->name.c_str(), array.get());
        arrays_.push_back(std::move(array));
    }
    return true;
}

const SoundInfo* SoundTables::getSoundInfo(const char16_t* name) {
    if (name == nullptr || *name == 0) {
        QXE_ERROR(u"qx::SoundTables::getSoundInfo", u"can't find sound info '" << (name != nullptr ? name : u"")
                                                                                << u"'");
        return nullptr;
    }
    SoundTables* tables = instance();
    if (tables == nullptr) return nullptr;
    SoundInfo* const* found = tables->infosByName_.find(name);
    return found != nullptr ? *found : nullptr;
}

const SoundArray* SoundTables::getSoundArray(const char16_t* name) {
    if (name == nullptr || *name == 0) {
        QXE_ERROR(u"qx::SoundTables::getSoundArray", u"can't find sound array '"
                                                         << (name != nullptr ? name : u"") << u"'");
        return nullptr;
    }
    SoundTables* tables = instance();
    if (tables == nullptr) return nullptr;
    SoundArray* const* found = tables->arraysByName_.find(name);
    return found != nullptr ? *found : nullptr;
}

SoundVolumeGroup* SoundTables::findVolumeGroup(const char16_t* name) {
    SoundTables* tables = instance();
    if (tables == nullptr || name == nullptr) return nullptr;
    SoundVolumeGroup* const* found = tables->volumeGroupsByName_.find(name);
    return found != nullptr ? *found : nullptr;
}

std::uint32_t SoundTables::getVolumeGroupCount() {
    SoundTables* tables = instance();
    return tables != nullptr ? static_cast<std::uint32_t>(tables->volumeGroups_.size()) : 0;
}

std::uint32_t SoundTables::getDuckingGroupCount() {
    SoundTables* tables = instance();
    return tables != nullptr ? tables->duckingCount_ : 0;
}

}  // namespace qx
