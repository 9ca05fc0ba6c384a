/* Preloaded under the program by threads_test.sh: counts the threads it
 * starts and makes pthread_create fail as a process limit would.
 *   VELTRUM_SHIM_COUNT  a file the count of calls is written to at exit;
 *   VELTRUM_SHIM_FAIL   "k": call k (from 1) fails with EAGAIN;
 *                       "k+": call k and every later one fail.  */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int create_fn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static unsigned long calls;
static pthread_mutex_t calls_lock = PTHREAD_MUTEX_INITIALIZER;

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    static create_fn *real;
    if (!real) real = (create_fn *)dlsym(RTLD_NEXT, "pthread_create");
    pthread_mutex_lock(&calls_lock);
    const unsigned long call = ++calls;
    pthread_mutex_unlock(&calls_lock);
    const char *fail = getenv("VELTRUM_SHIM_FAIL");
    if (fail && *fail) {
        const unsigned long k = strtoul(fail, NULL, 10);
        if (call == k || (strchr(fail, '+') && call >= k)) return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

__attribute__((destructor)) static void write_count(void)
{
    const char *path = getenv("VELTRUM_SHIM_COUNT");
    if (!path || !*path) return;
    FILE *f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%lu\n", calls);
    fclose(f);
}
