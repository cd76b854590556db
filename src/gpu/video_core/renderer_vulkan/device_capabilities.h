// The optional device capabilities, one flag each, written once as data.
// X(member): in the order the instance keeps them.
#pragma once

// Holds one macro list of optional device features that is expanded wherever code is needed per
// capability, so the flag names are written in a single place. Here it becomes the bool members of
// a plain struct, and device_choice.cpp expands it again into member pointers that its extension
// table refers to. A new entry in the list therefore gives both the flag and its pointer, while
// setting the flag still needs a row in that extension table.
#define KS_VK_CAPABILITIES(X)                                                                      \
    X(custom_border_color)                                                                         \
    X(fragment_shader_barycentric)                                                                 \
    X(amd_shader_explicit_vertex_parameter)                                                        \
    X(depth_clip_control)                                                                          \
    X(depth_clip_enable)                                                                           \
    X(dynamic_state_3)                                                                             \
    X(dynamic_color_write_mask)                                                                    \
    X(depth_range_unrestricted)                                                                    \
    X(vertex_input_dynamic_state)                                                                  \
    X(list_restart)                                                                                \
    X(provoking_vertex)                                                                            \
    X(shader_stencil_export)                                                                       \
    X(image_load_store_lod)                                                                        \
    X(amd_gcn_shader)                                                                              \
    X(amd_shader_trinary_minmax)                                                                   \
    X(nv_framebuffer_mixed_samples)                                                                \
    X(amd_mixed_attachment_samples)                                                                \
    X(shader_atomic_float)                                                                         \
    X(shader_atomic_float2)                                                                        \
    X(workgroup_memory_explicit_layout)                                                            \
    X(maintenance5)                                                                                \
    X(maintenance6)                                                                                \
    X(maintenance8)                                                                                \
    X(attachment_feedback_loop)                                                                    \
    X(image_2d_view_of_3d)                                                                         \
    X(image_view_min_lod)                                                                          \
    X(shader_clock)                                                                                \
    X(supports_memory_budget)

namespace Vulkan {

// The flags start out false, so a default-made value means that no optional capability has been
// granted. NegotiateDeviceExtensions sets them while it walks the extension table, and
// BuildDeviceCreateChain reads them to decide which feature records to link.
struct DeviceCapabilities {
// Turns a list entry into a member with its default: X(maintenance5) becomes "bool maintenance5 =
// false;". The helper macro is undefined right after use so that the name cannot leak into files
// that include this header.
#define KS_VK_CAPABILITY_MEMBER(name) bool name = false;
    KS_VK_CAPABILITIES(KS_VK_CAPABILITY_MEMBER)
#undef KS_VK_CAPABILITY_MEMBER
};

} // namespace Vulkan
