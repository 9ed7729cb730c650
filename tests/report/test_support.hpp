// Helpers for the report-html tests: the hand-made fixture run and edits of
// single lines of its files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace report_html_test {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(REPORT_HTML_FIXTURES) / "run1"; }

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const char* name) { return read_file(fixture_dir() / name); }

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        lines.push_back(text.substr(from, lf - from));
        from = lf + 1;
    }
    return lines;
}

inline std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The text with line `line` (1-based) replaced by `with`.
inline std::string replace_line(const std::string& text, std::size_t line, std::string_view with) {
    std::vector<std::string> lines = lines_of(text);
    lines.at(line - 1) = std::string(with);
    return join(lines);
}

// The text without lines first .. first + count - 1.
inline std::string erase_lines(const std::string& text, std::size_t first, std::size_t count) {
    std::vector<std::string> lines = lines_of(text);
    lines.erase(lines.begin() + static_cast<long>(first - 1), lines.begin() + static_cast<long>(first - 1 + count));
    return join(lines);
}

}  // namespace report_html_test
