// The daemon's response files in memory. A daemon answers the same few files again and
// again; each is read from disk again when its stat says it changed, and the stat is taken
// at most once in a pass of the loop, so what a request is answered with is the file as it
// was in that pass. Only regular files of moderate size are kept; anything else is read as
// it stands.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "templates/context.h"
#include "templates/input.h"

namespace uvovez::daemon {

// The file to expand, or null when it cannot be opened (missing, a directory).
std::unique_ptr<templates::Input> OpenResponseFile(const std::string& name);
// A kept file with no directive and no escape (templates::IsLiteral) gives the same reply to
// every request with the same line end and bound (facts.MaxResponse()): make() makes it the first time, and it is
// kept while the file stays as it is. Null when the file is no such file: expand it then.
std::shared_ptr<const std::string> LiteralReply(const std::string& name, const std::string& lineEnd,
                                                templates::SystemFacts& facts, const std::function<std::string()>& make);

}  // namespace uvovez::daemon
