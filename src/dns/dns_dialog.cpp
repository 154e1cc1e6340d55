#include "dns/dns_dialog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/error_texts.h"
#include "net/server_addresses.h"
#include "platform/desktop.h"
#include "settings/keys.h"
#include "settings/placement.h"

namespace uvovez::dns {

namespace {

const std::string kNoText;

// DNSSERVER and DNSTIMEOUT as they are now: each lookup sees a change made since the last.
net::LookupServer LookupServerNow() {
  return {settings::ReadText(settings::kDnsServer), settings::ReadInt(settings::kDnsTimeout)};
}

}  // namespace

TDNSDialog::TDNSDialog(platform::Window* mainWindow) : platform::Window(mainWindow) {
  SetCaption("DNS Lookup");
  SetPopup(true);
}

TDNSDialog::~TDNSDialog() { Destroy(); }

void TDNSDialog::SetupWindow() {
  // A new window starts with every box empty. No reply addressed to the old window can
  // come any more, so every lookup area is free again.
  boxes.clear();
  for (auto& lookup : lookups) lookup->busy = false;
  if (auto position = settings::RestoreWindowPosition(settings::kDnsWindowRect)) {
    const platform::Rect& now = WindowRectInParent();
    MoveWindow(position->x, position->y, now.Width(), now.Height(), false);
  }
}

void TDNSDialog::CleanupWindow() {
  const platform::Rect where = GetWindowRect();
  settings::SaveWindowPosition(settings::kDnsWindowRect, {where.left, where.top});
  if (running) EndRun(RunOutcome::kCancelled);
}

const std::string& TDNSDialog::Box(int id) const {
  auto found = boxes.find(id);
  return found == boxes.end() ? kNoText : found->second;
}

void TDNSDialog::SetBox(int id, std::string text) { boxes[id] = std::move(text); }

void TDNSDialog::ShowBox(int id, std::string text) {
  boxes[id] = std::move(text);
  if (listener != nullptr) listener->BoxChanged(id);
}

void TDNSDialog::Command(int id) {
  if (id == kIdGo) Go();
  if (id == kIdCancel) Cancel();
}

platform::LRESULT TDNSDialog::HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (message == net::kSocketMessage) {
    OnReply(static_cast<net::HANDLE>(wParam), net::WSAGETASYNCERROR(lParam));
    return 0;
  }
  if (message == platform::WM_CLOSE) {
    Cancel();
    return 0;
  }
  return platform::Window::HandleMessage(message, wParam, lParam);
}

void TDNSDialog::Go() {
  if (running) return;
  std::array<int, 4> start{};
  std::array<int, 4> end{};
  for (int octet = 0; octet < 4; ++octet) {
    start[static_cast<std::size_t>(octet)] = OctetBoxValue(Box(kIdFirstStart + octet));
    end[static_cast<std::size_t>(octet)] = OctetBoxValue(Box(kIdFirstEnd + octet));
  }
  StartRun(AddressRange(start, end));
}

void TDNSDialog::GoIPv6(const Ipv6Range& ipv6Range) {
  if (!running) StartRun(ipv6Range);
}

void TDNSDialog::StartRun(const std::variant<AddressRange, Ipv6Range>& newRange) {
  // Before the file is emptied: a server that cannot be asked makes no run at all.
  if (!ServerSettingUsable()) {
    outcome = RunOutcome::kBadServer;
    return;
  }
  // Text mode on the old platform: every line ends in CR LF, written as such here.
  if (fileMade && !(fileOnStandardOutput ? output.UseStandardOutput() : output.Create(Box(kIdOutput).substr(0, 254)))) {
    stopError = errno;
    outcome = RunOutcome::kNotOpened;
    platform::Desktop().MessageBox("Could not open output file!", "", platform::MB_OK);
    return;
  }
  range = newRange;
  total = std::visit([](const auto& each) { return each.Count(); }, range);
  parallel = std::clamp(settings::ReadInt(settings::kDnsParallel), 1, kMostInFlight);
  ++run;
  running = true;
  outcome = RunOutcome::kRunning;
  stopError = 0;
  flushTask = platform::EventLoop::Current().AddBeforePoll([this] {
    if (running && !Flush()) EndRun(RunOutcome::kWriteFailed);
  });
  refused = false;
  issued = written = failed = 0;
  ready.clear();
  IssueLookups();
}

bool TDNSDialog::ServerSettingUsable() {
  const std::string server = settings::ReadText(settings::kDnsServer);
  const std::string problem = server.empty() ? std::string() : net::ServerAddressesProblem(server);
  if (problem.empty()) return true;
  platform::Desktop().MessageBox(std::string("The ") + settings::kDnsServer.name + " setting is wrong: " + problem, "",
                                 platform::MB_OK);
  return false;
}

TDNSDialog::Lookup* TDNSDialog::FreeLookup() {
  for (auto& lookup : lookups) {
    if (!lookup->busy) return lookup.get();
  }
  lookups.push_back(std::make_unique<Lookup>());
  return lookups.back().get();
}

int TDNSDialog::InFlight() const {
  return static_cast<int>(std::count_if(lookups.begin(), lookups.end(), [this](const auto& lookup) {
    return lookup->busy && lookup->run == run;
  }));
}

void TDNSDialog::IssueLookups() {
  const auto rangeDone = [this] { return std::visit([](const auto& each) { return each.Done(); }, range); };
  while (running && !refused && !rangeDone() && InFlight() < parallel && issued < written + kMostAhead) {
    Lookup& lookup = *FreeLookup();
    AimAtCurrent(lookup);
    // One at a time, box 112 shows the address being looked up and box 113 the answer
    // when it comes. With several in flight those would be of different addresses: the
    // boxes show the line the file took last instead.
    if (parallel == 1) ShowBox(kIdLookingUp, lookup.text);
    lookup.handle = net::WSAAsyncGetHostByAddr(Handle(), net::kSocketMessage,
                                               reinterpret_cast<const char*>(lookup.address.data()),
                                               lookup.family == AF_INET6 ? 16 : 4, lookup.family, lookup.entry,
                                               sizeof lookup.entry, LookupServerNow());
    if (lookup.handle == 0) {
      if (parallel > 1) ShowBox(kIdLookingUp, lookup.text);
      stopError = net::WSAGetLastError();
      ShowBox(kIdAnswer, net::SocketErrorText(static_cast<std::int16_t>(stopError)));
      refused = true;
      break;
    }
    lookup.busy = true;
    lookup.run = run;
    lookup.sequence = issued++;
    std::visit([](auto& each) { each.Advance(); }, range);
  }
  if (running && InFlight() == 0 && (refused || rangeDone())) {
    EndRun(refused ? RunOutcome::kRefused : RunOutcome::kComplete);
  }
}

// The address the range is at, as its line shows it and as its lookup asks about it.
void TDNSDialog::AimAtCurrent(Lookup& lookup) const {
  if (const auto* ipv6 = std::get_if<Ipv6Range>(&range)) {
    lookup.text = ipv6->CurrentText();
    lookup.family = AF_INET6;
    lookup.address = ipv6->CurrentBytes();
    return;
  }
  lookup.text = std::get<AddressRange>(range).CurrentText();
  lookup.family = AF_INET;
  // Octets beyond 255 make no address: inet_addr gives INADDR_NONE, which is asked for.
  const in_addr_t address = ::inet_addr(lookup.text.c_str());
  std::memcpy(lookup.address.data(), &address, sizeof address);
}

void TDNSDialog::OnReply(net::HANDLE handle, int error) {
  auto found = std::find_if(lookups.begin(), lookups.end(), [handle](const auto& lookup) {
    return lookup->busy && lookup->handle == handle;
  });
  if (found == lookups.end()) return;
  Lookup& lookup = **found;
  lookup.busy = false;
  // The reply of a run that was cancelled or is over: its area is free again, no more.
  if (!running || lookup.run != run) return;
  std::string answer;
  if (error == 0) {
    const auto* host = reinterpret_cast<const hostent*>(lookup.entry);
    answer = host->h_name != nullptr ? host->h_name : "";
  } else {
    answer = net::SocketErrorText(static_cast<std::int16_t>(error));
    if (error != net::WSAHOST_NOT_FOUND && error != net::WSANO_DATA) ++failed;
  }
  // One at a time, the line takes the address from its box, as the dialog always did;
  // with several in flight, from the lookup itself, so the file is the same either way.
  if (parallel == 1) ShowBox(kIdAnswer, answer);
  const std::string& address = parallel == 1 ? Box(kIdLookingUp) : lookup.text;
  ready[lookup.sequence] = Answer{address.substr(0, 79), std::move(answer), error};
  WriteReadyLines();
  IssueLookups();
}

void TDNSDialog::WriteReadyLines() {
  const std::uint64_t before = written;
  std::map<std::uint64_t, Answer>::node_type last;
  for (auto next = ready.find(written); running && next != ready.end(); next = ready.find(written)) {
    last = ready.extract(next);
    AddLine(last.mapped());
    if (listener != nullptr) listener->RunChanged();
  }
  if (parallel == 1 || written == before) return;
  ShowBox(kIdLookingUp, last.mapped().address);
  ShowBox(kIdAnswer, last.mapped().text);
}

void TDNSDialog::AddLine(const Answer& answer) {
  if (fileMade) unwritten += answer.address + ": " + answer.text + "\r\n";
  ++written;
  if (listener != nullptr) listener->LineTaken(answer.address, answer.text, answer.error);
}

// The lines of a pass go out in one write, before the loop waits again: whole lines, so a
// run that is killed leaves whole lines only.
bool TDNSDialog::Flush() {
  if (unwritten.empty()) return true;
  const bool whole = output.Write(unwritten);
  if (!whole) stopError = errno;
  unwritten.clear();
  if (!whole) ShowBox(kIdAnswer, std::string("Error writing output file: ") + std::strerror(stopError));
  return whole;
}

void TDNSDialog::EndRun(RunOutcome how) {
  // A run that is stopped keeps every answer that came, in order; an address still
  // unanswered has no line, as it has none when the run goes one at a time.
  if (how == RunOutcome::kCancelled) {
    for (const auto& [sequence, answer] : ready) AddLine(answer);
    ready.clear();
  }
  if (!Flush() && how != RunOutcome::kCancelled) how = RunOutcome::kWriteFailed;
  if (flushTask != 0) platform::EventLoop::Current().RemoveBeforePoll(flushTask);
  flushTask = 0;
  running = false;
  outcome = how;
  ready.clear();
  output.Close();
  if (listener != nullptr) listener->RunChanged();
}

// The lines written so far stay; the window closes, the object stays for the next command.
void TDNSDialog::Cancel() {
  if (running) EndRun(RunOutcome::kCancelled);
  Destroy();
}

}  // namespace uvovez::dns
