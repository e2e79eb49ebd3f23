#pragma once

#include "platform/MessageBoxService.h"

namespace fotoshuttle {

// Shows boxes as QMessageBox with the executable's name as caption. On the GUI thread the box is
// modal; from any other thread the GUI thread shows it without modality and only the caller
// waits for the answer. A box asked for from another thread opens only if the service does not
// refuse boxes by the time the GUI thread comes to it; the service outlives its boxes.
class QtMessageBoxService : public MessageBoxService {
  public:
    BoxAnswer Show(const std::string& text, BoxButtons buttons) override;
    void ShowWithoutWaiting(const std::string& text) override;
    BoxAnswer ShowClosingAfter(const std::string& text, int seconds) override;

  private:
    // closeAfterSeconds > 0: the box presses its own OK then.
    BoxAnswer ShowBox(const std::string& text, BoxButtons buttons, int closeAfterSeconds);
};

}  // namespace fotoshuttle
