; The remote's main loop. Keys on PD0-PD6 (to ground, pull-ups on); slot
; switch on PB0-PB1 (to ground: 0 = first slot, 1 = second, 2 or 3 = third);
; IR LED on PB2. While a key is held its frame goes out again and again.
; GPIOR0 counts key presses; a chip family that needs a toggle bit reads it.

        .equ    PIND, 0x10
        .equ    DDRD, 0x11
        .equ    PORTD, 0x12
        .equ    GPIOR0, 0x13
        .equ    PINB, 0x16
        .equ    DDRB, 0x17
        .equ    PORTB, 0x18

        .text
        .global main
main:
        out     DDRD, r1
        ldi     r24, 0x7F
        out     PORTD, r24
        ldi     r24, 0x03
        out     PORTB, r24              ; LED low, switch pull-ups
        ldi     r24, 0x04
        out     DDRB, r24

Attesa:
        in      r24, PIND
        com     r24
        andi    r24, 0x7F
        breq    Attesa

        clr     r16                     ; lowest key held
1:      lsr     r24
        brcs    2f
        inc     r16
        rjmp    1b
2:      in      r24, GPIOR0
        inc     r24
        out     GPIOR0, r24

        in      r17, PINB               ; slot
        com     r17
        andi    r17, 0x03
        cpi     r17, 3
        brne    Invio
        ldi     r17, 2

Invio:
        mov     r24, r17
        mov     r22, r16
        rcall   Trasmetti
        in      r24, PIND
        com     r24
        andi    r24, 0x7F
        brne    Invio
        rjmp    Attesa
