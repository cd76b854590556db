#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Six rounds of a loop with a per-lane continue and a per-lane break, each
// between shared accesses that meet: a round counts itself in the lane's
// own word, reads a word further on in its wave (a low pair of 0 skips the
// rest of the round, of 3 leaves the loop), then reads the word three lanes
// on, which its lane may have counted in this round, and folds it in. The
// console's wave runs each of these for all its lanes still in the round
// before the next.
shared uint u[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint l = i & 63u;
    uint w = i & ~63u;
    u[i] = a[g * 512u + i] & 0xFFFFu;
    barrier();
    for (uint k = 0u; k < 6u; ++k) {
        u[i] = u[i] + 1u;
        uint v = u[w + ((l + 1u + k) & 63u)];
        if ((v & 3u) == 0u) {
            continue;
        }
        if ((v & 3u) == 3u) {
            break;
        }
        uint y = u[w + ((l + 3u) & 63u)];
        u[i] = (u[i] ^ (y << 3)) & 0xFFFFu;
    }
    o[g * 256u + i] = u[i];
}
