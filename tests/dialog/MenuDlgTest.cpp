/*
 * Drives the CMenuDlg dialog through the DialogFixture base. Each test finds controls by object
 * name, clicks them or fills them, then checks the enabled controls, the globals the dialog writes
 * on Start (g_strFormat, g_nWidth and the like), the files in the input and output folders, and
 * the texts recorded by m_boxes. The fixture's dialog starts out watching, and Start, the choices
 * and the size boxes are enabled only when idle, so most tests stop watching first. Derived
 * fixtures change the application font or the start-up choices before the dialog is built. A few
 * tests show the dialog to check its layout, accessibility and drawn text.
 */
#include "dialog/MenuDlg.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

#include "tests/dialog/DialogFixture.h"
#include "tests/support/EventLoopWait.h"

namespace fotoshuttle {
namespace {

using testing::Exists;
using testing::WaitUntil;
using testing::WriteFile;

// Adds helpers over the fixture's Control lookup: typed button access, emptying radio groups,
// filling both size boxes, and listing which switched controls are enabled.
class ControlDialog : public testing::DialogFixture {
  public:
    QPushButton* Button(const char* name) const { return Control<QPushButton>(name); }

    // Leaves a group with no button selected, which a user cannot do but the checks guard.
    void ClearGroup(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            QPushButton* button = Button(name);
            QButtonGroup* group = button->group();
            // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted
            // for this one uncheck and then restored. The group then has no checked button until
            // one is clicked.
            group->setExclusive(false);
            button->setChecked(false);
            group->setExclusive(true);
        }
    }

    // Upper is the width box and lower the height box; an empty string clears a box.
    void SetSizes(const char* upper, const char* lower) {
        Control<QLineEdit>("IDC_SIZE_UPPER")->setText(QString::fromUtf8(upper));
        Control<QLineEdit>("IDC_SIZE_LOWER")->setText(QString::fromUtf8(lower));
    }

    // Names of the controls (of those the states switch) that are enabled now.
    std::vector<std::string> EnabledControls() const {
        // Only these names are ever reported, so EachStateEnablesExactlyItsControls can see a
        // control's enabled state only if it is listed here.
        static const char* const kSwitched[] = {
            "IDC_START",    "IDC_STOP",       "IDC_CONVERT_NOW",     "IDC_FMT_BMP",
            "IDC_FMT_PNG",  "IDC_FMT_GIF",    "IDC_FMT_TIFF",        "IDC_FMT_JPEG",
            "IDC_FMT_WEBP", "IDC_FMT_AVIF",   "IDC_FMT_EMF",         "IDC_NO_RESIZE",
            "IDC_RESIZE",   "IDC_DELETE_SRC", "IDC_KEEP_SRC",        "IDC_NO_INHERIT",
            "IDC_INHERIT",  "IDC_SIZE_UPPER", "IDC_SIZE_LOWER",      "IDC_SRC_LIST",
            "IDC_DST_LIST", "IDCANCEL",       "IDC_REMOVE_LOCATION", "IDC_SUBFOLDERS"};
        // Names come back in kSwitched order, not sorted, so callers sort before comparing sets of
        // more than one name.
        std::vector<std::string> enabled;
        for (const char* name : kSwitched) {
            if (Control<QWidget>(name)->isEnabled()) {
                enabled.push_back(name);
            }
        }
        return enabled;
    }
};

// A freshly built dialog is not shown and is watching. Each group has its default choice checked,
// the matching globals hold their defaults, and both size boxes are empty, so width and height are
// 0.
TEST_F(ControlDialog, InitialisationLeavesItHiddenWatchingWithTheDefaults) {
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->windowTitle(), "Fotoshuttle");
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching);
    for (const char* name : {"IDC_FMT_JPEG", "IDC_NO_RESIZE", "IDC_DELETE_SRC", "IDC_NO_INHERIT"}) {
        EXPECT_TRUE(Button(name)->isChecked()) << name;
    }
    EXPECT_TRUE(Control<QLineEdit>("IDC_SIZE_UPPER")->text().isEmpty());
    EXPECT_TRUE(Control<QLineEdit>("IDC_SIZE_LOWER")->text().isEmpty());
    EXPECT_FALSE(Control<QCheckBox>("IDC_REMOVE_LOCATION")->isChecked());
    EXPECT_FALSE(g_bRemoveLocation);
    EXPECT_FALSE(Control<QCheckBox>("IDC_SUBFOLDERS")->isChecked());
    EXPECT_FALSE(g_bIncludeSubfolders);
    EXPECT_EQ(g_strFormat, ".jpg");
    EXPECT_EQ(g_strResize, "nochange");
    EXPECT_EQ(g_strAfter, "del");
    EXPECT_EQ(g_strTimestamp, "noheritage");
    EXPECT_EQ(g_nWidth, 0);
    EXPECT_EQ(g_nHeight, 0);
    // IDOK is kept hidden yet stays the default button, while the EMF choice stays hidden although
    // it belongs to the format group.
    EXPECT_FALSE(Button("IDOK")->isVisibleTo(m_dialog)) << "not even once the dialog shows";
    EXPECT_TRUE(Button("IDOK")->isDefault());
    EXPECT_TRUE(Button("IDC_FMT_EMF")->isHidden());
    // The watcher started and announced itself.
    ASSERT_TRUE(m_boxes.WaitForCount(1, 5000));
    EXPECT_EQ(m_boxes.texts().front(), "フォルダ監視開始");
}

// Watching enables Stop, Convert now, both lists and Cancel; Idle swaps Stop for Start and adds
// every choice. EnterBusy(false) leaves only Cancel, and EnterBusy(true) also keeps Convert now.
// RestoreControlState returns to whichever of Watching or Idle held before the busy phase.
TEST_F(ControlDialog, EachStateEnablesExactlyItsControls) {
    using Names = std::vector<std::string>;
    const Names choices = {"IDC_FMT_BMP",    "IDC_FMT_PNG",         "IDC_FMT_GIF",
                           "IDC_FMT_TIFF",   "IDC_FMT_JPEG",        "IDC_FMT_WEBP",
                           "IDC_FMT_AVIF",   "IDC_FMT_EMF",         "IDC_NO_RESIZE",
                           "IDC_RESIZE",     "IDC_DELETE_SRC",      "IDC_KEEP_SRC",
                           "IDC_NO_INHERIT", "IDC_INHERIT",         "IDC_SIZE_UPPER",
                           "IDC_SIZE_LOWER", "IDC_REMOVE_LOCATION", "IDC_SUBFOLDERS"};
    // Takes the vector by value so the expected lists themselves stay unsorted and reusable.
    auto sorted = [](Names names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    Names watching = {"IDC_STOP", "IDC_CONVERT_NOW", "IDC_SRC_LIST", "IDC_DST_LIST", "IDCANCEL"};
    Names idle = {"IDC_START", "IDC_CONVERT_NOW", "IDC_SRC_LIST", "IDC_DST_LIST", "IDCANCEL"};
    idle.insert(idle.end(), choices.begin(), choices.end());

    EXPECT_EQ(sorted(EnabledControls()), sorted(watching));
    m_dialog->EnterBusy(false);
    // A single expected name needs no sorting.
    EXPECT_EQ(EnabledControls(), Names{"IDCANCEL"});
    m_dialog->EnterBusy(true);
    EXPECT_EQ(sorted(EnabledControls()), sorted({"IDC_CONVERT_NOW", "IDCANCEL"}));
    m_dialog->RestoreControlState();
    EXPECT_EQ(sorted(EnabledControls()), sorted(watching));

    StopWatching();
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Idle);
    EXPECT_EQ(sorted(EnabledControls()), sorted(idle));
    m_dialog->EnterBusy(false);
    m_dialog->RestoreControlState();
    EXPECT_EQ(sorted(EnabledControls()), sorted(idle));
    // Enabled or not, the EMF choice never shows.
    EXPECT_TRUE(Button("IDC_FMT_EMF")->isHidden());
}

// The two switches have a row of their own: inside the dialog, each text whole, over no other
// control, and read out as a check box under its text.
TEST_F(ControlDialog, TheSwitchesHaveTheirOwnPlaceAndShowTheirWholeText) {
    // Geometry and accessibility are checked on a shown, exposed window, so the layout has been
    // applied.
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog));
    for (auto [name, text] : {std::pair{"IDC_REMOVE_LOCATION", "位置情報を削除"},
                              std::pair{"IDC_SUBFOLDERS", "サブフォルダも変換"}}) {
        SCOPED_TRACE(name);
        auto* box = Control<QCheckBox>(name);
        EXPECT_EQ(box->text(), QString::fromUtf8(text));
        // A size at least the size hint in both directions means the text is not clipped.
        EXPECT_GE(box->width(), box->sizeHint().width());
        EXPECT_GE(box->height(), box->sizeHint().height());
        EXPECT_TRUE(m_dialog->rect().contains(box->geometry()));
        for (QWidget* other :
             m_dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Hidden controls such as IDOK are skipped, since they may lie anywhere.
            if (other != box && other->isVisibleTo(m_dialog)) {
                EXPECT_FALSE(other->geometry().intersects(box->geometry()))
                    << other->objectName().toStdString();
            }
        }
        // Assistive technology must report a check box role, named by the box's own text.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box);
        EXPECT_EQ(read->role(), QAccessible::CheckBox);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(text));
    }
}

// A user's change in the dialog is what the next start and every batch after it use.
TEST_F(ControlDialog, TheLocationSwitchIsTakenAtStartAndByAConversion) {
    // Start reads the switch from the check box: turned on, Start sets the global. After another
    // stop, turning it off and converting by hand clears the global with no new Start.
    StopWatching();
    Control<QCheckBox>("IDC_REMOVE_LOCATION")->click();
    Button("IDC_START")->click();
    EXPECT_TRUE(g_bRemoveLocation);
    StopWatching();
    Control<QCheckBox>("IDC_REMOVE_LOCATION")->click();
    WriteSourcePicture("a.jpg", 20, 20);
    ConvertNowAndWait();
    EXPECT_FALSE(g_bRemoveLocation);
}

// With subfolders on, the lists show what lies below by its path, a manual conversion converts
// the tree into the same folders below the output folder, and a double click opens an output
// there.
TEST_F(ControlDialog, TheSubfolderSwitchConvertsAndListsTheTree) {
    // The watcher's stop file is gone before the lists are looked at.
    StopWatchingAndWaitForTheWatcher();
    ::mkdir((m_in + "/DCIM").c_str(), 0700);
    ::mkdir((m_in + "/DCIM/100APPLE").c_str(), 0700);
    // The picture sits two folders deep, so only a conversion that descends into subfolders
    // reaches it.
    WriteSourcePicture("DCIM/100APPLE/IMG_0001.jpg", 20, 20);
    Control<QCheckBox>("IDC_SUBFOLDERS")->click();
    // The default choice deletes the source, so the file leaves the input tree while its folders
    // stay, as the next checks show.
    ConvertNowAndWait();
    EXPECT_TRUE(g_bIncludeSubfolders);
    EXPECT_TRUE(Exists(m_out + "/DCIM/100APPLE/IMG_0001.jpg"));
    EXPECT_FALSE(Exists(m_in + "/DCIM/100APPLE/IMG_0001.jpg"));
    EXPECT_TRUE(Exists(m_in + "/DCIM/100APPLE"));
    // Folders are listed in brackets by their path relative to the list's folder, and in the
    // expected lists they come before files, which are also named by relative path.
    EXPECT_EQ(ListTexts("IDC_SRC_LIST"), (std::vector<std::string>{"[DCIM/100APPLE]", "[DCIM]"}));
    EXPECT_EQ(ListTexts("IDC_DST_LIST"), (std::vector<std::string>{"[DCIM/100APPLE]", "[DCIM]",
                                                                   "DCIM/100APPLE/IMG_0001.jpg"}));

    // Off again: the tree is left alone, and the lists show the top folders only.
    WriteSourcePicture("DCIM/100APPLE/IMG_0002.jpg", 20, 20);
    // top.jpg shows that the manual conversion still ran with the switch off.
    WriteSourcePicture("top.jpg", 20, 20);
    Control<QCheckBox>("IDC_SUBFOLDERS")->click();
    ConvertNowAndWait();
    EXPECT_TRUE(Exists(m_out + "/top.jpg"));
    EXPECT_TRUE(Exists(m_in + "/DCIM/100APPLE/IMG_0002.jpg"));
    EXPECT_FALSE(Exists(m_out + "/DCIM/100APPLE/IMG_0002.jpg"));
    // top.jpg was converted and deleted, and the subfolder holding IMG_0002 is not listed, so only
    // the top folder remains.
    EXPECT_EQ(ListTexts("IDC_SRC_LIST"), (std::vector<std::string>{"[DCIM]"}));
}

// The settings file's choices are shown and used from the start; the dialog changes them for
// this run.
class DialogWithStartUpChoices : public ControlDialog {
  protected:
    // Sets the choices and the waiting picture before ControlDialog::SetUp builds the dialog, so
    // both are in place when it starts. The choices are PNG, resize to 40 by 30, keep the source,
    // inherit timestamps and remove location.
    void SetUp() override {
        m_startUpChoices =
            "format=png\nsize=40x30\nsource=keep\ntimestamps=inherit\nlocation=remove\n";
        // Waiting before the program starts, converted as watching begins without any change.
        ::mkdir(m_in.c_str(), 0700);
        // 64 by 48 differs from 40 by 30, so the output size proves the start-up size was applied.
        // The folder is made first because the picture must exist before watching begins.
        WriteSourcePicture("waiting.jpg", 64, 48);
        ControlDialog::SetUp();
    }
};

TEST_F(DialogWithStartUpChoices, ShowsThemAndConvertsWhatWaitsAtOnce) {
    for (const char* name : {"IDC_FMT_PNG", "IDC_RESIZE", "IDC_KEEP_SRC", "IDC_INHERIT"}) {
        EXPECT_TRUE(Button(name)->isChecked()) << name;
    }
    EXPECT_EQ(Control<QLineEdit>("IDC_SIZE_UPPER")->text(), "40");
    EXPECT_EQ(Control<QLineEdit>("IDC_SIZE_LOWER")->text(), "30");
    EXPECT_TRUE(Control<QCheckBox>("IDC_REMOVE_LOCATION")->isChecked());

    // Waits for the output and then for the batch to finish, so the size and kept-source checks
    // see a complete conversion.
    ASSERT_TRUE(WaitUntil([&] { return Exists(m_out + "/waiting.png"); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return !m_dialog->isConverting(); }, 10000));
    EXPECT_EQ(QImage(QString::fromStdString(m_out + "/waiting.png")).size(), QSize(40, 30));
    // source=keep leaves the input picture in place.
    EXPECT_TRUE(Exists(m_in + "/waiting.jpg"));

    // After a stop, changing only the format and starting again keeps the other start-up choices:
    // .bmp with width 40 and location removal still on.
    StopWatching();
    Button("IDC_FMT_BMP")->click();
    Button("IDC_START")->click();
    EXPECT_EQ(g_strFormat, ".bmp");
    EXPECT_EQ(g_nWidth, 40);
    EXPECT_TRUE(g_bRemoveLocation);
}

// Start refuses at the first failed check, with one box, in this order: format, resize choice,
// size text, after-processing, timestamp. Each check has already written its global before it
// refuses. So case one records format "noselection" with resize still at its default "nochange".
// Case two empties both the resize and after groups, yet only the resize message appears.
TEST_F(ControlDialog, StartChecksInOrderAndKeepsWhatEarlierStepsSet) {
    StopWatching();
    struct Case {
        std::function<void(ControlDialog&)> arrange;
        const char* message;
        const char* format;
        const char* resize;
    } cases[] = {
        {[](ControlDialog& t) { t.ClearGroup({"IDC_FMT_JPEG"}); },
         "出力フォーマットを選択してください。", "noselection", "nochange"},
        {[](ControlDialog& t) {
             t.ClearGroup({"IDC_NO_RESIZE", "IDC_DELETE_SRC"});
         },
         "サイズ変更を選択してください。", ".jpg", "noselection"},
        {[](ControlDialog& t) {
             t.Button("IDC_RESIZE")->click();
             t.SetSizes("640", "");
         },
         "変更サイズを入力してください。", ".jpg", "change"},
        {[](ControlDialog& t) { t.ClearGroup({"IDC_DELETE_SRC"}); },
         "入力画像の処理後を選択してください。", ".jpg", "nochange"},
        {[](ControlDialog& t) { t.ClearGroup({"IDC_NO_INHERIT"}); },
         "タイムスタンプを選択してください。", ".jpg", "nochange"},
    };
    for (const Case& c : cases) {
        for (const char* name :
             {"IDC_FMT_JPEG", "IDC_NO_RESIZE", "IDC_DELETE_SRC", "IDC_NO_INHERIT"}) {
            // Clicking each default brings back a full valid set after the previous case's
            // ClearGroup, because a click checks a button even in an exclusive group.
            Button(name)->click();
        }
        // Empty sizes pass unless resize is chosen; case three fills only the width to reach the
        // size-text check.
        SetSizes("", "");
        c.arrange(*this);
        // Raised beforehand, so reading 0 afterwards shows that Start lowered it even though it
        // refused.
        g_bStopWatch.store(1);
        // Counting before and after proves exactly one box per refusal.
        std::size_t before = DialogTexts().size();
        Button("IDC_START")->click();
        std::vector<std::string> texts = DialogTexts();
        ASSERT_EQ(texts.size(), before + 1) << c.message;
        EXPECT_EQ(texts.back(), c.message);
        EXPECT_EQ(g_strFormat, c.format) << c.message;
        EXPECT_EQ(g_strResize, c.resize) << c.message;
        // Refused: controls unchanged, but the flag was cleared before the first check.
        EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Idle) << c.message;
        EXPECT_EQ(g_bStopWatch.load(), 0) << c.message;
    }
    // So the next restore shows Watching although no watcher runs; Stop brings back Idle.
    m_dialog->EnterBusy(false);
    m_dialog->RestoreControlState();
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching);
    StopWatching();
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Idle);
}

// Both boxes are read whether or not resize is chosen. The leading digits are taken after leading
// spaces, and a value below 15 or with no digits becomes 15. So "10" and "abc" give 15, "640px"
// gives 640, " 400" gives 400, and with no resize "800" still gives width 800 while an empty
// height gives 15.
TEST_F(ControlDialog, SizeTextsBecomeWidthFromTheUpperBoxWithAMinimumOf15) {
    struct Case {
        bool resize;
        const char* upper;
        const char* lower;
        int width;
        int height;
    } cases[] = {
        {true, "10", "abc", 15, 15},     {true, "640px", "480", 640, 480},
        {true, " 400", "300", 400, 300}, {false, "", "", 15, 15},
        {false, "800", "", 800, 15},
    };
    for (const Case& c : cases) {
        // Stopping each round enables Start and the size boxes again.
        StopWatching();
        Button(c.resize ? "IDC_RESIZE" : "IDC_NO_RESIZE")->click();
        SetSizes(c.upper, c.lower);
        std::size_t before = DialogTexts().size();
        Button("IDC_START")->click();
        // Every case passes the checks, so Start leaves the dialog watching and adds no box.
        ASSERT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching) << c.upper;
        EXPECT_EQ(DialogTexts().size(), before) << c.upper;
        EXPECT_EQ(g_nWidth, c.width) << c.upper;
        EXPECT_EQ(g_nHeight, c.height) << c.lower;
    }
}

// The loader puts the dialog's own button colour behind what is not opaque, the colour taken
// from the dialog's palette when the conversion runs.
TEST_F(ControlDialog, ConversionShowsTheDialogsButtonColourBehindTransparentPixels) {
    // A two-pixel PNG, one opaque and one fully transparent, is converted to BMP. The opaque pixel
    // keeps its colour, and the clear one takes the Button colour set in the palette just before.
    StopWatching();
    QPalette palette = m_dialog->palette();
    palette.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
    m_dialog->setPalette(palette);
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 255));
    picture.setPixel(1, 0, qRgba(200, 100, 50, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(m_in + "/clear.png"), "PNG"));
    Button("IDC_FMT_BMP")->click();

    ConvertNowAndWait();

    const QImage converted(QString::fromStdString(m_out + "/clear.bmp"));
    ASSERT_FALSE(converted.isNull());
    EXPECT_EQ(converted.pixel(0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(converted.pixel(1, 0), qRgb(0x12, 0x34, 0x56));
    // No box means the conversion reported no failure.
    EXPECT_TRUE(DialogTexts().empty());
}

// What a user reads beside each size box, and what the box then does.
TEST_F(ControlDialog, TheBoxBesideTheHorizontalLabelSetsTheWidthAndTheVerticalOneTheHeight) {
    // Matches by row: returns the first line edit whose vertical span contains the middle of the
    // label with this text, or nullptr if no such label or box exists.
    auto boxBeside = [this](const char* labelText) -> QLineEdit* {
        for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
            if (label->text() != QString::fromUtf8(labelText)) {
                continue;
            }
            const int middle = label->geometry().center().y();
            for (QLineEdit* box : m_dialog->findChildren<QLineEdit*>()) {
                if (box->geometry().top() <= middle && middle <= box->geometry().bottom()) {
                    return box;
                }
            }
        }
        return nullptr;
    };
    QLineEdit* horizontal = boxBeside("横サイズ（pixel）");
    QLineEdit* vertical = boxBeside("縦サイズ（pixel）");
    ASSERT_NE(horizontal, nullptr);
    ASSERT_NE(vertical, nullptr);
    // The box on the horizontal label's row must be the width box, the upper one.
    EXPECT_EQ(horizontal->objectName().toStdString(), "IDC_SIZE_UPPER");
    EXPECT_EQ(vertical->objectName().toStdString(), "IDC_SIZE_LOWER");
    // Assistive technology reads each box under the same label.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(horizontal)->text(QAccessible::Name).toStdString(),
        "横サイズ（pixel）");
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(vertical)->text(QAccessible::Name).toStdString(),
        "縦サイズ（pixel）");

    StopWatching();
    Button("IDC_RESIZE")->click();
    // keyClicks types through the box's own key handling, as a user would.
    QTest::keyClicks(horizontal, "800");
    QTest::keyClicks(vertical, "600");
    Button("IDC_START")->click();
    EXPECT_EQ(g_nWidth, 800);
    EXPECT_EQ(g_nHeight, 600);
}

// Stopped first so that the choices are enabled when their accessible actions are used.
TEST_F(ControlDialog, AssistiveTechnologySeesRadioButtonsInGroupsAndListsNamedByTheirLabels) {
    StopWatching();
    auto accessible = [this](const char* name) {
        return QAccessible::queryAccessibleInterface(Control<QWidget>(name));
    };
    const std::vector<std::vector<const char*>> groups = {
        {"IDC_FMT_BMP", "IDC_FMT_PNG", "IDC_FMT_GIF", "IDC_FMT_TIFF", "IDC_FMT_JPEG",
         "IDC_FMT_WEBP", "IDC_FMT_AVIF", "IDC_FMT_EMF"},
        {"IDC_NO_RESIZE", "IDC_RESIZE"},
        {"IDC_DELETE_SRC", "IDC_KEEP_SRC"},
        {"IDC_NO_INHERIT", "IDC_INHERIT"}};
    for (const auto& group : groups) {
        for (const char* name : group) {
            QAccessibleInterface* choice = accessible(name);
            EXPECT_EQ(choice->role(), QAccessible::RadioButton) << name;
            EXPECT_TRUE(choice->state().checkable) << name;
            EXPECT_EQ(choice->state().checked, Button(name)->isChecked()) << name;
            EXPECT_EQ(choice->text(QAccessible::Name), Button(name)->text()) << name;
        }
        // Choosing one through its accessible action leaves it the only one checked.
        const char* chosen = group.front();
        QAccessibleActionInterface* actions = accessible(chosen)->actionInterface();
        ASSERT_NE(actions, nullptr);
        // For a group whose first choice is already checked, such as the resize group, the toggle
        // must leave it checked rather than empty the group.
        actions->doAction(QAccessibleActionInterface::toggleAction());
        for (const char* name : group) {
            EXPECT_EQ(accessible(name)->state().checked, name == chosen) << name;
        }
    }
    EXPECT_EQ(accessible("IDC_START")->role(), QAccessible::Button);
    EXPECT_EQ(accessible("IDC_SRC_LIST")->text(QAccessible::Name).toStdString(),
              "入力フォルダの状態");
    EXPECT_EQ(accessible("IDC_DST_LIST")->text(QAccessible::Name).toStdString(),
              "出力フォルダの状態");
    // Which folder each list shows, read out and on hovering the list or its caption.
    const std::pair<const char*, const char*> lists[] = {{"IDC_SRC_LIST", "IDC_SRC_LABEL"},
                                                         {"IDC_DST_LIST", "IDC_DST_LABEL"}};
    for (const auto& [list, caption] : lists) {
        // Comparing pointers works because list is copied from the same array entry as
        // lists[0].first.
        const std::string& folder = list == lists[0].first ? m_in : m_out;
        // The folder path is given as the accessible description and as the tooltip of both the
        // list and its caption.
        EXPECT_EQ(accessible(list)->text(QAccessible::Description).toStdString(), folder);
        EXPECT_EQ(Control<QWidget>(list)->toolTip().toStdString(), folder);
        EXPECT_EQ(Control<QLabel>(caption)->toolTip().toStdString(), folder);
    }
}

// EMF is left out because it is hidden. Each visible choice maps to its extension, with TIFF
// giving .tif and JPEG giving .jpg.
TEST_F(ControlDialog, EachVisibleFormatChoiceStartsWithItsOutputExtension) {
    const std::pair<const char*, const char*> choices[] = {
        {"IDC_FMT_BMP", ".bmp"},  {"IDC_FMT_PNG", ".png"},  {"IDC_FMT_GIF", ".gif"},
        {"IDC_FMT_TIFF", ".tif"}, {"IDC_FMT_JPEG", ".jpg"}, {"IDC_FMT_WEBP", ".webp"},
        {"IDC_FMT_AVIF", ".avif"}};
    for (const auto& [name, extension] : choices) {
        // Stopping each round enables Start and the format choices again.
        StopWatching();
        Button(name)->click();
        Button("IDC_START")->click();
        EXPECT_EQ(g_strFormat, extension) << name;
        EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching) << name;
        // One choice at a time in the group.
        EXPECT_EQ(Control<QButtonGroup>("formatGroup")->checkedButton(), Button(name));
    }
}

// Dialog units follow the font: at every font size the format choices keep their texts whole,
// stay inside their group apart from each other, and are reached in the order they are read.
class ControlDialogAtFontSize : public ControlDialog, public ::testing::WithParamInterface<int> {
  protected:
    // The font is set for the whole application before the base SetUp, so the dialog is laid out
    // from it.
    void SetUp() override {
        m_applicationFont = QApplication::font();
        QFont font = m_applicationFont;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
        ControlDialog::SetUp();
    }
    // The saved font is restored after the base TearDown, so later tests start from the font they
    // had before.
    void TearDown() override {
        ControlDialog::TearDown();
        QApplication::setFont(m_applicationFont);
    }
    // The application font as it was before SetUp changed it.
    QFont m_applicationFont;
};

TEST_P(ControlDialogAtFontSize, FormatChoicesFitTheirTextsInReadingOrder) {
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog));
    const QRect group = Control<QWidget>("IDC_FORMAT_GROUP")->geometry();
    std::vector<QPushButton*> shown;
    // Only visible buttons are measured, which leaves out the hidden EMF choice.
    for (QAbstractButton* button : Control<QButtonGroup>("formatGroup")->buttons()) {
        if (button->isVisible()) {
            shown.push_back(static_cast<QPushButton*>(button));
        }
    }
    for (QPushButton* button : shown) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QFontMetrics metrics(button->font());
        // The text's advance plus a 4-pixel margin must fit the button's width, and one line
        // height its height.
        EXPECT_LE(metrics.horizontalAdvance(button->text()), button->width() - 4);
        EXPECT_LE(metrics.height(), button->height());
        EXPECT_TRUE(group.contains(button->geometry()));
        for (QPushButton* other : shown) {
            EXPECT_TRUE(other == button || !other->geometry().intersects(button->geometry()));
        }
    }
    // Read row by row, left to right; Tab goes the same way.
    std::vector<QPushButton*> read = shown;
    // Sorting by y and then x gives reading order: row by row, left to right.
    std::sort(read.begin(), read.end(), [](QPushButton* a, QPushButton* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    std::vector<std::string> readNames;
    for (QPushButton* button : read) {
        readNames.push_back(button->text().toStdString());
    }
    EXPECT_EQ(readNames,
              (std::vector<std::string>{"BMP", "PNG", "GIF", "TIFF", "JPEG", "WebP", "AVIF"}));
    std::vector<std::string> tabbed;
    QWidget* widget = read.front();
    // Walks the focus chain from the first button in reading order, recording format buttons in
    // the order they are reached. The 1000-step cap ends a chain that cycles without reaching them
    // all, so the comparison fails instead of hanging.
    for (int step = 0; step < 1000 && tabbed.size() < read.size();
         ++step, widget = widget->nextInFocusChain()) {
        if (std::find(read.begin(), read.end(), widget) != read.end()) {
            tabbed.push_back(static_cast<QPushButton*>(widget)->text().toStdString());
        }
    }
    EXPECT_EQ(tabbed, readNames);
}

// Runs the test once for each point size: 7, 9, 12, 16 and 24.
INSTANTIATE_TEST_SUITE_P(Scales, ControlDialogAtFontSize, ::testing::Values(7, 9, 12, 16, 24));

// Stop reloads the output list but not the input list, so the input written while watching is not
// listed and the output is.
TEST_F(ControlDialog, StopRefreshesOnlyTheOutputList) {
    WriteFile(m_in + "/new-input.jpg", "x");
    WriteFile(m_out + "/new-output.png", "x");
    StopWatching();
    EXPECT_TRUE(ListTexts("IDC_SRC_LIST").empty());
    EXPECT_EQ(ListTexts("IDC_DST_LIST"), std::vector<std::string>{"new-output.png"});
}

// Dropping a file, a folder and a text file on the input list copies both files into the input
// folder, overwriting the same-named photo. The folder is skipped, and only the input list is
// refreshed.
TEST_F(ControlDialog, DropCopiesIntoTheInputFolderAndTheOutputListRefusesIt) {
    testing::TempFolder elsewhere;
    WriteFile(elsewhere / "photo.jpg", "new bytes");
    WriteFile(elsewhere / "notes.txt", "text");
    ::mkdir((elsewhere / "a-folder").c_str(), 0700);
    WriteFile(m_in + "/photo.jpg", "old bytes");
    WriteFile(m_out + "/existing.png", "x");
    StopWatchingAndWaitForTheWatcher();
    // Written after the stop's refresh, so its absence from the output list later shows that the
    // drop did not refresh that list.
    WriteFile(m_out + "/arrived-later.png", "x");

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(elsewhere / "photo.jpg")),
                  QUrl::fromLocalFile(QString::fromStdString(elsewhere / "a-folder")),
                  QUrl::fromLocalFile(QString::fromStdString(elsewhere / "notes.txt"))});
    // Item views receive drag and drop events on their viewport, so the events go there.
    QWidget* source = Control<QListWidget>("IDC_SRC_LIST")->viewport();
    // The drop is only meaningful if the enter event is accepted first.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(source, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(source, &drop);

    EXPECT_EQ(testing::ReadFile(m_in + "/photo.jpg"), "new bytes");
    EXPECT_EQ(testing::ReadFile(m_in + "/notes.txt"), "text");
    EXPECT_FALSE(testing::Exists(m_in + "/a-folder"));
    EXPECT_EQ(ListTexts("IDC_SRC_LIST"), (std::vector<std::string>{"notes.txt", "photo.jpg"}));
    // The output list was not refreshed by the drop.
    EXPECT_EQ(ListTexts("IDC_DST_LIST"), std::vector<std::string>{"existing.png"});
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Idle);

    QWidget* output = Control<QListWidget>("IDC_DST_LIST")->viewport();
    // The same data is refused on the output list's viewport, which accepts no drops at all.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(output, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(output->acceptDrops());
}

// The exit asks for the release while a handler waits in a box; that handler ends, and a
// change notice arrives and is turned away before the event loop gets to the release.
TEST_F(ControlDialog, TheDialogIsReleasedOnceWhenTwoHandlersEndBeforeTheRelease) {
    // Waiting for the watcher to finish leaves only the two handlers started below running.
    StopWatchingAndWaitForTheWatcher();
    // Text that is no picture makes the manual conversion show a failure box, and the hook asks
    // for the release from inside it.
    WriteFile(m_in + "/broken.jpg", "not a picture");
    int releases = 0;
    // The hook runs for every box but asks for the release only while none has happened and a
    // failure text is shown.
    m_boxes.SetHook([&](const testing::RecordingMessageBoxService::Shown& shown) {
        if (releases == 0 && shown.text.find("は変換できませんでした。") != std::string::npos) {
            m_dialog->ReleaseWhenIdle([&] { ++releases; });
        }
        return BoxAnswer::Ok;
    });
    Button("IDC_CONVERT_NOW")->click();
    // The release is deferred, so the dialog pointer is still set once the asking handler has
    // ended.
    ASSERT_EQ(g_pMenuDlg, m_dialog);
    // The notice arrives after the release was asked for, so it is turned away and the pointer
    // stays set.
    m_dialog->OnFolderChanged();
    ASSERT_EQ(g_pMenuDlg, m_dialog);

    // The release clears g_pMenuDlg once the event loop reaches it.
    EXPECT_TRUE(testing::WaitUntil([&] { return g_pMenuDlg == nullptr; }));
    // Running any events still queued would let a second release happen, so a count of 1 shows it
    // ran once.
    QCoreApplication::processEvents();
    // Clears the hook, whose captures refer to this test's locals.
    m_boxes.SetHook({});
    EXPECT_EQ(releases, 1);
}

// The text a control shows: a button's or label's text, a group box's title.
QString ShownText(QWidget* control) {
    // QAbstractButton covers the push buttons and check boxes; a control of any other kind gives
    // an empty text.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    auto* group = qobject_cast<QGroupBox*>(control);
    return group != nullptr ? group->title() : QString();
}

// Writes the same property ShownText reads, and leaves any other kind of control unchanged.
void SetShownText(QWidget* control, const QString& text) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    }
}

// Glyphs the text is drawn with that no font has: each such character would be drawn as the
// font's empty box.
int MissingGlyphs(const QString& text, const QFont& font) {
    // Laying out one line lets font fallback choose a font for each character. A glyph index of 0
    // is a font's missing-glyph glyph, so counting zeros across the runs counts characters no
    // chosen font covers.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        missing += static_cast<int>(run.glyphIndexes().count(0));
    }
    return missing;
}

// The line must name each input format, be drawn wholly inside its contents rect when
// word-wrapped, and end above the format group.
TEST_F(ControlDialog, TheFormatsLineNamesEveryInputFormatAndFitsOnTheDialog) {
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog));
    const QLabel* line = Control<QLabel>("IDC_FORMATS_LABEL");
    for (const char* name :
         {"BMP", "GIF", "JPEG", "PNG", "TIFF", "HEIC", "AVIF", "WebP", "JPEG XL"}) {
        EXPECT_TRUE(line->text().contains(QString::fromUtf8(name))) << name;
    }
    // All of it drawn inside the label, and the label inside the dialog above the choices.
    const QRect drawn = line->fontMetrics().boundingRect(
        line->contentsRect(), static_cast<int>(line->alignment()) | Qt::TextWordWrap, line->text());
    EXPECT_TRUE(line->contentsRect().contains(drawn));
    EXPECT_TRUE(m_dialog->rect().contains(line->geometry()));
    EXPECT_LE(line->geometry().bottom(), Control<QWidget>("IDC_FORMAT_GROUP")->geometry().top());
}

// Saves a screenshot under the build folder. For each Japanese text it then checks the text is
// really drawn: the control's area must differ between the screenshot and a grab taken with the
// text blanked.
TEST_F(ControlDialog, CloseOnlyHidesAndTheScreenshotShowsTheJapaneseTexts) {
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog));
    // mkpath creates the screenshots folder if it is absent, so the save can succeed.
    QDir().mkpath(FOTOSHUTTLE_BINARY_DIR "/screenshots");
    const QImage screenshot = m_dialog->grab().toImage();
    EXPECT_TRUE(screenshot.save(FOTOSHUTTLE_BINARY_DIR "/screenshots/dialog.png"));
    // Each Japanese text is in the screenshot, drawn in a font that has its characters: its
    // control looks different without it.
    for (const char* name :
         {"IDC_FORMAT_GROUP", "IDC_SIZE_GROUP", "IDC_AFTER_GROUP", "IDC_TIMESTAMP_GROUP",
          "IDCANCEL", "IDC_START", "IDC_STOP", "IDC_CONVERT_NOW", "IDC_SRC_LABEL", "IDC_DST_LABEL",
          "IDC_FORMATS_LABEL", "IDC_HEIGHT_LABEL", "IDC_WIDTH_LABEL", "IDC_NO_RESIZE", "IDC_RESIZE",
          "IDC_DELETE_SRC", "IDC_KEEP_SRC", "IDC_NO_INHERIT", "IDC_INHERIT"}) {
        QWidget* control = Control<QWidget>(name);
        const QString text = ShownText(control);
        SCOPED_TRACE(std::string(name) + " " + text.toStdString());
        ASSERT_TRUE(control->isVisible());
        EXPECT_TRUE(
            std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x3000; }));
        EXPECT_EQ(MissingGlyphs(text, control->font()), 0);
        // The area is mapped into dialog coordinates, because grab covers the whole dialog.
        const QRect area(control->mapTo(m_dialog, QPoint(0, 0)), control->size());
        SetShownText(control, "");
        const QImage without = m_dialog->grab().toImage();
        // The text is restored before the next control, so later grabs still show it.
        SetShownText(control, text);
        EXPECT_NE(screenshot.copy(area), without.copy(area));
    }
    // Cancel only hides the dialog: it keeps watching and remains the global dialog.
    Button("IDCANCEL")->click();
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->controlState(), CMenuDlg::ControlState::Watching);
    EXPECT_EQ(g_pMenuDlg, m_dialog);
}

}  // namespace
}  // namespace fotoshuttle
