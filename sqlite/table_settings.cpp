/*
 * Settings arrive as text and are checked against the list of names the table accepts, then stored
 * as typed values in TableSettings. Module arguments are split at their first '=' and unquoted;
 * function arguments go by position unless they name a known setting. Both paths end in
 * TableSettings::set, which does the name and value checks, and each refusal is a SettingError
 * that lists or states what is accepted. value_of turns the stored values back into text.
 */
#include "table_settings.h"

#include <algorithm>

namespace qad::sqlite {
namespace {

std::string setting_list(SettingNames names) {
  std::string list;
  for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

template <typename T>
std::string choice_list(const tool::Choices<T>& choices) {
  std::string list;
  for (const auto& [name, value] : choices) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// 'text' or "text" as SQL writes it, the quote doubled inside.
std::string unquoted(std::string_view text) {
  text = trimmed(text);
  // A lone quote, or a text whose ends differ, is not a quoted value and is returned trimmed but
  // otherwise as written.
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front())
    return std::string(text);
  const char quote = text.front();
  std::string out;
  // The first and last characters are the quotes and are left out. For 'it''s' the loop copies i,
  // t and one quote, skips its double, then copies s: it's.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == quote && text[i + 1] == quote) ++i;
  }
  return out;
}

// Names are compared exactly, so a different case is refused.
template <typename T>
T choice_named(const tool::Choices<T>& choices, std::string_view setting, std::string_view name) {
  const auto found = std::find_if(choices.begin(), choices.end(),
                                  [&](const auto& choice) { return choice.first == name; });
  if (found == choices.end())
    throw SettingError("qad: " + std::string(setting) + " '" + std::string(name) + "' is none of " +
                       choice_list(choices));
  return found->second;
}

bool recover_flag(std::string_view value) {
  if (value == "0") return false;
  if (value == "1") return true;
  throw SettingError("qad: recover '" + std::string(value) + "' is neither 0 nor 1");
}

}  // namespace

void TableSettings::set(SettingNames names, std::string_view name, std::string_view value) {
  // The branches below cover the settings of both kinds of table; this test is what refuses
  // pattern for a single file or like for a folder.
  if (std::find(names.begin(), names.end(), name) == names.end())
    throw SettingError("qad: unknown setting '" + std::string(name) + "': the settings are " +
                       setting_list(names));
  if (name == "file") {
    file = value;
  } else if (name == "dir") {
    dir = value;
  } else if (name == "pattern") {
    pattern = value;
  } else if (name == "values") {
    open.plain = choice_named(tool::value_mode_names(), "values", value) == tool::ValueMode::Plain;
  } else if (name == "encoding") {
    encoding = choice_named(tool::encoding_names(), "encoding", value);
  } else if (name == "recover") {
    open.recover = recover_flag(value);
  } else if (name == "like") {
    open.like = value;
  }
}

std::string TableSettings::value_of(std::string_view name) const {
  if (name == "file") return file;
  if (name == "dir") return dir;
  if (name == "pattern") return pattern;
  if (name == "values") return open.plain ? "plain" : "shown";
  if (name == "encoding") return tool::encoding_name(encoding);
  if (name == "recover") return open.recover ? "1" : "0";
  if (name == "like") return open.like;
  return {};
}

void set_from_argument(TableSettings& settings, SettingNames names, std::string_view argument) {
  const size_t equals = argument.find('=');
  const std::string_view name = trimmed(argument.substr(0, equals));
  // An argument that opens with a quote is a bare value even if it holds an equals sign, so a path
  // such as 'a=b' reaches the first setting whole. Without the quotes it would be read as a
  // setting named a.
  const bool quoted = !name.empty() && (name.front() == '\'' || name.front() == '"');
  if (equals == std::string_view::npos || quoted)
    return settings.set(names, names.front(), unquoted(argument));
  settings.set(names, name, unquoted(argument.substr(equals + 1)));
}

void set_from_function_argument(TableSettings& settings, SettingNames names, size_t position,
                                std::string_view value) {
  const size_t equals = value.find('=');
  // Position 0 is never split, so a file or folder name may contain an equals sign without any
  // quoting.
  if (position > 0 && equals != std::string_view::npos) {
    const std::string_view name = trimmed(value.substr(0, equals));
    // An unknown name before the equals sign is no error here: at position 4 of kFileSettings, x=y
    // becomes the value of like.
    if (std::find(names.begin(), names.end(), name) != names.end())
      return settings.set(names, name, trimmed(value.substr(equals + 1)));
  }
  // Position indexes the list directly, so callers must keep it below names.size().
  settings.set(names, names[position], value);
}

}  // namespace qad::sqlite
