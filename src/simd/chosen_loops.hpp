// The loop each kernel family runs on this CPU, by the family's own choice (simd::family::best),
// the one the module's calls make: what the kernel tests print and a module can report. Nothing
// of Python: a caller turns the pairs into whatever it returns.
#pragma once

#include <array>
#include <string_view>

#include "residue/residue_kernels.hpp"
#include "simd/dispatch.hpp"
#include "tokenize/kmer_kernels.hpp"
#include "translate/translate_kernels.hpp"

namespace codtok::simd {

struct family_loop {
    std::string_view family; // codon, reduce, standard, kmer
    std::string_view loop;   // loop_name of the family's choice
};

inline std::array<family_loop, 4> chosen_loops() {
    return {{{"codon", loop_name(codon_scan::best())},
             {"reduce", loop_name(reduce_scan::best())},
             {"standard", loop_name(standard_scan::best())},
             {"kmer", loop_name(kmer_scan::best())}}};
}

} // namespace codtok::simd
