/* The frame title's scene, shared by the title (guest/frame_main.c), the
 * build step that assembles its shaders and tiles its texture, and the
 * native Vulkan program that draws the same picture (bench/demo_frame).
 * Plain C, usable from C++.
 *
 * A 320x180 target cleared to a dark blue; on it a 128x128-pixel quad
 * (two triangles) sampling a 64x64 RGBA8 texture with nearest filtering, so
 * that every texel covers 2x2 pixels and no pixel centre lies on a texel
 * edge, multiplied by colours interpolated between its corners. The corner
 * colours are computed on the GPU from each vertex's texture coordinate
 * (red = u, green = v, blue = 1 - u, alpha = 1). Clip-space y points down,
 * as in Vulkan. */
#ifndef KS_FRAME_SCENE_H
#define KS_FRAME_SCENE_H

#define FRAME_SCENE_WIDTH 320
#define FRAME_SCENE_HEIGHT 180
#define FRAME_TEXTURE_SIZE 64
#define FRAME_QUAD_VERTICES 6
/* x, y, u, v as 32-bit floats. */
#define FRAME_VERTEX_FLOATS 4

/* The clear colour (linear, before the sRGB encoding of the target). */
#define FRAME_CLEAR_R 0.02f
#define FRAME_CLEAR_G 0.05f
#define FRAME_CLEAR_B 0.20f
#define FRAME_CLEAR_A 1.0f

/* Pixels 96..223 by 26..153: x = px / 160 - 1, y = py / 90 - 1. */
#define FRAME_QUAD_X0 (-0.4f)
#define FRAME_QUAD_X1 (0.4f)
#define FRAME_QUAD_Y0 (-64.0f / 90.0f)
#define FRAME_QUAD_Y1 (64.0f / 90.0f)

static const float frame_quad_vertices[FRAME_QUAD_VERTICES * FRAME_VERTEX_FLOATS] = {
    FRAME_QUAD_X0, FRAME_QUAD_Y0, 0.0f, 0.0f, /**/ FRAME_QUAD_X1, FRAME_QUAD_Y0, 1.0f, 0.0f,
    FRAME_QUAD_X0, FRAME_QUAD_Y1, 0.0f, 1.0f, /**/ FRAME_QUAD_X1, FRAME_QUAD_Y0, 1.0f, 0.0f,
    FRAME_QUAD_X1, FRAME_QUAD_Y1, 1.0f, 1.0f, /**/ FRAME_QUAD_X0, FRAME_QUAD_Y1, 0.0f, 1.0f,
};

/* Texel (x, y) of the texture as R, G, B, A bytes: a checkerboard of 8x8
 * cells, light grey against a gradient, with a white first row and column
 * so that a mirrored or shifted texture shows. */
static inline unsigned int frame_texel(unsigned int x, unsigned int y) {
    unsigned int r, g, b;
    if (x == 0 || y == 0) {
        r = g = b = 255;
    } else if (((x / 8) + (y / 8)) & 1) {
        r = g = b = 200;
    } else {
        r = x * 4;
        g = 96;
        b = 255 - y * 4;
    }
    return r | g << 8 | b << 16 | 0xFFu << 24;
}

/* The pattern a frame written by the CPU shows: B, G, R, A bytes (the
 * display buffers' A8R8G8B8 order) of pixel (x, y). Bands of 16 rows. */
static inline unsigned int frame_cpu_pixel(unsigned int x, unsigned int y) {
    const unsigned int band = (y / 16) % 3;
    const unsigned int level = (x * 255) / (FRAME_SCENE_WIDTH - 1);
    const unsigned int r = band == 0 ? level : 0, g = band == 1 ? level : 0,
                       b = band == 2 ? level : 0;
    return b | g << 8 | r << 16 | 0xFFu << 24;
}

#endif
