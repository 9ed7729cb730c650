// testingshift1.train and Network.save: a network trained from labelled
// proteins, and the weight files of any network.
#pragma once

#include <pybind11/pybind11.h>

#include "network_handle.hpp"

namespace ts1py {

namespace py = pybind11;

// Adds train() to the module and save() to its Network class.
void bind_train(py::module_& m, py::class_<network>& network_class);

}  // namespace ts1py
