#pragma once
// The console of a program run from a script or a terminal.

namespace Platform {

// True when standard error is a terminal, where a progress bar can redraw itself.
bool stderrIsTerminal();

// A reader of standard output that goes away (| head) must not end the program
// half-way through its work: from now on such a write only fails.
void ignoreBrokenPipe();

} // namespace Platform
