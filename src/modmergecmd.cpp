#include "modmergecmd.h"

#include <span>
#include <string_view>

#include "catalogue.h"
#include "edition.h"
#include "modcombine.h"
#include "modfile.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

/// "FILE:LINE" of a line among `mods`.
std::string where(std::span<const mod> mods, const mod_place& p) {
  return shown(mods[p.mod].file) + ':' + std::to_string(p.line);
}

/// The lines that line `i` of the combined mod is made of, "FILE:LINE"
/// each, joined by " then ".
std::string origins_text(const combined_mods& c, std::size_t i, std::span<const mod> mods) {
  std::string text;
  for (const mod_place& p : c.origins(i)) text += (text.empty() ? "" : " then ") + where(mods, p);
  return text;
}

/// The combined mod as text: the header as diff writes it (with the lines
/// of `about`), a section per
/// table, and before each line of a conflict a comment that says where it
/// comes from.
std::string merged_text(const combined_mods& c, std::span<const mod> mods, const mod_about& about) {
  std::vector<bool> in_conflict(c.combined.changes.size());
  for (const combine_conflict& k : c.conflicts) in_conflict[k.earlier] = in_conflict[k.later] = true;
  std::string text(mod_writer(c.combined.made_from, 0, about).finish().view());
  int table = -1;
  for (std::size_t i = 0; i < c.combined.changes.size(); ++i) {
    const change& line = c.combined.changes[i];
    if (line.field.table != table) {
      table = line.field.table;
      text.append("\n[").append(directive[at(line.field.table)]).append("]\n");
    }
    if (in_conflict[i]) text.append("/ conflict: ").append(origins_text(c, i, mods)).append("\n");
    text.append(change_line(c.combined, line)).append("\n");
  }
  return text;
}

/// A value of line `l` of mod `m` as a mod writes it, then shown.
std::string value_text(const mod& m, const change& l, bool new_one) {
  const std::string_view name = !l.is_name() ? std::string_view() : new_one ? m.new_name(l) : m.old_name(l);
  return shown(field_value_text(l.field, new_one ? l.new_value : l.old_value, name));
}

/// The message of conflict `k`: the later line, what it expects and sets,
/// and the earlier line that set the field otherwise.
std::string conflict_message(const combined_mods& c, const combine_conflict& k, std::span<const mod> mods) {
  const mod& m = c.combined;
  const change& later = m.changes[k.later];
  const change& earlier = m.changes[k.earlier];
  return origins_text(c, k.later, mods) + ": " + field_text(later.field) + ": expects " +
         value_text(m, later, false) + " and sets " + value_text(m, later, true) + ", but " +
         origins_text(c, k.earlier, mods) + " sets " + value_text(m, earlier, true);
}

/// Reads every mod, judged on their own bytes (no game is read), into
/// `mods`: their errors, and that of mods of different editions.
std::vector<std::string> read_mods(const merge_options& o, std::vector<mod>& mods) {
  std::vector<std::string> errors;
  const mod_checks checks;
  const mod* first = nullptr;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (!read_mod_file(o.mods[i], checks, mods[i], errors)) continue;
    if (first == nullptr) {
      first = &mods[i];
    } else if (mods[i].made_from != first->made_from) {
      errors.push_back(shown(o.mods[i]) + ":2: the mod is for edition " + to_string(mods[i].made_from) +
                       ", " + shown(first->file) + " for edition " + to_string(first->made_from) +
                       ": only mods of one edition merge");
    }
  }
  return errors;
}

}  // namespace

int merge(const console& io, const merge_options& o) {
  std::vector<mod> mods(o.mods.size());
  const std::vector<std::string> errors = read_mods(o, mods);
  for (const std::string& e : errors) io.err << e << '\n';
  if (!errors.empty()) return io.fail("nothing written");
  const combined_mods combined = combine_mods(mods);
  for (const combine_conflict& k : combined.conflicts) io.err << conflict_message(combined, k, mods) << '\n';
  io.err << std::flush;
  const std::string text = merged_text(combined, mods, o.about);
  const int status = combined.conflicts.empty() ? ok : differ;
  if (!o.out_file.empty()) {
    if (const int rc = write_out_file(io, o.out_file, text); rc != ok) return rc;
  } else {
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (const int rc = output_done(io, status); rc != status) return rc;
  }
  if (status == differ) {
    const std::size_t n = combined.conflicts.size();
    io.err << "vek-mod: " << n << (n == 1 ? " conflict" : " conflicts")
           << ": both lines of each are in the merged mod; delete one of each before it applies\n"
           << std::flush;
  }
  return status;
}

}  // namespace vek::mod_tool
