#include "shard_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/line_reader.hpp"
#include "common/tool_error.hpp"
#include "convert.hpp"
#include "input_stream.hpp"
#include "testingshift1.hpp"

namespace ts1_cli {

namespace {

using fasta_to_stdin::name_table;
using fasta_to_stdin::record_name;
using tools::tool_error;

constexpr std::string_view plan_head = "ts1 plan 1";
constexpr std::string_view manifest_head = "ts1 shard 1";
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

plan_input stat_input(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw tool_error(tools::with_reason(path + ": cannot read", errno));
    if (!S_ISREG(st.st_mode)) throw tool_error(path + ": is not a regular file, which a plan needs to split it");
    return {path, static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// FNV-1a over the inputs and the choices, so that a shard of another plan is known.
std::string plan_id(const std::vector<plan_input>& inputs, int shards, bool whole) {
    std::uint64_t h = 14695981039346656037ULL;
    auto add = [&h](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
        h = (h ^ 0xFF) * 1099511628211ULL;
    };
    for (const plan_input& in : inputs) {
        add(in.path);
        add(std::to_string(in.size));
        add(std::to_string(in.mtime_ns));
    }
    add(std::to_string(shards));
    add(whole ? "whole" : "cut");
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(h));
    return hex.data();
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The one pass of the plan: records as the scan will read them, the name
// tables of the whole run and of the current shard, and the code.
class planner {
public:
    planner(shard_plan& plan, int shards, std::uint64_t total_bytes)
        : plan_(plan), shards_(shards), total_bytes_(total_bytes) {}

    void header(std::size_t input, std::uint64_t offset, std::uint64_t run_offset, std::string_view header,
                const std::string& label) {
        end_record(label);
        while (static_cast<int>(plan_.shards.size()) < shards_ && run_offset >= target(plan_.shards.size())) {
            start_shard(input, offset);
        }
        ++records_;
        identifier_ = std::string(header.substr(0, header.find_first_of(" \t")));
        residues_.clear();
        in_record_ = true;
    }

    void residue_line(std::string_view line) {
        for (char c : line) {
            if (is_letter(c) && (plan_.whole || residues_.size() < cut_)) residues_.push_back(c);
        }
    }

    bool in_record() const { return in_record_; }

    void finish(std::size_t inputs, const std::string& label) {
        end_record(label);
        while (static_cast<int>(plan_.shards.size()) < shards_) start_shard(inputs, 0);
        plan_.records = records_;
        for (std::size_t i = 0; i < plan_.shards.size(); ++i) {
            plan_.shards[i].last = i + 1 < plan_.shards.size() ? plan_.shards[i + 1].first - 1 : records_;
        }
    }

private:
    std::uint64_t target(std::size_t shard) const {
        // total * shard / shards without overflow
        const auto k = static_cast<std::uint64_t>(shards_);
        return total_bytes_ / k * shard + total_bytes_ % k * shard / k;
    }

    void start_shard(std::size_t input, std::uint64_t offset) {
        plan_shard s;
        s.number = static_cast<int>(plan_.shards.size()) + 1;
        s.first = records_ + 1;
        s.input = input;
        s.offset = offset;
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

    void end_record(const std::string& label) {
        if (!in_record_) return;
        in_record_ = false;
        if (const auto own = fasta_to_stdin::derived_name(identifier_)) note_earlier(*own);
        for (std::int64_t n = run_names_.next_generated(); n <= fasta_to_stdin::generated_name_count; ++n) {
            const record_name g = fasta_to_stdin::generated_name(n);
            if (!run_names_.taken(g)) break;
            note_earlier(g);
        }
        const auto name = run_names_.assign(identifier_);
        if (!name)
            throw tool_error(label + ": record " + std::to_string(records_) +
                             " needs a generated name, but all are taken");
        if (shard_names_.assign(identifier_) != name) throw std::logic_error("shard names diverge from the run's");
        code_ = ts1::code_after(residues_, code_);
    }

    shard_plan& plan_;
    int shards_;
    std::uint64_t total_bytes_;
    const std::size_t cut_ = static_cast<std::size_t>(fasta_to_stdin::max_residues);
    name_table run_names_, shard_names_;
    std::int64_t records_ = 0;
    bool in_record_ = false;
    std::string identifier_, residues_;
    int code_ = 0;
};

// Feeds the lines of one input to the planner, with the text offset of
// each. Shards are balanced by bytes on disk: for compressed input, the
// compressed bytes taken so far stand for the position.
void plan_input_file(planner& p, plan_input& in, std::size_t index, std::uint64_t run_offset) {
    input_progress taken;
    input_stream text(in.path, taken);
    text.start();
    in.compressed = text.compressed();
    std::string carry;
    std::vector<char> chunk(chunk_bytes);
    std::uint64_t line_start = 0, position = 0;
    bool seen_header = false;
    auto line = [&](std::string_view l, std::uint64_t at) {
        if (at == 0 && l.starts_with(byte_order_mark)) {
            l.remove_prefix(byte_order_mark.size());
            at += byte_order_mark.size();
        }
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (l.starts_with('>')) {
            seen_header = true;
            position = std::max(position, in.compressed ? taken.raw_bytes.load() : at);
            p.header(index, at, run_offset + std::min(position, in.size), l.substr(1), in.path);
        } else if (seen_header) {
            p.residue_line(l);
        } else if (l.find_first_not_of(" \t\r\v\f") != std::string_view::npos) {
            throw tool_error(in.path + ": text before the first '>' header");
        }
    };
    for (std::size_t got; (got = text.read(chunk)) > 0;) {
        carry.append(chunk.data(), got);
        std::size_t from = 0;
        for (std::size_t nl; (nl = carry.find('\n', from)) != std::string::npos; from = nl + 1) {
            line(std::string_view(carry).substr(from, nl - from), line_start);
            line_start += nl - from + 1;
        }
        carry.erase(0, from);
    }
    if (!carry.empty()) line(carry, line_start);
    text.stop();
    if (!seen_header) throw tool_error(in.path + ": no '>' header, so no FASTA record");
}

[[noreturn]] void bad_line(const std::string& label, std::size_t line, const std::string& what) {
    throw tool_error(label + ": line " + std::to_string(line) + ": " + what);
}

template <class T>
T number(std::istringstream& in, const std::string& label, std::size_t line, const char* what) {
    std::string word;
    in >> word;
    T v{};
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size()) {
        bad_line(label, line, std::string("expected ") + what + ", not '" + word + "'");
    }
    return v;
}

// Lines of "KEY VALUE...", read in a fixed order.
class keyed_lines {
public:
    keyed_lines(std::string_view text, std::string label)
        : label_(std::move(label)),
          lines_(tools::line_reader::of_text(text, label_, {tools::line_end::lf, tools::last_line::needs_lf})) {}

    std::istringstream next(std::string_view key) {
        std::string_view l;
        if (!lines_.next(l)) throw tool_error(label_ + ": ends before its '" + std::string(key) + "' line");
        std::istringstream in{std::string(l)};
        std::string word;
        in >> word;
        if (word != key) lines_.fail("expected a '" + std::string(key) + "' line");
        in >> std::ws;
        return in;
    }
    void head(std::string_view text) {
        std::string_view l;
        if (!lines_.next(l) || l != text) throw tool_error(label_ + ": is no " + std::string(text) + " file");
    }
    void end() {
        std::string_view l;
        if (lines_.next(l)) lines_.fail("unexpected line");
    }
    template <class T>
    T num(std::istringstream& in, const char* what) {
        return number<T>(in, label_, lines_.line_number(), what);
    }
    bool yes_no(std::istringstream& in) {
        std::string w;
        in >> w;
        if (w != "yes" && w != "no") lines_.fail("expected yes or no, not '" + w + "'");
        return w == "yes";
    }
    const std::string& label() const { return label_; }
    std::size_t line() const { return lines_.line_number(); }

private:
    std::string label_;
    tools::line_reader lines_;
};

std::string name_text(const record_name& n) {
    std::string s(n.begin(), n.end());
    return s.substr(0, s.find(' '));
}

}  // namespace

shard_plan make_plan(const std::vector<std::string>& inputs, int shards, bool whole) {
    shard_plan plan;
    plan.whole = whole;
    std::uint64_t total = 0;
    for (const std::string& path : inputs) {
        plan.inputs.push_back(stat_input(path));
        total += plan.inputs.back().size;
    }
    plan.id = plan_id(plan.inputs, shards, whole);
    planner p(plan, shards, total);
    std::uint64_t run_offset = 0;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        plan_input_file(p, plan.inputs[i], i, run_offset);
        run_offset += plan.inputs[i].size;
    }
    p.finish(plan.inputs.size(), inputs.back());
    return plan;
}

std::string plan_text(const shard_plan& plan) {
    std::ostringstream out;
    out << plan_head << '\n'
        << "id " << plan.id << '\n'
        << "whole " << (plan.whole ? "yes" : "no") << '\n'
        << "records " << plan.records << '\n'
        << "inputs " << plan.inputs.size() << '\n';
    for (const plan_input& in : plan.inputs)
        out << "input " << in.size << ' ' << in.mtime_ns << ' ' << (in.compressed ? "gzip" : "plain") << ' ' << in.path
            << '\n';
    out << "shards " << plan.shards.size() << '\n';
    for (const plan_shard& s : plan.shards) {
        out << "shard " << s.number << ' ' << s.first << ' ' << s.last << ' ' << s.input << ' ' << s.offset << ' '
            << s.code_in << ' ' << s.next_generated;
        for (const record_name& n : s.taken) out << ' ' << name_text(n);
        out << '\n';
    }
    return out.str();
}

shard_plan parse_plan(std::string_view text, const std::string& label) {
    keyed_lines lines(text, label);
    lines.head(plan_head);
    shard_plan plan;
    {
        auto in = lines.next("id");
        in >> plan.id;
    }
    {
        auto in = lines.next("whole");
        plan.whole = lines.yes_no(in);
    }
    {
        auto in = lines.next("records");
        plan.records = lines.num<std::int64_t>(in, "a record count");
    }
    auto count = lines.next("inputs");
    const auto inputs = lines.num<std::size_t>(count, "an input count");
    for (std::size_t i = 0; i < inputs; ++i) {
        auto in = lines.next("input");
        plan_input p;
        p.size = lines.num<std::uint64_t>(in, "a size");
        p.mtime_ns = lines.num<std::int64_t>(in, "a time");
        std::string kind;
        in >> kind;
        if (kind != "gzip" && kind != "plain")
            bad_line(label, lines.line(), "expected gzip or plain, not '" + kind + "'");
        p.compressed = kind == "gzip";
        in >> std::ws;
        std::getline(in, p.path);
        if (p.path.empty()) bad_line(label, lines.line(), "an input without a path");
        plan.inputs.push_back(p);
    }
    auto scount = lines.next("shards");
    const auto shards = lines.num<int>(scount, "a shard count");
    for (int i = 0; i < shards; ++i) {
        auto in = lines.next("shard");
        plan_shard s;
        s.number = lines.num<int>(in, "a shard number");
        s.first = lines.num<std::int64_t>(in, "a first record");
        s.last = lines.num<std::int64_t>(in, "a last record");
        s.input = lines.num<std::size_t>(in, "an input index");
        s.offset = lines.num<std::uint64_t>(in, "a byte offset");
        s.code_in = lines.num<int>(in, "a code");
        s.next_generated = lines.num<std::int64_t>(in, "a name number");
        for (std::string w; in >> w;) {
            const auto name = fasta_to_stdin::derived_name(w);
            if (!name) bad_line(label, lines.line(), "'" + w + "' is no record name");
            s.taken.push_back(*name);
        }
        if (s.number != i + 1 || s.input > plan.inputs.size() || s.last < s.first - 1)
            bad_line(label, lines.line(), "shard line out of order or out of range");
        plan.shards.push_back(std::move(s));
    }
    lines.end();
    return plan;
}

shard_plan read_plan(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw tool_error(path.string() + ": cannot open the plan for reading");
    std::ostringstream text;
    text << file.rdbuf();
    return parse_plan(text.str(), path.string());
}

void check_unchanged(const plan_input& in, const std::string& plan_label) {
    const plan_input now = stat_input(in.path);
    if (now.size != in.size || now.mtime_ns != in.mtime_ns)
        throw tool_error(in.path + ": changed since the plan " + plan_label + " was made; make the plan again");
}

std::string manifest_text(const shard_manifest& m) {
    std::ostringstream out;
    out << manifest_head << '\n'
        << "plan " << m.plan_id << '\n'
        << "shard " << m.number << ' ' << m.shards << '\n'
        << "records " << m.first << ' ' << m.last << ' ' << m.records << '\n'
        << "code " << m.code_in << ' ' << m.code_out << '\n'
        << "totals " << m.nz << ' ' << m.nrep << '\n'
        << "files " << (m.legacy ? "yes" : "no") << ' ' << (m.profile ? "yes" : "no") << '\n';
    return out.str();
}

shard_manifest parse_manifest(std::string_view text, const std::string& label) {
    keyed_lines lines(text, label);
    lines.head(manifest_head);
    shard_manifest m;
    {
        auto in = lines.next("plan");
        in >> m.plan_id;
    }
    {
        auto in = lines.next("shard");
        m.number = lines.num<int>(in, "a shard number");
        m.shards = lines.num<int>(in, "a shard count");
    }
    {
        auto in = lines.next("records");
        m.first = lines.num<std::int64_t>(in, "a first record");
        m.last = lines.num<std::int64_t>(in, "a last record");
        m.records = lines.num<std::int64_t>(in, "a record count");
    }
    {
        auto in = lines.next("code");
        m.code_in = lines.num<int>(in, "a code");
        m.code_out = lines.num<int>(in, "a code");
    }
    {
        auto in = lines.next("totals");
        m.nz = lines.num<int>(in, "a count");
        m.nrep = lines.num<int>(in, "a count");
    }
    {
        auto in = lines.next("files");
        m.legacy = lines.yes_no(in);
        m.profile = lines.yes_no(in);
    }
    lines.end();
    return m;
}

}  // namespace ts1_cli
