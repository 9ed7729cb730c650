#include "convert.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "name_table.hpp"
#include "tool_error.hpp"

namespace fasta_to_stdin {

namespace {

// What a byte of a sequence line stands for.
enum class Kind : unsigned char {
    residue,  // a letter, written as it is
    dropped,  // an alignment gap, a stop or white space
    bad,      // anything else
};

constexpr std::array<Kind, 256> make_kinds() {
    std::array<Kind, 256> kinds{};
    kinds.fill(Kind::bad);
    for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = Kind::residue;
    for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = Kind::residue;
    // A blank would end the residues in the program, so white space of any
    // kind goes, together with gaps and stops.
    for (unsigned char c : {'-', '*', ' ', '\t', '\r', '\v', '\f'}) kinds[c] = Kind::dropped;
    return kinds;
}

constexpr std::array<Kind, 256> kinds = make_kinds();

bool is_blank_line(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

// A character as it appears in a message: printable ASCII quoted, any
// other byte in hexadecimal.
std::string show_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u > ' ' && u < 0x7F) return std::string("'") + c + "'";
    if (u == ' ') return "a blank";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", u);
    return std::string("byte ") + hex;
}

// "record 7 ('sp|P12345|ABC')": the record's number and identifier.
std::string show_record(std::int64_t number, std::string_view id) {
    return "record " + std::to_string(number) +
           (id.empty() ? std::string(" (no identifier)") : " ('" + std::string(id) + "')");
}

void write_number(OutputFile& out, std::int64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

class Converter {
public:
    Converter(const std::string& input, OutputFile& out, OutputFile& map, std::ostream& warn)
        : input_(input), out_(out), map_(map), warn_(warn) {}

    Totals run(LineReader& in) {
        map_.write("name_field\tidentifier\tlength\n");
        std::string_view line;
        bool first = true;
        while (in.next(line)) {
            // A byte-order mark may open a file written on Windows.
            if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
            first = false;
            if (line.starts_with('>')) {
                if (in_record_) end_record();
                begin_record(line.substr(1), in.line_number());
            } else if (in_record_) {
                add_residues(line, in.line_number());
            } else if (!is_blank_line(line)) {
                fail(in.line_number(), "text before the first '>' header");
            }
        }
        if (!in_record_) throw ToolError(input_ + ": no '>' header, so there is no record to write");
        end_record();
        return totals_;
    }

private:
    [[noreturn]] void fail(std::int64_t line, const std::string& what) const {
        throw ToolError(input_ + ": line " + std::to_string(line) + ": " + what);
    }

    void begin_record(std::string_view header, std::int64_t line) {
        header_.assign(header);
        id_length_ = 0;
        while (id_length_ < header_.size() && header_[id_length_] != ' ' && header_[id_length_] != '\t') {
            ++id_length_;
        }
        header_line_ = line;
        length_ = 0;
        in_record_ = true;
        const std::string_view id = identifier();
        const auto name = names_.assign(id);
        if (!name) {
            fail(line, show_record(totals_.records + 1, id) + " needs a generated name, but all " +
                           std::to_string(generated_name_count) + " of them (~0001 to ~zzzz) are taken");
        }
        name_field_[0] = '>';
        for (std::size_t i = 0; i < name->size(); ++i) name_field_[i + 1] = (*name)[i];
        out_.write(std::string_view(name_field_.data(), name_field_.size()));
        out_.write(' ');  // column 7 belongs to neither name nor residues
    }

    // The identifier is the header up to its first blank or tab.
    std::string_view identifier() const { return std::string_view(header_).substr(0, id_length_); }

    void add_residues(std::string_view line, std::int64_t line_no) {
        std::size_t run = 0;  // start of the current run of letters
        for (std::size_t i = 0; i < line.size(); ++i) {
            const Kind kind = kinds[static_cast<unsigned char>(line[i])];
            if (kind == Kind::residue) continue;
            out_.write(line.substr(run, i - run));
            length_ += static_cast<std::int64_t>(i - run);
            run = i + 1;
            if (kind == Kind::bad) {
                fail(line_no, "column " + std::to_string(i + 1) + ": " + show_char(line[i]) +
                                  " is not a residue letter, '-', '*' or white space");
            }
        }
        out_.write(line.substr(run));
        length_ += static_cast<std::int64_t>(line.size() - run);
    }

    void end_record() {
        ++totals_.records;
        const std::string_view id = identifier();
        if (length_ == 0) fail(header_line_, show_record(totals_.records, id) + " has no residues");
        out_.write('\n');

        map_.write(std::string_view(name_field_.data(), name_field_.size()));
        map_.write('\t');
        // The map has tab-separated columns; a tab or other control
        // character of the header shows there as a blank.
        for (char& c : header_) {
            const auto u = static_cast<unsigned char>(c);
            if (u < ' ' || u == 0x7F) c = ' ';
        }
        map_.write(header_);
        map_.write('\t');
        write_number(map_, length_);
        map_.write('\n');

        if (length_ > max_residues) {
            ++totals_.too_long;
            warn_ << "fasta-to-stdin: warning: " << input_ << ": line " << header_line_ << ": "
                  << show_record(totals_.records, id) << ", written as '"
                  << std::string_view(name_field_.data(), name_field_.size()) << "', has " << length_
                  << " residues; testingShift1 reads only the first " << max_residues << '\n';
        }
    }

    const std::string& input_;
    OutputFile& out_;
    OutputFile& map_;
    std::ostream& warn_;
    NameTable names_;
    Totals totals_;
    bool in_record_ = false;
    std::string header_;            // header of the current record, without ">"
    std::size_t id_length_ = 0;     // length of its identifier
    std::int64_t header_line_ = 0;  // its line number
    std::array<char, 6> name_field_{};
    std::int64_t length_ = 0;  // residues of the current record so far
};

}  // namespace

Totals convert(LineReader& in, const std::string& input, OutputFile& out, OutputFile& map,
               std::ostream& warn) {
    Converter converter(input, out, map, warn);
    return converter.run(in);
}

}  // namespace fasta_to_stdin
