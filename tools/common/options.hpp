// Command-line options as GNU tools take them: "-o VALUE", "-oVALUE",
// "--output VALUE" and "--output=VALUE"; short flags may be grouped ("-hv");
// "--" ends the options; "-" is an operand; options and operands may mix.
// "-h" and "--help" ask for the help text.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// The number of type T that is the whole of `text` (no blank, sign '+' or
// other text around it), or none.
template <class T>
std::optional<T> whole_number(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The value of option --NAME: a number of type T from least to most, the
// whole text read. Throws usage_error ("option --NAME needs a number from
// LEAST to MOST, not 'TEXT'") for any other text.
template <class T>
T number_option(const std::string& name, const std::string& text, T least, T most) {
    const std::optional<T> v = whole_number<T>(text);
    if (!v || !(*v >= least) || !(*v <= most)) {
        throw usage_error("option --" + name + " needs a number from " + std::to_string(least) + " to " +
                          std::to_string(most) + ", not '" + text + "'");
    }
    return *v;
}

// Most threads an option may ask for.
constexpr int most_threads = 1024;

// The value of --threads: a whole number from 1 to most_threads. Throws
// usage_error ("option --threads needs a whole number from 1 to 1024, not
// 'TEXT'") for any other text.
int threads_option(const std::string& text);

}  // namespace tools
