#include "catalogue.h"

#include <algorithm>

namespace vek {

const std::array<const char*, rec_t_cnt + 1> directive = {
    "GAMEVER",    "TECHFIELDS",  "TECHNOLOGIES", "BUILDINGS", "SPECIALS",    "ARMOUR",
    "SHIELDS",    "WEAPONS",     "COMPUTERS",    "DRIVES",    "UNITS",       "FUELCELLS",
    "MODS",       "MODSABBREV",  "WPLURAL",      "SHIPS",     "SHIPSPLURAL", "PLANETPROD",
    "PLANETFOOD", "PLANETMAINT", "POPSIZE",      "POPENV",    "END",
};

// Reference codes are written in octal: \001 designates table 0, \002 table 1.
const std::array<const char*, rec_t_cnt> format = {
    "",                            // GAMEVER
    "nwwwdddb",                    // TECHFIELDS
    "nw\001bww",                   // TECHNOLOGIES
    "nw\002dwbd",                  // BUILDINGS
    "nw\002wwwwwwwwwwwwwwwwwwbw",  // SPECIALS
    "nw\002bbdb",                  // ARMOUR
    "nw\002wwwwwwwwwwwwwddddddb",  // SHIELDS
    "nnw\002bbwwgwwbbg",           // WEAPONS
    "nw\002wwwwwww",               // COMPUTERS
    "nw\002ddddddbbbbbbbbbbbbbb",  // DRIVES
    "nwwww",                       // UNITS
    "nw\002w",                     // FUELCELLS
    "nngwwb",                      // MODS
    "",                            // MODSABBREV
    "",                            // WPLURAL
    "wwwwwwwwwwwwwwnn",            // SHIPS
    "",                            // SHIPSPLURAL
    "b",                           // PLANETPROD
    "b",                           // PLANETFOOD
    "b",                           // PLANETMAINT
    "b",                           // POPSIZE
    "b",                           // POPENV
};

namespace {
constexpr std::array<std::int16_t, rec_t_cnt> counts = {
    1, 83, 212, 49, 40, 7, 6, 46, 6, 7, 4, 6, 15, 15, 46, 9, 9, 5, 10, 10, 5, 10,
};
static_assert(*std::max_element(counts.begin(), counts.end()) == max_rec_count);
}  // namespace

const std::array<std::int16_t, rec_t_cnt> rec_count = counts;

const std::array<std::int32_t, rec_t_cnt> rec_ofs_dos = {
    0x1F7D53, 0x1FBF98, 0x1FC70D, 0x1FD1D1, 0x1FD574, 0x1FDCCC, 0x1FDD35, 0x1FDE97,
    0x1FE480, 0x1FE504, 0x1FE646, 0x1FE676, 0x1FE39F, 0,        0,        0x1FE6B2,
    0,        0x162B49, 0x1FBEB0, 0x162B4E, 0x1FBE9A, 0x162B7F,
};

const std::array<const char*, rec_t_cnt> std_label = {
    nullptr, "TF",    "Tech",  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const std::int32_t* rec_ofs = rec_ofs_dos.data();

namespace {
/// What the index of fields needs of a table: where its fields begin, and
/// the fields of each of its records.
struct field_layout {
  std::array<std::size_t, rec_t_cnt + 1> starts{};  // the count of all last
  std::array<std::size_t, rec_t_cnt> strides{};
};
/// Counted from the formats above, which are constant data: made when the
/// program starts, it may not wait for other modules' tables.
field_layout make_field_layout() {
  field_layout a;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    std::size_t fields = 1;  // the name
    for (const char* f = format[at(t)]; *f != '\0'; ++f) fields += type_of(*f) != fnone ? 1 : 0;
    a.strides[at(t)] = fields;
    a.starts[at(t + 1)] = a.starts[at(t)] + at(rec_count[at(t)]) * fields;
  }
  return a;
}
const field_layout fields = make_field_layout();
}  // namespace

std::size_t field_count() { return fields.starts[rec_t_cnt]; }

std::size_t field_index(const field_id& f) {
  return fields.starts[at(f.table)] + at(f.record) * fields.strides[at(f.table)] + at(f.column);
}

}  // namespace vek
