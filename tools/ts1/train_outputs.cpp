/*
 * Builds the TSV tables and SVG plots as strings in memory and leaves writing them to the caller.
 * For the plots, a panel maps data values to page coordinates, and the drawing helpers append
 * elements to one shared svg string. SVG paints in document order, so the order of the calls
 * decides what lies on top: background, frame and grid, then curves and markers.
 */
#include "train_outputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "tables.hpp"
#include "testingshift1/report/html_page.hpp"

namespace ts1_cli {

namespace {

// to_chars writes no terminating null, so the string is built from the start and end pointers. The
// longest shortest-form double takes 24 characters, well within the buffer.
std::string shortest(double v) {
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A separate overload because widening to double first would lengthen the text: 0.1f gives "0.1"
// here but "0.10000000149011612" as a double.
std::string shortest(float v) {
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// An identifier in a table, as ts1 scan's tables write it.
std::string identifier_field(std::string_view identifier) {
    tables::buffer b;
    tables::text(b, identifier);
    return b.str();
}

// Coordinates with two decimals: enough for a plot.
std::string coord(double v) {
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, std::round(v * 100.0) / 100.0).ptr);
}

// A plot's frame: where its data lands on the page.
struct panel {
    double left, top, width, height;
    double x0, x1, y0, y1;  // data range
    bool log_y = false;

    // Maps x0 to the left edge and x1 to the right one, so the two must differ. With left 80,
    // width 360 and range 1 to 5, the value 3 lands at 80 + 2/4 * 360 = 260.
    double x(double v) const { return left + (v - x0) / (x1 - x0) * width; }
    // SVG's y grows downwards, so the fraction is taken off the bottom edge. On a log axis v, y0
    // and y1 must be above 0: with top 40, height 300 and range 0.01 to 1, the value 0.1 gives f =
    // 0.5 and y = 190.
    double y(double v) const {
        const double f =
            log_y ? (std::log10(v) - std::log10(y0)) / (std::log10(y1) - std::log10(y0)) : (v - y0) / (y1 - y0);
        return top + height - f * height;
    }
};

// Only s is escaped. extra goes into the tag as it stands, right after a closing quote, so it must
// begin with a space.
void text_at(std::string& svg, double x, double y, const std::string& s, const char* anchor = "middle",
             const char* extra = "") {
    svg += "<text x=\"" + coord(x) + "\" y=\"" + coord(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           ts1::report::html_escape(s) + "</text>\n";
}

void line_at(std::string& svg, double x1, double y1, double x2, double y2, const char* style) {
    svg += "<line x1=\"" + coord(x1) + "\" y1=\"" + coord(y1) + "\" x2=\"" + coord(x2) + "\" y2=\"" + coord(y2) +
           "\" " + style + "/>\n";
}

void frame(std::string& svg, const panel& p, const std::string& title, const std::string& x_label,
           const std::string& y_label, const std::vector<double>& x_ticks, const std::vector<double>& y_ticks) {
    svg += "<rect x=\"" + coord(p.left) + "\" y=\"" + coord(p.top) + "\" width=\"" + coord(p.width) + "\" height=\"" +
           coord(p.height) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    text_at(svg, p.left + p.width / 2, p.top - 10, title, "middle", " font-weight=\"bold\"");
    text_at(svg, p.left + p.width / 2, p.top + p.height + 36, x_label);
    // The rotation centre is the text's own anchor point, so the label turns in place instead of
    // swinging across the page.
    text_at(svg, p.left - 46, p.top + p.height / 2, y_label, "middle",
            (" transform=\"rotate(-90 " + coord(p.left - 46) + " " + coord(p.top + p.height / 2) + ")\"").c_str());
    for (const double t : x_ticks) {
        line_at(svg, p.x(t), p.top + p.height, p.x(t), p.top + p.height + 5, "stroke=\"#444\"");
        text_at(svg, p.x(t), p.top + p.height + 18, table_number(t));
    }
    for (const double t : y_ticks) {
        line_at(svg, p.left - 5, p.y(t), p.left, p.y(t), "stroke=\"#444\"");
        // The grid line is part of the frame, so curves drawn afterwards cover it.
        line_at(svg, p.left, p.y(t), p.left + p.width, p.y(t), "stroke=\"#ddd\"");
        text_at(svg, p.left - 8, p.y(t) + 4, table_number(t), "end");
    }
}

// Takes points in data units and maps them through p. On a log panel the caller must already have
// dropped values that are not positive.
void polyline(std::string& svg, const std::vector<std::pair<double, double>>& points, const panel& p,
              const char* colour) {
    if (points.empty()) return;
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" points=\"";
    for (const auto& [x, y] : points) svg += coord(p.x(x)) + "," + coord(p.y(y)) + " ";
    svg += "\"/>\n";
}

void legend(std::string& svg, double x, double y, const char* colour, const std::string& label) {
    // Raised by 4 because y is the text's baseline; the sample then sits at about mid-height of
    // the label.
    line_at(svg, x, y - 4, x + 20, y - 4, ("stroke=\"" + std::string(colour) + "\" stroke-width=\"2\"").c_str());
    text_at(svg, x + 26, y, label, "start");
}

std::string svg_start(double width, double height) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coord(width) + "\" height=\"" + coord(height) +
           "\" viewBox=\"0 0 " + coord(width) + " " + coord(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// The precision-recall curve in `p`, with the hit threshold's point marked.
void curve_panel(std::string& svg, const panel& p, std::span<const ts1::curve_point> curve, const std::string& title) {
    frame(svg, p, title, "recall", "precision", {0, 0.2, 0.4, 0.6, 0.8, 1}, {0, 0.2, 0.4, 0.6, 0.8, 1});
    std::vector<std::pair<double, double>> points;
    for (const ts1::curve_point& c : curve) {
        // A NaN rate has no place on the plot and would put "nan" into the point list, so the line
        // joins the neighbouring points instead.
        if (!std::isnan(c.precision()) && !std::isnan(c.recall())) points.emplace_back(c.recall(), c.precision());
    }
    polyline(svg, points, p, "#1f77b4");
    for (const ts1::curve_point& c : curve) {
        // An exact comparison: the marker appears only if the curve holds a point at precisely
        // ts1::thresh.
        if (c.threshold != ts1::thresh || std::isnan(c.precision()) || std::isnan(c.recall())) continue;
        svg += "<circle cx=\"" + coord(p.x(c.recall())) + "\" cy=\"" + coord(p.y(c.precision())) +
               "\" r=\"5\" fill=\"#d62728\"/>\n";
        // Anchored at its end, the label runs left from the marker and just below it. Rates are
        // rounded to three decimals: 0.87654 becomes 0.877.
        text_at(svg, p.x(c.recall()) - 8, p.y(c.precision()) + 18,
                "at " + shortest(ts1::thresh) + ": precision " + table_number(std::round(c.precision() * 1000) / 1000) +
                    ", recall " + table_number(std::round(c.recall() * 1000) / 1000),
                "end");
    }
}

}  // namespace

std::string table_number(double v) { return std::isnan(v) ? std::string() : shortest(v); }

std::string training_tsv(const ts1::train_result& r) {
    std::string t = "epoch\ttrain_loss\theldout_loss\theldout_precision\theldout_recall\tseconds\n";
    for (const ts1::epoch_figures& e : r.epochs) {
        // Seconds are rounded to milliseconds, 12.34567 to 12.346, while the losses and rates keep
        // their full digits. A NaN leaves its field empty but keeps its tab, so the columns stay
        // aligned.
        t += std::to_string(e.epoch) + "\t" + table_number(e.train_loss) + "\t" + table_number(e.heldout_loss) + "\t" +
             table_number(e.precision) + "\t" + table_number(e.recall) + "\t" +
             table_number(std::round(e.seconds * 1000) / 1000) + "\n";
    }
    return t;
}

std::string curve_tsv(std::span<const ts1::curve_point> curve) {
    std::string t = "threshold\thits\ttrue_hits\tsites\tfound\tprecision\trecall\n";
    // Rows follow the order of the span; nothing is sorted here.
    for (const ts1::curve_point& c : curve) {
        t += shortest(c.threshold) + "\t" + std::to_string(c.hits) + "\t" + std::to_string(c.true_hits) + "\t" +
             std::to_string(c.sites) + "\t" + std::to_string(c.found) + "\t" + table_number(c.precision()) + "\t" +
             table_number(c.recall()) + "\n";
    }
    return t;
}

std::string heldout_tsv(const ts1::train_result& r) {
    std::string t = "number\tidentifier\n";
    for (std::size_t i = 0; i < r.heldout.size(); ++i)
        t += std::to_string(i + 1) + "\t" + identifier_field(r.heldout[i]) + "\n";
    return t;
}

std::string heldout_windows_tsv(const ts1::train_result& r) {
    std::string t = "identifier\tcentre\tscore\tsite\n";
    for (const ts1::heldout_window& w : r.heldout_windows) {
        // w.protein is a zero-based index into r.heldout and must be in range; heldout_tsv numbers
        // the same protein one higher.
        t += identifier_field(r.heldout[w.protein]) + "\t" + std::to_string(w.centre) + "\t" + shortest(w.score) +
             "\t" + (w.is_site ? "yes" : "no") + "\n";
    }
    return t;
}

std::string training_svg(const ts1::train_result& r) {
    std::string svg = svg_start(960, 420);
    // Starting from infinity and 0 lets the first usable loss set both bounds.
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    for (const ts1::epoch_figures& e : r.epochs) {
        for (const double v : {e.train_loss, e.heldout_loss}) {
            // Zero, negative, NaN and infinite losses have no place on a log axis.
            if (v > 0 && std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    // True when no loss was usable, since infinity < 0 is false, or when all were equal. A lone
    // 0.1 would otherwise give y0 = y1 and a division by zero in panel::y.
    if (!(lo < hi)) {
        lo = 1e-3;
        hi = 1;
    }
    // Widens the range to whole powers of ten: losses from 0.03 to 0.7 give an axis from 0.01 to
    // 1.
    const double y0 = std::pow(10.0, std::floor(std::log10(lo))), y1 = std::pow(10.0, std::ceil(std::log10(hi)));
    // At least 2, so that the x range starting at 1 is not empty after a single epoch.
    const double epochs = std::max<double>(2, static_cast<double>(r.epochs.size()));
    const panel loss{80, 40, 360, 300, 1, epochs, y0, y1, true};
    std::vector<double> y_ticks;
    // Repeated multiplication gathers rounding error; the small margin keeps the top tick from
    // being lost.
    for (double t = y0; t <= y1 * 1.0001; t *= 10) y_ticks.push_back(t);
    std::vector<double> x_ticks;
    // Keeps the labels to about six: 20 epochs give a step of 4 and ticks at 1, 5, 9, 13 and 17.
    const double step = std::max(1.0, std::ceil(epochs / 6));
    for (double t = 1; t <= epochs; t += step) x_ticks.push_back(t);
    frame(svg, loss, "Loss by epoch (cross-entropy at the threshold)", "epoch", "loss", x_ticks, y_ticks);
    std::vector<std::pair<double, double>> train, held;
    for (const ts1::epoch_figures& e : r.epochs) {
        // The log axis needs positive values; NaN fails this test as well.
        if (e.train_loss > 0) train.emplace_back(e.epoch, e.train_loss);
        if (e.heldout_loss > 0) held.emplace_back(e.epoch, e.heldout_loss);
    }
    polyline(svg, train, loss, "#1f77b4");
    polyline(svg, held, loss, "#ff7f0e");
    // Without a positive best_epoch no line is drawn, though the legend still lists it.
    if (r.best_epoch > 0) {
        line_at(svg, loss.x(r.best_epoch), loss.top, loss.x(r.best_epoch), loss.top + loss.height,
                "stroke=\"#2ca02c\" stroke-dasharray=\"4 3\"");
    }
    legend(svg, loss.left + 10, loss.top + loss.height + 60, "#1f77b4", "training");
    legend(svg, loss.left + 110, loss.top + loss.height + 60, "#ff7f0e", "held-out");
    legend(svg, loss.left + 210, loss.top + loss.height + 60, "#2ca02c", "best epoch");
    // The loss panel ends at x = 440; the gap up to 560 holds this panel's tick labels and axis
    // title.
    const panel pr{560, 40, 360, 300, 0, 1, 0, 1, false};
    curve_panel(svg, pr, r.curve, "Held-out precision and recall");
    svg += "</svg>\n";
    return svg;
}

std::string curve_svg(std::span<const ts1::curve_point> curve, const std::string& title) {
    std::string svg = svg_start(480, 420);
    // The same size as the panels in training_svg, on a page half as wide.
    const panel pr{80, 40, 360, 300, 0, 1, 0, 1, false};
    curve_panel(svg, pr, curve, title);
    svg += "</svg>\n";
    return svg;
}

}  // namespace ts1_cli
