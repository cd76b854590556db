; The quad's pixel shader: the texture sampled at the interpolated
; coordinate, times the interpolated colour.
; s[0:7]: the texture's descriptor; s[8:11]: the sampler's
; v0, v1: the perspective barycentrics
v_interp_p1_f32 v2, v0, attr0.x
v_interp_p2_f32 v2, v1, attr0.x
v_interp_p1_f32 v3, v0, attr0.y
v_interp_p2_f32 v3, v1, attr0.y
image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
v_interp_p1_f32 v8, v0, attr1.x
v_interp_p2_f32 v8, v1, attr1.x
v_interp_p1_f32 v9, v0, attr1.y
v_interp_p2_f32 v9, v1, attr1.y
v_interp_p1_f32 v10, v0, attr1.z
v_interp_p2_f32 v10, v1, attr1.z
v_interp_p1_f32 v11, v0, attr1.w
v_interp_p2_f32 v11, v1, attr1.w
s_waitcnt vmcnt(0)
v_mul_f32 v4, v4, v8
v_mul_f32 v5, v5, v9
v_mul_f32 v6, v6, v10
v_mul_f32 v7, v7, v11
exp mrt0 v4, v5, v6, v7 done vm
s_endpgm
