// What the analogs command prints and draws: each analog with its dates and
// the price change over the days that followed it.
#ifndef VELTRUM_TOOL_REPORT_H
#define VELTRUM_TOOL_REPORT_H

#include <string>
#include <vector>

#include "analogs.h"
#include "csv.h"

namespace tool {

struct analog_view {
    analog match;
    std::string start_date, end_date; // oldest and newest day of the window
    double entry, exit;               // price on the end date and H days later
    double change_percent;            // (exit - entry) / |entry| * 100
};

std::vector<analog_view> describe(const series &prices, const std::vector<analog> &found,
                                  const search_settings &s);

// Median, least and greatest of the forward changes (empty input: NaN).
struct change_summary {
    double median, low, high;
    int rising;
};
change_summary summarize(const std::vector<analog_view> &views);

// Writes the SVG chart; throws input_error when the file cannot be written.
void write_chart(const std::string &path, const series &prices, const search_settings &s,
                 const period_pairs &pairs, const std::vector<analog_view> &views);

} // namespace tool

#endif
