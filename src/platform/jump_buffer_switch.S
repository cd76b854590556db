# Register save and restore for KsJmpBuf (layout in jump_buffer.h).

    .text

# int ks_setjmp(KsJmpBuf* buf)
    .globl ks_setjmp
    .type ks_setjmp, @function
ks_setjmp:
    .cfi_startproc
    endbr64
    movq %rbx, 0x00(%rdi)
    movq %rbp, 0x08(%rdi)
    movq %rdi, 0x10(%rdi)
    movq %rsi, 0x18(%rdi)
    movq %r12, 0x20(%rdi)
    movq %r13, 0x28(%rdi)
    movq %r14, 0x30(%rdi)
    movq %r15, 0x38(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 0x40(%rdi)
    movq (%rsp), %rax
    movq %rax, 0x48(%rdi)
    movdqu %xmm6,  0x50(%rdi)
    movdqu %xmm7,  0x60(%rdi)
    movdqu %xmm8,  0x70(%rdi)
    movdqu %xmm9,  0x80(%rdi)
    movdqu %xmm10, 0x90(%rdi)
    movdqu %xmm11, 0xA0(%rdi)
    movdqu %xmm12, 0xB0(%rdi)
    movdqu %xmm13, 0xC0(%rdi)
    movdqu %xmm14, 0xD0(%rdi)
    movdqu %xmm15, 0xE0(%rdi)
    stmxcsr 0xF0(%rdi)
    fnstcw 0xF4(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size ks_setjmp, .-ks_setjmp

# void ks_longjmp_switch(KsJmpBuf* buf, int value): never returns
    .globl ks_longjmp_switch
    .hidden ks_longjmp_switch
    .type ks_longjmp_switch, @function
ks_longjmp_switch:
    .cfi_startproc
    endbr64
    movl %esi, %eax
    testl %eax, %eax
    jnz 1f
    movl $1, %eax
1:
    fnclex
    fldcw 0xF4(%rdi)
    ldmxcsr 0xF0(%rdi)
    movdqu 0x50(%rdi), %xmm6
    movdqu 0x60(%rdi), %xmm7
    movdqu 0x70(%rdi), %xmm8
    movdqu 0x80(%rdi), %xmm9
    movdqu 0x90(%rdi), %xmm10
    movdqu 0xA0(%rdi), %xmm11
    movdqu 0xB0(%rdi), %xmm12
    movdqu 0xC0(%rdi), %xmm13
    movdqu 0xD0(%rdi), %xmm14
    movdqu 0xE0(%rdi), %xmm15
    movq 0x00(%rdi), %rbx
    movq 0x08(%rdi), %rbp
    movq 0x20(%rdi), %r12
    movq 0x28(%rdi), %r13
    movq 0x30(%rdi), %r14
    movq 0x38(%rdi), %r15
    movq 0x40(%rdi), %rsp
    movq 0x48(%rdi), %rdx
    movq 0x18(%rdi), %rsi
    movq 0x10(%rdi), %rdi
    jmp *%rdx
    .cfi_endproc
    .size ks_longjmp_switch, .-ks_longjmp_switch

    .section .note.GNU-stack,"",@progbits
