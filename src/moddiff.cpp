#include "moddiff.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "edition.h"
#include "gamedir.h"
#include "input.h"
#include "modfile.h"
#include "script.h"
#include "shown.h"
#include "statediff.h"

namespace vek::mod_tool {

namespace {

/// How many fields and names changed in each table.
struct change_counts {
  std::array<std::array<std::size_t, 2>, rec_t_cnt> n{};
  std::size_t all = 0;
  void add_value(const field_id& f, dword, dword) { count(f, 0); }
  void add_name(const field_id& f, std::string_view, std::string_view) { count(f, 1); }
  void count(const field_id& f, std::size_t of_names) {
    ++n[at(f.table)][of_names];
    ++all;
  }
};

/// Whether `changed` is `held` with every CR dropped, as a translation's
/// read of the script drops them.
bool only_crs_dropped(std::string_view held, std::string_view changed) {
  std::size_t j = 0;
  for (const char ch : held) {
    if (ch == '\r') continue;
    if (j == changed.size() || changed[j] != ch) return false;
    ++j;
  }
  return j == changed.size();
}

/// The changes a mod can carry, handed on to `out`. A name that would not
/// read back (name_reads_back) is left out when the CR bytes that a
/// translation dropped are all its change, and refused otherwise: the
/// first such field is kept.
template <typename Changes>
struct carried_changes {
  Changes& out;
  std::vector<field_id> left_out;
  std::optional<field_id> refused;
  void add_value(const field_id& f, dword old_value, dword new_value) {
    out.add_value(f, old_value, new_value);
  }
  // The writer's line of a name, inline here: a diff writes one for each
  // name it finds changed.
  [[gnu::flatten]] void add_name(const field_id& f, std::string_view old_name, std::string_view new_name) {
    if (name_reads_back(old_name) && name_reads_back(new_name)) {
      out.add_name(f, old_name, new_name);
    } else if (only_crs_dropped(old_name, new_name)) {
      left_out.push_back(f);
    } else if (!refused) {
      refused = f;
    }
  }
};

/// The changes from `a` to `b` that a mod can carry, into `out`: 0, or the
/// status of the refusal of a name it cannot carry, its message given. The
/// names left out are said.
template <typename Changes>
int carried_between(const console& io, const game_state& a, const game_state& b, Changes& out) {
  carried_changes<Changes> carried{out, {}, {}};
  changes_between(a, b, carried);
  if (carried.refused) {
    return io.fail(field_text(*carried.refused) +
                   ": the name holds CR LF, which a mod cannot carry: nothing written");
  }
  for (const field_id& f : carried.left_out) {
    io.err
        << "vek-mod: " << field_text(f)
        << ": left out: its only change is CR bytes that a translation dropped, which a mod cannot carry\n";
  }
  io.err << std::flush;
  return ok;
}

std::string stat_text(const change_counts& counts) {
  std::string text;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto& n = counts.n[at(t)];
    if (n[0] + n[1] == 0) continue;
    text += std::string(directive[at(t)]) + ": " + std::to_string(n[0]) + " fields, " + std::to_string(n[1]) +
            " names\n";
  }
  return text;
}

/// The script `name` read over the base game (already read as current)
/// into `out`.
int read_script(const console& io, const std::string& name, const game_read& base, game_state& out) {
  script_source src;
  const int fd = open_script(name.c_str(), src);
  if (fd < 0) return io.fail(shown(name) + ": could not be opened");
  input txt(fd);
  game_tables tables;
  parse_result read{txt.bad() ? e_open_script : check_version(txt), 0};
  if (read.rc == no_error) read = parse_tables(txt, tables, base.now.get());
  const err_c rc = read.rc;
  if (txt.read_failed()) return io.fail(shown(name) + ": could not be read");
  if (rc == e_version)
    return io.fail(shown(name) + ": no script: its first line lacks " + std::string(ver_info));
  if (const auto text = result_text(rc); rc != no_error && text) {
    return io.fail(shown(name) + ':' + std::to_string(static_cast<unsigned long long>(read.line) + 1) + ": " +
                   std::string(*text));
  }
  add_builtin_names(tables);
  if (check_gamever_room(measure_gamever(base.gamever.view()), tables) != no_error)
    return io.fail(shown(name) + ": the version string is too long for the base game's room");
  out = take_state(tables);
  return ok;
}

}  // namespace

int diff(const console& io, const diff_options& o) {
  // Here, the kept originals would be both the game and, as their own
  // vek-originals, the base.
  if (o.next == "." && in_kept_originals()) return io.fail(e_in_kept_originals);
  // The base: a directory with both game files, never the one written.
  kept_originals kept;
  folder given_dir;
  const folder* base_dir = &given_dir;
  if (!o.base_given) {
    // The kept originals, judged as apply, restore and a translation judge
    // them: a folder another user planted would set the mod's OLD values.
    switch (kept.open_folder()) {
      case kept_originals::state::none:
        return io.fail("there is no vek-originals here: no translation or apply has kept the game files yet");
      case kept_originals::state::held: break;
      default: return io.fail(kept_refused);
    }
    base_dir = &kept.dir;
  } else if (!given_dir.open_path(o.base)) {
    return io.fail(shown(o.base) + ": not a directory that can be opened");
  }
  game_files base_files;
  if (const err_c rc = open_game_in(*base_dir, base_files); rc != no_error)
    return io.fail(shown(o.base) + ": " + game_dir_problem(rc, base_files));
  // A script is read over the base as what a translation compares with;
  // a game directory needs no such view of it.
  const bool next_is_dir = kind_of(o.next.c_str()) == file_kind::directory;
  game_read base;
  if (read_game(base_files, base, !next_is_dir) != no_error)
    return io.fail(shown(o.base) + ": the game files could not be read");
  game_state next;
  if (next_is_dir) {
    game_files next_files;
    run_lock lock;
    err_c rc = no_error;
    folder next_dir;
    if (o.next == ".") {
      bool locked = false;
      rc = open_game_dir(next_files, lock, false, locked);
    } else {
      rc = next_dir.open_path(o.next) ? open_game_in(next_dir, next_files) : e_open_exe;
    }
    if (rc != no_error) return io.fail(shown(o.next) + ": " + game_dir_problem(rc, next_files));
    game_read read;
    if (read_game(next_files, read, false) != no_error)
      return io.fail(shown(o.next) + ": the game files could not be read");
    if (!o.any_edition && !same_edition(base.exe.bytes(), read.exe.bytes())) {
      return io.fail(shown(o.base) + " is of edition " + edition_text(base.exe.bytes()) + ", " +
                     shown(o.next) + " of edition " + edition_text(read.exe.bytes()) +
                     " (--any-edition compares them all the same)");
    }
    next = std::move(read.tables);
  } else {
    if (const int rc = read_script(io, o.next, base, next); rc != ok) return rc;
  }
  // The mod is written as the changes are found, and out from there.
  bool changed = false;
  std::string stat;
  text_bytes mod_bytes;
  if (o.stat) {
    change_counts counts;
    if (const int rc = carried_between(io, base.tables, next, counts); rc != ok) return rc;
    changed = counts.all != 0;
    stat = stat_text(counts);
  } else {
    // Each field changes at most once: room for them all from the start.
    mod_writer out(edition_of(base.exe.bytes()), field_count(), o.about);
    out.name_records([&base](rec_t t, int n) { return base.tables.name(t, n); });
    if (const int rc = carried_between(io, base.tables, next, out); rc != ok) return rc;
    changed = out.lines() != 0;
    mod_bytes = std::move(out).finish();
  }
  const std::string_view text = o.stat ? std::string_view(stat) : mod_bytes.view();
  if (!o.out_file.empty()) {
    if (const int rc = write_out_file(io, o.out_file, text); rc != ok) return rc;
  } else {
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return output_done(io, changed ? differ : ok);
  }
  return changed ? differ : ok;
}

}  // namespace vek::mod_tool
