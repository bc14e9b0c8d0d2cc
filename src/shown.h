// Text from outside the program (a mod's, a script's, a game file's, a
// file name) as a message shows it. Such text is hostile: a control byte
// sent to a terminal may retitle its window or clear it, and a line end
// would make one message look like two.
//
// Invariants:
// - what is shown holds no byte below 0x20 and no 0x7F: one message is one
//   line, whatever the text;
// - two different texts are shown differently: each control byte becomes
//   \xNN (two lower-case hex digits) and each backslash \\, so a text that
//   holds "\x07" itself is told apart from one that holds the byte 07;
// - every other byte, those above 0x7F included, is shown as it is.
#pragma once

#include <string>
#include <string_view>

namespace vek {

/// `text` as a message shows it.
[[nodiscard]] std::string shown(std::string_view text);

}  // namespace vek
