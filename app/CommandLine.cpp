#include "app/CommandLine.h"

#include <algorithm>

namespace fotoshuttle {
namespace {

bool IsHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

bool IsVersion(const std::string& argument) {
    return argument == "--version";
}

}  // namespace

CommandLineDecision ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLineDecision decision;
    if (std::any_of(arguments.begin(), arguments.end(), IsHelp)) {
        decision.request = CommandLineRequest::Help;
    } else if (std::any_of(arguments.begin(), arguments.end(), IsVersion)) {
        decision.request = CommandLineRequest::Version;
    } else if (!arguments.empty()) {
        decision.request = CommandLineRequest::Refuse;
        decision.refusedArgument = arguments.front();
    }
    return decision;
}

bool AsksForHelpOrVersion(const std::vector<std::string>& arguments) {
    CommandLineRequest request = ReadCommandLine(arguments).request;
    return request == CommandLineRequest::Help || request == CommandLineRequest::Version;
}

std::string UsageLine(const std::string& programName) {
    return "Usage: " + programName + " [--help | --version]\n";
}

std::string HelpText(const std::string& programName) {
    return UsageLine(programName) +
           "Watches the input folder named in Fotoshuttle.ini and converts every picture that\n"
           "lands there into one chosen format in the output folder. It runs in the\n"
           "notification area; end it there with 終了.\n"
           "\n"
           "Fotoshuttle.ini is read from the folder the program is started in; the error log\n"
           "Fotoshuttle_log.txt must exist beside the program. Both folders, the log and the\n"
           "program's folder must be writable by whoever runs it.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are accepted too.\n";
}

std::string VersionText(const std::string& programName) {
    return programName + " " FOTOSHUTTLE_VERSION "\n";
}

std::string RefusalText(const std::string& programName, const std::string& argument) {
    return programName + ": unknown argument '" + argument + "'\n" + UsageLine(programName);
}

}  // namespace fotoshuttle
