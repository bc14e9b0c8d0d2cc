#include "script.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedir.h"
#include "gamefiles.h"
#include "modlog.h"
#include "table.h"
#include "userfile.h"

namespace vek {

err_c check_version(input& txt) {
  std::array<char, 1000> first{};
  txt.get(first.data(), first.size(), '\n');
  return std::strstr(first.data(), ver_info) == nullptr ? e_version : no_error;
}

// Kept out of the run that calls it: inlined there, the parse's inner loop
// shares registers with the whole run and costs about a tenth more.
[[gnu::noinline]] parse_result parse_tables(input& txt, game_tables& game, game_now* now) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    Table table(game, t, now);
    if (const err_c rc = table.load(txt); rc != no_error) return {rc, table.error_line()};
  }
  return {no_error, txt.line_num};
}

// Kept out of the run for the same reason as the parse.
[[gnu::noinline]] void write_script(output& txt, game_tables& game) {
  txt.put_text(ver_info);
  txt.put_text("\n");
  txt.put_text(ver_warning);
  for (rec_t t = 0; t < rec_t_cnt; ++t) Table(game, t).store(txt);
}

err_c store_script(const char* txt_fname, game_tables& game) {
  constexpr user_file_rules script_rules{.backup_suffix = backup_suffix,
                                         .check_saved_meanwhile = true,
                                         .shell_descriptors = true,
                                         .devices = true};
  const auto write = [&game](int fd) { return write_script_to(fd, game) == no_error; };
  switch (write_user_file(txt_fname, script_rules, write)) {
    case user_file_end::done: return no_error;
    case user_file_end::busy: return e_busy;
    case user_file_end::not_opened:
    case user_file_end::not_regular:
    case user_file_end::read_only:
    case user_file_end::not_created: return e_open_script;
    case user_file_end::not_written: break;
  }
  return e_write_script;
}

err_c write_script_to(int fd, game_tables& game) {
  output txt(fd);
  write_script(txt, game);
  return txt.close() ? no_error : e_write_script;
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

/// True when `entry` is the name of a folder that a run keeps beside the
/// game files (the originals, the log of applied mods), in whatever case.
bool kept_folder_name(std::string_view entry) {
  return equal_ignoring_case(entry, originals_dir) || equal_ignoring_case(entry, mods_dir);
}

/// True when an entry named `last` could be a game file, its new file, a
/// folder kept beside them or the run lock's file, in whatever case.
bool game_entry_name(std::string_view last) {
  std::string_view entry = paths::entry_name(last, paths::native_rules);
  if (kept_folder_name(entry) || equal_ignoring_case(entry, os::lock_file)) return true;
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
  // folder of originals or log of mods are as much off limits as this
  // directory's.
  if (game_entry_name(last_part_of(name))) return true;
  const std::string dir = holding_directory(name);
  return kept_folder_name(paths::entry_name(dir, paths::native_rules));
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
