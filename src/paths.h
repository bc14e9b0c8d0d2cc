// Names of files, taken apart and put together by text alone.
//
// Invariants of this module:
// - Pure: no function asks the system anything (no system call, no
//   std::filesystem); the same text and rules always give the same answer.
// - The platform's naming rules are a parameter (`rules`), so that the
//   Windows rules are exercised on every platform, not only where they apply.
// - Results that are views point into the name given, never elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vek::paths {

/// How a platform reads a name.
struct rules {
  std::string_view separators;  // characters that end a part; the first is the one written
  bool drive_letters;           // "C:" starts a name
  bool unc;                     // "\\server\share\" starts a name
  bool ignores_case;            // names equal ignoring ASCII case designate one entry
  bool trims_dots_and_spaces;   // trailing dots and spaces of a last part are dropped
  bool device_names;            // CON, NUL, COM1... name devices in every directory
  bool descriptor_names;        // /dev/stdin, /dev/fd/N, /proc/self/fd/N name open descriptors
};

inline constexpr rules posix_rules{"/", false, false, false, false, false, true};
inline constexpr rules windows_rules{"\\/", true, true, true, true, true, false};

/// The root that starts `name`, as written ("", "/", "C:", "C:\", "\\server\share\").
[[nodiscard]] std::string_view root_of(std::string_view name, const rules& r);
/// True when `name` means the same whatever the current directory and drive are.
[[nodiscard]] bool is_absolute(std::string_view name, const rules& r);
/// The directory holding the last part: its root alone, or "." when there is none.
[[nodiscard]] std::string directory_of(std::string_view name, const rules& r);
/// What follows the root and the last separator; empty when the name ends there.
[[nodiscard]] std::string_view last_part_of(std::string_view name, const rules& r);
/// True for a non-empty name whose last part is empty: it can designate only a directory.
[[nodiscard]] bool ends_in_separator(std::string_view name, const rules& r);
/// `part` inside `dir`, with exactly one separator between them where one belongs.
[[nodiscard]] std::string joined(std::string_view dir, std::string_view part, const rules& r);
/// The parts after the root, in order; empty parts and "." left out, ".." kept.
[[nodiscard]] std::vector<std::string> parts_of(std::string_view name, const rules& r);
/// True when both texts are equal ignoring case of ASCII letters (other bytes exactly).
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b);
/// The name that a last part gives its directory entry; "." and ".." as they are.
[[nodiscard]] std::string_view entry_name(std::string_view last, const rules& r);
/// True when `name` can designate no file by its text alone: its last part
/// is empty (the name ends in a separator, or is empty), is "." or "..", or
/// is left empty by `entry_name` ("..." or " " where trailing dots and
/// spaces are dropped).
[[nodiscard]] bool names_no_file(std::string_view name, const rules& r);
/// The longest name of one directory entry on the systems vek runs on.
inline constexpr std::size_t max_entry_name = 255;
/// `name` with `suffix` (".bak") after its last part's entry name, so that
/// a name and every spelling of it give one name ("t.txt." gives
/// "t.txt.bak" where trailing dots are dropped). A last part too long for
/// `max_entry_name` is shortened and given a checksum of the whole, so that
/// it names neither another file nor itself.
[[nodiscard]] std::string with_suffix(std::string_view name, std::string_view suffix, const rules& r);
/// True when both last parts name one entry of a directory.
[[nodiscard]] bool same_entry(std::string_view a, std::string_view b, const rules& r);
/// True when the last part names a device in every directory, whatever its extension.
[[nodiscard]] bool is_device_name(std::string_view last, const rules& r);
/// The descriptor that `name` stands for by its text alone (whether open or not), else -1.
[[nodiscard]] int descriptor_named(std::string_view name, const rules& r);

}  // namespace vek::paths

// `native_rules`, the rules of the platform built for, known while compiling:
// the build puts that platform's directory (src/posix or src/windows) on the
// include path, as it picks that platform's file layer.
#include "native_rules.h"
