// Inside the POSIX side of the platform layer: what its two files share.
#pragma once

#include <cstdint>
#include <string>

// Writes all `size` bytes at the file's position, looping over partial writes; the errno
// of a failure stays.
bool writeFully(int fd, const uint8_t* data, uint64_t size);

// Six letters or digits that differ from run to run and call to call, for a name that no
// other program has taken (the creation is exclusive; a taken one is simply retried).
std::string randomLetters();

// Writes the line a stop signal leaves on standard error (platformAnnounceStops), if one
// was set, then ends the process by `signal`, as it would have ended without a handler:
// the shell shows the status of that signal. For signal handlers.
void announceAndEnd(int signal);
