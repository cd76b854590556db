// uint64_t ks_call_on_stack(void* stack_top, void* entry, uint64_t arg0, uint64_t arg1)
//
// Calls entry(arg0, arg1) with the System V convention on another stack and
// returns its result on the caller's stack. The caller's frame is found
// through rbp, so the entry may leave any stack pointer behind.
    .text
    .globl ks_call_on_stack
    .type ks_call_on_stack, @function
ks_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsi, %rax
    movq %rdi, %rsp
    movq %rdx, %rdi
    movq %rcx, %rsi
    callq *%rax
    leaq -40(%rbp), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size ks_call_on_stack, .-ks_call_on_stack
    .section .note.GNU-stack,"",@progbits
