; NEC1: pulse-distance frame of 32 bits, least significant first: device,
; its complement, command, its complement. 9 ms mark, 4.5 ms space, each
; bit a 562 us mark then 562 us (0) or 1687 us (1) of space, a final mark.
; Record: 1 byte, the command.

        .text
        .global NEC1
NEC1:
        movw    r30, r22
        lpm     r22, Z                  ; command
        mov     r23, r24                ; device
        ldi     r24, lo8(9000)
        ldi     r25, hi8(9000)
        rcall   TxMark
        ldi     r24, lo8(4500)
        ldi     r25, hi8(4500)
        rcall   TxSpace
        mov     r20, r23
        rcall   Byte
        mov     r20, r23
        com     r20
        rcall   Byte
        mov     r20, r22
        rcall   Byte
        mov     r20, r22
        com     r20
        rcall   Byte
        ldi     r24, lo8(562)
        ldi     r25, hi8(562)
        rjmp    TxMark

; r20: the byte to send.
Byte:
        ldi     r21, 8
1:      ldi     r24, lo8(562)
        ldi     r25, hi8(562)
        rcall   TxMark
        ldi     r24, lo8(562)
        ldi     r25, hi8(562)
        lsr     r20
        brcc    2f
        ldi     r24, lo8(1687)
        ldi     r25, hi8(1687)
2:      rcall   TxSpace
        dec     r21
        brne    1b
        ret
