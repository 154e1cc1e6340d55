// A fresh temporary directory per test, removed with everything in it when the test ends,
// and a scoped setting of an environment variable, for tests that touch files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvovez::testing {

class Sandbox {
 public:
  // Under $TMPDIR, or /tmp. Throws std::runtime_error when no directory can be made, which
  // fails the test that asked for it.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Path() const { return root; }
  std::string PathOf(std::string_view name) const;

  // name is relative to the sandbox; missing parent directories are created.
  void WriteFile(std::string_view name, std::string_view bytes) const;
  // nullopt when the file does not exist or cannot be read.
  std::optional<std::string> ReadFile(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string root;
};

// Sets (or, with nullopt, unsets) one environment variable and restores the old state on
// destruction.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string variableName;
  std::optional<std::string> savedValue;
};

// Points the settings directory (UVOVEZ_CONFIG_DIR) at a sandbox.
class ScopedConfigDir {
 public:
  explicit ScopedConfigDir(const Sandbox& sandbox) : scopedVariable("UVOVEZ_CONFIG_DIR", sandbox.Path()) {}

 private:
  ScopedEnvironment scopedVariable;
};

}  // namespace uvovez::testing
