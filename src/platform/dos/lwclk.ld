/* The tiny model as an MZ executable: code, data, stack and heap share one
   64 KiB segment that starts at the load segment (CS = DS = ES = SS), and
   the image needs no relocations. The 32-byte MZ header is written here:
   the ELF file's load image (objcopy -O binary) is the whole program file. */
ENTRY(_start)

HEADER_BYTES = 32;
STACK_BYTES = 4096;

SECTIONS
{
  .header 0x100000 : AT(0)
  {
    SHORT(0x5a4d)                               /* "MZ" */
    SHORT(FILE_BYTES % 512)                     /* bytes in the last page */
    SHORT((FILE_BYTES + 511) / 512)             /* pages of 512 bytes */
    SHORT(0)                                    /* no relocations */
    SHORT(HEADER_BYTES / 16)                    /* header paragraphs */
    SHORT(EXTRA_PARAGRAPHS)                     /* minimum beyond the image */
    SHORT(EXTRA_PARAGRAPHS)                     /* maximum: no more, so the heap can grow */
    SHORT(0)                                    /* SS relative to the load segment */
    SHORT(__stack_top)                          /* SP */
    SHORT(0)                                    /* checksum, unused */
    SHORT(_start)                               /* IP */
    SHORT(0)                                    /* CS relative to the load segment */
    SHORT(0x1c)                                 /* where relocations would be */
    SHORT(0)                                    /* overlay number */
    . = HEADER_BYTES;
  }

  /* Offset 0 stays unused, so that no object has the address of a null
     pointer. Then the defaults block, at the front of the file: its bytes
     lie in the file's first sector, so the one write of a save touches a
     single sector. */
  .image 16 : AT(HEADER_BYTES + 16)
  {
    __defaults_start = .;
    KEEP(*(.rodata.DefaultsBlock))
    __defaults_end = .;
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(16);
    __image_end = .;
  }

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . += STACK_BYTES;
    __stack_top = .;
    __heap_start = .;
  }

  /* The image as loaded starts at offset 0 of the segment; in the file it
     follows the header. */
  FILE_BYTES = HEADER_BYTES + __image_end;
  EXTRA_PARAGRAPHS = (__heap_start - __image_end) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) *(.gnu*) }
}

ASSERT(__defaults_end == __defaults_start ||
       HEADER_BYTES + __defaults_end <= 512, "the defaults block must lie in the first sector")
ASSERT(__heap_start <= 0xfff0, "code, data and stack must fit one 64 KiB segment")
