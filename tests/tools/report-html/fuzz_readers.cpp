// libFuzzer target for the readers of report-html: the first byte picks the
// file kind, the rest is its content. A reader may refuse the input with
// ts1::error, and nothing else may happen: no other exception, no crash, no
// sanitizer report. Accepted profiles are also encoded for the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/report/html_page.hpp"
#include "testingshift1/report/run_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ts1::report;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int kind = data[0] % 5;
    line_reader in = line_reader::of_text(text, "input", kind == 3 ? names_map_lines : run_file_lines);
    try {
        switch (kind) {
            case 0:
                read_scan_table(in);
                break;
            case 1:
                read_report(in);
                break;
            case 2: {
                const profile p = read_profile(in);
                const std::vector<hit_state> hits(p.scores.size(), hit_state::none);
                std::string out;
                encode_profile(out, p.scores.data(), hits.data(), p.scores.size());
                break;
            }
            case 3:
                read_names_map(in);
                break;
            default:
                json_string(display_text(text));
                break;
        }
    } catch (const ts1::error&) {
        // refused with a message: fine
    }
    return 0;
}
