#include "script.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "filecopy.h"
#include "gamedir.h"
#include "gamefiles.h"
#include "table.h"

namespace vek {

err_c check_version(input& txt) {
  std::array<char, 1000> first{};
  txt.get(first.data(), first.size(), '\n');
  return std::strstr(first.data(), ver_info) == nullptr ? e_version : no_error;
}

// Kept out of the run that calls it: inlined there, the parse's inner loop
// shares registers with the whole run and costs about a tenth more.
[[gnu::noinline]] err_c parse_tables(input& txt) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    if (const err_c rc = Table(t).load(txt); rc != no_error) return rc;
  }
  return no_error;
}

// Kept out of the run for the same reason as the parse.
[[gnu::noinline]] void write_script(output& txt) {
  txt.put_text(ver_info);
  txt.put_text("\n");
  txt.put_text(ver_warning);
  for (rec_t t = 0; t < rec_t_cnt; ++t) Table(t).store(txt);
}

err_c store_script(const char* txt_fname) {
  // A descriptor that the shell set up (/dev/stdout, /dev/fd/N) is written
  // through as it stands, so its append mode and shared position hold.
  if (const int fd = named_descriptor(txt_fname); fd >= 0) return write_script_to(fd);
  // A script reached through links is replaced where they lead, also when
  // nothing is there yet: the links stay. Everything is then done in the
  // directory it lies in, held open.
  const std::string path = resolve_links(txt_fname);
  const std::string name(last_part_of(path));
  folder dir;
  held_file old;
  if (path.empty() || !dir.open_path(directory_of(path)) || !old.open_in(dir, name, false))
    return e_open_script;
  switch (old.info().kind) {
    case file_kind::directory:
    case file_kind::link: return e_open_script;
    case file_kind::other: return write_device(dir, name, old);
    case file_kind::missing: break;
    case file_kind::regular:
      // A script the player made read-only is protected, as the game files.
      if (!old.info().writable) return e_open_script;
      break;
  }
  replacement script(name, dir);
  if (!script.remove_leftover()) return e_busy;
  if (!script.create()) return e_open_script;
  if (old.exists() && !script.attributes_from(old.fd())) return e_write_script;
  if (const err_c rc = write_script_to(script.fd()); rc != no_error) return rc;
  if (!script.finish()) return e_write_script;
  // An edited script is kept before it is replaced; one whose bytes come
  // out the same needs no copy.
  if (old.exists() && !same_contents(old.fd(), script.fd()) && !keep_backup(dir, name, old.fd()))
    return e_write_script;
  // An editor may have saved meanwhile, by renaming a file of its own over
  // the script: that text is newer than anything this run read or kept.
  if (!still_the_script(dir, name, old)) return e_write_script;
  return script.commit_over(old) ? no_error : e_write_script;
}

bool still_the_script(const folder& dir, const std::string& name, const held_file& old) {
  file_info now{};
  if (!os::entry_info(dir.dir(), name.c_str(), now))
    return !old.exists() && os::last_error() == os::error::not_found;
  return old.exists() && now.id == old.info().id;
}

bool keep_backup(const folder& dir, const std::string& name, int old) {
  replacement backup(with_suffix(name, backup_suffix), dir);
  return copy_into(backup, old, {});
}

err_c write_script_to(int fd) {
  output txt(fd);
  write_script(txt);
  return txt.close() ? no_error : e_write_script;
}

err_c write_device(const folder& dir, const std::string& name, held_file& held) {
  // A device or a FIFO is written as it is, never replaced, and only when
  // the name still designates the one that was looked at.
  const int fd = held.open_to_write(dir, name);
  if (fd < 0) return e_open_script;
  err_c rc = write_script_to(fd);
  if (!os::close(fd) && rc == no_error) rc = e_write_script;
  return rc;
}

int open_script(const char* txt_fname, script_source& src) {
  if (const int fd = named_descriptor(txt_fname); fd >= 0) return fd;
  const std::string path = resolve_links(txt_fname);
  if (path.empty() || !src.dir.open_path(directory_of(path)) ||
      !src.held.open_in(src.dir, std::string(last_part_of(path)), true) || !src.held.exists() ||
      src.held.info().kind == file_kind::directory)
    return -1;
  return src.held.fd();
}

namespace {

/// True when an entry named `last` could be a game file, its new file, the
/// folder of the originals or the run lock's file, in whatever case.
bool game_entry_name(std::string_view last) {
  std::string_view entry = paths::entry_name(last, paths::native_rules);
  if (equal_ignoring_case(entry, originals_dir) || equal_ignoring_case(entry, os::lock_file)) return true;
  // A game file's new file is its name and the suffix: the names are short
  // enough never to be shortened.
  const std::size_t n = new_file_suffix.size();
  if (entry.size() > n && equal_ignoring_case(entry.substr(entry.size() - n), new_file_suffix))
    entry.remove_suffix(n);
  return equal_ignoring_case(entry, exe_fname) || equal_ignoring_case(entry, str_fname);
}

/// The name of the directory that holds the last part of `name`, as far as
/// its text tells it ("a/b/../c/x" lies in "c"); empty when the text names
/// none (the current directory, a root).
std::string holding_directory(const std::string& name) {
  std::vector<std::string> kept;
  for (std::string& part : paths::parts_of(directory_of(name), paths::native_rules)) {
    if (part != "..") {
      kept.push_back(std::move(part));
    } else if (!kept.empty()) {
      kept.pop_back();
    }
  }
  return kept.empty() ? std::string() : kept.back();
}

}  // namespace

bool names_game_file(const std::string& name) {
  // By the name alone, wherever it points: another game's files and any
  // folder of originals are as much off limits as this directory's.
  if (game_entry_name(last_part_of(name))) return true;
  const std::string dir = holding_directory(name);
  return equal_ignoring_case(paths::entry_name(dir, paths::native_rules), originals_dir);
}

bool script_named_as_game_file(const char* txt_fname) {
  // A name that no later run could tell from a game file's, as given or
  // where its links lead.
  if (names_game_file(txt_fname)) return true;
  const std::string resolved = resolve_links(txt_fname);
  return !resolved.empty() && names_game_file(resolved);
}

err_c check_script_name(const char* txt_fname) {
  // "s.txt/" names a directory: no system may take it for the file s.txt.
  // Nor may "..." on Windows, which drops every trailing dot of the last
  // part: no name is left to keep a copy under.
  if (paths::names_no_file(txt_fname, paths::native_rules)) return e_open_script;
  return script_named_as_game_file(txt_fname) ? e_script_is_game_file : no_error;
}

bool script_is_game_file(const char* txt_fname, const game_files& game) {
  // Judged against the game files held, not their names looked up again.
  if (game.exe.named_by(txt_fname) || game.lbx.named_by(txt_fname)) return true;
  // What its name alone tells was judged before the run began.
  return is_kept_original(txt_fname);
}

}  // namespace vek
