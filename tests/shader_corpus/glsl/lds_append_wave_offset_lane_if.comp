#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 255
// unordered: 2 256 511
// A list append on a shared counter under a per-lane if whose slot is added
// to the wave's index in its group times 64: alike in the wave, not in the
// group. LLVM adds it to the broadcast old value on the scalar unit, before
// each lane's place below it.
shared uint cnt;
shared uint list[256];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint x = a[g * 128u + i];
    list[i] = 0u;
    list[128u + i] = 0u;
    if (i == 0u) {
        cnt = 0u;
    }
    barrier();
    if ((x & 1u) != 0u) {
        list[(gl_SubgroupID * 64u + atomicAdd(cnt, 1u)) & 255u] = x;
    }
    barrier();
    o[g * 256u + i] = list[i];
    if (i < 127u) {
        o[g * 256u + 128u + i] = list[128u + i];
    }
    if (i == 0u) {
        o[g * 256u + 255u] = cnt;
    }
}
