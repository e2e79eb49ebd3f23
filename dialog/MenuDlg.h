#pragma once

#include <QDialog>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>

#include "convert/ConversionObserver.h"
#include "imaging/PictureOperations.h"
#include "watch/FolderChangeReceiver.h"

class QAction;
class QCheckBox;
class QListWidget;
class QLineEdit;
class QPushButton;

namespace Ui {
class IDD_MENU_DIALOG;
}

namespace fotoshuttle {

struct BatchSettings;
class BatchConverter;
class StepScheduler;

inline constexpr const char* kStopFailedMessage = "終了できません。アプリを終了してください。";
inline constexpr const char* kCannotOpenSuffix = "を開けません。";
inline constexpr const char* kNoFileMessage = "ファイルがありません。";

// The control dialog: conversion choices, the buttons that start and stop watching and convert
// on demand, and the lists of both folders. It is also the receiver of the watcher's change
// notices, and its picture operations are the ones every conversion uses.
class CMenuDlg : public QDialog, public CPictureOperations, private ConversionObserver {
    Q_OBJECT

  public:
    enum class ControlState { Watching, Idle, Busy };

    // The settings come from profilePath; the error log is at logPath.
    CMenuDlg(std::string profilePath, std::string logPath);
    ~CMenuDlg() override;

    // Builds the window from its template and initialises it (settings, lists, defaults, the
    // watcher). The process ends inside when a setting is refused.
    void Create();

    void OnStart();
    void OnStop();
    void OnConvertNow();
    void OnAbout();
    // The folder changed: starts a batch unless one runs; done is called once the batch this
    // notice started has ended (at once when it started none), and the watcher waits for it.
    void OnFolderChanged(FolderChangeReceiver::Done done = {});
    // Watching has begun: pictures already waiting in the input folder are converted at once,
    // as if the folder had just changed.
    void OnWatchingBegun(FolderChangeReceiver::Done done);

    void EnterBusy(bool keepConvertNowEnabled) override;
    void RestoreControlState() override;
    void RefreshFolderList(QListWidget* list, const std::string& folder);

    // Releases the dialog at once, or when the handler it is running returns and the conversion
    // it runs has ended (asked to stop: no new picture starts); then runs then.
    void ReleaseWhenIdle(std::function<void()> then);

    bool isConverting() const { return m_converting; }

    // Without a tray icon on screen the dialog is the way into the program: it is then a normal
    // window with a taskbar entry, and its context menu also offers these tray menu items.
    // An empty list gives it back to the tray (from its next showing on).
    void SetTrayMenuStandIn(QList<QAction*> trayActions);
    bool standsInForTray() const { return !m_trayStandIn.isEmpty(); }

    ControlState controlState() const { return m_state; }

    void setVisible(bool visible) override;

    // Under the lists: while converting, a progress bar "変換中 done / found"; while there are
    // log entries the user has not seen, a line with their number.
    void ShowActivity(bool converting, int done, int found, int unseenFailures);

  signals:
    // How far the running conversion is: pictures done and found so far in it.
    void conversionProgress(int done, int found);
    // A conversion (a batch or a manual one) has ended.
    void conversionEnded();

  protected:
    bool OnInitDialog();
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    class HandlerScope;

    // The dialog's own background, which alone has a context menu.
    bool IsOnBackground(const QPoint& globalPos) const;
    void PostRelease();
    void EnterWatching();
    void EnterIdle();
    void ApplyWindowKind();
    void SetChoicesEnabled(bool enabled);
    // The choice controls as the process-wide choices are.
    void ShowChoices(const ConversionOptions& options);
    // Opens path with the desktop; message comes up when it does not exist or nothing opens it.
    void OpenWithDesktopOrSay(const std::string& path, bool exists, const std::string& message);
    void OpenFolder(const std::string& folder);
    void OnOutputDoubleClicked();
    void CopyDroppedFiles(const QList<QUrl>& urls);
    void StartWatcher();
    void StartConversion(bool manual, FolderChangeReceiver::Done done);
    void OnConversionEnded();
    // The process-wide values, the dialog's button colour and the log, as a batch takes them.
    BatchSettings CurrentBatchSettings() const;
    QPushButton* FormatButton(const PictureFormat& format) const;

    // What a conversion asks of the dialog besides the control states.
    void ShowSourceListing(const std::vector<std::string>& entries) override;
    void ShowOutputListing(const std::vector<std::string>& entries) override;
    ChoiceControls ReadChoiceControls() override;
    void StoreChoices(const ConversionOptions& options) override;
    void ShowProgress(const BatchProgress& progress) override;

    std::string m_profilePath;
    std::string m_logPath;
    std::unique_ptr<Ui::IDD_MENU_DIALOG> m_ui;
    QIcon m_hIcon;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnClose = nullptr;
    QListWidget* m_lstSrc = nullptr;
    QListWidget* m_lstDst = nullptr;
    QPushButton* m_btnConvertNow = nullptr;
    QLineEdit* m_editSizeUpper = nullptr;
    QLineEdit* m_editSizeLower = nullptr;
    QCheckBox* m_chkRemoveLocation = nullptr;
    QCheckBox* m_chkSubfolders = nullptr;

    FolderChangeReceiver m_receiver;
    FolderChangeReceiver m_begunReceiver;
    ControlState m_state = ControlState::Idle;
    // The running conversion's steps are events of this dialog; the scheduler outlives it.
    std::unique_ptr<StepScheduler> m_steps;
    std::shared_ptr<BatchConverter> m_converter;
    FolderChangeReceiver::Done m_conversionDone;
    bool m_converting = false;
    bool m_changePending = false;
    int m_handlerDepth = 0;
    std::function<void()> m_afterRelease;
    bool m_releasePending = false;
    bool m_releasePosted = false;
    QList<QAction*> m_trayStandIn;
};

// The one control dialog, or null before start-up made it and after the exit released it.
extern CMenuDlg* g_pMenuDlg;

}  // namespace fotoshuttle
