/*
 * Builds the version line in one function, so both forms keep the same wording.
 */
#include "version.hpp"

#include "ts1_revision.hpp"

namespace ts1_cli {

std::string version_line() { return std::string("ts1 ") + TS1_VERSION + " (source revision " + TS1_REVISION + ")"; }

std::string version_text() { return version_line() + "\n"; }

}  // namespace ts1_cli
