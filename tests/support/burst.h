// A burst of finger clients in a child process of their own: every connection is opened at
// once, sends one request line and reads its reply to the server's close. The child has
// its own descriptor limit, so the server under test (in the parent, on the parent's loop)
// can hold as many connections as the clients open.
#pragma once

#include <sys/types.h>

#include <string>

namespace uvovez::testing {

struct BurstOutcome {
  int answered = 0;   // replies equal to the expected bytes, ended by the server's close
  int wrong = 0;      // replies of other bytes
  int failed = 0;     // connects refused or reset, and connections still open at the deadline
  int lastMilliseconds = 0;  // from the first connect to the last reply's end
};

class Burst {
 public:
  // Starts the child at once; it gives up after timeoutMilliseconds.
  Burst(int port, int connections, std::string request, std::string expectedReply, int timeoutMilliseconds);
  ~Burst();
  Burst(const Burst&) = delete;
  Burst& operator=(const Burst&) = delete;

  // True once the child has ended; poll it while the server's loop runs.
  bool Done();
  // What the child saw; valid once Done().
  const BurstOutcome& Outcome() const { return outcome; }

 private:
  pid_t child = -1;
  int report = -1;
  BurstOutcome outcome;
};

// Raises this process's soft descriptor limit to its hard one; returns the new limit.
long RaiseDescriptorLimit();

}  // namespace uvovez::testing
