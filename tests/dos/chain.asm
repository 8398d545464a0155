; Walks DOS's memory chain from the first block that function 52h names to
; the last ('Z'), and ends with status 1, saying where, when a block's mark
; is neither 'M' nor 'Z' or the chain does not end where conventional memory
; does (INT 12h), or in the upper memory a block at its last paragraph links
; in: what a program that wrote past the memory DOS gave it would leave.
; nasm -f bin -o CHAIN.COM chain.asm
        org 0x100
start:
        mov ah, 0x52
        int 0x21
        mov ax, [es:bx - 2]             ; the first block's segment
        mov cx, 0x4000                  ; no chain is longer
.next:  mov es, ax
        mov dl, [es:0]
        cmp dl, 'M'
        je .step
        cmp dl, 'Z'
        jne broken
.step:  add ax, [es:3]                  ; the block's paragraphs
        jc broken
        inc ax                          ; and its own header
        jz broken
        cmp dl, 'Z'
        je .end
        loop .next
        jmp broken
.end:   mov bx, ax
        int 0x12                        ; KiB of conventional memory
        push cx
        mov cl, 6
        shl ax, cl
        pop cx
        cmp bx, ax
        je whole
        ja .upper
        inc bx                          ; a block that links upper memory in,
        cmp bx, ax                      ; its header the last paragraph below
        jne broken
        dec bx
        mov es, bx
        mov ax, bx
        cmp byte [es:0], 'M'
        je .next
        cmp byte [es:0], 'Z'
        je .next
        jmp broken
.upper: cmp bx, 0xF000                  ; the chain ends in upper memory
        ja broken
whole:  mov ax, 0x4C00
        int 0x21
broken: mov bx, es
        push cs
        pop es
        mov di, place
        mov cx, 4
.hex:   rol bx, 4
        mov al, bl
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   stosb
        loop .hex
        mov ah, 0x09
        mov dx, said
        int 0x21
        mov ax, 0x4C01
        int 0x21
said    db 'memory chain broken at '
place   db '0000', 13, 10, '$'
