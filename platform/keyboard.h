// The console keyboard functions of the tools.
//
// Getch waits for one key without echo: on a terminal it switches to raw mode
// for the wait and restores the terminal on every exit path; with input that
// is not a terminal it reads one byte; at end of input it returns at once, as
// if a key had been pressed, so that a run without input never hangs.
// Kbhit is true while a key waits (it is not consumed); end of input counts.
#pragma once

namespace plat {

int Getch();
int Kbhit();

}  // namespace plat
