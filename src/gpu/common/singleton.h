// A lazily created process-wide instance of a type.
//
// Common::Singleton<T>::Instance() creates the T with its default constructor
// on first use (once, also when several threads ask at the same moment) and
// destroys it at process exit, after which the pointer reads null again
// (unless SingletonKeptAtExit<T> says the instance must outlive exit).
#pragma once

#include <atomic>

namespace Common {

/// Specialise with value = true for a type whose instance must survive process
/// exit (one that signal handlers or detached threads may still reach).
template <typename T>
struct SingletonKeptAtExit {
    static constexpr bool value = false;
};

template <typename T>
class Singleton {
public:
    /// The instance, created on first call.
    static T* Instance() {
        static Holder holder;
        return holder.instance;
    }

    /// The instance when it exists, else null; never creates it.
    static T* Existing() {
        return m_instance.load(std::memory_order_acquire);
    }

private:
    struct Holder {
        T* instance;
        Holder() : instance{new T} {
            m_instance.store(instance, std::memory_order_release);
        }
        ~Holder() {
            if constexpr (!SingletonKeptAtExit<T>::value) {
                m_instance.store(nullptr, std::memory_order_release);
                delete instance;
            }
        }
    };

    static inline std::atomic<T*> m_instance{nullptr};
};

} // namespace Common
