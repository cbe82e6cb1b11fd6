#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"

namespace {
// Refuses what cannot be meant as a value: nothing at all, or the next option taken for a value
// because the option before it lacked one.
CLI::Validator Value(bool iStandardInput) {
  return CLI::Validator(
      [iStandardInput](std::string& ioValue) -> std::string {
        if (ioValue.empty())
          return "the value is empty";
        if (ioValue == "-" && iStandardInput)
          return "";
        if (ioValue[0] == '-')
          return "'" + ioValue + "' looks like an option, not a value";
        return "";
      },
      "");
}

// A positional value; one that came after "--" is taken as it is, whatever it begins with.
CLI::Validator Positional(bool iStandardInput) {
  const CLI::Validator value = Value(iStandardInput);
  return CLI::Validator(
      [value](std::string& ioValue) -> std::string {
        const std::string_view mark = kKelfeaAfterOptions;
        if (ioValue.compare(0, mark.size(), mark) == 0) {
          ioValue.erase(0, mark.size());
          return "";
        }
        return value(ioValue);
      },
      "");
}
}  // namespace

CLI::Option* KELFeaToolArgument(CLI::App& ioCommand, const std::string& iName, std::string& oValue,
                                const std::string& iHelp, bool iStandardInput) {
  return ioCommand.add_option(iName, oValue, iHelp)
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->transform(Positional(iStandardInput))
      ->type_name("");
}

CLI::Option* KELFeaToolOption(CLI::App& ioCommand, const std::string& iName, std::string& oValue,
                              const std::string& iHelp) {
  return ioCommand.add_option(iName, oValue, iHelp)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(Value(false));
}

namespace {
// The option that took standard output in this run; empty while none did.
std::string& StandardOutputTaker() {
  static std::string taker;
  return taker;
}
}  // namespace

CLI::Option* KELFeaToolOutputOption(CLI::App& ioCommand, const std::string& iName,
                                    std::string& oValue, const std::string& iHelp) {
  const CLI::Validator value = Value(false);
  return ioCommand.add_option(iName, oValue, iHelp)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->transform(CLI::Validator(
          [value, iName](std::string& ioValue) -> std::string {
            if (ioValue != "-")
              return value(ioValue);
            StandardOutputTaker() = iName;
            ioValue = "/dev/stdout";
            return "";
          },
          ""));
}

bool KELFeaToolStandardOutputTaken() {
  return !StandardOutputTaker().empty();
}

CLI::Option* KELFeaToolFlag(CLI::App& ioCommand, const std::string& iName, bool& oValue,
                            const std::string& iHelp) {
  return ioCommand.add_flag(iName, oValue, iHelp)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}
