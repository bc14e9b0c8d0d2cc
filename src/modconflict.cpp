#include "modconflict.h"

#include <bit>
#include <string_view>
#include <vector>

#include "columns.h"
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

/// The bits `bits` of a bit row of `width` bits, numbered from 1 at its
/// left as the script writes the row: from the left too.
std::vector<int> positions_of(dword bits, int width) {
  std::vector<int> at;
  for (int b = width - 1; b >= 0; --b) {
    if ((bits >> b & 1U) != 0) at.push_back(width - b);
  }
  return at;
}

/// " bit 3", " bits 3 and 16", " bits 3, 5 and 16".
std::string bits_named(const std::vector<int>& at) {
  std::string text = at.size() == 1 ? " bit " : " bits ";
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i != 0) text += i + 1 == at.size() ? " and " : ", ";
    text += std::to_string(at[i]);
  }
  return text;
}

/// The bits of a bit row's value `v` at `at`, in that order.
std::string bits_of(dword v, const std::vector<int>& at, int width) {
  std::string text;
  for (const int p : at) text += (v >> (width - p) & 1U) != 0 ? '1' : '0';
  return text;
}

/// How a conflict names its field and shows its values: a bit row's by
/// the bits in conflict alone, which a whole row of 16 would hide.
struct conflict_field {
  const field_id& f;
  std::vector<int> bits;  // the bits in conflict, numbered; none but for a bit row
  int width = 0;
  conflict_field(const conflict& k) : f(k.field) {
    if (k.bits == 0) return;
    width = 8 * column_of(f.table, f.column).size;
    bits = positions_of(k.bits, width);
  }
  /// "TABLE RECORD "NAME" COLUMN", the record's name where the game has
  /// one and the field is not that name; a bit row's bits after it.
  std::string named(const std::string& record_name) const {
    std::string text = std::string(directive[at(f.table)]) + ' ' + record_text(f.table, f.record);
    if (f.column != 0 && !record_name.empty()) {
      std::string quoted;
      append_quoted(quoted, record_name);
      text += ' ' + shown(quoted);
    }
    text += ' ' + (f.column == 0 ? std::string("name") : std::to_string(f.column));
    if (!bits.empty()) text += bits_named(bits);
    return text;
  }
  std::string value(const field_value& v) const {
    return bits.empty() ? text_of(f, v) : bits_of(v.value, bits, width);
  }
};

/// What a conflict settled says, by its kind.
constexpr std::string_view settled_text(conflict::with kind) {
  return kind == conflict::with::game ? "; settled: the mod wins over the game"
                                      : "; settled: the later mod wins";
}

}  // namespace

std::string conflict_text(const conflict& k, std::span<const mod> mods) {
  const conflict_field f(k);
  std::string text = where(mods, k.at) + ": " + f.named(k.record_name) + ": the game holds " +
                     f.value(k.game) + ", the mod expects " + f.value(k.old_value) + " and would set " +
                     f.value(k.new_value);
  if (k.kind == conflict::with::earlier_mod) {
    text += ", but " + where(mods, k.earlier) + " sets " + f.value(k.earlier_value);
  }
  if (k.settled) text += settled_text(k.kind);
  return text;
}

}  // namespace vek
