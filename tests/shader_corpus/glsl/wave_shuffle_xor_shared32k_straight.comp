#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 4 1
// A lane exchange beside 32 KiB of the shader's own shared memory,
// in groups of one wave: subgroupShuffleXor(v, 16u) (ds_swizzle_b32), 16
// lanes away, past an 8-lane host subgroup, and the next lane's word read
// back through shared memory after a barrier.
// The host's 32 KiB hold the shared memory, not the exchange's words as well.
shared uint big[8192];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint v = a[g * 512u + i];
    big[(i * 127u + g) % 8192u] = v;
    barrier();
    uint x = subgroupShuffleXor(v, 16u);
    o[g * 256u + i] = x + big[(((i + 1u) & 63u) * 127u + g) % 8192u] * 3u;
}
