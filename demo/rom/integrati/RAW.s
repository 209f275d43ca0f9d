; RAW: learned frames, sent as recorded. The record is a list of mark and
; space lengths, one byte each, in units of 2^D microseconds (D, the device
; byte, is 5 for 32 us); a mark of 0 ends it early.

        .text
        .global RAW
RAW:
        movw    r30, r22
        mov     r23, r24                ; unit shift
        lsr     r20                     ; pairs in the record
        breq    9f
1:      lpm     r22, Z+                 ; mark
        tst     r22
        breq    9f
        rcall   Durata
        rcall   TxMark
        lpm     r22, Z+                 ; space
        rcall   Durata
        rcall   TxSpace
        dec     r20
        brne    1b
9:      ret

; r25:r24 = r22 << r23.
Durata:
        mov     r24, r22
        clr     r25
        mov     r21, r23
        tst     r21
        breq    3f
2:      lsl     r24
        rol     r25
        dec     r21
        brne    2b
3:      ret
