/* Where DOS enters the program, and how the program calls DOS and the
   BIOS: one stub per software interrupt used. 16-bit code that uses 32-bit
   registers (a 386 or later), as the compiler's -m16 code does; every
   segment register holds the program's one segment, except where a stub
   loads another for its call. */
        .code16
        .section .text.start, "ax"

/* DOS enters with DS = ES = the PSP, SS:SP from the header. */
        .globl  _start
_start:
        cli
        movw    %cs, %ax
        movw    %ax, %ss                /* the header set SS already; no harm */
        movzwl  %sp, %esp               /* the compiler's code addresses through ESP */
        sti
        movw    %es, %dx                /* the PSP */
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        xorl    %ebp, %ebp
        movzwl  %dx, %edx
        pushl   %edx
        calll   DosStart                /* never returns */
1:      hlt
        jmp     1b

        .text

/* void CallIntNN(DosRegs *r): loads AX BX CX DX SI DI DS ES from *r, makes
   the call, stores all eight and the flags back. Keeps EBX ESI EDI EBP as
   the compiler expects. */
        .macro  INT_STUB name, number
        .section .text.\name, "ax"    /* each on its own, so the link drops unused ones */
        .globl  \name
\name:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    8(%ebp), %esi
        pushw   12(%esi)                /* DS, loaded last */
        movw    14(%esi), %es
        movw    0(%esi), %ax
        movw    2(%esi), %bx
        movw    4(%esi), %cx
        movw    6(%esi), %dx
        movw    10(%esi), %di
        movw    8(%esi), %si
        popw    %ds
        int     $\number
        pushw   %ds
        pushw   %si
        pushfw
        movw    %ss, %si                /* SS is the program's segment throughout */
        movw    %si, %ds
        movl    8(%ebp), %esi
        movw    %ax, 0(%esi)
        movw    %bx, 2(%esi)
        movw    %cx, 4(%esi)
        movw    %dx, 6(%esi)
        movw    %di, 10(%esi)
        movw    %es, 14(%esi)
        popw    16(%esi)                /* flags */
        popw    8(%esi)                 /* SI */
        popw    12(%esi)                /* DS */
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
        .endm

        INT_STUB CallInt10, 0x10
        INT_STUB CallInt15, 0x15
        INT_STUB CallInt16, 0x16
        INT_STUB CallInt1A, 0x1a
        INT_STUB CallInt21, 0x21
        INT_STUB CallInt2F, 0x2f

        .section .note.GNU-stack, "", @progbits   /* no executable stack wanted */
