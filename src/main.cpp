// testingShift1: scans the protein sequences of "STDIN" with the window
// network of "Weights1" and "Weights2" and writes the scan table (standard
// output and "Tempor.dat"), the result report ("TestingResult.dat") and the
// residue profile ("STDOUT"). It takes no arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "testingshift1/run.hpp"

int main() {
    // A closed standard stream gets a read-only descriptor of /dev/null, so
    // that no output file is opened in its place and a write to it fails.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd) return 1;
    }
    // A closed pipe on standard output is reported as a failed write, not a
    // silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // So is a write past the file-size limit (ulimit -f), not a death by
    // SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    return ts1::run_program(ts1::run_config{});
}
