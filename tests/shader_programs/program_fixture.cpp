/*
 * Returns a direct buffer descriptor and a compile callback that either reports a chosen failure
 * or fills the info, advances the bindings and hands back a made-up module handle.
 */
#include "program_fixture.h"

#include <cstring>

namespace ks::test {

Shader::BufferResource UserDataBuffer(u16 first, bool formatted) {
    Shader::BufferResource resource;
    resource.sharp.kind = Shader::SharpFetchKind::Direct;
    resource.sharp.indices = {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2),
                              static_cast<u16>(first + 3)};
    resource.is_formatted = formatted;
    return resource;
}

Vulkan::CompileFn CountingCompiler::Fn() {
    // Captures this, so the object must outlive the callback; changes made later to fail or fill
    // still take effect.
    return [this](Shader::Info& info, const Shader::RuntimeInfo&, std::span<const u32>, u32,
                  Shader::Backend::Bindings& bindings) {
        ++calls;
        Vulkan::CompileResult result;
        if (fail) {
            result.error = "translation failed";
            result.may_pass = fail_may_pass;
            return result;
        }
        if (fill) {
            fill(info);
        }
        info.ResolveDirectReads();
        Vulkan::AdvanceBindings(info, bindings);
        // The count has already risen, so the first handle is 0x1001 and not null.
        result.module = reinterpret_cast<VkShaderModule>(static_cast<uintptr_t>(0x1000 + calls));
        return result;
    };
}

} // namespace ks::test
