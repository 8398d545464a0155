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
; nasm -f bin -o LAUNCH.COM launch.asm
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
        call skip
        mov di, trace
        call word_to
        call skip
        mov di, program
        call word_to
        mov di, tail + 1                ; the rest is the program's command tail
.rest:  lodsb
        stosb
        cmp al, 13
        jne .rest
        mov ax, di
        sub ax, tail + 2
        mov [tail], al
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
.hook:  mov ax, 0x3521
        int 0x21
        mov [old21], bx
        mov [old21 + 2], es
        mov ax, 0x2521
        mov dx, hook
        int 0x21
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov [saved_sp], sp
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
        mov ax, 0x4B00
        mov dx, program
        push cs
        pop es
        mov bx, block
        int 0x21
        cli
        mov bx, cs
        mov ds, bx
        mov es, bx
        mov ss, bx
        mov sp, [saved_sp]
        sti
        mov [error], ax
        sbb ax, ax
        mov [refused], ax
        xor ah, ah                      ; and at the end (no run passes midnight)
        int 0x1A
        sub dx, [started]
        mov [ticks], dx
        push ds
        mov ax, 0x2521
        lds dx, [old21]
        int 0x21
        pop ds
        mov es, [taken]                 ; give back what was taken
        mov ah, 0x49
        int 0x21
        push cs
        pop es
        mov di, line
        cmp word [refused], 0
        je .ran
        mov si, said_refused
        call copy
        mov ax, [error]
        call decimal
        mov byte [status], 2
        jmp .write
.ran:   mov ah, 0x4D
        int 0x21
        mov [status], al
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
        mov ah, 0x3C
        xor cx, cx
        mov dx, trace
        int 0x21
        jc quit
        mov bx, ax
        mov cx, di
        sub cx, line
        mov dx, line
        mov ah, 0x40
        int 0x21
        mov ah, 0x3E
        int 0x21
        mov al, [status]
        mov ah, 0x4C
        int 0x21
quit:   mov ax, 0x4C7F
        int 0x21

; The program's INT 21h calls pass through here.
hook:   cmp ah, 0x40
        jne .on
        cmp cx, [cs:largest]
        jbe .on
        mov [cs:largest], cx
.on:    jmp far [cs:old21]

skip:   cmp byte [si], ' '
        jne .done
        inc si
        jmp skip
.done:  ret

; The word at SI, as an ASCIIZ name at DI.
word_to: lodsb
        cmp al, ' '
        je .end
        cmp al, 13
        je .back
        stosb
        jmp word_to
.back:  dec si
.end:   mov byte [di], 0
        ret

copy:   lodsb
        test al, al
        jz .done
        stosb
        jmp copy
.done:  ret

; AX in decimal at DI.
decimal: mov bx, 10
        xor cx, cx
.split: xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .split
.put:   pop ax
        add al, '0'
        stosb
        loop .put
        ret

said_refused db 'refused ', 0
said_largest db 'largest ', 0
said_status  db ' status ', 0
said_ticks   db ' ticks ', 0
largest  dw 0
keep     dw 0
taken    dw 0
old21    dd 0
saved_sp dw 0
error    dw 0
started  dd 0
ticks    dw 0
refused  dw 0
status   db 0
closing  db 0
block    dw 0, tail, 0, 0x5C, 0, 0x6C, 0
trace    times 80 db 0
program  times 80 db 0
tail     times 130 db 0
line     times 80 db 0
         times 256 db 0
stack_top:
