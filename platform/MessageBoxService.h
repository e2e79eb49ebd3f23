#pragma once

#include <atomic>
#include <string>

namespace fotoshuttle {

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Every message the program shows goes through one service, so a box can be raised from any
// thread and tests can record the texts and answer them.
class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;
    // Blocks the calling thread, and only it, until the box is answered.
    virtual BoxAnswer Show(const std::string& text, BoxButtons buttons) = 0;
    // An OK box that nobody waits for: the caller goes on while it is open.
    virtual void ShowWithoutWaiting(const std::string& text) { Show(text, BoxButtons::Ok); }
    // An OK box that closes itself after seconds (> 0) as if OK had been pressed, unless
    // someone answers it first. Blocks like Show.
    virtual BoxAnswer ShowClosingAfter(const std::string& text, int seconds) {
        (void)seconds;
        return Show(text, BoxButtons::Ok);
    }

    // The program is ending and nobody is left to answer: from now on every request is
    // answered at once, unseen. Any thread.
    void RefuseFurtherBoxes() { m_refusing.store(true); }
    bool refusesBoxes() const { return m_refusing.load(); }

  private:
    std::atomic<bool> m_refusing{false};
};

// The service in use; null until start-up (or a test) installs one. Installing is not
// synchronised with callers: do it before any thread may show a box.
void SetMessageBoxService(MessageBoxService* service);
MessageBoxService* CurrentMessageBoxService();

// What a box answers when nobody sees it: Ok, or No to a question.
BoxAnswer UnseenAnswer(BoxButtons buttons);

// Tells the current service that the program is ending (RefuseFurtherBoxes).
void RefuseBoxesFromNowOn();

// Shows a box through the current service; without a service, or once it refuses boxes, it
// answers unseen.
BoxAnswer ShowMessageBox(const std::string& text, BoxButtons buttons = BoxButtons::Ok);
// Shows an OK box that closes itself after seconds; 0 or less: an ordinary OK box.
BoxAnswer ShowMessageBoxClosingAfter(const std::string& text, int seconds);
// Shows an OK box through the current service and returns at once.
void ShowMessageBoxWithoutWaiting(const std::string& text);

}  // namespace fotoshuttle
