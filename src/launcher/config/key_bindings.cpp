// The action table and the default binding map built from it.
#include "launcher/config/launcher_config.h"

namespace ks {

// Each row of the included table expands to one ActionDef; the vector is built on the first call
// and shared afterwards.
const std::vector<ActionDef>& ControlsConfig::GetActionDefinitions() {
    static const std::vector<ActionDef> defs = {
#define KS_ACTION(id, label, pad, pri, sec) ActionDef{id, label, pad, pri, sec},
#include "launcher/config/action_table.inc"
#undef KS_ACTION
    };
    return defs;
}

KeyBindingMap ControlsConfig::GetDefaultKeyBindings() {
    KeyBindingMap bindings;
    for (const ActionDef& def : GetActionDefinitions()) {
        // For a repeated id, emplace keeps the first row.
        bindings.emplace(def.id, KeyBinding{def.default_pri, def.default_sec});
    }
    return bindings;
}

// Starting from the defaults lets a settings file override single ids.
ControlsConfig::ControlsConfig() : key_bindings(GetDefaultKeyBindings()) {}

}  // namespace ks
