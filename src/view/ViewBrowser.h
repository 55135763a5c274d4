// Opens a URL in the system's browser, without waiting for it.
#pragma once

#include <cstdio>
#include <string>

// xdg-open where a display is set (DISPLAY or WAYLAND_DISPLAY), the shell's default browser on
// Windows; nothing elsewhere. When no browser could be started (no xdg-open, or one that
// fails), one line on `err` says so; `err` must stay open as long as the process.
void openBrowser(const std::string& url, std::FILE* err);
