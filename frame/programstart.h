#pragma once
// The start that every program of the suite shares, after its single-instance test:
// the application font, the hidden profile window and the run's language.

#include "basewidget.h"

#include <memory>

namespace ProgramStart {

// Sets the application font, loads the profile into a BaseWidget that is never
// shown, and settles the language. The process ends with 0 there when there is
// neither a profile file nor a recorded installation.
std::unique_ptr<BaseWidget> loadProfile();

} // namespace ProgramStart
