// A shard of a plan whose shard line is any bytes: in a scratch folder, a
// plain FASTA file and a bgzip-compressed one (the bundled example's
// sequences, with identifiers that keep their names, that need generated
// ones and that look like generated ones, one record longer than a sequence
// line holds, CRLF lines and blank lines) and a plan of them made with
// make_plan. The plan with one shard line replaced is read, and when it
// reads, the shard's records are read to the end with shard_source, and
// scored with the example network if the input says so. That must end in a
// ts1::error or the records; and the records of an unchanged plan are
// those the shard has in the plan as made. A plan read is one a scan can
// enter at every shard, and a scored record leaves the encoder code that
// the shard source gives for it without scoring.
//
// Input: byte 0 the shard line replaced (bits 0-2, modulo the shards) and
// whether the records are scored (bit 7), then the line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"
#include "fuzz_support.hpp"
#include "shard_plan.hpp"
#include "shard_source.hpp"
#include "testingshift1/testingshift1.hpp"
#include "tool_support.hpp"

namespace {

constexpr int shard_count = 6;
const std::string label = "fuzz.plan";

// What the reading of a shard gave: each record's name, residues and tag,
// and the encoder code after them.
struct shard_records {
    std::vector<std::string> records;
    int code_out = 0;
};

// The FASTA text of example records first..last-1 with headers of every
// kind of naming, wrapped lines, CRLF and blank lines.
std::string fasta_of(const std::vector<fuzz::example_record>& ex, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        const fuzz::example_record& r = ex[i];
        switch (i % 6) {
            case 0:
                text += ">sp|Q" + std::to_string(10000 + i) + "|" + r.name + "_LONG a generated name\n";
                break;
            case 1:
                text += ">" + r.name + "\n";
                break;
            case 2:
                text += ">dup taken after its first use\r\n";
                break;
            case 3:
                text += ">~000" + std::to_string(i % 10) + " like a generated name\n";
                break;
            case 4:
                text += ">" + r.name + "\tdescription after a tab\n\n";
                break;
            default:
                text += ">" + r.name.substr(0, 3) + " a short name\n";
                break;
        }
        std::string residues = r.residues;
        // One record longer than a sequence line holds.
        if (i == first + 2) {
            while (residues.size() <= 5000) residues += r.residues;
        }
        for (std::size_t at = 0; at < residues.size(); at += 60) {
            text += residues.substr(at, 60);
            text += at % 180 == 0 ? "\r\n" : "\n";
        }
    }
    return text;
}

// Reads (and scores) every record of `shard`.
shard_records read_shard(const ts1_cli::shard_plan& plan, const ts1_cli::plan_shard& shard,
                         const ts1::window_net* net) {
    shard_records got;
    ts1_cli::shard_source source(plan, shard, label);
    ts1::record r;
    ts1::sequence_result scored;
    int code = shard.code_in;
    while (source.next(r)) {
        got.records.push_back(std::string(r.name_field.data(), r.name_field.size()) + "|" + r.seq + "|" + r.tag);
        if (net == nullptr) continue;
        ts1::score_sequence(*net, r.seq, code, scored);
        code = scored.code_out;
        FUZZ_CHECK(code == source.code_out(), "record " + std::to_string(got.records.size()) + " of shard " +
                                                  std::to_string(shard.number) + ": the scan leaves code " +
                                                  std::to_string(code) + ", the source " +
                                                  std::to_string(source.code_out()));
    }
    got.code_out = source.code_out();
    return got;
}

// The scratch folder's inputs, the plan of them and the example network,
// made once per process.
class fixture {
public:
    static const fixture& get() {
        static const fixture f;
        return f;
    }

    std::string plan_text;
    std::vector<std::string> lines;       // of the plan, without line feeds
    std::vector<std::size_t> shard_line;  // the lines that are shard lines
    std::optional<ts1::window_net> net;
    std::vector<shard_records> made;  // each shard's records in the plan as made

private:
    fixture() {
        const fuzz::fs::path dir = fuzz::scratch_dir() / "shard-scan";
        fuzz::fs::create_directories(dir);
        const std::vector<fuzz::example_record> ex = fuzz::make_example(dir);
        const std::size_t half = ex.size() / 2;
        const std::string plain = (dir / "a.fa").string(), packed = (dir / "b.fa.gz").string();
        fuzz::write_or_fail(plain, fasta_of(ex, 0, half));
        fuzz::write_or_fail(packed, fuzz::gzip_members(fasta_of(ex, half, ex.size()), 700, true));
        plan_text = ts1_cli::plan_text(ts1_cli::make_plan({plain, packed}, shard_count, false));
        net.emplace(ts1::load_network(dir / "Weights1", dir / "Weights2"));
        for (std::size_t at = 0; at < plan_text.size();) {
            const std::size_t lf = plan_text.find('\n', at);
            lines.push_back(plan_text.substr(at, lf - at));
            if (lines.back().starts_with("shard ")) shard_line.push_back(lines.size() - 1);
            at = lf + 1;
        }
        FUZZ_CHECK(shard_line.size() == shard_count, plan_text);
        const ts1_cli::shard_plan plan = ts1_cli::parse_plan(plan_text, label);
        for (const ts1_cli::plan_shard& s : plan.shards) made.push_back(read_shard(plan, s, &*net));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fixture& f = fixture::get();
    fuzz::input_bytes in(data, size);
    const std::uint8_t mode = in.byte();
    const std::size_t k = (mode & 7) % shard_count;
    const bool score = (mode & 0x80) != 0;

    std::string text;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        text += i == f.shard_line[k] ? std::string(in.rest()) : f.lines[i];
        text += '\n';
    }
    ts1_cli::shard_plan plan;
    try {
        plan = ts1_cli::parse_plan(text, label);
    } catch (const ts1::error&) {
        return 0;
    }
    fuzz::check_plan_ranges(plan, in.rest());
    const ts1_cli::plan_shard& shard = plan.shards.at(k);
    shard_records got;
    try {
        got = read_shard(plan, shard, score ? &*f.net : nullptr);
    } catch (const ts1::error&) {
        return 0;
    }
    if (ts1_cli::plan_text(plan) == f.plan_text) {
        const shard_records& want = f.made[k];
        FUZZ_CHECK(got.records == want.records && got.code_out == want.code_out,
                   "shard " + std::to_string(k + 1) + " of the plan as made reads other records from " +
                       fuzz::quoted(in.rest()));
    }
    return 0;
}
