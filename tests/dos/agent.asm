; The FreeDOS runner's hand inside the guest, run by AUTOEXEC.BAT between
; two cases: it writes DOS's buffers out (function 0Dh), so that the host
; reads the disks as the last case left them, says 'R' on COM1, then takes
; the next case's batch file from COM1, up to a NUL byte, into CASE.BAT in
; the current folder.
; nasm -f bin -o AGENT.COM agent.asm
        org 0x100
COM1    equ 0x3F8
start:
        mov ah, 0x0D
        int 0x21
        mov dx, COM1 + 5
.idle:  in al, dx                       ; the line status: room to send
        test al, 0x20
        jz .idle
        mov dx, COM1
        mov al, 'R'
        out dx, al
        mov di, text
.take:  mov dx, COM1 + 5
.wait:  in al, dx                       ; a byte has come
        test al, 0x01
        jz .wait
        mov dx, COM1
        in al, dx
        test al, al
        jz .got
        stosb
        cmp di, text + 0x8000
        jb .take
        jmp fail
.got:   mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        jc fail
        mov bx, ax
        mov ah, 0x40
        mov cx, di
        sub cx, text
        mov dx, text
        int 0x21
        jc fail
        mov ah, 0x3E
        int 0x21
        mov ax, 0x4C00
        int 0x21
fail:   mov ax, 0x4C01
        int 0x21
name    db 'CASE.BAT', 0
text:
