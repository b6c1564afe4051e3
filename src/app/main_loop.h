#pragma once
// The program's entry point: start-up, the block loop, shutdown. Takes no arguments; ends
// through the DOS exit service (0 after ESC, 1 on a start-up failure).

int morsecardMain();

// Program load: every module's state to its initial value.
void loadProgramState();
