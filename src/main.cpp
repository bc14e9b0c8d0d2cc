#include "main.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "current.h"
#include "globdata.h"
#include "input.h"
#include "osfile.h"
#include "output.h"
#include "table.h"

namespace vek {

Op_Mode op_mode = translating;
OS_Target target = DOS;
const char* txt_fname = nullptr;

namespace {

constexpr std::string_view welcome =
    "Sorbex 'Orion2v140' editor, v0.3 Oct 2005.\n"
    "Rebuilt in portable C++ by the vek developers.\n"
    "\n";
constexpr std::string_view call_format = "Format: vek_v021.exe [-e] <filename>\n";

struct result_message {
  err_c code;
  bool line_prefix;
  std::string_view text;
};

// Every result the program can end with, and the line it prints.
constexpr std::array<result_message, 35> result_table = {{
    {no_error, false, "No error."},
    {e_label_or_name, true, "Label or name expected"},
    {e_wrong_label, true, "Wrong label"},
    {e_colon, true, "Colon expected"},
    {e_quote, true, "Quote expected"},
    {e_decimal, true, "Decimal number expected"},
    {e_flags, true, "Flags expected"},
    {e_comma, true, "Comma expected"},
    {e_semicolon, true, "Semicolon expected"},
    {e_label_or_decimal, true, "A label or a decimal number expected"},
    {e_unknown_label, true, "Unknown label"},
    {e_duplicate_label, true, "Duplicate label"},
    {e_value_too_large, true, "Value too large for its field"},
    {e_name_nul, true, "NUL byte in a name"},
    {e_name_damaged, true, "Name damaged by a text editor's encoding"},
    {e_directive, true, "Directive expected"},
    {e_wrong_directive, true, "Wrong directive"},
    {e_end_expected, true, "[END] expected"},
    {e_record_too_many, true, "Record line too many: each table has a fixed number of records"},
    {e_record_missing, true, "Record line missing before this line"},
    {e_out_of_memory, false, "Out of memory"},
    {e_exe_load, false, "Executable load failed"},
    {e_lbx_load, false, "techname.lbx load failed"},
    {e_exe_write, false, "Executable write failed"},
    {e_lbx_write, false, "techname.lbx write failed"},
    {e_gamever_too_long, false, "Version string too long"},
    {e_open_script, false, "Could not open the file you specified"},
    {e_open_exe, false, "Could not open the executable"},
    {e_open_lbx, false, "Could not open techname.lbx"},
    {e_write_script, false, "Could not write the file you specified"},
    {e_script_is_game_file, false, "The file you specified is one of the game files"},
    {e_busy, false, "Another vek run is using these game files"},
    {e_lock, false, "Could not lock the game directory"},
    {e_keep_originals, false, "Could not keep the original game files"},
    {e_version, false, "Unsupported VEK version specified in file."},
}};

constexpr std::array<const char*, 5> prod_names = {"Ultra Poor", "Poor", "Abundant", "Rich", "Ultra Rich"};
constexpr std::array<const char*, 10> env_names = {"Toxic", "Radiated", "Barren", "Desert", "Tundra",
                                                   "Ocean", "Swamp",    "Arid",   "Terran", "Gaia"};
constexpr std::array<const char*, 5> size_names = {"Tiny", "Small", "Medium", "Large", "Huge"};

// Empty until `find_game_files` has looked: the exact names then.
std::string found_exe;
std::string found_lbx;
// The game files as a run opened them, held to its end: every read and the
// copy come from these, whatever becomes of the names meanwhile.
held_file held_exe;
held_file held_lbx;

/// Closes the held game files when a run ends, however it ends.
struct game_files_held {
  game_files_held() = default;
  game_files_held(const game_files_held&) = delete;
  game_files_held& operator=(const game_files_held&) = delete;
  ~game_files_held() {
    held_exe.close();
    held_lbx.close();
  }
};

std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// The built-in names of the planet and population tables 17 to 21.
std::span<const char* const> builtin_names(rec_t t) {
  switch (t) {
    case 17: return prod_names;
    case 20: return size_names;
    default: return env_names;
  }
}

void add_builtin_names() {
  for (rec_t t = 17; t < rec_t_cnt; ++t) {
    for (const char* n : builtin_names(t)) names[at(t)]->add_name(n);
  }
}

/// What the game files hold now, before the script is read (current.h).
err_c load_current() {
  current::clear();
  for (rec_t t = 17; t < rec_t_cnt; ++t) {
    const auto list = builtin_names(t);
    current::keep_names(t, std::vector<std::string_view>(list.begin(), list.end()));
  }
  return current::load_files(held_exe.fd(), rec_ofs[0], held_lbx.exists() ? held_lbx.fd() : -1);
}

/// Loads every record block from the executable by the handle held: 0 or
/// 40.
err_c load_blocks() {
  const int fhand = held_exe.fd();
  err_c rc = no_error;
  for (rec_t t = 0; t < rec_t_cnt && rc == no_error; ++t) rc = rdata[at(t)]->load_bin(fhand, rec_ofs[t]);
  return rc;
}

/// Writes every record block through the open handle `fhand`: 0 or 42.
err_c store_blocks(int fhand) {
  err_c rc = no_error;
  for (rec_t t = 0; t < rec_t_cnt && rc == no_error; ++t) rc = rdata[at(t)]->store_bin(fhand, rec_ofs[t]);
  return rc;
}

/// A game file that is there but is no regular file (a FIFO, a device, a
/// directory) is refused at once: reading one could hang or mean nothing.
/// So is one that cannot be opened, and for a translation one that the
/// user may not write: a player who made it read-only meant to protect it.
/// The executable must be there; an archive that is missing is made anew.
/// A game file reached through another user's link is refused too.
err_c open_game_file(held_file& f, const char* name, err_c code, bool writing, bool must_exist) {
  if (!f.open(name)) return code;
  if (!f.exists()) return must_exist ? code : no_error;
  if (f.info().kind != file_kind::regular) return code;
  return writing && !f.info().writable ? code : no_error;
}

err_c open_game_files(bool writing) {
  if (const err_c rc = open_game_file(held_exe, exe_name(), e_open_exe, writing, true); rc != no_error)
    return rc;
  return open_game_file(held_lbx, lbx_name(), e_open_lbx, writing, false);
}

/// True when both game files held are still what their names designate:
/// no translation replaced one of them meanwhile.
bool game_files_still_named() {
  return held_exe.named_by(exe_name()) && (!held_lbx.exists() || held_lbx.named_by(lbx_name()));
}

/// True when `name` is a name of a game file or of a kept original: in
/// this directory or in the folder of the originals, a game file's name or
/// its new file's, ignoring case.
bool names_game_file(const std::string& name) {
  const std::string dir = directory_of(name);
  if (!same_file(dir.c_str(), ".") && !same_file(dir.c_str(), originals_dir)) return false;
  const std::string_view own = last_part_of(name);
  for (const std::string_view game : {std::string_view(exe_fname[target]), std::string_view(str_fname)}) {
    if (equal_ignoring_case(own, game) || equal_ignoring_case(own, new_file_name(game))) return true;
  }
  return false;
}

/// The script is one of the game files or of the kept originals: the same
/// file whatever names lead to it (a link, /dev/fd/N), or a name that no
/// later run could tell from theirs, as given or where its links lead.
bool script_is_game_file() {
  // Judged against the game files held, not their names looked up again.
  if (held_exe.named_by(txt_fname) || held_lbx.named_by(txt_fname)) return true;
  folder kept;
  if (kept.open_existing(originals_dir)) {
    for (const char* game : {exe_fname[target], str_fname}) {
      const std::string entry = kept.find(game);
      if (!entry.empty() && same_file(txt_fname, (std::string(originals_dir) + "/" + entry).c_str()))
        return true;
    }
  }
  if (names_game_file(txt_fname)) return true;
  const std::string resolved = resolve_links(txt_fname);
  return !resolved.empty() && names_game_file(resolved);
}

/// Takes the run lock: 0, 55 when another run holds it, 56 when it cannot
/// be taken. A reader goes on without it only in a directory that the user
/// cannot write (`locked` then false); what it read is then checked with
/// `game_files_still_named`, since another user may translate there.
err_c take_lock(run_lock& lock, bool exclusive, bool& locked) {
  locked = false;
  switch (lock.take(exclusive)) {
    case lock_result::taken: locked = true; return no_error;
    case lock_result::busy: return e_busy;
    case lock_result::unavailable: break;
  }
  return exclusive || directory_writable() ? e_lock : no_error;
}

/// The start both runs share: the game files found, the lock taken (only
/// where a game is: on Windows the lock is a file), the game files opened
/// under it, so that no translation replaces them meanwhile, and the script
/// checked against them. 0, or the first failure's code.
err_c begin_run(run_lock& lock, bool writing, bool& locked) {
  find_game_files();
  if (kind_of(exe_name()) == file_kind::missing) return e_open_exe;
  if (const err_c rc = take_lock(lock, writing, locked); rc != no_error) return rc;
  if (const err_c rc = open_game_files(writing); rc != no_error) return rc;
  return script_is_game_file() ? e_script_is_game_file : no_error;
}

/// Keeps the game file `name`, held on `game`, when it is there and the
/// folder does not hold it yet, as a whole-file copy in `kept`: 0 or 57.
err_c keep_original(folder& kept, const char* name, const held_file& game) {
  if (!game.exists() || kept.holds(name)) return no_error;
  replacement copy(name, kept);
  const bool kept_whole = copy.remove_leftover() && copy.create() && copy.attributes_from(game.fd(), false) &&
                          copy_file(game.fd(), copy.fd()) && copy.finish() && copy.commit();
  return kept_whole ? no_error : e_keep_originals;
}

void put_dword(std::ostream& out, dword v) {
  const std::array<char, 4> b = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                                 static_cast<char>(v >> 24)};
  out.write(b.data(), b.size());
}

}  // namespace

// ---- Start, command line and messages --------------------------------------

int init(int argc, char** argv, std::ostream& con) {
  con << welcome;
  op_mode = translating;
  if (argc < 2 || argc > 4) {
    con << call_format << std::flush;
    return 1;
  }
  txt_fname = argv[argc - 1];
  for (int i = argc - 2; i >= 1; --i) {
    const std::string_view arg(argv[i]);
    if (arg == "-e") {
      op_mode = extracting;
    } else if (arg == "-d") {
      target = DOS;
    } else {
      con << call_format << std::flush;
      return 1;
    }
  }
  target = DOS;
  rec_ofs = rec_ofs_dos.data();
  return 0;
}

void error(err_c code, std::ostream& con) {
  const auto* msg = std::find_if(result_table.begin(), result_table.end(),
                                 [code](const result_message& m) { return m.code == code; });
  if (msg == result_table.end()) {
    con << "Result code " << code << '\n' << std::flush;
    return;
  }
  if (msg->line_prefix) con << "Line " << (static_cast<unsigned long long>(line_num) + 1) << ": ";
  con << msg->text << '\n' << std::flush;
}

int main(int argc, char** argv, std::ostream& con) {
  // A console that closes early (a pipe into head) must not end the run
  // half way; the exit status still tells the result.
  os::ignore_broken_pipe();
  if (init(argc, argv, con) != 0) return 1;
  err_c rc = no_error;
  try {
    init_glob();
    if (op_mode == translating) {
      con << "Translation mode.\n" << std::flush;
      rc = translate();
    } else {
      con << "Extraction mode.\n" << std::flush;
      rc = extract();
    }
  } catch (const std::bad_alloc&) {
    rc = e_out_of_memory;
  }
  error(rc, con);
  deinit_glob();
  return rc == no_error ? 0 : 2;
}

// ---- The runs --------------------------------------------------------------

err_c extract() {
  const game_files_held held;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = begin_run(lock, false, locked); rc != no_error) return rc;
  if (const err_c rc = load_blocks(); rc != no_error) return rc;
  if (const err_c rc = load_gamever(); rc != no_error) return rc;
  if (const err_c rc = load_archive(); rc != no_error) return rc;
  // Unlocked, a translation by another user may have replaced one file of
  // the two between the opens: what was read could mix two games.
  if (!locked && !game_files_still_named()) return e_busy;
  add_builtin_names();
  for (rec_t t = 0; t < rec_t_cnt; ++t) labels[at(t)]->generate(std_label[at(t)]);
  return store_script();
}

// Kept out of the run for the same reason as the parse.
[[gnu::noinline]] void write_script(output& txt) {
  txt.put_text(ver_info);
  txt.put_text("\n");
  txt.put_text(ver_warning);
  for (rec_t t = 0; t < rec_t_cnt; ++t) Table(t).store(txt);
}

err_c store_script() {
  // A descriptor that the shell set up (/dev/stdout, /dev/fd/N) is written
  // through as it stands, so its append mode and shared position hold.
  if (const int fd = os::named_descriptor(txt_fname); fd >= 0) return write_script_to(fd);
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
    case file_kind::directory: return e_open_script;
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
  return script.commit() ? no_error : e_write_script;
}

bool keep_backup(const folder& dir, const std::string& name, int old) {
  replacement backup(with_suffix(name, backup_suffix), dir);
  return backup.remove_leftover() && backup.create() && backup.attributes_from(old) &&
         copy_file(old, backup.fd()) && backup.finish() && backup.commit();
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

/// Opens the script to read, through `held` and `dir`, links judged as for
/// writing; a descriptor named by the shell is read as it stands. -1 when
/// it cannot be opened.
int open_script(folder& dir, held_file& held) {
  if (const int fd = os::named_descriptor(txt_fname); fd >= 0) return fd;
  const std::string path = resolve_links(txt_fname);
  if (path.empty() || !dir.open_path(directory_of(path)) ||
      !held.open_in(dir, std::string(last_part_of(path)), true) || !held.exists() ||
      held.info().kind == file_kind::directory)
    return -1;
  return held.fd();
}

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

err_c translate() {
  line_num = 0;
  const game_files_held held;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = begin_run(lock, true, locked); rc != no_error) return rc;
  replacement new_exe(exe_name());
  replacement new_lbx(lbx_name());
  if (!new_exe.remove_leftover() || !new_lbx.remove_leftover()) return e_busy;
  {
    folder script_dir;
    held_file script;
    const int fd = open_script(script_dir, script);
    if (fd < 0) return e_open_script;
    input txt(fd);
    if (txt.bad()) return e_open_script;
    if (const err_c rc = check_version(txt); rc != no_error) return rc;
    if (const err_c rc = load_blocks(); rc != no_error) return rc;
    if (const err_c rc = load_current(); rc != no_error) return rc;
    if (const err_c rc = parse_tables(txt); rc != no_error) return rc;
  }
  gamever_area old_gamever{};
  if (const err_c rc = check_gamever_room(old_gamever); rc != no_error) return rc;
  if (const err_c rc = keep_originals(); rc != no_error) return rc;
  // Both new files complete on stable storage before either replaces its
  // old one; until then every failure leaves both game files as they were.
  if (const err_c rc = make_exe(new_exe, old_gamever); rc != no_error) return rc;
  if (const err_c rc = store_archive(new_lbx); rc != no_error) return rc;
  // Nothing more is read from them; on Windows a file held open could not
  // be replaced.
  held_exe.close();
  held_lbx.close();
  if (!new_exe.commit()) return e_exe_write;
  // The one window: the executable is new, the archive not yet.
  return new_lbx.commit() ? no_error : e_lbx_write;
}

err_c keep_originals() {
  folder kept;
  if (!kept.open_or_make(originals_dir)) return e_keep_originals;
  if (const err_c rc = keep_original(kept, exe_name(), held_exe); rc != no_error) return rc;
  return keep_original(kept, lbx_name(), held_lbx);
}

err_c make_exe(replacement& out, const gamever_area& old) {
  // The bytes, the owner and the mode all come from the one descriptor
  // that every read of the run used. A file reached through a link lends
  // no set-id bits.
  const int src = held_exe.fd();
  if (!out.create()) return e_exe_write;
  if (!out.attributes_from(src, !held_exe.info().via_link) || !copy_file(src, out.fd())) return e_exe_write;
  if (const err_c rc = store_blocks(out.fd()); rc != no_error) return rc;
  if (const err_c rc = patch_exe(out.fd(), old); rc != no_error) return rc;
  return out.finish() ? no_error : e_exe_write;
}

// ---- The game files --------------------------------------------------------

void find_game_files() {
  found_exe = find_ignoring_case(exe_fname[target]);
  found_lbx = find_ignoring_case(str_fname);
}

const char* exe_name() {
  if (found_exe.empty()) return exe_fname.at(target);
  return found_exe.c_str();
}
const char* lbx_name() {
  if (found_lbx.empty()) return str_fname;
  return found_lbx.c_str();
}

err_c read_gamever(std::istream& in) {
  const err_c rc = names[0]->load_str(in);
  return rc == e_lbx_load ? e_exe_load : rc;
}

err_c load_gamever() {
  file_buf fb;
  if (!fb.attach(held_exe.fd())) return e_open_exe;
  std::istream in(&fb);
  if (!in.seekg(rec_ofs[0])) return e_exe_load;
  return read_gamever(in);
}

err_c read_archive(std::istream& in) {
  if (!in.seekg(names_start)) return e_lbx_load;
  for (rec_t t = 1; t <= 16; ++t) {
    if (const err_c rc = names[at(t)]->load_str(in); rc != no_error) return rc;
  }
  return no_error;
}

bool write_archive(std::ostream& out) {
  constexpr std::array<dword, 3> str_pre = {0xFEAD0006U, 0, static_cast<dword>(names_start)};
  for (const dword v : str_pre) put_dword(out, v);
  // The rest of the header, and whatever follows the names, as the old
  // archive had them: vek does not know what they mean.
  const std::array<char, names_start - 12> zeros{};
  const std::string_view header = current::archive_header();
  if (header.empty()) {
    out.write(zeros.data(), zeros.size());
  } else {
    out.write(zeros.data(), 4);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
  }
  dword str_ofs = static_cast<dword>(names_start);
  for (rec_t t = 1; t <= 16; ++t) str_ofs += static_cast<dword>(names[at(t)]->store_str(out));
  const std::string_view tail = current::archive_tail();
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  out.seekp(12);
  put_dword(out, str_ofs);
  out.flush();
  return out.good();
}

err_c load_archive() {
  file_buf fb;
  if (!held_lbx.exists() || !fb.attach(held_lbx.fd())) return e_open_lbx;
  std::istream in(&fb);
  return read_archive(in);
}

err_c store_archive(replacement& out) {
  // The archive being replaced, held open, gives the new one its owner and
  // mode; a new archive gets those of any new file.
  if (!out.create()) return e_open_lbx;
  if (held_lbx.exists() && !out.attributes_from(held_lbx.fd(), !held_lbx.info().via_link)) return e_lbx_write;
  file_buf fb;
  fb.attach(out.fd());
  std::ostream lbx(&fb);
  const bool written = write_archive(lbx) && fb.close();
  return written && out.finish() ? no_error : e_lbx_write;
}

err_c patch_exe(int fhand, const gamever_area& old) {
  // The version string, then NUL bytes over the rest of a longer old one.
  const std::string_view name = names[0]->get_name(0);
  std::string text(std::max(name.size() + 1, static_cast<std::size_t>(old.length) + 1), '\0');
  name.copy(text.data(), name.size());
  if (seek_to(fhand, rec_ofs[0]) != 0 || write_exact(fhand, text.data(), static_cast<int>(text.size())) != 0)
    return e_exe_write;
  for (const long ofs : edit_mark_ofs) {
    if (seek_to(fhand, ofs) != 0 || write_exact(fhand, edit_mark, sizeof edit_mark) != 0) return e_exe_write;
  }
  return no_error;
}

gamever_area measure_gamever(std::istream& in) {
  // Nothing longer than the longest name is ever needed.
  constexpr int enough = max_name_len + 1;
  // The NUL bytes after the string stop at the next edit mark.
  const auto next_mark =
      std::find_if(edit_mark_ofs.begin(), edit_mark_ofs.end(), [](long m) { return m > rec_ofs[0]; });
  const int to_mark = next_mark == edit_mark_ofs.end() ? enough : static_cast<int>(*next_mark - rec_ofs[0]);
  std::streambuf* sb = in.rdbuf();
  int length = 0;
  int c = sb->sbumpc();
  for (; c != std::char_traits<char>::eof() && c != 0 && length < enough; c = sb->sbumpc()) ++length;
  if (c != 0) return {length, length};  // no NUL: only the bytes that are there
  int nuls = 0;
  for (; c == 0 && length + nuls < enough; c = sb->sbumpc()) ++nuls;
  return {length, std::max(length + 1, std::min(length + nuls, to_mark))};
}

err_c check_gamever_room(gamever_area& area) {
  file_buf fb;
  if (!fb.attach(held_exe.fd())) return e_open_exe;
  std::istream in(&fb);
  if (!in.seekg(rec_ofs[0])) return e_exe_load;
  area = measure_gamever(in);
  if (fb.read_failed()) return e_exe_load;
  const auto needed = names[0]->get_name(0).size() + 1;
  return needed <= static_cast<std::size_t>(area.room) ? no_error : e_gamever_too_long;
}

}  // namespace vek
