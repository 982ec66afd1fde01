// The Arrow C data interface: the three structs by which Arrow libraries hand each other arrays
// without copying, as the Arrow format defines them. This header is the whole of what the module
// knows of Arrow; it links against no Arrow library.
#pragma once

#include <cstdint>
#include <cstring>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

// A type: `format` names it ("u" string, "U" large_string, "vu" string_view, "+L" large_list...),
// its children describe nested types. Whoever holds it calls release once, then it is inert.
struct ArrowSchema {
    const char *format;
    const char *name;
    const char *metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema **children;
    struct ArrowSchema *dictionary;
    void (*release)(struct ArrowSchema *);
    void *private_data;
};

// The data of an array: `length` rows from row `offset` of the buffers, whose number and meaning
// the type decides (validity bitmap first, which may be null when null_count is 0).
struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void **buffers;
    struct ArrowArray **children;
    struct ArrowArray *dictionary;
    void (*release)(struct ArrowArray *);
    void *private_data;
};

#endif // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// A sequence of arrays of one type. get_next gives an array whose release is null at the end.
// The callbacks return 0 or an errno value, with get_last_error's message.
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream *, struct ArrowSchema *out);
    int (*get_next)(struct ArrowArrayStream *, struct ArrowArray *out);
    const char *(*get_last_error)(struct ArrowArrayStream *);
    void (*release)(struct ArrowArrayStream *);
    void *private_data;
};

#endif // ARROW_C_STREAM_INTERFACE
}

namespace codtok::batch {

// A string_view or binary_view element: 16 bytes. Up to 12 bytes live inline after the length;
// a longer one keeps its first 4 bytes there as a prefix, then the index of its data buffer and
// its offset in it (both int32, little-endian as every platform the module builds for).
struct arrow_view {
    std::int32_t length;
    std::uint8_t inline_data[12];
};
static_assert(sizeof(arrow_view) == 16);
inline constexpr std::int32_t view_inline_max = 12;

inline std::int32_t view_buffer_index(const arrow_view &view) {
    std::int32_t index;
    std::memcpy(&index, view.inline_data + 4, 4);
    return index;
}
inline std::int32_t view_offset(const arrow_view &view) {
    std::int32_t offset;
    std::memcpy(&offset, view.inline_data + 8, 4);
    return offset;
}

} // namespace codtok::batch
