// Force-included into GoogleTest and the tests on mingw's win32 thread model,
// which has no std::mutex: GoogleTest's one use of it, the Notification of
// its own thread tests, is supplied here on a Win32 event instead.
#ifndef VELTRUM_MINGW_GTEST_NOTIFICATION_H
#define VELTRUM_MINGW_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

} // namespace internal
} // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1
#endif

#endif
