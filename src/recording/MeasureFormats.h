// The measurements' answers as text: the same JSON from the command line, the viewer and the
// Python package, and the tables and CSV of the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Crossings.h"
#include "Spectrum.h"
#include "Statistics.h"

// The answer of stats: one JSON object (newline included), the same from every interface:
// {"file":..,"first":..,"last":..,"columns":..,"series":[{"name":"v0","n":..,"min":..,...},..]}.
std::string statsJson(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series);
// The same as a table for people.
std::string statsText(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series);
// A double as JSON: the shortest text that reads back as the same value.
std::string jsonDouble(double v);

// The answer of /api/spectrum (newline included), and of the Python package.
std::string spectrumJson(const Spectrum& s);
// `blocktool spectrum`'s CSV: "freq_hz,magnitude" and a row a frequency.
std::string spectrumCsv(const Spectrum& s);

// The crossing as /api/find answers it: {"block":..,"word":..,"time_us":..,"value":..} (unix
// microseconds), or null.
std::string crossingJson(const std::optional<Crossing>& c, std::int64_t unixUs);
