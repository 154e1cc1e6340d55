// The records of --json: one JSON object a line for each finger or batch query and each
// DNS lookup, in the members docs/JSON.md lists. Failures are in standard error's words, the
// reply is every byte as it came.
#pragma once

#include <string>

#include "app/finger_window.h"

namespace uvovez::cli {

// A query's object: query, host, port, address, ok, error, error_code, reply (or
// reply_base64), truncated, ms.
std::string QueryRecord(const app::QueryOutcome& outcome);
// A line of a DNS run: address, name, error, error_code. error is the lookup's WinSock code,
// 0 when text is a name.
std::string LookupRecord(const std::string& address, const std::string& text, int error);

}  // namespace uvovez::cli
