; RC5: 14 bits of 1.778 ms, most significant first, Manchester coded (a 1 is
; 889 us of space then 889 us of mark, a 0 the other way round): two start
; bits, the toggle bit (flips with every key press), 5 device bits, 6
; command bits. Record: 1 byte, the command (0-63).

        .equ    GPIOR0, 0x13

        .text
        .global RC5
RC5:
        movw    r30, r22
        lpm     r22, Z                  ; command
        mov     r23, r24                ; device
        ldi     r20, 0x06               ; start bits 1 1, then the toggle
        sbic    GPIOR0, 0
        ori     r20, 0x01
        ldi     r21, 3
        rcall   Bits
        mov     r20, r23
        ldi     r21, 5
        rcall   Bits
        mov     r20, r22
        ldi     r21, 6
        rjmp    Bits

; Sends the low r21 bits of r20, most significant first.
Bits:
        ldi     r18, 8
        sub     r18, r21
        breq    2f
1:      lsl     r20                     ; the first bit to the top
        dec     r18
        brne    1b
2:      ldi     r24, lo8(889)
        ldi     r25, hi8(889)
        lsl     r20
        brcs    3f
        rcall   TxMark
        ldi     r24, lo8(889)
        ldi     r25, hi8(889)
        rcall   TxSpace
        rjmp    4f
3:      rcall   TxSpace
        ldi     r24, lo8(889)
        ldi     r25, hi8(889)
        rcall   TxMark
4:      dec     r21
        brne    2b
        ret
