#pragma once
// What the controls call of the main window controller and its neighbours (the
// comments window, the reactions popover, the current destination). The studio
// fills these once at start-up; a missing entry does nothing (or answers the
// stated default).
#include <functional>
#include <string>

#include <QPointer>
#include <QTimer>

class QObject;
class QWidget;

namespace hv {

class UserDefaults;

struct ControlsServices {
    // ViewController.showComments: and hideComment: (sender).
    std::function<void(QObject* sender)> showComments;
    std::function<void(QObject* sender)> hideComment;
    // CommentWindowController.scrollToEnd.
    std::function<void()> scrollCommentsToEnd;
    // The main window has a sheet attached (default no).
    std::function<bool()> mainWindowHasSheet;
    // ViewController.view: hints are placed in its coordinates.
    std::function<QWidget*()> mainView;
    // ViewController.hasAudioPermission (default yes).
    std::function<bool()> hasAudioPermission;
    // Plays one of the application's short sounds ("Pop") to the default output.
    std::function<void(const std::string& name)> playSound;
    // ViewController.setDescText:.
    std::function<void(const std::string& text)> setDescText;
    // The reactions popover: its content view and closeIt:.
    std::function<QWidget*()> reactionsView;
    std::function<void()> closeReactions;
    // The system's alert sound (a refused edit).
    std::function<void()> beep;
    // Opens a web address in the default browser.
    std::function<void(const std::string& url)> openURL;
    // AppDelegate.showLicenses: (the open-source notices window).
    std::function<void()> showLicenses;
    // ViewController.reactionsHidingTimer.
    QPointer<QTimer> reactionsHidingTimer;
    // The defaults the controls read and write (the standard ones when null).
    UserDefaults* defaults = nullptr;

    UserDefaults& userDefaults() const;
};

// The one set of services of this process.
ControlsServices& controlsServices();

}  // namespace hv
