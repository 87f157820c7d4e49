#pragma once
// The updater's failures as the window numbers them (the worker's error(int) and
// the switch-over's), with the texts the window and the unattended log show.

#include "switchover.h"

#include <QString>

namespace UpdateError {

enum Code { FileList = -1, Download = -2, Rename = -3, Icon = -4, Record = -5 };

// The window's text for code in either language; empty for an unknown code.
QString text(int code, bool chinese);
// The code of a switch-over that failed; 0 when it is Done.
int of(SwitchOver::Result result);

} // namespace UpdateError
