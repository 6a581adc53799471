/* Blink an LED on port B. */
#include "board.h"

void main(void)
{
	unsigned char n;

	TRISB = 0;
	for (;;) {
		PORTB ^= LED;	/* toggle */
		for (n = 0; n < 200; n++)
			delay();
	}
}
