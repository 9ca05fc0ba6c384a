// Reading one price column (and its dates) from a CSV file.
#ifndef VELTRUM_TOOL_CSV_H
#define VELTRUM_TOOL_CSV_H

#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// Bad input: the message names the file, the line and the problem.  The
// command prints it on one line and exits with status 2.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A series as the library takes it: element 0 is the newest value.
struct series {
    std::string file;                // name for messages ("<stdin>" for "-")
    std::string column;              // the value column read
    bool has_dates = false;
    std::vector<std::string> dates;  // YYYY-MM-DD, newest first (when has_dates)
    std::vector<double> values;      // newest first
    long last_line = 0;              // line number of the last data row
    bool file_newest_first = false;  // the file's own order, kept on output
};

struct read_options {
    std::string column;              // empty: Price, Close, or the only value column
    bool need_dates = false;         // a Date column is required
    bool allow_nonfinite = false;    // nan / inf accepted (output of another command)
};

// Reads `path` ("-" for standard input).  Throws input_error.
series read_series(const std::string &path, const read_options &options);

} // namespace tool

#endif
