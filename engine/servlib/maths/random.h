// Random values. The library keeps no random state of its own: every call
// takes the caller's 32-bit state, which is the seed that replays a session.
//
// The state advances as x := x * 1664525 + 1013904223 and is then mixed into
// the value the functions use.
//
// crt_random_c is the other generator of the system: the C runtime's rand()
// sequence (x := x * 214013 + 2531011, values (x >> 16) & 0x7FFF, 0..32767),
// which many engine parts draw from as one process-wide source
// (crt_random()). Its state can be seeded and read back so that runs replay.
#pragma once

#include <atomic>
#include <cstdint>

namespace servlib {

template <class C, class A>
class str_template_c;
struct str_heap_allocator_s;

// The mixing step applied to each new state before it is used (also the
// 32-bit integer hash of the seed derivations): x + ~(x << 16), ^ >> 5, * 9,
// ^ >> 13, + ~(<< 9), ^ >> 17, all 32-bit.
std::uint32_t mix_draw(std::uint32_t x);
// One draw: the state advances (state * 1664525 + 1013904223, stored back)
// and the mix of the new state is the result.
std::uint32_t mix_next(std::uint32_t* state);

// An integer in [0, n) (0 when n is 0); n may be up to 2^32.
std::uint32_t rand_below(std::uint32_t* state, std::uint64_t n);
// A float in [min, max).
float rand_range_f(std::uint32_t* state, float min, float max);
// A float chosen by a value pattern:
//   "a,b,c"   one of the pieces (each itself a pattern, default 0);
//   "a:b"     rand_range_f(a, b);
//   "a:s:b"   a + k * s with k = rand_below((b - a) / s truncated): b itself is
//             never produced (step default 1);
//   "v"       the value; an empty or unreadable pattern gives the default.
float random_float_from_spec(std::uint32_t* state, const str_template_c<char, str_heap_allocator_s>& spec,
                             float default_value);

// Steps are atomic: the engine's timer dispatch runs ticks that draw from the
// process-wide generator (the sound arrays, the particles) on several threads
// at once, and a draw must neither be lost nor repeated.
class crt_random_c {
public:
    static constexpr int max_value = 32767;

    explicit crt_random_c(std::uint32_t seed = 0) : state_(seed) {}
    void seed(std::uint32_t seed) { ref().store(seed, std::memory_order_relaxed); }
    std::uint32_t state() const {
        return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(state_)).load(std::memory_order_relaxed);
    }
    // The next value, 0..32767.
    int next() {
        std::atomic_ref<std::uint32_t> s = ref();
        std::uint32_t old = s.load(std::memory_order_relaxed);
        std::uint32_t fresh;
        do {
            fresh = old * 214013u + 2531011u;
        } while (!s.compare_exchange_weak(old, fresh, std::memory_order_relaxed));
        return static_cast<int>((fresh >> 16) & 0x7FFFu);
    }

private:
    std::atomic_ref<std::uint32_t> ref() { return std::atomic_ref<std::uint32_t>(state_); }

    alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t state_;
};

// The process-wide generator (state 0 at start, as the C runtime's).
crt_random_c& crt_random();

// lo when lo equals hi, else lo + (one draw of crt_random()) % (hi - lo),
// the remainder taking the sign of the draw (never negative).
inline int random_int_in_range(int lo, int hi) {
    if (lo == hi) return lo;
    return lo + crt_random().next() % (hi - lo);
}

}  // namespace servlib
