// Large result buffers kept for reuse. A column of a million rows gives results of tens of
// megabytes, and the system hands such sizes out as fresh pages, which it zeroes and faults in on
// first touch: for k-mer ids that costs more than the ids themselves. A buffer of `large_buffer`
// bytes or more that a result releases is therefore kept here, up to `kept_bytes_max` in all, and
// the next allocation it fits takes it, warm, instead of asking for fresh pages: what pyarrow's
// own memory pool does for its kernels' results. The buffers themselves still come from
// PyMem_RawMalloc and go back through PyMem_RawFree. Callable without the interpreter lock, from
// any thread.
#pragma once

#include <cstddef>

namespace codtok::batch::buffer_cache {

// The smallest buffer kept.
inline constexpr std::size_t large_buffer = std::size_t{1} << 20;
// The most memory kept between calls, and in how many buffers.
inline constexpr std::size_t kept_bytes_max = std::size_t{256} << 20;
inline constexpr std::size_t kept_buffers_max = 16;

// A kept buffer of at least `size` bytes and not much more, and its capacity; or none. The caller
// owns it. Where a batch loop's results vary a little in size, a request beyond every kept buffer
// gets fresh memory, and that buffer, once released, serves the next ones.
struct taken {
    void *p = nullptr;
    std::size_t capacity = 0;
};
taken take(std::size_t size);

// Keeps p (capacity bytes, from PyMem_RawMalloc) for a later take, or frees it, evicting the
// oldest kept buffers to make room.
void give_back(void *p, std::size_t capacity);

// Frees everything kept and keeps nothing from then on: at interpreter exit, while PyMem_RawFree
// is still the allocator that gave the buffers.
void close();

} // namespace codtok::batch::buffer_cache
