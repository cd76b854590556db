# Entry of the NP toolkit's trophy register-set: the game keeps its trophy
# manager object in r14 at this call; pass it on as the third argument.
    .text
    .globl dovo4_toolkit_trophy_register_set
    .type dovo4_toolkit_trophy_register_set, @function
dovo4_toolkit_trophy_register_set:
    mov %r14, %rdx
    jmp toolkit_trophy_register_set_entry
    .size dovo4_toolkit_trophy_register_set, .-dovo4_toolkit_trophy_register_set
    .section .note.GNU-stack,"",@progbits
