// Failure of a conversion, carrying the whole message the user sees
// (without the program-name prefix, which the top-level handler adds).
#pragma once

#include <stdexcept>
#include <string>

namespace fasta_to_stdin {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace fasta_to_stdin
