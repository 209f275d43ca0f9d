; SIRC: 2.4 ms mark, then 12 bits, least significant first: 7 command bits
; and 5 device bits; every bit 600 us of space then a mark of 600 us (0) or
; 1200 us (1). Record: 1 byte, the command (0-127).

        .text
        .global SIRC
SIRC:
        movw    r30, r22
        lpm     r20, Z                  ; command
        mov     r23, r24                ; device
        ldi     r24, lo8(2400)
        ldi     r25, hi8(2400)
        rcall   TxMark
        ldi     r21, 7
        rcall   Bits
        mov     r20, r23
        ldi     r21, 5
        rjmp    Bits

; Sends the low r21 bits of r20, least significant first.
Bits:
        ldi     r24, lo8(600)
        ldi     r25, hi8(600)
        rcall   TxSpace
        ldi     r24, lo8(600)
        ldi     r25, hi8(600)
        lsr     r20
        brcc    1f
        ldi     r24, lo8(1200)
        ldi     r25, hi8(1200)
1:      rcall   TxMark
        dec     r21
        brne    Bits
        ret
