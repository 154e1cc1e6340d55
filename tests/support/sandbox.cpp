/*
 * Gives a test a directory with a unique name and deletes the whole tree in the destructor. File
 * operations go through PathOf, which puts root before the name. The environment class saves a
 * variable's state, changes it and puts it back when it goes out of scope, so nested uses must end
 * in reverse order.
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace uvovez::testing {

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/uvovez-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that ends in
  // NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  root = name.data();
}

Sandbox::~Sandbox() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string Sandbox::PathOf(std::string_view name) const { return root + "/" + std::string(name); }

void Sandbox::WriteFile(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path file = PathOf(name);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::optional<std::string> Sandbox::ReadFile(std::string_view name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Sandbox::Exists(std::string_view name) const {
  std::error_code ignored;
  return std::filesystem::exists(PathOf(name), ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : variableName(std::move(name)) {
  // Copied before the change below, which may invalidate getenv's pointer. A variable set to an
  // empty text is saved too, and so comes back as set, not as unset.
  if (const char* old = std::getenv(variableName.c_str())) savedValue = old;
  if (value) {
    setenv(variableName.c_str(), value->c_str(), 1);
  } else {
    unsetenv(variableName.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (savedValue) {
    setenv(variableName.c_str(), savedValue->c_str(), 1);
  } else {
    unsetenv(variableName.c_str());
  }
}

}  // namespace uvovez::testing
