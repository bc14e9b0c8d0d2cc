#include "modconflict.h"

#include <string_view>

#include "shown.h"

namespace vek {

namespace {

/// "FILE:LINE" of a line among `mods`.
std::string where(std::span<const mod> mods, const mod_place& p) {
  return shown(mods[p.mod].file) + ':' + std::to_string(p.line);
}

/// A value of field `f` as a mod writes it, a name quoted, then shown.
std::string text_of(const field_id& f, const field_value& v) {
  return shown(field_value_text(f, v.value, v.name));
}

/// What a conflict settled says, by its kind.
constexpr std::string_view settled_text(conflict::with kind) {
  return kind == conflict::with::game ? "; settled: the mod wins over the game"
                                      : "; settled: the later mod wins";
}

}  // namespace

std::string conflict_text(const conflict& k, std::span<const mod> mods) {
  const field_id& f = k.field;
  std::string text = where(mods, k.at) + ": " + field_text(f) + ": the game holds " + text_of(f, k.game) +
                     ", the mod expects " + text_of(f, k.old_value) + " and would set " +
                     text_of(f, k.new_value);
  if (k.kind == conflict::with::earlier_mod) {
    text += ", but " + where(mods, k.earlier) + " sets " + text_of(f, k.earlier_value);
  }
  if (k.settled) text += settled_text(k.kind);
  return text;
}

}  // namespace vek
