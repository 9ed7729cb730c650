// Any bytes as a plan of ts1 or as a shard's manifest: the reader gives a
// plan (a manifest) or throws ts1::error, and what it gives is written back
// by the writer into text that reads as the same: written again, it is the
// same text. A plan read is one a scan can enter at every shard.
//
// Input: byte 0 the kind (bit 0: 0 a plan, 1 a manifest), then the text.
#include <cstdint>
#include <string>

#include "testingshift1/error.hpp"
#include "fuzz_support.hpp"
#include "shard_plan.hpp"
#include "tool_support.hpp"

namespace {

const std::string label = "fuzz.plan";

// Reads `text` with `parse`; when it is read, writes it with `write` and
// reads that again: the writing of the second reading must be the first's.
template <class Parse, class Write, class Check>
void round_trip(std::string_view text, Parse parse, Write write, Check check) {
    std::string written;
    try {
        const auto read = parse(text, label);
        check(read, text);
        written = write(read);
    } catch (const ts1::error& e) {
        const std::string message = e.what();
        FUZZ_CHECK(message.starts_with(label + ": "), "message " + fuzz::quoted(message));
        return;
    }
    std::string again;
    try {
        again = write(parse(written, label));
    } catch (const ts1::error& e) {
        fuzz::fail(__FILE__, __LINE__, "a written plan or manifest does not read back",
                   std::string(e.what()) + "\nread from " + fuzz::quoted(text) + "\nwritten " + fuzz::quoted(written));
    }
    FUZZ_CHECK(again == written, "read from " + fuzz::quoted(text) + "\nwritten " + fuzz::quoted(written) +
                                     "\nread and written again " + fuzz::quoted(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint8_t kind = in.byte();
    const std::string_view text = in.rest();
    if ((kind & 1) == 0) {
        round_trip(text, ts1_cli::parse_plan, ts1_cli::plan_text, fuzz::check_plan_ranges);
    } else {
        round_trip(text, ts1_cli::parse_manifest, ts1_cli::manifest_text,
                   [](const ts1_cli::shard_manifest&, std::string_view) {});
    }
    return 0;
}
