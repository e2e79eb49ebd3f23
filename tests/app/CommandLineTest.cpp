// The built program on a command line, as a Linux user tries it first.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Started from an empty folder (no INI) without any display or session: whatever needs a
// window, a tray or the settings would fail or hang instead of answering.
Finished RunProgram(const QStringList& arguments, bool withQtPlatform) {
    testing::TempFolder folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    if (withQtPlatform) {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.path()));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.path()));
    process.start(FOTOSHUTTLE_BINARY_DIR "/app/fotoshuttle", arguments);
    Finished run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

const std::string kUsage = "Usage: fotoshuttle [--help | --version]\n";

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutADisplay) {
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--version", "--help"}}) {
        Finished run = RunProgram(arguments, false);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos);
        EXPECT_NE(run.out.find("Fotoshuttle.ini"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    Finished version = RunProgram({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(QRegularExpression("^fotoshuttle \\d+\\.\\d+\\.\\d+\\n$")
                    .match(QString::fromStdString(version.out))
                    .hasMatch())
        << version.out;
    EXPECT_EQ(version.err, "");
}

// Refused before anything starts, with a display or without one: the line names the argument,
// the usage line follows, and the status is the usual one for a wrong command line.
TEST(CommandLine, AnyOtherArgumentIsRefusedWithAUsageLine) {
    struct Case {
        QStringList arguments;
        std::string refused;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"photo.jpg"}, "photo.jpg"},
        {{"-v"}, "-v"},
        // Qt's own options are Qt's: what is left after them is ours to refuse.
        {{"-style", "fusion", "--start"}, "--start"},
    };
    for (bool withQtPlatform : {true, false}) {
        for (const Case& c : cases) {
            Finished run = RunProgram(c.arguments, withQtPlatform);
            EXPECT_EQ(run.status, 2) << c.refused << " with a Qt platform: " << withQtPlatform;
            EXPECT_EQ(run.out, "") << c.refused;
            EXPECT_EQ(run.err, "fotoshuttle: unknown argument '" + c.refused + "'\n" + kUsage);
        }
    }
}

}  // namespace
}  // namespace fotoshuttle
