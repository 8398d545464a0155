; Starts a program with little memory free, as a user with resident programs
; loaded would: LAUNCH KB TRACE PROGRAM [ARGS]. It shrinks itself, takes all
; but KB KiB of the largest free block (KB followed by "p": that many
; paragraphs; followed by "c": and closes its
; handles 0, 1 and 2, which the program then inherits closed, as a parent
; that closed them would leave them), and starts PROGRAM (function 4Bh)
; with ARGS, noting on the way the most bytes one of the program's writes
; (function 40h) asked for, and the BIOS clock's ticks (55 ms) from the
; start to the end of the program. TRACE then gets one line, "largest M
; status S ticks T", or "refused E" where DOS would not load it (E its
; error, 8 for too little memory), and the launcher ends with the program's
; status, or 2 where it was refused.
; nasm -f bin -i tests/dos/ -o LAUNCH.COM launch.asm
        org 0x100
start:
        mov sp, stack_top
        mov ah, 0x4A                    ; keep only this program and its stack
        mov bx, (stack_top - start + 0x100 + 15) / 16
        int 0x21
        jc quit
        mov si, 0x81
        call skip
        xor bx, bx                      ; KB, in decimal
.digit: lodsb
        sub al, '0'
        jb .kb
        cmp al, 9
        ja .kb
        cbw
        imul bx, bx, 10
        add bx, ax
        jmp .digit
.kb:    dec si
        cmp byte [si], 'p'              ; a count of paragraphs, not KiB
        je .paras
        mov cl, 6
        shl bx, cl                      ; paragraphs to leave free
        jmp .shut
.paras: inc si
.shut:  cmp byte [si], 'c'
        jne .sized
        inc si
        mov byte [closing], 1
.sized:
        mov [keep], bx
        call take_names
        mov ah, 0x48                    ; the largest free block
        mov bx, 0xFFFF
        int 0x21
        sub bx, [keep]
        jbe .hook
        dec bx                          ; its header
        mov ah, 0x48
        int 0x21
        jc quit
        mov [taken], ax
.hook:  call hook_dos
        cmp byte [closing], 0
        je .timed
        xor bx, bx
.close: mov ah, 0x3E
        int 0x21
        inc bx
        cmp bx, 3
        jb .close
.timed: xor ah, ah                      ; the clock at the start
        int 0x1A
        mov [started], dx
        mov [started + 2], cx
        call run_program
        xor ah, ah                      ; and at the end (no run passes midnight)
        int 0x1A
        sub dx, [started]
        mov [ticks], dx
        call unhook_dos
        mov es, [taken]                 ; give back what was taken
        mov ah, 0x49
        int 0x21
        push cs
        pop es
        call outcome
        jc .write
        mov si, said_largest
        call copy
        mov ax, [largest]
        call decimal
        mov si, said_status
        call copy
        mov al, [status]
        xor ah, ah
        call decimal
        mov si, said_ticks
        call copy
        mov ax, [ticks]
        call decimal
.write: mov ax, 0x0A0D
        stosw
        jmp write_trace

; The program's INT 21h calls pass through here.
hook:   cmp ah, 0x40
        jne .on
        cmp cx, [cs:largest]
        jbe .on
        mov [cs:largest], cx
.on:    jmp far [cs:old21]

%include "launcher.inc"

said_largest db 'largest ', 0
said_status  db ' status ', 0
said_ticks   db ' ticks ', 0
largest  dw 0
keep     dw 0
taken    dw 0
started  dd 0
ticks    dw 0
closing  db 0
line     times 80 db 0
         times 256 db 0
stack_top:
