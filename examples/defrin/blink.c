/* Blinks an LED on port B, bit 5, of a small 8-bit controller. */
#include "board.h"
#include <delay.h>

#if CLOCK_HZ >= 8000000
/* Lights bit 5 of PORTB for 250 units of delay and clears it for 750, forever. The 16000000UL
   clock in board.h selects this branch: 16000000 / 4000 = 4000 loops per unit. */
#define LOOPS_PER_MS (CLOCK_HZ / 4000)
#else
#define LOOPS_PER_MS (CLOCK_HZ / 1000)
#endif

#define LED_BIT 5
#define LED_ON() SET_BIT(PORTB, LED_BIT)
#define LED_OFF() CLEAR_BIT(PORTB, LED_BIT)

static const char banner[] = VERSION_TEXT(1, 4);

void main(void)
{
    SET_BIT(DDRB, LED_BIT);
    for (;;) {
        LED_ON();
        delay_ms(250, LOOPS_PER_MS);
        LED_OFF();
        delay_ms(750, LOOPS_PER_MS);
#ifdef WATCHDOG
        kick_watchdog();
#endif
    }
}

void kick_watchdog(void)
{
#asm
    wdr          ; reset the watchdog
    ret
#endasm
}
