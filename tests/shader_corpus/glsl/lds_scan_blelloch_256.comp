#version 450
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// A work-efficient exclusive scan of one word per invocation: the up-sweep
// adds pairs a widening distance apart, the down-sweep swaps and adds back
// down; each step's lanes read, write and read again under a per-lane if,
// the group's barrier between steps.
shared uint t[256];
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    const uint n = 256u;
    t[l] = a[g * 512u + l] & 0xFFFFu;
    uint offset = 1u;
    for (uint d = n >> 1; d > 0u; d >>= 1) {
        barrier();
        if (l < d) {
            uint ai = offset * (2u * l + 1u) - 1u;
            uint bi = offset * (2u * l + 2u) - 1u;
            t[bi] += t[ai];
        }
        offset *= 2u;
    }
    if (l == 0u) {
        t[n - 1u] = 0u;
    }
    for (uint d = 1u; d < n; d *= 2u) {
        offset >>= 1;
        barrier();
        if (l < d) {
            uint ai = offset * (2u * l + 1u) - 1u;
            uint bi = offset * (2u * l + 2u) - 1u;
            uint x = t[ai];
            t[ai] = t[bi];
            t[bi] += x;
        }
    }
    barrier();
    o[g * 256u + l] = t[l];
}
