// The program's standard streams give the same bytes on every system.
#ifndef VELTRUM_APP_CONSOLE_H
#define VELTRUM_APP_CONSOLE_H

#include <string>

namespace app {

// On Windows: standard input, output and error in binary mode (text mode would
// write CR LF for every LF and end input at a Ctrl-Z), and a console that
// shows the UTF-8 the program writes.  Nothing elsewhere.
void prepare_streams();

// Whether `path` names the file standard input reads: the same device and
// inode, or on Windows the same volume and file index (false for a pipe, a
// terminal, or a system that gives neither).
bool is_standard_input(const std::string &path);

} // namespace app

#endif
