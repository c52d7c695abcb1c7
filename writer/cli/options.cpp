/*
 * Binds the options shared by the subcommands and converts them into a database header. The checks
 * attached in add_header_options() run while the command line is parsed, and header_database()
 * relies on them when it narrows ints to single bytes. It therefore has to be called after
 * parsing.
 */
#include "options.h"

#include "qad_format.h"

namespace qad::writer::cli {

namespace {

// Both bounds are included; 256 would otherwise turn into 0 in the cast to uint8_t.
const CLI::Range kByte(0, 255);
// Stored as places + 1 in one byte.
const CLI::Range kMoneyPlaces(0, 254);

}  // namespace

// CLI11 keeps references to the members, so options must stay alive and in place until parsing is
// done.
void add_header_options(CLI::App& command, HeaderOptions& options) {
  command.add_option("-o,--output", options.output, "File to write")->required();
  command.add_option("--version", options.version, "Layout of the file")
      ->check(CLI::IsMember({int{format::kVersion3}, int{format::kVersion4}}));
  command.add_option("--date-style", options.date_style, "Date layout code")->check(kByte);
  command.add_option("--time-style", options.time_style, "Time layout code")->check(kByte);
  command.add_option("--decimal-style", options.decimal_style, "2: ',' is the decimal mark")
      ->check(kByte);
  // A CLI11 check accepts by returning an empty string and rejects by returning the message. A
  // symbol that takes two bytes in UTF-8 is refused.
  command.add_option("--currency", options.currency, "Currency symbol, one byte")
      ->check([](const std::string& value) {
        return value.size() == 1 ? std::string() : "the currency symbol is one byte";
      });
  command.add_option("--currency-pos", options.currency_pos, "1: symbol before, 2: after")
      ->check(kByte);
  command.add_option("--currency-space", options.currency_space, "1: a space beside the symbol")
      ->check(kByte);
  command.add_option("--money-decimals", options.money_decimals, "Decimal places of money amounts")
      ->check(kMoneyPlaces);
  command.add_option("--names-block-capacity", options.names_block_capacity,
                     "Version 3: payload bytes per names block (0: one block)");
}

Database header_database(const HeaderOptions& options) {
  Database db;
  db.version = options.version;
  db.names_v3_block_capacity = options.names_block_capacity;
  Settings& s = db.settings;
  // The check on --currency and the default "$" ensure there is a first byte to take.
  s.currency_char = static_cast<uint8_t>(options.currency[0]);
  s.currency_pos = static_cast<uint8_t>(options.currency_pos);
  s.currency_space = static_cast<uint8_t>(options.currency_space);
  s.money_decimals = static_cast<uint8_t>(options.money_decimals);
  s.decimal_style = static_cast<uint8_t>(options.decimal_style);
  s.time_style = static_cast<uint8_t>(options.time_style);
  s.date_style = static_cast<uint8_t>(options.date_style);
  return db;
}

}  // namespace qad::writer::cli
