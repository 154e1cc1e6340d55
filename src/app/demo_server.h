// A small finger server on 127.0.0.1 for uvovez-cli demo and the desktop program's
// screenshots, so it lives below both front ends: it answers every request with a short
// text that shows what it was asked, then closes.
#pragma once

#include <map>
#include <string>

#include "platform/event_loop.h"

namespace uvovez::app {

class DemoServer {
 public:
  explicit DemoServer(platform::EventLoop& loop);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // 0 when no port could be had.
  int Port() const { return port; }

 private:
  void Accept();
  void Read(int fd);
  void Drop(int fd);

  platform::EventLoop& loop;
  int listener = -1;
  int port = 0;
  std::map<int, std::string> lines;
};

}  // namespace uvovez::app
