/*
 * Gives landscape tiles a texture at once and later trades it for another mip level read in the
 * background. create_texture loads synchronously, so a pack should be set first; bind then reports
 * the wanted level, which becomes a queued request under m_prot. The worker serves the head of the
 * queue, asks the main thread through state_ for a texture when the pool has none, and leaves the
 * result as pending until a bind or the ageing of requests swaps it in. service must keep running
 * on the main thread, or those creations and the pool's releases stall.
 */
#include "game/location/texture_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/core/module_core.h"
#include "game/location/texture_pack.h"
#include "platform/win/clock.h"
#include "platform/win/clock_wait.h"

namespace {

// One entry's bytes as read: its level header and the blocks after it.
struct stream_entry_copy_s {
    std::vector<std::uint8_t> bytes;
};

void stream_copy_entry(const std::uint8_t* data, void* context) {
    auto* copy = static_cast<stream_entry_copy_s*>(context);
    // The caller sized the copy from the entry's size before the read.
    std::memcpy(copy->bytes.data(), data, copy->bytes.size());
}

// Reads entry `id` whole into `out`; false (logged by the reader) when it
// cannot.
bool stream_read_entry(qxe::TexPackReader& reader, std::uint32_t index, stream_entry_copy_s& out) {
    // Sizing the copy from the table before the read is fine, because read refuses an entry larger
    // than its buffer and then never calls the callback. A true result also means at least 16
    // bytes, which the level header and the size subtractions further on count on.
    const qxe::TexPackEntry_t& e = reader.entries()[index];
    out.bytes.assign(e.size, 0);
    return reader.read(index, &stream_copy_entry, &out);
}

// Needs an entry that was read successfully. The bytes are copied out instead of being viewed
// through a cast pointer, which avoids questions of alignment and aliasing.
qxe::TexPackLevelHeader_t stream_level_header(const stream_entry_copy_s& entry) {
    qxe::TexPackLevelHeader_t header{};
    std::memcpy(&header, entry.bytes.data(), sizeof header);
    return header;
}

// Fills one level of a DXT1 texture from an entry: max(1, (h + 3) / 4)
// block rows of the level's row pitch (a 2 x 2 or 1 x 1 level keeps its
// one block). False (logged, naming the pack, id and value) when the
// entry's data is shorter than the level.
bool stream_fill_level(platform::IDirect3DTexture9* texture, std::uint32_t level, const stream_entry_copy_s& entry,
                       const qxe::TexPackReader& reader, std::uint32_t id) {
    platform::D3DSURFACE_DESC desc{};
    if (texture->GetLevelDesc(level, &desc) != platform::D3D_OK) return false;
    // The size comes from the texture's level, not from the entry's header. A 64 x 64 level needs
    // 16 rows of 128 bytes, so 2048 bytes must follow the 16-byte header.
    const std::uint32_t rows = qxe::TexPackBlockRows(desc.Height);
    const std::uint32_t row_bytes = qxe::TexPackRowPitch(desc.Width);
    const std::size_t have = entry.bytes.size() - sizeof(qxe::TexPackLevelHeader_t);
    if (have < std::size_t{rows} * row_bytes) {
        QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::fill_level",
                "texpack <%s>: entry %u holds %u bytes of blocks, level %u of %u x %u needs %u",
                reader.path_text().c_str(), id, static_cast<unsigned>(have), level, desc.Width, desc.Height,
                rows * row_bytes);
        return false;
    }
    platform::D3DLOCKED_RECT locked{};
    if (texture->LockRect(level, &locked, nullptr, 0) != platform::D3D_OK) return false;
    const std::uint8_t* from = entry.bytes.data() + sizeof(qxe::TexPackLevelHeader_t);
    auto* to = static_cast<std::uint8_t*>(locked.pBits);
    // Rows lie tightly packed in the entry but Pitch bytes apart in the locked texture, so the two
    // sides advance by different steps. The smaller width keeps a copy inside both rows.
    const std::uint32_t copy = std::min<std::uint32_t>(row_bytes, static_cast<std::uint32_t>(locked.Pitch));
    for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(to + std::size_t{r} * locked.Pitch, from + std::size_t{r} * row_bytes, copy);
    texture->UnlockRect(level);
    return true;
}

// The whole handle is reset, size included, so releasing it twice does nothing.
void stream_release(RenderTextureHandle_t& handle) {
    if (handle.pHandle != nullptr) RenderReleaseTexture(&handle);
    handle = RenderTextureHandle_t{};
}

}  // namespace

// A lower level is a finer one. With quality 4, detail 1 asks for level 2 and detail 3 for level
// 0, since 4 - 6 is raised to 0. Details above 10 go straight to the finest level.
std::int32_t stream_tile_request_level(std::int32_t detail) {
    if (detail > 10) return 0;
    return std::max(0, RenderGetTextureQuality(1) - 2 * detail);
}

// ---- the texture ----------------------------------------------------------------------------

namespace qxe {

// Joins the front of the manager's list, through which the manager can later detach textures that
// outlive it. The load happens inside the constructor, so a new texture has a picture as soon as
// the pack can supply one.
StreamTexture::StreamTexture(stream_manager_c* manager, std::uint32_t key) : key_(key), manager_(manager) {
    m_iFormat = platform::D3DFMT_DXT1;
    if (manager_ != nullptr) {
        next_ = manager_->textures_;
        if (next_ != nullptr) next_->prev_ = this;
        manager_->textures_ = this;
    }
    load(false);
}

// withdraw has to come before forget_texture, because it finds the worker's job by slot_, which
// forget_texture sets to -1. When the manager is shutting down both are skipped, and when it is
// already gone manager_ is null and only the handles are released.
StreamTexture::~StreamTexture() {
    if (manager_ != nullptr && !manager_->state_flag(&stream_manager_c::state_s::shutting_down)) {
        manager_->withdraw(this);
        manager_->forget_texture(this);
    }
    release_textures(true);
    if (manager_ != nullptr) {
        if (prev_ != nullptr)
            prev_->next_ = next_;
        else
            manager_->textures_ = next_;
        if (next_ != nullptr) next_->prev_ = prev_;
    }
}

void StreamTexture::release_textures(bool force) {
    // Managed textures survive a device reset and only those in the default pool must go. Textures
    // made here are managed, so a call without force leaves a live one alone.
    if (!force && current_.pHandle != nullptr) {
        platform::D3DSURFACE_DESC desc{};
        if (current_.pHandle->GetLevelDesc(0, &desc) == platform::D3D_OK && desc.Pool != platform::D3DPOOL_DEFAULT)
            return;
    }
    if (manager_ != nullptr && !manager_->state_flag(&stream_manager_c::state_s::shutting_down)) {
        manager_->release_pool();
        manager_->withdraw(this);
    }
    stream_release(current_);
    stream_release(pending_);
    pending_level_ = -1;
}

void StreamTexture::restore() {
    if (current_.pHandle == nullptr) load(false);
}

// Loads on the calling thread. It starts at the quality level and steps towards finer ones until
// the pack has an entry: with quality 2 and no id key + 2, it takes key + 1. With force, a texture
// already at that level or finer is kept.
void StreamTexture::load(bool force) {
    if (!force && current_.pHandle != nullptr) return;
    if (manager_ == nullptr) return;
    TexPackReader& reader = manager_->reader();
    if (!reader.is_open()) return;
    std::int32_t s = std::max(RenderGetTextureQuality(1), 0);
    std::uint32_t index = 0;
    while (s >= 0 && !reader.find(key_ + static_cast<std::uint32_t>(s), &index)) --s;
    if (s < 0) return;
    if (force && current_.pHandle != nullptr && current_level_ <= s) return;

    stream_entry_copy_s entry;
    if (!stream_read_entry(reader, index, entry)) return;
    const TexPackLevelHeader_t header = stream_level_header(entry);
    if (header.width == 0 || header.height == 0 || header.levels == 0 || header.levels > 16 ||
        header.width > 8192 || header.height > 8192) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::StreamTexture::load", "texpack <%s>: entry %u has size %u x %u with %u levels",
                reader.path_text().c_str(), key_ + static_cast<std::uint32_t>(s), header.width, header.height,
                header.levels);
        return;
    }
    // The old texture is given up only now, after the new entry was read and its header checked,
    // so a failure up to here leaves the old picture in place.
    if (current_.pHandle != nullptr) manager_->pool_texture(current_);
    current_level_ = s;
    std::uint32_t bytes = reader.entries()[index].size - 16;
    _sizeX = static_cast<std::int32_t>(header.width);
    _sizeY = static_cast<std::int32_t>(header.height);
    _numLod = static_cast<std::int32_t>(header.levels);
    current_ = manager_->take_pooled(header.width, header.height, header.levels);
    if (current_.pHandle == nullptr &&
        _renderCreateTexture(header.width, header.height, header.levels, 0, platform::D3DFMT_DXT1,
                             platform::D3DPOOL_MANAGED, &current_.pHandle, __FILE__, "qxe::StreamTexture::load",
                             __LINE__) != platform::D3D_OK)
        current_.pHandle = nullptr;
    if (current_.pHandle == nullptr) return;
    // The handle has changed, so the next bind must set it on the device even if this object is
    // still bound to the stage.
    rebind_ = true;
    if (!stream_fill_level(current_.pHandle, 0, entry, reader, key_ + static_cast<std::uint32_t>(s))) {
        manager_->pool_texture(current_);
        current_level_ = -1;
        return;
    }
    // Level k of the texture is the pack's level s + k. For key 2064 and s = 1, k = 2 reads id
    // 2067. Only level 0 is required; a missing or unreadable coarser level is passed over and
    // adds nothing to the size.
    for (std::uint32_t k = 1; k < header.levels; ++k) {
        const std::uint32_t id = key_ + static_cast<std::uint32_t>(s) + k;
        if (!reader.find(id, &index)) continue;
        stream_entry_copy_s next;
        if (!stream_read_entry(reader, index, next)) continue;
        bytes += reader.entries()[index].size - 16;
        stream_fill_level(current_.pHandle, k, next, reader, id);
    }
    current_.size = bytes;
    m_storedSize = bytes;
}

void StreamTexture::bind(std::int32_t stage) {
    // The worker swaps pending textures in while it ages the requests, so
    // the current handle is read under the same lock.
    std::optional<servlib::multivar_T<stream_manager_c::protected_s>::writer_c> prot;
    // keep_alive and request below take m_prot again on this thread, so this depends on a lock
    // that one thread can take more than once.
    if (manager_ != nullptr) prot.emplace(manager_->m_prot.lock_write());
    if (rebind_ || RenderGetBoundTexture(stage) != this) {
        // The stage already names this object and only the handle behind it is new, so the device
        // is told directly. Otherwise the normal path binds it.
        if (RenderGetBoundTexture(stage) == this) {
            if (g_pD3DDevice != nullptr &&
                g_pD3DDevice->SetTexture(static_cast<platform::DWORD>(stage), current_.pHandle) != platform::D3D_OK)
                QXE_LOG(zv::LOG_ERROR, u"qxe::StreamTexture::bind", "%s",
                        "g_pD3DDevice->SetTexture(iStream, m_texture.pHandle)");
        } else {
            bindThrough(stage, current_.pHandle);
        }
        rebind_ = false;
    }
    // A negative stream level turns requests off: the texture is still bound, but neither its time
    // to live nor its level is touched.
    if (manager_ == nullptr || g_core == nullptr || g_core->stream_level < 0) return;
    const std::int32_t level = g_core->stream_level;
    if (level == current_level_)
        manager_->keep_alive(this);
    else
        manager_->request(this, level, g_core->stream_priority);
}

// Callers hold m_prot. The old texture goes to the pool and is not released, because the worker
// calls this too when it ages requests.
void StreamTexture::swap_in_pending() {
    if (pending_.pHandle == nullptr) return;
    manager_->pool_texture(current_);
    current_ = pending_;
    pending_ = RenderTextureHandle_t{};
    current_level_ = pending_level_;
    pending_level_ = -1;
    rebind_ = true;
}

}  // namespace qxe

// ---- the manager ----------------------------------------------------------------------------

stream_manager_c::stream_manager_c(location_landscape_c* landscape)
    : landscape_(landscape), reader_(std::make_unique<qxe::TexPackReader>()) {
    pool_.reserve(128);
}

// The order matters. The flag goes up first, the worker is stopped and joined next, and only then
// is the reader destroyed, since the worker reads through it. Textures are not deleted here: they
// are cut loose with a null manager_, so they may outlive the manager but will stream no more.
stream_manager_c::~stream_manager_c() {
    change_state([](state_s& s) { s.shutting_down = true; });
    release_pool();
    if (state_flag(&state_s::running)) deactivate();
    if (worker_.joinable()) worker_.join();
    reader_.reset();
    {
        std::lock_guard lock(state_lock_);
        stream_release(state_.created);
    }
    {
        auto wom = m_wom.lock_write();
        stream_release(wom->texture);
    }
    for (qxe::StreamTexture* t = textures_; t != nullptr;) {
        qxe::StreamTexture* next = t->next_;
        t->manager_ = nullptr;
        t->prev_ = t->next_ = nullptr;
        t = next;
    }
    textures_ = nullptr;
}

// Makes the change under the state lock and then wakes the clock waiters so that they test their
// conditions again. Code that changes state_ directly has to wake them itself if a waiter depends
// on it, as create_requested_texture does.
template <class F>
void stream_manager_c::change_state(F&& change) {
    {
        std::lock_guard lock(state_lock_);
        change(state_);
    }
    // Waiters read the state under its lock from inside the clock wait, so
    // the state lock is never held here.
    platform::WakeClockWaiters();
}

bool stream_manager_c::state_flag(bool state_s::*flag) {
    std::lock_guard lock(state_lock_);
    return state_.*flag;
}

// Returns a copy, so that the caller decides on flags that belong together while other threads go
// on changing them.
stream_manager_c::state_s stream_manager_c::state() {
    std::lock_guard lock(state_lock_);
    return state_;
}

bool stream_manager_c::setTextureStream(const char16_t* path) {
    // The worker reads through the reader's one stream and buffer: a pack
    // changed under a running worker is changed while it rests (a worker
    // waiting for a texture creation gives that read up), then it goes on.
    const state_s now = state();
    // Only a pause made here is lifted here. If the caller had already paused the worker, it stays
    // paused. The worker is resumed even when the new pack fails to open.
    const bool hold = now.running && !now.pause_request;
    if (hold) {
        pause();
        wait_paused();
    }
    const bool opened = reader_->open(path);
    if (hold) resume();
    if (opened) return true;
    QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::setTextureStream", "cannot open stream : %s",
            reader_->path_text().c_str());
    return false;
}

// ---- worker thread --------------------------------------------------------------------------

void stream_manager_c::activate() {
    {
        std::unique_lock lock(state_lock_);
        if (state_.running) {
            lock.unlock();
            QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::activate", "thread already working");
            return;
        }
        if (state_.stop_request) {
            lock.unlock();
            QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::activate", "thread in breaking state");
            return;
        }
        state_.enabled = true;
        // A read aborted by the last deactivation must not abort the next.
        state_.abort_current = false;
    }
    // A thread object that is still joinable must be joined before it is assigned to, or the
    // program terminates. The wait below returns once the worker has reported itself running, so a
    // deactivate right afterwards finds it.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { thread_main(); });
    platform::WaitOnClock(platform::INFINITE, [this] { return state_flag(&state_s::running); });
}

void stream_manager_c::deactivate() {
    if (!state_flag(&state_s::running)) {
        QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::deactivate", "thread already stopped");
        return;
    }
    // The stop request also ends the worker's wait for a texture. That is vital here, because the
    // thread that would create the texture may be the one waiting in this method.
    change_state([](state_s& s) { s.stop_request = true; });
    platform::WaitOnClock(platform::INFINITE, [this] { return !state_flag(&state_s::running); });
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(state_lock_);
    state_.abort_current = true;
    // Drops a request left behind, so that service makes no texture for a stopped worker; one
    // already made but not collected is released.
    state_.create_request = false;
    stream_release(state_.created);
}

// Clearing paused forces a fresh answer from the worker, so wait_paused cannot return on the mark
// of an earlier pause.
void stream_manager_c::pause() {
    change_state([](state_s& s) {
        s.pause_request = true;
        s.paused = false;
    });
}

void stream_manager_c::resume() {
    change_state([](state_s& s) {
        s.pause_request = false;
        s.paused = false;
    });
}

// Call pause first: with a running worker and no pause request, paused is never set and this waits
// forever. A worker that stops ends the wait too. The worker answers only between steps, so no
// read is under way on return.
void stream_manager_c::wait_paused() {
    platform::WaitOnClock(platform::INFINITE, [this] {
        std::lock_guard lock(state_lock_);
        return state_.paused || !state_.running;
    });
}

void stream_manager_c::thread_main() {
    // Each pause's end is fixed before the work it follows, so a test that
    // advances the virtual clock after seeing the work done always ends it.
    std::int64_t deadline = platform::ClockDeadline(kStepPauseMs);
    change_state([](state_s& s) { s.running = true; });
    // Ends the worker's rest early for a stop or for a pause not yet answered. Once paused is set
    // it no longer fires, so a paused worker rests its full interval each turn and does not spin.
    const auto cut_short = [this] {
        std::lock_guard lock(state_lock_);
        return state_.stop_request || (state_.pause_request && !state_.paused);
    };
    platform::WaitOnClockUntil(deadline, cut_short);
    for (;;) {
        const state_s now = state();
        if (now.stop_request) break;
        deadline = platform::ClockDeadline(kStepPauseMs);
        if (now.pause_request)
            change_state([](state_s& s) { s.paused = true; });
        else if (now.enabled)
            step();
        platform::WaitOnClockUntil(deadline, cut_short);
    }
    // Both flags change together, so a deactivate that sees running false also leaves no stop
    // request behind, which activate would refuse.
    change_state([](state_s& s) {
        s.stop_request = false;
        s.running = false;
    });
}

// Waits until the worker has finished with this texture's slot; for other slots it returns at
// once. abort_current only cuts short the wait for a texture creation, while a disk read runs to
// its end. Do not call it with m_prot held: the worker needs that lock to finish its step, and
// both would wait forever.
void stream_manager_c::withdraw(qxe::StreamTexture* texture) {
    const std::int32_t slot = texture->slot_;
    if (slot < 0) return;
    bool busy = false;
    change_state([&](state_s& s) {
        busy = s.current_slot == slot;
        if (busy) s.abort_current = true;
    });
    if (!busy) return;
    platform::WaitOnClock(platform::INFINITE, [this, slot] {
        std::lock_guard lock(state_lock_);
        return state_.current_slot != slot;
    });
}

// The slot's record stays in the list, because slot_ numbers are positions in it and removing one
// would shift the others. A request still queued is dropped by the worker when it reaches the head
// and finds no texture.
void stream_manager_c::forget_texture(qxe::StreamTexture* texture) {
    auto prot = m_prot.lock_write();
    if (texture->slot_ >= 0 && static_cast<std::size_t>(texture->slot_) < prot->slots.size()) {
        stream_request_s* entry = prot->slots[static_cast<std::size_t>(texture->slot_)].get();
        entry->texture = nullptr;
    }
    texture->slot_ = -1;
}

// ---- requests -------------------------------------------------------------------------------

qxe::StreamTexture* stream_manager_c::create_texture(std::uint32_t key) {
    // The lock is held from construction to push_back, so the slot number taken from the size is
    // still right when the record is added. The caller owns the returned texture; the manager only
    // keeps pointers to it.
    auto prot = m_prot.lock_write();
    auto entry = std::make_unique<stream_request_s>();
    auto* texture = new qxe::StreamTexture(this, key);
    entry->texture = texture;
    texture->slot_ = static_cast<std::int32_t>(prot->slots.size());
    prot->slots.push_back(std::move(entry));
    return texture;
}

void stream_manager_c::keep_alive(qxe::StreamTexture* texture) {
    auto prot = m_prot.lock_write();
    if (texture->slot_ < 0) return;
    prot->slots[static_cast<std::size_t>(texture->slot_)]->ttl = kRequestTtl;
    texture->swap_in_pending();
}

// With nothing pending, a level is queued if it is finer than the current one or no coarser than
// the quality level: at quality 2 with level 0 loaded, a wish for 2 is queued and one for 3 is
// not. A pending texture is used if it is fine enough. Pending level 1 serves a wish for 2, but
// for 0 it goes to the pool and a new request is queued.
void stream_manager_c::request(qxe::StreamTexture* texture, std::int32_t level, float priority) {
    auto prot = m_prot.lock_write();
    if (texture->slot_ < 0) return;
    stream_request_s* entry = prot->slots[static_cast<std::size_t>(texture->slot_)].get();
    entry->ttl = kRequestTtl;
    if (texture->pending_.pHandle == nullptr) {
        const std::int32_t q = RenderGetTextureQuality(1);
        if (level < texture->current_level_ || (q >= 1 && level <= q))
            enqueue(prot.value(), entry, texture, level, priority);
        return;
    }
    if (level >= texture->pending_level_) {
        texture->swap_in_pending();
    } else {
        pool_texture(texture->pending_);
        texture->pending_level_ = -1;
        enqueue(prot.value(), entry, texture, level, priority);
    }
}

// An entry that is not queued has null links and is neither head nor tail, so unlinking it changes
// nothing.
void stream_manager_c::unlink(protected_s& prot, stream_request_s* entry) {
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else if (prot.head == entry)
        prot.head = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    else if (prot.tail == entry)
        prot.tail = entry->prev;
    entry->next = entry->prev = nullptr;
    // A level of -1 marks the entry as not queued; enqueue tells by it whether the entry has to be
    // taken out first.
    entry->level = -1;
}

void stream_manager_c::enqueue(protected_s& prot, stream_request_s* entry, qxe::StreamTexture* texture,
                               std::int32_t level, float priority) {
    if (entry->level >= 0) {
        // A repeated wish for the same level keeps its place and its old priority.
        if (entry->level == level || entry == prot.head) return;
        unlink(prot, entry);
    }
    entry->level = level;
    entry->priority = priority;
    // The head is being served and never overtaken; among equal levels the
    // newest request goes first.
    if (level <= texture->current_level_ && prot.head != nullptr && prot.head->next != nullptr) {
        // Goes before the first entry that is as coarse or coarser, or has lower priority. Behind
        // the head, with B (level 0, priority 5) and C (level 2, priority 1), a new level 1 of
        // priority 3 lands between B and C. The scan starts after the head, so n->prev is never
        // null. A request coarser than the current level skips the scan and goes last.
        for (stream_request_s* n = prot.head->next; n != nullptr; n = n->next) {
            if (n->level >= level || n->priority < priority) {
                entry->prev = n->prev;
                entry->next = n;
                n->prev->next = entry;
                n->prev = entry;
                return;
            }
        }
    }
    entry->prev = prot.tail;
    entry->next = nullptr;
    if (prot.tail != nullptr)
        prot.tail->next = entry;
    else
        prot.head = entry;
    prot.tail = entry;
}

std::vector<std::int32_t> stream_manager_c::queued_slots() {
    auto prot = m_prot.lock_write();
    std::vector<std::int32_t> out;
    for (stream_request_s* e = prot->head; e != nullptr; e = e->next) {
        std::int32_t slot = -1;
        for (std::size_t i = 0; i < prot->slots.size(); ++i)
            if (prot->slots[i].get() == e) slot = static_cast<std::int32_t>(i);
        out.push_back(slot);
    }
    return out;
}

stream_request_s stream_manager_c::request_of(std::int32_t slot) {
    auto prot = m_prot.lock_write();
    if (slot < 0 || static_cast<std::size_t>(slot) >= prot->slots.size()) return stream_request_s{};
    return *prot->slots[static_cast<std::size_t>(slot)];
}

// ---- the worker step ------------------------------------------------------------------------

void stream_manager_c::step() {
    step_body();
    // Counts a step even when there was nothing to do, and wakes those who wait for the count to
    // move.
    change_state([](state_s& s) { ++s.steps; });
}

void stream_manager_c::step_body() {
    {
        auto prot = m_prot.lock_write();
        const std::uint32_t now = platform::timeGetTime();
        // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
        // 0x10 is 32. The cap of 1000 keeps a long rest, or the first step, from running down
        // every request at once.
        const std::int32_t dt = static_cast<std::int32_t>(std::min<std::uint32_t>(now - prot->last_step, 1000));
        prot->last_step = now;
        for (const auto& entry : prot->slots) {
            entry->ttl -= dt;
            // The texture has not been bound for a while, so a finished replacement is swapped in
            // here instead of waiting for a bind. Holding ttl at -1 stops it from falling without
            // end.
            if (entry->ttl < 0) {
                entry->ttl = -1;
                if (entry->texture != nullptr) entry->texture->swap_in_pending();
            }
        }
    }
    std::int32_t selected = -1;
    {
        auto prot = m_prot.lock_write();
        while (prot->head != nullptr) {
            stream_request_s* head = prot->head;
            if (head->texture == nullptr) {
                unlink(prot.value(), head);
                break;
            }
            // The chosen entry stays at the head while it is read, which is why enqueue leaves the
            // head alone. Entries whose texture already has the wanted level are dropped, and the
            // loop looks at the next.
            if (head->texture->current_level_ != head->level) {
                selected = head->texture->slot_;
                auto wom = m_wom.lock_write();
                wom->slot = selected;
                wom->level = head->level;
                wom->key = head->texture->key_;
                // Published while m_prot is still held, so a withdraw can find the job by its
                // slot. The abort flag is cleared because it may still be set from an earlier job.
                change_state([selected](state_s& s) {
                    s.current_slot = selected;
                    s.abort_current = false;
                });
                break;
            }
            unlink(prot.value(), head);
        }
    }
    if (selected < 0) return;
    // m_prot is not held during the read, so binds do not wait for the disk.
    read_work();
    // The texture may have been destroyed during the read, so its record is looked up again by
    // slot. The request leaves the queue whether or not the read worked; after a failure, a later
    // bind can queue it anew.
    auto prot = m_prot.lock_write();
    stream_request_s* entry = prot->slots[static_cast<std::size_t>(selected)].get();
    if (prot->head == entry) unlink(prot.value(), entry);
    auto wom = m_wom.lock_write();
    if (wom->slot >= 0) {
        if (entry->texture == nullptr) {
            // Textures are released on the main thread only: the pool ages it.
            pool_texture(wom->texture);
        } else if (wom->texture.pHandle != nullptr) {
            qxe::StreamTexture* t = entry->texture;
            pool_texture(t->pending_);
            t->pending_ = wom->texture;
            // This is the level that was read, which can be finer than the one asked for.
            t->pending_level_ = wom->level;
            t->_sizeX = static_cast<std::int32_t>(wom->width);
            t->_sizeY = static_cast<std::int32_t>(wom->height);
        }
        wom->texture = RenderTextureHandle_t{};
    }
    wom->slot = -1;
    wom->level = -1;
    // Comes last, after the result is handed over, because a withdraw waiting on this slot may let
    // the texture be destroyed as soon as it clears.
    change_state([](state_s& s) { s.current_slot = -1; });
}

// Holds m_wom throughout. Where it gives up, wom->texture stays empty and step_body delivers
// nothing. The mip levels are filled as in StreamTexture::load, but here a new texture has to be
// made by the main thread.
void stream_manager_c::read_work() {
    auto wom = m_wom.lock_write();
    qxe::TexPackReader& reader = *reader_;
    if (!reader.is_open()) return;
    std::int32_t level = wom->level;
    std::uint32_t index = 0;
    while (level >= 0 && !reader.find(wom->key + static_cast<std::uint32_t>(level), &index)) --level;
    if (level < 0) return;
    // The level actually read is what the texture will hold.
    wom->level = level;
    const std::uint32_t first_id = wom->key + static_cast<std::uint32_t>(level);
    stream_entry_copy_s entry;
    // The entry is copied out so that the reader (shared with the main
    // thread's synchronous loads) is free while this waits for a texture.
    if (!stream_read_entry(reader, index, entry)) return;
    wom->bytes = reader.entries()[index].size - 16;
    const qxe::TexPackLevelHeader_t header = stream_level_header(entry);
    if (header.width == 0 || header.height == 0 || header.levels == 0 || header.levels > 16 ||
        header.width > 8192 || header.height > 8192) {
        QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::reader_wom1", "texpack <%s>: entry %u has size %u x %u with %u levels",
                reader.path_text().c_str(), first_id, header.width, header.height, header.levels);
        return;
    }
    wom->width = header.width;
    wom->height = header.height;
    RenderTextureHandle_t texture = take_pooled(header.width, header.height, header.levels);
    if (texture.pHandle == nullptr) {
        bool refused = false;
        // There is room for one creation at a time. An open request or an uncollected texture
        // makes this read give up, so that neither is overwritten.
        change_state([&](state_s& s) {
            refused = s.create_request || s.created.pHandle != nullptr;
            if (refused) return;
            s.create_request = true;
            s.create_width = header.width;
            s.create_height = header.height;
            s.create_levels = header.levels;
        });
        if (refused) {
            QXE_LOG(zv::LOG_ERROR, u"stream_manager_c::reader_wom1", "bad streaming manager state");
            return;
        }
        // Until the main thread made it, or the read is aborted, paused or
        // the worker stopped (deactivation waits for this thread).
        platform::WaitOnClock(platform::INFINITE, [this] {
            std::lock_guard lock(state_lock_);
            return !state_.create_request || state_.abort_current || state_.pause_request || state_.stop_request;
        });
        std::unique_lock lock(state_lock_);
        texture = state_.created;
        state_.created = RenderTextureHandle_t{};
        // Still set means the main thread never served the request, so it is withdrawn here. If
        // the texture was made before an abort was noticed, it is filled and delivered as usual.
        const bool left = state_.create_request;
        state_.create_request = false;
        lock.unlock();
        // Left by abort, pause or stop: a texture made meanwhile goes to the
        // pool (only the main thread releases textures).
        if (left) pool_texture(texture);
    }
    if (texture.pHandle == nullptr) return;
    if (!stream_fill_level(texture.pHandle, 0, entry, reader, first_id)) {
        pool_texture(texture);
        return;
    }
    for (std::uint32_t k = 1; k < header.levels; ++k) {
        const std::uint32_t id = first_id + k;
        if (!reader.find(id, &index)) continue;
        stream_entry_copy_s next;
        if (!stream_read_entry(reader, index, next)) continue;
        wom->bytes += reader.entries()[index].size - 16;
        stream_fill_level(texture.pHandle, k, next, reader, id);
    }
    texture.size = wom->bytes;
    wom->texture = texture;
}

// ---- main-thread service and the pool -------------------------------------------------------

void stream_manager_c::create_requested_texture() {
    bool made = false;
    {
        std::lock_guard lock(state_lock_);
        if (!state_.create_request) return;
        if (_renderCreateTexture(state_.create_width, state_.create_height, state_.create_levels, 0,
                                 platform::D3DFMT_DXT1, platform::D3DPOOL_MANAGED, &state_.created.pHandle, __FILE__,
                                 "qxe::StreamManagerState::createTexture", __LINE__) != platform::D3D_OK)
            state_.created.pHandle = nullptr;
        // Cleared on failure too: the worker then wakes, finds a null handle and gives up instead
        // of waiting on. Request and result change under one lock, so it cannot see the one
        // without the other.
        state_.create_request = false;
        made = true;
    }
    if (made) platform::WakeClockWaiters();
}

void stream_manager_c::service() {
    create_requested_texture();
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    // A frame of 0.016 s ages the pool by 16 ms. The minimum of 1 keeps it ageing when the frame
    // time is zero or rounds down to it.
    age_pool(std::max<std::int32_t>(1, static_cast<std::int32_t>(dt * 1000.0)));
}

void stream_manager_c::age_pool(std::int32_t dt) {
    std::lock_guard lock(pool_lock_);
    for (std::size_t i = 0; i < pool_.size();) {
        pooled_s& p = pool_[i];
        p.ttl -= dt;
        if (p.ttl < 0 || p.texture.pHandle == nullptr) {
            stream_release(p.texture);
            // The last record fills the gap, which saves shifting the rest. The order of the pool
            // carries no meaning.
            p = pool_.back();
            pool_.pop_back();
            continue;  // the record moved into its place is looked at next
        }
        ++i;
    }
}

// Takes the texture over and empties the caller's handle, so it has one owner. Nothing is released
// here, which makes it usable from the worker. The size is read from the texture itself, so
// callers need not know it.
void stream_manager_c::pool_texture(RenderTextureHandle_t& texture) {
    if (texture.pHandle == nullptr) return;
    pooled_s record;
    platform::D3DSURFACE_DESC desc{};
    texture.pHandle->GetLevelDesc(0, &desc);
    record.texture = texture;
    record.width = desc.Width;
    record.height = desc.Height;
    record.levels = texture.pHandle->GetLevelCount();
    record.ttl = kPoolTtl;
    texture = RenderTextureHandle_t{};
    std::lock_guard lock(pool_lock_);
    pool_.push_back(record);
}

// Width, height and level count must all match; the format needs no test, since the textures made
// here are all DXT1. The texture still holds its old picture and byte count, so the caller must
// fill it and set its size.
RenderTextureHandle_t stream_manager_c::take_pooled(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
    std::lock_guard lock(pool_lock_);
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        if (pool_[i].width != width || pool_[i].height != height || pool_[i].levels != levels) continue;
        const RenderTextureHandle_t taken = pool_[i].texture;
        pool_[i] = pool_.back();
        pool_.pop_back();
        return taken;
    }
    return RenderTextureHandle_t{};
}

std::size_t stream_manager_c::pool_size() {
    std::lock_guard lock(pool_lock_);
    return pool_.size();
}

// Releases textures at once instead of letting them age, so it belongs on the main thread.
void stream_manager_c::release_pool() {
    std::lock_guard lock(pool_lock_);
    for (pooled_s& p : pool_) stream_release(p.texture);
    pool_.clear();
}
