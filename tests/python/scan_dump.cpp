// scan_dump FOLDER: runs the records of FOLDER/STDIN through the library's
// run with the network of FOLDER's weight files, and prints every record's
// exact results, one line per record, for the Python tests to compare with:
//
//   code_in code_after length windows nhit sumhit flag idist ipos0 | snen | unen | lnen | in3 | din3
//
// Floats are printed as the hexadecimal digits of their bits; the lists are
// comma-separated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "testingshift1/testingshift1.hpp"

namespace {

using namespace ts1;

void put_text(fields::buffer& out, const std::string& text) { fields::literal(out, text); }

std::string bits(float v) {
    std::uint32_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", u);
    return hex;
}

template <typename T, typename F>
void put_list(fields::buffer& out, const T* values, std::size_t n, F show) {
    put_text(out, " |");
    for (std::size_t i = 0; i < n; ++i) put_text(out, (i == 0 ? " " : ",") + show(values[i]));
}

class dump_sink : public run_sink {
public:
    std::size_t extra_streams() const override { return 1; }
    void format(const scored_record& r, std::span<fields::buffer> out) const override {
        fields::buffer& o = out[0];
        const hit_result& h = r.result.hits;
        const std::size_t n = r.result.window_count();
        auto num = [](auto v) { return std::to_string(v); };
        put_text(o, std::to_string(r.code_in) + " " + std::to_string(code_after(r.rec.seq, r.code_in)) + " " +
                        std::to_string(r.rec.seq.size()) + " " + std::to_string(n) + " " +
                        std::to_string(h.hit_count()) + " " + bits(h.hit_sum) + " " +
                        std::to_string(h.repeat.found ? 1 : 0) + " " + std::to_string(h.repeat.distance) + " " +
                        std::to_string(h.repeat.start));
        put_list(o, r.result.windows.best_score.data(), n, bits);
        put_list(o, r.result.windows.upper_shift.data(), n, num);
        put_list(o, r.result.windows.lower_shift.data(), n, num);
        put_list(o, h.hit_positions.data(), h.hit_positions.size(), num);
        put_list(o, h.hit_scores.data(), h.hit_scores.size(), bits);
        fields::end_line(o);
    }
    void write(const batch_output& b) override { out_.write(b.extra[0]); }

private:
    output_file out_{1, "standard output"};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_dump FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        const window_net nw = load_network_dir(dir);
        input_file stdin_file(dir / "STDIN", "STDIN");
        sequence_reader reader(stdin_file);
        dump_sink sink;
        pipeline_options options;
        options.legacy_lines = false;
        run_records(reader, nw, sink, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_dump: %s\n", e.what());
        return 1;
    }
    return 0;
}
