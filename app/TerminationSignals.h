#pragma once

#include <QObject>

class QSocketNotifier;

namespace fotoshuttle {

// SIGTERM (what a desktop session sends at logout), SIGINT and SIGHUP as an event of the GUI
// thread's loop: the handler only writes a byte into a pipe, whose reading end a socket
// notifier watches. Signals that came before the notifier existed are reported once it does.
class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers; once per process, before any thread of ours starts.
    static bool Install();

    explicit TerminationSignals(QObject* parent = nullptr);

  signals:
    void terminationRequested();

  private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace fotoshuttle
