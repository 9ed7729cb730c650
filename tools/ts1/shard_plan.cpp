/*
 * Cuts a run over FASTA inputs into shards that carry the state they need to be scored apart, and
 * turns plans and shard manifests into text and back. make_plan() sums the input sizes, then
 * streams the records through the planner, which stores at each shard's start the encoder code and
 * the next generated name number, and later the earlier names that the shard's records meet.
 * plan_text() writes the result and parse_plan() reads it back, checks it and gives it its id.
 * Both formats are read by keyed_lines in a fixed order, so a writer and its parser must change
 * together.
 */
#include "shard_plan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/percent.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/sha256.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "testingshift1/io/fasta_input.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "testingshift1/testingshift1.hpp"

namespace ts1_cli {

namespace {

using ts1::io::name_table;
using ts1::io::record_name;

constexpr std::string_view plan_head = "ts1 plan 2";
constexpr std::string_view manifest_head = "ts1 shard 2";

// Takes the size and modification time that check_unchanged() later compares. The time becomes one
// count of nanoseconds: 2 s and 5 ns give 2000000005. plan_input_file() sets `compressed` once the
// input is open.
plan_input stat_input(const std::string& path) {
    if (path.find('\n') != std::string::npos)
        throw ts1::error(path + ": a name with a line feed cannot stand in a plan, which is read by lines");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw ts1::error(ts1::with_reason(path + ": cannot read", errno));
    if (!S_ISREG(st.st_mode)) throw ts1::error(path + ": is not a regular file, which a plan needs to split it");
    return {path, static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The one pass of the plan: records as the scan will read them, the name
// tables of the whole run and of the current shard, and the code.
class planner {
public:
    planner(shard_plan& plan, int shards, std::uint64_t total_bytes)
        : plan_(plan), shards_(shards), total_bytes_(total_bytes) {}

    // `offset` is the header's place in the text of its input and goes into the plan; `run_offset`
    // is its place in the bytes on disk of the whole run and decides which shards start here. The
    // record before must end first, so that a new shard inherits the code and names as that record
    // leaves them.
    void header(std::size_t input, std::uint64_t offset, std::uint64_t run_offset, std::string_view header,
                const std::string& label) {
        end_record(label);
        identifier_ = std::string(header.substr(0, header.find_first_of(" \t")));
        // One header can start several shards when a long record spans several targets. With 90
        // bytes and 3 shards the targets are 0, 30 and 60; with headers at 0 and 70, shards 2 and
        // 3 both start at the second header, and finish() leaves shard 2 empty with first 2 and
        // last 1. Shard 1 has target 0 and so starts at the first header.
        while (static_cast<int>(plan_.shards.size()) < shards_ && run_offset >= target(plan_.shards.size())) {
            start_shard(input, offset, identifier_);
        }
        ++records_;
        residues_.clear();
        in_record_ = true;
    }

    // The residues of the record whose header came last: past the cut
    // the code needs none.
    void residues(std::string_view letters) {
        // Keeps what still fits under the cut: with a cut of 10 and 8 residues held, a piece of 5
        // adds 2, and with 10 held it adds none. The inner min keeps the unsigned subtraction from
        // wrapping.
        if (!plan_.whole) letters = letters.substr(0, cut_ - std::min(cut_, residues_.size()));
        residues_.append(letters);
    }

    // The most residues of a record that the code needs.
    std::size_t residues_needed() const { return plan_.whole ? std::string::npos : cut_; }

    // Ends the plan; shards still to start start at `end`, the end of the
    // last input's text (index `last_input`), and hold no record.
    void finish(std::size_t last_input, std::uint64_t end, const std::string& label) {
        // The last record has no header after it to end it, so it ends here, before the shards
        // left over inherit its code and names. After 5 records they get first 6 and, from the
        // loop below, last 5, which marks them as empty.
        end_record(label);
        while (static_cast<int>(plan_.shards.size()) < shards_) start_shard(last_input, end, std::nullopt);
        plan_.records = records_;
        for (std::size_t i = 0; i < plan_.shards.size(); ++i) {
            plan_.shards[i].last = i + 1 < plan_.shards.size() ? plan_.shards[i + 1].first - 1 : records_;
        }
    }

private:
    std::uint64_t target(std::size_t shard) const {
        // total * shard / shards without overflow
        const auto k = static_cast<std::uint64_t>(shards_);
        // For 10 bytes and 3 shards, index 1 gives 3 * 1 + 1 * 1 / 3 = 3 and index 2 gives 3 * 2 +
        // 1 * 2 / 3 = 6, the same as 10 * 2 / 3 rounded down. The index counts from 0.
        return total_bytes_ / k * shard + total_bytes_ % k * shard / k;
    }

    // Stores the state just before the coming record. The shard's own name table starts afresh
    // with just the next generated number, so it knows of earlier names what the plan tells;
    // note_earlier() adds the others to the list and the table together.
    void start_shard(std::size_t input, std::uint64_t offset, std::optional<std::string> first_id) {
        plan_shard s;
        s.number = static_cast<int>(plan_.shards.size()) + 1;
        s.first = records_ + 1;
        s.input = input;
        s.offset = offset;
        s.first_id = std::move(first_id);
        s.code_in = code_;
        s.next_generated = run_names_.next_generated();
        plan_.shards.push_back(std::move(s));
        shard_names_ = name_table();
        shard_names_.start_generating_at(run_names_.next_generated());
    }

    // A name taken before the shard that the shard meets goes into its list.
    void note_earlier(const record_name& name) {
        if (run_names_.taken(name) && !shard_names_.taken(name)) {
            plan_.shards.back().taken.push_back(name);
            shard_names_.take(name);
        }
    }

    // Names the record in the run's table and in the shard's, which must agree. Earlier names
    // matter in two places: the name derived from the identifier, and the generated names from the
    // next number up to the first free one. Both are noted before the tables assign, because
    // afterwards the record's own name would look like an earlier one. Does nothing before the
    // first header.
    void end_record(const std::string& label) {
        if (!in_record_) return;
        in_record_ = false;
        if (const auto own = ts1::io::derived_name(identifier_)) note_earlier(*own);
        // If earlier records hold the generated names 4 and 5 and the next number is 4, both are
        // noted and the walk stops at a free 6.
        for (std::int64_t n = run_names_.next_generated(); n <= ts1::io::generated_name_count; ++n) {
            const record_name g = ts1::io::generated_name(n);
            if (!run_names_.taken(g)) break;
            note_earlier(g);
        }
        const auto name = run_names_.assign(identifier_);
        if (!name)
            throw ts1::error(label + ": record " + std::to_string(records_) +
                             " needs a generated name, but all are taken");
        if (shard_names_.assign(identifier_) != name) throw std::logic_error("shard names diverge from the run's");
        // The code is chained through the records in order, so the code at a shard's start is
        // known only after the records before it have been read.
        code_ = ts1::code_after(residues_, code_);
    }

    shard_plan& plan_;
    int shards_;
    std::uint64_t total_bytes_;
    const std::size_t cut_ = static_cast<std::size_t>(ts1::io::max_residues);
    name_table run_names_, shard_names_;
    std::int64_t records_ = 0;
    bool in_record_ = false;
    std::string identifier_, residues_;
    int code_ = 0;
};

// Feeds the records of one input to the planner and returns the length of
// its text. Shards are balanced by bytes on disk: for compressed input, the
// compressed bytes behind the text read when a header was read stand for
// its position (not those the decompressing thread has taken, which run
// ahead by a varying amount).
std::uint64_t plan_input_file(planner& p, plan_input& in, std::size_t index, std::uint64_t run_offset) {
    ts1::io::input_progress progress;  // counted by the input, read by no one here
    ts1::io::input_stream text(in.path, progress);
    text.start();
    in.compressed = text.compressed();
    ts1::io::fasta_input records(text);
    records.records().keep_at_most(p.residues_needed());
    ts1::io::fasta_record r;
    std::uint64_t position = 0;  // of the last header passed on
    while (records.next(r)) {
        // The position must not go back, and it is capped at the input's size so that a record
        // counts within its own input's share: with 500 bytes of earlier inputs and a size of 200,
        // a read_to of 250 counts as 700, not 750.
        position = std::max(position, r.read_to);
        p.header(index, r.offset, run_offset + std::min(position, in.size), r.header, in.path);
        p.residues(r.residues);
    }
    const std::uint64_t length = records.records().lines().offset();
    text.stop();
    return length;
}

// The most records a plan or manifest may count: one more must still be a
// record number.
constexpr std::int64_t most_records = std::numeric_limits<std::int64_t>::max() - 1;

// A word of a plan or manifest as a message shows it: quoted, any byte
// readable, and cut after a few dozen.
std::string shown(std::string_view word) {
    constexpr std::size_t most = 40;
    const std::string cut = word.size() > most ? "..." : "";
    return ts1::quoted(word.substr(0, most), {.mark = '\''}) + cut;
}

// Lines of "KEY VALUE...", read in a fixed order. Every failure names the
// label and the line: "LABEL: line N: ...".
class keyed_lines {
public:
    keyed_lines(std::string_view text, std::string label)
        : label_(std::move(label)),
          lines_(ts1::io::line_reader::of_text(text, label_, {ts1::io::line_end::lf, ts1::io::last_line::needs_lf})) {}

    // The words after `key` of the next line, which must start with it.
    std::istringstream next(std::string_view key) {
        auto in = next_or_end(key);
        if (!in)
            throw ts1::error(label_, lines_.line_number() + 1,
                             "expected a '" + std::string(key) + "' line, not the end of the file");
        return std::move(*in);
    }
    // As next(), or nothing at the end of the text.
    std::optional<std::istringstream> next_or_end(std::string_view key) {
        std::string_view l;
        if (!lines_.next(l)) return std::nullopt;
        std::istringstream in{std::string(l)};
        std::string word;
        in >> word;
        if (word != key) fail("expected a '" + std::string(key) + "' line, not " + shown(word));
        return in;
    }
    // The first line, which names the format and its version.
    void head(std::string_view text) {
        std::string_view l;
        if (!lines_.next(l))
            throw ts1::error(label_, 1, "expected '" + std::string(text) + "', not the end of the file");
        if (l != text)
            fail("expected '" + std::string(text) + "', not " + shown(l) + ": no file of this format and version");
    }
    void end() {
        std::string_view l;
        if (lines_.next(l)) fail("unexpected line");
    }
    // The line must hold no more words.
    void done(std::istringstream& in) {
        std::string w;
        if (in >> w) fail("unexpected " + shown(w) + " at the end of the line");
    }

    std::string word(std::istringstream& in) {
        std::string w;
        in >> w;
        return w;
    }
    // A whole number from `lo` to `hi`; the message says what is expected.
    template <class T>
    T num(std::istringstream& in, const char* what, T lo = std::numeric_limits<T>::min(),
          T hi = std::numeric_limits<T>::max()) {
        // The whole word must be the number: from_chars takes no leading plus sign, reports
        // overflow in ec, and stops short of the word's end for 12x. A minus sign is refused for
        // unsigned types. The message gives the range when a bound is narrower than the type's
        // own.
        const std::string w = word(in);
        T v{};
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (w.empty() || ec != std::errc() || end != w.data() + w.size() || v < lo || v > hi) {
            std::string range;
            if (lo != std::numeric_limits<T>::min() || hi != std::numeric_limits<T>::max())
                range = " from " + std::to_string(lo) + " to " + std::to_string(hi);
            fail(std::string("expected ") + what + range + ", not " + shown(w));
        }
        return v;
    }
    bool yes_no(std::istringstream& in) {
        const std::string w = word(in);
        if (w != "yes" && w != "no") fail("expected yes or no, not " + shown(w));
        return w == "yes";
    }

    [[noreturn]] void fail(const std::string& what) const { lines_.fail(what); }
    std::size_t line() const { return lines_.line_number(); }

private:
    std::string label_;
    ts1::io::line_reader lines_;
};

std::string name_text(const record_name& n) {
    std::string s(n.begin(), n.end());
    return s.substr(0, s.find(' '));
}

// A first record's identifier in a plan: '>' and the identifier, '%' and
// every byte outside '!'..'~' written %XX; '-' for no record.
std::string id_text(const std::optional<std::string>& id) {
    // The '>' keeps an identifier that is empty or just a dash apart from the '-' for no record:
    // they become '>' and '>-'. The encoding leaves no blank in the word, and a '%' of the
    // identifier becomes %25, so read_id() can undo it.
    if (!id) return "-";
    return ">" + ts1::io::percent_encoded(*id, [](unsigned char u) { return u <= ' ' || u >= 0x7F || u == '%'; });
}

std::optional<std::string> read_id(keyed_lines& lines, std::istringstream& in) {
    const std::string w = lines.word(in);
    if (w == "-") return std::nullopt;
    if (!w.starts_with('>'))
        lines.fail("expected the first record's identifier after a '>', or '-' for none, not " + shown(w));
    std::optional<std::string> id = ts1::io::percent_decoded(std::string_view(w).substr(1));
    if (!id) lines.fail(shown(w) + ": a '%' must be followed by two hexadecimal digits");
    return id;
}

bool is_sha256_hex(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Upper-case digits are refused because digests are compared as text, as checked_file::finish()
// does.
std::string read_digest(keyed_lines& lines, std::istringstream& in, const char* what) {
    std::string w = lines.word(in);
    if (!is_sha256_hex(w))
        lines.fail(std::string("expected ") + what + " of 64 lower-case hexadecimal digits, not " + shown(w));
    return w;
}

plan_input read_input(keyed_lines& lines) {
    auto in = lines.next("input");
    plan_input p;
    p.size = lines.num<std::uint64_t>(in, "a size");
    p.mtime_ns = lines.num<std::int64_t>(in, "a time");
    const std::string kind = lines.word(in);
    if (kind != "gzip" && kind != "plain") lines.fail("expected gzip or plain, not " + shown(kind));
    p.compressed = kind == "gzip";
    // The path is the rest of the line after one blank, as it is.
    if (in.get() != ' ') lines.fail("an input without a path");
    // Takes the rest of the line, so a path may hold blanks, even at its start: get() has eaten
    // one blank, and a second one belongs to the path. stat_input() refuses line feeds for this
    // format.
    std::getline(in, p.path);
    if (p.path.empty()) lines.fail("an input without a path");
    return p;
}

// Reads the next shard line; its numbers must follow the shards before it
// (`plan.shards`): records chained, positions in order, codes and name
// numbers in range.
plan_shard read_shard(keyed_lines& lines, const shard_plan& plan) {
    auto in = lines.next("shard");
    plan_shard s;
    s.line = lines.line();
    const plan_shard* before = plan.shards.empty() ? nullptr : &plan.shards.back();
    const int number = static_cast<int>(plan.shards.size()) + 1;
    const std::string number_word = lines.word(in);
    if (number_word != std::to_string(number))
        lines.fail("expected shard " + std::to_string(number) + ", not " + shown(number_word));
    s.number = number;
    const std::int64_t first = before ? before->last + 1 : 1;
    s.first = lines.num<std::int64_t>(in, "a first record");
    if (s.first != first)
        lines.fail("shard " + std::to_string(s.number) + " must start at record " + std::to_string(first) +
                   (before ? ", the one after the shard before," : ",") + " not at " + std::to_string(s.first));
    // A last record one below the first marks an empty shard: first 6 and last 5 hold none.
    s.last = lines.num<std::int64_t>(in, "a last record", first - 1, plan.records);
    const std::size_t inputs = plan.inputs.size();
    s.input = lines.num<std::size_t>(in, "an input index", 0, inputs - 1);
    const plan_input& input = plan.inputs[s.input];
    // Offsets count bytes of the text. For compressed input the text may be longer than the file
    // on disk, so the file's size sets no bound.
    s.offset = input.compressed ? lines.num<std::uint64_t>(in, "a byte offset")
                                : lines.num<std::uint64_t>(in, "a byte offset", 0, input.size);
    s.code_in = lines.num<int>(in, "an encoder code", 0, ts1::ncodes);
    // The number can stay the same from shard to shard but not fall, and one past the last
    // generated name means that none is left.
    s.next_generated = lines.num<std::int64_t>(in, "a next name number", before ? before->next_generated : 1,
                                               ts1::io::generated_name_count + 1);
    s.first_id = read_id(lines, in);
    for (std::string w; in >> w;) {
        const auto name = ts1::io::derived_name(w);
        if (!name) lines.fail(shown(w) + " is no record name");
        s.taken.push_back(*name);
    }

    const std::string which = "shard " + std::to_string(s.number);
    // An empty shard in the middle of the run still names a first record, the one the next shard
    // with records starts at. Past plan.records there is none to name, and the shard must stand at
    // the end of the last input. The plan does not give the text length of compressed input, so
    // there just the input index is compared.
    if (s.first <= plan.records && !s.first_id)
        lines.fail(which + " starts at record " + std::to_string(s.first) + " but names no first record");
    if (s.first > plan.records) {
        if (s.first_id) lines.fail(which + " starts after the last record but names a first record");
        if (s.input != inputs - 1 || (!input.compressed && s.offset != input.size))
            lines.fail(which + " holds no record and must start at the end of the last input (input " +
                       std::to_string(inputs - 1) + ", byte " + std::to_string(plan.inputs.back().size) + ")");
    }
    if (!before) {
        if (s.input != 0 || s.code_in != 0 || s.next_generated != 1 || !s.taken.empty())
            lines.fail("shard 1 must start in input 0 with code 0, name number 1 and no earlier names");
    } else if (before->records() == 0) {
        // No record lies between the two starts, so the state must be the same. The taken names
        // are not compared: the planner adds them to the last shard started, so an empty one gets
        // none.
        if (s.input != before->input || s.offset != before->offset || s.code_in != before->code_in ||
            s.next_generated != before->next_generated || s.first_id != before->first_id)
            lines.fail(which + " must start where the empty shard before it starts, with its code and names");
    } else if (s.input < before->input || (s.input == before->input && s.offset <= before->offset)) {
        lines.fail(which + " must start after the start of the shard before it");
    }
    return s;
}

}  // namespace

// Needs at least one input. The sizes are summed before the first record is read, because the
// targets that cut the run depend on the total. The planner fills in the shards of `plan` through
// a reference, so `plan` must not be written out before finish().
shard_plan make_plan(const std::vector<std::string>& inputs, int shards, bool whole) {
    shard_plan plan;
    plan.whole = whole;
    std::uint64_t total = 0;
    for (const std::string& path : inputs) {
        plan.inputs.push_back(stat_input(path));
        total += plan.inputs.back().size;
    }
    planner p(plan, shards, total);
    std::uint64_t run_offset = 0, text_end = 0;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        text_end = plan_input_file(p, plan.inputs[i], i, run_offset);
        run_offset += plan.inputs[i].size;
    }
    p.finish(plan.inputs.size() - 1, text_end, inputs.back());
    // Read back, the plan gets its id and lines, and is checked as every shard checks it.
    return parse_plan(plan_text(plan), "the plan made of " + inputs.front());
}

std::string plan_text(const shard_plan& plan) {
    std::ostringstream out;
    out << plan_head << '\n'
        << "whole " << (plan.whole ? "yes" : "no") << '\n'
        << "records " << plan.records << '\n'
        << "inputs " << plan.inputs.size() << '\n';
    for (const plan_input& in : plan.inputs)
        out << "input " << in.size << ' ' << in.mtime_ns << ' ' << (in.compressed ? "gzip" : "plain") << ' ' << in.path
            << '\n';
    out << "shards " << plan.shards.size() << '\n';
    for (const plan_shard& s : plan.shards) {
        out << "shard " << s.number << ' ' << s.first << ' ' << s.last << ' ' << s.input << ' ' << s.offset << ' '
            << s.code_in << ' ' << s.next_generated << ' ' << id_text(s.first_id);
        for (const record_name& n : s.taken) out << ' ' << name_text(n);
        out << '\n';
    }
    return out.str();
}

// Reads the sections in the order plan_text() writes them. Records and inputs come before the
// shards because read_shard() checks a shard against them and against the shards already added.
// The id is the digest of the whole text, so it changes with the bytes of the plan.
shard_plan parse_plan(std::string_view text, const std::string& label) {
    keyed_lines lines(text, label);
    lines.head(plan_head);
    shard_plan plan;
    plan.id = ts1::io::sha256_hex(text);
    {
        auto in = lines.next("whole");
        plan.whole = lines.yes_no(in);
        lines.done(in);
    }
    {
        auto in = lines.next("records");
        plan.records = lines.num<std::int64_t>(in, "a record count", 1, most_records);
        lines.done(in);
    }
    {
        // Every input holds a record at least.
        auto in = lines.next("inputs");
        const auto inputs = lines.num<std::int64_t>(in, "an input count", 1, plan.records);
        lines.done(in);
        for (std::int64_t i = 0; i < inputs; ++i) plan.inputs.push_back(read_input(lines));
    }
    {
        auto in = lines.next("shards");
        const int shards = lines.num<int>(in, "a shard count", 1, most_shards);
        lines.done(in);
        for (int i = 0; i < shards; ++i) plan.shards.push_back(read_shard(lines, plan));
    }
    // read_shard() has made the shards follow one another from record 1 without a gap, so with the
    // last one ending at the last record, each record belongs to exactly one shard.
    if (plan.shards.back().last != plan.records)
        throw ts1::error(label, plan.shards.back().line,
                         "the shards end at record " + std::to_string(plan.shards.back().last) + ", not at the " +
                             std::to_string(plan.records) + " records the plan counts");
    lines.end();
    return plan;
}

// Reads the bytes unchanged, as the id is their digest. An interrupted read is tried again; a read
// of 0 bytes is the end.
shard_plan read_plan(const std::filesystem::path& path) {
    const std::string label = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ts1::error(ts1::with_reason(label + ": cannot open the plan for reading", errno));
    std::string text;
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close() may change errno.
            const int err = errno;
            ::close(fd);
            throw ts1::error(ts1::with_reason(label + ": cannot read the plan", err));
        }
        if (got == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse_plan(text, label);
}

// The offsets in a plan hold for the file as it was planned. stat_input() also throws here when
// the input is gone or is no longer a regular file.
void check_unchanged(const plan_input& in, const std::string& plan_label) {
    const plan_input now = stat_input(in.path);
    if (now.size != in.size || now.mtime_ns != in.mtime_ns)
        throw ts1::error(in.path + ": changed since the plan " + plan_label + " was made; make the plan again");
}

std::string manifest_text(const shard_manifest& m) {
    std::ostringstream out;
    out << manifest_head << '\n'
        << "plan " << m.plan_id << '\n'
        << "weights " << m.weights << '\n'
        << "shard " << m.number << ' ' << m.shards << '\n'
        << "records " << m.first << ' ' << m.last << ' ' << m.records << '\n'
        << "code " << m.code_in << ' ' << m.code_out << '\n'
        << "totals " << m.nz << ' ' << m.nrep << '\n'
        << "files " << (m.legacy ? "yes" : "no") << ' ' << (m.profile ? "yes" : "no") << '\n';
    for (const shard_file& f : m.files) out << "file " << f.name << ' ' << f.size << ' ' << f.sha256 << '\n';
    return out.str();
}

shard_manifest parse_manifest(std::string_view text, const std::string& label) {
    keyed_lines lines(text, label);
    lines.head(manifest_head);
    shard_manifest m;
    {
        auto in = lines.next("plan");
        m.plan_id = read_digest(lines, in, "a plan id");
        lines.done(in);
    }
    {
        auto in = lines.next("weights");
        m.weights = read_digest(lines, in, "a weights' fingerprint");
        lines.done(in);
    }
    {
        auto in = lines.next("shard");
        m.number = lines.num<int>(in, "a shard number", 1, most_shards);
        m.shards = lines.num<int>(in, "a shard count", m.number, most_shards);
        lines.done(in);
    }
    {
        auto in = lines.next("records");
        // The first record may be one above most_records, for an empty shard after the last
        // record. The run must count at least up to the last one: a shard of records 8 to 9 needs
        // a count of 9 or more, and an empty one with first 1 and last 0 still needs 1.
        m.first = lines.num<std::int64_t>(in, "a first record", 1, most_records + 1);
        m.last = lines.num<std::int64_t>(in, "a last record", m.first - 1, most_records);
        m.records = lines.num<std::int64_t>(in, "a record count", std::max<std::int64_t>(m.last, 1), most_records);
        lines.done(in);
    }
    {
        auto in = lines.next("code");
        m.code_in = lines.num<int>(in, "an encoder code", 0, ts1::ncodes);
        m.code_out = lines.num<int>(in, "an encoder code", 0, ts1::ncodes);
        lines.done(in);
    }
    {
        // A shard's totals count some of its sequences.
        auto in = lines.next("totals");
        // Records 4 to 9 allow up to 6 for each total, and an empty shard allows 0. The count is
        // capped in 64 bits before the cast, so a huge range cannot overflow int.
        const int most =
            static_cast<int>(std::min<std::int64_t>(m.last - m.first + 1, std::numeric_limits<int>::max()));
        m.nz = lines.num<int>(in, "a count of responding sequences", 0, most);
        m.nrep = lines.num<int>(in, "a count of repeats", 0, most);
        lines.done(in);
    }
    {
        auto in = lines.next("files");
        m.legacy = lines.yes_no(in);
        m.profile = lines.yes_no(in);
        if (m.profile && !m.legacy) lines.fail("a profile goes only with the legacy files");
        lines.done(in);
    }
    while (auto in = lines.next_or_end("file")) {
        shard_file f;
        f.name = lines.word(*in);
        // The name is joined to the shard folder when the file is read, so it must be a single
        // component that stays inside the folder.
        if (f.name.empty() || f.name == "." || f.name == ".." || f.name.find('/') != std::string::npos)
            lines.fail("expected the name of a file in the shard folder, not " + shown(f.name));
        // listed_file() returns the first match, so a second entry of the same name would be
        // ignored.
        for (const shard_file& other : m.files) {
            if (other.name == f.name) lines.fail(shown(f.name) + " is listed twice");
        }
        f.size = lines.num<std::uint64_t>(*in, "a size");
        f.sha256 = read_digest(lines, *in, "a SHA-256");
        lines.done(*in);
        m.files.push_back(std::move(f));
    }
    return m;
}

}  // namespace ts1_cli
