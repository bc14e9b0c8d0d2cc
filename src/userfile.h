// A file the user names on the command line (vek's script, the mod that
// vek-mod's -o writes), written whole by one writer: what differs between
// them is said by the rules each program passes, and the content is
// written by the caller through a descriptor.
//
// Invariants:
// - a regular file is replaced whole (files.h's `replacement`), never
//   written in place: until the rename the old one stands as it was; the
//   replaced file is let go before the rename, since Windows renames over
//   no file held open;
// - links are resolved and the file is replaced where they lead, in the
//   directory it lies in, held open; the links stay;
// - a file its owner made read-only is refused, as the game files are;
// - a leftover new file of an interrupted run is removed, one that another
//   run is still writing refused.
#pragma once

#include <functional>
#include <string_view>

namespace vek {

/// What differs between the files the user names.
struct user_file_rules {
  /// Where not empty, an edited file is kept under its name with this
  /// suffix before it is replaced; one whose bytes come out the same needs
  /// no copy.
  std::string_view backup_suffix;
  /// A file that another program renamed over the name meanwhile (an
  /// editor's save) is left as it stands, and the write fails.
  bool check_saved_meanwhile = false;
  /// A name for a descriptor the shell set up (/dev/stdout, /dev/fd/N) is
  /// written through as it stands, so its append mode and shared position
  /// hold; else the name is taken as any other.
  bool shell_descriptors = false;
  /// A device or a FIFO is written as it is, never replaced; else it is
  /// refused as no regular file.
  bool devices = false;
};

/// How writing a file the user names ended; each program says it in its
/// own words.
enum class user_file_end {
  done,
  not_opened,   ///< its directory or the file could not be opened
  not_regular,  ///< a directory, a link, or a device the rules refuse
  read_only,    ///< a regular file its owner may not replace
  busy,         ///< another run is writing its new file
  not_created,  ///< its new file (or the device) could not be made or opened
  not_written,  ///< the content, the attributes, the backup or the rename failed
};

/// Writes the whole content through the descriptor it is given: false
/// when it could not.
using content_writer = std::function<bool(int fd)>;

/// Writes the file `name` under `rules`, its content by `write`.
[[nodiscard]] user_file_end write_user_file(const char* name, const user_file_rules& rules,
                                            const content_writer& write);

}  // namespace vek
