// The option parser: GNU forms that work, and the one-line usage errors.
#include "common/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/tool_entry.hpp"
#include "testingshift1/error.hpp"

namespace {

// What a command line of the test tool gives: -o/--output VALUE,
// -m/--map VALUE, -q/--quiet, --plan.
struct parsed {
    // An empty optional means the option was not given, which differs from an empty value:
    // --output= must give "" and not an unset output.
    std::optional<std::string> output, map;
    bool quiet = false, plan = false;
    std::vector<std::string> operands;
    // Compares every member, so a flag set by mistake or a lost operand fails a row as surely as a
    // wrong value.
    bool operator==(const parsed&) const = default;
};

// The parser fills the members of p through the calls that declare the options and returns only
// the operands. Its exceptions pass through to the caller, which the error and help tests rely on.
parsed parse(const std::vector<std::string_view>& args) {
    parsed p;
    p.operands = tools::option_parser()
                     .value('o', "output", p.output)
                     .value('m', "map", p.map)
                     .flag('q', "quiet", p.quiet)
                     .flag('\0', "plan", p.plan)
                     .parse(args);
    return p;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// parsed. The brackets around each operand make an empty one visible.
void PrintTo(const parsed& p, std::ostream* os) {
    *os << "output=" << p.output.value_or("(none)") << " map=" << p.map.value_or("(none)") << " quiet=" << p.quiet
        << " plan=" << p.plan << " operands=";
    for (const std::string& o : p.operands) *os << '[' << o << ']';
}

struct good_case {
    std::vector<std::string_view> args;
    parsed expected;
};

TEST(OptionParser, TakesTheGnuForms) {
    using v = std::vector<std::string>;
    // Expected values stand in the order output, map, quiet, plan, operands. In -qmx, q is a flag,
    // so parsing goes on to m, which takes the rest of the word, "x", as its value; in -qm x the
    // next word serves. Only the first '=' splits a long option, so --output=a=b gives "a=b". Of a
    // repeated option the last value stays.
    const good_case cases[] = {
        {{}, {}},
        {{"-o", "x"}, {"x", {}, false, false, {}}},
        {{"-ox"}, {"x", {}, false, false, {}}},
        {{"--output", "x"}, {"x", {}, false, false, {}}},
        {{"--output=x"}, {"x", {}, false, false, {}}},
        {{"--output="}, {"", {}, false, false, {}}},
        {{"--output=a=b"}, {"a=b", {}, false, false, {}}},
        // A value may look like an option or be "-".
        {{"-o", "-m", "--map", "-"}, {"-m", "-", false, false, {}}},
        {{"-o", "a", "-o", "b"}, {"b", {}, false, false, {}}},
        {{"-qm", "x"}, {{}, "x", true, false, {}}},
        {{"-qmx"}, {{}, "x", true, false, {}}},
        {{"--quiet", "--plan"}, {{}, {}, true, true, {}}},
        // Operands anywhere; "-" is one; "--" ends the options.
        {{"in.fa", "-q", "-", "--", "-o", "--"}, {{}, {}, true, false, v{"in.fa", "-", "-o", "--"}}},
    };
    for (const good_case& c : cases) {
        std::string line;
        for (std::string_view a : c.args) line += std::string(a) + ' ';
        EXPECT_EQ(parse(c.args), c.expected) << line;
    }
}

TEST(OptionParser, WrongOptionsAreUsageErrors) {
    struct bad_case {
        std::vector<std::string_view> args;
        const char* message;
    };
    // --out is refused although it begins only --output: long names are not completed. Messages
    // name the option as it was typed but without its value, and only the wrong letter of a group,
    // so -qx reports -x. --help is known to the parser without being declared in parse().
    const bad_case cases[] = {
        {{"-x"}, "unknown option -x"},
        {{"-qx"}, "unknown option -x"},
        {{"--out", "x"}, "unknown option --out"},
        {{"--outputs=x"}, "unknown option --outputs"},
        {{"-o"}, "option -o needs a value"},
        {{"in", "--map"}, "option --map needs a value"},
        {{"--quiet=yes"}, "option --quiet takes no value"},
        {{"--help=1"}, "option --help takes no value"},
    };
    for (const bad_case& c : cases) {
        try {
            parse(c.args);
            // Reached only when parse returned normally; being non-fatal, it lets the remaining
            // rows run.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const tools::usage_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(OptionParser, HelpStopsParsingWhereItStands) {
    // In the last row -x would be a usage error, but --help before it ends the parsing first.
    for (const std::vector<std::string_view>& args :
         std::vector<std::vector<std::string_view>>{{"-h"}, {"--help"}, {"-qh"}, {"in", "--help", "-x"}}) {
        EXPECT_THROW(parse(args), tools::help_requested) << args.size();
    }
    // An error before it counts first; after "--" it is an operand.
    EXPECT_THROW(parse({"-x", "--help"}), tools::usage_error);
    EXPECT_EQ(parse({"--", "--help"}).operands, std::vector<std::string>{"--help"});
    // As the value of an option it is that value.
    EXPECT_EQ(parse({"-o", "--help"}).output, "--help");
}

}  // namespace
