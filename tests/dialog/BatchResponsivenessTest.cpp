// While a batch waits for its workers the dialog's event loop turns: timers fire and the dialog
// repaints, yet the dialog stays Busy and no second conversion starts inside the first.
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "tests/dialog/DialogFixture.h"

namespace fotoshuttle::testing {
namespace {

using ControlDialogBatch = DialogFixture;

class DialogDuringABatch : public DialogFixture {
  protected:
    CMenuDlg* MakeDialog(const std::string& profilePath, const std::string& logPath) override {
        m_held = new DialogWithHeldDecoding(profilePath, logPath);
        return m_held;
    }
    DialogWithHeldDecoding* m_held = nullptr;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};

TEST_F(DialogDuringABatch, TheDialogRepaintsAndStaysBusyWhileTheBatchWaitsForItsWorkers) {
    StopWatchingAndWaitForTheWatcher();
    WriteSourcePicture("a.jpg", 64, 48);
    WriteSourcePicture("b.jpg", 64, 48);
    m_dialog->show();
    PaintCounter counter;
    m_dialog->installEventFilter(&counter);
    bool ranDuringTheBatch = false;
    bool repaintedDuringTheBatch = false;
    CMenuDlg::ControlState stateDuringTheBatch = CMenuDlg::ControlState::Idle;
    QTimer::singleShot(0, [&] {
        ranDuringTheBatch = true;
        stateDuringTheBatch = m_dialog->controlState();
        // A second manual conversion inside the first does nothing, not even its box.
        m_dialog->OnConvertNow();
        const int paintsBefore = counter.paints;
        m_dialog->update();
        QTimer::singleShot(0, [&, paintsBefore] {
            repaintedDuringTheBatch = counter.paints > paintsBefore;
            m_held->Release();
        });
    });

    ConvertNowAndWait();

    EXPECT_TRUE(ranDuringTheBatch);
    EXPECT_TRUE(repaintedDuringTheBatch);
    EXPECT_EQ(stateDuringTheBatch, CMenuDlg::ControlState::Busy);
    EXPECT_TRUE(DialogTexts().empty());
    EXPECT_EQ(ListTexts("IDC_DST_LIST"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Idle);
    m_dialog->removeEventFilter(&counter);
}

// A box or menu opened during a batch runs a loop of its own; the batch goes on beneath it and
// ends while it is still open.
TEST_F(ControlDialogBatch, ABatchEndsWhileALoopOpenedDuringItIsStillRunning) {
    StopWatchingAndWaitForTheWatcher();
    WriteSourcePicture("a.jpg", 640, 480);
    WriteSourcePicture("b.jpg", 640, 480);
    WriteSourcePicture("c.jpg", 640, 480);
    bool endedInsideTheLoop = false;
    QTimer::singleShot(0, [&] {
        QEventLoop box;
        QObject::connect(m_dialog, &CMenuDlg::conversionEnded, &box, [&] {
            endedInsideTheLoop = true;
            box.quit();
        });
        QTimer::singleShot(20000, &box, &QEventLoop::quit);
        box.exec();
    });

    ConvertNowAndWait();

    EXPECT_TRUE(endedInsideTheLoop);
    EXPECT_EQ(ListTexts("IDC_DST_LIST"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

}  // namespace
}  // namespace fotoshuttle::testing
