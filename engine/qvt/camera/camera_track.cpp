/*
 * Loads recorded camera flights into a store keyed by name and turns a play time into a world
 * matrix and a projection. A file is checked completely before the store takes its track, and the
 * lock and query calls share one look-up that falls back to prefetching. A player holds one locked
 * track: Open comes first, then Play, then Advance and Evaluate for each frame. Lock counts are
 * bookkeeping and free nothing; tracks live until CameraTrackFreeAll, after which no pointer to
 * one may be used.
 */
#include "engine/qvt/camera/camera_track.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/string_hash.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using CameraTrackTable = StringHash_T<4096, CameraTrack_t*>;

std::unique_ptr<CameraTrackTable>& CameraTrackStore() {
    static std::unique_ptr<CameraTrackTable> store = std::make_unique<CameraTrackTable>();
    return store;
}

CameraTrack_t* CameraTrackLookup(const char* name) {
    if (name == nullptr) return nullptr;
    CameraTrackTable::slot_s* slot = CameraTrackStore()->find(name);
    return slot != nullptr ? slot->value : nullptr;
}

// Copies the bytes instead of casting the pointer, so the file image needs no particular
// alignment. The value is taken in the machine's own byte order.
float CameraTrackReadF32(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t CameraTrackReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Parses a ".ct" image into `track`; prints the refusal and answers false.
bool CameraTrackParse(const std::uint8_t* data, std::uint32_t size, CameraTrack_t* track) {
    // The messages below name the file, so the caller must have set the path before parsing.
    const char* path = track->path.Get();
    // The header's three words at offsets 0, 4 and 8 are read without further checks, which needs
    // these 12 bytes.
    if (size < 12) {
        std::printf("%s is broken (too short)\n", path);
        return false;
    }
    const std::uint32_t tag = CameraTrackReadU32(data);
    if (tag != kCameraTrackTagFov && tag != kCameraTrackTagPlain) {
        std::printf("'%s' unknown cameratrack format\n", path);
        return false;
    }
    const std::uint32_t count = CameraTrackReadU32(data + 8);
    // The 64-bit type keeps the length check honest: 0x08000000 frames of 32 bytes make 2^32,
    // which would wrap to 0 in 32 bits and let a bare 12-byte header pass. A plain track of 100
    // frames must be exactly 12 + 2800 = 2812 bytes long.
    const std::uint64_t frameSize = tag == kCameraTrackTagFov ? 32 : 28;
    // Checked in 64 bits before anything is allocated.
    if (12 + frameSize * count != size) {
        std::printf("'%s' is broken (wrong file length)\n", path);
        return false;
    }
    // No refusal follows, so a refused file leaves these fields at their defaults. The matched
    // length also bounds the allocation for the frames.
    track->fps = CameraTrackReadU32(data + 4);
    track->hasFov = tag == kCameraTrackTagFov ? 1 : 0;
    track->frames.resize(count);
    const std::uint8_t* p = data + 12;
    for (CameraTrackFrame_t& frame : track->frames) {
        for (int i = 0; i < 4; ++i) frame.rotation[i] = CameraTrackReadF32(p + 4 * i);
        for (int i = 0; i < 3; ++i) frame.position[i] = CameraTrackReadF32(p + 16 + 4 * i);
        frame.fov = frameSize == 32 ? CameraTrackReadF32(p + 28) : 0.0f;
        p += frameSize;
    }
    return true;
}

}  // namespace

bool CameraTrackPrefetch(const char* name) {
    if (name == nullptr || name[0] == 0) return false;
    // A track that is already stored counts as success and is not read again.
    if (CameraTrackLookup(name) != nullptr) {
        std::printf("Trying to prefetch already prefetched camera track [%s].\n", name);
        return true;
    }
    auto track = std::make_unique<CameraTrack_t>();
    track->path.Set(name);
    char ext[FixedString_c::kSize];
    // The extension goes only into the path. "a" and "a.ct" therefore open the same file but
    // become two separate entries in the store.
    if (track->path.GetExt(ext)[0] == 0 && std::strlen(name) < 259) {
        char withExt[FixedString_c::kSize + 4];
        std::snprintf(withExt, sizeof withExt, "%s.ct", name);
        track->path.Set(withExt);
    }
    File_c* file = FileOpenByName(track->path.Get());
    if (file == nullptr) {
        std::printf("Can't open '%s'\n", track->path.Get());
        return false;
    }
    const bool ok = CameraTrackParse(static_cast<const std::uint8_t*>(file->GetData()), file->GetSize(), track.get());
    // Parsing has copied everything it needs, so the file is closed here for good and bad images
    // alike.
    FileClose(file);
    if (!ok) return false;
    // Stored under the name as the callers pass it, with or without ".ct".
    return CameraTrackStore()->insert_owned(name, track.release()) >= 0;
}

// A track starts with a count of 1 from loading, so the first lock makes it 2. After a failed
// look-up the second look-up, not the prefetch result, decides what is returned.
CameraTrack_t* CameraTrackLock(const char* name) {
    if (CameraTrack_t* track = CameraTrackLookup(name)) {
        ++track->lockCount;
        return track;
    }
    Warning("Trying to load unprefetched camera track [%s].", name);
    if (!CameraTrackPrefetch(name)) Warning("CameraTrackLock: Can't load cameratrack [%s]!", name);
    if (CameraTrack_t* track = CameraTrackLookup(name)) {
        ++track->lockCount;
        return track;
    }
    Warning("Camera track not found. [%s]", name);
    return nullptr;
}

// Searches the store by pointer and touches the track only on a match, so a pointer the store no
// longer holds is ignored. A count that drops is not a reason to free the track.
void CameraTrackUnlock(CameraTrack_t* track) {
    if (track == nullptr) return;
    CameraTrackTable& store = *CameraTrackStore();
    // Read-only slots: a writable one would be noted for the table's caches.
    for (std::uint32_t i = 0; i < CameraTrackTable::slot_count; ++i)
        if (std::as_const(store).slot(i).value == track) --track->lockCount;
}

namespace {

// The look-up of the rate and field-of-view queries, loading on demand.
CameraTrack_t* CameraTrackQuery(const char* name) {
    // Unlike CameraTrackLock this leaves the lock count alone, so the queries need no matching
    // unlock.
    if (CameraTrack_t* track = CameraTrackLookup(name)) return track;
    Warning("Trying to load unprefetched camera track [%s]. Please tell gamedesigners about this terrible fact!",
            name);
    if (!CameraTrackPrefetch(name)) Warning("CameraTrackGetFPS: Can't load cameratrack [%s]!", name);
    return CameraTrackLookup(name);
}

}  // namespace

std::uint32_t CameraTrackGetFPS(const char* name) {
    const CameraTrack_t* track = CameraTrackQuery(name);
    return track != nullptr ? track->fps : 0;
}

bool CameraTrackHasFov(const char* name) {
    const CameraTrack_t* track = CameraTrackQuery(name);
    return track != nullptr && track->hasFov != 0;
}

// The store is emptied in place: a new table would zero and touch its whole
// block again. Each stored track and the store's copy of its name go.
void CameraTrackFreeAll() {
    CameraTrackTable& store = *CameraTrackStore();
    store.for_each_filled([&store](std::uint32_t i) {
        const CameraTrackTable::slot_s& slot = std::as_const(store).slot(i);
        // Bit 2 of the slot's flags marks a track the store owns and bit 1 a name copy it owns;
        // each is deleted only when its bit is set.
        if ((slot.owned & 2u) != 0) delete slot.value;
        if ((slot.owned & 1u) != 0) delete[] slot.key;
    });
    // Must follow the deletions: until then the slots still hold the freed pointers.
    store.clear_slots();
}

// The old track is let go first, so a failed Open leaves the player empty. Playback does not start
// by itself.
bool CameraTrackPlayer_t::Open(const char* name) {
    Close();
    track = CameraTrackLock(name);
    if (track == nullptr) return false;
    // Overwrites the rate, so a SetFPS meant for this track has to come after Open.
    fps = static_cast<float>(CameraTrackGetFPS(name));
    hasFov = CameraTrackHasFov(name) ? 1 : 0;
    return true;
}

void CameraTrackPlayer_t::Close() {
    if (track != nullptr) {
        CameraTrackUnlock(track);
        track = nullptr;
    }
    playing = 0;
    time = 0.0;
}

bool CameraTrackPlayer_t::Play() {
    if (track == nullptr || track->frames.empty()) return false;
    playing = 1;
    return true;
}

bool CameraTrackPlayer_t::Stop() {
    if (track == nullptr || track->frames.empty()) return false;
    playing = 0;
    return true;
}

bool CameraTrackPlayer_t::IsPlaying() const { return track != nullptr && !track->frames.empty() && playing; }

// Without loop, 70 frames at 35 per second last 2 seconds; without a track the frame count is
// taken as 0.
double CameraTrackPlayer_t::GetDuration() const {
    if (loop) return DBL_MAX;
    const double count = track != nullptr ? static_cast<double>(track->frames.size()) : 0.0;
    return count / fps;
}

void CameraTrackPlayer_t::Advance(double dt) {
    if (!playing || track == nullptr || track->frames.empty()) return;
    time += dt;
    // Uses the same float arithmetic as Evaluate, so both agree on the current frame. With 60
    // frames at 30 per second, time 2.0 gives frame 60 and playback ends; the time itself is not
    // clamped or rewound.
    const double frame = std::floor(static_cast<float>(time) * fps);
    if (frame >= static_cast<double>(track->frames.size()) && !loop) playing = 0;
}

void CameraTrackPlayer_t::Evaluate(D3DXMATRIX* projection, D3DXMATRIX* world) const {
    if (track == nullptr || track->frames.empty()) return;
    // At 30 frames per second, time 2.05 gives about 61.5: frame 61 and a blend of one half. In a
    // 60-frame track that mixes frames 1 and 2.
    const float t = static_cast<float>(time) * fps;
    const float f = std::floor(t);
    // Negative or enormous times wrap like any other: the frame number is
    // taken modulo the count in 64 bits.
    const std::uint64_t count = track->frames.size();
    const double fd = f;
    // Stays 0 for a negative, NaN or too large frame number, since converting such a double to an
    // unsigned integer is undefined.
    std::uint64_t i = 0;
    if (fd >= 0.0 && fd < 18446744073709551615.0) i = static_cast<std::uint64_t>(fd);
    const float frac = t - f;
    const CameraTrackFrame_t& a = track->frames[i % count];
    // The last frame blends towards frame 0, even when the player does not loop.
    const CameraTrackFrame_t& b = track->frames[(i % count + 1) % count];
    platform::D3DXQUATERNION qa{a.rotation[0], a.rotation[1], a.rotation[2], a.rotation[3]};
    platform::D3DXQUATERNION qb{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
    platform::D3DXQUATERNION q, p;
    platform::D3DXQuaternionSlerp(&q, &qa, &qb, frac);
    const platform::D3DXQUATERNION pa{a.position[0], a.position[1], a.position[2], 0.0f};
    const platform::D3DXQUATERNION pb{b.position[0], b.position[1], b.position[2], 0.0f};
    platform::D3DXQuaternionSlerp(&p, &pa, &pb, frac);
    // Pi / 3 radians, or 60 degrees, for tracks without a field of view of their own.
    float fov = 1.0471975803375244f;
    if (hasFov) fov = a.fov + (b.fov - a.fov) * frac;
    const platform::D3DXVECTOR3 translation{p.x, p.y, p.z};
    platform::D3DXMatrixTransformation(world, nullptr, nullptr, nullptr, nullptr, &q, &translation);
    platform::D3DXMatrixPerspectiveFovLH(projection, fov, g_r_aspect, 1.0f, 80.0f);
}
