; Sends one key of one slot: looks the slot up in the pointer table, picks
; the key's chip family and carrier and lets the family encode the frame.
;
; Pointer table (Puntatori, filled in by the station), 10 bytes a slot:
;   carrier - 24 kHz, second carrier - 24 kHz, chip family, second chip
;   family, code (words; a free slot has carrier 255 and code 0).
; Code object: keys N, keys of the first chip family S, bytes per key K,
; device byte D, then N records of K bytes. Keys from S on go through the
; second chip family and the second carrier.
; A chip family is called with r24 = D, r23:r22 = the key's record (flash
; byte address), r20 = K; it may change r0, r18-r27, r30, r31.

        .text

; r24: slot (0-2), r22: key. Keeps r2-r17, r28, r29.
        .global Trasmetti
Trasmetti:
        ldi     r26, lo8(Puntatori)
        ldi     r27, hi8(Puntatori)
        lsl     r24                     ; X += 10 * slot
        add     r26, r24
        adc     r27, r1
        lsl     r24
        lsl     r24
        add     r26, r24
        adc     r27, r1

        movw    r30, r26                ; the code
        adiw    r30, 8
        lpm     r18, Z+
        lpm     r19, Z
        movw    r30, r18
        sbiw    r30, 0
        breq    9f                      ; free slot
        lpm     r19, Z+                 ; N
        lpm     r23, Z+                 ; S
        lpm     r20, Z+                 ; K
        lpm     r21, Z+                 ; D
        cp      r22, r19
        brsh    9f                      ; no such key in this code

        mov     r19, r22                ; Z += key * K: the record
1:      tst     r19
        breq    2f
        add     r30, r20
        adc     r31, r1
        dec     r19
        rjmp    1b
2:      movw    r18, r30

        movw    r30, r26                ; first or second family
        cp      r22, r23
        brlo    3f
        adiw    r30, 2
3:      lpm     r24, Z+                 ; carrier
        lpm     r25, Z+
        adiw    r30, 2
        lpm     r26, Z+                 ; chip family
        lpm     r27, Z

        ldi     r30, 0                  ; carrier -> timer top, 0 when none
        tst     r25
        brne    4f
        cpi     r24, 32
        brsh    4f
        ldi     r30, lo8(Tops)
        ldi     r31, hi8(Tops)
        add     r30, r24
        adc     r31, r1
        lpm     r30, Z
4:      mov     r24, r30
        rcall   TxPortante

        movw    r30, r26                ; the family's entry, as a word address
        sbiw    r30, 0
        breq    9f
        lsr     r31
        ror     r30
        mov     r24, r21
        movw    r22, r18
        icall

        ldi     r24, lo8(40000)         ; gap before a repeated frame
        ldi     r25, hi8(40000)
        rcall   TxSpace
9:      ret

; Timer top for 24 to 55 kHz, rounded.
Tops:
        .set    khz, 24
        .rept   32
        .byte   (8000 / khz + 1) / 2 - 1
        .set    khz, khz + 1
        .endr
