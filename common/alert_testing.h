// Test hooks of the diagnostics module.
#pragma once

// Back to the state of a freshly started process (catalogues, counters, settings).
void alert_reset_for_tests();
