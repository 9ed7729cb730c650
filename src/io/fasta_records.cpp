#include "testingshift1/io/fasta_records.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "testingshift1/error.hpp"
#include "testingshift1/error.hpp"

namespace ts1::io {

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
           (identifier.empty() ? std::string(" (no identifier)")
                               : " (" + ts1::quoted(identifier, {.mark = '\''}) + ")");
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
        read_header();
        return;
    }
    throw ts1::error(lines_.name() + ": no '>' header, so there is no record to write");
}

void fasta_reader::read_header() {
    header_offset_ = lines_.offset();
    std::string_view line;
    lines_.next(line);
    header_.assign(line.substr(1));
    header_line_ = lines_.line_number();
    header_read_to_ = position_ ? position_() : header_offset_;
    have_header_ = true;
}

bool fasta_reader::next(fasta_record& record) {
    if (!started_) find_first_header();
    if (!have_header_) return false;
    record.number = ++count_;
    record.line = header_line_;
    record.offset = header_offset_;
    record.read_to = header_read_to_;
    record.header.swap(header_);
    record.residues.clear();
    have_header_ = false;
    for (std::string_view held; !(held = lines_.peek(1)).empty();) {
        if (held.front() == '>') {
            read_header();
            break;
        }
        read_sequence_line(record.residues);
    }
    if (record.residues.empty())
        lines_.fail_at(record.line, record_label(record.number, record.identifier()) + " has no residues");
    return true;
}

// Takes the line in the pieces the reader holds, its line feed last.
void fasta_reader::read_sequence_line(std::string& residues) {
    std::size_t column = 0;  // of the piece's first byte, from 0
    for (std::string_view held; !(held = lines_.peek(1)).empty();) {
        const std::size_t lf = held.find('\n');
        const std::string_view piece = held.substr(0, lf);
        add_residues(piece, column, residues);
        lines_.skip(piece.size());
        if (lf != std::string_view::npos) {
            lines_.drop(1);
            return;
        }
        column += piece.size();
    }
}

void fasta_reader::add_residues(std::string_view piece, std::size_t column, std::string& residues) const {
    const auto keep = [&](std::string_view letters) {
        if (residues.size() < keep_) residues.append(letters.substr(0, keep_ - residues.size()));
    };
    std::size_t run = 0;  // start of the current run of letters
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const byte_kind kind = kinds[static_cast<unsigned char>(piece[i])];
        if (kind == byte_kind::residue) continue;
        keep(piece.substr(run, i - run));
        run = i + 1;
        if (kind == byte_kind::bad) {
            lines_.fail_at(lines_.line_number() + 1, "column " + std::to_string(column + i + 1) + ": " +
                                                         describe_byte(piece[i]) +
                                                         " is not a residue letter, '-', '*' or white space");
        }
    }
    keep(piece.substr(run));
}

}  // namespace ts1::io
