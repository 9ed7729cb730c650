// The FASTA input of ts1 on any file content: plain text, or gzip in one
// member or several, bgzip's blocks among them, decompressed on a thread of
// its own. Whatever the bytes, reading ends at the last record or in a
// ts1::error; and the records, and the message that ends them, are those
// of the FASTA rules applied to the text in memory: for plain text, for the
// same text compressed here with zlib, and for gzip data, the text zlib
// gives at once; gzip data that the rules of the gzip input refuse (see
// fuzz::gunzip) must end in a ts1::error. Every input ends the threads it
// started.
//
// Input: byte 0 the form (bits 0-1: 0 the rest is the file's content,
// 1 the rest compressed as one gzip member, 2 in bgzip's blocks with its
// end block, 3 in plain gzip members as files joined with cat), bit 2 the
// text's first lines looked at (as the scan tells formats) before the
// records are read, bits 3-5 how many times the rest is repeated (1, 1, 1,
// 2, 4, 16, 64 or 256 times, to at most 1 MB: long enough for several
// blocks of the decompressor; in form 1 with byte 1 at 255 too, 16384
// times to at most 6 MB, read as gzip only: long enough for a full queue
// between its thread and the reader, which is slow, hence rare); byte 1 the member size of forms 2
// and 3 (1 + 255 * n bytes, but at most 256 members); then the rest.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/fasta_input.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "fuzz_support.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "tool_support.hpp"

namespace {

constexpr std::size_t copies_of[8] = {1, 1, 1, 2, 4, 16, 64, 256};
constexpr std::size_t most_copies = 16384;
constexpr std::size_t max_repeated = std::size_t{1} << 20;  // repeated text ends before this,
constexpr std::size_t max_text = std::size_t{6} << 20;      // of the most copies before this; gzip
                                                            // data that expands further is not read
constexpr std::size_t max_members = 256;
constexpr std::string_view gzip_magic = "\x1f\x8b";
const std::string label = "input.fa";

// The rest, repeated `copies` times but to at most `limit` bytes in whole copies.
std::string repeated(std::string_view rest, std::size_t copies, std::size_t limit) {
    if (!rest.empty()) copies = std::max<std::size_t>(1, std::min(copies, limit / rest.size()));
    std::string s;
    s.reserve(rest.size() * copies);
    for (std::size_t i = 0; i < copies; ++i) s += rest;
    return s;
}

// One step of a reader: a record, the end, or the message of the
// ts1::error that ended it. Any other exception leaves the target, which
// libFuzzer reports as a crash.
struct step {
    enum { record, end, error } kind = end;
    std::string message;
};

template <class Reader>
step next_of(Reader& reader, ts1::io::fasta_record& r) {
    try {
        return {reader.next(r) ? step::record : step::end, {}};
    } catch (const ts1::error& e) {
        return {step::error, e.what()};
    }
}

std::string describe(const step& s) {
    return s.kind == step::record ? "a record" : s.kind == step::end ? "the end" : "error '" + s.message + "'";
}

// Reads `file` through the scan's input stream record by record beside the
// FASTA rules applied to `text` in memory; they must agree to the end.
void compare(std::string_view file, std::string_view text, bool head_first, const char* form) {
    const fuzz::memory_path path(file);
    ts1::io::input_progress progress;
    ts1::io::input_stream in(std::make_unique<ts1::input_file>(path.path(), label, ts1::input_words::tools), progress);
    in.start();
    if (head_first) in.head();
    ts1::io::fasta_input got(in);

    ts1::io::line_reader lines = ts1::io::line_reader::of_text(text, label, ts1::io::fasta_lines);
    ts1::io::fasta_reader want(lines);

    ts1::io::fasta_record r, e;
    for (std::int64_t n = 1;; ++n) {
        const step a = next_of(got, r);
        const step b = next_of(want, e);
        const auto where = [&] {
            return std::string(form) + ", step " + std::to_string(n) + " of " + fuzz::quoted(text);
        };
        FUZZ_CHECK(a.kind == b.kind && a.message == b.message,
                   where() + ": read " + describe(a) + ", expected " + describe(b));
        if (a.kind != step::record) break;
        FUZZ_CHECK(r.number == e.number && r.line == e.line, where() + ": record number or line");
        FUZZ_CHECK(r.header == e.header, where() + ": header " + fuzz::quoted(r.header));
        FUZZ_CHECK(r.residues == e.residues, where() + ": residues " + fuzz::quoted(r.residues));
    }
    in.stop();
}

// Reads `file` to its end, which must be a ts1::error.
void expect_error(std::string_view file, bool head_first) {
    const fuzz::memory_path path(file);
    ts1::io::input_progress progress;
    ts1::io::input_stream in(std::make_unique<ts1::input_file>(path.path(), label, ts1::input_words::tools), progress);
    ts1::io::fasta_record r;
    try {
        in.start();
        if (head_first) in.head();
        ts1::io::fasta_input got(in);
        while (got.next(r)) {
        }
    } catch (const ts1::error& e) {
        const std::string message = e.what();
        FUZZ_CHECK(message.starts_with(label + ": "), "message " + fuzz::quoted(message));
        return;
    }
    fuzz::fail(__FILE__, __LINE__, "damaged gzip data read without an error", fuzz::quoted(file));
}

// The threads of the process.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

void run_input(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint8_t mode = in.byte();
    const std::size_t member_byte = in.byte();
    const int form = mode & 3;
    const bool head_first = (mode & 4) != 0;
    const bool most = form == 1 && (mode & 0x38) == 0x38 && member_byte == 255;
    const std::size_t copies = most ? most_copies : copies_of[(mode >> 3) & 7];
    const std::size_t limit = most ? max_text : max_repeated;

    if (form == 0) {
        const std::string file = repeated(in.rest(), copies, limit);
        if (!file.starts_with(gzip_magic)) {
            compare(file, file, head_first, "plain file");
            return;
        }
        const fuzz::gunzipped text = fuzz::gunzip(file, max_text);
        if (text.status == fuzz::gunzipped::text) {
            compare(file, text.bytes, head_first, "gzip file");
        } else if (text.status == fuzz::gunzipped::damaged) {
            expect_error(file, head_first);
        }
        return;
    }
    const std::string text = repeated(in.rest(), copies, limit);
    const std::size_t member = std::max(1 + member_byte * 255, text.size() / max_members + 1);
    if (!most && !text.starts_with(gzip_magic)) compare(text, text, head_first, "plain file");
    const std::string gz = form == 1 ? fuzz::gzip_member(text, false) : fuzz::gzip_members(text, member, form == 2);
    compare(gz, text, head_first, form == 1 ? "one gzip member" : form == 2 ? "bgzip blocks" : "gzip members");
}

// The threads of the process before any input: counted after one thread
// was started and ended, which starts the thread a sanitizer's runtime may
// keep for itself, and a moment later, since a thread that was joined may
// still be listed while the system reaps it.
std::size_t threads_at_rest() {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return thread_count();
}

// Whether the process is back to at most `threads` threads within a second.
bool back_to(std::size_t threads) {
    for (int i = 0; i < 1000 && thread_count() > threads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return thread_count() <= threads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::size_t threads = threads_at_rest();
    run_input(data, size);
    FUZZ_CHECK(back_to(threads),
               std::to_string(thread_count()) + " threads after the input, " + std::to_string(threads) + " before");
    return 0;
}
