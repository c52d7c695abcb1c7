/*
 * Both functions join the damage sentence, the problem and a pointer to qad recover; only the
 * second names the input.
 */
#include "damaged_input.h"

#include "database_files.h"

namespace qad::tool {

std::string unreadable_damage_text(const std::vector<host::Damage>& damage,
                                   const std::string& problem) {
  return host::damage_sentence(damage) + "; nothing could be read (" + problem +
         "); qad recover reads what remains";
}

std::string unreadable_damage_warning(const std::string& input,
                                      const std::vector<host::Damage>& damage,
                                      const std::string& problem) {
  // input goes in as passed, both as the prefix and as the argument of qad recover.
  return input + ": " + host::damage_sentence(damage) + "; nothing could be read (" + problem +
         "); qad recover " + input + " reads what remains";
}

}  // namespace qad::tool
