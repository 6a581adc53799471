/* The board: clock and the registers of port B. */
#define CLOCK_HZ 16000000UL
#define SFR8(addr) (*(volatile unsigned char *)(addr))
#define PORTB SFR8(0x25)
#define DDRB SFR8(0x24)
#define SET_BIT(reg, bit) ((reg) |= (1 << (bit)))
#define CLEAR_BIT(reg, bit) ((reg) &= ~(1 << (bit)))
#define STR(x) #x
#define VERSION_TEXT(major, minor) "blink " STR(major) "." STR(minor)
