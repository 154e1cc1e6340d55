// What the response-file interpreter needs from outside: the connection being answered
// (its request, its line end, the mode it keeps, where the reply goes) and the facts of the
// system (clocks, tick counts, names). Both are interfaces, so the interpreter runs with
// no window, socket or settings file, and tests can fix every value.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace uvovez::templates {

class Input;

// Which bytes the interpreter takes for more than text: plain knows only "%X", active
// everything, raw the escapes and inclusions but no percent sign.
enum class ExpansionMode { kPlain, kActive, kRaw };

class ExpansionContext {
 public:
  virtual ~ExpansionContext() = default;
  // The request line as received, without its line end.
  virtual const std::string& Request() const = 0;
  virtual const std::string& UserName() const = 0;
  virtual bool Verbose() const = 0;
  // "\r\n" or "\n"; the same string for the connection's life.
  virtual const std::string& LineEnd() const = 0;
  // The requester's address, dotted.
  virtual std::string PeerAddress() const = 0;
  // The interpreter's mode, kept by the connection: the same object at every call.
  virtual ExpansionMode& Mode() = 0;
  virtual void SetResponse(std::string reply) = 0;
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // Milliseconds since the system started, wrapping at 32 bits.
  virtual std::uint32_t TickCount() = 0;
  // The tick count when the program started.
  virtual std::uint32_t StartTicks() = 0;
  virtual std::uint32_t TimerTicks() = 0;
  virtual std::string LocalHostName() = 0;
  virtual bool ScreenSaverActive() = 0;
  virtual long ScreenSaverTimeout() = 0;
  virtual int OsMajor() = 0;
  virtual int OsMinor() = 0;
  // An entry of section boot of system.ini, "None" when there is none.
  virtual std::string BootEntry(const char* key) = 0;
  virtual std::time_t Now() = 0;
  virtual bool LocalTime(std::time_t moment, std::tm& out) = 0;
  // The next number, 0 to 32767, of a generator that starts alike at every program start.
  virtual int Random15() = 0;
  // The most bytes one expansion may produce.
  virtual std::size_t MaxResponse() = 0;
  // A response file or a file it includes, to be read; null when it cannot be opened (a
  // directory cannot). The default reads it from disk as it is now, never waiting.
  virtual std::unique_ptr<Input> OpenFile(const std::string& name);
};

}  // namespace uvovez::templates
