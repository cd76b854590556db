#version 450
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The minimum and maximum of a tile in one tree: each step's lanes fold two
// arrays, the second's reads after the first's write, under a per-lane if;
// the group's barrier ends each step.
shared uint lo[256];
shared uint hi[256];
void main() {
    uint g = gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    lo[l] = a[g * 512u + l];
    hi[l] = a[g * 512u + 256u + l];
    barrier();
    for (uint st = 128u; st > 0u; st >>= 1) {
        if (l < st) {
            lo[l] = min(lo[l], lo[l + st]);
            hi[l] = max(hi[l], hi[l + st]);
        }
        barrier();
    }
    o[g * 256u + l] = (lo[0] ^ l) + hi[0] * 3u;
}
