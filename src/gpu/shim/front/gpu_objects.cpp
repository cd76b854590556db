#include "gpu/shim/front/gpu_objects.h"

namespace Libraries::GnmDriver {

// Declared in this order so that exit destroys the command processor first.
std::unique_ptr<Vulkan::PresenterInterface> presenter;
std::unique_ptr<AmdGpu::LiverpoolInterface> liverpool;

} // namespace Libraries::GnmDriver
