/* The entries of the program's interrupt handlers: Ctrl-Break (int 23h)
   and critical disk errors (int 24h). 16-bit code, as in runtime/entry.S. */
        .code16
        .text

/* Interrupt 23h, from inside a DOS call that saw Ctrl-Break or Ctrl-C, on
   the program's own stack. DosBreakEntered gives 0 when the program goes
   on (IRET: DOS restarts its call) and 1 when DOS is to end it (RETF with
   CF set, which leaves the flags on the stack: DOS sees that and ends the
   program). */
        .globl  DosBreakEntry
DosBreakEntry:
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        cld
        calll   DosBreakEntered
        testl   %eax, %eax
        popw    %es
        popw    %ds
        jnz     2f
        popal
        iret
2:      popal
        stc
        lret

/* Interrupt 24h, a critical disk error: fail the DOS call, so that it
   returns an error to the program instead of asking the user. */
        .globl  DosCriticalErrorEntry
DosCriticalErrorEntry:
        movb    $3, %al
        iret

        .section .note.GNU-stack, "", @progbits   /* no executable stack wanted */
