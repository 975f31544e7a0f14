/* RUNWITH's hooks, in place while its child runs: they play the parts of
   DOS and the BIOS that DOSBox cannot be made to play from a test.
   - int 21h: a copy of every write to handle 1 (what the screen showed);
     at the Nth such write, interrupt 23h with the caller's registers, as
     DOS calls it when it has seen Ctrl-Break, and DOS's answer to the way
     the handler returns (IRET: the call goes on; RETF with CF set: the
     program ends); optionally Set Time (2Dh) and Set Date (2Bh) refused
     with AL = FFh.
   - int 2Fh: the Windows critical-section calls counted.
   - int 1Ah: optionally Set RTC Time (03h) and Set RTC Date (05h) refused
     with CF set.
   - int 15h: optionally an event wait (83h) that takes every interval and
     never ends one.
   16-bit code; the hooks' data is reached through CS. */
        .code16

        .bss
        .globl  HookOld21, HookOld2F, HookOld1A, HookOld15, HookRefuse, HookBreakAt
        .globl  HookWrites, HookCritBegins, HookCritEnds, HookTee, HookTeeLength
HookOld21:      .long 0
HookOld2F:      .long 0
HookOld1A:      .long 0
HookOld15:      .long 0
HookRefuse:     .byte 0         /* bit 0: 2Dh, bit 1: 2Bh, bit 2: 1Ah 03h and 05h, bit 3: 15h 83h */
        .byte 0
HookBreakAt:    .word 0         /* 0: never */
HookWrites:     .word 0
HookCritBegins: .word 0
HookCritEnds:   .word 0
HookTeeLength:  .word 0
SavedSp:        .word 0
ReturnFlags:    .word 0
HookTee:        .space 4096
ExecSs:         .word 0
ExecSp:         .long 0
ExecBp:         .long 0

        .text
        .globl  HookInt21
HookInt21:
        cmpb    $0x40, %ah
        jne     3f
        cmpw    $1, %bx
        jne     9f
        incw    %cs:HookWrites
        pushw   %ax
        movw    %cs:HookWrites, %ax
        cmpw    %cs:HookBreakAt, %ax
        popw    %ax
        jne     2f
        /* Seen before the call does anything, as DOS checks. */
        movw    %sp, %cs:SavedSp
        int     $0x23
        pushfw
        popw    %cs:ReturnFlags
        cmpw    %cs:SavedSp, %sp
        je      2f                      /* IRET: the write is made */
        addw    $2, %sp                 /* RETF left the flags */
        testw   $1, %cs:ReturnFlags
        jz      2f
        movw    $0x4c00, %ax            /* the program ends, errorlevel 0 */
        jmp     9f
2:      callw   Tee
        jmp     9f
3:      cmpb    $0x2d, %ah
        jne     4f
        testb   $1, %cs:HookRefuse
        jz      9f
        movb    $0xff, %al
        iret
4:      cmpb    $0x2b, %ah
        jne     9f
        testb   $2, %cs:HookRefuse
        jz      9f
        movb    $0xff, %al
        iret
9:      ljmpw   *%cs:HookOld21

/* DS:DX, CX bytes, appended to HookTee as far as it has room. */
Tee:
        pushw   %si
        pushw   %di
        pushw   %cx
        pushw   %es
        pushw   %ax
        movw    %cs, %ax
        movw    %ax, %es
        movw    %cs:HookTeeLength, %di
        movw    $4096, %ax
        subw    %di, %ax
        cmpw    %ax, %cx
        jbe     1f
        movw    %ax, %cx
1:      addw    %cx, %cs:HookTeeLength
        addw    $HookTee, %di
        movw    %dx, %si
        cld
        rep movsb
        popw    %ax
        popw    %es
        popw    %cx
        popw    %di
        popw    %si
        retw

        .globl  HookInt2F
HookInt2F:
        cmpw    $0x1681, %ax
        jne     1f
        incw    %cs:HookCritBegins
        jmp     9f
1:      cmpw    $0x1682, %ax
        jne     9f
        incw    %cs:HookCritEnds
9:      ljmpw   *%cs:HookOld2F

        .globl  HookInt1A
HookInt1A:
        testb   $4, %cs:HookRefuse
        jz      9f
        cmpb    $0x03, %ah
        je      1f
        cmpb    $0x05, %ah
        jne     9f
1:      sti                             /* the int cleared IF; RETF 2 does not restore it */
        stc
        lret    $2
9:      ljmpw   *%cs:HookOld1A

        .globl  HookInt15
HookInt15:
        testb   $8, %cs:HookRefuse
        jz      9f
        cmpb    $0x83, %ah
        jne     9f
        sti
        clc
        lret    $2
9:      ljmpw   *%cs:HookOld15

/* int DosExec(const char *path, const void *parameters): int 21h 4B00h.
   0, or DOS's error code. DOS may leave the registers, the stack pointer
   among them, as the child had them: they are put back from CS. */
        .globl  DosExec
DosExec:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    8(%ebp), %edx
        movl    12(%ebp), %ebx
        movw    %ss, %cs:ExecSs
        movl    %esp, %cs:ExecSp
        movl    %ebp, %cs:ExecBp
        movw    $0x4b00, %ax
        int     $0x21
        cli
        movw    %cs:ExecSs, %ss
        movl    %cs:ExecSp, %esp
        sti
        movl    %cs:ExecBp, %ebp
        popw    %es
        popw    %ds
        jc      1f
        xorl    %eax, %eax
1:      movzwl  %ax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .note.GNU-stack, "", @progbits
