#pragma once
// The runtime's network module. Start-up hands it the game's identity; the
// runtime is offline, so it keeps nothing and resolves nothing.

// Game folder, title id, title and application version from param.sfo.
void runtime_net_configure(const char* game_dir, const char* title_id, const char* title,
                           const char* app_version);
int runtime_net_enabled();
const char* runtime_net_symbol(const char* key);
void* runtime_net_resolve(const char* key);
