# Test helper: runs a faulting load between ks_setjmp and the recovery, with
# known values in every callee-saved register, and reports what the registers,
# MXCSR and the x87 control word hold after the resumption.
#
# void fault_probe_run(KsJmpBuf* buf, const void* bad, uint64_t out[9],
#                      uint32_t clobber_mxcsr)
# out: rbx rbp r12 r13 r14 r15, ks_setjmp's second result, mxcsr, x87 cw

    .text
    .globl fault_probe_run
    .type fault_probe_run, @function
fault_probe_run:
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $40, %rsp              # 6 pushes + 40 keeps rsp 16-aligned at calls
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movl %ecx, 24(%rsp)

    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %r12
    movabsq $0x4444444444444444, %r13
    movabsq $0x5555555555555555, %r14
    movabsq $0x6666666666666666, %r15
    call ks_setjmp
    testl %eax, %eax
    jnz 1f

    # First return: spoil everything that must come back, then fault.
    xorl %ebx, %ebx
    xorl %ebp, %ebp
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    ldmxcsr 24(%rsp)
    movw $0x7f, 28(%rsp)
    fldcw 28(%rsp)
    movq 8(%rsp), %rax
    movq (%rax), %rax           # faults
    ud2

1:
    movq 16(%rsp), %rdx
    movq %rbx, 0(%rdx)
    movq %rbp, 8(%rdx)
    movq %r12, 16(%rdx)
    movq %r13, 24(%rdx)
    movq %r14, 32(%rdx)
    movq %r15, 40(%rdx)
    movq %rax, 48(%rdx)
    movq $0, 56(%rdx)
    stmxcsr 56(%rdx)
    movq $0, 64(%rdx)
    fnstcw 64(%rdx)

    addq $40, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
    .size fault_probe_run, .-fault_probe_run

    .section .note.GNU-stack,"",@progbits
