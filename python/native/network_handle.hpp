// A network as Python holds it: the scanning network and the weights it was
// built from (for saving them), shared with the streams that score with it.
#pragma once

#include <memory>

#include "testingshift1/network.hpp"

namespace ts1py {

struct network {
    std::shared_ptr<const ts1::window_net> nw;
    std::shared_ptr<const ts1::weights> wt;

    static network of(ts1::weights w) {
        auto wt = std::make_shared<const ts1::weights>(std::move(w));
        return {std::make_shared<const ts1::window_net>(*wt), wt};
    }
};

}  // namespace ts1py
