; The quad's fetch subroutine: position and texture coordinate from the
; vertex buffer, colour from the colour buffer, by vertex index.
; s[4:5]: the table of the two buffers' descriptors; s[0:1]: the return address
s_load_dwordx4 s[8:11], s[4:5], 0x0
s_load_dwordx4 s[12:15], s[4:5], 0x4
s_waitcnt lgkmcnt(0)
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
buffer_load_format_xyzw v[8:11], v0, s[12:15], 0 idxen
s_waitcnt vmcnt(0)
s_setpc_b64 s[0:1]
