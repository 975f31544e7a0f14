/* RUNWITH's hooks, in place while its child runs: they play the parts of
   DOS and the BIOS that DOSBox cannot be made to play from a test.
   - int 21h: a copy of every write to handle 1 (what the screen showed);
     at the Nth such write, interrupt 23h with the caller's registers, as
     DOS calls it when it has seen Ctrl-Break, and DOS's answer to the way
     the handler returns (IRET: the call goes on; RETF with CF set: the
     program ends); at the Nth such write, or at the first write to a file,
     a critical error as DOS raises it (interrupt 24h, whichever handler is
     in place, and DOS's triage of the answer: the call goes on, fails or
     the program ends); optionally Set Time (2Dh) and Set Date (2Bh) refused
     with AL = FFh; optionally DOS 3.00 (30h), which cannot fail a call.
   - int 24h: the user, who answers every critical error the same way.
   - int 2Fh: the Windows critical-section calls counted.
   - int 1Ah: optionally Set RTC Time (03h) and Set RTC Date (05h) refused
     with CF set.
   - int 15h: optionally an event wait (83h) that takes every interval and
     never ends one; the length of the last one asked for, and the modem
     control register at the first.
   - int 1Ch: midnight as an AT BIOS keeps it: at 1800B0h the tick count
     goes back to 0 and the flag at 0040:0070h is set.
   16-bit code; the hooks' data is reached through CS. */
        .code16

        .bss
        .globl  HookOld21, HookOld2F, HookOld1A, HookOld15, HookOld1C, HookRefuse, HookBreakAt
        .globl  HookWrites, HookCritBegins, HookCritEnds, HookTee, HookTeeLength
        .globl  HookErrorAt, HookFileError, HookUserAnswer, HookDos30, HookAnswer, HookUserAsked
        .globl  HookMidnights, HookMidnightWait, HookMcrPort, HookMcrAtWait, HookSawWait
HookOld21:      .long 0
HookOld2F:      .long 0
HookOld1A:      .long 0
HookOld15:      .long 0
HookOld1C:      .long 0
HookLastWait:   .long 0         /* CX:DX of the last event wait asked for */
HookMidnightWait: .long 0       /* ... when the count first went back to 0 */
HookMidnights:  .word 0
HookRefuse:     .byte 0         /* bit 0: 2Dh, bit 1: 2Bh, bit 2: 1Ah 03h and 05h, bit 3: 15h 83h */
HookDos30:      .byte 0         /* 1: DOS 3.00 */
HookBreakAt:    .word 0         /* 0: never */
HookErrorAt:    .word 0         /* a critical error at this write to handle 1; 0: never */
HookFileError:  .byte 0         /* 1: a critical error at the next write to a file */
HookUserAnswer: .byte 0         /* the user's answer: 0 Ignore, 1 Retry, 2 Abort, 3 Fail */
HookAnswer:     .byte 0         /* the answer the last critical error got (FFh: none, set at start) */
HookDecision:   .byte 0         /* DOS's triage of it: 0 the call goes on, 2 the end, 3 it fails */
HookFailed:     .byte 0         /* 1: the last call failed by a critical error */
HookSawWait:    .byte 0
HookMcrAtWait:  .byte 0
        .byte 0
HookMcrPort:    .word 0         /* COM1's modem control register, or 0 */
HookUserAsked:  .word 0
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
Device:         .space 18       /* the device header the critical error names */

        .text
        .globl  HookInt21
HookInt21:
        /* DOS's account of a call that a critical error failed: drive not
           ready (15h), class 0Bh (media), action 04h (retry after the user
           acts), locus 02h (block device). */
        cmpb    $0, %cs:HookFailed
        je      1f
        movb    $0, %cs:HookFailed
        cmpb    $0x59, %ah
        jne     1f
        movw    $0x15, %ax
        movw    $0x0b04, %bx
        movb    $0x02, %ch
        iret
1:      cmpb    $0x40, %ah
        jne     3f
        cmpw    $1, %bx
        je      5f
        cmpw    $4, %bx
        jbe     9f
        cmpb    $0, %cs:HookFileError
        je      9f
        movb    $0, %cs:HookFileError
        callw   Critical
        jmp     6f
5:      incw    %cs:HookWrites
        pushw   %ax
        movw    %cs:HookWrites, %ax
        cmpw    %cs:HookBreakAt, %ax
        je      4f
        cmpw    %cs:HookErrorAt, %ax
        popw    %ax
        jne     2f
        callw   Critical
6:      cmpb    $2, %cs:HookDecision
        je      7f
        cmpb    $3, %cs:HookDecision
        jne     8f
        movb    $1, %cs:HookFailed
        movw    $0x15, %ax
        sti
        stc
        lret    $2
7:      movw    $0x4c00, %ax            /* DOS ends the program, errorlevel 0 */
        jmp     9f
8:      cmpw    $1, %bx
        jne     9f
        jmp     2f
4:      popw    %ax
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
3:      cmpb    $0x30, %ah
        jne     0f
        cmpb    $0, %cs:HookDos30
        je      9f
        movw    $0x0003, %ax            /* 3.00 */
        xorw    %bx, %bx
        xorw    %cx, %cx
        iret
0:      cmpb    $0x2d, %ah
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

/* A critical error in the caller's write, as DOS raises it: interrupt 24h
   on the caller's stack with AH = the answers allowed (Ignore, Retry and
   Fail; none on DOS 3.00), a write in the data area, AL = drive A:, DI =
   drive not ready, BP:SI = the device's header. Then DOS's triage of the
   answer into HookDecision: Ignore and Retry go on; Fail fails the call
   (DOS 3.00 cannot, and ends the program); Abort and answers DOS does not
   know end it. Keeps every register. */
Critical:
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %bp
        pushw   %ds
        pushw   %es
        movw    $0x3f00, %ax
        cmpb    $0, %cs:HookDos30
        je      1f
        movb    $0x07, %ah
1:      movw    $0x0002, %di
        movw    %cs, %bp
        movw    $Device, %si
        int     $0x24
        movb    %al, %cs:HookAnswer
        movb    $0, %cs:HookDecision
        cmpb    $1, %al
        jbe     9f
        movb    $2, %cs:HookDecision
        cmpb    $3, %al
        jne     9f
        cmpb    $0, %cs:HookDos30
        jne     9f
        movb    $3, %cs:HookDecision
9:      popw    %es
        popw    %ds
        popw    %bp
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        retw

        .globl  HookInt24
HookInt24:
        incw    %cs:HookUserAsked
        movb    %cs:HookUserAnswer, %al
        iret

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
        cmpw    $0x8300, %ax
        jne     8f
        movw    %dx, %cs:HookLastWait
        movw    %cx, %cs:HookLastWait+2
        cmpb    $0, %cs:HookSawWait
        jne     8f
        movb    $1, %cs:HookSawWait
        pushw   %ax
        pushw   %dx
        movw    %cs:HookMcrPort, %dx
        testw   %dx, %dx
        jz      1f
        inb     %dx, %al
        movb    %al, %cs:HookMcrAtWait
1:      popw    %dx
        popw    %ax
8:      testb   $8, %cs:HookRefuse
        jz      9f
        cmpb    $0x83, %ah
        jne     9f
        sti
        clc
        lret    $2
9:      ljmpw   *%cs:HookOld15

/* Called by the BIOS's timer interrupt after it has counted the tick. */
        .globl  HookInt1C
HookInt1C:
        pushw   %ax
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        cmpw    $0x18, 0x6e
        jb      9f
        ja      1f
        cmpw    $0xb0, 0x6c
        jb      9f
1:      movw    $0, 0x6c
        movw    $0, 0x6e
        movb    $1, 0x70
        incw    %cs:HookMidnights
        cmpw    $1, %cs:HookMidnights
        jne     9f
        movw    %cs:HookLastWait, %ax
        movw    %ax, %cs:HookMidnightWait
        movw    %cs:HookLastWait+2, %ax
        movw    %ax, %cs:HookMidnightWait+2
9:      popw    %ds
        popw    %ax
        ljmpw   *%cs:HookOld1C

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
