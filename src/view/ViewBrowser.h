// Opens a URL in the system's browser, without waiting for it.
#pragma once

#include <string>

// xdg-open where a display is set (DISPLAY or WAYLAND_DISPLAY), the shell's default browser on
// Windows; nothing elsewhere.
void openBrowser(const std::string& url);
