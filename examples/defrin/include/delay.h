/* Busy waiting. */
#define delay_ms(ms, loops) do { unsigned long n_ = (unsigned long)(ms) * (loops); while (n_--) ; } while (0)
