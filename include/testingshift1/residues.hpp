// Residue encoding: the code of each character, and the encoder code a
// sequence leaves for the next one.
#pragma once

#include <string_view>

namespace ts1 {

// The 20 amino-acid letters in code order: code c is residue_letters[c-1].
inline constexpr std::string_view residue_letters = "ACDEFGHIKLMNPQRSTVWY";

// Residue code 1..20 of a character, or 0 when it is not one of the 20
// amino-acid letters (upper or lower case).
int residue_code(unsigned char ch);

// The encoder code that scan_windows leaves after seq when it enters with
// code: that of the last recognised character in the scan's call order (code
// itself for a sequence without windows or without a recognised character).
// Lets each sequence's entering code be known before the sequences ahead of
// it are scored.
int code_after(std::string_view seq, int code);

}  // namespace ts1
