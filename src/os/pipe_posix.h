// A pipe whose two ends are closed on exec, for the POSIX sources of the operating-system layer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// pipe2() is in Linux and the BSDs, not in macOS.
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) ||   \
    defined(__DragonFly__)
#define VELMARON_OS_HAVE_PIPE2 1
#endif

namespace os {

// Both ends in fds[0] (read) and fds[1] (write); false with errno set when the system gives none.
inline bool ClosedOnExecPipe(int* fds) {
#if defined(VELMARON_OS_HAVE_PIPE2)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    // A child started between the two calls by another thread could inherit the ends; the
    // only children here are spawned with every other descriptor closed (process_posix.cpp).
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

} // namespace os
