; Ends the machine: 0 to qemu's isa-debug-exit port, which ends qemu.
        org 0x100
        mov dx, 0xF4
        mov al, 0
        out dx, al
.halt:  jmp .halt
