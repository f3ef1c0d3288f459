// SPDX-License-Identifier: MIT
// The run as an SVG chart, one panel per device: temperature over time, the
// three limits (solid) and their clearing thresholds T + H (dashed), spans
// where each alarm was on shaded and drawn in its own lane below, and below
// those a lane "no reading" with one tick for each poll that brought none.
// Every reading is drawn: a line through consecutive ones, a dot for one
// that stands alone.
#pragma once

#include <string>
#include <vector>

#include "tools/host_sim/host.h"

namespace host_sim {

std::string Chart(const std::vector<Sample>& samples, const Options& o);

}  // namespace host_sim
