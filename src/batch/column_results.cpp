#include "batch/column_results.hpp"

#include <limits>
#include <new>

#include "batch/buffer_cache.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace codtok::batch {

namespace {

// Results of millions of rows are tens of megabytes of fresh pages, and faulting them in 4 KiB at
// a time costs as much as filling them. Where Linux gives transparent huge pages on request
// (enabled = madvise, the usual setting), ask for them over the whole 2 MiB pages inside a large
// buffer, as NumPy does for its arrays. Only advice: on failure the pages stay small.
void advise_huge_pages([[maybe_unused]] void *p, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (size < 2 * huge) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(huge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

} // namespace

void raw_free::operator()(std::uint8_t *p) const { buffer_cache::give_back(p, capacity); }

raw_buffer allocate(std::int64_t bytes, bool zeroed) {
    if (bytes < 0 || static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max() / 2) {
        throw std::bad_alloc();
    }
    const auto size = static_cast<std::size_t>(bytes);
    if (const buffer_cache::taken kept = buffer_cache::take(size); kept.p != nullptr) {
        if (zeroed) {
            std::memset(kept.p, 0, size);
        }
        return raw_buffer(static_cast<std::uint8_t *>(kept.p), raw_free{kept.capacity});
    }
    void *p = zeroed ? PyMem_RawCalloc(size == 0 ? 1 : size, 1) : PyMem_RawMalloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    advise_huge_pages(p, size);
    return raw_buffer(static_cast<std::uint8_t *>(p), raw_free{size});
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    if (b > std::numeric_limits<std::int64_t>::max() - a) {
        throw std::bad_alloc();
    }
    return a + b;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) {
        throw std::bad_alloc();
    }
    return a * b;
}

values_builder::values_builder(bool views, std::int64_t n)
    : views_(views), n_(n), index_(views ? allocate(checked_mul(n, 16), true) : allocate(checked_mul(n + 1, 8))) {
    if (views_) {
        sizes_.push_back(0);
    } else {
        offsets()[0] = 0;
    }
}

void values_builder::set_length(std::int64_t i, std::int64_t length) {
    if (!views_) {
        offsets()[i + 1] = checked_add(offsets()[i], length);
        return;
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    if (length > largest) {
        throw std::bad_alloc(); // a view's length is an int32
    }
    arrow_view &view = views()[i];
    view.length = static_cast<std::int32_t>(length);
    if (length <= view_inline_max) {
        return;
    }
    if (sizes_.back() > largest - length) {
        sizes_.push_back(0);
    }
    const auto index = static_cast<std::int32_t>(sizes_.size() - 1);
    const auto offset = static_cast<std::int32_t>(sizes_.back());
    std::memcpy(view.inline_data + 4, &index, 4);
    std::memcpy(view.inline_data + 8, &offset, 4);
    sizes_.back() += length;
}

void values_builder::allocate_data() {
    if (!views_) {
        data_.push_back(allocate(offsets()[n_]));
        return;
    }
    data_.reserve(sizes_.size());
    for (std::int64_t size : sizes_) {
        data_.push_back(allocate(size));
    }
}

result_array values_builder::finish(const char *format, validity_builder *validity) {
    result_array result;
    result.format = format;
    result.length = n_;
    result.null_count = validity != nullptr ? validity->nulls() : 0;
    result.buffers.reserve(3 + data_.size());
    result.buffers.push_back(validity != nullptr ? validity->take() : raw_buffer());
    result.buffers.push_back(std::move(index_));
    for (raw_buffer &data : data_) {
        result.buffers.push_back(std::move(data));
    }
    if (views_) {
        raw_buffer sizes = allocate(checked_mul(static_cast<std::int64_t>(sizes_.size()), 8));
        std::memcpy(sizes.get(), sizes_.data(), sizes_.size() * 8);
        result.buffers.push_back(std::move(sizes));
    }
    return result;
}

namespace {

// --- export ---------------------------------------------------------------------------------

// An exported array's private data: the result itself, which owns the buffers, the pointers
// Arrow reads, and the exported child.
struct array_holder {
    result_array result;
    std::vector<const void *> pointers;
    ArrowArray child{};
    ArrowArray *children[1] = {&child};
    ~array_holder() {
        if (child.release != nullptr) {
            child.release(&child);
        }
    }
};

void release_array(ArrowArray *array) {
    delete static_cast<array_holder *>(array->private_data);
    array->release = nullptr;
}

void export_array(result_array &&result, ArrowArray *out) {
    auto holder = std::make_unique<array_holder>();
    holder->result = std::move(result);
    const result_array &r = holder->result;
    holder->pointers.reserve(r.buffers.size());
    for (const raw_buffer &buffer : r.buffers) {
        holder->pointers.push_back(buffer.get());
    }
    if (r.child) {
        export_array(std::move(*holder->result.child), &holder->child);
    }
    *out = ArrowArray{r.length,
                      r.null_count,
                      0,
                      static_cast<std::int64_t>(r.buffers.size()),
                      r.child ? 1 : 0,
                      holder->pointers.data(),
                      r.child ? holder->children : nullptr,
                      nullptr,
                      release_array,
                      holder.get()};
    holder.release();
}

struct schema_holder {
    ArrowSchema child{};
    ArrowSchema *children[1] = {&child};
    ~schema_holder() {
        if (child.release != nullptr) {
            child.release(&child);
        }
    }
};

void release_schema(ArrowSchema *schema) {
    delete static_cast<schema_holder *>(schema->private_data);
    schema->release = nullptr;
}

void export_schema(const result_array &result, ArrowSchema *out, const char *name) {
    auto holder = std::make_unique<schema_holder>();
    if (result.child) {
        export_schema(*result.child, &holder->child, "item");
    }
    *out = ArrowSchema{result.format,
                       name,
                       nullptr,
                       ARROW_FLAG_NULLABLE,
                       result.child ? 1 : 0,
                       result.child ? holder->children : nullptr,
                       nullptr,
                       release_schema,
                       holder.get()};
    holder.release();
}

// A capsule holding an exported struct: it releases the struct unless pyarrow moved it out.
template <typename Struct> void capsule_destructor(PyObject *capsule) {
    const char *name = PyCapsule_GetName(capsule);
    auto *s = static_cast<Struct *>(PyCapsule_GetPointer(capsule, name));
    if (s->release != nullptr) {
        s->release(s);
    }
    delete s;
}

template <typename Struct, typename Export>
py::capsule make_capsule(const char *name, Export &&fill) {
    auto s = std::make_unique<Struct>();
    s->release = nullptr;
    fill(s.get());
    PyObject *capsule = PyCapsule_New(s.get(), name, capsule_destructor<Struct>);
    if (capsule == nullptr) {
        s->release(s.get());
        throw py::error_already_set();
    }
    s.release();
    return py::reinterpret_steal<py::capsule>(capsule);
}

py::object import_once(const char *name) {
    try {
        return py::module_::import(name);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) {
            throw;
        }
        py::raise_from(e, PyExc_ModuleNotFoundError,
                       (std::string("codtok_batch needs ") + name + ": pip install 'codtok[arrow]'").c_str());
        throw py::error_already_set();
    }
}

} // namespace

// The module, imported once and kept for the life of the process: the reference is deliberately
// never released, as releasing it after the interpreter finalized would crash. Plain statics read
// and written with the lock held (pybind11's gil_safe_call_once_and_store frees its storage and
// then writes to it when the interpreter's state dict cannot grow). Two threads that both find it
// missing import the same module, and one reference more is kept.
namespace {
py::object import_kept(PyObject *&kept, const char *name) {
    if (kept == nullptr) {
        kept = import_once(name).release().ptr();
    }
    return py::reinterpret_borrow<py::object>(kept);
}
} // namespace

py::object pyarrow() {
    static PyObject *kept = nullptr;
    return import_kept(kept, "pyarrow");
}

py::object numpy() {
    static PyObject *kept = nullptr;
    return import_kept(kept, "numpy");
}

py::object to_pyarrow(result_array &&result) {
    py::capsule schema =
        make_capsule<ArrowSchema>("arrow_schema", [&](ArrowSchema *s) { export_schema(result, s, ""); });
    py::capsule array =
        make_capsule<ArrowArray>("arrow_array", [&](ArrowArray *a) { export_array(std::move(result), a); });
    return call_python(pyarrow().attr("Array").attr("_import_from_c_capsule"), schema, array);
}

py::object pyarrow_type(const result_array &result) {
    py::capsule schema =
        make_capsule<ArrowSchema>("arrow_schema", [&](ArrowSchema *s) { export_schema(result, s, ""); });
    return call_python(pyarrow().attr("DataType").attr("_import_from_c_capsule"), schema);
}

} // namespace codtok::batch
