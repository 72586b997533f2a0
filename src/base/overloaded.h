#pragma once
// One visitor made of several lambdas, for std::visit.

namespace base {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 deduces aggregates only with a guide

}  // namespace base
