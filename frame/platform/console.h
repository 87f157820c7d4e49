#pragma once
// The console of a program run from a script or a terminal.

namespace Platform {

// The Qt platform plug-in for a run that shows no window: one that needs no display
// server, or null where the system's own plug-in needs none and is the one the
// programs ship.
const char *windowlessPlatform();

// True when standard error is a terminal, where a progress bar can redraw itself.
bool stderrIsTerminal();

// A reader of standard output that goes away (| head) must not end the program
// half-way through its work: from now on such a write only fails.
void ignoreBrokenPipe();

} // namespace Platform
