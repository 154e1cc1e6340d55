#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QValidator>
#include <vector>

#include "client/reply_text.h"
#include "gui/daemon_widget.h"
#include "gui/dialogs.h"
#include "gui/dns_widget.h"
#include "gui/fixed_font.h"
#include "gui/geometry.h"
#include "gui/icons.h"
#include "gui/outer_placement.h"
#include "gui/qt_desktop.h"
#include "gui/request_widget.h"
#include "gui/response_editor.h"
#include "gui/watch_window.h"
#include "gui/x_led_mask.h"
#include "resources/main_menu.h"

namespace uvovez::gui {

namespace {

using namespace resources;

QString MenuText(const char* caption) {
  // "&Save to File   \b^S": the hint after character 8, right-aligned; Qt aligns what
  // follows a tab.
  QString text = QString::fromUtf8(caption);
  const int split = text.indexOf(QChar(kHintSeparator));
  if (split < 0) return text;
  return text.left(split).trimmed() + '\t' + text.mid(split + 1);
}

QKeySequence AcceleratorKey(const Accelerator& accelerator) {
  if (accelerator.kind == AcceleratorKind::VirtualKey) {
    return QKeySequence(accelerator.key == VK_F9 ? Qt::Key_F9 : Qt::Key_Return);
  }
  // A control character is Ctrl with the letter 0x40 above it.
  return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_A + accelerator.key - 1));
}

constexpr int kLockWidth = 44;
// The query box takes what fits a request: bytes, as the engine counts them, not characters.
class QueryLengthValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    return static_cast<std::size_t>(input.toLocal8Bit().size()) <= app::kMaxQuery ? Acceptable : Invalid;
  }
};

// Height of the screen's default font, plus 12.
int MeasureLineHeight() { return QFontMetrics(QApplication::font()).height() + 12; }

}  // namespace

MainWindow::MainWindow()
    : engine(std::make_unique<app::TFingerWindow>(MeasureLineHeight())),
      xLeds(XLedMask::OfThisDisplay()),
      lockLights(xLeds.get()) {
  setWindowTitle(kAppName);
  setWindowIcon(AppIcon());
  client = new QWidget(this);
  setCentralWidget(client);
  goButton = new QPushButton(QStringLiteral("Go"), client);
  goButton->setDefault(true);
  queryBox = new QComboBox(client);
  queryBox->setEditable(true);
  queryBox->setInsertPolicy(QComboBox::NoInsert);  // the engine keeps the history
  queryBox->lineEdit()->setMaxLength(static_cast<int>(app::kMaxQuery));
  queryBox->lineEdit()->setValidator(new QueryLengthValidator(queryBox));
  // Keys reach the box itself first; it hands them to its edit field directly.
  queryBox->installEventFilter(this);
  queryBox->lineEdit()->installEventFilter(this);
  resultView = new QPlainTextEdit(client);
  resultView->setReadOnly(true);
  // A caret of its own, for the keys that move through the text (Ctrl+Home, Ctrl+End).
  resultView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  resultView->setLineWrapMode(QPlainTextEdit::NoWrap);
  resultView->setFont(FixedPitchFont());
  resultView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  resultView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  statusBarArea = new QFrame(client);
  static_cast<QFrame*>(statusBarArea)->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QFont gadgetFont = font();
  gadgetFont.setPointSize(10);
  statusBarArea->setFont(gadgetFont);
  statusText = new QLabel(statusBarArea);
  for (QLabel*& label : lockLabels) {
    label = new QLabel(statusBarArea);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
  }
  // The rows keep their line and scroll when they do not all fit in the strip's share.
  strip = new QScrollArea(client);
  strip->setFrameShape(QFrame::NoFrame);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  strip->setWidget(new QWidget);
  strip->widget()->setAutoFillBackground(false);
  engine->SetStripScrollBarWidth(strip->verticalScrollBar()->sizeHint().width());
  client->installEventFilter(this);
  placement = new OuterPlacement(this, engine.get());
  SetMinimumClientSize();
  BuildMenu();
  BuildAccelerators();
  connect(goButton, &QPushButton::clicked, this, [this] {
    engine->Command(kCmGoButton);
    queryBox->setFocus();
  });
  connect(queryBox->lineEdit(), &QLineEdit::textChanged, this,
          [this](const QString& text) { engine->SetQueryText(text.toLocal8Bit().toStdString()); });
  auto* locks = new QTimer(this);
  connect(locks, &QTimer::timeout, this, &MainWindow::UpdateLockIndicators);
  locks->start(250);
  UpdateLockIndicators();
  resize(640, 480);
}

MainWindow::~MainWindow() {
  if (platform::Window::Observer() == this) platform::Window::SetObserver(nullptr);
  engine->SetListener(nullptr);
  // It fingers through the engine, which goes before the widgets do.
  delete watch;
  // The engine's windows go before the widgets that follow them.
  placement->Detach();
  for (const auto& [handle, view] : views) view->Detach();
}

void MainWindow::Start() {
  engine->SetListener(this);
  platform::Window::SetObserver(this);
  // Shown first, so the frame's margins are known when the stored placement is applied.
  show();
  placement->Sync();
  engine->SetIconic(isMinimized());
  engine->Create();
  engine->Show();
  watch = new WatchWindow(*engine, resultView, this, app::WatchStore::DefaultDirectory());
  LayoutControls();
  if (DaemonWidget* daemonView = DaemonView(); daemonView != nullptr && !daemonView->isVisible()) {
    const auto queryRow = [this] { return QRect(client->mapToGlobal(QPoint(0, 0)), QSize(client->width(), engine->LineHeight())); };
    daemonView->ShowBeside(queryRow);
  }
  queryBox->setFocus();
}

void MainWindow::RunQuery(const std::string& query) {
  queryBox->lineEdit()->setText(QString::fromLocal8Bit(query));
  // The box holds no more than a request takes; the engine is given the whole text, and
  // refuses one too long rather than run what the box cut.
  engine->SetQueryText(query);
  engine->Command(kCmGoButton);
}

void MainWindow::BuildMenu() {
  QMenu* popup = nullptr;
  for (const MenuEntry& entry : MainMenu()) {
    switch (entry.kind) {
      case MenuEntryKind::Popup:
        popup = menuBar()->addMenu(MenuText(entry.caption));
        popup->installEventFilter(this);
        connect(popup, &QMenu::aboutToShow, this, [this] {
          QWidget* focused = QApplication::focusWidget();
          if (focused != nullptr && focused != menuBar() && isAncestorOf(focused)) keysBeforeMenu = focused;
        });
        continue;
      case MenuEntryKind::Separator:
        if (popup != nullptr) popup->addSeparator();
        continue;
      case MenuEntryKind::Item:
      case MenuEntryKind::BarCommand: {
        QAction* action = entry.kind == MenuEntryKind::Item && popup != nullptr
                              ? popup->addAction(MenuText(entry.caption))
                              : menuBar()->addAction(MenuText(entry.caption));
        action->setCheckable(entry.id == kCmVerbose);
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { engine->Command(id); });
        actions[id] = action;
        continue;
      }
    }
  }
  MenuChanged();
}

void MainWindow::BuildAccelerators() {
  std::vector<std::pair<QKeySequence, int>> keys;
  for (const Accelerator& accelerator : MainAccelerators()) keys.emplace_back(AcceleratorKey(accelerator), accelerator.command);
  // The keypad's Enter is Enter too.
  keys.emplace_back(QKeySequence(Qt::Key_Enter), kCmGo);
  for (const auto& [key, command] : keys) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    const int id = command;
    connect(shortcut, &QShortcut::activated, this, [this, id] {
      // A grayed command stays shut from the keyboard too.
      auto found = actions.find(id);
      if (found != actions.end() && !found->second->isEnabled()) return;
      engine->Command(id);
      if (id == kCmGo) queryBox->setFocus();
    });
  }
}

QAction* MainWindow::MenuAction(int id) const {
  auto found = actions.find(id);
  return found == actions.end() ? nullptr : found->second;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client && event->type() == QEvent::Resize) SendClientSize();
  // Escape closes a menu into the menu bar, which then holds the keys with no title lit:
  // typing went nowhere and Enter ran Go on the old text. The keys go back where they were.
  if (qobject_cast<QMenu*>(watched) != nullptr && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    QTimer::singleShot(0, this, [this] {
      if (QApplication::activePopupWidget() != nullptr) return;
      QWidget* back = keysBeforeMenu != nullptr ? keysBeforeMenu.data() : queryBox->lineEdit();
      back->setFocus(Qt::OtherFocusReason);
    });
  }
  // The accelerators come before the edit field's own keys (Ctrl+V, Ctrl+X), as the
  // menu promises; the field's context menu still cuts and pastes.
  if ((watched == queryBox || watched == queryBox->lineEdit()) && event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    for (const Accelerator& accelerator : MainAccelerators()) {
      if (AcceleratorKey(accelerator) == pressed) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::SendClientSize() {
  engine->HandleMessage(platform::WM_SIZE, 0,
                        platform::MAKELPARAM(static_cast<std::uint16_t>(client->width()),
                                             static_cast<std::uint16_t>(client->height())));
  LayoutControls();
}

void MainWindow::LayoutControls() {
  const app::ControlLayout layout = engine->LayoutControls();
  auto place = [](QWidget* widget, const platform::Rect& rect) {
    widget->setGeometry(ToQRect(rect));
  };
  place(goButton, layout.goButton);
  // The template height includes the drop-down list; the box itself is one line.
  place(queryBox, {layout.queryBox.left, 0, layout.queryBox.right, engine->LineHeight()});
  place(resultView, layout.resultEdit);
  place(statusBarArea, layout.statusBar);
  place(strip, layout.requestStrip);
  strip->widget()->resize(layout.stripContent.Width(), layout.stripContent.Height());
  LayoutStatusBar();
  queryBox->setFocus();
}

// The status text takes the room of the lights that are not shown.
void MainWindow::LayoutStatusBar() {
  const int h = statusBarArea->height();
  int shown = 0;
  for (QLabel* label : lockLabels) shown += label->isVisibleTo(statusBarArea) ? 1 : 0;
  const int textWidth = std::max(0, statusBarArea->width() - shown * kLockWidth - 4);
  statusText->setGeometry(4, 0, textWidth, h);
  int x = 4 + textWidth;
  for (QLabel* label : lockLabels) {
    if (!label->isVisibleTo(statusBarArea)) continue;
    label->setGeometry(x, 2, kLockWidth - 2, std::max(0, h - 4));
    x += kLockWidth;
  }
}

// The query row, the status line and a few lines of result always show. The strip takes
// at most half of what the two lines leave, so twice the view's least height holds both.
void MainWindow::SetMinimumClientSize() {
  const int view = 3 * QFontMetrics(resultView->font()).lineSpacing() +
                   2 * static_cast<int>(resultView->document()->documentMargin()) + 2 * resultView->frameWidth() +
                   resultView->horizontalScrollBar()->sizeHint().height();
  client->setMinimumSize(50 + 30 * fontMetrics().averageCharWidth(), 2 * engine->LineHeight() + 2 * view);
}

void MainWindow::SetLedDirectory(const std::string& directory) {
  lockLights.SetLedDirectory(directory);
  UpdateLockIndicators();
}

void MainWindow::UpdateLockIndicators() {
  static const char* const kShown[3] = {"CAPS", "NUM", "SCRL"};
  const platform::LockLightState lights = lockLights.Read();
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    lockLabels[i]->setText(lights[i].value_or(false) ? kShown[i] : "");
    // A light no keyboard has would stay dark for ever.
    changed |= lockLabels[i]->isVisibleTo(statusBarArea) != lights[i].has_value();
    lockLabels[i]->setVisible(lights[i].has_value());
  }
  if (changed) LayoutStatusBar();
}

void MainWindow::StatusChanged(const std::string& line) { statusText->setText(QString::fromLocal8Bit(line.c_str())); }

void MainWindow::ResultChanged(const std::string& text) {
  resultView->setPlainText(QString::fromStdString(client::ReplyText(text)));
  // In the view only: Save to File writes the reply as it came.
  if (const std::size_t cut = engine->ResultCutAt(); cut > 0) {
    resultView->appendPlainText(QString::fromStdString(client::CutMarker(cut)));
  }
}

void MainWindow::MenuChanged() {
  for (auto& [id, action] : actions) {
    action->setEnabled(!engine->Menu().IsGrayed(id));
    if (action->isCheckable()) action->setChecked(engine->Menu().IsChecked(id));
  }
}

// A batch run shows each query it starts; the box's list stays as it was.
void MainWindow::QueryTextChanged(const std::string& text) { queryBox->setEditText(QString::fromLocal8Bit(text.c_str())); }

void MainWindow::HistoryChanged() {
  const QString typed = queryBox->currentText();
  queryBox->clear();
  for (const std::string& query : engine->History()) queryBox->addItem(QString::fromLocal8Bit(query.c_str()));
  queryBox->setEditText(typed);
}

void MainWindow::ShowAbout() {
  AboutDialog about(this);
  about.exec();
}

void MainWindow::ShowConfigure() {
  ConfigureDialog configure(this);
  configure.exec();
}

// One editor, modeless: a second command brings it forward. It edits the files of the
// directory the daemon answers from, the working directory.
void MainWindow::ShowResponseFiles() {
  if (responseEditor == nullptr) responseEditor = new ResponseEditor(QDir::currentPath(), this);
  responseEditor->show();
  responseEditor->raise();
  responseEditor->activateWindow();
}

ResponseEditor* MainWindow::ResponseFilesView() const { return responseEditor; }
void MainWindow::ShowWatch() {
  if (watch == nullptr) return;
  watch->show();
  watch->raise();
  watch->activateWindow();
  watch->QueryEdit()->setFocus();
}

void MainWindow::ReplyTruncated(int slot, const std::string& /*query*/) {
  if (watch != nullptr) watch->Runner().ReplyTruncated(slot);
}

void MainWindow::RequestCollected(int slot, int code, const std::string& query, const std::string& reply) {
  if (watch != nullptr) watch->Runner().RequestCollected(slot, code, query, reply);
}

void MainWindow::CloseRequested() { close(); }

WindowView* MainWindow::ViewOf(const platform::Window* window) const {
  if (window == nullptr) return nullptr;
  auto found = views.find(window->Handle());
  return found == views.end() ? nullptr : found->second;
}

RequestWidget* MainWindow::RequestView(int slot) const { return ViewOf<RequestWidget>(engine->Request(slot)); }
DaemonWidget* MainWindow::DaemonView() const { return ViewOf<DaemonWidget>(engine->Daemon()); }
DnsDialogWidget* MainWindow::DnsView() const { return ViewOf<DnsDialogWidget>(engine->DnsDialog()); }

// The one place that tells the engine's kinds of window apart. Each view is in the map
// before it is first shown: showing it can move its engine window.
void MainWindow::WindowCreated(platform::Window& window) {
  if (auto* daemon = dynamic_cast<daemon::TDaemonWindow*>(&window)) {
    // Shown once it has its place: where it was left, or beside this window.
    views[window.Handle()] = new DaemonWidget(*daemon, this);
    return;
  }
  if (auto* dns = dynamic_cast<dns::TDNSDialog*>(&window)) {
    auto* view = new DnsDialogWidget(*dns, this);
    views[window.Handle()] = view;
    // Placed before it is shown: a dialog shown without a place is centred on its owner.
    view->PlaceAsTemplate(client->mapToGlobal(QPoint(0, 0)));
    view->show();
    return;
  }
  auto* request = dynamic_cast<client::TDoRequest*>(&window);
  if (request == nullptr || window.Parent() != engine.get()) return;
  auto* view = new RequestWidget(*request, *engine, strip->widget());
  views[window.Handle()] = view;
  // The newest request lies on top of those sharing its place.
  view->raise();
  view->show();
}

void MainWindow::WindowDestroyed(platform::Window& window) {
  auto found = views.find(window.Handle());
  if (found == views.end()) return;
  WindowView* view = found->second;
  view->Detach();
  view->Widget().hide();
  // Perhaps we are inside the view's own handler (a click on a request, a dialog's button).
  view->Widget().deleteLater();
  views.erase(found);
}

void MainWindow::WindowMoved(platform::Window& window) {
  if (&window == engine.get()) {
    placement->Apply(ToQRect(window.GetWindowRect()));
    // The engine took the outer size for its client area; tell it the real one.
    SendClientSize();
    return;
  }
  if (WindowView* view = ViewOf(&window)) view->EngineMoved(window);
}

void MainWindow::WindowShown(platform::Window& window) {
  if (WindowView* view = ViewOf(&window)) view->EngineShown();
}

void MainWindow::WindowInvalidated(platform::Window& window) {
  if (WindowView* view = ViewOf(&window)) view->EngineInvalidated();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) engine->SetIconic(isMinimized());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closing) {
    closing = true;
    engine->SetIconic(isMinimized());
    // The frames may have come or changed since the windows last moved.
    placement->Sync();
    for (const auto& [handle, view] : views) view->SyncPlacement();
    if (watch != nullptr) watch->Stop();
    // Saves the placements (the main one unless minimized), ends the requests, stops the
    // sockets.
    engine->Destroy();
  }
  event->accept();
}

}  // namespace uvovez::gui
