#include "cli/json_records.h"

#include "app/json_lines.h"
#include "cli/output.h"
#include "client/finger_w.h"

namespace uvovez::cli {

namespace {

// An IPv6 host is written in brackets where a port follows it; the record has the port apart.
std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A cut reply and a query refused before it ran have a reason but no code.
void AddFailure(app::JsonLine& line, const app::QueryOutcome& outcome) {
  if (outcome.code == 0) {
    line.Text("error", outcome.refusal).Null("error_code");
  } else if (outcome.code == client::kReplyComplete) {
    line.Text("error", "reply truncated").Null("error_code");
  } else {
    line.Text("error", ReasonText(outcome.code)).Number("error_code", outcome.code);
  }
}

}  // namespace

std::string QueryRecord(const app::QueryOutcome& outcome) {
  app::JsonLine line;
  line.Text("query", outcome.query).Text("host", Unbracketed(outcome.host)).Number("port", outcome.port);
  if (outcome.address) {
    line.Text("address", outcome.address->Address());
  } else {
    line.Null("address");
  }
  const bool ok = outcome.code == client::kReplyComplete && !outcome.truncated;
  line.Bool("ok", ok);
  if (ok) {
    line.Null("error").Null("error_code");
  } else {
    AddFailure(line, outcome);
  }
  line.Bytes("reply", outcome.reply).Bool("truncated", outcome.truncated).Number("ms", outcome.milliseconds);
  return line.Line();
}

std::string LookupRecord(const std::string& address, const std::string& text, int error) {
  app::JsonLine line;
  line.Text("address", address);
  if (error == 0) {
    line.Text("name", text).Null("error").Null("error_code");
  } else {
    line.Null("name").Text("error", text).Number("error_code", error);
  }
  return line.Line();
}

}  // namespace uvovez::cli
