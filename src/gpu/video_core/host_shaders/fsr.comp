#version 450
// FidelityFX Super Resolution 1.0 on compute, built twice: with FSR_EASU the
// edge-adaptive spatial upsampler, with FSR_RCAS the robust contrast-adaptive
// sharpener. 64 invocations cover a 16x16 tile, four pixels each; the colour
// is squared when Sample.x is 1 (linear output for an HDR frame) and stored
// with alpha 1.
#extension GL_EXT_shader_explicit_arithmetic_types : require
#extension GL_EXT_shader_16bit_storage : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample;
};

// Coarse reciprocal and reciprocal square root from the float bit pattern.
float ApproxRcp(float x) {
    return uintBitsToFloat(0x7ef07ebbu - floatBitsToUint(x));
}
float ApproxRsqrt(float x) {
    return uintBitsToFloat(0x5f347d74u - (floatBitsToUint(x) >> 1u));
}
// Medium-precision reciprocal: the coarse one and one Newton step.
float ApproxMedRcp(float x) {
    const float b = uintBitsToFloat(0x7ef19fffu - floatBitsToUint(x));
    return b * (-b * x + 2.0);
}

#ifdef FSR_EASU

// The four texels whose corner lies at p (in texels from the origin), in
// gather order: (0,1), (1,1), (1,0), (0,0) of the 2x2 block, clamped to the
// image as the sampler's clamp-to-edge would. Per channel, this is what a
// red, green or blue gather through InputSampler returns; fetching whole
// texels reads a quarter as many.
void Gather(ivec2 corner, ivec2 last, out vec4 r, out vec4 g, out vec4 b) {
    const ivec2 lo = clamp(corner - 1, ivec2(0), last);
    const ivec2 hi = clamp(corner, ivec2(0), last);
    const vec3 t01 = texelFetch(sampler2D(InputTexture, InputSampler), ivec2(lo.x, hi.y), 0).rgb;
    const vec3 t11 = texelFetch(sampler2D(InputTexture, InputSampler), hi, 0).rgb;
    const vec3 t10 = texelFetch(sampler2D(InputTexture, InputSampler), ivec2(hi.x, lo.y), 0).rgb;
    const vec3 t00 = texelFetch(sampler2D(InputTexture, InputSampler), lo, 0).rgb;
    r = vec4(t01.r, t11.r, t10.r, t00.r);
    g = vec4(t01.g, t11.g, t10.g, t00.g);
    b = vec4(t01.b, t11.b, t10.b, t00.b);
}

// One tap of the filter: a lanczos-like window (approximated by two
// polynomials) rotated along the edge direction and stretched by len.
void EasuTap(inout vec3 acc_color, inout float acc_weight, vec2 offset, vec2 dir, vec2 len,
             float lob, float clp, vec3 c) {
    vec2 v;
    v.x = offset.x * dir.x + offset.y * dir.y;
    v.y = offset.x * -dir.y + offset.y * dir.x;
    v *= len;
    float d2 = min(v.x * v.x + v.y * v.y, clp);
    float wb = (2.0 / 5.0) * d2 - 1.0;
    float wa = lob * d2 - 1.0;
    wb *= wb;
    wa *= wa;
    wb = (25.0 / 16.0) * wb - (25.0 / 16.0 - 1.0);
    const float w = wb * wa;
    acc_color += c * w;
    acc_weight += w;
}

// Edge direction and length of one bilinear quadrant of the 2x2 centre,
// from the '+' shaped luma neighbourhood a (up), b, c (centre), d, e (down).
void EasuSet(inout vec2 dir, inout float len, float w, float la, float lb, float lc, float ld,
             float le) {
    const float dc = ld - lc;
    const float cb = lc - lb;
    float len_x = ApproxRcp(max(abs(dc), abs(cb)));
    const float dir_x = ld - lb;
    dir.x += dir_x * w;
    len_x = clamp(abs(dir_x) * len_x, 0.0, 1.0);
    len_x *= len_x;
    len += len_x * w;
    const float ec = le - lc;
    const float ca = lc - la;
    float len_y = ApproxRcp(max(abs(ec), abs(ca)));
    const float dir_y = le - la;
    dir.y += dir_y * w;
    len_y = clamp(abs(dir_y) * len_y, 0.0, 1.0);
    len_y *= len_y;
    len += len_y * w;
}

vec3 Filter(uvec2 ip) {
    const vec4 con0 = uintBitsToFloat(Const0);
    const vec4 con1 = uintBitsToFloat(Const1);
    const vec4 con2 = uintBitsToFloat(Const2);
    const vec4 con3 = uintBitsToFloat(Const3);
    // Position in input texels relative to the texel centres; fp names f.
    vec2 pp = vec2(ip) * con0.xy + con0.zw;
    const vec2 fp = floor(pp);
    pp -= fp;
    // The 12-tap neighbourhood, gathered four at a time:
    //    b c
    //  e f g h
    //  i j k l
    //    n o
    // The gather positions of the constants (p0 = fp * con1.xy + con1.zw,
    // then + con2.xy, + con2.zw, + con3.xy) are the texel corners f + (1, -1),
    // f + (0, 1), f + (2, 1) and f + (1, 3).
    const ivec2 f_texel = ivec2(fp);
    const ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    vec4 bczz_r, bczz_g, bczz_b, ijfe_r, ijfe_g, ijfe_b, klhg_r, klhg_g, klhg_b;
    vec4 zzon_r, zzon_g, zzon_b;
    Gather(f_texel + ivec2(1, -1), last, bczz_r, bczz_g, bczz_b);
    Gather(f_texel + ivec2(0, 1), last, ijfe_r, ijfe_g, ijfe_b);
    Gather(f_texel + ivec2(2, 1), last, klhg_r, klhg_g, klhg_b);
    Gather(f_texel + ivec2(1, 3), last, zzon_r, zzon_g, zzon_b);
    // Luma times two.
    const vec4 bczz_l = bczz_b * 0.5 + (bczz_r * 0.5 + bczz_g);
    const vec4 ijfe_l = ijfe_b * 0.5 + (ijfe_r * 0.5 + ijfe_g);
    const vec4 klhg_l = klhg_b * 0.5 + (klhg_r * 0.5 + klhg_g);
    const vec4 zzon_l = zzon_b * 0.5 + (zzon_r * 0.5 + zzon_g);
    const float bl = bczz_l.x, cl = bczz_l.y;
    const float il = ijfe_l.x, jl = ijfe_l.y, fl = ijfe_l.z, el = ijfe_l.w;
    const float kl = klhg_l.x, ll = klhg_l.y, hl = klhg_l.z, gl = klhg_l.w;
    const float ol = zzon_l.z, nl = zzon_l.w;
    // Direction and length, bilinearly weighted over the four centre texels.
    vec2 dir = vec2(0.0);
    float len = 0.0;
    EasuSet(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bl, el, fl, gl, jl);
    EasuSet(dir, len, pp.x * (1.0 - pp.y), cl, fl, gl, hl, kl);
    EasuSet(dir, len, (1.0 - pp.x) * pp.y, fl, il, jl, kl, nl);
    EasuSet(dir, len, pp.x * pp.y, gl, jl, kl, ll, ol);
    // Normalise the direction; no edge keeps the horizontal one.
    const vec2 dir2 = dir * dir;
    float dir_r = dir2.x + dir2.y;
    const bool zero = dir_r < (1.0 / 32768.0);
    dir_r = zero ? 1.0 : ApproxRsqrt(dir_r);
    dir.x = zero ? 1.0 : dir.x;
    dir *= dir_r;
    // Length from {0..2} to {0..1}, shaped by a square.
    len *= 0.5;
    len *= len;
    // Stretch from 1 along the axes to sqrt(2) on the diagonal.
    const float stretch =
        (dir.x * dir.x + dir.y * dir.y) * ApproxRcp(max(abs(dir.x), abs(dir.y)));
    const vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
    // The window's lobe shifts with the amount of edge; clip at its end.
    const float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
    const float clp = ApproxRcp(lob);
    // Deringing: the result stays within the 2x2 centre's range.
    const vec3 f = vec3(ijfe_r.z, ijfe_g.z, ijfe_b.z);
    const vec3 g = vec3(klhg_r.w, klhg_g.w, klhg_b.w);
    const vec3 j = vec3(ijfe_r.y, ijfe_g.y, ijfe_b.y);
    const vec3 k = vec3(klhg_r.x, klhg_g.x, klhg_b.x);
    const vec3 min4 = min(min(f, g), min(j, k));
    const vec3 max4 = max(max(f, g), max(j, k));
    vec3 acc_color = vec3(0.0);
    float acc_weight = 0.0;
    EasuTap(acc_color, acc_weight, vec2(0.0, -1.0) - pp, dir, len2, lob, clp,
            vec3(bczz_r.x, bczz_g.x, bczz_b.x));
    EasuTap(acc_color, acc_weight, vec2(1.0, -1.0) - pp, dir, len2, lob, clp,
            vec3(bczz_r.y, bczz_g.y, bczz_b.y));
    EasuTap(acc_color, acc_weight, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp,
            vec3(ijfe_r.x, ijfe_g.x, ijfe_b.x));
    EasuTap(acc_color, acc_weight, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
    EasuTap(acc_color, acc_weight, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
    EasuTap(acc_color, acc_weight, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp,
            vec3(ijfe_r.w, ijfe_g.w, ijfe_b.w));
    EasuTap(acc_color, acc_weight, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
    EasuTap(acc_color, acc_weight, vec2(2.0, 1.0) - pp, dir, len2, lob, clp,
            vec3(klhg_r.y, klhg_g.y, klhg_b.y));
    EasuTap(acc_color, acc_weight, vec2(2.0, 0.0) - pp, dir, len2, lob, clp,
            vec3(klhg_r.z, klhg_g.z, klhg_b.z));
    EasuTap(acc_color, acc_weight, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
    EasuTap(acc_color, acc_weight, vec2(1.0, 2.0) - pp, dir, len2, lob, clp,
            vec3(zzon_r.z, zzon_g.z, zzon_b.z));
    EasuTap(acc_color, acc_weight, vec2(0.0, 2.0) - pp, dir, len2, lob, clp,
            vec3(zzon_r.w, zzon_g.w, zzon_b.w));
    return min(max4, max(min4, acc_color / acc_weight));
}

#endif // FSR_EASU

#ifdef FSR_RCAS

// The most negative lobe, which keeps the kernel's centre weight positive.
const float kRcasLimit = 0.25 - (1.0 / 16.0);

vec3 Load(ivec2 p, ivec2 last) {
    return texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last), 0).rgb;
}

vec3 Filter(uvec2 ip) {
    const ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    const ivec2 sp = ivec2(ip);
    // The '+' neighbourhood:
    //    b
    //  d e f
    //    h
    const vec3 b = Load(sp + ivec2(0, -1), last);
    const vec3 d = Load(sp + ivec2(-1, 0), last);
    const vec3 e = Load(sp, last);
    const vec3 f = Load(sp + ivec2(1, 0), last);
    const vec3 h = Load(sp + ivec2(0, 1), last);
    const vec3 mn4 = min(min(b, d), min(f, h));
    const vec3 mx4 = max(max(b, d), max(f, h));
    // Lobe limits that keep the result inside [0, 1] for each channel.
    const vec2 peak = vec2(1.0, -4.0);
    const vec3 hit_min = min(mn4, e) / (4.0 * mx4);
    const vec3 hit_max = (peak.x - max(mx4, e)) / (4.0 * mn4 + peak.y);
    const vec3 lobe_rgb = max(-hit_min, hit_max);
    const float sharpness = uintBitsToFloat(Const0.x);
    const float lobe =
        max(-kRcasLimit, min(max(lobe_rgb.r, max(lobe_rgb.g, lobe_rgb.b)), 0.0)) * sharpness;
    const float rcp = ApproxMedRcp(4.0 * lobe + 1.0);
    return (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcp;
}

#endif // FSR_RCAS

void FilterAndStore(uvec2 p) {
    if (any(greaterThanEqual(p, uvec2(imageSize(OutputTexture))))) {
        return;
    }
    f16vec3 c = f16vec3(Filter(p));
    if (Sample.x == 1u) {
        c *= c;
    }
    imageStore(OutputTexture, ivec2(p), vec4(vec3(c), 1.0));
}

void main() {
    // 8x8 remap of the 64 invocations, then four 8x8 quarters of the tile.
    const uint a = gl_LocalInvocationID.x;
    uvec2 p = uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
    p += gl_WorkGroupID.xy * 16u;
    FilterAndStore(p);
    p.x += 8u;
    FilterAndStore(p);
    p.y += 8u;
    FilterAndStore(p);
    p.x -= 8u;
    FilterAndStore(p);
}
