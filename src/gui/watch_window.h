// The Watch window: the list of watched queries with each one's last state, the period,
// and a round at once. Modeless, and made with the main window, which it outlives only
// hidden: the rounds go on while the program runs, whether or not it is shown. A change is
// told by the system tray where the desktop has one, else on the main window's status
// line, and the result view shows the diff below the new reply.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "gui/watch_runner.h"

namespace uvovez::gui {

class WatchWindow : public QWidget, public WatchRunnerListener {
  Q_OBJECT

 public:
  // storeDirectory: where the outcomes are kept (app::WatchStore::DefaultDirectory()).
  WatchWindow(app::TFingerWindow& engine, QPlainTextEdit* resultView, QWidget* mainWindow, std::string storeDirectory);

  WatchRunner& Runner() { return runner; }
  // Before the main window's engine closes: no round starts after it.
  void Stop();
  QTreeWidget* List() const { return list; }
  QLineEdit* QueryEdit() const { return queryEdit; }
  QPushButton* AddButton() const { return addButton; }
  QPushButton* RemoveButton() const { return removeButton; }
  QPushButton* RoundButton() const { return roundButton; }
  QSpinBox* Period() const { return period; }
  QLabel* Note() const { return note; }
  // The row of a query, or null.
  QTreeWidgetItem* Row(const std::string& query) const;

  // WatchRunnerListener
  void WatchStarted(const std::string& query) override;
  void WatchRefused(const std::string& query) override;
  void WatchCancelled(const std::string& query) override;
  void WatchOutcome(const app::WatchChange& change, bool saved) override;

 private:
  void AddTyped();
  void RemoveSelected();
  void PeriodChosen();
  void KeepList();
  void Poll();
  void ShowKept(const std::string& query);
  void SetState(const std::string& query, std::int64_t time, const QString& state);
  void Notify(const std::string& query);
  void ShowDiff(const app::WatchChange& change);

  app::TFingerWindow& engine;
  QPlainTextEdit* resultView;
  WatchRunner runner;
  QTreeWidget* list;
  QLineEdit* queryEdit;
  QPushButton* addButton;
  QPushButton* removeButton;
  QPushButton* roundButton;
  QSpinBox* period;
  QLabel* note;
  QTimer poll;
  QSystemTrayIcon* tray = nullptr;  // made at the first change told where there is a tray
};

}  // namespace uvovez::gui
