// What ts1 train and ts1 evaluate write besides the weight files: tables of
// the epochs, the held-out proteins and windows and the precision-recall
// curve, the plots as SVG, and the model's description.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "testingshift1/train.hpp"

namespace ts1_cli {

// A number as the tables write it: the shortest text that reads back to
// the same double; an empty field for NaN.
std::string table_number(double v);

// epoch, train_loss, heldout_loss, heldout_precision, heldout_recall (at
// the hit threshold), seconds.
std::string training_tsv(const ts1::train_result& r);

// threshold, hits, true_hits, sites, found, precision, recall: one row per
// threshold, ascending.
std::string curve_tsv(std::span<const ts1::curve_point> curve);

// The held-out proteins in the order they were scanned: number, identifier.
// Identifiers are written as ts1 scan's tables write them (a control byte
// as a blank), here and in heldout_windows_tsv.
std::string heldout_tsv(const ts1::train_result& r);

// The held-out windows that are sites or hits: identifier, centre, score
// (the scan's, shortest round-trip text), site (yes or no).
std::string heldout_windows_tsv(const ts1::train_result& r);

// The loss curves by epoch and the held-out precision-recall curve with
// the hit threshold's point marked.
std::string training_svg(const ts1::train_result& r);

// The precision-recall curve alone, titled.
std::string curve_svg(std::span<const ts1::curve_point> curve, const std::string& title);

}  // namespace ts1_cli
