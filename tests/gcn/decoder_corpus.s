; One instruction of every encoding and operand kind of the console GPU
; generation, as LLVM writes them. decoder_llvm_test.cpp decodes the
; assembled words and compares each instruction with LLVM's reading.
s_add_u32 s1, s2, s3
s_sub_i32 s1, -16, 64
s_and_b64 s[2:3], vcc, exec
s_cselect_b64 s[4:5], s[6:7], 0
s_lshl_b32 m0, s1, 4
s_bfe_u32 s0, s1, 0x80008
s_mul_i32 s1, s2, 0x12345678
s_movk_i32 s5, 0x1234
s_cmpk_eq_u32 s3, 0xffff
s_addk_i32 s7, -2
s_getreg_b32 s1, hwreg(HW_REG_MODE)
s_setreg_imm32_b32 hwreg(HW_REG_MODE), 0x3
s_mov_b32 vcc_hi, 0x12345678
s_mov_b32 s0, 1.0
s_mov_b32 s0, -4.0
s_mov_b32 s0, 0.5
s_mov_b64 exec, s[2:3]
s_not_b32 s1, exec_lo
s_mov_b32 s2, ttmp0
s_mov_b32 s2, flat_scratch_lo
s_mov_b32 s2, tba_lo
s_getpc_b64 s[4:5]
s_setpc_b64 s[4:5]
s_swappc_b64 s[4:5], s[6:7]
s_and_saveexec_b64 s[8:9], vcc
s_or_saveexec_b64 s[4:5], -1
s_xor_saveexec_b64 s[2:3], s[6:7]
s_andn2_saveexec_b64 s[0:1], s[0:1]
s_orn2_saveexec_b64 s[8:9], exec
s_nand_saveexec_b64 s[10:11], 0x12345678
s_nor_saveexec_b64 vcc, s[12:13]
s_xnor_saveexec_b64 s[100:101], 0
s_bcnt1_i32_b64 s1, s[2:3]
s_sext_i32_i16 s1, s2
s_cmp_eq_u32 s1, s2
s_cmp_lt_i32 s1, 0x7fffffff
s_bitcmp1_b32 s3, 5
s_nop 3
s_endpgm
s_branch 5
s_cbranch_scc0 -1
s_cbranch_execz 16
s_barrier
s_waitcnt vmcnt(0) lgkmcnt(0)
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_setprio 2
s_trap 2
s_icache_inv
s_ttracedata
s_sleep 1
s_load_dword s1, s[2:3], 0x4
s_load_dwordx2 vcc, s[0:1], 0x8
s_load_dwordx4 s[0:3], s[4:5], 0x10
s_load_dwordx16 s[16:31], s[4:5], s6
s_buffer_load_dword s1, s[4:7], 0xff
s_buffer_load_dwordx8 s[8:15], s[12:15], s0
s_buffer_load_dwordx2 s[8:9], s[12:15], 0x1234
s_memtime s[0:1]
s_dcache_inv
v_add_f32 v1, v2, v3
v_add_f32 v1, s2, v3
v_add_f32 v1, 0x41200000, v3
v_add_f32 v1, -2.0, v3
v_mul_f32 v4, 0.5, v5
v_sub_f32 v1, vcc_lo, v2
v_cndmask_b32 v1, v2, v3, vcc
v_readlane_b32 s1, v2, s3
v_writelane_b32 v1, s2, 7
v_mac_f32 v1, v2, v3
v_madmk_f32 v1, v2, 0x41200000, v3
v_madak_f32 v1, v2, v3, 0x41200000
v_add_i32 v1, vcc, v2, v3
v_addc_u32 v1, vcc, v2, v3, vcc
v_subrev_i32 v1, vcc, 5, v3
v_lshlrev_b32 v1, 2, v3
v_and_b32 v1, m0, v255
v_mbcnt_lo_u32_b32 v1, -1, 0
v_cvt_pkrtz_f16_f32 v1, v2, v3
v_mov_b32 v0, v1
v_mov_b32 v0, 64
v_mov_b32 v0, exec_hi
v_readfirstlane_b32 s5, v6
v_cvt_f32_i32 v1, v2
v_cvt_f32_ubyte2 v1, v2
v_rcp_f32 v1, s7
v_sqrt_f64 v[2:3], v[4:5]
v_cvt_f64_f32 v[2:3], v4
v_nop
v_cmp_lt_f32 vcc, v1, v2
v_cmp_eq_u32 vcc, 3, v2
v_cmpx_gt_i32 vcc, s1, v2
v_cmp_class_f32 vcc, v1, v2
v_cmp_eq_u64 vcc, v[1:2], v[3:4]
v_cmp_lt_f32_e64 s[2:3], v1, v2
v_cmp_ne_u32_e64 s[4:5], 0, v2
v_cmpx_le_f32_e64 s[0:1], -v1, |v2|
v_add_f32_e64 v1, -|v2|, s3 clamp mul:2
v_mul_f32_e64 v1, v2, v3 div:2
v_mul_f32_e64 v1, v2, v3 mul:4
v_mad_f32 v0, v1, v2, v3
v_mad_f32 v0, -v1, v2, |v3| clamp
v_fma_f32 v0, v1, 1.0, s3
v_bfe_u32 v0, v1, 8, 16
v_med3_f32 v0, v1, v2, v3
v_cndmask_b32_e64 v0, v1, v2, s[4:5]
v_add_i32_e64 v0, s[2:3], v1, v2
v_addc_u32_e64 v0, s[2:3], v1, v2, s[4:5]
v_div_scale_f32 v0, vcc, v1, v2, v3
v_mad_u64_u32 v[0:1], s[2:3], v4, v5, v[6:7]
v_mul_lo_u32 v0, v1, v2
v_mov_b32_e64 v0, v1
v_cvt_f32_i32_e64 v1, v2
v_add_f64 v[0:1], v[2:3], -v[4:5]
v_ldexp_f64 v[0:1], v[2:3], v4
v_interp_p1_f32 v0, v1, attr0.x
v_interp_p2_f32 v2, v3, attr5.w
v_interp_mov_f32 v4, p10, attr3.y
ds_write_b32 v1, v2 offset:16
ds_write2_b32 v1, v2, v3 offset0:4 offset1:8
ds_write2st64_b64 v1, v[2:3], v[4:5] offset1:1
ds_read_b32 v0, v1
ds_read2_b64 v[0:3], v4 offset0:1 offset1:2
ds_read_i8 v0, v1
ds_read_u16 v0, v1 offset:2
ds_write_b8 v1, v2
ds_add_u32 v1, v2
ds_add_rtn_u32 v0, v1, v2
ds_max_rtn_i32 v0, v1, v2
ds_cmpst_rtn_b64 v[0:1], v2, v[4:5], v[6:7]
ds_swizzle_b32 v0, v1 offset:0x1f
ds_append v0
ds_consume v0 offset:4
ds_read_b64 v[0:1], v2 gds
buffer_load_format_x v1, off, s[4:7], s8
buffer_load_format_xyzw v[0:3], v4, s[8:11], 0 idxen
buffer_store_format_xy v[0:1], v2, s[4:7], s3 offen offset:4
buffer_load_ubyte v1, v2, s[4:7], 0 offen glc
buffer_load_sshort v1, off, s[4:7], 0 offset:6
buffer_load_dword v1, v2, s[4:7], s8 offen offset:16
buffer_load_dwordx2 v[1:2], v[2:3], s[4:7], 0 addr64
buffer_load_dwordx4 v[0:3], v4, s[4:7], 1 idxen slc
buffer_store_byte v1, off, s[4:7], s9
buffer_store_short v1, off, s[4:7], m0
buffer_store_dwordx4 v[0:3], v4, s[8:11], 0 offen
buffer_atomic_add v1, v2, s[4:7], 0 offen glc
buffer_atomic_cmpswap v[0:1], v2, s[4:7], 0 offen glc
buffer_atomic_smax_x2 v[0:1], v2, s[4:7], 0 offen
buffer_atomic_fmin v1, v2, s[4:7], 0 offen
tbuffer_load_format_x v1, off, s[4:7], dfmt:4, nfmt:7, 0
tbuffer_load_format_xyzw v[0:3], v4, s[8:11], dfmt:14, nfmt:7, 0 idxen
tbuffer_store_format_xy v[0:1], v2, s[4:7], dfmt:11, nfmt:4, s1 offen offset:8
image_load v[0:3], v[4:7], s[8:15] dmask:0xf unorm
image_load_mip v0, v[4:7], s[8:15] dmask:0x1
image_store v[0:3], v[4:7], s[8:15] dmask:0xf unorm glc
image_get_resinfo v[0:3], v4, s[8:15] dmask:0xf
image_atomic_add v0, v[4:5], s[8:15] dmask:0x1 unorm glc
image_atomic_smax v0, v[4:5], s[8:15] dmask:0x1 unorm
image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf
image_sample_l v[0:3], v[4:6], s[8:15], s[16:19] dmask:0xf
image_sample_c_lz_o v0, v[4:7], s[8:15], s[16:19] dmask:0x1
image_sample_c_d_cl_o v0, v[4:11], s[8:15], s[16:19] dmask:0x1 da
image_sample_b v[0:1], v[4:6], s[8:15], s[16:19] dmask:0x3
image_sample_cd v[0:3], v[4:9], s[8:15], s[16:19] dmask:0xf
image_gather4 v[0:3], v[4:5], s[8:15], s[16:19] dmask:0x1
image_gather4_c_lz v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x2
image_get_lod v[0:1], v[4:5], s[8:15], s[16:19] dmask:0x3
exp mrt0 v0, v1, v2, v3 done vm
exp pos0 v4, v5, v6, v7
exp param3 v1, off, v2, off
exp mrtz v0, off, off, off compr
s_mov_b32 s0, src_scc
v_mov_b32 v0, src_vccz
v_mov_b32 v0, src_execz
v_cndmask_b32_e64 v0, v1, v2, vcc
