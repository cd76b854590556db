/*
 * Keeps the id counter, which counts up from 1, and the one-time login event behind one
 * non-recursive mutex, so code already holding services_lock() must not call the functions that
 * take or reset them.
 */
#include "runtime/services/services_state.h"

#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

int32_t id_counter = 1;
bool login_event_pending = true;

}  // namespace

std::mutex& services_lock() {
    static std::mutex* lock = new std::mutex;  // lives through process exit
    return *lock;
}

int32_t take_next_id() {
    std::lock_guard guard(services_lock());
    return id_counter++;
}

bool take_login_event() {
    std::lock_guard guard(services_lock());
    // Read and cleared under one lock, so of two threads asking at once just one gets true.
    const bool pending = login_event_pending;
    login_event_pending = false;
    return pending;
}

void give_back_login_event() {
    std::lock_guard guard(services_lock());
    login_event_pending = true;
}

void reset_services_state() {
    std::lock_guard guard(services_lock());
    id_counter = 1;
    login_event_pending = true;
}

int32_t ok_void() { return 0; }

int32_t next_id() { return take_next_id(); }

}  // namespace dovo4::runtime::services
