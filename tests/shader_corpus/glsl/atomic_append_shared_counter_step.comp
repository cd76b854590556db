#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 240
// An append of two words per lane to a shared counter under a per-lane if,
// the list built in shared memory and copied out.
shared uint count;
shared uint list[240];
void main() {
    uint lid = gl_LocalInvocationID.x;
    uint gi = gl_WorkGroupID.x * 128u + lid;
    if (lid == 0u) {
        count = 0u;
    }
    for (uint i = lid; i < 240u; i += 128u) {
        list[i] = 0u;
    }
    barrier();
    uint v = a[gi];
    if ((v & 3u) == 3u) {
        uint s = atomicAdd(count, 2u);
        if (s < 238u) {
            list[s] = gi + 1u;
            list[s + 1u] = 7u;
        }
    }
    barrier();
    for (uint i = lid; i < 240u; i += 128u) {
        if (list[i] != 0u) {
            o[atomicAdd(o[250], 1u)] = list[i];
        }
    }
    if (lid == 0u) {
        atomicAdd(o[251], count);
    }
}
