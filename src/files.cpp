#include "files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace vek {

namespace {

constexpr unsigned set_id_bits = 06000;
constexpr const paths::rules& rules = paths::native_rules;

bool missing_error() {
  const os::error e = os::last_error();
  return e == os::error::not_found || e == os::error::not_directory;
}

/// A link that the user or the system made: only such a link is followed.
/// Another user's link in a directory both may write could lead anywhere
/// (a script of root's, a device), which the user never asked for.
bool trusted_link(const file_info& link) { return link.uid == os::user() || link.uid == 0; }

/// The directory part of `name`, opened into `d` (the current directory
/// itself needs no opening); false when it cannot be.
bool open_directory_of(std::string_view name, os::dir& d) {
  const std::string where = directory_of(name);
  if (where == ".") return false;
  d.path = where;
  return os::open_dir(os::current(), where.c_str(), d);
}

}  // namespace

// ---- Names -----------------------------------------------------------------

file_kind kind_of(const char* name) {
  file_info fi{};
  if (os::name_info(name, fi)) return fi.kind;
  return missing_error() ? file_kind::missing : file_kind::other;
}

bool same_file(const char* a, const char* b) {
  file_info x{};
  file_info y{};
  return os::name_info(a, x) && os::name_info(b, y) && x.id == y.id;
}

int named_descriptor(std::string_view name) {
  const int fd = paths::descriptor_named(name, rules);
  return fd >= 0 && os::is_open(fd) ? fd : -1;
}

std::string resolve_links(const std::string& name) {
  // Part after part, so that a link anywhere in the name is judged: `done`
  // holds no link, `rest` is still to walk.
  std::string done(paths::root_of(name, rules));
  std::vector<std::string> rest = paths::parts_of(name, rules);
  std::reverse(rest.begin(), rest.end());  // the next part at the back
  // As many links as the system itself follows before it gives up.
  for (int hops = 0;;) {
    if (rest.empty()) return done.empty() ? "." : done;
    const std::string part = std::move(rest.back());
    rest.pop_back();
    const std::string here = paths::joined(done, part, rules);
    file_info entry{};
    if (!os::entry_info(os::current(), here.c_str(), entry))
      return os::last_error() == os::error::not_found && rest.empty() ? here : std::string();
    if (entry.kind != file_kind::link) {
      done = here;
      continue;
    }
    std::string to;
    if (!trusted_link(entry) || ++hops > 40 || !os::read_link(os::current(), here.c_str(), to)) return {};
    // The link read must be the one judged, not one swapped in meanwhile.
    file_info again{};
    if (!os::entry_info(os::current(), here.c_str(), again) || again.id != entry.id || again.uid != entry.uid)
      return {};
    if (paths::is_absolute(to, rules)) done = paths::root_of(to, rules);
    std::vector<std::string> more = paths::parts_of(to, rules);
    rest.insert(rest.end(), more.rbegin(), more.rend());
  }
}

// ---- Folders -----------------------------------------------------------------

void folder::close() {
  if (dir_.handle != -1) os::close_dir(dir_);
  dir_ = {};
}

bool folder::open_existing(const char* name) {
  close();
  dir_.path = name;
  if (os::open_dir(os::current(), name, dir_)) return true;
  dir_ = {};
  return false;
}

bool folder::open_trusted(const char* name) { return open_or_make(name, false); }

bool folder::open_or_make(const char* name) { return open_or_make(name, true); }

bool folder::open_or_make(const char* name, bool make) {
  close();
  dir_.path = name;
  file_info here{};
  if (!os::dir_info(os::current(), here)) return false;
  bool open = os::open_dir(os::current(), name, dir_);
  if (!open && make && os::last_error() == os::error::not_found) return make_owned(name);
  // A folder another user made, or one that others may write, holds what
  // someone else may have chosen: it is used only when it is the user's own
  // or the game directory's owner's, and no one else's to write.
  constexpr unsigned others_write = 0022;
  file_info fi{};
  open = open && os::dir_info(dir_, fi) && (fi.uid == os::user() || fi.uid == here.uid) &&
         (fi.mode & others_write) == 0;
  if (!open) close();
  return open;
}

bool folder::make_owned(const char* name) {
  // Made here, it is the directory's owner's as each game file is its
  // own, also when root makes it: else every later run of the player's
  // stops at a folder it can neither use nor remove. Where that owner
  // cannot be given, nothing of it stays.
  if (!os::make_dir(os::current(), name)) {
    if (os::last_error() != os::error::exists) return false;
    return open_or_make(name, false);  // another run made it just now
  }
  file_info fi{};
  const bool held = os::open_dir(os::current(), name, dir_) && os::dir_info(dir_, fi);
  // The new entry is made durable before anything is put into it: kept
  // files in a folder that a power loss takes away would be no way back.
  if (held && os::give_owner_of(os::current(), dir_.handle) && os::flush_dir(dir_) &&
      os::flush_dir(os::current()))
    return true;
  // Only the folder this run made, empty as it is: never another one that
  // stands under its name by now.
  file_info named{};
  const bool ours = held && os::entry_info(os::current(), name, named) && named.id == fi.id;
  close();
  if (ours) static_cast<void>(os::remove_dir(os::current(), name));
  return false;
}

bool folder::open_path(const std::string& path) {
  close();
  const std::string root(paths::root_of(path, rules));
  os::dir at{};
  if (!os::open_dir(os::current(), root.empty() ? "." : root.c_str(), at)) return false;
  for (const std::string& part : paths::parts_of(path, rules)) {
    os::dir next{};
    const bool entered = os::open_dir(at, part.c_str(), next);
    os::close_dir(at);
    if (!entered) return false;
    at = std::move(next);
  }
  dir_ = std::move(at);
  dir_.path = path;
  return true;
}

folder::lookup folder::find(std::string_view wanted, std::string& found) const {
  found.clear();
  const std::string exact(wanted);
  file_info fi{};
  // Where names differ by case, an entry under the exact name is the one:
  // no need to read the whole directory. Where the system ignores case, it
  // would find another spelling so, and only the listing tells.
  if (!rules.ignores_case && os::entry_info(dir_, exact.c_str(), fi)) {
    found = exact;
    return lookup::found;
  }
  std::vector<std::string> names;
  if (!os::list(dir_, names)) {
    // A directory that may only be passed through still shows whether the
    // exact name is there; where case is ignored, that is all it shows.
    if (!os::entry_info(dir_, exact.c_str(), fi)) return lookup::unreadable;
    found = exact;
    return lookup::found;
  }
  int matches = 0;
  for (const std::string& n : names) {
    if (n == wanted) {
      found = n;
      return lookup::found;
    }
    if (equal_ignoring_case(n, wanted) && ++matches == 1) found = n;
  }
  if (matches == 1) return lookup::found;
  found.clear();
  return lookup::missing;
}

std::string folder::find(std::string_view wanted) const {
  std::string found;
  static_cast<void>(find(wanted, found));
  return found;
}

// ---- Held files --------------------------------------------------------------

void held_file::close() {
  if (fd_ >= 0) static_cast<void>(os::close(fd_));
  fd_ = -1;
  entry_only_ = false;
}

bool held_file::open(const char* name, bool follow_links) {
  os::dir d{};
  const bool own_dir = open_directory_of(name, d);
  if (!own_dir && directory_of(name) != ".") {
    close();
    info_ = {};
    return missing_error();
  }
  const std::string last(last_part_of(name));
  const bool ok = open_entry(own_dir ? d : os::current(), own_dir ? last.c_str() : name, follow_links, false);
  if (own_dir) os::close_dir(d);
  return ok;
}

bool held_file::open_in(const folder& in, const std::string& name, bool wait) {
  return open_entry(in.dir(), name.c_str(), false, wait);
}

bool held_file::open_entry(const os::dir& in, const char* name, bool follow_links, bool wait) {
  close();
  info_ = {};
  // The entry is judged on itself, held, before any file is opened: no
  // name looked up again decides, and no FIFO or device is opened that was
  // not asked for (opening one has effects). Where the system cannot hold
  // an entry so, it is judged by a look at its name, and what is opened
  // after must be what was looked at.
  const int probe = os::open_in(in, name, os::how::inspect);
  if (probe < 0 && os::last_error() != os::error::unsupported) return missing_error();
  const auto drop_probe = [probe] {
    if (probe >= 0) static_cast<void>(os::close(probe));
  };
  file_info before{};
  if (!(probe >= 0 ? os::info(probe, before) : os::entry_info(in, name, before))) {
    drop_probe();
    return probe < 0 && missing_error();
  }
  const bool link = before.kind == file_kind::link;
  // Another user's link is not even opened.
  if (link && (!follow_links || !trusted_link(before))) {
    drop_probe();
    return false;
  }
  const bool to_read = before.kind == file_kind::regular || (wait && before.kind == file_kind::other);
  if (probe >= 0 && !link && !to_read) {
    // A directory, or a FIFO or device only looked at: held unread.
    fd_ = probe;
    entry_only_ = true;
    info_ = before;
    info_.writable = false;
    return true;
  }
  const os::how how = link ? os::how::read_linked : wait ? os::how::read_waiting : os::how::read;
  int fd = probe >= 0 && !link ? os::reopen(probe, how) : -1;
  if (fd < 0 && (probe < 0 || link || os::last_error() == os::error::unsupported))
    fd = os::open_in(in, name, how);
  drop_probe();
  if (fd < 0) return missing_error();
  fd_ = fd;
  // What the name is now must be what was judged, reached through no link
  // but the user's own.
  file_info entry{};
  file_info target{};
  if (os::info(fd_, info_) && os::entry_info(in, name, entry) && entry.id == before.id) {
    info_.via_link = link;
    const bool same = link ? trusted_link(entry) &&
                                 os::name_info(paths::joined(in.path, name, rules).c_str(), target) &&
                                 target.id == info_.id
                           : entry.id == info_.id;
    if (same) {
      // A link is replaced by a file of its own, its target left alone: it
      // is the link's entry that must allow that.
      info_.writable = info_.writable && os::replaceable(in, name, link ? -1 : fd_);
      return true;
    }
  }
  close();
  return false;
}

int held_file::open_to_write(const folder& in, const std::string& name) {
  // Let go first: a FIFO held open here to read would take the script
  // itself, and the open to write waits for the reader it is meant for.
  if (fd_ < 0) return -1;
  const file_id held = info_.id;
  // From the entry held, where the system can: never another file that
  // its name designates meanwhile.
  int fd = entry_only_ ? os::reopen(fd_, os::how::write) : -1;
  const bool by_name = fd < 0 && (!entry_only_ || os::last_error() == os::error::unsupported);
  close();
  if (by_name) fd = os::open_in(in.dir(), name.c_str(), os::how::write);
  if (fd < 0) return -1;
  // And only while its name still designates it.
  file_info now{};
  file_info named{};
  if (os::info(fd, now) && now.id == held && os::entry_info(in.dir(), name.c_str(), named) &&
      named.id == held)
    return fd;
  static_cast<void>(os::close(fd));
  return -1;
}

bool held_file::named_by(const char* name) const {
  file_info now{};
  return fd_ >= 0 && os::name_info(name, now) && now.id == info_.id;
}

// ---- The copy --------------------------------------------------------------

namespace {

/// Reads up to `n` bytes, as many as there are: the count, or -1.
long long read_fully(int fd, char* d, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const long long r = os::read(fd, d + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

/// Copies what is left of `from` to `to` through a buffer: the bytes
/// copied, or -1 on failure.
long long copy_through_buffer(int from, int to) {
  constexpr std::size_t buf_len = std::size_t{64} * 1024;
  const auto buf = std::make_unique_for_overwrite<char[]>(buf_len);
  long long total = 0;
  for (;;) {
    const long long n = os::read(from, buf.get(), buf_len);
    if (n < 0) return -1;
    if (n == 0) return total;
    for (long long done = 0; done < n;) {
      const long long w = os::write(to, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return -1;
      done += w;
    }
    total += n;
  }
}

}  // namespace

bool copy_file(int from, int to) {
  file_info src{};
  if (!os::info(from, src) || os::seek(from, 0) != 0) return false;
  // Whole chunks at a time; the kernel copies them without passing them
  // through this process. It may stop short of the end (some file systems
  // copy nothing and say so with 0): the buffer then takes over from there.
  constexpr std::size_t chunk = std::size_t{1} << 30;
  long long copied = 0;
  while (copied < src.size) {
    const long long r = os::copy_range(from, to, chunk);
    if (r > 0) {
      copied += r;
      continue;
    }
    if (r < 0 && os::last_error() != os::error::unsupported) return false;
    break;
  }
  if (copied < src.size) {
    if (os::seek(from, copied) != copied || os::seek(to, copied) != copied) return false;
    const long long rest = copy_through_buffer(from, to);
    if (rest < 0) return false;
    copied += rest;
  }
  return copied == src.size;
}

bool read_image(int fd, long long expected, file_image& out) {
  out.size = 0;
  if (expected < 0 || os::seek(fd, 0) != 0) return false;
  const auto size = static_cast<std::size_t>(expected);
  out.data = std::make_unique_for_overwrite<std::uint8_t[]>(size + 1);
  // One byte more than expected must not come: the file grew meanwhile.
  const long long got = read_fully(fd, reinterpret_cast<char*>(out.data.get()), size + 1);
  if (got != expected) return false;
  out.size = size;
  return true;
}

bool same_contents(int a, int b) {
  if (os::seek(a, 0) != 0 || os::seek(b, 0) != 0) return false;
  constexpr std::size_t buf_len = std::size_t{64} * 1024;
  const auto x = std::make_unique_for_overwrite<char[]>(buf_len);
  const auto y = std::make_unique_for_overwrite<char[]>(buf_len);
  for (;;) {
    const long long n = read_fully(a, x.get(), buf_len);
    const long long m = read_fully(b, y.get(), buf_len);
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(x.get(), y.get(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

// ---- Replacing a file whole ------------------------------------------------

std::string with_suffix(std::string_view name, std::string_view suffix) {
  return paths::with_suffix(name, suffix, paths::native_rules);
}

std::string new_file_name(std::string_view target) { return with_suffix(target, new_file_suffix); }

replacement::replacement(const std::string& target)
    : dir_(&os::current()), target_(target), shown_new_name_(new_file_name(target)) {
  // A target in another directory is worked on in that directory, held.
  if (open_directory_of(target, own_dir_)) {
    dir_ = &own_dir_;
    target_ = std::string(last_part_of(target));
  }
  new_name_ = new_file_name(target_);
}

replacement::replacement(const std::string& target, const folder& in, bool over)
    : dir_(&in.dir()),
      target_(target),
      new_name_(new_file_name(target)),
      shown_new_name_(new_name_),
      over_(over) {}

replacement::~replacement() {
  // Only what is still ours: another run may have taken the name.
  if (created_) {
    os::discard_new(*dir_, new_name_.c_str(), fd_);
  } else if (fd_ >= 0) {
    static_cast<void>(os::close(fd_));
  }
  if (own_dir_.handle != -1) os::close_dir(own_dir_);
}

bool replacement::remove_leftover() const {
  // When the system cannot tell, the exclusive create that follows still
  // refuses whatever stands there.
  return os::remove_leftover(*dir_, new_name_.c_str()) != lock_result::busy;
}

bool replacement::create() {
  fd_ = os::open_in(*dir_, new_name_.c_str(), os::how::create);
  if (fd_ < 0) return false;
  created_ = true;
  // Without a lock no other run could tell this file from a leftover; and
  // until it was locked, another run could take it for one.
  return os::lock_new(fd_) && still_ours();
}

bool replacement::still_ours() const {
  file_info held{};
  file_info named{};
  return os::info(fd_, held) && os::entry_info(*dir_, new_name_.c_str(), named) && held.id == named.id;
}

bool replacement::attributes_from(int source, bool set_id) {
  has_source_ = os::info(source, source_);
  set_id_ = set_id;
  return has_source_;
}

bool replacement::finish() {
  if (fd_ < 0 || finished_) return false;
  file_info now{};
  if (!os::info(fd_, now)) return false;
  unsigned mode = os::default_mode();
  if (has_source_) {
    // The owner first: a change of owner may clear the mode's set-id bits.
    if (source_.uid != now.uid || source_.gid != now.gid) {
      // Refused unless privileged; the group alone a member may still give.
      if (!os::set_owner(fd_, source_.uid, source_.gid) && source_.gid != now.gid)
        static_cast<void>(os::set_owner(fd_, now.uid, source_.gid));
      if (!os::info(fd_, now)) return false;
      // Root can give any owner: one it could not give (a quota, an owner
      // its namespace does not map) would leave the player's files root's.
      if (os::user() == 0 && (now.uid != source_.uid || now.gid != source_.gid)) return false;
    }
    mode = source_.mode;
    // As cp -p does: a program that changed hands must not keep them.
    if (now.uid != source_.uid || now.gid != source_.gid || !set_id_) mode &= ~set_id_bits;
  }
  // The flush below covers the mode too. Once flushed and still under its
  // name, locked all along, nothing but the rename can change it.
  if (!os::set_mode(fd_, mode)) return false;
  finished_ = os::flush(fd_) && still_ours();
  return finished_;
}

bool replacement::commit() {
  if (!created_ || !finished_ || fd_ < 0) return false;
  // Where an open file cannot be renamed, it is closed first; the run lock
  // keeps other runs from taking it for a leftover meanwhile.
  if (os::closes_before_rename()) {
    const int fd = std::exchange(fd_, -1);
    if (!os::close(fd)) return false;
  }
  const bool renamed = over_ ? os::replace(*dir_, new_name_.c_str(), target_.c_str())
                             : os::place(*dir_, new_name_.c_str(), target_.c_str());
  if (!renamed) return false;
  created_ = false;
  renamed_ = true;
  // The entry is durable only once the directory is flushed: a flush that
  // fails fails the replacement, which stands but may not last.
  const bool durable = os::flush_dir(*dir_);
  // Only now: the close ends the lock that marks the file as being written.
  if (fd_ >= 0) static_cast<void>(os::close(std::exchange(fd_, -1)));
  return durable;
}

}  // namespace vek
