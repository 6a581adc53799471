// Argument words read from standard input (a pipe, a file or a terminal with a prompt).
#pragma once

extern int getargs_argc;
// Returns an argv-style vector: element 0 is "", the last is null; count in getargs_argc.
char** getargs(const char* prompt);
// Releases a vector getargs returned (programs keep theirs to the end of the run).
void getargs_free(char** argv);
void getargs_reset_for_tests();
