/*
 * Compares file identity, not names: is_standard_input asks the system which file standard input
 * and the path refer to.
 */
#include "console.h"

#include <cstdio>

#ifdef _WIN32
#include <initializer_list>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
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

bool is_standard_input(const std::string &path)
{
#ifdef _WIN32
    // Access 0 only reads the file's identity, and backup semantics lets a folder open too, so a
    // folder given as input can still be compared.
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION in{}, out{};
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin)));
    // Either query failing, as for a pipe handle, counts as a different file.
    const bool same = GetFileInformationByHandle(input, &in) && GetFileInformationByHandle(file, &out) &&
                      in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
                      in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
    CloseHandle(file);
    return same;
#else
    struct stat in{}, out{};
    // A zero inode means the system gives none, so no match is claimed.
    return fstat(fileno(stdin), &in) == 0 && stat(path.c_str(), &out) == 0 && in.st_ino != 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
}

} // namespace app
