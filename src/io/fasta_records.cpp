#include "testingshift1/io/fasta_records.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "testingshift1/error.hpp"
#include "testingshift1/io/tool_error.hpp"

namespace fasta_to_stdin {

namespace {

// What a byte of a sequence line stands for.
enum class byte_kind : unsigned char {
    residue,  // a letter, written as it is
    dropped,  // an alignment gap, a stop or white space
    bad,      // anything else
};

constexpr std::array<byte_kind, 256> make_kinds() {
    std::array<byte_kind, 256> kinds{};
    kinds.fill(byte_kind::bad);
    for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = byte_kind::residue;
    for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = byte_kind::residue;
    // A blank would end the residues in the program, so white space of any
    // kind goes, together with gaps and stops.
    for (unsigned char c : {'-', '*', ' ', '\t', '\r', '\v', '\f'}) kinds[c] = byte_kind::dropped;
    return kinds;
}

constexpr std::array<byte_kind, 256> kinds = make_kinds();

// White space within a line (a line feed ends the line).
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A byte as a message names it: printable ASCII quoted, the blank in words,
// any other byte in hexadecimal.
std::string describe_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ') return "a blank";
    if (u > ' ' && u < 0x7F) return ts1::quoted(std::string_view(&c, 1), {.mark = '\''});
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", u);
    return std::string("byte ") + hex;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::string_view fasta_record::identifier() const {
    const std::string_view h = header;
    return h.substr(0, h.find_first_of(" \t"));
}

std::string_view fasta_record::description() const {
    std::string_view rest = std::string_view(header).substr(identifier().size());
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    return rest;
}

std::string record_label(std::int64_t number, std::string_view identifier) {
    return "record " + std::to_string(number) +
           (identifier.empty() ? std::string(" (no identifier)") : " (" + ts1::quoted(identifier, {.mark = '\''}) + ")");
}

void fasta_reader::find_first_header() {
    started_ = true;
    // A byte-order mark may open a file written on Windows.
    if (lines_.peek(byte_order_mark.size()).starts_with(byte_order_mark)) lines_.drop(byte_order_mark.size());
    // Blank lines may come first; the first other byte must be the '>' that
    // opens a line. It is looked for byte by byte, so that text that is no
    // FASTA is refused at once, not after its first line however long.
    bool line_start = true;
    for (std::string_view held; !(held = lines_.peek(1)).empty();) {
        std::size_t i = 0;
        for (; i < held.size(); ++i) {
            if (held[i] == '\n') {
                line_start = true;
            } else if (is_blank_byte(held[i])) {
                line_start = false;
            } else {
                break;
            }
        }
        lines_.drop(i);
        if (i == held.size()) continue;
        if (held[i] != '>' || !line_start) lines_.fail_at(lines_.line_number() + 1, "text before the first '>' header");
        std::string_view line;
        lines_.next(line);
        header_.assign(line.substr(1));
        header_line_ = lines_.line_number();
        have_header_ = true;
        return;
    }
    throw tools::tool_error(lines_.label() + ": no '>' header, so there is no record to write");
}

bool fasta_reader::next(fasta_record& record) {
    if (!started_) find_first_header();
    if (!have_header_) return false;
    record.number = ++count_;
    record.line = header_line_;
    record.header.swap(header_);
    record.residues.clear();
    have_header_ = false;
    std::string_view line;
    while (lines_.next(line)) {
        if (line.starts_with('>')) {
            header_.assign(line.substr(1));
            header_line_ = lines_.line_number();
            have_header_ = true;
            break;
        }
        add_residues(line, record.residues);
    }
    if (record.residues.empty())
        lines_.fail_at(record.line, record_label(record.number, record.identifier()) + " has no residues");
    return true;
}

void fasta_reader::add_residues(std::string_view line, std::string& residues) const {
    std::size_t run = 0;  // start of the current run of letters
    for (std::size_t i = 0; i < line.size(); ++i) {
        const byte_kind kind = kinds[static_cast<unsigned char>(line[i])];
        if (kind == byte_kind::residue) continue;
        residues.append(line.substr(run, i - run));
        run = i + 1;
        if (kind == byte_kind::bad) {
            lines_.fail("column " + std::to_string(i + 1) + ": " + describe_byte(line[i]) +
                        " is not a residue letter, '-', '*' or white space");
        }
    }
    residues.append(line.substr(run));
}

}  // namespace fasta_to_stdin
