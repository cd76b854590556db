// The pages' slots. Each page that is not built yet draws nothing here; a
// page built in its own file takes its slot out of this one (see README.md).
#include "launcher/ui/launcher_ui.h"

namespace ks {

// Every page has its own file now; a new page starts with an empty slot here.

}  // namespace ks
