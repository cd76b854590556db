#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 160
// unordered: 2 256 416
// A list append on a shared counter under a per-lane if whose slot is added
// to an offset every lane holds alike (a parameter: 3), as a per-tile list
// that starts after a header. LLVM's atomic optimiser makes it one
// ds_add_rtn_u32 per wave and adds the offset to the broadcast old value
// before each lane's place below it. The list is compared as a set, the
// count exactly.
shared uint cnt;
shared uint list[160];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint gi = g * 128u + i;
    uint x = a[gi];
    list[i] = 0u;
    if (i < 32u) {
        list[128u + i] = 0u;
    }
    if (i == 0u) {
        cnt = 0u;
    }
    barrier();
    if ((x & 1u) != 0u) {
        list[p[0].x + atomicAdd(cnt, 1u)] = x;
    }
    barrier();
    o[g * 256u + i] = list[i];
    if (i < 32u) {
        o[g * 256u + 128u + i] = list[128u + i];
    }
    if (i == 0u) {
        o[g * 256u + 200u] = cnt;
    }
}
