// Writing a file whole so that a reader (the daemon answering a request) meets the old
// bytes or the new ones, never a mix: a temporary file beside it, written, flushed to the
// disk, then renamed over it. A failure at any step leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

namespace uvovez::platform {

// Empty when path holds bytes now; else why not. The file keeps its mode (and its owner,
// where this process may give it); a new one is made as open(2) makes it. A symbolic link
// is followed, so the file it leads to is the one replaced.
std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace uvovez::platform
