#include "host/call.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

namespace host {
namespace {

// A text as a refusal quotes it: in double quotes, with quotes, backslashes
// and control characters escaped, so a stray line break cannot split the text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The shortest digits that read back as the same double, laid out as refusals
// have always shown numbers: plain decimals (with at least one digit after the
// point) while the point stays within 16 places of the digits, exponent form
// ("1e300", "1.5e-7") beyond that.
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // a JSON text cannot hold one; never reached
  std::string scientific(buffer, end);  // "-1.2345e+20", shortest round trip

  std::string out;
  std::size_t i = 0;
  if (scientific[i] == '-') {
    out += '-';
    ++i;
  }
  std::string digits;
  for (; i < scientific.size() && scientific[i] != 'e'; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::stoi(scientific.substr(i + 1));
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point

  if (point >= length && point <= 16) {
    out += digits;
    out.append(point - length, '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// What the refusal says was found instead of the expected kind.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

template <class T>
constexpr const char* expected_kind();
template <>
constexpr const char* expected_kind<std::string>() {
  return "a string";
}
template <>
constexpr const char* expected_kind<bool>() {
  return "a boolean";
}

template <class T>
bool holds(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value.is_boolean();
  } else {
    return value.is_string();
  }
}

}  // namespace

template <class T>
platform::Result<T> extract_command_arg(const CommandCall& call, std::string_view key) {
  const std::string& command = call.command;
  auto refuse = [&](const std::string& reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `" + command + "`: " + reason;
    return platform::Err{std::move(text)};
  };

  if (std::holds_alternative<Bytes>(call.payload)) {
    return refuse("command " + command + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  const Json& arguments = std::get<Json>(call.payload);
  const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (!arguments.is_object() || found == arguments.end()) {
    return refuse("command " + command + " missing required key " + std::string(key));
  }
  if (!holds<T>(*found)) {
    return refuse("invalid type: " + describe(*found) + ", expected " + expected_kind<T>());
  }
  return found->template get<T>();
}

template platform::Result<std::string> extract_command_arg<std::string>(const CommandCall&, std::string_view);
template platform::Result<bool> extract_command_arg<bool>(const CommandCall&, std::string_view);

void resolve_call(CommandCall& call, Json value) { call.answer.answer(true, std::move(value)); }

void reject_call(CommandCall& call, Json value) { call.answer.answer(false, std::move(value)); }

}  // namespace host
