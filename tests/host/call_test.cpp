/*
 * Checks how extract_command_arg takes a named argument from a call's payload, and how a call is
 * answered. Refusals are compared word for word. Each begins "invalid args `key` for command
 * `name`: " and continues with one of three things: an invalid-type description of the JSON value
 * found, a missing-key message, or a bytes-payload message. The float cases fix the shortest
 * round-trip form used in those descriptions. The last test checks that a call's answer channel
 * passes on only its first answer.
 */
#include "host/call.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

// Only the name and payload are set; every other member of the call keeps its default.
CommandCall call_with(const std::string& command, Payload payload) {
  CommandCall call;
  call.command = command;
  call.payload = std::move(payload);
  return call;
}

// Every JSON text used below is well formed, including non-object ones such as a bare string, an
// array or null.
CommandCall call_with_json(const std::string& command, const char* json_text) {
  return call_with(command, Json::parse(json_text));
}

// refusal is read only when taken is nullptr.
struct TextCase {
  const char* arguments;  // JSON text of the payload
  const char* taken;      // the text taken, or nullptr when refused
  const char* refusal;
};

TEST(ExtractCommandArg, TakesTextOrRefusesWithTheReadersDescription) {
  const TextCase cases[] = {
      {R"({"processName":"Corlix Mail.exe"})", "Corlix Mail.exe", nullptr},
      {R"({"processName":""})", "", nullptr},
      {R"({"processName":"  padded  "})", "  padded  ", nullptr},  // passed on untrimmed
      {R"({"processName":"a","extra":5,"app":1})", "a", nullptr},
      {R"({"processName":5})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: integer `5`, expected a string"},
      {R"({"processName":-5})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: integer `-5`, expected a string"},
      {R"({"processName":18446744073709551615})", nullptr,
       "invalid args `processName` for command `kill_process`: "
       "invalid type: integer `18446744073709551615`, expected a string"},
      {R"({"processName":null})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: null, expected a string"},
      {R"({"processName":true})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: boolean `true`, expected a string"},
      {R"({"processName":{"a":1}})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: map, expected a string"},
      {R"({"processName":[]})", nullptr,
       "invalid args `processName` for command `kill_process`: invalid type: sequence, expected a string"},
      {R"({"ProcessName":"x"})", nullptr,
       "invalid args `processName` for command `kill_process`: command kill_process missing required key processName"},
      {R"({})", nullptr,
       "invalid args `processName` for command `kill_process`: command kill_process missing required key processName"},
      {R"("processName")", nullptr,
       "invalid args `processName` for command `kill_process`: command kill_process missing required key processName"},
      {R"(["processName"])", nullptr,
       "invalid args `processName` for command `kill_process`: command kill_process missing required key processName"},
      {R"(null)", nullptr,
       "invalid args `processName` for command `kill_process`: command kill_process missing required key processName"},
  };
  // A payload that is not an object, or an object without the exact key ("ProcessName" differs in
  // case), gives the missing-key refusal. A present key of the wrong type names the JSON kind
  // found: numbers and booleans with their value in backticks, null, maps and arrays by kind
  // alone. Extra keys are ignored, and strings, including empty ones, pass untrimmed.
  for (const TextCase& c : cases) {
    const CommandCall call = call_with_json("kill_process", c.arguments);
    const platform::Result<std::string> taken = extract_command_arg<std::string>(call, "processName");
    if (c.taken != nullptr) {
      // gtest streams the message only when the assertion fails, so error() is read only for a
      // case that was meant to pass but was refused.
      ASSERT_TRUE(taken) << c.arguments << ": " << taken.error();
      EXPECT_EQ(*taken, c.taken) << c.arguments;
    } else {
      ASSERT_FALSE(taken) << c.arguments;
      EXPECT_EQ(taken.error(), c.refusal) << c.arguments;
    }
  }
}

// Only JSON true and false pass. The strings "yes" and "true", the integer 1 and the float 0.0 are
// all refused. Unlike numbers, a string value is shown in double quotes rather than backticks.
TEST(ExtractCommandArg, TakesBooleansOnly) {
  struct Case {
    const char* arguments;
    int taken;  // 0 or 1, or -1 when refused
    const char* reason;
  };
  const Case cases[] = {
      {R"({"autorun":true})", 1, nullptr},
      {R"({"autorun":false,"path":"x"})", 0, nullptr},
      {R"({"autorun":"yes"})", -1, R"(invalid type: string "yes", expected a boolean)"},
      {R"({"autorun":"true"})", -1, R"(invalid type: string "true", expected a boolean)"},
      {R"({"autorun":1})", -1, "invalid type: integer `1`, expected a boolean"},
      {R"({"autorun":0.0})", -1, "invalid type: floating point `0.0`, expected a boolean"},
      {R"({"autorun":null})", -1, "invalid type: null, expected a boolean"},
      {R"({"autorun":[true]})", -1, "invalid type: sequence, expected a boolean"},
      {R"({"autorun":{}})", -1, "invalid type: map, expected a boolean"},
      {R"({"Autorun":true})", -1, "command save_autorun_setting missing required key autorun"},
  };
  for (const Case& c : cases) {
    const CommandCall call = call_with_json("save_autorun_setting", c.arguments);
    const platform::Result<bool> taken = extract_command_arg<bool>(call, "autorun");
    // One int carries three outcomes: -1 means refused, and otherwise the value is the expected
    // bool as 0 or 1.
    if (c.taken >= 0) {
      ASSERT_TRUE(taken) << c.arguments << ": " << taken.error();
      EXPECT_EQ(*taken, c.taken == 1) << c.arguments;
    } else {
      ASSERT_FALSE(taken) << c.arguments;
      EXPECT_EQ(taken.error(), std::string("invalid args `autorun` for command `save_autorun_setting`: ") + c.reason)
          << c.arguments;
    }
  }
}

// Floats are described by their shortest digits that read back the same, as
// plain decimals near 1 and in exponent form far from it.
TEST(ExtractCommandArg, DescribesFloatsByTheirShortestForm) {
  struct Case {
    const char* json;
    const char* shown;
  };
  const Case cases[] = {
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"-2.0", "-2.0"},
      {"5e0", "5.0"},
      {"0.1", "0.1"},
      {"-0.0", "-0.0"},
      {"123.456", "123.456"},
      {"0.0001", "0.0001"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1.5e-7", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"1.2345e20", "1.2345e20"},
      {"1e300", "1e300"},
      {"-1e300", "-1e300"},
      {"18446744073709551616", "1.8446744073709552e19"},  // past the integers
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"12345678901234567.0", "1.2345678901234568e16"},
      {"1234567890123456.7", "1234567890123456.8"},
  };
  // Worked examples of the switch point: 0.00001 stays plain but 0.000001 becomes 1e-6; 1e15
  // prints as 1000000000000000.0 but 1e16 as 1e16. 18446744073709551616 is one past the largest
  // 64-bit unsigned integer, so it parses as a float. 12345678901234567.0 has more digits than a
  // double holds and rounds to ...568e16.
  for (const Case& c : cases) {
    // Wrapping the parsed number in an object keeps the float kind of each literal, so "1.0" and
    // "5e0" are described as floats with a trailing ".0".
    const CommandCall call = call_with("kill_process", Json::object({{"processName", Json::parse(c.json)}}));
    const platform::Result<std::string> taken = extract_command_arg<std::string>(call, "processName");
    ASSERT_FALSE(taken) << c.json;
    EXPECT_EQ(taken.error(), std::string("invalid args `processName` for command `kill_process`: "
                                         "invalid type: floating point `") +
                                 c.shown + "`, expected a string")
        << c.json;
  }
}

TEST(ExtractCommandArg, QuotesAndEscapesAStringFound) {
  // The literal is split after "\x01" so that the "f" is not read as one more hex digit of that
  // escape.
  const CommandCall call = call_with("x", Json::object({{"flag", "a\"b\\c\nd\te\x01" "f\xD0\x96"}}));
  const platform::Result<bool> taken = extract_command_arg<bool>(call, "flag");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(),
            "invalid args `flag` for command `x`: invalid type: string \"a\\\"b\\\\c\\nd\\te\\u{1}f\xD0\x96\", "
            "expected a boolean");
}

TEST(ExtractCommandArg, ABytesPayloadHasNoKeys) {
  // Neither an empty nor a non-empty bytes payload has keys to look up. The refusal is the
  // bytes-payload message rather than missing-key, and a bool is refused the same way.
  for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}}) {
    const CommandCall call = call_with("install_app", bytes);
    const platform::Result<std::string> text = extract_command_arg<std::string>(call, "installPath");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(),
              "invalid args `installPath` for command `install_app`: command install_app expected a value for key "
              "installPath but the IPC call used a bytes payload");
    EXPECT_FALSE(extract_command_arg<bool>(call, "autorun"));
  }
}

TEST(AnswerCall, TheFirstAnswerIsTheOnlyOne) {
  std::vector<std::pair<bool, Json>> answers;
  CommandCall call;
  // The callback records every delivery it receives, so any answer passed on after the first would
  // show up as an extra entry.
  call.answer = AnswerChannel([&](bool ok, Json value) { answers.emplace_back(ok, std::move(value)); });
  // A resolve comes first, then a reject and a second resolve. Only the first reaches the
  // callback, leaving exactly one recorded answer with ok true.
  resolve_call(call, "C:\\Users\\me\\Corlix Mail");
  reject_call(call, "too late");
  resolve_call(call, nullptr);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second, "C:\\Users\\me\\Corlix Mail");

  // A fresh call with its own channel: a reject as the first answer is delivered, with ok false
  // and the message as the value.
  CommandCall refused;
  refused.answer = AnswerChannel([&](bool ok, Json value) { answers.emplace_back(ok, std::move(value)); });
  reject_call(refused, "Command x not found");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, "Command x not found");
}

}  // namespace
}  // namespace host
