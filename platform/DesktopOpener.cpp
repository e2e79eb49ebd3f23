#include "platform/DesktopOpener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <memory>

namespace fotoshuttle {

void OpenWithDesktop(const std::string& path, QObject* context,
                     std::function<void(bool opened)> finished, int settleMs) {
    // An absolute path never reads as one of xdg-open's options.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string argument = error ? path : absolute.string();

    // Owned by the application rather than the caller: a started opener is never cut short.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromStdString(argument)});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());

    // Whichever comes first decides: the opener's end, its failure to start, or the settle time.
    auto report = std::make_shared<std::function<void(bool)>>(std::move(finished));
    auto reportOnce = [report](bool opened) {
        if (*report) {
            auto once = std::move(*report);
            *report = nullptr;
            once(opened);
        }
    };
    QObject::connect(opener, &QProcess::finished, context,
                     [reportOnce](int exitCode, QProcess::ExitStatus status) {
                         reportOnce(status == QProcess::NormalExit && exitCode == 0);
                     });
    QObject::connect(opener, &QProcess::errorOccurred, context,
                     [reportOnce](QProcess::ProcessError failure) {
                         if (failure == QProcess::FailedToStart) {
                             reportOnce(false);
                         }
                     });
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener](QProcess::ProcessError failure) {
                         if (failure == QProcess::FailedToStart) {
                             opener->deleteLater();
                         }
                     });
    opener->start();
    if (*report) {
        QTimer::singleShot(settleMs, context, [reportOnce] { reportOnce(true); });
    }
}

}  // namespace fotoshuttle
