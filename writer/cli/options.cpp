#include "options.h"

#include "qad_format.h"

namespace qad::writer::cli {

namespace f = qad::format;

namespace {

const CLI::Range kByte(0, 255);
// Stored as places + 1 in one byte.
const CLI::Range kMoneyPlaces(0, 254);

}  // namespace

void setup_options(CLI::App& app, Options& options) {
  app.add_option("-o,--output", options.output, "File to write")->required();
  app.add_option("--version", options.version, "Layout of the file")
      ->check(CLI::IsMember({int{f::kVersion3}, int{f::kVersion4}}));
  app.add_option("--date-style", options.date_style, "Date layout code")->check(kByte);
  app.add_option("--time-style", options.time_style, "Time layout code")->check(kByte);
  app.add_option("--decimal-style", options.decimal_style, "2: ',' is the decimal mark")
      ->check(kByte);
  app.add_option("--currency", options.currency, "Currency symbol, one byte")
      ->check([](const std::string& value) {
        return value.size() == 1 ? std::string() : "the currency symbol is one byte";
      });
  app.add_option("--currency-pos", options.currency_pos, "1: symbol before, 2: after")
      ->check(kByte);
  app.add_option("--currency-space", options.currency_space, "1: a space beside the symbol")
      ->check(kByte);
  app.add_option("--money-decimals", options.money_decimals, "Decimal places of money amounts")
      ->check(kMoneyPlaces);
  app.add_option("--names-block-capacity", options.names_block_capacity,
                 "Version 3: payload bytes per names block (0: one block)");

  auto* schema = app.add_option("--schema", options.schema, "Schema: NAME,KIND[,OPTIONS] a line")
                     ->check(CLI::ExistingFile);
  auto* csv = app.add_option("--csv", options.csv, "Records, one CSV row each, values as stored")
                  ->check(CLI::ExistingFile);
  auto* header = app.add_flag("--header", options.header_row, "The CSV starts with a header row");
  auto* generate = app.add_option("--generate", options.generate, "Generate this many records");
  auto* seed = app.add_option("--seed", options.seed, "Seed of the generated records");
  auto* fields = app.add_option("--fields", options.fields, "Fields of the generated records");
  for (auto* option : {schema, csv, header}) generate->excludes(option);
  for (auto* option : {seed, fields}) option->needs(generate);

  app.callback([&options, generate] {
    options.generating = generate->count() > 0;
    if (!options.generating && (options.schema.empty() || options.csv.empty()))
      throw CLI::RequiredError("--schema and --csv, or --generate");
  });
}

Database header_database(const Options& options) {
  Database db;
  db.version = options.version;
  db.names_v3_block_capacity = options.names_block_capacity;
  Settings& s = db.settings;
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
