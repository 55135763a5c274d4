// The bounds and defaults of options that the command line, the viewer's HTTP parameters and
// its page share, named once: help texts, checks and the page are made from these.
#pragma once

namespace limits {

// A picture of blocktool plot or the viewer's SVG export, in pixels.
inline constexpr unsigned PLOT_SIZE_MIN = 200;
inline constexpr unsigned PLOT_SIZE_MAX = 10000;
inline constexpr unsigned PLOT_WIDTH = 1200;
inline constexpr unsigned PLOT_HEIGHT = 600;

// Data words a CSV row or a sample time; the most is a block's data words (DATA_WORDS).
inline constexpr unsigned COLUMNS_MIN = 1;
inline constexpr unsigned COLUMNS = 3;

}  // namespace limits
