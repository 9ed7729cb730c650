#include "train.hpp"

#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "gil.hpp"
#include "testingshift1/error.hpp"
#include "sequences.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/train.hpp"
#include "testingshift1/weight_writer.hpp"

namespace ts1py {

namespace {

// An identifier as the bytes it stands for: read_fasta gives a header's
// bytes that are not UTF-8 as surrogate escapes, which turn back into them.
std::string identifier_text(py::handle id, const std::string& what) {
    if (!py::isinstance<py::str>(id)) throw py::type_error(what + ": the identifier is not a str");
    const py::object bytes =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(id.ptr(), "utf-8", "surrogateescape"));
    if (!bytes) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// A site's position; one beyond a long lies outside every protein.
long position_of(py::handle position, const std::string& what) {
    if (!py::isinstance<py::int_>(position)) throw py::type_error(what + ": the position is not an int");
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(position.ptr(), &overflow);
    if (overflow != 0)
        throw py::value_error(what + ": the position " + std::string(py::str(position)) +
                              " lies outside every protein");
    return v;
}

// The proteins of a training, read from memory on the calling thread once
// per pass; between two stretches of them the signal handlers run, so that
// Ctrl-C (KeyboardInterrupt) ends a training that may last hours.
class interruptible_proteins : public ts1::protein_list {
public:
    using ts1::protein_list::protein_list;

    // Thrown out of the training when a signal handler raised; the Python
    // exception is then pending.
    struct interrupted {};

    bool next(ts1::protein& p) override {
        if (++since_check_ == check_every) {
            since_check_ = 0;
            const with_gil gil;
            if (PyErr_CheckSignals() != 0) throw interrupted{};
        }
        return ts1::protein_list::next(p);
    }

private:
    static constexpr int check_every = 256;  // proteins between two looks for a signal
    int since_check_ = 0;
};

// records: (identifier, sequence) pairs or read_fasta's (identifier,
// description, sequence) triples; messages give a record's place as its
// item number, from 1.
std::vector<ts1::protein> proteins_of(py::iterable records) {
    check_not_one_sequence(records, "records");
    std::vector<ts1::protein> out;
    std::size_t number = 0;
    for (py::handle item : records) {
        ++number;
        const std::string what = "records item " + std::to_string(number);
        if (!py::isinstance<py::tuple>(item) && !py::isinstance<py::list>(item))
            throw py::type_error(what + ": not an (identifier, sequence) pair");
        const py::sequence t = py::reinterpret_borrow<py::sequence>(item);
        if (t.size() != 2 && t.size() != 3)
            throw py::type_error(what + ": not an (identifier, sequence) pair nor read_fasta's triple");
        ts1::protein p;
        p.identifier = identifier_text(t[0], what);
        p.residues = sequence_text(t[t.size() - 1], what);
        p.line = number;
        out.push_back(std::move(p));
    }
    return out;
}

ts1::site_list sites_of(py::iterable sites) {
    ts1::site_list out{"sites", {}, ts1::list_items};
    std::size_t number = 0;
    for (py::handle item : sites) {
        ++number;
        const std::string what = "sites item " + std::to_string(number);
        if (!py::isinstance<py::tuple>(item) && !py::isinstance<py::list>(item))
            throw py::type_error(what + ": not an (identifier, position) pair");
        const py::sequence t = py::reinterpret_borrow<py::sequence>(item);
        if (t.size() != 2) throw py::type_error(what + ": not an (identifier, position) pair");
        out.sites.push_back({identifier_text(t[0], what), position_of(t[1], what), number});
    }
    return out;
}

network train(py::iterable records, py::iterable sites, int epochs, std::uint64_t seed, double holdout, int exclude,
              py::handle negatives, int batch, double rate, int patience, py::handle init, py::handle threads) {
    ts1::train_options opt;
    opt.epochs = epochs;
    opt.seed = seed;
    opt.holdout = holdout;
    opt.exclude = exclude;
    opt.batch = batch;
    opt.rate = rate;
    opt.patience = patience;
    opt.threads = thread_count(threads);
    if (!negatives.is_none()) {
        if (!py::isinstance<py::float_>(negatives) && !py::isinstance<py::int_>(negatives))
            throw py::type_error("negatives must be a float or None, not " + type_name(negatives));
        opt.negatives = negatives.cast<double>();
    }
    if (!init.is_none()) {
        if (!py::isinstance<network>(init))
            throw py::type_error("init must be a Network or None, not " + type_name(init));
        opt.init = *init.cast<const network&>().wt;
    }
    if (epochs < 1 || batch < 1 || patience < 0 || exclude < 0 || !(holdout >= 0.0 && holdout < 1.0) ||
        !(rate >= 0.0) || !(opt.negatives >= 0.0)) {
        throw py::value_error(
            "train needs epochs and batch of at least 1, patience and exclude of at least 0, holdout in [0, 1), "
            "rate and negatives of at least 0");
    }
    interruptible_proteins proteins(proteins_of(records), "records", ts1::list_items);
    const ts1::site_list labels = sites_of(sites);
    ts1::weights trained;
    try {
        const without_gil nogil;
        trained = ts1::train_network(proteins, labels, opt).trained;
    } catch (const interruptible_proteins::interrupted&) {
        throw py::error_already_set();
    } catch (const ts1::error& e) {
        // Bad labels; the proteins are in memory, so no file can fail.
        if (e.error_number() == 0) throw py::value_error(e.what());
        throw;
    }
    return network::of(std::move(trained));
}

// Both files are written to temporary files beside them and take their
// names only once both are whole, so that a failed write leaves the
// folder's earlier pair as it was instead of a new file beside an old one.
void save(const network& net, const std::filesystem::path& folder) {
    const without_gil nogil;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) throw ts1::file_failure(folder.string(), "cannot create the folder", made.value());
    ts1::io::safe_output w1((folder / "Weights1").string(), {});
    ts1::io::safe_output w2((folder / "Weights2").string(), {});
    w1.write(ts1::weights1_text(*net.wt));
    w2.write(ts1::weights2_text(*net.wt));
    w1.close();
    w2.close();
    w1.commit();
    w2.commit();
}

constexpr const char* train_doc = R"(Trains a network on proteins with labelled sites and returns it.

records is an iterable of (identifier, sequence) pairs, or of read_fasta's
(identifier, description, sequence) triples, read in order as a run reads
them; sites an iterable of (identifier, position) pairs, position the 1-based
residue at the centre of a window that should be a hit. Windows farther than
`exclude` residues from every site are the negatives (all of them, weighted
to count as much as the positives, or `negatives` per positive sampled each
epoch). A share `holdout` of the proteins is held out, chosen by identifier
and seed; training stops after `patience` epochs without a better held-out
loss and keeps the best epoch's weights. The same seed and data give the
same network on any number of threads. The score trained is the scan's own,
so the returned network's scan() is what the training measured. init: a
Network to start from. Raises ValueError for an unknown identifier, a site
outside its protein, a site listed twice, an identifier used twice, no
positive window, an init network with a value that is no finite number, or a
loss that stops being a finite number. The GIL is released while training.)";

constexpr const char* save_doc = R"(Writes the network's weight files "Weights1" and "Weights2" into folder
(created if missing; files of those names are replaced, both or, when a write fails, neither), every value the shortest text that reads back to the
same float, as the program and ts1 scan read them.)";

}  // namespace

void bind_train(py::module_& m, py::class_<network>& network_class) {
    network_class.def("save", &save, save_doc, py::arg("folder"));
    // The defaults are the library's, as ts1 train's are.
    const ts1::train_options d;
    m.def("train", &train, train_doc, py::arg("records"), py::arg("sites"), py::kw_only(), py::arg("epochs") = d.epochs,
          py::arg("seed") = d.seed, py::arg("holdout") = d.holdout, py::arg("exclude") = d.exclude,
          py::arg("negatives") = py::none(), py::arg("batch") = d.batch, py::arg("rate") = d.rate,
          py::arg("patience") = d.patience, py::arg("init") = py::none(), py::arg("threads") = py::none());
}

}  // namespace ts1py
