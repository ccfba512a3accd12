// Removing a file that is being written when the user or the system ends the process, so that an
// interrupt leaves nothing half-written behind. Self-contained: it needs nothing else of the
// command.
#ifndef PFHTOOL_PLATFORM_GUARD_H
#define PFHTOOL_PLATFORM_GUARD_H

// From now until platform_release_temporary(), a SIGINT, SIGTERM, SIGHUP or SIGPIPE (Ctrl+C or
// Ctrl+Break on Windows) removes the file `path` and then ends the process as that signal would
// have without it, so that a calling shell sees how the program ended. A signal that the process
// was started ignoring stays ignored. `path` is copied; one file is guarded at a time. False, with
// errno ENAMETOOLONG, when `path` is longer than the guard can hold; nothing is guarded then.
bool platform_guard_temporary(const char* path);

// The guarded file is gone or has its final name: a signal now ends the process as usual.
void platform_release_temporary();

// Holds back the signals above until platform_allow_signals(), so that creating a file and
// guarding it, or publishing it and releasing it, happen with no signal in between. Not nested.
void platform_hold_signals();
void platform_allow_signals();

#endif  // PFHTOOL_PLATFORM_GUARD_H
