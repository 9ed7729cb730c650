// Command-line options as GNU tools take them: "-o VALUE", "-oVALUE",
// "--output VALUE" and "--output=VALUE"; short flags may be grouped ("-hv");
// "--" ends the options; "-" is an operand; options and operands may mix.
// "-h" and "--help" ask for the help text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool_entry.hpp"

namespace tools {

class option_parser {
public:
    // An option without a value; `seen` becomes true when it is given.
    // `short_name` '\0' means no short form.
    option_parser& flag(char short_name, std::string_view long_name, bool& seen);
    // An option with a value; the last one given counts.
    option_parser& value(char short_name, std::string_view long_name, std::optional<std::string>& target);

    // Reads `args` (without the program name) and returns the operands in
    // their order. Throws help_requested at "-h" or "--help", usage_error
    // ("unknown option -x", "option -o needs a value", "option --help takes
    // no value") for a wrong option.
    std::vector<std::string> parse(const std::vector<std::string_view>& args) const;

private:
    struct option {
        char short_name;
        std::string_view long_name;
        bool* seen;                         // a flag
        std::optional<std::string>* value;  // an option with a value
    };
    const option* find_short(char c) const;
    const option* find_long(std::string_view name) const;

    std::vector<option> options_;
};

// Most threads an option may ask for.
constexpr int most_threads = 1024;

// The value of --threads: a whole number from 1 to most_threads. Throws
// usage_error ("option --threads needs a whole number from 1 to 1024, not
// 'TEXT'") for any other text.
int threads_option(const std::string& text);

}  // namespace tools
