// Compiled into every module of a build for old glibc only (old_glibc.cmake beside it). The static
// libstdc++ was built against a newer glibc and refers to three symbols an old glibc lacks; these
// hidden definitions take their place inside the module.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {

// Read by libstdc++ to skip atomic reference counts in a process that never started a thread.
// Zero is always correct: the counts stay atomic.
[[gnu::visibility("hidden")]] char __libc_single_threaded = 0;

// Sources of std::random_device, which codtok never constructs.
[[gnu::visibility("hidden")]] int getentropy(void *, std::size_t) {
    errno = ENOSYS;
    return -1;
}

[[gnu::visibility("hidden")]] std::uint32_t arc4random() { std::abort(); }

} // extern "C"
