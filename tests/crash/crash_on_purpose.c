/* Ends in an unhandled fault, on purpose: the test runner must see a crash as
   a failure, promptly.  Under wine a crash would start wine's debugger, which
   can hang or leave the program's status at success. */
#ifdef _WIN32
#include <windows.h>

int main(void)
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
    return 0;
}
#else
#include <signal.h>

int main(void)
{
    raise(SIGSEGV);
    return 0;
}
#endif
