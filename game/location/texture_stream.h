// Landscape texture streaming. Each tile's DXT1 texture (qxe::StreamTexture)
// is loaded from the location's texture pack (texture_pack.h) at the level
// the render quality allows when it is made; afterwards, when the terrain
// asks for a finer (or coarser) level at a bind, stream_manager_c queues a
// request that its worker thread serves: it reads the levels into a texture
// from the pool, or one the main thread creates on request in service, and
// hands it back as the texture's pending texture, which the next bind swaps
// in. Textures put aside wait in a pool for reuse at exactly the same size
// and level count for 10 s of frame time.
//
// Threads: the main thread binds, requests, serves creation and ages the
// pool; the worker steps every 500 ms of the one clock (platform/win's
// clock wait, so tests drive it with the virtual clock). Locks, in order:
// the protected block (m_prot), the work item (m_wom), the state block; the
// pool's lock is taken last and holds nothing else. Only the main thread
// creates textures; the worker only fills levels of managed textures.
// Every wait blocks on a condition (no spinning).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/memory/multivar.h"

class location_landscape_c;

// The level the terrain asks of a tile texture of that detail ("tsc"):
// max(0, q - 2 * detail) with q the landscape's texture quality; a detail
// above 10 asks level 0.
std::int32_t stream_tile_request_level(std::int32_t detail);
class stream_manager_c;

namespace qxe {

class TexPackReader;

class StreamTexture final : public RenderTextureObject_c {
public:
    StreamTexture(stream_manager_c* manager, std::uint32_t key);
    ~StreamTexture() override;

    // Device loss: nothing for a managed texture unless forced; otherwise
    // the pool emptied, the texture withdrawn from the worker and its
    // textures released. (Named release elsewhere; here the render object's
    // release, which deletes, keeps that name.)
    void release_textures(bool force);
    // After a reset: a synchronous load when there is no current texture.
    void restore();
    void deviceLost(bool all) override { release_textures(all); }
    void deviceReset() override { restore(); }
    void SetTexture(std::int32_t stage) override { bind(stage); }

    // Synchronous load at max(quality, 0), falling back to coarser ids;
    // without force a texture already loaded stays, with force one at that
    // level or finer stays.
    void load(bool force);
    // Sets the current texture on the stage when it changed or the stage
    // holds another one, then files the terrain's request (the core's
    // stream level and priority).
    void bind(std::int32_t stage);

    std::uint32_t key() const { return key_; }
    // The landscape finds the tile's texture entry by it.
    std::uint32_t GetKey() const override { return key_; }
    std::int32_t current_level() const { return current_level_; }
    std::int32_t pending_level() const { return pending_level_; }
    std::int32_t slot() const { return slot_; }
    platform::IDirect3DTexture9* current() const { return current_.pHandle; }
    platform::IDirect3DTexture9* pending() const { return pending_.pHandle; }
    stream_manager_c* manager() const { return manager_; }

private:
    friend class ::stream_manager_c;
    void swap_in_pending();

    std::uint32_t key_;
    StreamTexture* prev_ = nullptr;
    StreamTexture* next_ = nullptr;
    stream_manager_c* manager_;
    std::int32_t current_level_ = -1;
    std::int32_t slot_ = -1;
    RenderTextureHandle_t current_;
    RenderTextureHandle_t pending_;
    std::int32_t pending_level_ = -1;
    bool rebind_ = false;
};

}  // namespace qxe

// One queued or idle request: one per texture.
struct stream_request_s {
    stream_request_s* next = nullptr;
    stream_request_s* prev = nullptr;
    qxe::StreamTexture* texture = nullptr;  // null once the texture is gone
    std::int32_t level = -1;                // -1: not queued
    std::int32_t ttl = 0;                   // ms
    float priority = 0.0f;
};

class stream_manager_c {
public:
    static constexpr std::int32_t kRequestTtl = 4000;
    static constexpr std::int32_t kPoolTtl = 10000;
    static constexpr std::uint32_t kStepPauseMs = 500;

    struct protected_s {
        std::vector<std::unique_ptr<stream_request_s>> slots;
        stream_request_s* head = nullptr;
        stream_request_s* tail = nullptr;
        std::uint32_t last_step = 0;
    };
    struct work_on_mip_s {
        RenderTextureHandle_t texture;
        std::int32_t slot = -1;
        std::int32_t level = -1;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t bytes = 0;
        std::uint32_t key = 0;
    };
    struct pooled_s {
        RenderTextureHandle_t texture;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t levels = 0;
        std::int32_t ttl = 0;
    };
    // The state block; every field read or written under its lock.
    struct state_s {
        bool shutting_down = false;
        bool enabled = false;
        bool running = false;
        bool paused = false;
        bool pause_request = false;
        bool stop_request = false;
        bool create_request = false;
        RenderTextureHandle_t created;
        std::uint32_t create_width = 0;
        std::uint32_t create_height = 0;
        std::uint32_t create_levels = 0;
        bool abort_current = false;
        std::int32_t current_slot = -1;
        std::uint32_t steps = 0;  // worker steps completed (what waiters watch)
    };

    explicit stream_manager_c(location_landscape_c* landscape);
    ~stream_manager_c();
    stream_manager_c(const stream_manager_c&) = delete;
    stream_manager_c& operator=(const stream_manager_c&) = delete;

    // Opens the pack ("cannot open stream : <path>" on failure). A running
    // worker is paused around the change and resumed after it.
    bool setTextureStream(const char16_t* path);
    qxe::TexPackReader& reader() { return *reader_; }
    location_landscape_c* landscape() const { return landscape_; }

    // Start and stop the worker thread ("thread already working", "thread
    // in breaking state", "thread already stopped" in the wrong state).
    void activate();
    void deactivate();
    void pause();
    void resume();
    // Until the worker is paused or stopped.
    void wait_paused();

    // A texture and its request entry; loaded synchronously.
    qxe::StreamTexture* create_texture(std::uint32_t key);
    // The main thread's frame step: the worker's creation request, then
    // the pool aged by the frame time (at least 1 ms).
    void service();
    // One worker step (the thread's body; tests call it on their thread):
    // ages the requests, selects the head's work, reads it, hands it over.
    void step();

    void keep_alive(qxe::StreamTexture* texture);
    void request(qxe::StreamTexture* texture, std::int32_t level, float priority);

    // The pool: a texture put aside with its level-0 size and level count,
    // and the first one of exactly those values taken out (null handle
    // when none).
    void pool_texture(RenderTextureHandle_t& texture);
    RenderTextureHandle_t take_pooled(std::uint32_t width, std::uint32_t height, std::uint32_t levels);
    std::size_t pool_size();
    void release_pool();

    // Snapshots for tests and the debug console.
    state_s state();
    std::vector<std::int32_t> queued_slots();
    stream_request_s request_of(std::int32_t slot);

private:
    friend class qxe::StreamTexture;
    template <class F>
    void change_state(F&& change);
    void enqueue(protected_s& prot, stream_request_s* entry, qxe::StreamTexture* texture, std::int32_t level,
                 float priority);
    void unlink(protected_s& prot, stream_request_s* entry);
    void step_body();
    void read_work();
    void thread_main();
    // Aborts the worker's read of this texture and waits until it let go.
    void withdraw(qxe::StreamTexture* texture);
    void forget_texture(qxe::StreamTexture* texture);
    void create_requested_texture();
    void age_pool(std::int32_t dt);
    bool state_flag(bool state_s::*flag);

    qxe::StreamTexture* textures_ = nullptr;
    location_landscape_c* landscape_;
    std::unique_ptr<qxe::TexPackReader> reader_;
    servlib::multivar_T<protected_s> m_prot{"stream_manager_c::m_prot"};
    servlib::multivar_T<work_on_mip_s> m_wom{"stream_manager_c::m_wom"};
    std::mutex pool_lock_;  // "TextureStreamManager::_semaTextureList"
    std::vector<pooled_s> pool_;
    std::mutex state_lock_;  // "StreamManagerState::sema"
    state_s state_;
    std::thread worker_;
};
