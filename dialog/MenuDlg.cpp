#include "dialog/MenuDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "convert/BatchConversion.h"
#include "convert/EarlierRunLeftovers.h"
#include "convert/ErrorLog.h"
#include "convert/FolderListing.h"
#include "convert/ManualChoices.h"
#include "convert/PictureNames.h"
#include "dialog/AboutDlg.h"
#include "dialog/ActivityTexts.h"
#include "dialog/AppIcon.h"
#include "dialog/DialogUnits.h"
#include "dialog/EventLoopSteps.h"
#include "dialog/ProcessState.h"
#include "dialog/Settings.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxService.h"
#include "res/ResourceIds.h"
#include "ui_MenuDialog.h"
#include "watch/FolderWatcher.h"
#include "watch/StopFile.h"

namespace fotoshuttle {

CMenuDlg* g_pMenuDlg = nullptr;

namespace {

// One line, once per watch: the folders beyond the system's limit are still converted, only later.
constexpr std::string_view kWatchLimitLogLine =
    "監視できるフォルダの数が上限に達しました。監視できないサブフォルダは一定時間ごとに一覧して変換"
    "します。\r\n";

// What a list shows of folder: with subfolders, everything below it by its path from there.
// The output folder is never part of the input's tree, wherever it lies.
std::vector<std::string> ListForDialog(const std::string& folder) {
    if (!g_bIncludeSubfolders) {
        return ListFolder(folder);
    }
    return ListFolderTree(folder, folder == g_strDstFolder ? std::string() : g_strDstFolder);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies source over target through a hidden name, so the input folder never holds half a copy.
// The hidden name is short, so a name that fits the folder also fits the copy on its way.
bool CopyReplacing(const std::string& source, const std::string& folder, const std::string& name) {
    static unsigned copies = 0;
    std::string temporary = folder + "/.fotoshuttle-drop-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++copies) + ".tmp";
    std::error_code error;
    std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (!error) {
        std::filesystem::rename(temporary, folder + "/" + name, error);
    }
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace

// Marks a handler as running, so the dialog is never released beneath it.
class CMenuDlg::HandlerScope {
  public:
    explicit HandlerScope(CMenuDlg& dialog) : m_dialog(dialog) { ++m_dialog.m_handlerDepth; }
    ~HandlerScope() {
        if (--m_dialog.m_handlerDepth == 0 && m_dialog.m_releasePending) {
            m_dialog.PostRelease();
        }
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

  private:
    CMenuDlg& m_dialog;
};

CMenuDlg::CMenuDlg(std::string profilePath, std::string logPath)
    : m_profilePath(std::move(profilePath)),
      m_logPath(std::move(logPath)),
      m_ui(std::make_unique<Ui::IDD_MENU_DIALOG>()) {}

CMenuDlg::~CMenuDlg() {
    if (g_pMenuDlg == this) {
        g_pMenuDlg = nullptr;
    }
}

void CMenuDlg::Create() {
    OnInitDialog();
}

bool CMenuDlg::OnInitDialog() {
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    ScaleFromDialogUnits(this);
    m_btnStart = m_ui->IDC_START;
    m_btnStop = m_ui->IDC_STOP;
    m_btnClose = m_ui->IDCANCEL;
    m_lstSrc = m_ui->IDC_SRC_LIST;
    m_lstDst = m_ui->IDC_DST_LIST;
    m_btnConvertNow = m_ui->IDC_CONVERT_NOW;
    m_editSizeUpper = m_ui->IDC_SIZE_UPPER;
    m_editSizeLower = m_ui->IDC_SIZE_LOWER;
    m_chkRemoveLocation = m_ui->IDC_REMOVE_LOCATION;
    m_chkSubfolders = m_ui->IDC_SUBFOLDERS;

    connect(m_btnStart, &QPushButton::clicked, this, &CMenuDlg::OnStart);
    connect(m_btnStop, &QPushButton::clicked, this, &CMenuDlg::OnStop);
    connect(m_btnClose, &QPushButton::clicked, this, &CMenuDlg::reject);
    connect(m_btnConvertNow, &QPushButton::clicked, this, &CMenuDlg::OnConvertNow);
    connect(m_lstDst, &QListWidget::itemDoubleClicked, this, &CMenuDlg::OnOutputDoubleClicked);
    m_lstSrc->viewport()->installEventFilter(this);
    m_lstDst->viewport()->installEventFilter(this);
    m_lstSrc->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_lstSrc->viewport()->setAcceptDrops(true);
    m_lstDst->setAcceptDrops(false);
    m_lstDst->viewport()->setAcceptDrops(false);
    // A list is read out under the text of its label.
    m_lstSrc->setAccessibleName(m_ui->IDC_SRC_LABEL->text());
    m_lstDst->setAccessibleName(m_ui->IDC_DST_LABEL->text());

    m_hIcon = ApplicationIcon();
    setWindowIcon(m_hIcon);
    m_steps = std::make_unique<EventLoopSteps>(this, [this](const StepScheduler::Step& step) {
        // The dialog is never released beneath a step of its conversion.
        HandlerScope scope(*this);
        step();
    });
    m_receiver = FolderChangeReceiver(
        this, [this](FolderChangeReceiver::Done done) { OnFolderChanged(std::move(done)); });
    m_begunReceiver = FolderChangeReceiver(
        this, [this](FolderChangeReceiver::Done done) { OnWatchingBegun(std::move(done)); });

    LoadSettingsOrEndProcess(m_profilePath, m_logPath);
    // Before this run writes or parks anything: what killed runs left behind goes.
    ClearEarlierRunLeftovers(g_strDstFolder, m_logPath);
    // Which folder each list shows, for whoever hovers it or reads it out.
    auto showPath = [](QWidget* list, QWidget* caption, const std::string& folder) {
        const QString path = QString::fromStdString(folder);
        list->setToolTip(path);
        list->setAccessibleDescription(path);
        caption->setToolTip(path);
    };
    showPath(m_lstSrc, m_ui->IDC_SRC_LABEL, g_strSrcFolder);
    showPath(m_lstDst, m_ui->IDC_DST_LABEL, g_strDstFolder);

    hide();
    RefreshFolderList(m_lstSrc, g_strSrcFolder);
    RefreshFolderList(m_lstDst, g_strDstFolder);
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(true);
    // The settings stored the choices to start with: the program's own, or the file's.
    ShowChoices(CurrentConversionOptions());
    SetChoicesEnabled(false);
    m_state = ControlState::Watching;
    StartWatcher();
    return true;
}

void CMenuDlg::StartWatcher() {
    WatchTree tree;
    tree.enabled = g_bIncludeSubfolders;
    tree.options.excluded = g_strDstFolder;
    tree.onWatchLimit = [logPath = m_logPath] { AppendLog(logPath, kWatchLimitLogLine); };
    WatchFolder(g_strSrcFolder, g_nDuration, g_bStopWatch, m_receiver, ChangeDetection::Automatic,
                WatchBeginning{g_nStartBoxSeconds, m_begunReceiver}, std::move(tree));
}

void CMenuDlg::ShowChoices(const ConversionOptions& options) {
    const PictureFormat* format = FindFormatByOutputExtension(options.format);
    if (QPushButton* button = FormatButton(format != nullptr ? *format : DefaultOutputFormat())) {
        button->setChecked(true);
    }
    (options.Resizes() ? m_ui->IDC_RESIZE : m_ui->IDC_NO_RESIZE)->setChecked(true);
    if (options.Resizes()) {
        m_editSizeUpper->setText(QString::number(options.width));
        m_editSizeLower->setText(QString::number(options.height));
    }
    (options.DeletesSources() ? m_ui->IDC_DELETE_SRC : m_ui->IDC_KEEP_SRC)->setChecked(true);
    (options.PassesTimesOn() ? m_ui->IDC_INHERIT : m_ui->IDC_NO_INHERIT)->setChecked(true);
    m_chkRemoveLocation->setChecked(options.removeLocation);
    m_chkSubfolders->setChecked(options.includeSubfolders);
}

QPushButton* CMenuDlg::FormatButton(const PictureFormat& format) const {
    return findChild<QPushButton*>(
        QStringLiteral("IDC_FMT_") +
        QString::fromUtf8(format.name.data(), static_cast<qsizetype>(format.name.size())));
}

void CMenuDlg::SetChoicesEnabled(bool enabled) {
    for (QAbstractButton* button : m_ui->formatGroup->buttons() + m_ui->resizeGroup->buttons() +
                                       m_ui->afterGroup->buttons() +
                                       m_ui->timestampGroup->buttons()) {
        button->setEnabled(enabled);
    }
    m_editSizeUpper->setEnabled(enabled);
    m_editSizeLower->setEnabled(enabled);
    m_chkRemoveLocation->setEnabled(enabled);
    m_chkSubfolders->setEnabled(enabled);
}

void CMenuDlg::EnterWatching() {
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(true);
    SetChoicesEnabled(false);
    m_state = ControlState::Watching;
}

void CMenuDlg::EnterIdle() {
    m_btnStart->setEnabled(true);
    m_btnStop->setEnabled(false);
    SetChoicesEnabled(true);
    m_state = ControlState::Idle;
}

void CMenuDlg::EnterBusy(bool keepConvertNowEnabled) {
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(false);
    m_btnConvertNow->setEnabled(keepConvertNowEnabled);
    SetChoicesEnabled(false);
    m_lstSrc->setEnabled(false);
    m_lstDst->setEnabled(false);
    m_state = ControlState::Busy;
}

void CMenuDlg::RestoreControlState() {
    if (g_bStopWatch.load() == 1) {
        EnterIdle();
    } else {
        EnterWatching();
    }
    m_btnConvertNow->setEnabled(true);
    m_lstSrc->setEnabled(true);
    m_lstDst->setEnabled(true);
}

void CMenuDlg::RefreshFolderList(QListWidget* list, const std::string& folder) {
    std::vector<std::string> entries = ListForDialog(folder);
    list == m_lstSrc ? ShowSourceListing(entries) : ShowOutputListing(entries);
}

void CMenuDlg::OnStart() {
    HandlerScope scope(*this);
    g_bStopWatch.store(0);
    ManualChoiceOutcome outcome =
        ReadManualChoices(ReadChoiceControls(), CurrentConversionOptions());
    StoreConversionOptions(outcome.options);
    if (outcome.refusal) {
        ShowMessageBox(*outcome.refusal);
        return;
    }
    EnterWatching();
    RefreshFolderList(m_lstSrc, g_strSrcFolder);
    RefreshFolderList(m_lstDst, g_strDstFolder);
    StartWatcher();
}

ChoiceControls CMenuDlg::ReadChoiceControls() {
    ChoiceControls controls;
    for (const PictureFormat& format : PictureFormats()) {
        const QPushButton* button = FormatButton(format);
        if (button != nullptr && button->isChecked()) {
            controls.checkedFormats.emplace_back(format.outputExtension);
        }
    }
    controls.noResizeSelected = m_ui->IDC_NO_RESIZE->isChecked();
    controls.resizeSelected = m_ui->IDC_RESIZE->isChecked();
    controls.sizeUpperText = m_editSizeUpper->text().toStdString();
    controls.sizeLowerText = m_editSizeLower->text().toStdString();
    controls.deleteSelected = m_ui->IDC_DELETE_SRC->isChecked();
    controls.keepSelected = m_ui->IDC_KEEP_SRC->isChecked();
    controls.noInheritSelected = m_ui->IDC_NO_INHERIT->isChecked();
    controls.inheritSelected = m_ui->IDC_INHERIT->isChecked();
    controls.removeLocationChecked = m_chkRemoveLocation->isChecked();
    controls.subfoldersChecked = m_chkSubfolders->isChecked();
    return controls;
}

void CMenuDlg::StoreChoices(const ConversionOptions& options) {
    StoreConversionOptions(options);
}

void CMenuDlg::ShowSourceListing(const std::vector<std::string>& entries) {
    m_lstSrc->clear();
    for (const std::string& entry : entries) {
        m_lstSrc->addItem(QString::fromStdString(entry));
    }
}

void CMenuDlg::ShowProgress(const BatchProgress& progress) {
    emit conversionProgress(progress.done, progress.found);
}

void CMenuDlg::ShowActivity(bool converting, int done, int found, int unseenFailures) {
    QProgressBar* progress = m_ui->IDC_PROGRESS;
    if (converting) {
        progress->setRange(0, std::max(found, 1));
        progress->setValue(std::min(done, progress->maximum()));
        progress->setFormat(ConversionProgressText(done, found));
    }
    progress->setVisible(converting);
    QLabel* failures = m_ui->IDC_UNSEEN_ERRORS;
    failures->setText(UnseenFailuresText(unseenFailures));
    failures->setVisible(unseenFailures > 0);
}

void CMenuDlg::ShowOutputListing(const std::vector<std::string>& entries) {
    m_lstDst->clear();
    for (const std::string& entry : entries) {
        m_lstDst->addItem(QString::fromStdString(entry));
    }
}

void CMenuDlg::OnStop() {
    HandlerScope scope(*this);
    RequestStop(g_strSrcFolder, g_bStopWatch, kStopFailedMessage);
    RefreshFolderList(m_lstDst, g_strDstFolder);
    EnterIdle();
}

void CMenuDlg::reject() {
    // Close and the caption's close box only hide the dialog; everything else goes on.
    hide();
}

void CMenuDlg::OnAbout() {
    HandlerScope scope(*this);
    CAboutDlg::ShowModal(this);
}

bool CMenuDlg::IsOnBackground(const QPoint& globalPos) const {
    // The frames and texts that group and label the controls are part of the background.
    const QWidget* under = childAt(mapFromGlobal(globalPos));
    return under == nullptr || qobject_cast<const QGroupBox*>(under) != nullptr ||
           qobject_cast<const QLabel*>(under) != nullptr;
}

void CMenuDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A control's own context request stops here: a right press on a list opens its folder
    // and nothing else.
    event->accept();
    if (!IsOnBackground(event->globalPos())) {
        return;
    }
    // Linux windows have no system menu of the application's own; the About item lives here.
    const char* aboutText = LoadStringResource(IDS_ABOUTBOX);
    QMenu menu(this);
    QAction* about = nullptr;
    if (aboutText[0] != '\0') {
        about = menu.addAction(QString::fromUtf8(aboutText));
        about->setObjectName("IDM_ABOUTBOX");
    }
    if (!m_trayStandIn.isEmpty()) {
        if (about != nullptr) {
            menu.addSeparator();
        }
        // Items of this menu's own that trigger the tray's: an item shared with a menu that
        // is gone is lost to accessibility.
        for (QAction* trayAction : m_trayStandIn) {
            QAction* item = menu.addAction(trayAction->text());
            item->setObjectName(trayAction->objectName());
            connect(item, &QAction::triggered, trayAction, &QAction::trigger);
        }
    }
    if (menu.isEmpty()) {
        return;
    }
    // A tray item chosen here runs while the menu is still on the stack; the exit must wait.
    HandlerScope scope(*this);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen != nullptr && chosen == about) {
        OnAbout();
    }
}

void CMenuDlg::SetTrayMenuStandIn(QList<QAction*> trayActions) {
    m_trayStandIn = std::move(trayActions);
    if (!isVisible()) {
        ApplyWindowKind();
    }
}

void CMenuDlg::setVisible(bool visible) {
    if (visible && !isVisible()) {
        ApplyWindowKind();
    }
    QDialog::setVisible(visible);
}

void CMenuDlg::ApplyWindowKind() {
    // The tray's dialog has no taskbar entry and nothing to minimise to; standing in for the
    // tray it is an ordinary window.
    const bool standIn = standsInForTray();
    Qt::WindowFlags flags = windowFlags() & ~Qt::WindowType_Mask;
    flags |= standIn ? Qt::Window : Qt::Dialog;
    flags.setFlag(Qt::WindowMinimizeButtonHint, standIn);
    if (flags != windowFlags()) {
        setWindowFlags(flags);
    }
}

void CMenuDlg::OpenWithDesktopOrSay(const std::string& path, bool exists,
                                    const std::string& message) {
    auto say = [this, message] {
        HandlerScope scope(*this);
        ShowMessageBox(message);
    };
    if (!exists) {
        say();
        return;
    }
    // Whether anything opened is known only when the desktop's opener ends.
    OpenWithDesktop(path, this, [say](bool opened) {
        if (!opened) {
            say();
        }
    });
}

void CMenuDlg::OpenFolder(const std::string& folder) {
    OpenWithDesktopOrSay(folder + "/", IsFolder(folder), folder + kCannotOpenSuffix);
}

void CMenuDlg::OnOutputDoubleClicked() {
    HandlerScope scope(*this);
    QListWidgetItem* selected = m_lstDst->currentItem();
    if (selected == nullptr || !selected->isSelected()) {
        return;
    }
    std::string path = g_strDstFolder + "/" + selected->text().toStdString();
    OpenWithDesktopOrSay(path, IsRegularFile(path), kNoFileMessage);
}

void CMenuDlg::CopyDroppedFiles(const QList<QUrl>& urls) {
    HandlerScope scope(*this);
    EnterBusy(false);
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        std::string path = url.toLocalFile().toStdString();
        // Folders and unreadable items are skipped; the rest are still copied.
        if (!IsRegularFile(path) || ::access(path.c_str(), R_OK) != 0) {
            continue;
        }
        CopyReplacing(path, g_strSrcFolder, path.substr(path.find_last_of('/') + 1));
    }
    RefreshFolderList(m_lstSrc, g_strSrcFolder);
    RestoreControlState();
}

bool CMenuDlg::eventFilter(QObject* watched, QEvent* event) {
    const bool onSource = watched == m_lstSrc->viewport();
    const bool onOutput = watched == m_lstDst->viewport();
    if (!onSource && !onOutput) {
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                HandlerScope scope(*this);
                OpenFolder(onSource ? g_strSrcFolder : g_strDstFolder);
            }
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (onSource && static_cast<QDropEvent*>(event)->mimeData()->hasUrls()) {
                static_cast<QDropEvent*>(event)->acceptProposedAction();
                return true;
            }
            event->ignore();
            return true;
        case QEvent::Drop:
            if (onSource) {
                auto* drop = static_cast<QDropEvent*>(event);
                drop->acceptProposedAction();
                CopyDroppedFiles(drop->mimeData()->urls());
                return true;
            }
            event->ignore();
            return true;
        default:
            return false;
    }
}

void CMenuDlg::OnFolderChanged(FolderChangeReceiver::Done done) {
    HandlerScope scope(*this);
    if (m_releasePending || m_converting) {
        // A manual conversion is under way (perhaps in one of its boxes); the batch comes right
        // after it.
        m_changePending = m_changePending || (m_converting && !m_releasePending);
        if (done) {
            done();
        }
        return;
    }
    StartConversion(false, std::move(done));
}

void CMenuDlg::OnWatchingBegun(FolderChangeReceiver::Done done) {
    const std::vector<std::string> entries = ListForDialog(g_strSrcFolder);
    if (std::any_of(entries.begin(), entries.end(),
                    [](const std::string& entry) { return IsEligibleEntry(entry); })) {
        OnFolderChanged(std::move(done));
        return;
    }
    done();
}

void CMenuDlg::OnConvertNow() {
    HandlerScope scope(*this);
    if (m_converting || m_releasePending) {
        return;
    }
    StartConversion(true, {});
}

void CMenuDlg::StartConversion(bool manual, FolderChangeReceiver::Done done) {
    m_converting = true;
    m_conversionDone = std::move(done);
    CPictureOperations& operations = *this;
    ConversionObserver& observer = *this;
    BatchSettings settings = CurrentBatchSettings();
    if (manual) {
        // What there is to convert depends on the subfolder switch as the dialog shows it; the
        // other choices are read by the conversion once it has found something.
        settings.options.includeSubfolders = m_chkSubfolders->isChecked();
    }
    m_converter = std::make_shared<BatchConverter>(operations, observer, std::move(settings));
    auto ended = [this](const BatchSummary&) { OnConversionEnded(); };
    if (manual) {
        m_converter->StartManual(*m_steps, ended);
    } else {
        m_converter->StartBatch(*m_steps, ended);
    }
}

void CMenuDlg::OnConversionEnded() {
    m_converting = false;
    // Called from the conversion's last step: the converter goes once that step has returned.
    QTimer::singleShot(0, this, [ended = std::move(m_converter)] {});
    emit conversionEnded();
    if (FolderChangeReceiver::Done done = std::exchange(m_conversionDone, {})) {
        done();
    }
    if (m_releasePending) {
        return;
    }
    if (m_changePending) {
        m_changePending = false;
        QTimer::singleShot(0, this, [this] {
            if (g_bStopWatch.load() == 0) {
                OnFolderChanged();
            }
        });
    }
}

void CMenuDlg::PostRelease() {
    // Handlers may end more than once before the event loop comes round; one release is due.
    if (m_releasePosted) {
        return;
    }
    m_releasePosted = true;
    QTimer::singleShot(0, this, [this] {
        m_releasePosted = false;
        ReleaseWhenIdle({});
    });
}

BatchSettings CMenuDlg::CurrentBatchSettings() const {
    BatchSettings settings;
    settings.sourceFolder = g_strSrcFolder;
    settings.outputFolder = g_strDstFolder;
    settings.options = CurrentConversionOptions();
    settings.delay = std::chrono::milliseconds(g_nDelayTime);
    settings.background = BackgroundColor::FromArgb(palette().color(QPalette::Button).rgb());
    settings.logPath = m_logPath;
    return settings;
}

void CMenuDlg::ReleaseWhenIdle(std::function<void()> then) {
    if (then) {
        m_afterRelease = std::move(then);
    }
    if (m_converting) {
        // Released once the conversion has wound down (OnConversionEnded, then the step's
        // handler scope).
        m_releasePending = true;
        m_converter->RequestStop();
        return;
    }
    if (m_handlerDepth > 0) {
        m_releasePending = true;
        return;
    }
    std::function<void()> afterRelease = std::move(m_afterRelease);
    if (g_pMenuDlg == this) {
        g_pMenuDlg = nullptr;
    }
    delete this;
    if (afterRelease) {
        afterRelease();
    }
}

}  // namespace fotoshuttle
