// The desktop program's main window: the engine's TFingerWindow drawn with Qt widgets.
// The engine decides; this class lays out, paints and forwards input.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <map>
#include <memory>

#include "app/finger_window.h"
#include "platform/lock_lights.h"
#include "platform/window.h"

namespace uvovez::gui {

class RequestWidget;
class DaemonWidget;
class DnsDialogWidget;
class OuterPlacement;
class ResponseEditor;
class WindowView;
class WatchWindow;
class XLedMask;

class MainWindow : public QMainWindow, public app::FingerWindowListener, public platform::WindowObserver {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  app::TFingerWindow& Engine() { return *engine; }
  // Empty when the engine's window was built; else the message that ends the program.
  const std::string& StartupError() const { return engine->ConstructionError(); }
  // Builds the engine's window and shows this one; call once, when StartupError is empty.
  void Start();
  // Runs a query as if it had been typed into the box and Go pressed: the one given on the
  // command line, such as a finger:// URL a browser hands over.
  void RunQuery(const std::string& query);

  QComboBox* QueryBox() const { return queryBox; }
  QPlainTextEdit* ResultView() const { return resultView; }
  QLabel* StatusText() const { return statusText; }
  QPushButton* GoButton() const { return goButton; }
  QAction* MenuAction(int id) const;
  QWidget* ClientArea() const { return client; }
  RequestWidget* RequestView(int slot) const;
  QScrollArea* RequestStrip() const { return strip; }
  DaemonWidget* DaemonView() const;
  DnsDialogWidget* DnsView() const;
  // The response file editor, once Response Files has opened it.
  ResponseEditor* ResponseFilesView() const;
  // Made by Start; hidden until the Watch command.
  WatchWindow* WatchView() const { return watch; }
  QLabel* LockLight(int i) const { return lockLabels[i]; }
  // Where the kernel's LED class is, for the lights where there is no X server; tests
  // bring their own.
  void SetLedDirectory(const std::string& directory);

  // FingerWindowListener
  void StatusChanged(const std::string& line) override;
  void ResultChanged(const std::string& text) override;
  void MenuChanged() override;
  void HistoryChanged() override;
  void QueryTextChanged(const std::string& text) override;
  void ShowAbout() override;
  void ShowConfigure() override;
  void ShowResponseFiles() override;
  void ShowWatch() override;
  void ReplyTruncated(int slot, const std::string& query) override;
  void RequestCollected(int slot, int code, const std::string& query, const std::string& reply) override;
  void CloseRequested() override;

  // WindowObserver
  void WindowCreated(platform::Window& window) override;
  void WindowDestroyed(platform::Window& window) override;
  void WindowMoved(platform::Window& window) override;
  void WindowShown(platform::Window& window) override;
  void WindowInvalidated(platform::Window& window) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void BuildAccelerators();
  void LayoutControls();
  void LayoutStatusBar();
  void SetMinimumClientSize();
  void SendClientSize();
  void UpdateLockIndicators();
  // The view of an engine window shown here, or null. A window's view is of the kind
  // WindowCreated made for the kind of window; the caller names that kind.
  WindowView* ViewOf(const platform::Window* window) const;
  template <class View>
  View* ViewOf(const platform::Window* window) const {
    return static_cast<View*>(ViewOf(window));
  }

  std::unique_ptr<app::TFingerWindow> engine;
  OuterPlacement* placement = nullptr;
  QWidget* client = nullptr;
  QPushButton* goButton = nullptr;
  QComboBox* queryBox = nullptr;
  QPlainTextEdit* resultView = nullptr;
  QWidget* statusBarArea = nullptr;
  QScrollArea* strip = nullptr;  // its widget holds the request views
  QLabel* statusText = nullptr;
  QLabel* lockLabels[3] = {};
  std::unique_ptr<XLedMask> xLeds;  // none where there is no X server
  platform::LockLights lockLights;
  std::map<int, QAction*> actions;
  std::map<platform::HWND, WindowView*> views;  // by handle, since handles are never reused
  QPointer<ResponseEditor> responseEditor;
  WatchWindow* watch = nullptr;
  QPointer<QWidget> keysBeforeMenu;  // where the keys go back when a menu is escaped
  bool closing = false;
};

}  // namespace uvovez::gui
