/*
 * Shows the watched queries as rows, lets the user change them and their period, and reports what
 * each request brought. Scheduling and requests are left to the runner, which answers through the
 * listener methods; these find their row by the query's text. A one-second timer drives Poll,
 * which lets the runner start what is due and then rewrites the note. Changes to the list and the
 * period go to the settings as they are made. After Stop the runner starts nothing again.
 */
#include "gui/watch_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "app/line_diff.h"
#include "client/reply_text.h"
#include "gui/icons.h"
#include "gui/watch_list.h"
#include "platform/event_loop.h"
#include "settings/keys.h"

namespace uvovez::gui {

namespace {

// The order must match the header labels and the texts given to each new row.
enum Column { kQueryColumn, kTimeColumn, kStateColumn };
// One week, 604800 seconds.
constexpr int kMostSeconds = 7 * 24 * 3600;
constexpr const char* kTrayTitle = "uvovez";

QString Local(const std::string& bytes) { return QString::fromLocal8Bit(bytes.c_str()); }

QString Failure(int code) { return Local(app::StatusLine("failed", code)); }

QString OutcomeText(const app::WatchChange& change) {
  // A failed request shows its code whatever the kind of change. Otherwise the cut is added to the
  // kind's text, as in "changed, cut at MAXREPLY".
  if (!change.current.Ok()) return Failure(change.current.code);
  QString text;
  switch (change.kind) {
    case app::WatchChange::Kind::kNone:
      text = "unchanged";
      break;
    case app::WatchChange::Kind::kFirst:
      text = "first reply";
      break;
    case app::WatchChange::Kind::kChanged:
      text = "changed";
      break;
    case app::WatchChange::Kind::kFailed:
      text = Failure(change.current.code);
      break;
    case app::WatchChange::Kind::kRecovered:
      text = "answers again, unchanged";
      break;
  }
  return change.current.truncated ? text + ", cut at MAXREPLY" : text;
}

}  // namespace

WatchWindow::WatchWindow(app::TFingerWindow& engine, QPlainTextEdit* resultView, QWidget* mainWindow,
                         std::string storeDirectory)
    : QWidget(mainWindow, Qt::Window),
      engine(engine),
      resultView(resultView),
      runner(engine, std::move(storeDirectory), settings::ReadInt(settings::kWatchEvery),
             [] { return platform::EventLoop::NowMilliseconds(); }) {
  setWindowTitle(QStringLiteral("Watch"));
  setWindowIcon(AppIcon());
  list = new QTreeWidget(this);
  list->setHeaderLabels({"Query", "Last fingered", "State"});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // A query and its time are read whole; the state takes what is left.
  list->header()->setSectionResizeMode(kQueryColumn, QHeaderView::ResizeToContents);
  list->header()->setSectionResizeMode(kTimeColumn, QHeaderView::ResizeToContents);
  list->header()->setStretchLastSection(true);
  queryEdit = new QLineEdit(this);
  queryEdit->setMaxLength(static_cast<int>(app::kMaxQuery));
  queryEdit->setPlaceholderText("user@host");
  addButton = new QPushButton("&Add", this);
  removeButton = new QPushButton("&Remove", this);
  removeButton->setEnabled(false);
  period = new QSpinBox(this);
  period->setRange(app::kWatchLeastSeconds, kMostSeconds);
  period->setSuffix(" s");
  // The settings may hold more than a week, which the box shows as a week. PeriodChosen is not
  // connected yet, so filling the box neither reschedules the runner nor writes the setting.
  period->setValue(std::min(runner.PeriodSeconds(), kMostSeconds));
  // Typing 300 is not a period of 3 and then of 30 seconds.
  period->setKeyboardTracking(false);
  auto* every = new QLabel("&Every", this);
  every->setBuddy(period);
  roundButton = new QPushButton("Finger &now", this);
  note = new QLabel(this);

  auto* adding = new QHBoxLayout;
  adding->addWidget(queryEdit, 1);
  adding->addWidget(addButton);
  auto* controls = new QHBoxLayout;
  controls->addWidget(removeButton);
  controls->addStretch(1);
  controls->addWidget(every);
  controls->addWidget(period);
  controls->addWidget(roundButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list, 1);
  layout->addLayout(adding);
  layout->addLayout(controls);
  layout->addWidget(note);

  connect(addButton, &QPushButton::clicked, this, &WatchWindow::AddTyped);
  connect(queryEdit, &QLineEdit::returnPressed, this, &WatchWindow::AddTyped);
  connect(removeButton, &QPushButton::clicked, this, &WatchWindow::RemoveSelected);
  connect(list, &QTreeWidget::itemSelectionChanged, this,
          [this] { removeButton->setEnabled(!list->selectedItems().isEmpty()); });
  connect(period, &QSpinBox::valueChanged, this, &WatchWindow::PeriodChosen);
  // Polls straight after, so the note does not lag behind by up to a second.
  connect(roundButton, &QPushButton::clicked, this, [this] {
    runner.RunRound();
    Poll();
  });

  runner.SetListener(this);
  runner.SetQueries(ReadWatchList());
  // Rows come from the runner's list and not from the file's, so a query listed twice there gets
  // one row.
  for (const std::string& query : runner.Queries()) ShowKept(query);
  connect(&poll, &QTimer::timeout, this, &WatchWindow::Poll);
  poll.start(1000);
  // The first round is due at once: what changed while the program was not running.
  QTimer::singleShot(0, this, &WatchWindow::Poll);
  resize(520, 320);
}

void WatchWindow::Stop() {
  poll.stop();
  runner.Stop();
  close();
}

// Compares the text as shown, so a query has to go through Local first, just as it did when its
// row was made.
QTreeWidgetItem* WatchWindow::Row(const std::string& query) const {
  const QString text = Local(query);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(kQueryColumn) == text) return list->topLevelItem(i);
  }
  return nullptr;
}

void WatchWindow::AddTyped() {
  const std::string query = app::TrimQuery(queryEdit->text().toLocal8Bit().toStdString());
  if (query.empty()) return;
  // The row comes before runner.Add, which may start the request at once and report it through
  // WatchStarted; without a row that state would be lost.
  if (Row(query) == nullptr) {
    auto* row = new QTreeWidgetItem(list, {Local(query), "", "not fingered yet"});
    list->setCurrentItem(row);
  }
  queryEdit->clear();
  // Fingered at once: a query added is worth a first look now, not a period later.
  if (runner.Add(query)) KeepList();
}

void WatchWindow::RemoveSelected() {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.front();
  // Read before the row is deleted. A request still running for this query ends unreported, as the
  // runner no longer finds it listed.
  runner.Remove(row->text(kQueryColumn).toLocal8Bit().toStdString());
  delete row;
  KeepList();
}

void WatchWindow::KeepList() {
  if (!WriteWatchList(runner.Queries())) engine.ShowStatus("The watch list could not be kept", 0);
}

void WatchWindow::PeriodChosen() {
  // Setting the same period again would restart the count to the next round.
  if (period->value() == runner.PeriodSeconds()) return;
  runner.SetPeriod(period->value());
  // When the write fails the new period still holds for this run.
  if (!settings::WriteInt(settings::kWatchEvery, period->value())) {
    engine.ShowStatus("The watch period could not be kept", 0);
  }
  Poll();
}

void WatchWindow::Poll() {
  runner.Poll();
  if (runner.Queries().empty()) {
    note->setText("No query is watched.");
  } else if (runner.RoundRunning()) {
    note->setText(engine.BatchActive() ? "Waiting for the batch run to end." : "Fingering...");
  } else {
    // Rounds up to whole seconds: 1 ms and 1000 ms left both show 1, 1001 ms shows 2.
    note->setText(QString("Next round in %1 s.").arg((runner.UntilNextRound() + 999) / 1000));
  }
}

void WatchWindow::ShowKept(const std::string& query) {
  new QTreeWidgetItem(list, {Local(query), "", "not fingered yet"});
  // The row must exist by now, since SetState looks it up. A kept failure is shown in preference
  // to a kept reply.
  const app::WatchRecord record = runner.Store().Load(query);
  if (record.failure) {
    SetState(query, record.failure->time, Failure(record.failure->code));
  } else if (record.lastReply) {
    SetState(query, record.lastReply->time, "reply kept");
  }
}

void WatchWindow::SetState(const std::string& query, std::int64_t time, const QString& state) {
  QTreeWidgetItem* row = Row(query);
  if (row == nullptr) return;
  // A time of 0 leaves the column alone, so starting, refusing or cancelling a request keeps the
  // time of the last outcome.
  if (time > 0) row->setText(kTimeColumn, QDateTime::fromSecsSinceEpoch(time).toString("yyyy-MM-dd HH:mm:ss"));
  row->setText(kStateColumn, state);
}

void WatchWindow::WatchStarted(const std::string& query) {
  SetState(query, 0, "fingering...");
  // This goes back into the runner, which may be calling from its own StartWaiting. That works
  // because the runner has moved the query from waiting to running before it tells us.
  Poll();
}

void WatchWindow::WatchRefused(const std::string& query) { SetState(query, 0, "not run: too long for a request"); }

void WatchWindow::WatchCancelled(const std::string& query) { SetState(query, 0, "cancelled"); }

void WatchWindow::WatchOutcome(const app::WatchChange& change, bool saved) {
  // Taken first, as the calls below may overwrite errno before it is turned into text.
  const int error = errno;
  QString state = OutcomeText(change);
  if (!saved) state += QString(" (not kept: %1)").arg(std::strerror(error));
  SetState(change.query, change.current.time, state);
  // Only a changed reply gets a diff and a notice; a first reply, a failure or a recovery just
  // alters its row.
  if (change.kind == app::WatchChange::Kind::kChanged) {
    ShowDiff(change);
    Notify(change.query);
  }
  Poll();
}

// Below the new reply, when the view shows it (an empty reply leaves the view as it was);
// in the view only, as Save to File writes the reply alone.
void WatchWindow::ShowDiff(const app::WatchChange& change) {
  const std::string block = app::ResultBlock(change.query, change.current.reply);
  // The block is compared up to its first NUL, or whole if it has none. When the view shows
  // something else, such as another query's reply, the diff is left out.
  if (engine.ResultText() != block.substr(0, block.find('\0'))) return;
  std::string diff = app::DiffText(change.diff);
  // appendPlainText starts a paragraph of its own, so a last newline would leave an empty line.
  if (!diff.empty() && diff.back() == '\n') diff.pop_back();
  resultView->appendPlainText(QString::fromStdString(client::ReplyText(diff)));
}

void WatchWindow::Notify(const std::string& query) {
  const std::string text = query + " changed";
  // Asked at each change, so the status line serves whenever there is no tray at that moment.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    engine.ShowStatus(text, 0);
    return;
  }
  if (tray == nullptr) {
    tray = new QSystemTrayIcon(AppIcon(), this);
    tray->setToolTip(kTrayTitle);
  }
  // Qt shows a message only for an icon that is visible, so this comes first.
  tray->show();
  tray->showMessage(kTrayTitle, Local(text));
}

}  // namespace uvovez::gui
