; Start-up module of the image, linked last by xlink.exe: the interrupt
; vectors, which the layout puts at address 0, and the set-up before main.

        .equ    SPL, 0x3D
        .equ    SREG, 0x3F

        .section .vectors, "ax", @progbits
        .global __vectors
__vectors:
        rjmp    __init
        ; The firmware enables no interrupt; should one fire all the same,
        ; its vector restarts the remote.
        .rept   18
        rjmp    __init
        .endr

        .text
__init:
        clr     r1                      ; r1 is zero everywhere in the firmware
        out     SREG, r1
        ldi     r28, lo8(__stack)       ; from cfg0t.xcl
        out     SPL, r28
        rjmp    main
