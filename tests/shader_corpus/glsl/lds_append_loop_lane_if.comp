#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 240
// unordered: 2 256 496
// A list append on a shared counter under a per-lane if inside a loop every
// lane runs alike (a parameter's count of rounds: 3), as a per-tile light
// list built over the lights: LLVM's atomic optimiser makes each round's
// append one ds_add_rtn_u32 per wave, and the register that holds its old
// value is carried round the loop. The list is compared as a set, the count
// exactly.
shared uint cnt;
shared uint list[256];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    list[i] = 0u;
    list[128u + i] = 0u;
    if (i == 0u) {
        cnt = 0u;
    }
    barrier();
    for (uint r = 0u; r < p[0].x; ++r) {
        uint x = a[g * 512u + r * 128u + i];
        if ((x & 3u) == 0u) {
            list[atomicAdd(cnt, 1u) & 255u] = x;
        }
    }
    barrier();
    if (i < 120u) {
        o[g * 256u + i] = list[i];
        o[g * 256u + 120u + i] = list[120u + i];
    }
    if (i == 0u) {
        o[g * 256u + 255u] = cnt;
    }
}
