#include "console.h"

#ifdef _WIN32
#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace app {

void prepare_streams()
{
#ifdef _WIN32
    for (std::FILE *stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
    // Only a console has a code page to set; a pipe or file takes the bytes.
    SetConsoleOutputCP(CP_UTF8);
#endif
}

} // namespace app
