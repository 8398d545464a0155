; Walks DOS's memory chain from the first block that function 52h names to
; the last ('Z'), and ends with status 1 where a block's mark is neither
; 'M' nor 'Z' or the chain does not end where conventional memory does
; (INT 12h), as a program that wrote past what DOS gave it would leave it.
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
        mov cl, 6
        shl ax, cl
        cmp bx, ax
        jne broken
        mov ax, 0x4C00
        int 0x21
broken: mov ah, 0x09
        mov dx, said
        int 0x21
        mov ax, 0x4C01
        int 0x21
said    db 'memory chain broken', 13, 10, '$'
