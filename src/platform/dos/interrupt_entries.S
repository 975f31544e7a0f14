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

/* Interrupt 24h, a critical error, on the program's own stack (DOS calls
   it there, from inside the failing DOS call). While the save fails its
   calls (DosFailsCriticalErrors), a call that DOS allows to fail (AH bit
   3) is failed: AL = 3. Otherwise the handler that was in place at start
   answers, and DosCriticalErrorAnswered sees its answer with what DOS
   allowed. Keeps every register DOS needs; AL is the answer. */
        .globl  DosCriticalErrorEntry
DosCriticalErrorEntry:
        testb   $1, %cs:DosFailsCriticalErrors
        jz      1f
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al
        iret
1:      pushw   %ax                     /* AH: what DOS allows */
        pushfw
        lcallw  *%cs:DosPreviousCriticalError
        pushw   %bp
        movw    %sp, %bp
        movb    3(%bp), %ah             /* with the answer in AL */
        popw    %bp
        addw    $2, %sp
        pushal
        pushw   %ds
        pushw   %es
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movzwl  %sp, %esp
        cld
        movzwl  %ax, %eax
        pushl   %eax
        calll   DosCriticalErrorAnswered
        addw    $4, %sp
        popw    %es
        popw    %ds
        popal
        iret

        .section .note.GNU-stack, "", @progbits   /* no executable stack wanted */
