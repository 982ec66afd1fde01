// The byte kernels against plain reference loops, without Python: every length up to a few hundred
// bytes, every byte value, and an odd byte at every position around each block edge of the vector
// loops. Every loop of every kernel family that this CPU runs is tested, one after another in one
// run, each as if it were the CPU's best; every input ends against a page that cannot be read, and
// every output of every input both begins (in one call) and ends (in the next) against one, so a
// read or write one byte outside crashes the run, which names the page. Built for each CPU and
// toolchain by scripts/kernel_tests.py; scripts/kernel_tests_self_test.py builds it with faults
// planted (harness_faults.hpp) and requires each to fail the run.
//
// Usage: kernel_tests [--expect codon=LOOP,reduce=LOOP,standard=LOOP,kmer=LOOP] [--choice-only] [--skip-plain] [--bench]
// It prints the loop each family chooses here; --expect (any of the four pairs) fails the run
// when a family chooses another; --choice-only stops after that, for the builds that only show
// what they choose; --skip-plain tests the vector loops alone, for the sanitizers' builds (slow,
// and run beside a build that tests the plain loops); --bench only times the AVX-512 loops against
// the AVX2 loops of the same binary and a memcpy (where the CPU runs them; else it says why not).
//
// The references use only the readable definitions (the nucleotide letters, codon_table,
// standard_letters, reduced_alphabet, a k-mer alphabet's letters), never a derived table.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(CODTOK_HARNESS_FAULT)
// The self-test's faults, before the kernels: their entries replace the kernels' own.
#define CODTOK_KERNEL_TESTS 1
#include "harness_faults.hpp"
#endif
#include "residue/residue_kernels.hpp"
#include "simd/chosen_loops.hpp"
#include "simd/dispatch.hpp"
#include "tokenize/kmer_kernels.hpp"
#include "tokenize/tokenize_kernels.hpp"
#include "translate/translate_kernels.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#define CODTOK_TEST_MMAP 1
#endif
#if defined(CODTOK_HARNESS_FAULT) && !defined(CODTOK_TEST_MMAP)
#error "the self-test's faults are counted on guard pages that mmap gives"
#endif

namespace {

namespace simd = codtok::simd;

using bytes = std::vector<std::uint8_t>;
using byte_span = std::span<const std::uint8_t>;

long passed = 0;
long failed = 0;

void check(bool ok, const char *what, const bytes &input, std::size_t detail = 0) {
    if (ok) {
        ++passed;
        return;
    }
    if (++failed <= 20) {
        std::printf("FAIL %s: length %zu, detail %zu, bytes:", what, input.size(), detail);
        for (std::uint8_t b : input) {
            std::printf(" %02x", b);
        }
        std::printf("\n");
    }
}

// --- references ---------------------------------------------------------------------------

// The code of each byte: its place in the nucleotide letters, looked up once per byte value.
const std::vector<int> codes = [] {
    std::vector<int> table(256);
    for (int byte = 0; byte < 256; ++byte) {
        const std::size_t at = codtok::nucleotide_letters.find(static_cast<char>(byte));
        table[byte] = at == std::string_view::npos ? -1 : static_cast<int>(at);
    }
    return table;
}();

int code_of(std::uint8_t byte) { return codes[byte]; }

char codon_reference(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int x = code_of(a), y = code_of(b), z = code_of(c);
    return x < 0 || y < 0 || z < 0 ? 'X' : codtok::codon_table[static_cast<std::size_t>(16 * x + 4 * y + z)];
}

std::string linear_reference(const bytes &in) {
    std::string out;
    out.reserve(in.size() / 3 + 1);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        out += codon_reference(in[i], in[i + 1], in[i + 2]);
    }
    if (i < in.size()) {
        out += '_';
    }
    return out;
}

// The virtual sequence: the input with 3 - r filler bytes at the gap, read in frame throughout.
std::string bidi_reference(const bytes &in) {
    const std::size_t n = in.size();
    const std::size_t r = n % 3;
    if (r == 0) {
        return linear_reference(in);
    }
    const std::size_t g = std::min<std::size_t>(4, n / 3 / 2);
    std::string out;
    out.reserve(n / 3 + 1);
    for (std::size_t i = 0; i < g; ++i) {
        out += codon_reference(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
    }
    out += '_';
    for (std::size_t i = 3 * g + r; i + 3 <= n; i += 3) {
        out += codon_reference(in[i], in[i + 1], in[i + 2]);
    }
    return out;
}

bool standard_reference(std::uint8_t byte) {
    return codtok::standard_letters.find(static_cast<char>(byte)) != std::string_view::npos;
}

// --- guarded buffers ----------------------------------------------------------------------

// Writable bytes between two pages that allow no access, mapped once: an input is copied to its
// end, each output placed at its start and at its end, so one byte read or written outside them
// crashes the run, emulated or not, sanitizer or not, and the crash names the page. Where no pages
// can be had, guard bytes stand in, which catch writes only, when checked.
class guarded_region {
  public:
    explicit guarded_region(std::size_t capacity) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#elif defined(CODTOK_TEST_MMAP)
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
        size_ = (capacity + page_ - 1) / page_ * page_;
        const std::size_t total = size_ + 2 * page_;
#if defined(_WIN32)
        auto *base =
            static_cast<std::uint8_t *>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base == nullptr || !VirtualProtect(base, page_, PAGE_NOACCESS, &old) ||
            !VirtualProtect(base + page_ + size_, page_, PAGE_NOACCESS, &old)) {
            std::fprintf(stderr, "error: no guarded region of %zu bytes\n", total);
            std::exit(2);
        }
#elif defined(CODTOK_TEST_MMAP)
        void *mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto *base = static_cast<std::uint8_t *>(mapped);
        if (mapped == MAP_FAILED || mprotect(base, page_, PROT_NONE) != 0 ||
            mprotect(base + page_ + size_, page_, PROT_NONE) != 0) {
            std::fprintf(stderr, "error: no guarded region of %zu bytes\n", total);
            std::exit(2);
        }
#else
        fallback_.assign(total, guard_byte);
        auto *base = fallback_.data();
#endif
        data_ = base + page_;
    }
    guarded_region(const guarded_region &) = delete;
    guarded_region &operator=(const guarded_region &) = delete;

    // n bytes that end where the region does, or begin where it begins.
    std::uint8_t *at_end(std::size_t n) { return data_ + size_ - n; }
    std::uint8_t *at_start() { return data_; }
    // Whether an address lies in the guard page before the region (-1), after it (1), or neither.
    int guard_side(std::uintptr_t at) const {
        const auto begin = reinterpret_cast<std::uintptr_t>(data_);
        if (at < begin && at >= begin - page_) {
            return -1;
        }
        return at >= begin + size_ && at < begin + size_ + page_ ? 1 : 0;
    }
    // Whether an address lies in the region or one of its guard pages.
    bool holds(std::uintptr_t at) const {
        const auto begin = reinterpret_cast<std::uintptr_t>(data_);
        return at >= begin - page_ && at < begin + size_ + page_;
    }
    // The guard bytes are whole, where they stand in for pages (pages need no check).
    bool guards_intact() const {
#if defined(_WIN32) || defined(CODTOK_TEST_MMAP)
        return true;
#else
        return std::all_of(fallback_.begin(), fallback_.begin() + page_, [](auto b) { return b == guard_byte; }) &&
               std::all_of(fallback_.end() - page_, fallback_.end(), [](auto b) { return b == guard_byte; });
#endif
    }

  private:
    std::size_t page_ = 64;
    std::size_t size_ = 0;
    std::uint8_t *data_ = nullptr;
#if !defined(_WIN32) && !defined(CODTOK_TEST_MMAP)
    static constexpr std::uint8_t guard_byte = 0xEE;
    std::vector<std::uint8_t> fallback_;
#endif
};

// Larger than any input or output of the checks.
constexpr std::size_t region_bytes = 4096;
guarded_region input_region(region_bytes);
guarded_region output_region(region_bytes);

// What the checks are testing now, for the report of a fault: the family, and the input and
// output placed last (their first byte and size).
const char *tested_family = "no family";
simd::loop tested_loop = simd::loop::plain;
std::uintptr_t input_at = 0, output_at = 0;
std::size_t input_size = 0, output_size = 0;

#if defined(CODTOK_HARNESS_FAULT)
void input_done();
#endif

// The input's bytes, copied to end against the guard page.
byte_span guarded_input(const bytes &in) {
#if defined(CODTOK_HARNESS_FAULT)
    input_done();
#endif
    std::uint8_t *at = input_region.at_end(in.size());
    std::copy(in.begin(), in.end(), at);
    input_at = reinterpret_cast<std::uintptr_t>(at);
    input_size = in.size();
    return {at, in.size()};
}

// Where an output goes: each check of an input places its outputs at both ends of their region.
constexpr bool output_ends[] = {false, true};

// n bytes of output for the input placed last, against the guard page after them (at_end) or
// before them, filled with a byte no kernel writes, so a byte left unwritten shows.
char *guarded_output(std::size_t n, bool at_end) {
    std::uint8_t *at = at_end ? output_region.at_end(n) : output_region.at_start();
    std::fill(at, at + n, std::uint8_t{0xEE});
    output_at = reinterpret_cast<std::uintptr_t>(at);
    output_size = n;
    return reinterpret_cast<char *>(at);
}

// --- a fault on a guard page, named -------------------------------------------------------

// Async-signal-safe output: text and decimal numbers, straight to the standard output.
void say(const char *text) {
    const std::size_t n = std::strlen(text);
#if defined(CODTOK_TEST_MMAP)
    [[maybe_unused]] const auto written = write(1, text, n);
#else
    std::fwrite(text, 1, n, stdout);
#endif
}
void say(std::size_t number) {
    char digits[24];
    char *at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    say(at);
}

// The guard page an address lies in ("" when none), by the region and side.
const char *guard_page_of(std::uintptr_t at) {
    switch (input_region.guard_side(at)) {
    case -1:
        return "the guard page before the input";
    case 1:
        return "the guard page after the input";
    }
    switch (output_region.guard_side(at)) {
    case -1:
        return "the guard page before the output";
    case 1:
        return "the guard page after the output";
    }
    return "";
}

// One line for a fault: the page, and what was being tested.
void report_fault(std::uintptr_t at) {
    const char *page = guard_page_of(at);
    say("FAULT: an access to ");
    say(*page != '\0' ? page : "an address outside the guarded regions");
    say(", testing ");
    say(tested_family);
    say(", ");
    say(simd::loop_name(tested_loop).data());
    say(", on an input of ");
    say(input_size);
    say(" bytes\n");
}

#if defined(CODTOK_HARNESS_FAULT)
void skip_if_planted(std::uintptr_t at);
#endif

#if defined(CODTOK_TEST_MMAP)
void on_fault(int number, siginfo_t *info, void *) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(CODTOK_HARNESS_FAULT)
    skip_if_planted(at);
#endif
    report_fault(at);
    // Once more with the default action: the run ends of this signal, as it would have.
    signal(number, SIG_DFL);
}

void name_faults() {
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
#if defined(CODTOK_HARNESS_FAULT)
    // The handler leaves by a jump; the next fault must not find its signal blocked.
    action.sa_flags |= SA_NODEFER;
#endif
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}
#elif defined(_WIN32)
LONG CALLBACK on_fault(EXCEPTION_POINTERS *exception) {
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        report_fault(static_cast<std::uintptr_t>(record->ExceptionInformation[1]));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void name_faults() { AddVectoredExceptionHandler(1, on_fault); }
#else
void name_faults() {}
#endif

#if defined(CODTOK_HARNESS_FAULT)
// --- the self-test's fault: where its accesses land -----------------------------------------
// Each faulty access that a guard page stops is named (the first few), counted, and skipped (the
// handler jumps back to before it), so one run learns whether the guard pages caught the fault on
// every input it reached, family by family.
namespace fault {
// Where the handler jumps when a faulty access hits a guard page, while one is under way.
sigjmp_buf back;
volatile std::sig_atomic_t under_way = 0;
long named = 0;

// Makes the access; true when a guard page stopped it.
bool access_caught(std::uintptr_t at, bool write) {
    if (sigsetjmp(back, 0) != 0) {
        return true;
    }
    under_way = 1;
    auto *byte = reinterpret_cast<volatile std::uint8_t *>(at);
    if (write) {
        *byte = 0x5A;
    } else {
        (void)*byte;
    }
    under_way = 0;
    return false;
}

// The input placed last: whether the fault reached outside its input and outputs, and whether a
// guard page caught one such access.
bool strayed = false, caught = false;
const char *strayed_family = "";
simd::loop strayed_loop = simd::loop::plain;
std::size_t strayed_size = 0;

struct tally {
    const char *family;
    long inputs = 0, caught = 0;
};
std::vector<tally> tallies;
long misses = 0;
} // namespace fault

// From the handler: a planted access that a guard page stopped is named (the first few) and
// skipped; any other fault is left to the handler.
void skip_if_planted(std::uintptr_t at) {
    if (fault::under_way == 0 || *guard_page_of(at) == '\0') {
        return;
    }
    if (fault::named++ < 3) {
        report_fault(at);
    }
    fault::under_way = 0;
    siglongjmp(fault::back, 1);
}

void input_done() {
    if (!fault::strayed) {
        return;
    }
    auto tally = std::find_if(fault::tallies.begin(), fault::tallies.end(),
                              [](const fault::tally &t) { return t.family == fault::strayed_family; });
    if (tally == fault::tallies.end()) {
        tally = fault::tallies.insert(tally, {fault::strayed_family});
    }
    ++tally->inputs;
    if (fault::caught) {
        ++tally->caught;
    } else if (++fault::misses <= 5) {
        std::printf("FAIL: %s, %s, an input of %zu bytes: the fault reached outside its buffers, and no guard "
                    "page caught it\n",
                    fault::strayed_family, simd::loop_name(fault::strayed_loop).data(), fault::strayed_size);
    }
    fault::strayed = fault::caught = false;
}

// The counts, family by family; every input the fault reached fails the run, caught or not.
void fault_summary() {
    input_done();
    for (const fault::tally &t : fault::tallies) {
        std::printf("harness fault %s: %s: %ld inputs with an access outside their buffers, %ld of them caught on "
                    "a guard page\n",
                    CODTOK_HARNESS_FAULT_TEXT(CODTOK_HARNESS_FAULT), t.family, t.inputs, t.caught);
        failed += t.inputs;
    }
}
#endif

// --- checks of one input, with one loop of the family they test ---------------------------

// The loop each family's checks run (tested_loop): the one the family chooses through the call
// the module makes (best_loop), every other one as if it were this CPU's best.
bool tested_is_chosen = false;

template <typename Check> void with_choice(Check check) {
    if (tested_is_chosen) {
        check(simd::best_loop{});
    } else {
        check(simd::from_loop{tested_loop});
    }
}

void check_translation(const bytes &in) {
    with_choice([&in](auto choice) {
        const byte_span input = guarded_input(in);
        const std::size_t length = codtok::translation_length(in.size());
        for (bool at_end : output_ends) {
            char *linear = guarded_output(length, at_end);
            codtok::translate_linear_into(input, linear, choice);
            check(std::string(linear, length) == linear_reference(in), "translate_linear_into", in);
            char *bidi = guarded_output(length, at_end);
            codtok::translate_bidi_into(input, bidi, choice);
            check(std::string(bidi, length) == bidi_reference(in), "translate_bidi_into", in);
            check(output_region.guards_intact(), "translate: a write outside the result", in);
        }
    });
}

void check_reduce(const bytes &in) {
    with_choice([&in](auto choice) {
        const byte_span input = guarded_input(in);
        for (bool at_end : output_ends) {
            auto *out = reinterpret_cast<std::uint8_t *>(guarded_output(in.size(), at_end));
            const std::uint8_t seen = codtok::reduce_into(input, out, choice);
            bool same = true;
            std::uint8_t all = 0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                const std::uint8_t mapped = codtok::reduced_alphabet[in[i]];
                same = same && out[i] == (mapped != 0 ? mapped : in[i]);
                all |= in[i];
            }
            check(same, "reduce_into", in);
            check(output_region.guards_intact(), "reduce_into: a write outside the result", in);
            check((seen & 0x80) == (all & 0x80), "reduce_into: top bit of the OR", in);
        }
    });
}

bool all_standard_reference(const bytes &in) {
    return std::all_of(in.begin(), in.end(), standard_reference);
}

void check_standard_once(const bytes &in) {
    with_choice([&in](auto choice) {
        const byte_span input = guarded_input(in);
        const bool standard = all_standard_reference(in);
        check(codtok::all_standard(input, choice) == standard, "all_standard", in);
        check(codtok::is_coding_bytes(input, choice) == (!in.empty() && standard), "is_coding_bytes", in);
        const bool canonical =
            in.size() >= 2 && in.front() == 'C' && (in.back() == 'F' || in.back() == 'W') && standard;
        check(codtok::is_canonical_bytes(input, choice) == canonical, "is_canonical_bytes", in);
    });
}

// The standard checks, and again on the same bytes framed by C and W, so that is_canonical scans
// them.
void check_standard(const bytes &in) {
    check_standard_once(in);
    if (in.size() >= 2) {
        bytes framed = in;
        framed.front() = 'C';
        framed.back() = 'W';
        check_standard_once(framed);
    }
}

void check_windows(const bytes &in) {
    const std::uint8_t *data = guarded_input(in).data();
    for (std::size_t k = 1; k <= in.size() && k <= 40; ++k) {
        std::string out(k + 1, '?');
        for (std::size_t start : {std::size_t{0}, in.size() - k}) {
            codtok::copy_window(data + start, k, out.data());
            check(std::memcmp(out.data(), data + start, k) == 0 && out[k] == '?', "copy_window", in, k);
            for (std::size_t p = 0; p < k; ++p) {
                codtok::masked_copy(data + start, k, p, 0xA5, out.data());
                bool same = out[k] == '?';
                for (std::size_t j = 0; j < k; ++j) {
                    const std::uint8_t want = j == p ? 0xA5 : in[start + j];
                    same = same && static_cast<std::uint8_t>(out[j]) == want;
                }
                check(same, "masked_copy", in, k * 1000 + p);
            }
        }
    }
}

// The k-mer ids of each plan below: shift + the window read as a number in base len(alphabet)
// (its letters' positions, the first byte the most significant digit), or unknown for a window
// holding a byte outside the alphabet. The plans take both vector lanes (ids of up to 16 bits and
// of up to 32), a base of 2 whose letters share no high nibble, a base that is not a power of two
// (scalar only) and ASCII letters of four high nibbles.
struct kmer_case {
    std::string_view alphabet;
    codtok::kmer_plan plan;
};
constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const kmer_case kmer_cases[] = {
    {"ACGT", codtok::make_kmer_plan("ACGT", 1)},      {"ACGT", codtok::make_kmer_plan("ACGT", 6)},
    {"ACGT", codtok::make_kmer_plan("ACGT", 9)},      {"ACGT", codtok::make_kmer_plan("ACGT", 16)},
    {"A\x7f", codtok::make_kmer_plan("A\x7f", 16)},   {"ACG", codtok::make_kmer_plan("ACG", 5)},
    {base64, codtok::make_kmer_plan(base64, 2)},       {base64, codtok::make_kmer_plan(base64, 5)},
};
constexpr std::uint32_t kmer_shift = 5, kmer_unknown = 0xEEEEEEEF;

std::vector<std::uint32_t> kmer_reference(const bytes &in, std::string_view alphabet, std::size_t k) {
    // Each byte's position in the alphabet, or none: found once per byte, not once per window.
    std::vector<std::size_t> digits(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        digits[i] = alphabet.find(static_cast<char>(in[i]));
    }
    std::vector<std::uint32_t> ids;
    for (std::size_t start = 0; start + k <= in.size(); ++start) {
        std::uint32_t id = 0;
        bool known = true;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t digit = digits[start + j];
            known = known && digit != std::string_view::npos;
            id = static_cast<std::uint32_t>(id * alphabet.size() + (known ? digit : 0));
        }
        ids.push_back(known ? id + kmer_shift : kmer_unknown);
    }
    return ids;
}

void check_kmer(const bytes &in, const kmer_case &c) {
    const std::vector<std::uint32_t> want = kmer_reference(in, c.alphabet, c.plan.k);
    with_choice([&in, &c, &want](auto choice) {
        const byte_span input = guarded_input(in);
        for (bool at_end : output_ends) {
            auto *out = reinterpret_cast<std::uint32_t *>(guarded_output(4 * want.size(), at_end));
            codtok::kmer_ids32_into(input, c.plan, kmer_shift, kmer_unknown, out, choice);
            check(std::equal(want.begin(), want.end(), out), "kmer_ids32_into", in, c.plan.k);
            check(output_region.guards_intact(), "kmer_ids32_into: a write outside the result", in, c.plan.k);
        }
    });
}

// --- inputs -------------------------------------------------------------------------------

std::uint32_t state = 20240607;
std::uint8_t random_of(std::string_view alphabet) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(alphabet[(state >> 16) % alphabet.size()]);
}

bytes clean_input(std::string_view alphabet, std::size_t n) {
    bytes in(n);
    for (auto &b : in) {
        b = random_of(alphabet);
    }
    return in;
}

// The input bytes of one step of every loop: vector widths, blocks, and the plain standard test's
// block (every instruction set's, compiled here or not: an edge of one is a length like another).
constexpr std::size_t step_bytes[] = {
    codtok::standard_plain_block_bytes,
    codtok::detail::standard_sse2_bytes,
    codtok::detail::standard_sse2_half_bytes,
    3 * codtok::detail::codon_block_avx2,
    codtok::detail::reduce_block_avx2,
    codtok::detail::standard_block_avx2,
    3 * codtok::detail::codon_block_avx512,
    codtok::detail::reduce_block_avx512,
    codtok::detail::standard_block_avx512,
    3 * codtok::detail::codon_block_neon,
    codtok::detail::reduce_block_neon,
    codtok::detail::standard_block_neon,
};

// Positions next to every multiple of every step (an edge of a block or vector), and the ends.
// The 8 to 15 bytes of the SSE2 test's two halves are all edges.
std::set<std::size_t> edge_positions(std::size_t n) {
    std::set<std::size_t> positions;
    for (std::size_t p = 0; p < n && p < 24; ++p) {
        positions.insert(p);
    }
    for (std::size_t step : step_bytes) {
        for (std::size_t edge = step; edge <= n + 1; edge += step) {
            for (std::size_t p = edge - 2; p <= edge + 1; ++p) {
                positions.insert(p);
            }
        }
    }
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        positions.insert(n - back);
    }
    std::erase_if(positions, [n](std::size_t p) { return p >= n; });
    return positions;
}

// Bytes that sit next to the letters in value, other letters' cases, and the top-bit bytes.
constexpr std::uint8_t odd_bytes[] = {0x00, 0x01, 0x40, 0x42, 0x4A, 0x4F, 0x55, 0x58, 0x5A, 0x5B,
                                      0x5F, 0x60, 'a', 'c', 't', 0x7F, 0x80, 0xC1, 0xC3, 0xFF};

void run(std::string_view alphabet, std::size_t max_length, void (*check_one)(const bytes &)) {
    for (std::size_t n = 0; n <= max_length; ++n) {
        const bytes clean = clean_input(alphabet, n);
        check_one(clean);
        for (std::size_t p : edge_positions(n)) {
            for (std::uint8_t odd : odd_bytes) {
                bytes in = clean;
                in[p] = odd;
                check_one(in);
            }
        }
        if (n > 0) {
            // Every byte value, at a position that moves through the input as n grows.
            for (int value = 0; value < 256; ++value) {
                bytes in = clean;
                in[(31 * static_cast<std::size_t>(value) + n / 2) % n] = static_cast<std::uint8_t>(value);
                check_one(in);
            }
        }
    }
}

// The k-mer loop's edges: its 16- and 8-window steps (the last one overlapping), its blocks of
// 256 windows (one, two and part of a third, a block taking the rest where fewer than 256 + 16 are
// left, plus the k - 1 bytes of the last window), where a byte outside the alphabet makes it stop. The odd
// bytes sit beside letters in value, share their high nibble ('@', 'Q') or their low one ('a',
// 'q'), or are not ASCII.
void run_kmer() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 48; ++n) {
        lengths.push_back(n);
    }
    for (std::size_t block = 256; block <= 512; block += 256) {
        for (std::size_t n = block - 2; n <= block + 34; ++n) {
            lengths.push_back(n);
        }
    }
    lengths.push_back(600);
    constexpr std::uint8_t kmer_odd[] = {'@', 'Q', 'a', 'q', 'N', 0x80, 0xC1, 0xFF};
    for (const kmer_case &c : kmer_cases) {
    for (std::size_t n : lengths) {
        const bytes clean = clean_input(c.alphabet, n);
        check_kmer(clean, c);
        std::set<std::size_t> positions = {0, 1, n / 2};
        for (std::size_t edge = 0; edge <= n + 16; edge += 8) {
            for (std::size_t p = edge == 0 ? 0 : edge - 1; p <= edge + 1; ++p) {
                positions.insert(p);
            }
        }
        for (std::size_t back = 1; back <= 17 && back <= n; ++back) {
            positions.insert(n - back);
        }
        std::size_t turn = 0;
        for (std::size_t p : positions) {
            if (p < n) {
                bytes in = clean;
                in[p] = kmer_odd[turn++ % std::size(kmer_odd)];
                check_kmer(in, c);
            }
        }
        if (n > 0) {
            for (int value = 0; value < 256; value += 7) {
                bytes in = clean;
                in[(31 * static_cast<std::size_t>(value) + n / 2) % n] = static_cast<std::uint8_t>(value);
                check_kmer(in, c);
            }
        }
    }
    }
}

// A translation can change at any codon, so for them every position gets an odd byte.
void run_every_position(std::string_view alphabet, std::size_t max_length) {
    for (std::size_t n = 1; n <= max_length; ++n) {
        const bytes clean = clean_input(alphabet, n);
        for (std::size_t p = 0; p < n; ++p) {
            for (std::uint8_t odd : {std::uint8_t{'N'}, std::uint8_t{0x80}, std::uint8_t{'a'}}) {
                bytes in = clean;
                in[p] = odd;
                check_translation(in);
            }
        }
    }
}

// --- the families ---------------------------------------------------------------------------

// What a family's kernel did on a long clean input, called directly: a vector loop that runs does
// whole blocks of it (a listed loop whose kernel does nothing fails here), the plain one none.
constexpr std::size_t long_input = 4096;

std::size_t codon_kernel_done(simd::loop which) {
    const bytes in = clean_input("ACGT", 3 * long_input);
    std::string out(long_input, '?');
    return codtok::codon_scan::run(simd::from_loop{which}, in.data(), long_input, out.data());
}
std::size_t reduce_kernel_done(simd::loop which) {
    const bytes in = clean_input("ACDEFGHIKLMNPQRSTVWY", long_input);
    bytes out(long_input);
    std::uint8_t seen = 0;
    return codtok::reduce_scan::run(simd::from_loop{which}, in.data(), long_input, out.data(), seen);
}
std::size_t standard_kernel_done(simd::loop which) {
    const bytes in = clean_input("ACDEFGHIKLMNPQRSTVWY", long_input);
    return codtok::standard_scan::run(simd::from_loop{which}, in.data(), long_input);
}

std::size_t kmer_kernel_done(simd::loop which) {
    const bytes in = clean_input("ACGT", long_input);
    std::vector<std::uint32_t> out(long_input);
    return codtok::kmer_scan::run(simd::from_loop{which}, in.data(), long_input, codtok::make_kmer_plan("ACGT", 6),
                                  std::uint32_t{0}, out.data());
}

struct family_tests {
    const char *key;   // in --expect
    const char *name;  // in the output
    simd::loop chosen; // what the kernels run here
    std::span<const simd::loop> loops;
    std::size_t (*kernel_done)(simd::loop);
    void (*tests)();
};

constexpr std::string_view nucleotides = "ACGT";
constexpr std::string_view residues = "ACDEFGHIKLMNPQRSTVWY";

const family_tests families[] = {
    {"codon", "codon scan", codtok::codon_scan::best(), codtok::codon_scan::loops, codon_kernel_done,
     [] {
         run(nucleotides, 320, check_translation);
         run_every_position(nucleotides, 250);
     }},
    {"reduce", "reduce", codtok::reduce_scan::best(), codtok::reduce_scan::loops, reduce_kernel_done,
     [] { run(residues, 300, check_reduce); }},
    {"standard", "standard scan", codtok::standard_scan::best(), codtok::standard_scan::loops,
     standard_kernel_done, [] { run(residues, 300, check_standard); }},
    {"kmer", "kmer ids", codtok::kmer_scan::best(), codtok::kmer_scan::loops, kmer_kernel_done, run_kmer},
};

#if !defined(CODTOK_HAVE_AVX2)
// Where the build leaves no question for the CPU, each choice is a constant.
static_assert(codtok::codon_scan::best() == codtok::codon_scan::loops.front() &&
                  codtok::reduce_scan::best() == codtok::reduce_scan::loops.front() &&
                  codtok::standard_scan::best() == codtok::standard_scan::loops.front() &&
                  codtok::kmer_scan::best() == codtok::kmer_scan::loops.front(),
              "without AVX2, every family chooses its first loop at compile time");
#endif

// --- the choice, as a pure function of the CPU's answers ------------------------------------

// What CPUs and operating systems answer, and the x86-64 loops each may run: the "no" of every
// question the selector asks meets a case here, no such CPU needed. The registers are cpuid's
// (leaf 0 EAX, leaf 1 ECX, leaf 7 EBX and ECX) and XCR0's low half. Not in the SIMDe build, whose
// AVX-512 loops need only the AVX2 it was compiled for (the native build runs the table).
#if !defined(CODTOK_SIMDE)
namespace cpu_case {
constexpr unsigned osxsave_avx = simd::cpu_bits::osxsave | simd::cpu_bits::avx;
constexpr unsigned avx2 = simd::cpu_bits::avx2;
constexpr unsigned f_bw = simd::cpu_bits::avx512f | simd::cpu_bits::avx512bw;
constexpr unsigned vbmi = simd::cpu_bits::avx512vbmi;
constexpr unsigned ymm = 0x7;      // x87, XMM and YMM state
constexpr unsigned zmm = 0xE7;     // and opmask, ZMM's upper halves, ZMM16-31
constexpr unsigned zmm_amx = 0x600E7; // and AMX's tile state, as a Sapphire Rapids
constexpr simd::feature_set all_avx512 = simd::feature::avx512f | simd::feature::avx512bw | simd::feature::avx512vbmi;
} // namespace cpu_case

struct cpu_case_row {
    const char *name;
    simd::cpu_report report;
    bool avx2;   // the AVX2 loops may run
    bool avx512; // the AVX-512 VBMI loops may run
};

constexpr cpu_case_row cpu_cases[] = {
    {"max leaf below 7 (AVX2 bits left in stale registers)",
     {6, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::zmm}, false, false},
    {"Westmere: no AVX, no XSAVE", {11, 0, 0, 0, 0}, false, false},
    {"Sandy Bridge: AVX without AVX2", {13, cpu_case::osxsave_avx, 0, 0, cpu_case::ymm}, false, false},
    {"AVX2 bits, OSXSAVE clear", {13, simd::cpu_bits::avx, cpu_case::avx2, 0, 0}, false, false},
    {"AVX2 bits, XCR0 without YMM state", {13, cpu_case::osxsave_avx, cpu_case::avx2, 0, 0x3}, false, false},
    {"Haswell: AVX2, no AVX-512", {13, cpu_case::osxsave_avx, cpu_case::avx2, 0, cpu_case::ymm}, true, false},
    {"AVX-512F/BW/VBMI bits, XCR0 without opmask and ZMM state",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::ymm}, true, false},
    {"AVX-512 bits, XCR0 with ZMM but not opmask state",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, 0xC7}, true, false},
    {"Skylake-SP: AVX-512F/BW without VBMI",
     {22, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, 0, cpu_case::zmm}, true, false},
    {"VBMI without BW", {27, cpu_case::osxsave_avx, cpu_case::avx2 | simd::cpu_bits::avx512f, cpu_case::vbmi,
                         cpu_case::zmm}, true, false},
    {"VBMI without F", {27, cpu_case::osxsave_avx, cpu_case::avx2 | simd::cpu_bits::avx512bw, cpu_case::vbmi,
                        cpu_case::zmm}, true, false},
    {"Ice Lake: every feature", {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi,
                                 cpu_case::zmm}, true, true},
    {"Sapphire Rapids: every feature, AMX state too",
     {32, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::zmm_amx}, true, true},
    {"every bit of every register", {~0u, ~0u, ~0u, ~0u, ~0u}, true, true},
    {"macOS: XCR0 without ZMM state until first use, sysctl says F/BW/VBMI",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::ymm, true,
      cpu_case::all_avx512}, true, true},
    {"macOS: sysctl says F and BW, not VBMI",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::zmm, true,
      simd::feature::avx512f | simd::feature::avx512bw}, true, false},
    {"macOS: sysctl says nothing, XCR0 with ZMM state (not trusted there)",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, cpu_case::zmm, true, 0}, true,
     false},
    {"macOS: sysctl says F/BW/VBMI, cpuid does not list VBMI",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, 0, cpu_case::ymm, true, cpu_case::all_avx512},
     true, false},
    {"macOS: sysctl says F/BW/VBMI, XCR0 without YMM state",
     {27, cpu_case::osxsave_avx, cpu_case::avx2 | cpu_case::f_bw, cpu_case::vbmi, 0x3, true,
      cpu_case::all_avx512}, false, false},
};

// What each case gives, and the loop each family would choose from it (from its whole list, as
// if every loop were compiled): the best usable one.
constexpr bool cpu_case_holds(const cpu_case_row &c) {
    const simd::feature_set have = simd::usable_features(c.report);
    const simd::loop best = c.avx512 ? simd::loop::avx512vbmi : c.avx2 ? simd::loop::avx2 : simd::loop::plain;
    constexpr std::array<simd::loop, 4> x86_list = {simd::loop::avx512vbmi, simd::loop::avx2, simd::loop::sse2,
                                                    simd::loop::plain};
    const simd::loop best_with_sse2 = best == simd::loop::plain ? simd::loop::sse2 : best;
    return simd::usable(simd::loop::sse2, have) && simd::usable(simd::loop::avx2, have) == c.avx2 &&
           simd::usable(simd::loop::avx512vbmi, have) == c.avx512 && !simd::usable(simd::loop::neon, have) &&
           simd::best_usable(x86_list, have) == best_with_sse2;
}

constexpr bool every_cpu_case_holds() {
    for (const cpu_case_row &c : cpu_cases) {
        if (!cpu_case_holds(c)) {
            return false;
        }
    }
    return true;
}
static_assert(every_cpu_case_holds(), "the choice of every CPU case");
#endif

// The same at run time, each case named: which one fails, where a change breaks it.
void check_cpu_cases() {
#if !defined(CODTOK_SIMDE)
    for (const cpu_case_row &c : cpu_cases) {
        if (!cpu_case_holds(c)) {
            std::printf("FAIL: CPU case '%s': features %#x\n", c.name, simd::usable_features(c.report));
            ++failed;
        } else {
            ++passed;
        }
    }
#endif
}

constexpr simd::loop every_loop[] = {simd::loop::plain, simd::loop::sse2, simd::loop::avx2, simd::loop::avx512vbmi,
                                     simd::loop::neon};

// --expect's value: FAMILY=LOOP pairs joined by commas, each family at most once. Fills `want`
// (indexed like families); false when the text is not that.
bool parse_expectation(std::string_view text, simd::loop (&want)[std::size(families)],
                       bool (&given)[std::size(families)]) {
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view pair = text.substr(0, comma);
        text.remove_prefix(std::min(comma + 1, text.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        const std::string_view key = pair.substr(0, equals), value = pair.substr(equals + 1);
        const auto family = std::find_if(std::begin(families), std::end(families),
                                          [key](const family_tests &f) { return key == f.key; });
        const auto loop = std::find_if(std::begin(every_loop), std::end(every_loop),
                                       [value](simd::loop l) { return simd::loop_name(l) == value; });
        if (family == std::end(families) || loop == std::end(every_loop)) {
            return false;
        }
        const std::size_t f = static_cast<std::size_t>(family - std::begin(families));
        if (given[f]) {
            return false;
        }
        given[f] = true;
        want[f] = *loop;
    }
    return true;
}


// --- --bench: the AVX-512 loops against the AVX2 loops of the same binary ------------------

// The fastest of repeated calls, in seconds: at least five, and at least a fifth of a second.
template <typename Call> double fastest(Call call) {
    using clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    for (int i = 0; (i < 5 || total < 0.2) && i < 10000; ++i) {
        const auto start = clock::now();
        call();
        const double took = std::chrono::duration<double>(clock::now() - start).count();
        best = std::min(best, took);
        total += took;
    }
    return best;
}

[[maybe_unused]] volatile std::size_t bench_sink = 0;

// Each family's long scan through its AVX-512 and AVX2 loops and a memcpy of its input, at 1 MB
// (in cache) and 10 MB: one run, the ratios printed. A CPU without the AVX-512 loops (and SIMDe's
// emulation of them, which times SIMDe) skips, saying why.
int run_bench() {
#if defined(CODTOK_SIMDE)
    std::printf("bench: skipped: the AVX-512 loops of this build are SIMDe's emulation, not the CPU's\n");
    return 0;
#else
    if (!simd::runs(simd::loop::avx512vbmi) || !simd::runs(simd::loop::avx2)) {
        std::printf("bench: skipped: %s\n", simd::compiled_avx512 ? "this CPU does not run the AVX-512 VBMI loops "
                                                                    "(cpuid, XCR0 or the OS say no)"
                                                                  : "this build has no AVX-512 loops");
        return 0;
    }
    std::printf("%-9s %6s %12s %12s %12s %14s %16s\n", "family", "MB", "avx512 GB/s", "avx2 GB/s", "copy GB/s",
                "avx512/avx2", "avx512 / copy time");
    for (std::size_t megabytes : {std::size_t{1}, std::size_t{10}}) {
        const std::size_t n = megabytes << 20;
        const bytes dna = clean_input(nucleotides, n);
        const bytes protein = clean_input(residues, n);
        bytes out(n);
        const auto copy = fastest([&] { std::memcpy(out.data(), dna.data(), n); bench_sink = bench_sink + out[n / 2]; });
        struct scan {
            const char *name;
            std::function<void(simd::loop)> call;
        };
        const scan scans[] = {
            {"codon", [&](simd::loop l) {
                 codtok::translate_linear_into(byte_span(dna), reinterpret_cast<char *>(out.data()), simd::from_loop{l});
                 bench_sink = bench_sink + out[7];
             }},
            {"reduce", [&](simd::loop l) { bench_sink = bench_sink + codtok::reduce_into(byte_span(protein), out.data(), simd::from_loop{l}); }},
            {"standard", [&](simd::loop l) { bench_sink = bench_sink + codtok::all_standard(byte_span(protein), simd::from_loop{l}); }},
        };
        for (const scan &s : scans) {
            const double wide = fastest([&] { s.call(simd::loop::avx512vbmi); });
            const double avx2 = fastest([&] { s.call(simd::loop::avx2); });
            const double gb = static_cast<double>(n) / 1e9;
            std::printf("%-9s %6zu %12.2f %12.2f %12.2f %13.2fx %15.2fx\n", s.name, megabytes, gb / wide, gb / avx2,
                        gb / copy, avx2 / wide, wide / copy);
        }
    }
    return 0;
#endif
}
} // namespace

#if defined(CODTOK_HARNESS_FAULT)
void codtok::harness_fault::stray_access(std::uintptr_t at, bool write) {
    if (!input_region.holds(at) && !output_region.holds(at)) {
        return;
    }
    const bool inside =
        (at >= input_at && at - input_at < input_size) || (at >= output_at && at - output_at < output_size);
    if (!inside && fault::caught) {
        return; // this input's fault is caught already
    }
    const bool hit = fault::access_caught(at, write);
    if (!inside) {
        if (!fault::strayed) {
            fault::strayed_family = tested_family;
            fault::strayed_loop = tested_loop;
            fault::strayed_size = input_size;
        }
        fault::strayed = true;
        fault::caught = fault::caught || hit;
    }
}
#endif

int main(int argc, char **argv) {
    // Each line out at once, so a run that crashes (a guard page) shows the loop it was testing.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    name_faults();
#if defined(CODTOK_HARNESS_FAULT)
    std::printf("%s, planted on purpose: this run must fail\n", codtok::harness_fault::marker);
#endif
    simd::loop want[std::size(families)] = {};
    bool given[std::size(families)] = {};
    bool choice_only = false;
    bool skip_plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--expect" && i + 1 < argc && parse_expectation(argv[i + 1], want, given)) {
            ++i;
        } else if (arg == "--choice-only") {
            choice_only = true;
        } else if (arg == "--skip-plain") {
            skip_plain = true;
        } else if (arg == "--bench") {
            return run_bench();
        } else {
            std::fprintf(stderr,
                         "usage: %s [--expect codon=LOOP,reduce=LOOP,standard=LOOP,kmer=LOOP] [--choice-only] [--skip-plain] [--bench]\n"
                         "  (any of the pairs; LOOP: plain, sse2, avx2, avx512vbmi or neon)\n",
                         argv[0]);
            return 2;
        }
    }
    // The loop each family runs on a long input on this CPU, as the kernels choose it.
    for (std::size_t f = 0; f < std::size(families); ++f) {
        const std::string_view name = simd::loop_name(families[f].chosen);
        std::printf("%s%s: %.*s", f == 0 ? "" : "; ", families[f].name, static_cast<int>(name.size()), name.data());
    }
    std::printf("\n");
#if defined(CODTOK_SIMDE)
    std::printf("(the AVX-512 loops compiled through SIMDe, in a program built for AVX2)\n");
#endif
    // The loop report, what a module returns, is each family's own choice.
    const auto report = simd::chosen_loops();
    static_assert(std::size(report) == std::size(families), "one report entry per family");
    for (std::size_t f = 0; f < std::size(families); ++f) {
        if (report[f].family != families[f].key || report[f].loop != simd::loop_name(families[f].chosen)) {
            std::printf("FAIL: the loop report says %s=%s, the family %s chooses %s\n", report[f].family.data(),
                        report[f].loop.data(), families[f].key, simd::loop_name(families[f].chosen).data());
            ++failed;
        }
    }
    check_cpu_cases();
    for (std::size_t f = 0; f < std::size(families); ++f) {
        if (given[f] && families[f].chosen != want[f]) {
            std::printf("FAIL: %s chooses %s, expected %s\n", families[f].name,
                        simd::loop_name(families[f].chosen).data(), simd::loop_name(want[f]).data());
            ++failed;
        }
    }
    if (choice_only) {
        std::printf("kernel tests: the choice only, %s\n", failed == 0 ? "as expected" : "FAILED");
        return failed == 0 ? 0 : 1;
    }

    // Every loop of every family that this CPU runs, each named before its tests.
    for (const family_tests &family : families) {
        for (simd::loop which : family.loops) {
            if (!simd::runs(which) || (skip_plain && which == simd::loop::plain)) {
                continue;
            }
            const std::size_t done = family.kernel_done(which);
            if ((which == simd::loop::plain) != (done == 0)) {
                std::printf("FAIL: %s, %s: its kernel did %zu of %zu on a long input\n", family.name,
                            simd::loop_name(which).data(), done, long_input);
                ++failed;
            }
            std::printf("%s: testing %s%s\n", family.name, simd::loop_name(which).data(),
                        which == family.chosen ? " (chosen)" : "");
            tested_family = family.name;
            tested_loop = which;
            tested_is_chosen = which == family.chosen;
            family.tests();
        }
    }
    // Window copies do not look at the bytes, but a char is signed on x86-64 and unsigned on
    // aarch64: top-bit bytes too, through every window width.
    for (std::size_t n = 0; n <= 70; ++n) {
        check_windows(clean_input(residues, n));
        check_windows(clean_input("\x80\xC3\xFF", n));
    }

#if defined(CODTOK_HARNESS_FAULT)
    fault_summary();
#endif
    std::printf("kernel tests: %ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
