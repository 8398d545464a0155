; Ends with status 1 where a key waits in the BIOS keyboard buffer (INT 16h
; function 01h), 0 where none does: a run must leave no Ctrl-C behind for
; the next program.
; nasm -f bin -o KEYS.COM keys.asm
        org 0x100
        mov ah, 0x01
        int 0x16
        mov ax, 0x4C00
        jz .none
        mov al, 1
.none:  int 0x21
