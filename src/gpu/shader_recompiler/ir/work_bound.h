#pragma once

// The bound on a translation's work, in steps of the loops that walk the
// program (SSA construction and repair, phi simplification, constant
// propagation, structurization). The pools bound the objects a translation
// makes; this bounds the loops that make none. The driver opens one bound per
// translation, tied to the code's size; a loop step past it throws
// WorkBoundReached, and the shader fails with one line naming the pass.
//
//   IR::WorkBound bound{steps};     // for this thread, until it goes
//   IR::WorkBound::Charge("SSA repair");
//
// Bounds nest: an inner one never allows more than the outer one has left.
// Without one, Charge never throws.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Shader::IR {

class WorkBoundReached : public std::runtime_error {
public:
    explicit WorkBoundReached(const char* pass_)
        : std::runtime_error{std::string{pass_} + " passed the translation's bound on its work"},
          pass{pass_} {}
    const char* pass;
};

class WorkBound {
public:
    explicit WorkBound(std::uint64_t steps) : saved{left}, limit{steps < left ? steps : left} {
        left = limit;
    }
    ~WorkBound() {
        // The outer bound pays for what this one used.
        const std::uint64_t used = limit - left;
        left = saved == kUnbounded ? kUnbounded : saved - used;
    }
    WorkBound(const WorkBound&) = delete;
    WorkBound& operator=(const WorkBound&) = delete;

    /// One step of a loop over the program.
    static void Charge(const char* pass) {
        if (left == 0) [[unlikely]] {
            throw WorkBoundReached{pass};
        }
        if (left != kUnbounded) {
            --left;
        }
    }

    /// Steps taken under this bound so far.
    std::uint64_t Used() const {
        return limit - left;
    }

private:
    static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    static inline thread_local std::uint64_t left = kUnbounded;
    std::uint64_t saved;
    std::uint64_t limit;
};

} // namespace Shader::IR
