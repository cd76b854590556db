# call_with_r14(function, request, async, r14): calls function(request, async)
# with r14 holding the given value, as the game's code does.
    .text
    .globl call_with_r14
    .type call_with_r14, @function
call_with_r14:
    push %r14
    mov %rcx, %r14
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %edx, %esi
    call *%rax
    pop %r14
    ret
    .size call_with_r14, .-call_with_r14
    .section .note.GNU-stack,"",@progbits
