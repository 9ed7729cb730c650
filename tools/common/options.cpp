/*
 * Matches command-line arguments against a table of registered options and hands back whatever is
 * left as operands. Registration stores pointers to the caller's variables, and parsing writes
 * through them as it goes, so an error late in the line leaves earlier options already set. Those
 * variables, and the characters behind the long names, must outlive the last parse.
 */
#include "common/options.hpp"

#include "common/tool_entry.hpp"
#include "testingshift1/error.hpp"

namespace tools {

option_parser& option_parser::flag(char short_name, std::string_view long_name, bool& seen) {
    // Exactly one of the two pointers is non-null in each entry; parse tells a flag from an option
    // with a value by testing `seen`.
    options_.push_back({short_name, long_name, &seen, nullptr});
    return *this;
}

option_parser& option_parser::value(char short_name, std::string_view long_name, std::optional<std::string>& target) {
    options_.push_back({short_name, long_name, nullptr, &target});
    return *this;
}

const option_parser::option* option_parser::find_short(char c) const {
    for (const option& o : options_) {
        if (o.short_name != '\0' && o.short_name == c) return &o;
    }
    return nullptr;
}

const option_parser::option* option_parser::find_long(std::string_view name) const {
    for (const option& o : options_) {
        // Without the empty check, "--=x" would match an option registered without a long name.
        if (!o.long_name.empty() && o.long_name == name) return &o;
    }
    return nullptr;
}

std::vector<std::string> option_parser::parse(const std::vector<std::string_view>& args) const {
    std::vector<std::string> operands;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto next_value = [&](std::string_view given) -> std::string {
            if (i + 1 >= args.size()) throw usage_error("option " + std::string(given) + " needs a value");
            // Advancing the loop's own `i` keeps the value from being read again as an argument.
            // The value may itself start with '-': "-o --help" stores "--help".
            return std::string(args[++i]);
        };
        if (options_done || arg == "-" || !arg.starts_with('-')) {
            operands.emplace_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            // For "--output=x", `eq` is 8, so the name is the 6 characters "output". The argument
            // starts with "--", so `eq` is at least 2 and the subtraction cannot wrap.
            const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
            const std::string_view given = arg.substr(0, eq);
            if (name == "help") {
                if (eq != std::string_view::npos) throw usage_error("option --help takes no value");
                throw help_requested{};
            }
            const option* o = find_long(name);
            if (o == nullptr) throw usage_error("unknown option " + std::string(given));
            if (o->seen != nullptr) {
                if (eq != std::string_view::npos) throw usage_error("option " + std::string(given) + " takes no value");
                *o->seen = true;
            } else {
                *o->value = eq != std::string_view::npos ? std::string(arg.substr(eq + 1)) : next_value(given);
            }
        } else {
            // A group of short options; one that takes a value takes the
            // rest of the group, or the next argument.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const char c = arg[k];
                if (c == 'h') throw help_requested{};
                const option* o = find_short(c);
                const std::string given = std::string("-") + c;
                if (o == nullptr) throw usage_error("unknown option " + given);
                if (o->seen != nullptr) {
                    *o->seen = true;
                    continue;
                }
                *o->value = k + 1 < arg.size() ? std::string(arg.substr(k + 1)) : next_value(given);
                // The value used up the group: with flag v and value option o, "-vofile" sets v
                // and stores "file".
                break;
            }
        }
    }
    return operands;
}

int threads_option(const std::string& text) {
    const std::optional<int> n = whole_number<int>(text);
    // Text that overflows int gives no number, so it gets the same message as 0 or 1025.
    if (!n || *n < 1 || *n > most_threads) {
        throw usage_error("option --threads needs a whole number from 1 to " + std::to_string(most_threads) +
                          ", not '" + text + "'");
    }
    return *n;
}

}  // namespace tools
