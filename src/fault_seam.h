// The fault seam, for tests only: every request of the file layer (os.h)
// counts as one operation, and the N-th one fails as if the system had
// refused it, or ends the process there. The first call of `arm`,
// `set_quirks` or `set_hook` puts the seam between the library and the
// system; until then every request goes straight to the system. No program
// includes this header, so in them nothing (no option, no variable of the
// environment, no file) can arm it: the seam is not even linked in.
#pragma once

namespace vek::fault_seam {

/// Ways in which a system that works differs from the usual one; the
/// defaults are the usual one.
struct quirks {
  bool copy_unsupported = false;        // the in-kernel copy is refused
  bool copy_stops_early = false;        // the in-kernel copy returns 0 at once
  bool full_flush_unsupported = false;  // the strongest flush is refused
  bool lock_unsupported = false;        // every lock is refused
  bool directory_unwritable = false;    // the user may not write the directory
};

/// Restarts the count; operation `n` (1-based) fails, none when n is 0.
/// With `crash`, the process ends at once instead, before operation `n`,
/// with status `crash_status` and no clean-up, as a kill would end it.
void arm(int n, bool crash = false);
inline constexpr int crash_status = 86;
/// Operations counted since the last `arm`.
int operations();
/// Sets the quirks until the next call; `arm` leaves them.
void set_quirks(const quirks& q);
/// Called with the request's name ("open", "rename", "fsync"...) and its
/// descriptor or -1, before every request; none when null.
using hook = void (*)(const char* request, int fd);
void set_hook(hook h);

}  // namespace vek::fault_seam
