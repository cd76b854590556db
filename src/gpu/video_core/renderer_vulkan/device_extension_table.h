// The device extensions the instance asks for, in request order.
// X(name, rule, capability member or `none`, feature report to log or `none`)
//   rule Required: missing stops start-up;
//   rule Optional: missing only clears the capability;
//   rule AfterPrevious: asked only when the row before was enabled, and the
//        two are enabled together or not at all;
//   rule NotOnDriver29: not asked at all on driver 29;
//   rule UnlessAmdVertexParameter: asked only when the AMD explicit vertex
//        parameter extension was not enabled.
#pragma once

#define KS_VK_DEVICE_EXTENSIONS(X)                                                                 \
    X("VK_KHR_swapchain", Required, none)                                                          \
    X("VK_KHR_push_descriptor", Required, none)                                                    \
    X("VK_EXT_vertex_attribute_divisor", Required, none)                                           \
    X("VK_EXT_robustness2", Required, none)                                                        \
    X("VK_KHR_maintenance5", Optional, maintenance5)                                               \
    X("VK_KHR_maintenance6", Optional, maintenance6)                                               \
    X("VK_KHR_maintenance8", Optional, maintenance8)                                               \
    X("VK_EXT_attachment_feedback_loop_layout", Optional, attachment_feedback_loop)                \
    X("VK_EXT_attachment_feedback_loop_dynamic_state", AfterPrevious, attachment_feedback_loop)    \
    X("VK_EXT_depth_range_unrestricted", Optional, depth_range_unrestricted)                       \
    X("VK_EXT_extended_dynamic_state3", Optional, dynamic_state_3)                                 \
    X("VK_EXT_custom_border_color", Optional, custom_border_color)                                 \
    X("VK_EXT_depth_clip_control", Optional, depth_clip_control)                                   \
    X("VK_EXT_depth_clip_enable", Optional, depth_clip_enable)                                     \
    X("VK_EXT_vertex_input_dynamic_state", Optional, vertex_input_dynamic_state)                   \
    X("VK_EXT_primitive_topology_list_restart", NotOnDriver29, list_restart)                       \
    X("VK_AMD_shader_explicit_vertex_parameter", Optional, amd_shader_explicit_vertex_parameter)   \
    X("VK_KHR_fragment_shader_barycentric", UnlessAmdVertexParameter, fragment_shader_barycentric) \
    X("VK_EXT_provoking_vertex", Optional, provoking_vertex)                                       \
    X("VK_EXT_shader_stencil_export", Optional, shader_stencil_export)                             \
    X("VK_AMD_shader_image_load_store_lod", Optional, image_load_store_lod)                        \
    X("VK_AMD_gcn_shader", Optional, amd_gcn_shader)                                               \
    X("VK_AMD_shader_trinary_minmax", Optional, amd_shader_trinary_minmax)                         \
    X("VK_NV_framebuffer_mixed_samples", Optional, nv_framebuffer_mixed_samples)                   \
    X("VK_AMD_mixed_attachment_samples", Optional, amd_mixed_attachment_samples)                   \
    X("VK_EXT_shader_atomic_float", Optional, shader_atomic_float)                                 \
    X("VK_EXT_shader_atomic_float2", Optional, shader_atomic_float2)                               \
    X("VK_KHR_workgroup_memory_explicit_layout", Optional, workgroup_memory_explicit_layout)       \
    X("VK_EXT_image_2d_view_of_3d", Optional, image_2d_view_of_3d)                                 \
    X("VK_EXT_image_view_min_lod", Optional, image_view_min_lod)                                   \
    X("VK_EXT_memory_budget", Optional, supports_memory_budget)                                    \
    X("VK_KHR_shader_clock", Optional, shader_clock)
