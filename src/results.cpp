/*
 * Gives messages an owned string for any code, listed or not.
 */
#include "results.h"

namespace vek {

std::string result_words(err_c code) {
  if (const auto text = result_text(code)) return std::string(*text);
  return "result " + std::to_string(code);
}

}  // namespace vek
