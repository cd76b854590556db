// The guest surface formats that have a Vulkan format, and the depth
// formats, written once as data. The expected-feature sets are named here
// and defined in liverpool_formats.h.
//
// KS_SURFACE_FORMATS(X): X(data format, number format, vk::Format, feature set)
//   in ascending order of data format, then number format.
// KS_DEPTH_FORMATS(X): X(z format, stencil format, vk::Format)
#pragma once

// Holds the guest-to-Vulkan format pairs as macro lists that generate no code by themselves. The
// includer passes a row macro X, which is expanded once per row and decides what a row becomes. In
// liverpool_formats.cpp each row turns into an initialiser of a constexpr array; the surface array
// is then spread into a dense lookup table, while the depth array is searched row by row. Rows
// carry bare enumerator names, so the row macro has to add the `vk::Format::` and `FeatureSet::`
// qualifiers as well as the comma between elements.
#define KS_SURFACE_FORMATS(X)                                                                      \
    X(0, 0, eUndefined, General)                                                                   \
    X(0, 1, eUndefined, General)                                                                   \
    X(0, 2, eUndefined, Vertex)                                                                    \
    X(0, 3, eUndefined, Vertex)                                                                    \
    X(0, 4, eUndefined, General)                                                                   \
    X(0, 5, eUndefined, General)                                                                   \
    X(0, 6, eUndefined, Vertex)                                                                    \
    X(0, 7, eUndefined, General)                                                                   \
    X(0, 9, eUndefined, Target)                                                                    \
    X(0, 10, eUndefined, Sampled)                                                                  \
    X(0, 11, eUndefined, Sampled)                                                                  \
    X(0, 12, eUndefined, Sampled)                                                                  \
    X(0, 13, eUndefined, Sampled)                                                                  \
    X(1, 0, eR8Unorm, General)                                                                     \
    X(1, 1, eR8Snorm, General)                                                                     \
    X(1, 4, eR8Uint, General)                                                                      \
    X(1, 5, eR8Sint, General)                                                                      \
    X(1, 9, eR8Srgb, Target)                                                                       \
    X(2, 0, eR16Unorm, General)                                                                    \
    X(2, 1, eR16Snorm, General)                                                                    \
    X(2, 4, eR16Uint, General)                                                                     \
    X(2, 5, eR16Sint, General)                                                                     \
    X(2, 7, eR16Sfloat, General)                                                                   \
    X(3, 0, eR8G8Unorm, General)                                                                   \
    X(3, 1, eR8G8Snorm, General)                                                                   \
    X(3, 4, eR8G8Uint, General)                                                                    \
    X(3, 5, eR8G8Sint, General)                                                                    \
    X(3, 9, eR8G8Srgb, Target)                                                                     \
    X(4, 4, eR32Uint, General)                                                                     \
    X(4, 5, eR32Sint, General)                                                                     \
    X(4, 7, eR32Sfloat, General)                                                                   \
    X(5, 0, eR16G16Unorm, General)                                                                 \
    X(5, 1, eR16G16Snorm, General)                                                                 \
    X(5, 4, eR16G16Uint, General)                                                                  \
    X(5, 5, eR16G16Sint, General)                                                                  \
    X(5, 7, eR16G16Sfloat, General)                                                                \
    X(6, 7, eB10G11R11UfloatPack32, General)                                                       \
    X(9, 0, eA2B10G10R10UnormPack32, General)                                                      \
    X(9, 1, eA2B10G10R10SnormPack32, General)                                                      \
    X(9, 4, eA2B10G10R10UintPack32, General)                                                       \
    X(9, 5, eA2B10G10R10SintPack32, General)                                                       \
    X(10, 0, eR8G8B8A8Unorm, General)                                                              \
    X(10, 1, eR8G8B8A8Snorm, General)                                                              \
    X(10, 4, eR8G8B8A8Uint, General)                                                               \
    X(10, 5, eR8G8B8A8Sint, General)                                                               \
    X(10, 9, eR8G8B8A8Srgb, Target)                                                                \
    X(11, 4, eR32G32Uint, General)                                                                 \
    X(11, 5, eR32G32Sint, General)                                                                 \
    X(11, 7, eR32G32Sfloat, General)                                                               \
    X(12, 0, eR16G16B16A16Unorm, General)                                                          \
    X(12, 1, eR16G16B16A16Snorm, General)                                                          \
    X(12, 4, eR16G16B16A16Uint, General)                                                           \
    X(12, 5, eR16G16B16A16Sint, General)                                                           \
    X(12, 6, eR16G16B16A16Snorm, Vertex)                                                           \
    X(12, 7, eR16G16B16A16Sfloat, General)                                                         \
    X(13, 4, eR32G32B32Uint, Vertex)                                                               \
    X(13, 5, eR32G32B32Sint, Vertex)                                                               \
    X(13, 7, eR32G32B32Sfloat, Vertex)                                                             \
    X(14, 4, eR32G32B32A32Uint, General)                                                           \
    X(14, 5, eR32G32B32A32Sint, General)                                                           \
    X(14, 7, eR32G32B32A32Sfloat, General)                                                         \
    X(16, 0, eR5G6B5UnormPack16, Packed)                                                           \
    X(17, 0, eA1R5G5B5UnormPack16, Packed)                                                         \
    X(18, 0, eR5G5B5A1UnormPack16, Packed)                                                         \
    X(19, 0, eB4G4R4A4UnormPack16, Packed)                                                         \
    X(34, 7, eE5B9G9R9UfloatPack32, Sampled)                                                       \
    X(35, 0, eBc1RgbaUnormBlock, Sampled)                                                          \
    X(35, 9, eBc1RgbaSrgbBlock, Sampled)                                                           \
    X(36, 0, eBc2UnormBlock, Sampled)                                                              \
    X(36, 9, eBc2SrgbBlock, Sampled)                                                               \
    X(37, 0, eBc3UnormBlock, Sampled)                                                              \
    X(37, 9, eBc3SrgbBlock, Sampled)                                                               \
    X(38, 0, eBc4UnormBlock, Sampled)                                                              \
    X(38, 1, eBc4SnormBlock, Sampled)                                                              \
    X(39, 0, eBc5UnormBlock, Sampled)                                                              \
    X(39, 1, eBc5SnormBlock, Sampled)                                                              \
    X(40, 0, eBc6HUfloatBlock, Sampled)                                                            \
    X(40, 1, eBc6HSfloatBlock, Sampled)                                                            \
    X(41, 0, eBc7UnormBlock, Sampled)                                                              \
    X(41, 9, eBc7SrgbBlock, Sampled)

// The feature set is not a column here, since the includer gives each depth row the same one. The
// row (0, 0) makes "no depth and no stencil" a known pair: the lookup returns eUndefined for it
// without stopping. Stencil without depth, (0, 1), shares D32SfloatS8Uint with (3, 1), so such a
// target has a depth aspect as well. There are no rows for z format 2, and `DepthFormat` raises
// its assertion for that value. Row order does not affect the lookup as long as the pairs stay
// unique.
#define KS_DEPTH_FORMATS(X)                                                                        \
    X(0, 0, eUndefined)                                                                            \
    X(0, 1, eD32SfloatS8Uint)                                                                      \
    X(1, 0, eD16Unorm)                                                                             \
    X(1, 1, eD16UnormS8Uint)                                                                       \
    X(3, 0, eD32Sfloat)                                                                            \
    X(3, 1, eD32SfloatS8Uint)
