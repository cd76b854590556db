/*
 * Tells where a host fault happened and what kind of access caused it, by reading the type-erased
 * context without changing it.
 */
#include "gpu/common/fault_context.h"

#include "platform/fault_dispatcher.h"

namespace Common {

u64 GetRip(void* context) {
    const auto* ctx = static_cast<const ks::platform::FaultContext*>(context);
    // With no saved register context there is no Rip to read, so the recorded address stands in.
    return ctx->uc != nullptr ? ctx->Reg(ks::platform::FaultReg::Rip) : ctx->instruction_address;
}

bool IsWriteError(void* context) {
    const auto* ctx = static_cast<const ks::platform::FaultContext*>(context);
    return ctx->code == ks::platform::FaultCode::AccessViolation &&
           ctx->access == ks::platform::FaultAccess::Write;
}

bool IsExecuteError(void* context) {
    const auto* ctx = static_cast<const ks::platform::FaultContext*>(context);
    return ctx->code == ks::platform::FaultCode::AccessViolation &&
           ctx->access == ks::platform::FaultAccess::Execute;
}

} // namespace Common
