// testingShift1 with every sigmoid's exponential through the platform's
// expf, the vector exponential switched off: the benchmark times it beside
// the program and checks that both write the same bytes.
#include "testingshift1/run.hpp"

int main() {
    ts1::run_config config;
    config.exp = ts1::exp_path::scalar;
    return ts1::run_program(config);
}
