#include "app/CommandLine.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace fotoshuttle {
namespace {

// Qt's own options (Qt Gui, Qt Widgets and the X11 platform), each with one or two dashes.
// Those with a value take it as the next argument or after "=".
constexpr std::string_view kQtOptionsWithValue[] = {"style",
                                                    "stylesheet",
                                                    "platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "qwindowicon",
                                                    "qwindowtitle",
                                                    "session",
                                                    "display",
                                                    "geometry",
                                                    "title",
                                                    "icon",
                                                    "name",
                                                    "visual",
                                                    "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"widgetcount", "reverse", "testability",
                                         "nograb",      "dograb",  "sync"};

template <std::size_t N>
bool Names(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The option's name without its dashes, or empty when the argument is no option.
std::string_view OptionName(std::string_view argument) {
    if (argument.size() < 2 || argument[0] != '-') {
        return {};
    }
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    return argument;
}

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

std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& arguments) {
    std::vector<std::string> ours;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = OptionName(arguments[i]);
        const std::size_t equals = name.find('=');
        if (equals != std::string_view::npos &&
            Names(kQtOptionsWithValue, name.substr(0, equals))) {
            continue;
        }
        if (Names(kQtOptionsWithValue, name)) {
            ++i;  // its value
            continue;
        }
        if (!Names(kQtFlags, name)) {
            ours.push_back(arguments[i]);
        }
    }
    return ours;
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
