#pragma once
// The start that every program of the suite shares, after its single-instance test:
// the application font, the hidden profile window and the run's language.

#include "basewidget.h"

#include <memory>

namespace ProgramStart {

// Sets the application font, loads the profile into a BaseWidget that is never
// shown, and settles the language. Null when there is neither a profile file nor
// a usable recorded installation: the program then returns 0 at once, which also
// releases its single-instance key.
std::unique_ptr<BaseWidget> loadProfile();

// The same for a program that works on the installed version folder (the
// updater): null also when the profile names no usable recorded installation
// folder, as when a profile file lies beside the program.
std::unique_ptr<BaseWidget> loadInstallation();

} // namespace ProgramStart
