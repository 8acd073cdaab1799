// A window named "Velmaron" among small windows that open and close all the time, as the probe
// windows of SDL and of the GL library do while a program starts. run_under_xvfb.sh must find
// the named window and type into it all the same.
// Usage: window_churn SECONDS KEYS
// Ends with 0 once KEYS keys have been pressed in the named window, 1 when SECONDS pass first,
// 2 when there is no X display.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_churn SECONDS KEYS\n");
        return 2;
    }
    const std::chrono::duration<double> limit(std::atof(argv[1]));
    int keys_left = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_churn: cannot open the X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const Window named = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, named, "Velmaron");
    XSelectInput(display, named, KeyPressMask);
    XMapWindow(display, named);

    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit && keys_left > 0) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress) --keys_left;
        }
        // A few passing windows: mapped, seen by the server, gone again.
        Window passing[4];
        for (Window& window : passing) {
            window = XCreateSimpleWindow(display, root, 0, 0, 32, 32, 0, 0, 0);
            XMapWindow(display, window);
        }
        XSync(display, False);
        for (const Window window : passing) XDestroyWindow(display, window);
        XSync(display, False);
    }
    XCloseDisplay(display);
    if (keys_left == 0) return 0;
    std::fprintf(stderr, "window_churn: %d keys did not come in %.1f s\n", keys_left,
                 limit.count());
    return 1;
}
