#include "batch/buffer_cache.hpp"

#include <array>
#include <mutex>
#include <new>

#include "binding/python.hpp"

namespace codtok::batch::buffer_cache {

namespace {

struct kept_buffer {
    void *p = nullptr;
    std::size_t capacity = 0;
};

// Oldest first. A fixed array: keeping a buffer never allocates.
struct kept_buffers {
    std::mutex lock;
    std::array<kept_buffer, kept_buffers_max> buffers{};
    std::size_t count = 0;
    std::size_t bytes = 0;
    bool closed = false;

    kept_buffer remove(std::size_t i) {
        const kept_buffer b = buffers[i];
        for (std::size_t j = i + 1; j < count; ++j) {
            buffers[j - 1] = buffers[j];
        }
        --count;
        bytes -= b.capacity;
        return b;
    }
};

// Never destroyed, as a result may be released during the process's exit, after static
// destructors; and made in static storage, as making it must not fail.
kept_buffers &kept() {
    alignas(kept_buffers) static unsigned char storage[sizeof(kept_buffers)];
    static kept_buffers *const all = new (storage) kept_buffers;
    return *all;
}

} // namespace

taken take(std::size_t size) {
    if (size < large_buffer) {
        return {};
    }
    kept_buffers &k = kept();
    const std::lock_guard<std::mutex> hold(k.lock);
    // The smallest that fits, and at most a quarter larger: a small result does not pin a large
    // buffer while a later large one asks for fresh pages.
    std::size_t best = k.count;
    for (std::size_t i = 0; i < k.count; ++i) {
        const std::size_t c = k.buffers[i].capacity;
        if (c >= size && c - size <= size / 4 && (best == k.count || c < k.buffers[best].capacity)) {
            best = i;
        }
    }
    if (best == k.count) {
        return {};
    }
    const kept_buffer b = k.remove(best);
    return {b.p, b.capacity};
}

void give_back(void *p, std::size_t capacity) {
    std::array<void *, kept_buffers_max> evicted{};
    std::size_t evictions = 0;
    bool keep = false;
    if (capacity >= large_buffer && capacity <= kept_bytes_max) {
        kept_buffers &k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        keep = !k.closed;
        while (keep && (k.count == kept_buffers_max || k.bytes + capacity > kept_bytes_max)) {
            evicted[evictions++] = k.remove(0).p;
        }
        if (keep) {
            k.buffers[k.count++] = {p, capacity};
            k.bytes += capacity;
        }
    }
    // Freed outside the lock: giving pages back to the system takes a while.
    for (std::size_t i = 0; i < evictions; ++i) {
        PyMem_RawFree(evicted[i]);
    }
    if (!keep) {
        PyMem_RawFree(p);
    }
}

void close() {
    kept_buffers &k = kept();
    std::array<void *, kept_buffers_max> all{};
    std::size_t n = 0;
    {
        const std::lock_guard<std::mutex> hold(k.lock);
        k.closed = true;
        while (k.count > 0) {
            all[n++] = k.remove(0).p;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        PyMem_RawFree(all[i]);
    }
}

} // namespace codtok::batch::buffer_cache
