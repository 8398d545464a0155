; The least a DOS program can do to convert one SND file: a .COM program
; that skips the 28-byte header of DATA.SND and copies the rest into
; DATA.RAW, or, assembled with -DPAD, reads the header of PAD.SND and writes
; PAD_BYTES bytes of 0xFF into PAD.RAW; SIZE bytes a call, through a buffer
; in the segment past its own, with nothing between two calls but the loop.
; nasm -f bin [-DPAD] -DSIZE=0xFE00 -o COPIER.COM dos_copier.asm
        org 0x100
%ifndef SIZE
%define SIZE 0xFE00
%endif
%ifndef PAD_BYTES
%define PAD_BYTES 0x4000000
%endif
start:
        mov ax, cs
        add ax, 0x1000
        mov es, ax                      ; the buffer's segment
%ifdef PAD
        mov ax, 0x3D00                  ; the header of PAD.SND, as a converter reads it
        mov dx, in_pad
        int 0x21
        jc fail
        mov bx, ax
        mov ah, 0x3F
        mov cx, 28
        mov dx, header
        int 0x21
        jc fail
        mov ah, 0x3E
        int 0x21
        xor di, di
        mov cx, SIZE
        mov al, 0xFF
        rep stosb
        mov ah, 0x3C                    ; create PAD.RAW
        xor cx, cx
        mov dx, out_pad
        int 0x21
        jc fail
        mov bx, ax
        mov edi, PAD_BYTES              ; left to write
        push es
        pop ds                          ; DS:0000 is the buffer from here on
        xor dx, dx
next_pad:                               ; nothing between two writes but this
        mov ecx, edi
        cmp ecx, SIZE
        jbe .some
        mov ecx, SIZE
.some:  jecxz done
        mov ah, 0x40
        int 0x21
        jc fail
        movzx eax, ax
        sub edi, eax
        jmp next_pad
%else
        mov ax, 0x3D00                  ; open DATA.SND
        mov dx, in_name
        int 0x21
        jc fail
        mov si, ax
        mov ax, 0x4200                  ; past the header
        mov bx, si
        xor cx, cx
        mov dx, 28
        int 0x21
        jc fail
        mov ah, 0x3C                    ; create DATA.RAW
        xor cx, cx
        mov dx, out_name
        int 0x21
        jc fail
        mov di, ax
next:
        push ds
        push es
        pop ds
        xor dx, dx
        mov bx, si
        mov cx, SIZE
        mov ah, 0x3F
        int 0x21
        jc fail_ds
        mov cx, ax
        jcxz end_ds
        mov bx, di
        mov ah, 0x40
        int 0x21
        jc fail_ds
        pop ds
        jmp next
end_ds:
        pop ds
        mov bx, si
        mov ah, 0x3E
        int 0x21
        mov bx, di
%endif
done:
        mov ah, 0x3E
        int 0x21
        mov ax, 0x4C00
        int 0x21
%ifndef PAD
fail_ds:
        pop ds
%endif
fail:
        mov ax, 0x4C01
        int 0x21
in_name  db "DATA.SND", 0
out_name db "DATA.RAW", 0
out_pad  db "PAD.RAW", 0
in_pad   db "PAD.SND", 0
header   times 28 db 0
