// The about text of menu item 3.
#pragma once

#include <string>

namespace morvesk::message {

// Set at start-up from the program's version.
extern std::string version;

// Writes the about text with the version in place, then one more line break.
void about();

}  // namespace morvesk::message
