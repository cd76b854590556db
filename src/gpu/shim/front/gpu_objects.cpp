#include "gpu/shim/front/gpu_objects.h"

namespace Libraries::GnmDriver {

std::unique_ptr<Vulkan::PresenterInterface> presenter;
std::unique_ptr<AmdGpu::LiverpoolInterface> liverpool;

namespace {

PresenterFactory presenter_factory = nullptr;
void (*stop_present_thread)() = nullptr;

// Defined after the two pointers, so destroyed before them: stops the
// present thread, unbinds the presenter's rasterizer from the command
// processor, then destroys the command processor and the presenter.
struct ExitOrder {
    ~ExitOrder() {
        if (stop_present_thread != nullptr) {
            stop_present_thread();
        }
        if (presenter != nullptr) {
            presenter->UnbindCommandProcessor();
        }
        liverpool.reset();
        presenter.reset();
    }
} exit_order;

} // namespace

void SetPresenterFactory(PresenterFactory factory) {
    presenter_factory = factory;
}

PresenterFactory GetPresenterFactory() {
    return presenter_factory;
}

void SetPresentThreadStop(void (*stop)()) {
    stop_present_thread = stop;
}

} // namespace Libraries::GnmDriver
