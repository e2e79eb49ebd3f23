#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/FotoshuttleApp.h"
#include "platform/ProcessInfo.h"

namespace {

std::vector<std::string> ArgumentsAfterName(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// Prints what the command line asks for; true when the program must end with status.
bool AnswerCommandLine(const std::vector<std::string>& arguments, int& status) {
    using namespace fotoshuttle;
    CommandLineDecision decision = ReadCommandLine(arguments);
    const std::string name = ExecutableName();
    switch (decision.request) {
        case CommandLineRequest::Run:
            return false;
        case CommandLineRequest::Help:
            std::fputs(HelpText(name).c_str(), stdout);
            status = 0;
            return true;
        case CommandLineRequest::Version:
            std::fputs(VersionText(name).c_str(), stdout);
            status = 0;
            return true;
        case CommandLineRequest::Refuse:
            std::fputs(RefusalText(name, decision.refusedArgument).c_str(), stderr);
            status = 2;
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    // Help, the version and a refusal need no display: answered before Qt looks for one.
    const std::vector<std::string> given = ArgumentsAfterName(argc, argv);
    if (fotoshuttle::AsksForHelpOrVersion(given) && AnswerCommandLine(given, status)) {
        return status;
    }
    if (AnswerCommandLine(fotoshuttle::WithoutQtOptions(given), status)) {
        return status;
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    // What the platform Qt picked left over is ours: an option of another platform's is refused.
    if (AnswerCommandLine(ArgumentsAfterName(argc, argv), status)) {
        return status;
    }
    // The program speaks Japanese, so Qt's own texts (box buttons, menus) do too.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTexts);
    }
    return fotoshuttle::theApp.Run();
}
