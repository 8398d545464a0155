; Starts a program with one of its DOS calls made to fail, as a disk, a full
; drive or DOS itself could: SWEEP FUNC N MODE CODE TRACE PROGRAM [ARGS].
; It hooks INT 21h, starts PROGRAM (function 4Bh) with ARGS, and counts the
; program's calls by function (AH). The Nth call of function FUNC (hex) is
; then changed as MODE says:
;   F  it fails without reaching DOS: carry set, AX = CODE (hex);
;   S  a read or write (3Fh, 40h) asks DOS for half its bytes (a call of
;      one byte, for none), as on a full disk or at the end of a file, and
;      the program is told what DOS moved, its CX as it was;
;   Z  a read or write moves no byte, without reaching DOS;
;   C  nothing fails: the clean run whose counts the faults are planned by.
; A write of no bytes is DOS's cut, which S and Z pass on unchanged. Calls
; on the standard handles (0 to 4) are the shell's console, not the
; program's files: they are neither counted nor failed. TRACE then gets one
; line, "status S hit H calls FF:N ...", H being 1 where the fault was put
; in, 2 where the Nth call was a cut that S or Z passed on, 0 where there
; was no Nth call; or "refused E" where DOS would not start the program.
; The same line goes to port E9h, qemu's debug console, after the TRACE
; name at the start, so that a run that never ends is still named.
; nasm -f bin -i tests/dos/ -o SWEEP.COM sweep.asm
        org 0x100
start:
        mov sp, stack_top
        mov ah, 0x4A                    ; keep only this program and its stack
        mov bx, (stack_top - start + 0x100 + 15) / 16
        int 0x21
        jc quit
        mov si, 0x81
        call skip
        call hex
        mov [target], al
        call skip
        call decimal_in
        mov [nth], ax
        call skip
        lodsb
        mov [mode], al
        call skip
        call hex
        mov [code], ax
        call take_names
        mov si, trace                   ; the run is named before it starts
        call debug_asciiz
        mov al, ' '
        out 0xE9, al
        call hook_dos
        call run_program
        mov byte [armed], 0             ; the launcher's own calls are not counted
        call unhook_dos
        call outcome
        jc .write
        mov si, said_status
        call copy
        mov al, [status]
        xor ah, ah
        call decimal
        mov si, said_hit
        call copy
        mov al, [hit]
        xor ah, ah
        call decimal
        mov si, said_calls
        call copy
        xor bx, bx                      ; every function called, with its count
.count: mov ax, [counts + bx]
        test ax, ax
        jz .none
        push ax
        mov al, ' '
        stosb
        mov ax, bx
        shr ax, 1
        call hex_out
        mov al, ':'
        stosb
        pop ax
        call decimal
.none:  add bx, 2
        cmp bx, 512
        jb .count
.write: mov ax, 0x0A0D
        stosw
        mov byte [di], 0
        mov si, line
        call debug_asciiz
        jmp write_trace

; The program's INT 21h calls pass through here; the launcher's own exec
; arms it.
hook:   cmp byte [cs:armed], 0
        jne .armed
        cmp ah, 0x4B
        jne .pass
        mov byte [cs:armed], 1
.pass:  jmp far [cs:old21]
.armed: call on_console
        je .pass
        push bx
        mov bl, ah
        xor bh, bh
        add bx, bx
        inc word [cs:counts + bx]
        mov bx, [cs:counts + bx]
        cmp ah, [cs:target]
        jne .other
        cmp bx, [cs:nth]
        jne .other
        cmp byte [cs:mode], 'C'
        je .other
        pop bx
        cmp byte [cs:mode], 'F'
        je .fail
        test cx, cx                     ; a cut is no read or write to shorten
        jnz .short
        mov byte [cs:hit], 2
        jmp .pass
.other: pop bx
        jmp .pass
.fail:  mov byte [cs:hit], 1
        mov ax, [cs:code]
        push bp
        mov bp, sp
        or word [bp + 6], 1             ; the caller's carry
        pop bp
        iret
.short: mov byte [cs:hit], 1
        cmp byte [cs:mode], 'Z'
        je .nothing
        cmp cx, 1
        je .nothing
        mov [cs:asked], cx
        shr cx, 1
        pushf
        call far [cs:old21]
        mov cx, [cs:asked]              ; the caller's count, as DOS keeps it
        push bp
        mov bp, sp
        jc .carry
        and word [bp + 6], 0xFFFE
        pop bp
        iret
.carry: or word [bp + 6], 1
        pop bp
        iret
.nothing:
        xor ax, ax
        push bp
        mov bp, sp
        and word [bp + 6], 0xFFFE
        pop bp
        iret

; ZF set for a call on a standard handle (BX 0 to 4) of a function that
; takes a handle in BX; function 44h takes a drive in BL from 08h on, but
; for 0Ah and 0Ch.
on_console:
        cmp bx, 4
        ja .no
        cmp ah, 0x44
        jne .table
        cmp al, 0x08
        jb .table
        cmp al, 0x0A
        je .table
        cmp al, 0x0C
        jne .no
.table: push di
        mov di, handle_calls
.find:  cmp byte [cs:di], 0
        je .not
        cmp ah, [cs:di]
        je .yes
        inc di
        jmp .find
.not:   inc di                          ; clears ZF: DI is never 0 here
.yes:   pop di
        ret
.no:    test sp, sp                     ; clears ZF: SP is never 0 here
        ret

; The hex number at SI, in AX.
hex:    xor dx, dx
.digit: mov al, [si]
        or al, 0x20
        sub al, '0'
        cmp al, 9
        jbe .add
        sub al, 'a' - '0' - 10
        cmp al, 10
        jb .end
        cmp al, 15
        ja .end
.add:   cbw
        shl dx, 4
        add dx, ax
        inc si
        jmp .digit
.end:   mov ax, dx
        ret

; The decimal number at SI, in AX.
decimal_in:
        xor dx, dx
.digit: mov al, [si]
        sub al, '0'
        jb .end
        cmp al, 9
        ja .end
        cbw
        imul dx, dx, 10
        add dx, ax
        inc si
        jmp .digit
.end:   mov ax, dx
        ret

debug_asciiz:
        lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp debug_asciiz
.done:  ret

; AL as two hex digits at DI.
hex_out: mov ah, al
        shr al, 4
        call .nibble
        mov al, ah
        and al, 0x0F
.nibble: add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   stosb
        ret

%include "launcher.inc"

; Functions that take a handle in BX.
handle_calls db 0x3E, 0x3F, 0x40, 0x42, 0x44, 0x45, 0x46, 0x57, 0x5C, 0x68, 0x6A, 0
said_status  db 'status ', 0
said_hit     db ' hit ', 0
said_calls   db ' calls', 0
armed    db 0
target   db 0
mode     db 'C'
hit      db 0
nth      dw 0
code     dw 0
asked    dw 0
counts   times 256 dw 0
line     times 1200 db 0
         times 256 db 0
stack_top:
