#include "table_settings.h"

#include <algorithm>

namespace qad::sqlite {
namespace {

constexpr size_t kValuesSetting = 1;
constexpr size_t kEncodingSetting = 2;
constexpr size_t kRecoverSetting = 3;
constexpr size_t kLikeSetting = 4;

std::string setting_list() {
  std::string list;
  for (const char* name : kSettingNames) list += (list.empty() ? "" : ", ") + std::string(name);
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
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front())
    return std::string(text);
  const char quote = text.front();
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == quote && text[i + 1] == quote) ++i;
  }
  return out;
}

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

void TableSettings::set(size_t index, std::string_view value) {
  switch (index) {
    case kFileSetting: file = value; return;
    case kValuesSetting:
      open.plain =
          choice_named(tool::value_mode_names(), "values", value) == tool::ValueMode::Plain;
      return;
    case kEncodingSetting:
      encoding = choice_named(tool::encoding_names(), "encoding", value);
      return;
    case kRecoverSetting: open.recover = recover_flag(value); return;
    case kLikeSetting: open.like = value; return;
    default: break;
  }
  throw SettingError("qad: no setting " + std::to_string(index + 1) + ": the settings are " +
                     setting_list());
}

void TableSettings::set(std::string_view name, std::string_view value) {
  const auto found = std::find(kSettingNames.begin(), kSettingNames.end(), name);
  if (found == kSettingNames.end())
    throw SettingError("qad: unknown setting '" + std::string(name) + "': the settings are " +
                       setting_list());
  set(static_cast<size_t>(found - kSettingNames.begin()), value);
}

std::string TableSettings::value_of(size_t index) const {
  switch (index) {
    case kFileSetting: return file;
    case kValuesSetting: return open.plain ? "plain" : "shown";
    case kEncodingSetting: return tool::encoding_name(encoding);
    case kRecoverSetting: return open.recover ? "1" : "0";
    case kLikeSetting: return open.like;
    default: break;
  }
  return {};
}

void set_from_argument(TableSettings& settings, std::string_view argument) {
  const size_t equals = argument.find('=');
  const std::string_view name = trimmed(argument.substr(0, equals));
  const bool quoted = !name.empty() && (name.front() == '\'' || name.front() == '"');
  if (equals == std::string_view::npos || quoted)
    return settings.set(kFileSetting, unquoted(argument));
  settings.set(name, unquoted(argument.substr(equals + 1)));
}

}  // namespace qad::sqlite
