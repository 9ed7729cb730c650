// ts1 train and ts1 evaluate as a user runs them: a model folder from
// labelled proteins, held-out scores that ts1 scan gives bit for bit, the
// same weight files on any thread count, and one clear message per bad input.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_support.hpp"
#include "testingshift1/weight_writer.hpp"
#include "train_data.hpp"

namespace {

using namespace run_support;

// Each test works in a folder made under scratch_root and starts the program at this path from
// inside it, so the file names in commands and expected messages are relative to that folder.
const fs::path ts1_exe = TS1_EXE;
const fs::path scratch_root = TS1_SCRATCH;

// Only the program's path is quoted. The arguments reach the shell as written, so a value with a
// blank in it needs its own quotes, as in --exclude ' 5'.
std::string ts1(const std::string& args) { return quoted(ts1_exe) + " " + args; }

// A folder with proteins.fa and sites.tsv of `n` synthetic proteins.
fs::path labelled_folder(int n, std::uint64_t seed, train_data::synthetic* keep = nullptr) {
    const fs::path dir = scratch_in(scratch_root);
    const train_data::synthetic data = train_data::make_synthetic(n, seed);
    write_file(dir / "proteins.fa", train_data::fasta_text(data));
    write_file(dir / "sites.tsv", train_data::sites_text(data));
    // A test that must look up residues or sites later gets its own copy of the data the two files
    // were written from.
    if (keep != nullptr) *keep = data;
    return dir;
}

// Splits each line at its tabs and keeps empty fields, so "a\t\tb" gives three fields and an empty
// line gives one. The header row is not treated apart: it is row 0, and callers that want data
// only start at index 1.
std::vector<std::vector<std::string>> rows_of(const std::string& tsv) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines_of(tsv)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            // On the last field tab is npos, so the count is far larger than the line, and substr
            // cuts it at the line's end. After a trailing tab, start equals the line's length,
            // which substr accepts and answers with an empty field.
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(f);
    }
    return rows;
}

// The 15 epochs here and the 16 lines expected of training.tsv, a header and one row an epoch,
// must be changed together.
const char* quick = "--epochs 15 -q";

// Trains once, then rebuilds the held-out set from the names in heldout.tsv and the synthetic
// data, and passes it to scan and evaluate as ordinary input. Both must reproduce what the trainer
// wrote about those proteins: scan the windows and their scores, evaluate the whole curve file.
TEST(Train, HeldOutScoresAreWhatTs1ScanGivesBitForBit) {
    train_data::synthetic data;
    const fs::path dir = labelled_folder(300, 21, &data);
    const result r = run_in(dir, ts1("train --sites sites.tsv proteins.fa -o model -t 3 " + std::string(quick)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir / "model"),
              (std::vector<std::string>{"Weights1", "Weights2", "curve.tsv", "heldout-windows.tsv", "heldout.tsv",
                                        "model.txt", "training.svg", "training.tsv", "ts1-run.tsv"}));
    // The held-out proteins, in the order listed, as a FASTA file of their own.
    std::map<std::string, const ts1::protein*> by_id;
    // The map points into data.proteins, so that vector must not change while the map is in use.
    for (const ts1::protein& p : data.proteins) by_id[p.identifier] = &p;
    const auto held = rows_of(read_file(dir / "model/heldout.tsv"));
    // The header row counts here, so more than 30 rows means at least 30 held-out proteins.
    ASSERT_GT(held.size(), 30u);
    std::string fasta, held_sites = "identifier\tposition\n";
    std::set<std::string> held_ids;
    for (std::size_t i = 1; i < held.size(); ++i) {
        // Field 1 of heldout.tsv is the identifier. at() throws if the trainer names a protein
        // that was not in its input, so the test fails there instead of following a null pointer.
        const ts1::protein& p = *by_id.at(held[i][1]);
        fasta += ">" + p.identifier + "\n" + p.residues + "\n";
        held_ids.insert(p.identifier);
    }
    // Sites of the other proteins have to be left out, because evaluate refuses a site whose
    // identifier is not among the proteins it is given.
    for (const ts1::site& s : data.sites.sites) {
        if (held_ids.count(s.identifier)) held_sites += s.identifier + "\t" + std::to_string(s.position) + "\n";
    }
    write_file(dir / "heldout.fa", fasta);
    write_file(dir / "heldout-sites.tsv", held_sites);
    const result scan = run_in(dir, ts1("scan heldout.fa -w model -o out -q"));
    ASSERT_EQ(scan.status, 0) << scan.err;
    // hits.tsv: sequence, identifier, centre, score, ...; the trainer's
    // windows: identifier, centre, score, site. The hits must agree row for
    // row, the scores as text, which is the float's shortest round trip.
    std::vector<std::string> scanned, trained;
    const auto hits = rows_of(read_file(dir / "out/hits.tsv"));
    for (std::size_t i = 1; i < hits.size(); ++i) scanned.push_back(hits[i][1] + " " + hits[i][2] + " " + hits[i][3]);
    const auto windows = rows_of(read_file(dir / "model/heldout-windows.tsv"));
    std::size_t sites_listed = 0;
    for (std::size_t i = 1; i < windows.size(); ++i) {
        // Counted before the threshold is applied, so a labelled site that the network scores low
        // still counts as listed.
        sites_listed += windows[i][3] == "yes" ? 1 : 0;
        // The trainer lists windows below the threshold too, while the scan's hits stop at it, so
        // only windows at or above ts1::thresh are compared. The number is parsed just for this
        // choice; the text itself goes into the comparison.
        if (std::stof(windows[i][2]) >= ts1::thresh)
            trained.push_back(windows[i][0] + " " + windows[i][1] + " " + windows[i][2]);
    }
    // Two empty lists would be equal, so the comparison below means something only if the scan
    // found a fair number of hits.
    ASSERT_GT(scanned.size(), 20u);
    EXPECT_EQ(trained, scanned);
    EXPECT_GT(sites_listed, 20u);
    // ts1 evaluate of the held-out proteins and their sites gives the
    // trainer's held-out curve.
    const result ev = run_in(dir, ts1("evaluate --sites heldout-sites.tsv heldout.fa -w model -o eval"));
    ASSERT_EQ(ev.status, 0) << ev.err;
    EXPECT_EQ(read_file(dir / "eval/evaluation.tsv"), read_file(dir / "model/curve.tsv"));
    EXPECT_NE(ev.out.find("at 0.101: precision "), std::string::npos) << ev.out;
    const std::string svg = read_file(dir / "eval/evaluation.svg");
    EXPECT_TRUE(svg.starts_with("<svg ") && svg.ends_with("</svg>\n"));
    // One row an epoch, and the plot.
    EXPECT_EQ(lines_of(read_file(dir / "model/training.tsv")).size(), 16u);
    const std::string plot = read_file(dir / "model/training.svg");
    EXPECT_TRUE(plot.starts_with("<svg ") && plot.ends_with("</svg>\n"));
    EXPECT_NE(plot.find("<circle"), std::string::npos);  // the point at 0.101
}

// Identifiers with control bytes (a FASTA header keeps all but blanks and
// tabs in its first word) are written into heldout.tsv and
// heldout-windows.tsv as ts1 scan writes them into its tables, each such
// byte a blank: every row stays one line of its fields, and the held-out
// windows name their proteins as hits.tsv does.
TEST(Train, WritesIdentifiersWithControlBytesAsTheScansTablesDo) {
    train_data::synthetic data = train_data::make_synthetic(80, 12);
    // The five bytes are dealt out in turn, i % 5, so each one lands in 16 of the 80 identifiers.
    // The "x" added after the byte keeps it inside the identifier: a carriage return at the very
    // end of a header line could pass for part of a CRLF line end.
    const char* odd[] = {"\x0b", "\r", "\x1b", "\x7f", "\x01"};
    for (std::size_t i = 0; i < data.proteins.size(); ++i) {
        // The old identifier is copied before it is overwritten, since the protein's sites are
        // found by it. Protein and sites must be renamed together, or training would refuse the
        // sites as belonging to no protein.
        const std::string old = data.proteins[i].identifier;
        const std::string id = old + odd[i % std::size(odd)] + "x";
        data.proteins[i].identifier = id;
        for (ts1::site& s : data.sites.sites)
            if (s.identifier == old) s.identifier = id;
    }
    const fs::path dir = scratch_in(scratch_root);
    write_file(dir / "proteins.fa", train_data::fasta_text(data));
    write_file(dir / "sites.tsv", train_data::sites_text(data));
    // Holding out half of the proteins gives both held-out tables enough rows to meet the odd
    // identifiers.
    const result r = run_in(dir, ts1("train --sites sites.tsv proteins.fa --epochs 3 --holdout 0.5 -q -o model"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_in(dir, ts1("scan proteins.fa -w model -o out -q")).status, 0);
    std::set<std::string> scanned;
    // The header row goes into the set as well. The loop below looks up header rows too, so the
    // identifier column must carry the same name in all three tables.
    for (const auto& row : rows_of(read_file(dir / "out/sequences.tsv"))) scanned.insert(row[1]);
    for (const char* name : {"model/heldout.tsv", "model/heldout-windows.tsv"}) {
        const std::string text = read_file(dir / name);
        const auto rows = rows_of(text);
        ASSERT_GT(rows.size(), 10u) << name;
        // The identifier is field 1 in heldout.tsv and field 0 in heldout-windows.tsv. The second
        // name does not end with "heldout.tsv", so the suffix tells them apart.
        const std::size_t column = std::string(name).ends_with("heldout.tsv") ? 1 : 0;
        for (const auto& row : rows) {
            // An identifier byte that split a line or a field would leave a row with a different
            // number of fields from the header's.
            EXPECT_EQ(row.size(), rows[0].size()) << name;
            EXPECT_EQ(scanned.count(row.at(column)), 1u) << name << ": " << row.at(column);
        }
        // This searches the file's raw text, so it does not depend on how the lines were split
        // above.
        EXPECT_EQ(text.find_first_of("\r\x0b\x1b\x7f\x01"), std::string::npos) << name;
    }
}

TEST(Train, WritesTheSameWeightFilesOnOneThreadAndOnMany) {
    const fs::path dir = labelled_folder(120, 5);
    // The runs write to m1 and m6, and every later run in this test is compared with m1, whatever
    // its own thread count.
    for (const char* t : {"1", "6"}) {
        const result r =
            run_in(dir, ts1("train --sites sites.tsv proteins.fa --epochs 4 -q -t " + std::string(t) + " -o m" + t));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(read_file(dir / "m1/Weights1"), read_file(dir / "m6/Weights1"));
    EXPECT_EQ(read_file(dir / "m1/Weights2"), read_file(dir / "m6/Weights2"));
    EXPECT_EQ(read_file(dir / "m1/heldout-windows.tsv"), read_file(dir / "m6/heldout-windows.tsv"));
    // GFF3 sites give the same training.
    std::string gff = "##gff-version 3\n";
    const auto sites = rows_of(read_file(dir / "sites.tsv"));
    // A site becomes a feature whose start and end are the same position: P1 at 30 gives a "site"
    // row with 30 and 30. Each is followed by an "other" row at position 30, which --feature-type
    // site has to pass over; read as labels, these rows would add sites that the table does not
    // have.
    for (std::size_t i = 1; i < sites.size(); ++i) {
        gff += sites[i][0] + "\tlab\tsite\t" + sites[i][1] + "\t" + sites[i][1] + "\t.\t.\t.\tID=s" +
               std::to_string(i) + "\n";
        gff += sites[i][0] + "\tlab\tother\t30\t30\t.\t.\t.\t.\n";
    }
    write_file(dir / "sites.gff3", gff);
    const result g =
        run_in(dir, ts1("train --sites sites.gff3 --feature-type site proteins.fa --epochs 4 -q -t 2 -o mg"));
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(read_file(dir / "mg/Weights1"), read_file(dir / "m1/Weights1"));
    // So do the table and the GFF3 as a spreadsheet or Windows saves them:
    // a byte-order mark first and CRLF line ends.
    for (const std::string name : {"sites.tsv", "sites.gff3"}) {
        std::string saved = "\xEF\xBB\xBF";
        for (const std::string& line : lines_of(read_file(dir / name))) saved += line + "\r\n";
        write_file(dir / ("saved-" + name), saved);
        const std::string type = name.ends_with(".gff3") ? " --feature-type site" : "";
        const result w =
            run_in(dir, ts1("train --sites saved-" + name + type + " proteins.fa --epochs 4 -q -t 2 -o mw"));
        ASSERT_EQ(w.status, 0) << name << ": " << w.err;
        EXPECT_EQ(read_file(dir / "mw/Weights1"), read_file(dir / "m1/Weights1")) << name;
        // The next pass trains into mw again, and without --force train refuses a folder that
        // already holds weight files.
        fs::remove_all(dir / "mw");
    }
}

TEST(Train, ReadsGzipInputAgainEveryEpoch) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    const fs::path dir = labelled_folder(80, 6);
    ASSERT_EQ(run_in(dir, "gzip -c proteins.fa > proteins.fa.gz").status, 0);
    // The input's name becomes part of the output folder's name, so the runs end in m-proteins.fa
    // and m-proteins.fa.gz. With three epochs the compressed input has to yield the same records
    // each time for the weights to match.
    for (const char* in : {"proteins.fa", "proteins.fa.gz"}) {
        const result r = run_in(dir, ts1("train --sites sites.tsv " + std::string(in) + " --epochs 3 -q -o m-" + in));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(read_file(dir / "m-proteins.fa.gz/Weights1"), read_file(dir / "m-proteins.fa/Weights1"));
}

TEST(Train, RefusesWeightFilesAlreadyThereUnlessForced) {
    const fs::path dir = labelled_folder(60, 2);
    fs::create_directories(dir / "model");
    // One of the two weight files is enough for the refusal. Its text is nothing a training would
    // write, so any overwriting shows in the checks below.
    write_file(dir / "model/Weights1", "mine\n");
    const std::string command = ts1("train --sites sites.tsv proteins.fa --epochs 2 -q -o model");
    const result r = run_in(dir, command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("model/Weights1: weight files are there already; --force replaces them"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir / "model/Weights1"), "mine\n");
    const result forced = run_in(dir, command + " --force");
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(read_file(dir / "model/Weights1"), "mine\n");
    // A second training into the folder is refused too, although the first wrote it.
    EXPECT_EQ(run_in(dir, command).status, 1);
    // --init starts from the weights there, into another folder.
    const result init =
        run_in(dir, ts1("train --sites sites.tsv proteins.fa --epochs 1 --rate 0 -q --init model -o again"));
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(read_file(dir / "again/Weights1"), read_file(dir / "model/Weights1"));
}

// One faulty run and how it must fail, used by the train and evaluate tests alike. Status 1 goes
// with faults in the input files and must come with exactly one line on standard error; status 2
// goes with faults in the command line and must come with two.
struct bad_input {
    const char* what;
    // Null means that --sites is left off the command; the train test handles this, while the
    // evaluate test needs a text here.
    const char* sites;     // the sites file's text
    const char* proteins;  // appended to the proteins
    const char* args;      // the proteins operand and more
    int status;
    // Only a part of the error output has to match, so a row may give just the start of a message.
    const char* message;
};

const bad_input bad_inputs[] = {
    {"an unknown identifier", "identifier\tposition\nP1\t30\nNOPE\t40\n", "", "proteins.fa", 1,
     "sites.tsv: line 3: no protein has the identifier 'NOPE'"},
    {"a site outside its protein", "identifier\tposition\nP1\t30\nP2\t99999\n", "", "proteins.fa", 1,
     "sites.tsv: line 3: site 99999 lies outside 'P2'"},
    {"a site listed twice", "identifier\tposition\nP1\t30\nP1\t30\n", "", "proteins.fa", 1,
     "sites.tsv: line 3: site 30 of 'P1' is listed twice"},
    {"a position that is no number", "identifier\tposition\nP1\tthirty\n", "", "proteins.fa", 1,
     "sites.tsv: line 2: position 'thirty' is not a whole number"},
    {"a position with an escape byte", "identifier\tposition\nP1\t3\x1b[31m0\n", "", "proteins.fa", 1,
     "sites.tsv: line 2: position '3\\x1b[31m0' is not a whole number"},
    {"a GFF3 seqid that decodes to a line feed", "##gff-version 3\nP1%0Abad\tx\tsite\t30\t30\t.\t.\t.\t.\n", "",
     "proteins.fa", 1, "sites.tsv: line 2: no protein has the identifier 'P1\\x0abad'"},
    {"no position column", "identifier\tcentre\nP1\t30\n", "", "proteins.fa", 1,
     "sites.tsv: line 1: the header row names no column"},
    {"a row short of fields", "identifier\tposition\nP1\n", "", "proteins.fa", 1,
     "sites.tsv: line 2: has 1 fields, the header row 2"},
    {"no site", "identifier\tposition\n", "", "proteins.fa", 1, "sites.tsv: lists no site"},
    {"a duplicate identifier", "identifier\tposition\nP1\t30\n", ">P3 again\nACDEFGHIKLMNPQRSTVWY\n", "proteins.fa", 1,
     "proteins.fa: line 81: the identifier 'P3' is used again (first at line 5)"},
    {"a missing proteins file", "identifier\tposition\nP1\t30\n", "", "absent.fa", 1,
     "absent.fa: cannot open for reading"},
    {"a missing starting network", "identifier\tposition\nP1\t30\n", "", "proteins.fa --init nowhere", 1,
     "nowhere/Weights1: cannot open"},
    {"a FASTA error", "identifier\tposition\nP1\t30\n", ">P99\nAC1D\n", "proteins.fa", 1, "proteins.fa: line 82"},
    {"a starting network with a value that is no number", "identifier\tposition\nP1\t30\n", "",
     "proteins.fa --init nan-start", 1,
     "nan-start/Weights1: value 6 is nan, and training starts only from finite weights"},
    {"standard input", "identifier\tposition\nP1\t30\n", "", "-", 2, "must be a file, not standard input"},
    {"no --sites", nullptr, "", "proteins.fa", 2, "option --sites is required"},
    {"a share held out of 1", "identifier\tposition\nP1\t30\n", "", "proteins.fa --holdout 1", 2,
     "option --holdout needs a number from"},
    {"no threads", "identifier\tposition\nP1\t30\n", "", "proteins.fa --threads 0", 2,
     "ts1 train: option --threads needs a whole number from 1 to 1024, not '0'"},
};

TEST(Train, NamesTheFileAndLineOfEachBadInput) {
    const fs::path dir = labelled_folder(40, 9);
    const std::string proteins = read_file(dir / "proteins.fa");
    ts1::weights nan_start = ts1::initial_weights(1);
    // Index 5 is the "value 6" of the expected message, which counts from one. The other weights
    // stay as initial_weights made them, so this value alone is the reason for the refusal.
    nan_start.w[5] = std::numeric_limits<float>::quiet_NaN();
    fs::create_directories(dir / "nan-start");
    write_file(dir / "nan-start/Weights1", ts1::weights1_text(nan_start));
    write_file(dir / "nan-start/Weights2", ts1::weights2_text(nan_start));
    for (const bad_input& b : bad_inputs) {
        // Written afresh from the unchanged text on every pass, so what one case appends does not
        // reach the next.
        write_file(dir / "proteins.fa", proteins + b.proteins);
        std::string args = "train -o model --epochs 1 -q ";
        // When sites is null, the sites.tsv of an earlier case is still in the folder, but the
        // command does not name it.
        if (b.sites != nullptr) {
            write_file(dir / "sites.tsv", b.sites);
            args += "--sites sites.tsv ";
        }
        args += b.args;
        const result r = run_in(dir, ts1(args));
        EXPECT_EQ(r.status, b.status) << b.what << ": " << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << b.what << ": " << r.err;
        // Counting line ends also catches a control byte printed raw: the identifier decoded from
        // P1%0Abad would add a second line if its line feed were not escaped.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), b.status == 2 ? 2 : 1) << b.what << ": " << r.err;
        // All cases share the output folder model, so a case that did write weights would also
        // make the later ones fail for another reason.
        EXPECT_FALSE(fs::exists(dir / "model/Weights1")) << b.what;
    }
}

// ts1 evaluate refuses what ts1 train refuses of its proteins and sites: a
// second record of an identifier would count that identifier's sites twice.
TEST(Evaluate, NamesTheFileAndLineOfEachBadInput) {
    const fs::path dir = labelled_folder(40, 9);
    // Evaluate needs a working model, so one is trained from the good files before the cases
    // overwrite them. Each failure then comes from the case's own input.
    ASSERT_EQ(run_in(dir, ts1("train --sites sites.tsv proteins.fa --epochs 1 -q -o model")).status, 0);
    const std::string proteins = read_file(dir / "proteins.fa");
    const bad_input cases[] = {
        {"a duplicate identifier", "identifier\tposition\nP3\t30\n",
         ">P3 again\nACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYACDEFGHIK\n", "proteins.fa", 1,
         "proteins.fa: line 81: the identifier 'P3' is used again (first at line 5)"},
        {"an unknown identifier", "identifier\tposition\nNOPE\t40\n", "", "proteins.fa", 1,
         "sites.tsv: line 2: no protein has the identifier 'NOPE'"},
        // The same rule as ts1 train's: the whole text a number.
        {"an exclude with a leading blank", "identifier\tposition\nP3\t30\n", "", "proteins.fa --exclude ' 5'", 2,
         "ts1 evaluate: option --exclude needs a number from 0 to 1000, not ' 5'"},
    };
    for (const bad_input& b : cases) {
        write_file(dir / "proteins.fa", proteins + b.proteins);
        write_file(dir / "sites.tsv", b.sites);
        const result r = run_in(dir, ts1("evaluate --sites sites.tsv -w model -o eval " + std::string(b.args)));
        EXPECT_EQ(r.status, b.status) << b.what << ": " << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << b.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), b.status == 2 ? 2 : 1) << b.what << ": " << r.err;
        // A refused run must leave nothing that could pass for a result: no text on standard
        // output and, checked next, not even the output folder.
        EXPECT_TRUE(r.out.empty()) << b.what << ": " << r.out;
        EXPECT_FALSE(fs::exists(dir / "eval")) << b.what;
    }
}

}  // namespace
