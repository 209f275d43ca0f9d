; Infrared timing primitives. The IR LED hangs on OC0A (PB2); timer 0 in
; CTC mode toggles it at the carrier frequency. Clock: the internal 8 MHz
; oscillator with CKDIV8 cleared.
;
; Calls here change r24 and r25 only, so the chip families can keep their
; state in the other call-clobbered registers across a frame.

        .equ    PORTB, 0x18
        .equ    TCCR0A, 0x30
        .equ    TCNT0, 0x32
        .equ    TCCR0B, 0x33
        .equ    OCR0A, 0x36
        .equ    LED, 2                  ; PB2 = OC0A

        .text

; r24: the timer's top for half a carrier period (8 MHz / (2 f) - 1);
; 0 sends without carrier, the LED steadily on during a mark.
        .global TxPortante
TxPortante:
        out     OCR0A, r24
        ret

; Carrier for r25:r24 microseconds.
        .global TxMark
TxMark:
        push    r24
        in      r24, OCR0A
        tst     r24
        breq    1f
        out     TCNT0, r1
        ldi     r24, 0x42               ; COM0A0: toggle OC0A, WGM01: CTC
        out     TCCR0A, r24
        ldi     r24, 0x01               ; CS00: no prescaler
        out     TCCR0B, r24
        pop     r24
        rcall   TxSpace
        out     TCCR0B, r1
        out     TCCR0A, r1              ; pin back to PORTB, which is low
        ret
1:      pop     r24
        sbi     PORTB, LED
        rcall   TxSpace
        cbi     PORTB, LED
        ret

; Silence for r25:r24 microseconds; 0 returns at once.
        .global TxSpace
TxSpace:
        sbiw    r24, 0
        breq    2f
1:      nop                             ; 8 cycles a turn: 1 us at 8 MHz
        nop
        nop
        nop
        sbiw    r24, 1
        brne    1b
2:      ret
