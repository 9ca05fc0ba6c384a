/* Loads a package's DLLs the way Python's ctypes does on Windows (a full
 * path, LoadLibraryExW with the DLL's own folder searched for what it
 * imports) and finds each named routine.
 * Usage: load_like_ctypes FOLDER DLL:ROUTINE,ROUTINE... ...
 * Exit status 0 when every DLL loads and has every routine. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv)
{
    int failures = 0;
    for (int i = 2; i < argc; i++) {
        char spec[1024], path[MAX_PATH];
        wchar_t wide[MAX_PATH];
        snprintf(spec, sizeof spec, "%s", argv[i]);
        char *routines = strchr(spec, ':');
        if (routines) *routines++ = '\0';
        snprintf(path, sizeof path, "%s\\%s", argv[1], spec);
        MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH);
        HMODULE dll = LoadLibraryExW(wide, NULL,
                                     LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
        if (!dll) {
            printf("%s: does not load (error %lu)\n", path, GetLastError());
            failures++;
            continue;
        }
        for (char *name = routines ? strtok(routines, ",") : NULL; name; name = strtok(NULL, ",")) {
            if (!GetProcAddress(dll, name)) {
                printf("%s: no routine %s\n", path, name);
                failures++;
            }
        }
        printf("%s: loaded\n", path);
    }
    return failures != 0;
}
