#pragma once

#include <string>
#include <vector>

namespace fotoshuttle {

enum class CommandLineRequest { Run, Help, Version, Refuse };

struct CommandLineDecision {
    CommandLineRequest request = CommandLineRequest::Run;
    std::string refusedArgument;  // with Refuse: the first argument that is not ours
};

// Reads the arguments after the program's name. --help (-h) and --version win wherever they
// stand; any other argument is refused. Qt's own options must be taken out first.
CommandLineDecision ReadCommandLine(const std::vector<std::string>& arguments);

// True when arguments ask for help or the version: answered before any display is opened.
bool AsksForHelpOrVersion(const std::vector<std::string>& arguments);

// The arguments without Qt's own options and their values, as far as they can be told before Qt
// starts: an option that any of Qt's platforms takes counts as Qt's, so what is left is ours
// whatever platform Qt then picks.
std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& arguments);

// What is printed for each request, each ending in a newline; programName is how the program
// calls itself.
std::string UsageLine(const std::string& programName);
std::string HelpText(const std::string& programName);
std::string VersionText(const std::string& programName);
std::string RefusalText(const std::string& programName, const std::string& argument);

}  // namespace fotoshuttle
