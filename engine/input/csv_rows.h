// The rows of a CSV file as read so far, the joining of stretches read
// apart, and the reading of a file a window at a time (internal to the
// engine's reader; its tests check the joints and the windows).
#ifndef VELTRUM_ENGINE_CSV_ROWS_H
#define VELTRUM_ENGINE_CSV_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "veltrum/engine.h"

namespace veltrum::detail {

// Rows read in one piece.
struct rows_chunk {
    std::vector<double> values;
    // Seconds, compared as moments whatever their form: in UTC where the
    // rows carry a zone, until the series puts them on one clock.
    std::vector<std::int64_t> times;
};

// The rows read so far, in file order: the pieces as read, never copied
// into one until the series is made.
struct rows_read {
    std::vector<rows_chunk> chunks;
    std::size_t count = 0;           // rows in them
    bool timed = false;              // a row with a timestamp read
    std::int64_t first_time = 0;     // the first and the last of them (when timed)
    std::int64_t last_time = 0;
    std::string zone;                // the zone suffix of the first row ("": none on any)
    int first_offset = 0;            // the first and the last row's zone, seconds east of UTC
    int last_offset = 0;
    bool offsets_differ = false;     // two rows' zones differ (at a change of daylight saving)
    int form = 0;                    // how every timestamp is written (detail_needed)
    int order = 0;                   // +1 ascending timestamps, -1 descending, 0 not known yet
    long last_line = 0;              // line number of the last data row
};

// Stretches read apart, the first lines numbered first_lines[p], appended
// to `all` as reading them after it would append them (and emptied); false,
// with nothing appended, where that reading could differ: a zone suffix on
// one side only, a step between rows that goes the other way or nowhere,
// where stretches meet.
bool join_rows(std::vector<rows_read> &parts, const std::vector<long> &first_lines, rows_read &all);

// Reads the file at `path`, named `name` in messages: a regular file
// `window` bytes at a time (more for a longer line) where the system reads
// by position, anything else as a stream.
series read_file(const std::string &path, const std::string &name, const read_options &options,
                 std::size_t window);

} // namespace veltrum::detail

#endif
