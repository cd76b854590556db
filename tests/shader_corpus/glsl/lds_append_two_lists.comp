#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 100
// unordered: 2 101 201
// unordered: 2 256 356
// unordered: 2 357 457
// Two list appends on shared counters, each under a per-lane if of its own:
// one ds_add_rtn_u32 per wave each, the old values in one register. The
// lists are compared as sets, the counts exactly.
shared uint cnt[2];
shared uint list[2][128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    if (i < 2u) {
        cnt[i] = 0u;
    }
    list[0][i] = 0u;
    list[1][i] = 0u;
    barrier();
    uint v = a[g * 128u + i];
    if ((v & 3u) == 0u) {
        list[0][atomicAdd(cnt[0], 1u) & 127u] = v;
    }
    if ((v & 12u) == 4u) {
        list[1][atomicAdd(cnt[1], 1u) & 127u] = v;
    }
    barrier();
    if (i < 100u) {
        o[g * 256u + i] = list[0][i];
        o[g * 256u + 101u + i] = list[1][i];
    }
    if (i == 0u) {
        o[g * 256u + 100u] = cnt[0];
        o[g * 256u + 201u] = cnt[1];
    }
}
