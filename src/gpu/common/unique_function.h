// A move-only, type-erased callable: Common::UniqueFunction<Result, Args...>.
//
//   Common::UniqueFunction<void> task{[buffer = std::move(buffer)] { ... }};
//   task();
//
// Holds at most one heap object derived from CallableBase; moving transfers
// it, destruction destroys it. Calling an empty one is an assertion failure.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "gpu/shim/assert.h"

namespace Common {

// The heap object sits behind a unique_ptr, so the wrapper has one pointer's size whatever the
// functor is, and a moved-from wrapper is empty.
template <typename ResultType, typename... Args>
class UniqueFunction {
public:
    class CallableBase {
    public:
        virtual ~CallableBase() = default;
        virtual ResultType operator()(Args...) = 0;
    };

    // Keeps the functor by value, so the wrapper owns it; it is moved in, which lets a lambda with
    // a move-only capture be stored.
    template <typename Functor>
    class Callable final : public CallableBase {
    public:
        explicit Callable(Functor&& functor_) : functor{std::move(functor_)} {}
        ResultType operator()(Args... args) override {
            return functor(std::forward<Args>(args)...);
        }

    private:
        Functor functor;
    };

    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}

    // The condition keeps this template away from UniqueFunction arguments: a non-const lvalue
    // would otherwise match here better than the deleted copy constructor and be wrapped in
    // another layer. Decaying drops reference and const, so the wrapper stores its own object and
    // no reference to the caller's.
    template <typename Functor,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Functor>, UniqueFunction>>>
    UniqueFunction(Functor&& functor)
        : callable{std::make_unique<Callable<std::decay_t<Functor>>>(
              std::decay_t<Functor>(std::forward<Functor>(functor)))} {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    // The const covers the pointer and not the functor, so a call may still change the functor's
    // own state.
    ResultType operator()(Args... args) const {
        ASSERT_MSG(callable != nullptr, "Calling an empty UniqueFunction");
        return (*callable)(std::forward<Args>(args)...);
    }

    explicit operator bool() const noexcept {
        return callable != nullptr;
    }

private:
    std::unique_ptr<CallableBase> callable;
};

} // namespace Common
