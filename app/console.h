// The program's standard streams give the same bytes on every system.
#ifndef VELTRUM_APP_CONSOLE_H
#define VELTRUM_APP_CONSOLE_H

namespace app {

// On Windows: standard input, output and error in binary mode (text mode would
// write CR LF for every LF and end input at a Ctrl-Z), and a console that
// shows the UTF-8 the program writes.  Nothing elsewhere.
void prepare_streams();

} // namespace app

#endif
