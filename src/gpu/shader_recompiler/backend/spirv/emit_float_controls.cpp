/*
 * Turns the float modes of the guest's program word into SPIR-V execution modes on the entry
 * point. SetupFloatControls declares the extension, then runs the denormal, rounding and
 * special-value steps, which share nothing but the context they add capabilities and modes to. The
 * first two steps handle 32-bit floats first, then the one field that covers both 16- and 64-bit
 * floats, and leave that field out if the device cannot treat the widths differently. A mode that
 * cannot be set costs a warning, never the compile.
 */
#include "gpu/shader_recompiler/backend/spirv/emit_float_controls.h"

#include <mutex>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shim/log.h"

namespace Shader::Backend::SPIRV {
namespace {

// Float modes of the program word.
constexpr u32 DENORM_FLUSH = 0;
// Acted on for the 16/64-bit field alone; in the 32-bit field this value ends in the unknown-mode
// warning.
constexpr u32 DENORM_PRESERVE = 3;
constexpr u32 ROUND_NEAREST_EVEN = 0;
constexpr u32 ROUND_TO_ZERO = 3;

/// Logs the warning the first time its flag is reached in this process.
#define KS_WARN_ONCE(text)                                                                         \
    do {                                                                                           \
        static std::once_flag once;                                                                \
        std::call_once(once, [] { LOG_WARNING(Render_Vulkan, text); });                            \
    } while (0)

// An execution mode is valid only with its capability declared, so the two are added together. The
// width is the mode's operand and limits it to floats of that size.
void Mode(EmitContext& ctx, Id main, spv::Capability capability, spv::ExecutionMode mode,
          u32 width) {
    ctx.AddCapability(capability);
    ctx.AddExecutionMode(main, mode, width);
}

// The program word has one shared field for 16- and 64-bit floats, so either type makes that field
// matter.
bool UsesWideOrHalfFloats(const EmitContext& ctx) {
    return ctx.info.uses_fp16 || ctx.info.uses_fp64;
}

void SetupDenormFlushMode(EmitContext& ctx, Id main) {
    const ProgramWord word = ctx.runtime_info.program_word;
    const u32 mode32 = word.FpDenormMode32();
    if (mode32 == DENORM_FLUSH) {
        if (ctx.profile.supports_fp32_denorm_flush) {
            Mode(ctx, main, spv::Capability::DenormFlushToZero,
                 spv::ExecutionMode::DenormFlushToZero, 32);
        } else {
            // The once flag is a static of this one macro expansion, so each place that warns has
            // its own and one warning does not silence another.
            KS_WARN_ONCE("Float32 denorm flushing is not supported by the GPU");
        }
    } else {
        // Logged for every shader that gets here, as the value is part of the message.
        LOG_WARNING(Render_Vulkan, "Unknown FP denorm mode {}", mode32);
    }
    if (!UsesWideOrHalfFloats(ctx)) {
        return;
    }
    const u32 mode64 = word.FpDenormMode64();
    // A device without separate behaviour needs one setting for all widths. With flush (0) for
    // 32-bit and preserve (3) for 16/64-bit, the 32-bit mode already added stays and the other is
    // dropped.
    if (mode64 != mode32 && !ctx.profile.supports_separate_denorm_behavior) {
        KS_WARN_ONCE("Float32 and Float16/64 denorm modes are different but the GPU does not "
                     "support that");
        return;
    }
    switch (mode64) {
    case DENORM_FLUSH:
        // The two widths are tested against the device separately, so one can get the mode while
        // the other gets the warning.
        if (ctx.profile.supports_fp16_denorm_flush) {
            Mode(ctx, main, spv::Capability::DenormFlushToZero,
                 spv::ExecutionMode::DenormFlushToZero, 16);
        } else {
            KS_WARN_ONCE("Float16 denorm flushing is not supported by the GPU");
        }
        if (ctx.profile.supports_fp64_denorm_flush) {
            Mode(ctx, main, spv::Capability::DenormFlushToZero,
                 spv::ExecutionMode::DenormFlushToZero, 64);
        } else {
            KS_WARN_ONCE("Float64 denorm flushing is not supported by the GPU");
        }
        break;
    case DENORM_PRESERVE:
        if (ctx.profile.supports_fp16_denorm_preserve) {
            Mode(ctx, main, spv::Capability::DenormPreserve, spv::ExecutionMode::DenormPreserve, 16);
        } else {
            KS_WARN_ONCE("Float16 denorm preserving is not supported by the GPU");
        }
        if (ctx.profile.supports_fp64_denorm_preserve) {
            Mode(ctx, main, spv::Capability::DenormPreserve, spv::ExecutionMode::DenormPreserve, 64);
        } else {
            KS_WARN_ONCE("Float64 denorm preserving is not supported by the GPU");
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 denorm mode {}", mode64);
        break;
    }
}

void SetupRoundingMode(EmitContext& ctx, Id main) {
    const ProgramWord word = ctx.runtime_info.program_word;
    const u32 mode32 = word.FpRoundMode32();
    switch (mode32) {
    // Nearest-even adds no mode, which leaves the rounding to the device's default.
    case ROUND_NEAREST_EVEN:
        break;
    case ROUND_TO_ZERO:
        if (ctx.profile.supports_fp32_round_to_zero) {
            Mode(ctx, main, spv::Capability::RoundingModeRTZ, spv::ExecutionMode::RoundingModeRTZ,
                 32);
        } else {
            KS_WARN_ONCE("Float32 rounding to zero is not supported by the GPU");
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unimplemented FP rounding mode {}",
                    mode32 == 1 ? "PlusInf" : "MinInf");
        break;
    }
    if (!UsesWideOrHalfFloats(ctx)) {
        return;
    }
    const u32 mode64 = word.FpRoundMode64();
    // The same restriction as for denormals, but with its own device flag. Equal modes pass even
    // on a device without separate rounding.
    if (mode64 != mode32 && !ctx.profile.supports_separate_rounding_mode) {
        KS_WARN_ONCE("Float32 and Float16/64 rounding modes are different but the GPU does not "
                     "support that");
        return;
    }
    // Here a width gets the mode, or the warning, only if the shader uses floats of that width.
    if (mode64 == ROUND_TO_ZERO) {
        if (ctx.info.uses_fp16) {
            if (ctx.profile.supports_fp16_round_to_zero) {
                Mode(ctx, main, spv::Capability::RoundingModeRTZ,
                     spv::ExecutionMode::RoundingModeRTZ, 16);
            } else {
                KS_WARN_ONCE("Float16 rounding to zero is not supported by the GPU");
            }
        }
        if (ctx.info.uses_fp64) {
            if (ctx.profile.supports_fp64_round_to_zero) {
                Mode(ctx, main, spv::Capability::RoundingModeRTZ,
                     spv::ExecutionMode::RoundingModeRTZ, 64);
            } else {
                KS_WARN_ONCE("Float64 rounding to zero is not supported by the GPU");
            }
        }
    } else if (mode64 != ROUND_NEAREST_EVEN) {
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 rounding mode {}", mode64);
    }
}

// Signed zeros, infinities and NaNs pass through float arithmetic as the
// guest's hardware passes them (the driver may otherwise fold -0.0 to 0.0 or
// assume no NaN), whatever the program word says.
void SetupInfNanPreserveMode(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    // One capability covers every width, so support for any of them is enough to declare it. The
    // modes below are then added width by width.
    if (profile.supports_fp16_signed_zero_nan_preserve ||
        profile.supports_fp32_signed_zero_nan_preserve ||
        profile.supports_fp64_signed_zero_nan_preserve) {
        ctx.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
    }
    // The 32-bit mode does not depend on Info; the other two are skipped silently when the shader
    // lacks the type.
    if (profile.supports_fp32_signed_zero_nan_preserve) {
        ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 32u);
    } else {
        KS_WARN_ONCE("Float32 signed zero/inf/nan preserve mode is not supported by the GPU");
    }
    if (ctx.info.uses_fp16) {
        if (profile.supports_fp16_signed_zero_nan_preserve) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 16u);
        } else {
            KS_WARN_ONCE("Float16 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
    if (ctx.info.uses_fp64) {
        if (profile.supports_fp64_signed_zero_nan_preserve) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 64u);
        } else {
            KS_WARN_ONCE("Float64 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
}

#undef KS_WARN_ONCE

} // namespace

void SetupFloatControls(EmitContext& ctx, Id main) {
    // The capabilities and modes added below come from this extension. It is declared even if no
    // mode turns out to be supported.
    ctx.AddExtension("SPV_KHR_float_controls");
    SetupDenormFlushMode(ctx, main);
    SetupRoundingMode(ctx, main);
    SetupInfNanPreserveMode(ctx, main);
}

} // namespace Shader::Backend::SPIRV
