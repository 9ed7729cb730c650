#include "fasta.hpp"

namespace ts1py {

void bind_fasta(py::module_& m) { (void)m; }

}  // namespace ts1py
