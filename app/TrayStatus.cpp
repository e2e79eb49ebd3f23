/*
 * Keeps the tray's tool tip and picture in step with a running conversion and with the count of
 * unseen log entries, and draws the two picture overlays they need. Conversion reports and the log
 * watcher write into m_wanted. Schedule then publishes at once if the interval timer is idle, and
 * otherwise only marks a publish as pending, so m_shown follows m_wanted at most once per
 * kStatusUpdateIntervalMs. Publish re-reads the log only when it has been flagged as changed,
 * announces new failures that come after a quiet spell, and emits changed only when the shown
 * state really differs.
 */
#include "app/TrayStatus.h"

#include <QFileSystemWatcher>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>

#include "dialog/ActivityTexts.h"

namespace fotoshuttle {

QIcon WithWarningMark(const QIcon& picture) {
    QIcon marked;
    // Only the sizes the picture lists are drawn, so a picture that lists none gives an icon with
    // no pixmaps.
    for (const QSize& size : picture.availableSizes()) {
        QPixmap pixmap = picture.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // A round amber mark with an exclamation point, half the icon's height, bottom right.
        const qreal side = pixmap.height() * 0.5;
        // For a 32 by 32 pixmap the side is 16, so the mark fills the rectangle from (16,16) to
        // (32,32).
        const QRectF mark(pixmap.width() - side, pixmap.height() - side, side, side);
        painter.setPen(QPen(QColor(90, 40, 0), side / 12));
        painter.setBrush(QColor(245, 166, 0));
        // The inset of side/24 is half the pen width of side/12, so the outline stays inside the
        // mark's square.
        painter.drawEllipse(mark.adjusted(side / 24, side / 24, -side / 24, -side / 24));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // The bar runs from 20% to 58% of the mark's height and the dot starts at 66%. With a side
        // of 16, the stroke is about 2.3, the bar is 6.1 high at top+3.2, and the dot is at
        // top+10.6.
        const qreal stroke = side / 7;
        const qreal x = mark.center().x() - stroke / 2;
        painter.drawRect(QRectF(x, mark.top() + side * 0.2, stroke, side * 0.38));
        painter.drawRect(QRectF(x, mark.top() + side * 0.66, stroke, stroke));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

QIcon WithProgressBar(const QIcon& picture, int step) {
    QIcon withBar;
    for (const QSize& size : picture.availableSizes()) {
        QPixmap pixmap = picture.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // A dark track across the top with a green fill, clear of the mark's corner.
        const qreal height = std::max<qreal>(4, pixmap.height() / 5.0);
        const qreal border = height / 6;
        const QRectF track(0, 0, pixmap.width(), height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 20, 20, 220));
        painter.drawRect(track);
        const qreal full = track.width() - 2 * border;
        // With a step of 16 on a 32-wide pixmap, the border is about 1.07, full is about 29.9 and
        // filled is about 14.9, which is half the track.
        const qreal filled = full * std::clamp(step, 0, kProgressSteps) / kProgressSteps;
        painter.setBrush(QColor(70, 215, 95));
        painter.drawRect(QRectF(border, border, filled, height - 2 * border));
        painter.end();
        withBar.addPixmap(pixmap);
    }
    return withBar;
}

TrayStatus::TrayStatus(const QIcon& picture, const std::string& logPath, int quietPeriodMs)
    : m_picture(picture),
      m_markedPicture(WithWarningMark(picture)),
      m_log(std::make_unique<UnseenLogEntries>(logPath)),
      m_quietPeriodMs(quietPeriodMs) {
    // The unseen count starts from the log as it is now. m_shown is set equal to m_wanted so the
    // first Publish emits nothing until something changes, and picture() is valid before any
    // Publish.
    m_log->Load();
    m_wanted.unseen = m_log->count();
    m_shown = m_wanted;
    DrawPicture();

    m_interval = new QTimer(this);
    // When it times out with nothing pending, the timer stays stopped, so nothing wakes while the
    // program is idle.
    m_interval->setSingleShot(true);
    m_interval->setInterval(kStatusUpdateIntervalMs);
    connect(m_interval, &QTimer::timeout, this, [this] {
        if (m_pending) {
            m_pending = false;
            Publish();
            m_interval->start();
        }
    });

    m_logWatch = new QFileSystemWatcher(this);
    connect(m_logWatch, &QFileSystemWatcher::fileChanged, this, [this] {
        m_logChanged = true;
        WatchLog();  // a log replaced under its name is watched no more
        Schedule();
    });
    WatchLog();
}

TrayStatus::~TrayStatus() = default;

void TrayStatus::OnConversionProgress(int done, int found) {
    m_wanted.converting = true;
    m_wanted.done = done;
    m_wanted.found = found;
    Schedule();
}

void TrayStatus::OnConversionEnded() {
    m_wanted.converting = false;
    m_wanted.done = 0;
    m_wanted.found = 0;
    // Whatever the conversion wrote to the log is counted now, even if no change was seen.
    m_logChanged = true;
    Schedule();
}

LogEnd TrayStatus::logEnd() const {
    return m_log->End();
}

// This publishes at once, without waiting for the interval, so the warning mark goes as soon as
// the log is opened. The change flag is cleared because the count has just been taken.
void TrayStatus::OnLogOpened(const LogEnd& shown) {
    m_log->MarkSeen(shown);
    m_logChanged = false;
    m_wanted.unseen = m_log->count();
    Publish();
}

QString TrayStatus::toolTip() const {
    QString text = QString::fromUtf8(kTrayToolTip);
    if (m_shown.converting) {
        text += QLatin1Char('\n') + ConversionProgressText(m_shown.done, m_shown.found);
    }
    if (m_shown.unseen > 0) {
        text += QLatin1Char('\n') + UnseenFailuresText(m_shown.unseen);
    }
    return text;
}

void TrayStatus::DrawPicture() {
    const bool marked = m_shown.unseen > 0;
    const QIcon& base = marked ? m_markedPicture : m_picture;
    if (!m_shown.converting) {
        // Resetting the step means the next conversion always redraws its bar, even if it starts
        // at the step drawn last.
        m_drawnStep = -1;
        m_shownPicture = base;
        return;
    }
    // found is at least 1, which avoids division by zero, and the product is taken as a long long.
    // With done 5 and found 20, the step is 5*32/20 = 8.
    const int found = std::max(m_shown.found, 1);
    const int step = static_cast<int>(static_cast<long long>(std::clamp(m_shown.done, 0, found)) *
                                      kProgressSteps / found);
    // The same drawing is the same icon: hosts are not handed a picture that did not change.
    if (step != m_drawnStep || marked != m_drawnMarked) {
        m_drawnStep = step;
        m_drawnMarked = marked;
        m_shownPicture = WithProgressBar(base, step);
    }
}

void TrayStatus::Schedule() {
    // While the timer runs, reports only set m_pending, and the timeout handler publishes them
    // once.
    if (m_interval->isActive()) {
        m_pending = true;
        return;
    }
    Publish();
    m_interval->start();
}

void TrayStatus::Publish() {
    if (m_logChanged) {
        m_logChanged = false;
        const int before = m_wanted.unseen;
        m_wanted.unseen = m_log->Refresh();
        if (m_wanted.unseen > before) {
            // The quiet clock restarts with every increase, so a steady run of failures gives only
            // one notice. With a period of 10 minutes and failures at 0, 5 and 16 minutes, notices
            // come at 0 and at 16.
            const bool afterQuiet =
                !m_sinceLastFailure.isValid() || m_sinceLastFailure.elapsed() >= m_quietPeriodMs;
            m_sinceLastFailure.start();
            if (afterQuiet) {
                emit failuresAfterQuiet(QString::fromUtf8(kTrayToolTip),
                                        QString::fromUtf8(kFailureNotice));
            }
        }
    }
    if (m_wanted != m_shown) {
        m_shown = m_wanted;
        DrawPicture();
        emit changed();
    }
}

void TrayStatus::WatchLog() {
    const QString path = QString::fromStdString(m_log->logPath());
    // The path is added only if the watcher does not already hold it.
    if (!m_logWatch->files().contains(path)) {
        m_logWatch->addPath(path);
    }
}

}  // namespace fotoshuttle
