#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 128
// unordered: 2 256 384
// A tile-list append on a shared counter under a per-lane if, with no
// subgroup operation in the source: LLVM's atomic optimiser makes it one
// ds_add_rtn_u32 per wave (the EXEC mask's count added by its first lane,
// the old value broadcast, each lane's place below it added). The list is
// compared as a set, the count exactly.
shared uint cnt;
shared uint list[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    list[i] = 0u;
    if (i == 0u) {
        cnt = 0u;
    }
    barrier();
    if ((x & 1u) != 0u) {
        uint slot = atomicAdd(cnt, 1u);
        list[slot & 127u] = x;
    }
    barrier();
    o[g * 256u + i] = list[i];
    if (i == 0u) {
        o[g * 256u + 128u] = cnt;
    }
}
