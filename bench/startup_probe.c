/* Start-up probe: starts a program and reports how long after exec a window
 * with a given title is mapped (viewable) on the X server.
 *
 *   startup_probe TITLE PROGRAM [ARGUMENTS...]
 *
 * Prints "<milliseconds> <pid> <CPU milliseconds>" on standard output as soon
 * as the window is viewable (the last is the CPU time the program used so far), then waits for the program to end (the caller ends it) and exits
 * with 0; exits with 2 if the program ends or 30 s pass first.
 *
 * It listens for structure and property changes on the root window (a window
 * manager maps its frame and updates its client list when it manages a window)
 * and looks again at least every 2 ms, so the figure is late by 2 ms at most. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* CPU time the process has used so far, all its threads (ended ones included). */
static double ProcessCpuMs(pid_t pid)
{
    clockid_t clock;
    struct timespec used;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

static int IgnoreXError(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;  /* windows come and go while the tree is walked */
}

/* Whether a viewable window titled `title` lies at or below `window`. */
static int FindViewable(Display* display, Window window, const char* title, int depth)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        const int match = strcmp(name, title) == 0;
        XFree(name);
        if (match)
            return 1;
    }
    if (depth >= 4)
        return 0;
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = FindViewable(display, children[i], title, depth + 1);
        if (children)
            XFree(children);
    }
    return found;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s TITLE PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    const char* title = argv[1];
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "startup_probe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
    XSync(display, False);

    const double start_ms = NowMs();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        /* The probe's own output is its report; the program's goes elsewhere. */
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    if (child < 0)
        return 1;

    struct pollfd x = {ConnectionNumber(display), POLLIN, 0};
    int status = 0;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (FindViewable(display, root, title, 0))
            break;
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "startup_probe: %s ended before its window appeared\n", argv[2]);
            return 2;
        }
        if (NowMs() - start_ms > 30000) {
            kill(child, SIGTERM);
            fprintf(stderr, "startup_probe: no window \"%s\" within 30 s\n", title);
            return 2;
        }
        poll(&x, 1, 2);
    }
    const double elapsed_ms = NowMs() - start_ms;
    printf("%.2f %d %.2f\n", elapsed_ms, (int)child, ProcessCpuMs(child));
    fflush(stdout);
    XCloseDisplay(display);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
