#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class IDD_ABOUTBOX;
}

namespace fotoshuttle {

// The About box: the application icon, the name and version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Shows the box over parent and returns once it is closed. Its loop serves every other
    // event meanwhile, a running conversion's steps included.
    static void ShowModal(QWidget* parent);

  private:
    std::unique_ptr<Ui::IDD_ABOUTBOX> m_ui;
};

}  // namespace fotoshuttle
