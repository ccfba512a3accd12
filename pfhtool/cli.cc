/*
 * Turns the words after a command's name into options and operands by the command's own table, and
 * builds the help text from that same table. parse looks names up through find_option, stores
 * values under the option's name without dashes, and checks the operand count last. json_format
 * then reads the parsed result. Failures come back as nullopt with the message in error.
 */
#include "cli.h"

#include <cstring>

#include "text.h"

namespace cli {

std::optional<std::string> arguments::value(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

namespace {

const option_spec kHelp{"help", nullptr, "show this help and exit"};

const option_spec* find_option(const command_spec& command, const std::string& name) {
  // Compared before the table, so every command accepts help without listing it.
  if (name == kHelp.name) return &kHelp;
  for (const option_spec& o : command.options)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

std::optional<arguments> parse(const command_spec& command, std::span<char* const> args,
                               std::string& error) {
  arguments out;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word = args[i];
    // A lone "-" is an operand, as is an empty word; after "--" so is everything.
    if (options_done || word == "-" || word.rfind("-", 0) != 0) {
      out.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (word == "-h") {
      out.values["help"] = "";
      continue;
    }
    // A flag of one letter, as "-0".
    if (word.size() == 2 && word[1] != '-') {
      // An unknown letter, or one whose option takes a value, falls through to the unknown option
      // error below. Unlike a long option, a flag may be repeated here.
      const option_spec* flag = find_option(command, word.substr(1));
      if (flag != nullptr && flag->value_name == nullptr) {
        out.values[flag->name] = "";
        continue;
      }
    }
    if (word.rfind("--", 0) != 0) {
      error = "unknown option '" + escaped(word) + "'";
      return std::nullopt;
    }
    const std::size_t eq = word.find('=');
    // For "--format=json", eq is 8, so the 6 characters from index 2 give "format".
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const option_spec* option = find_option(command, name);
    if (option == nullptr) {
      error = "unknown option '--" + escaped(name) + "'";
      return std::nullopt;
    }
    if (out.has(name)) {
      error = "option '--" + name + "' given more than once";
      return std::nullopt;
    }
    if (option->value_name == nullptr) {
      if (eq != std::string::npos) {
        error = "option '--" + name + "' takes no value";
        return std::nullopt;
      }
      out.values[name] = "";
    } else if (eq != std::string::npos) {
      out.values[name] = word.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like: "--format --force" makes "--force" the
      // value.
      out.values[name] = args[++i];
    } else {
      error = "option '--" + name + "' needs a value";
      return std::nullopt;
    }
  }
  // Comes before the operand counts, so help needs no operands; a bad option anywhere before "--"
  // still fails first.
  if (out.has("help")) return out;
  if (out.operands.size() < command.min_operands) {
    error = "missing " + std::string(command.operands);
    return std::nullopt;
  }
  if (out.operands.size() > command.max_operands) {
    error = "too many operands";
    return std::nullopt;
  }
  return out;
}

std::optional<bool> json_format(const arguments& args, std::string& error) {
  const auto format = args.value("format");
  if (!format || *format == "text") return false;
  if (*format == "json") return true;
  error = "--format takes 'text' or 'json', not '" + escaped(*format) + "'";
  return std::nullopt;
}

std::string help(const command_spec& command) {
  std::string out = "Usage: pfh " + std::string(command.name);
  if (!command.options.empty()) out += " [OPTIONS]";
  out += " " + std::string(command.operands) + "\n\n" + command.summary + "\n";
  if (command.details != nullptr && *command.details != '\0')
    out += "\n" + std::string(command.details);
  out += "\nOptions:\n";
  auto add = [&out](const option_spec& o) {
    std::string left = (o.name[1] == '\0' ? "  -" : "  --") + std::string(o.name);
    if (o.value_name != nullptr) left += " " + std::string(o.value_name);
    // "  --format FORMAT" has 17 characters and gets 9 spaces; from 26 on, the help text moves to
    // its own line.
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    out += left + o.help + "\n";
  };
  for (const option_spec& o : command.options) add(o);
  add(kHelp);
  return out;
}

}  // namespace cli
