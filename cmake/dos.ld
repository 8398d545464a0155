/* BELVIKO.EXE: a tiny-model MZ executable. The image is linked to run at
   0100h of one 64 KiB segment, as a .COM would; the 32-byte MZ header before
   it starts CS and SS on the program segment prefix (FFF0h paragraphs past
   the load segment), so nothing needs relocating. */
ENTRY(_start)

stack_size = 0x1000;

SECTIONS
{
    . = 0x100 - 32;
    .header : {
        SHORT(0x5A4D)                                   /* "MZ" */
        SHORT((image_end - 0xE0) % 512)                 /* bytes in the last page */
        SHORT((image_end - 0xE0 + 511) / 512)           /* pages of 512 bytes */
        SHORT(0)                                        /* relocations */
        SHORT(2)                                        /* header paragraphs */
        SHORT((0x10000 - image_end + 15) / 16)          /* paragraphs beyond the image */
        SHORT(0xFFFF)                                   /* as many as there are */
        SHORT(0xFFF0)                                   /* SS */
        SHORT(0xFFFE)                                   /* SP */
        SHORT(0)                                        /* checksum */
        SHORT(0x100)                                    /* IP */
        SHORT(0xFFF0)                                   /* CS */
        SHORT(0x1C)                                     /* relocation table */
        SHORT(0)                                        /* overlay */
        LONG(0)
    }
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    /* The image ends on a whole 512-byte page of the file, so that a loader
       that sizes it by pages (DOSBox) asks for no more than the segment. */
    .data : {
        *(.data .data.*)
        . = . + ((0xE0 - .) & 511);
    }
    image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.ctors*) }
}

ASSERT(__bss_end + stack_size <= 0xFFFE, "the program, its buffers and its stack overflow the 64 KiB segment")
