#include "gpu/common/slot_vector.h"

#include <cstdlib>

namespace Common::Detail {

void SlotVectorFull() {
    // Owners never expect an insert to fail; going on would corrupt their ids.
    ASSERT_MSG(false, "Run out of space");
    std::abort();
}

} // namespace Common::Detail
