#include "table.h"

#include "globdata.h"
#include "record.h"

namespace vek {

namespace {
constexpr int end_directive = rec_t_cnt;
}  // namespace

void Table::store(output& out) const {
  const auto t = static_cast<std::size_t>(type);
  out.put_text("\n");
  out.put_dir(type);
  const int name_width = names[t]->max_len();
  const int label_width = labels[t]->max_len();
  for (int n = 0; n < rec_count[t]; ++n) Record(type, n).store(out, name_width, label_width);
  out.put_dir(end_directive);
}

err_c Table::load(input& in) const {
  int dir = 0;
  if (in.get_dir(dir) != 0) return e_directive;
  if (dir != type) return e_wrong_directive;
  for (int n = 0; n < rec_count[static_cast<std::size_t>(type)]; ++n) {
    if (const err_c rc = Record(type, n).load(in); rc != no_error) return rc;
  }
  // Only blanks and comments may follow the last record: a surplus record
  // line is a mistake, not something to drop.
  in.skip_ws();
  if (in.next_char() != '[') return e_end_expected;
  if (in.get_dir(dir) != 0 || dir != end_directive) return e_end_expected;
  return no_error;
}

}  // namespace vek
