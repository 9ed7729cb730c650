// Every constant of the run: residues, window and shift patterns, network
// and weight files, thresholds, record layout, read and batch sizes.
#pragma once

namespace ts1 {

// Residues.
constexpr int ncodes = 20;  // residue codes 1..20; 0: not a residue letter

// The window and its shift patterns.
constexpr int nwin = 39;                        // slots per window; L residues give L - 39 windows
constexpr int ncen = 20;                        // centre slot of the window
constexpr int head_slots = ncen - 1;            // 19 slots left of the centre
constexpr int nshift = 4;                       // number of shift patterns
constexpr int lshift[nshift] = {0, 0, -1, -1};  // shift of the slots left of the centre
constexpr int ushift[nshift] = {0, 1, 0, 1};    // shift of the slots right of the centre
constexpr int half = static_cast<int>(static_cast<float>(nwin - 1) * 0.5f);  // 19: window k shows at k + half - 1

// ipos(m, p): window offset read by slot p (1..39) under pattern m (1..4);
// window k's slot p reads sequence position ipos(m, p) + k - 1.
constexpr int ipos(int m, int p) {
    if (p < ncen) return p + lshift[m - 1];
    if (p == ncen) return ncen;
    return p + ushift[m - 1];
}

// Number of windows of a sequence of L residues (0 or less: none).
constexpr int window_count(unsigned long L) { return static_cast<int>(L) - nwin; }

// The sequence position that window k's results are shown at.
constexpr int window_residue(int k) { return k + half - 1; }

// The network.
constexpr int ninput = nwin * ncodes;  // 780 network inputs
constexpr int nhid = 3;                // hidden units evaluated
constexpr int nout = 1;                // output units evaluated
constexpr float bias = 1.0f;           // the bias input
// Network input (1..ninput) of residue code c (1..20) in slot p (1..39).
constexpr int input_index(int p, int c) { return (p - 1) * ncodes + c; }
// An output unit gives score_low + score_span / (1 + expf(-z)), so every
// score lies between score_low and score_high.
constexpr float score_low = 0.1f;
constexpr float score_span = 0.8f;
constexpr float score_high = score_span * 1.0f + score_low;
constexpr unsigned long sigmoid_block = 16;  // windows whose sigmoids are taken together in vector lanes

// The weight files.
constexpr int w_rows = 1001;  // w(0:1000, 1:1000)
constexpr int w_cols = 1000;
constexpr int w2_rows = 1001;  // w2(0:1000, 1:2)
constexpr int w2_cols = 2;
constexpr long w_values = long{w_rows} * w_cols;     // 1,001,000 values in "Weights1"
constexpr long w2_values = long{w2_rows} * w2_cols;  // 2,002 values in "Weights2"
// The values that take part: w(0..780, 1..3) and w2(0..3, 1), held with the
// values between them, are the first 2,783 of "Weights1" and 4 of "Weights2".
constexpr long w_kept = long{w_rows} * (nhid - 1) + ninput + 1;
constexpr long w2_kept = nhid + 1;

// Hits and repeats.
constexpr float thresh = 0.101f;  // a window is a hit when its best score is at least this
// The hit rule; a score that is not a number is no hit.
constexpr bool is_hit(float best_score) { return best_score >= thresh; }
constexpr int mresp = 1;      // a sequence responds with at least this many hits
constexpr float tol = 13.5f;  // largest difference of consecutive hit spacings in a repeat
constexpr int mingap = 14;    // a hit spacing must exceed this to count for a repeat
constexpr int maxpr = 20;     // most hits listed per sequence in the report

// The sequence file.
constexpr int name_width = 6;      // columns of a record's name field
constexpr int max_columns = 5000;  // columns of a sequence record that are read
// Columns before a record's residues when its name field has its first ">"
// in column in2 (0: none); the residues take at most the rest of the
// columns that are read.
constexpr int residue_offset(int in2) { return in2 + name_width; }
constexpr int residue_area(int in2) { return max_columns - residue_offset(in2); }
constexpr int max_residues = residue_area(0);  // the longest sequence a record holds

// Reading and batching.
constexpr unsigned long default_read_block = 1ul << 20;  // bytes an input file is read in at a time
constexpr unsigned long weight_block = 64ul << 10;       // bytes a weight file is read in at a time (one thread)
constexpr int weight_block_threads = 32;          // most threads that enlarge the window of a weight file read in order
constexpr unsigned long weight_part = 1ul << 20;  // least bytes of a weight file checked on a thread of its own
constexpr unsigned long default_batch_residues = 1ul << 15;  // residues (plus record_cost each) per batch
constexpr unsigned long record_cost = 64;                    // what a record counts for in a batch besides its residues
constexpr unsigned long kept_buffer = 4ul << 20;             // a batch buffer larger than this is freed between batches

}  // namespace ts1
