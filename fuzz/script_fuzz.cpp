// Arbitrary bytes as a script: the version check and the parse of all 22
// sections must never crash. When a script parses, writing the stores out
// as a script and parsing that again must give the same record blocks,
// names and labels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "globdata.h"
#include "input.h"
#include "output.h"
#include "script.h"
#include "table.h"

namespace {

using namespace vek;

struct stores {
  std::vector<std::vector<byte>> blocks;
  std::vector<std::string> names;
  std::vector<std::string> labels;  // "\x01" stands for no label
  bool operator==(const stores&) const = default;
};

stores take(const game_tables& game) {
  stores s;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const auto b = game.rdata(t).bytes();
    s.blocks.emplace_back(b.begin(), b.end());
    for (int k = 0; k < rec_count[i]; ++k) {
      s.names.emplace_back(game.names(t).get_name(k));
      const char* l = game.labels(t).get_label(k);
      s.labels.emplace_back(l == nullptr ? "\x01" : l);
    }
  }
  return s;
}

parse_result parse(std::string_view bytes, game_tables& game) {
  input in(bytes);
  const err_c rc = check_version(in);
  return rc != no_error ? parse_result{rc, in.line_num} : parse_tables(in, game, nullptr);
}

std::string write_script(game_tables& game) {
  std::string out;
  output o(out);
  o.put_text(ver_info);
  o.put_text("\n");
  o.put_text(ver_warning);
  for (int t = 0; t < rec_t_cnt; ++t) Table(game, t).store(o);
  o.close();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  game_tables game;
  if (parse(bytes, game).rc == no_error) {
    const stores first = take(game);
    const std::string script = write_script(game);
    game_tables second;
    // Bytes the script does not carry come from the executable; here they
    // come from the first parse.
    for (int t = 0; t < rec_t_cnt; ++t) {
      const auto i = static_cast<std::size_t>(t);
      std::copy(first.blocks[i].begin(), first.blocks[i].end(), second.rdata(t).bytes().begin());
    }
    const parse_result again = parse(script, second);
    if (again.rc != no_error) {
      std::fprintf(stderr, "the written script does not parse: code %d on line %u\n", again.rc,
                   again.line + 1);
      std::abort();
    }
    if (!(take(second) == first)) {
      std::fprintf(stderr, "the written script parses to other stores\n");
      std::abort();
    }
  }
  return 0;
}
