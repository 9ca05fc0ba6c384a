/* A 32-bit Windows host: loads Veltrum.dll as a trading host would, checks
 * its export table, the stack each routine removes and the floating-point
 * control settings around every step, then prints the worked examples. */
#include <windows.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "worked_examples.h"

static int failures;

/* An exported routine before it is cast to its own type (GCC lets any
 * function pointer pass through this one without a warning). */
typedef void (*any_routine)(void);

static void fail(const char *what)
{
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
}

/* --- floating-point control ------------------------------------------- */

static uint16_t x87_control(void)
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

static void set_x87_control(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

static uint32_t mxcsr(void)
{
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
    return v;
}

static void set_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

/* Round up, 64-bit precision, every exception masked: nothing a library
 * start-up would choose, so any change shows. */
static const uint16_t host_x87 = 0x0B7F;
static const uint32_t host_mxcsr = 0x5F80;
/* Exception flags (sticky) may be raised by the arithmetic itself. */
static const uint32_t mxcsr_flags = 0x3F;

static void check_environment(const char *after)
{
    char text[160];
    if (x87_control() != host_x87) {
        snprintf(text, sizeof text, "x87 control word 0x%04x after %s", x87_control(), after);
        fail(text);
    }
    if ((mxcsr() & ~mxcsr_flags) != host_mxcsr) {
        snprintf(text, sizeof text, "MXCSR 0x%08" PRIx32 " after %s", mxcsr(), after);
        fail(text);
    }
}

/* --- stack cleanup ------------------------------------------------------ */

#if defined(__i386__)
/* Top of the x87 register stack: a routine that leaves a value behind moves it. */
static unsigned x87_top(void)
{
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return (sw >> 11) & 7u;
}

/* uint32_t stdcall_probe(void *fn, const uint32_t *args, uint32_t n, uint32_t *eax)
 * Pushes args[n-1] .. args[0], calls fn, stores its EAX and returns the bytes
 * the callee removed from the stack.  EDI keeps the stack pointer from
 * before the call: it is callee-saved in every x86 convention. */
__asm__(".text\n"
        ".globl _stdcall_probe\n"
        "_stdcall_probe:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 16(%ebp), %ecx\n"
        "  movl 12(%ebp), %esi\n"
        "1:\n"
        "  testl %ecx, %ecx\n"
        "  jz 2f\n"
        "  decl %ecx\n"
        "  pushl (%esi,%ecx,4)\n"
        "  jmp 1b\n"
        "2:\n"
        "  movl %esp, %edi\n"
        "  call *8(%ebp)\n"
        "  movl 20(%ebp), %ecx\n"
        "  movl %eax, (%ecx)\n"
        "  movl %esp, %eax\n"
        "  subl %edi, %eax\n"
        "  leal -12(%ebp), %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  ret\n");
uint32_t stdcall_probe(void *fn, const uint32_t *args, uint32_t n, uint32_t *eax);

static uint32_t address(const void *p) { return (uint32_t)(uintptr_t)p; }

static void check_removed(const char *name, any_routine fn, const uint32_t *args, uint32_t n,
                          uint32_t expected, int32_t *result)
{
    uint32_t eax = 0;
    const unsigned top = x87_top();
    const uint32_t removed = stdcall_probe((void *)fn, args, n, &eax);
    char text[160];
    if (removed != expected) {
        snprintf(text, sizeof text, "%s removed %" PRIu32 " bytes, not %" PRIu32, name, removed,
                 expected);
        fail(text);
    }
    if (x87_top() != top) {
        snprintf(text, sizeof text, "%s left the x87 stack unbalanced", name);
        fail(text);
    }
    if (result)
        *result = (int32_t)eax;
    check_environment(name);
}

static void check_stack_cleanup(const struct veltrum_api *api)
{
    double matrix[10] = {0, 50, 0, 40, 0, 20, 0, 30, 0, 30}, templ[2] = {30, 20};
    int32_t codes[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    double source[40] = {3, 1, 4, 1, 5, 9, 2, 6}, destination[40];
    const double period = 2.5;
    uint32_t period_slots[2];
    int32_t result = 0;
    memcpy(period_slots, &period, sizeof period_slots);

    const uint32_t seek[12] = {address(matrix), 5, 2, address(templ), 2, 1, address(codes),
                               address(scores), 3, 1, 0, 1};
    check_removed("SeekTemplate", (any_routine)api->seek_template, seek, 12, 48, NULL);
    if (codes[0] != 3 * 65536 + 1)
        fail("SeekTemplate through the probe found the wrong row");

    const uint32_t stoch[5] = {address(source), address(destination), 3, 3, 0xdeadbeef};
    check_removed("StochMainOnArrray", (any_routine)api->stoch_main, stoch, 5, 20, NULL);
    if (destination[1] != 0.0)
        fail("StochMainOnArrray through the probe computed the wrong value");

    const uint32_t fatl_query[4] = {address(source), address(destination), 0, 1};
    check_removed("Fatl (query)", (any_routine)api->fatl, fatl_query, 4, 16, &result);
    if (result != 12)
        fail("Fatl in query mode did not return 12");
    const uint32_t fatl[4] = {address(source), address(destination), 40, 0};
    check_removed("Fatl", (any_routine)api->fatl, fatl, 4, 16, &result);
    if (result != 28)
        fail("Fatl did not return count - 12");

    const uint32_t smooth[5] = {address(destination), 3, period_slots[0], period_slots[1], 1};
    destination[0] = 10.0, destination[1] = 0.0, destination[2] = 0.0;
    check_removed("SmoothReverseOnArray", (any_routine)api->smooth_reverse, smooth, 5, 20, NULL);
    if (destination[1] != 6.0)
        fail("SmoothReverseOnArray through the probe did not read its period");

    const uint32_t fill[9] = {address(destination), 2, 2, address(source), 0xdeadbeef, 2, 1, 2, 1};
    check_removed("DATA_fill", (any_routine)api->data_fill, fill, 9, 36, NULL);
}
#endif

/* --- export table ------------------------------------------------------- */

static any_routine resolve(HMODULE dll, const char *name, WORD ordinal)
{
    FARPROC by_name = GetProcAddress(dll, name);
    FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    char text[160];
    if (by_name == NULL || by_name != by_ordinal) {
        snprintf(text, sizeof text, "%s is not export ordinal %u", name, (unsigned)ordinal);
        fail(text);
    }
    return (any_routine)by_name;
}

static void check_not_exported(HMODULE dll, const char *name)
{
    char text[160];
    if (GetProcAddress(dll, name) != NULL) {
        snprintf(text, sizeof text, "%s resolves", name);
        fail(text);
    }
}

/* --- threads ------------------------------------------------------------ */

struct thread_view {
    uint16_t x87;
    uint32_t mxcsr;
};

static DWORD WINAPI record_thread_environment(LPVOID arg)
{
    struct thread_view *view = (struct thread_view *)arg;
    view->x87 = x87_control();
    view->mxcsr = mxcsr();
    return 0;
}

static struct thread_view run_thread(void)
{
    struct thread_view view = {0, 0};
    HANDLE thread = CreateThread(NULL, 0, record_thread_environment, &view, 0, NULL);
    if (thread == NULL) {
        fail("CreateThread");
        return view;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return view;
}

int main(void)
{
    const struct thread_view before = run_thread();

    set_x87_control(host_x87);
    set_mxcsr(host_mxcsr);

    HMODULE dll = LoadLibraryA("Veltrum.dll");
    if (dll == NULL) {
        fprintf(stderr, "FAIL: cannot load Veltrum.dll (error %lu)\n", GetLastError());
        return 1;
    }
    check_environment("LoadLibrary");

    struct veltrum_api api;
    api.seek_template = (seek_template_fn)resolve(dll, "SeekTemplate", 1);
    api.stoch_main = (stoch_main_fn)resolve(dll, "StochMainOnArrray", 2);
    api.fatl = (fatl_fn)resolve(dll, "Fatl", 3);
    api.smooth_reverse = (smooth_reverse_fn)resolve(dll, "SmoothReverseOnArray", 4);
    api.data_fill = (data_fill_fn)resolve(dll, "DATA_fill", 5);
    if (GetProcAddress(dll, MAKEINTRESOURCEA(6)) != NULL)
        fail("an export beyond ordinal 5");
    const char *hidden[] = {"_SeekTemplate@48", "SeekTemplate@48",  "_StochMainOnArrray@20",
                            "StochMainOnArrrayy", "stochmainonarrray", "Fatl@16",
                            "SmoothReverseOnArray@20", "DATA_fill@36", "DllEntryPoint",
                            "DllMain", "seek_template_reference"};
    for (size_t i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        check_not_exported(dll, hidden[i]);
    if (failures)
        return 1;

#if defined(__i386__)
    check_stack_cleanup(&api);
#endif

    /* Thread attach and detach while loaded: neither this thread's settings
     * nor those a new thread starts with may change. */
    const struct thread_view during = run_thread();
    check_environment("a thread's start and end");
    if (during.x87 != before.x87 || during.mxcsr != before.mxcsr)
        fail("a new thread starts with other floating-point settings while the DLL is loaded");

    /* The worked examples under the settings the results are specified for:
     * round to nearest, 64-bit x87 precision, everything masked.  Every call
     * must leave these as well. */
    set_x87_control(0x037F);
    set_mxcsr(0x1F80);
    print_worked_examples(stdout, &api);
    if (x87_control() != 0x037F || (mxcsr() & ~mxcsr_flags) != 0x1F80)
        fail("a worked example changed the floating-point settings");

    set_x87_control(host_x87);
    set_mxcsr(host_mxcsr);
    if (!FreeLibrary(dll))
        fail("FreeLibrary");
    check_environment("FreeLibrary");
    return failures ? 1 : 0;
}
