#pragma once
// State shared by the services' rows: the services mutex (guards the id
// counter, the login event and the trophy library's log).

#include <mutex>

namespace dovo4::runtime::services {

std::mutex& services_lock();
// Restores the login event and the id counter (tests).
void reset_services_state();
// Takes the login event (true once).
bool take_login_event();
// Puts the login event back (its answer could not be stored).
void give_back_login_event();

}  // namespace dovo4::runtime::services
