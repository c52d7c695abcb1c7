/*
 * Holds tables that tie option names to their values, and the reverse lookup for encodings; each
 * table is built on its first call and then handed out by reference for the rest of the run.
 */
#include "options.h"

namespace qad::tool {

const Choices<Encoding>& encoding_names() {
  static const Choices<Encoding> names = {
      {"cp437", Encoding::Cp437},   {"cp850", Encoding::Cp850},   {"cp852", Encoding::Cp852},
      {"cp858", Encoding::Cp858},   {"cp860", Encoding::Cp860},   {"cp863", Encoding::Cp863},
      {"cp865", Encoding::Cp865},   {"cp866", Encoding::Cp866},   {"cp1250", Encoding::Cp1250},
      {"cp1251", Encoding::Cp1251}, {"cp1252", Encoding::Cp1252}, {"latin1", Encoding::Latin1},
      {"raw", Encoding::Raw},       {"auto", Encoding::Auto},
  };
  return names;
}

const Choices<ValueMode>& value_mode_names() {
  static const Choices<ValueMode> names = {
      {"shown", ValueMode::Shown},
      {"plain", ValueMode::Plain},
  };
  return names;
}

const Choices<Dialect>& dialect_names() {
  static const Choices<Dialect> names = {
      {"sqlite", Dialect::Sqlite},
      {"postgres", Dialect::Postgres},
      {"mysql", Dialect::Mysql},
  };
  return names;
}

const Choices<ManifestFormat>& manifest_format_names() {
  static const Choices<ManifestFormat> names = {
      {"csv", ManifestFormat::Csv},
      {"jsonl", ManifestFormat::Jsonl},
  };
  return names;
}

// name_in() takes the first pair with the value, so an encoding listed twice would get the earlier
// name, and one left out of the table an empty string.
std::string encoding_name(Encoding encoding) { return name_in(encoding_names(), encoding); }

}  // namespace qad::tool
