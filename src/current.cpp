#include "current.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "encoding.h"
#include "filebuf.h"
#include "files.h"
#include "gamefiles.h"
#include "globdata.h"
#include "rdata.h"

namespace vek {

namespace {

constexpr auto region_start = static_cast<std::size_t>(names_start);

/// The kept archive. Its names region is found by one of two roads: the
/// walk, which meets the names in order as the script's records come and
/// compares each in place (a good translation needs nothing more), or the
/// index of every name, made when a name is wanted out of order.
struct archive {
  // Read into a buffer of their own, never zeroed or copied on the way: a
  // large move of bytes costs as much as the rest of a run.
  file_image bytes;  // size 0: no archive kept
  enum class region { unknown, whole, broken } state = region::unknown;
  std::size_t end = 0;                 // where the region ends, once whole
  rec_t walk_t = first_archive_table;  // the record whose name the walk meets next, and where
  int walk_k = 0;
  std::size_t next = region_start;
  bool indexed = false;
  name_lists index;
};

}  // namespace

struct game_now::kept {
  name_lists names;  // the tables the archive names not; empty: not known
  std::string gamever;
  archive lbx;
  // Read only when a section's record count is wrong: a good translation
  // never needs them.
  std::array<std::optional<std::vector<byte>>, rec_t_cnt> blocks;
  int exe = -1;  // the executable's handle they are read from; -1: none
};

namespace {

using kept = game_now::kept;

/// The name at `pos` of `lbx`: its bytes up to a NUL within the length that
/// extraction accepts; null when there is no such NUL.
std::optional<std::string_view> name_at(std::string_view lbx, std::size_t pos) {
  const std::size_t span = std::min(lbx.size() - pos, at(max_name_len));
  const void* nul = std::memchr(lbx.data() + pos, '\0', span);
  if (nul == nullptr) return std::nullopt;
  return lbx.substr(pos, static_cast<std::size_t>(static_cast<const char*>(nul) - lbx.data()) - pos);
}

/// Indexes every name of the kept archive, once; false when its names
/// region is incomplete.
bool index_archive(kept& state) {
  archive& a = state.lbx;
  if (a.indexed) return a.state == archive::region::whole;
  a.indexed = true;
  const auto end = archive_names(a.bytes.chars(), a.index);
  a.state = end ? archive::region::whole : archive::region::broken;
  a.end = end.value_or(0);
  return end.has_value();
}

/// Moves the walk past the name it stands at, `len` bytes long.
void walk_on(archive& a, std::size_t len) {
  a.next += len + 1;
  if (++a.walk_k < rec_count[at(a.walk_t)]) return;
  a.walk_k = 0;
  if (++a.walk_t <= last_archive_table) return;
  a.state = archive::region::whole;
  a.end = a.next;
}

/// True when the walk meets record `k` of table `t` next and the archive
/// holds `s` there; the walk then moves on. The common case, so it makes
/// one comparison where the name stands and nothing else.
bool walked_past_same(kept& state, rec_t t, int k, std::string_view s) {
  archive& a = state.lbx;
  if (t != a.walk_t || k != a.walk_k || a.indexed) return false;
  // The name and its NUL must lie within the bytes (none when no archive
  // is kept).
  if (a.bytes.size <= a.next || s.size() >= a.bytes.size - a.next) return false;
  const char* here = a.bytes.chars().data() + a.next;
  if (here[s.size()] != '\0' || std::memcmp(here, s.data(), s.size()) != 0) return false;
  walk_on(a, s.size());
  return true;
}

/// The kept name of record `k` of table `t`: by the walk when it comes in
/// order (the walk then moves past it), else from the index. Null when the
/// archive holds no such name.
std::optional<std::string_view> archive_name(kept& state, rec_t t, int k) {
  archive& a = state.lbx;
  if (a.bytes.size < region_start || a.state == archive::region::broken) return std::nullopt;
  if (a.indexed || t != a.walk_t || k != a.walk_k) {
    if (!index_archive(state)) return std::nullopt;
    return a.index[at(t)][at(k)];
  }
  const auto name = name_at(a.bytes.chars(), a.next);
  if (!name) {
    a.state = archive::region::broken;
    return std::nullopt;
  }
  walk_on(a, name->size());
  return name;
}

/// The kept name of record `k` of table `t`, wherever it is kept.
std::optional<std::string_view> kept_name(kept& state, rec_t t, int k) {
  if (names_from_archive(t)) return archive_name(state, t, k);
  if (state.names[at(t)].empty()) return std::nullopt;
  return state.names[at(t)][at(k)];
}

/// All of the file open on `fd` from its position; false when a read
/// fails.
bool read_rest(int fd, file_image& out) {
  // Room for the whole file at once, and a byte more to see its end; a
  // file that grows meanwhile makes the buffer grow.
  file_info info{};
  std::size_t room = file_buf::buf_size;
  if (os::info(fd, info) && info.size >= 0) room = std::max(room, static_cast<std::size_t>(info.size) + 1);
  out.data = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  for (;;) {
    if (out.size == room) {
      auto more = std::make_unique_for_overwrite<std::uint8_t[]>(2 * room);
      std::memcpy(more.get(), out.data.get(), out.size);
      out.data = std::move(more);
      room *= 2;
    }
    const long long n = os::read(fd, out.data.get() + out.size, room - out.size);
    if (n < 0) return false;
    if (n == 0) return true;
    out.size += static_cast<std::size_t>(n);
  }
}

void keep_archive_bytes(kept& state, file_image bytes) {
  state.lbx = archive{};
  state.lbx.bytes = std::move(bytes);
}

err_c load_archive_file(kept& state, int fd) {
  if (fd < 0) return no_error;  // no archive there
  if (os::seek(fd, 0) != 0) return e_lbx_load;
  file_image bytes;
  if (!read_rest(fd, bytes)) return e_lbx_load;
  keep_archive_bytes(state, std::move(bytes));
  return no_error;
}

/// True when the fields of the two records of table `t` are equal, the
/// bytes of `n` codes aside.
bool same_fields(rec_t t, const byte* a, const byte* b) {
  for (const char* f = format[at(t)]; *f != '\0'; ++f) {
    const auto size = at(size_of(*f));
    if (type_of(*f) != fnone && std::memcmp(a, b, size) != 0) return false;
    a += size;
    b += size;
  }
  return true;
}

/// Table `t`'s block as the executable holds it, read from it on first
/// use; null when it cannot be read.
const std::vector<byte>* kept_block(kept& state, rec_t t) {
  auto& block = state.blocks[at(t)];
  if (!block && state.exe >= 0) {
    RData read(rec_count[at(t)], length(format[at(t)]));
    if (read.load_bin(state.exe, rec_ofs[t]) != no_error) return nullptr;
    block.emplace(read.bytes().begin(), read.bytes().end());
  }
  return block ? &*block : nullptr;
}

/// True when the names of table `t` are kept.
bool has_names_in(kept& state, rec_t t) {
  if (names_from_archive(t)) return index_archive(state);
  return !state.names[at(t)].empty();
}

bool can_compare(kept& state, rec_t t) { return has_names_in(state, t) && kept_block(state, t) != nullptr; }

}  // namespace

game_now::game_now() : state_(std::make_unique<kept>()) {}
game_now::~game_now() = default;

void game_now::clear() { *state_ = kept{}; }

void game_now::keep_names(rec_t t, std::vector<std::string_view> list) {
  assert(!names_from_archive(t));
  state_->names[at(t)] = std::move(list);
}

void game_now::keep_gamever(std::string version) {
  state_->gamever = std::move(version);
  state_->names[at(version_table)] = {state_->gamever};
}

bool game_now::keep_archive(std::string_view bytes) {
  state_->lbx = archive{};
  file_image& copy = state_->lbx.bytes;
  copy.data = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
  copy.size = bytes.size();
  if (!bytes.empty()) std::memcpy(copy.data.get(), bytes.data(), bytes.size());
  if (index_archive(*state_)) return true;
  state_->lbx = archive{};
  return false;
}

err_c game_now::load_files(int exe, int lbx) {
  state_->exe = exe;
  return load_archive_file(*state_, lbx);
}

const name_lists* game_now::archive_lists() { return index_archive(*state_) ? &state_->lbx.index : nullptr; }

bool game_now::has_names(rec_t t) { return has_names_in(*state_, t); }

std::string_view game_now::name(rec_t t, int k) {
  assert(has_names(t) && k >= 0 && k < rec_count[at(t)]);
  return names_from_archive(t) ? state_->lbx.index[at(t)][at(k)] : state_->names[at(t)][at(k)];
}

std::string_view game_now::archive_header() {
  const archive& a = state_->lbx;
  if (a.state != archive::region::whole && !index_archive(*state_)) return {};
  return a.bytes.chars().substr(16, region_start - 16);
}

std::string_view game_now::archive_tail() {
  const archive& a = state_->lbx;
  if (a.state != archive::region::whole && !index_archive(*state_)) return {};
  return a.bytes.chars().substr(a.end);
}

err_c game_now::check_name(rec_t t, int k, std::string_view s) {
  // Most names come back as they are: one comparison, nothing else.
  if (walked_past_same(*state_, t, k, s)) return no_error;
  const auto as_kept = kept_name(*state_, t, k);
  if (as_kept && s == *as_kept) return no_error;
  if (const err_c rc = check_name_alone(s); rc != no_error) return rc;
  if (as_kept && encoding::is_reencoded_any(s, *as_kept)) return e_name_damaged;
  return no_error;
}

err_c check_name_alone(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return e_name_nul;
  return encoding::holds_replacement_char(s) ? e_name_damaged : no_error;
}

bool game_now::same_as_kept(const game_tables& game, rec_t t, int i, int j) {
  assert(can_compare(*state_, t) && i >= 0 && j >= 0 && i < rec_count[at(t)] && j < rec_count[at(t)]);
  if (game.names(t).get_name(i) != name(t, j)) return false;
  const auto len = at(length(format[at(t)]));
  return same_fields(t, game.rdata(t).bytes().data() + at(i) * len,
                     kept_block(*state_, t)->data() + at(j) * len);
}

int game_now::surplus_record(const game_tables& game, rec_t t, int read) {
  if (!can_compare(*state_, t)) return -1;
  for (int i = 0; i + 1 < read; ++i) {
    if (!same_as_kept(game, t, i, i) && same_as_kept(game, t, i + 1, i)) return i;
  }
  return -1;
}

int game_now::record_after_gap(const game_tables& game, rec_t t, int read) {
  if (!can_compare(*state_, t)) return -1;
  for (int i = 0; i < read && i + 1 < rec_count[at(t)]; ++i) {
    if (!same_as_kept(game, t, i, i) && same_as_kept(game, t, i, i + 1)) return i;
  }
  return -1;
}

}  // namespace vek
