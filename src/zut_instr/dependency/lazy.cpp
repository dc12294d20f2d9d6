// The lazy iterators behind Env.history, Env.pairs and Env.yield_value_metadata:
// nothing is read before the first step.
#include "dep.hpp"

namespace dep {

py::object make_lazy(std::function<Step()> factory) {
    struct State {
        std::function<Step()> factory;
        Step step;
    };
    auto st = std::make_shared<State>();
    st->factory = std::move(factory);
    return zc::lazy_iter([st]() -> py::object {
        if (st->factory) {
            st->step = st->factory();
            st->factory = nullptr;
        }
        return st->step();
    });
}

}  // namespace dep
