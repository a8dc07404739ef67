/*
 * Carries the mcp subcommands from the words on the command line to an edited configuration file.
 * The words are parsed into options, and a runner carries them out for one product in one context,
 * either reporting on files or changing them. A file is read into an object that holds its
 * contents and gives back the full new text for an install or a removal, without writing anything
 * itself. The runner writes that text as its last step, so an error before then leaves the file as
 * it was. The rest finds the running program's own path and builds the help texts.
 */
#include "HubletMCP/installer/MCPInstall.hpp"

#include "HubletMCP/installer/CodexConfig.hpp"
#include "HubletMCP/installer/ConfigCheck.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

namespace hublet {

namespace {

// Pads to a width in characters (code points), as the listing's columns need.
std::string padded(const std::string& text, std::size_t width) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is the two
  // bytes C3 A9 and counts as one.
  std::size_t characters = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++characters;
  }
  // The comparison comes first because the subtraction is unsigned: a text wider than the column
  // would otherwise ask for an enormous run of spaces.
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

// "~" and "~/…" as the home folder, "~name/…" as that user's.
std::string expandTilde(const std::string& path, const std::string& home) {
  if (path.empty() || path[0] != '~') return path;
  // For "~bob/x" the slash is at 4, so the user is the 3 characters "bob" and the rest is "/x".
  // Without a slash the rest is empty and everything after the tilde is the user.
  std::size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (user.empty()) return home + rest;
  // A user the system does not know leaves the path as typed, tilde included, and absolute() then
  // takes it as a name in the working directory.
  if (passwd* found = ::getpwnam(user.c_str()); found && found->pw_dir) return found->pw_dir + rest;
  return path;
}

// Works on the text of the path alone, so the file need not exist and symlinks are not followed:
// "../a.json" from /home/p/work becomes /home/p/a.json.
std::string absolute(const std::string& path, const std::string& workingDirectory) {
  std::filesystem::path location(path);
  if (location.is_relative()) location = std::filesystem::path(workingDirectory) / location;
  return location.lexically_normal().string();
}

// What parse() hands to Run. The path is already absolute here, while the command and the client
// names are still unchecked words: run() judges the first, Run::change() the others.
struct Options {
  std::string command;
  bool dryRun = false;
  bool dev = false;
  std::optional<std::string> path;
  std::vector<std::string> clients;
};

// Options and client names may come in any order after the command. Throws CLIUsageError for an
// unknown option or a --path without a file.
Options parse(const std::vector<std::string>& arguments, const MCPInstallContext& context) {
  Options options;
  // Options alone ask for the status.
  const bool named = !arguments.empty() && !arguments.front().starts_with("-");
  options.command = named ? arguments.front() : "status";
  // Starts after the command only when there was one: for "--path x.toml" the command is status
  // and the loop must begin at 0 to see the option.
  for (std::size_t i = named ? 1 : 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--dry-run") {
      options.dryRun = true;
    } else if (word == "--dev") {
      options.dev = true;
    } else if (word == "--path") {
      if (i + 1 >= arguments.size()) throw CLIUsageError("--path needs a file");
      // The increment takes the file's word out of the loop, so even a name starting with a dash
      // is read as the file. The tilde is expanded first, since absolute() would take "~/x" for a
      // relative path.
      options.path = absolute(expandTilde(arguments[++i], context.home), context.workingDirectory);
    } else if (!word.empty() && word[0] == '-') {
      throw CLIUsageError("unknown option '" + word + "'");
    } else {
      options.clients.push_back(word);
    }
  }
  return options;
}

// Carries out one command. It keeps references to the product and the context, so both must
// outlive it.
class Run {
 public:
  Run(const Product& product, const MCPInstallContext& context)
      : product_(product), context_(context), out_(context.out ? *context.out : std::cout) {}

  void status(const Options& options) {
    print(product_.name + " MCP server: " + context_.executablePath);
    print("");
    if (options.path) {
      // The path serves as its own label, and no hint is given because no client name is known to
      // put in the suggested command.
      report(*options.path, configFormat(*options.path), *options.path, std::nullopt);
      return;
    }
    for (MCPClientTarget target : MCPClientTarget::allCases) {
      // The longest display name, "Claude Code (this project)", has 26 characters, so a width of
      // 28 keeps the states in one column. A longer name would need a wider one.
      report(target.configURL(context_).string(), target.format(), padded(target.displayName(), 28),
             target.rawValue());
    }
  }

  void change(const Options& options) {
    // Anything but "install" is an uninstall from here on; run() lets only those two words reach
    // this method.
    const bool install = options.command == "install";
    if (options.clients.empty()) {
      if (!options.path) {
        throw CLIUsageError("`" + product_.command + " mcp " + options.command +
                            "` needs a client:\n" + MCPInstall::clientListing());
      }
      // With a file but no client, the extension decides the format and the messages speak of the
      // path instead of an app.
      apply(install, *options.path, configFormat(*options.path), *options.path, false, options);
      return;
    }
    // All names are looked up before the first file is touched, so a misspelt second client does
    // not leave the first one already changed.
    std::vector<MCPClientTarget> targets;
    for (const std::string& name : options.clients) {
      auto target = MCPClientTarget::fromRawValue(name);
      if (!target) {
        throw CLIUsageError("unknown client '" + name + "' — choose one of:\n" +
                            MCPInstall::clientListing());
      }
      targets.push_back(*target);
    }
    // The files are changed one after another. An error in one ends the loop, and the files
    // written before it keep their change.
    for (MCPClientTarget target : targets) {
      std::string path = options.path ? *options.path : target.configURL(context_).string();
      apply(install, path, target.format(), target.displayName(), true, options);
    }
  }

 private:
  void print(const std::string& line) { out_ << line << '\n' << std::flush; }

  void report(const std::string& path, MCPConfigFormat format, const std::string& label,
              const std::optional<std::string>& hint) {
    // With the error code given, a failing check does not throw, so the listing goes on to the
    // next app.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      print("  " + label + " no config file at " + path);
      return;
    }
    // A file that cannot be used is this app's line of the report, not the
    // end of it: the other apps' lines still follow.
    std::optional<MCPServerRegistration::Status> status;
    try {
      const MCPConfigFile file(path, format);
      status = file.status(context_.executablePath, product_);
      // Where an install is needed and would refuse the file, that is what
      // stands in the way: status never sends the person to a command that
      // will not act.
      if (!status->isRegistered()) {
        // The refusal is thrown to the catch just below, so it is printed as a problem line in
        // place of the state that was found.
        if (auto refusal = file.installRefusal(context_.executablePath, product_))
          throw MCPConfigError(*refusal);
      }
    } catch (const MCPConfigError& problem) {
      print("  " + label + " problem: " + problem.description());
      return;
    }
    if (status->isNotRegistered()) {
      print("  " + label + " not registered");
    } else if (status->isRegistered()) {
      print("  " + label + " registered");
    } else {
      // Only the third state is left here, the one in which elsewhere() has a path to show, so it
      // can be dereferenced.
      const std::string indent(32, ' ');
      std::string line = "  " + label + " registered, but points at a different binary:\n" +
                         indent + *status->elsewhere();
      if (hint) {
        line += "\n" + indent + "run `" + product_.command + " mcp install " + *hint +
                "` to repoint it";
      }
      print(line);
    }
  }

  // Changes one file: read it, work out the whole new text, then print or write. The named flag
  // only alters the wording of the messages. Failures leave as CLIError, whose text is meant for
  // the person.
  void apply(bool install, const std::string& path, MCPConfigFormat format,
             const std::string& label, bool named, const Options& options) {
    static const std::string refusal =
        " — nothing was changed. Fix or move the file, then try again.";
    const std::string& executable = context_.executablePath;
    try {
      // An optional lets the file be built inside the inner try, where a failed read gets the
      // longer message, and still be there for the steps after it.
      std::optional<MCPConfigFile> read;
      try {
        read.emplace(path, format);
      } catch (const MCPConfigError& error) {
        throw CLIError(error.description() + refusal);
      }
      const MCPConfigFile& file = *read;
      // Returning here means an uninstall with nothing to remove does not write at all, in a dry
      // run or a real one.
      if (!install && file.status(executable, product_).isNotRegistered()) {
        print(named ? label + ": " + product_.name + " was not registered — nothing to remove"
                    : product_.name + " was not registered in " + path + " — nothing to remove");
        return;
      }
      // The text is made before the dry run is considered, so a dry run meets the same refusals as
      // a real change up to the write.
      std::string text =
          install ? file.installing(executable, options.dev, product_, context_.environment)
                  : file.removing(product_);
      if (options.dryRun) {
        print(label + " — would write to " + path + ":");
        if (install) {
          // The preview is the install made into an empty file: it shows the product's entry in
          // its surroundings without printing anything the person's own file holds.
          const MCPConfigFile empty(std::string(), format, path);
          out_ << empty.installing(executable, options.dev, product_, context_.environment)
               << std::flush;
        } else {
          // Not the whole file: other apps' files hold the person's tokens.
          print("  the " + product_.serverKey() +
                " entry would be removed; nothing else in the file changes");
        }
        return;
      }
      MCPServerRegistration::write(text, path, product_);
    } catch (const MCPConfigError& error) {
      throw CLIError(error.description());
    } catch (const CLIError&) {
      // Passes on the message already made for a failed read, before the general clause below
      // could put "could not write" in front of it.
      throw;
    } catch (const std::exception& error) {
      throw CLIError("could not write " + path + ": " + error.what());
    }
    const std::string target = named ? label + " → " + path : path;
    if (install) {
      print("Registered " + product_.name + " in " + target);
      print(named ? "Restart " + label + " to pick up the change."
                  : "Restart whichever client reads that file to pick up the change.");
    } else {
      print("Removed " + product_.name + " from " + target);
    }
  }

  const Product& product_;
  const MCPInstallContext& context_;
  std::ostream& out_;
};

}  // namespace

// When the read gives back no text, the file counts as empty, and an install then starts a fresh
// configuration.
MCPConfigFile::MCPConfigFile(const std::filesystem::path& location, MCPConfigFormat format)
    : MCPConfigFile(installer::readConfigFile(location).value_or(""), format, location) {}

// The kind of value put in content_ records the format for every later method: a JSONObject for
// JSON, a string for TOML. Throws MCPConfigError for contents that cannot be used, so an object
// that exists holds contents that passed.
MCPConfigFile::MCPConfigFile(std::string text, MCPConfigFormat format,
                             const std::filesystem::path& location)
    : location_(location) {
  if (format == MCPConfigFormat::json) {
    // Empty text is no JSON document and would not parse, so it stands for an empty object.
    // Parsing has to come before the next line, which moves the text away.
    content_ = text.empty() ? JSONObject() : MCPServerRegistration::parse(text, location);
    // The original text is kept beside the parsed object because edits are made in the text; the
    // object answers status() and serves an install into an empty file.
    jsonText_ = std::move(text);
    return;
  }
  try {
    installer::checkTOMLText(text);
  } catch (const MCPConfigError& error) {
    // The path is put in front here because the check is given only the text and cannot name the
    // file.
    throw MCPConfigError(location.string() + ": " + error.description());
  }
  content_ = std::move(text);
}

MCPServerRegistration::Status MCPConfigFile::status(const std::string& executablePath,
                                                    const Product& product) const {
  if (const auto* object = std::get_if<JSONObject>(&content_)) {
    return MCPServerRegistration::status(*object, executablePath, product);
  }
  return CodexConfig::status(std::get<std::string>(content_), executablePath, product);
}

std::optional<std::string> MCPConfigFile::installRefusal(const std::string& executablePath,
                                                         const Product& product) const {
  const auto* text = std::get_if<std::string>(&content_);
  // Only TOML contents are asked about beforehand. For JSON the answer is none, and an obstacle to
  // the edit shows up as an error from installing().
  if (!text) return std::nullopt;
  auto refusal = CodexConfig::installRefusal(*text, executablePath, product);
  if (refusal) return location_.string() + ": " + *refusal;
  return refusal;
}

// Returns the complete new text and leaves this object and the disk unchanged, which is what lets
// a dry run use it too.
std::string MCPConfigFile::installing(const std::string& executablePath, bool dev,
                                      const Product& product,
                                      const Environment& environment) const {
  if (const auto* object = std::get_if<JSONObject>(&content_)) {
    // An empty file has no spacing or order to keep, so it can be written out whole. Any other
    // text goes through installingText(), which edits in place.
    if (jsonText_.empty()) {
      return MCPServerRegistration::serialized(MCPServerRegistration::installing(
                 *object, executablePath, dev, product, environment)) +
             "\n";
    }
    return checked(MCPServerRegistration::installingText(jsonText_, location_, executablePath, dev,
                                                         product, environment));
  }
  // located() sits inside checked() so that the path is named once: it covers errors of the edit,
  // while checked() names the path in its own. The other way round, a failed check would carry it
  // twice.
  return checked(located([&] {
    return CodexConfig::installing(std::get<std::string>(content_), executablePath, dev, product,
                                   environment);
  }));
}

std::string MCPConfigFile::removing(const Product& product) const {
  if (std::holds_alternative<JSONObject>(content_)) {
    // An empty file holds no entry, and it is returned before the reading back, which is meant for
    // edited text.
    if (jsonText_.empty()) return jsonText_;
    return checked(MCPServerRegistration::removingText(jsonText_, location_, product));
  }
  return checked(
      located([&] { return CodexConfig::removing(std::get<std::string>(content_), product); }));
}

// Runs an edit that knows only the text and adds the file's path to the error it may throw.
std::string MCPConfigFile::located(const std::function<std::string()>& edit) const {
  try {
    return edit();
  } catch (const MCPConfigError& error) {
    throw MCPConfigError(location_.string() + ": " + error.description());
  }
}

// Gives the text back unchanged when it can be read, and throws otherwise; as the write comes
// later, the file on disk then still has its old contents.
std::string MCPConfigFile::checked(std::string text) const {
  // The edit is read back as the app would read it, so that no change of
  // ours ever leaves the app a file it cannot read.
  try {
    if (std::holds_alternative<JSONObject>(content_)) {
      installer::checkJSONText(text);
    } else {
      installer::checkTOMLText(text);
    }
  } catch (const MCPConfigError& error) {
    throw MCPConfigError(location_.string() + ": the change would leave the file unreadable (" +
                         error.description() + ")");
  }
  return text;
}

void MCPInstall::run(const std::vector<std::string>& arguments, const Product& product) {
  run(arguments, product, MCPInstallContext::current());
}

// The options are parsed in full before any configuration file is opened, so a usage error has no
// effect on the files. The context supplies the home, folders, environment and output, which lets
// a caller choose them.
void MCPInstall::run(const std::vector<std::string>& arguments, const Product& product,
                     const MCPInstallContext& context) {
  Options options = parse(arguments, context);
  Run run(product, context);
  if (options.command == "status") {
    run.status(options);
  } else if (options.command == "install" || options.command == "uninstall") {
    run.change(options);
  } else {
    throw CLIUsageError("unknown mcp command '" + options.command +
                        "' — try install, uninstall or status");
  }
}

// The path that install writes into a configuration and that status compares with the one found
// there. It follows the way the program was started, and asks the kernel only when that way names
// no folder.
std::string MCPInstall::executablePath() {
  std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // Arguments in this file end in a zero byte, so the first piece is the program's name as it was
  // started. If the file cannot be read the name stays empty, has no slash, and takes the kernel's
  // answer below.
  std::getline(commandLine, first, '\0');
  std::error_code error;
  // A bare name was found on the PATH, so the working directory says nothing
  // about where it lives; the kernel knows.
  if (first.find('/') == std::string::npos) {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.string();
  }
  std::filesystem::path location(first);
  if (location.is_relative()) location = std::filesystem::current_path(error) / location;
  // Follows symlinks in the part of the path that exists and tidies the rest: "./bin/tool" started
  // from /opt/x gives /opt/x/bin/tool when no links are involved. If that fails, the path is only
  // tidied as text.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(location, error);
  return (error ? location.lexically_normal() : resolved).string();
}

// Returns the help for one command, or the general help for any other word, an empty one included.
// The shared option texts are built once at the top so that the pages agree.
std::string MCPInstall::usage(const Product& product, const std::string& command) {
  const std::string mcp = product.command + " mcp";
  const std::string apps = "\nApps:\n" + clientListing() + "\n";
  const std::string path =
      "  --path <file>  edit this file instead of the app's own (TOML when it ends in\n"
      "                 .toml, JSON otherwise)\n";
  // Worded apart from the text above because status only reads the file.
  const std::string readPath =
      "  --path <file>  look at this file instead of the apps' own (TOML when it ends\n"
      "                 in .toml, JSON otherwise)\n";
  const std::string dryRun = "  --dry-run      show what would change and write nothing\n";
  const std::string common =
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n";
  if (command == "status") {
    return "Usage: " + mcp +
           " status [--path <file>]\n\n"
           "Shows, for each AI app, whether " +
           product.command +
           " is registered in its settings,\n"
           "and what stands in the way when a file cannot be used. Writes nothing.\n\n"
           "Options:\n" +
           readPath + common;
  }
  if (command == "install") {
    return "Usage: " + mcp +
           " install <app>... [--dev] [--dry-run] [--path <file>]\n\n"
           "Registers " +
           product.command +
           " as an MCP server in each app's settings, or points the\n"
           "entry that is there at this " +
           product.command +
           ". Everything else in the file stays as it\n"
           "was.\n" +
           apps + "\nOptions:\n" + "  --dev          also give the app the development socket\n" +
           dryRun + path + common;
  }
  if (command == "uninstall") {
    return "Usage: " + mcp +
           " uninstall <app>... [--dry-run] [--path <file>]\n\n"
           "Takes " +
           product.command +
           " out of each app's settings; everything else in the file\n"
           "stays as it was (an empty \"mcpServers\" stays).\n" +
           apps + "\nOptions:\n" + dryRun + path + common;
  }
  return "Usage: " + mcp +
         " [status] [--path <file>]\n"
         "       " +
         mcp +
         " install <app>... [--dev] [--dry-run] [--path <file>]\n"
         "       " +
         mcp +
         " uninstall <app>... [--dry-run] [--path <file>]\n\n"
         "Registers " +
         product.command +
         " as an MCP server in the settings of the AI apps you use,\n"
         "takes it out again, or shows where it stands (the default).\n"
         "`" +
         mcp + " <command> --help` tells more about each command.\n" + apps + "\nOptions:\n" +
         common;
}

// Joins the lines without a final line end, since the callers add their own where they need it.
// The longest raw value, "claude-code-project", has 19 characters and fits the column of 22.
std::string MCPInstall::clientListing() {
  std::string listing;
  for (MCPClientTarget target : MCPClientTarget::allCases) {
    if (!listing.empty()) listing += '\n';
    listing += "  " + padded(target.rawValue(), 22) + " " + target.displayName();
  }
  return listing;
}

}  // namespace hublet
