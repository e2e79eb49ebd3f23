#include "platform/MessageBoxService.h"

#include <atomic>

namespace fotoshuttle {
namespace {
std::atomic<MessageBoxService*> g_currentService{nullptr};
}

void SetMessageBoxService(MessageBoxService* service) {
    g_currentService.store(service);
}

MessageBoxService* CurrentMessageBoxService() {
    return g_currentService.load();
}

BoxAnswer UnseenAnswer(BoxButtons buttons) {
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
}

void RefuseBoxesFromNowOn() {
    if (MessageBoxService* service = g_currentService.load()) {
        service->RefuseFurtherBoxes();
    }
}

BoxAnswer ShowMessageBox(const std::string& text, BoxButtons buttons) {
    MessageBoxService* service = g_currentService.load();
    if (service == nullptr || service->refusesBoxes()) {
        return UnseenAnswer(buttons);
    }
    return service->Show(text, buttons);
}

BoxAnswer ShowMessageBoxClosingAfter(const std::string& text, int seconds) {
    MessageBoxService* service = g_currentService.load();
    if (seconds <= 0 || service == nullptr || service->refusesBoxes()) {
        return ShowMessageBox(text);
    }
    return service->ShowClosingAfter(text, seconds);
}

void ShowMessageBoxWithoutWaiting(const std::string& text) {
    MessageBoxService* service = g_currentService.load();
    if (service != nullptr && !service->refusesBoxes()) {
        service->ShowWithoutWaiting(text);
    }
}

}  // namespace fotoshuttle
