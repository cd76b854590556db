// dispatch: 3 2
#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint tile[8][9];
// A 2-D group of 8x8 over a 2-D grid: each group transposes its tile.
void main() {
    uvec2 l = gl_LocalInvocationID.xy;
    uvec2 gid = gl_GlobalInvocationID.xy;
    uint width = 24u;
    tile[l.y][l.x] = a[gid.y * width + gid.x];
    barrier();
    uint g = gl_WorkGroupID.y * 3u + gl_WorkGroupID.x;
    o[g * 64u + l.y * 8u + l.x] = tile[l.x][l.y] + gid.x * 3u + gid.y;
}
