// thread_ticker: one worker prints "Hello, World!" every second, another "Half Sec"
// every half second; print_mutex keeps their lines whole. main only starts and joins them.
#include "Line_output.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

pthread_mutex_t print_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// The loop of both workers. The sleep is relative and is not resumed when a signal cuts
// it short, so every period is the interval plus the time to print, drifting later. A line
// that cannot be written ends the program under print_mutex, so only one worker says so.
[[noreturn]] void tick(const timespec interval, const char* line)
{
    for (;;) {
        nanosleep(&interval, nullptr);
        pthread_mutex_lock(&print_mutex);
        print_line(line);
        pthread_mutex_unlock(&print_mutex);
    }
}

void start_thread(pthread_t* thread, void* (*body)(void*))
{
    // pthread_create returns the error number instead of setting errno.
    int error = pthread_create(thread, nullptr, body, nullptr);
    if (error != 0) {
        errno = error;
        perror("Cannot create thread");
        std::exit(1);
    }
}
} // namespace

void* print_hello_world(void* /*arg*/)
{
    tick({.tv_sec = 1, .tv_nsec = 0}, "Hello, World!");
}

void* print_half_sec(void* /*arg*/)
{
    tick({.tv_sec = 0, .tv_nsec = 500'000'000}, "Half Sec");
}

int main()
{
    // Each line leaves when it is printed, also into a pipe or a file.
    start_line_output(Line_pace::each_line);

    pthread_t hello_world_thread;
    pthread_t half_sec_thread;
    start_thread(&hello_world_thread, print_hello_world);
    start_thread(&half_sec_thread, print_half_sec);

    pthread_join(hello_world_thread, nullptr);
    pthread_join(half_sec_thread, nullptr);
    print_line("Main thread finished.");
    return 0;
}
