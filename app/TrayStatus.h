#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>

#include "convert/UnseenLogEntries.h"

class QFileSystemWatcher;
class QTimer;

namespace fotoshuttle {

// The tool tip while nothing is going on, and the first line of every other.
inline constexpr const char* kTrayToolTip = "Fotoshuttle";
// How often at most what is shown follows a running conversion.
inline constexpr int kStatusUpdateIntervalMs = 250;
// Failures after this long without one are announced on the desktop once more.
inline constexpr int kFailureQuietPeriodMs = 10 * 60 * 1000;
inline constexpr const char* kFailureNotice =
    "画像の変換でエラーが発生しました。「エラーログ表示」で確認できます。";

// How finely the icon's progress bar is drawn: a batch changes the picture at most this often.
inline constexpr int kProgressSteps = 32;

// The picture with a small warning mark in its lower right corner, in every size it has.
QIcon WithWarningMark(const QIcon& picture);
// The picture with a progress bar along its top edge, filled to step / kProgressSteps, in
// every size it has (for hosts that show no tool tip).
QIcon WithProgressBar(const QIcon& picture, int step);

// What the program shows of its activity, in one place: how far the running conversion is and
// how many log entries the user has not seen. The tray icon's tool tip and picture and the
// dialog's progress bar and failure line are all read from here. A conversion reports every
// picture; what is shown follows at most every kStatusUpdateIntervalMs.
class TrayStatus : public QObject {
    Q_OBJECT

  public:
    // Watches the log at logPath; quietPeriodMs: how long without failures before the next
    // one is announced again.
    TrayStatus(const QIcon& picture, const std::string& logPath,
               int quietPeriodMs = kFailureQuietPeriodMs);
    ~TrayStatus() override;
    TrayStatus(const TrayStatus&) = delete;
    TrayStatus& operator=(const TrayStatus&) = delete;

    void OnConversionProgress(int done, int found);
    void OnConversionEnded();
    // Where the log ends now: what an editor opened now shows.
    LogEnd logEnd() const;
    // The user opened the log when it ended at shown: every entry up to there counts as seen.
    void OnLogOpened(const LogEnd& shown);

    bool converting() const { return m_shown.converting; }
    int done() const { return m_shown.done; }
    int found() const { return m_shown.found; }
    int unseenFailures() const { return m_shown.unseen; }
    // "Fotoshuttle", then a line for a running conversion and one for unseen failures.
    QString toolTip() const;
    // The application icon, marked while there are unseen failures, with a progress bar while
    // converting.
    QIcon picture() const { return m_shownPicture; }

  signals:
    // What is shown has changed.
    void changed();
    // Failures came after a quiet period: worth one desktop notification.
    void failuresAfterQuiet(const QString& title, const QString& text);

  private:
    struct Shown {
        bool converting = false;
        int done = 0;
        int found = 0;
        int unseen = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void Schedule();
    void Publish();
    void WatchLog();
    void DrawPicture();

    QIcon m_picture;
    QIcon m_markedPicture;
    QIcon m_shownPicture;
    // What m_shownPicture was drawn for while converting: the bar's step and the mark.
    int m_drawnStep = -1;
    bool m_drawnMarked = false;
    std::unique_ptr<UnseenLogEntries> m_log;
    int m_quietPeriodMs;
    QElapsedTimer m_sinceLastFailure;
    Shown m_wanted;
    Shown m_shown;
    bool m_logChanged = false;
    bool m_pending = false;
    QTimer* m_interval = nullptr;
    QFileSystemWatcher* m_logWatch = nullptr;
};

}  // namespace fotoshuttle
