/*
 * Gives the interpreter the truth of its conditions and the text of its directive codes, from the
 * request's context and the system's facts. DirectiveValue chooses by code and hands codes with
 * further letters to SpanPart, SystemValue, DateOfMoment or DateField. The letters come from the
 * same Input the interpreter reads, so they must be taken in the order they stand. An unknown
 * letter is consumed all the same and yields empty text.
 */
#include "templates/values.h"

#include <cstdint>
#include <string_view>

namespace uvovez::templates {

const char* const kVersionText = "Ro'd Uvovez Version 0.98";

namespace {

// In milliseconds. A 32-bit span holds just under 50 days, so the day part runs from 0 to 49.
constexpr std::uint32_t kDay = 86400000;
constexpr std::uint32_t kHour = 3600000;

// The tables follow std::tm: tm_wday 0 is Sunday and tm_mon 0 is January.
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// A part of a span of milliseconds: days, hours, minutes, seconds or milliseconds.
std::string SpanPart(std::uint32_t span, int letter) {
  // Days are the whole count, the others what is left below the next larger unit: 93784005 gives d
  // 1, h 2, m 3, s 4 and u 5, without padding.
  switch (letter) {
    case 'd':
      return std::to_string(span / kDay);
    case 'h':
      return std::to_string(span / kHour % 24);
    case 'm':
      return std::to_string(span / 60000 % 60);
    case 's':
      return std::to_string(span / 1000 % 60);
    case 'u':
      return std::to_string(span % 1000);
    default:
      return {};
  }
}

std::string Named(const char* const* names, int index, int size) {
  return index >= 0 && index < size ? names[index] : "";
}

std::string Limited(std::string text) {
  if (text.size() > 255) text.resize(255);
  return text;
}

std::string SystemValue(SystemFacts& facts, Input& input) {
  switch (input.Next()) {
    case 'i':
      return std::to_string(facts.ScreenSaverTimeout());
    case 't':
      return std::to_string(facts.TimerTicks());
    case 'v':
      return std::to_string(facts.OsMajor()) + "." + std::to_string(facts.OsMinor());
    default:
      return {};
  }
}

std::string DateOfMoment(SystemFacts& facts, Input& input) {
  const std::time_t now = facts.Now();
  const int which = input.Next();
  std::time_t moment;
  if (which == 'c') {
    moment = now;
  } else if (which == 'w') {
    // Whole seconds are subtracted: with 90500 ticks the moment lies 90 seconds before now.
    moment = now - static_cast<std::time_t>(facts.TickCount() / 1000);
  } else if (which == 'f') {
    moment = now - static_cast<std::time_t>((facts.TickCount() - facts.StartTicks()) / 1000);
  } else {
    // Nothing more is read here, so in %aqD the D stays in the input as ordinary text.
    return {};
  }
  // The date code is read as an argument, before DateField runs and reads the letter that follows
  // it.
  return DateField(facts, input.Next(), input, moment);
}

}  // namespace

long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // One sign at most: "+-5" stops at the minus and gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The test comes before the multiplication, so nine digits is the most that is kept and a
    // 32-bit long suffices: 12345678901 gives 123456789, with the last digits skipped.
    if (value < 100000000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool TestCondition(ExpansionContext& context, SystemFacts& facts, const std::string& name) {
  if (name == "WINDAYS") return facts.TickCount() / kDay != 0;
  if (name == "FINGHOURS") return (facts.TickCount() - facts.StartTicks()) / kHour != 0;
  if (name == "FINGDAYS") return (facts.TickCount() - facts.StartTicks()) / kDay != 0;
  // RAND25 is true when the remainder is 0 to 24, that is for 25 of the 100 remainders.
  if (name.compare(0, 4, "RAND") == 0) return facts.Random15() % 100 < LeadingNumber(std::string_view(name).substr(4));
  if (name == "SCREENSAVERACTIVE") return facts.ScreenSaverActive();
  if (name == "CRLF") return !context.LineEnd().empty() && context.LineEnd()[0] == '\r';
  if (name == "VERBOSE") return context.Verbose();
  // A request for a user at another host, which this daemon never forwards.
  if (name == "FORWARD") return context.UserName().find('@') != std::string::npos;
  return false;
}

std::string DirectiveValue(ExpansionContext& context, SystemFacts& facts, int code, Input& input) {
  switch (code) {
    case 'e':
      return Limited(context.Request());
    case 'r':
      return Limited(context.UserName());
    case 'i':
      return context.PeerAddress().substr(0, 254);
    case 'h':
      return Limited(facts.LocalHostName());
    case 'l':
      // Writes a colon inside a condition's part that colons end, where a literal one would end
      // the part.
      return ":";
    case 'v':
      return kVersionText;
    case 'k':
      return facts.BootEntry("taskman").substr(0, 254);
    case 's':
      return facts.BootEntry("shell").substr(0, 254);
    case 't':
      return SpanPart(facts.TickCount(), input.Next());
    case 'f':
      return SpanPart(facts.TickCount() - facts.StartTicks(), input.Next());
    case 'w':
      return SystemValue(facts, input);
    case 'D':
    case 'M':
    case 'c':
    case 'd':
    case 'm':
    case 'y':
      return DateField(facts, code, input, facts.Now());
    case 'a':
      return DateOfMoment(facts, input);
    default:
      return {};
  }
}

std::string DateField(SystemFacts& facts, int code, Input& input, std::time_t moment) {
  std::tm local{};
  // D, M, c and d take their letter whether or not the time converts.
  const int letter = code == 'D' || code == 'M' || code == 'c' || code == 'd' ? input.Next() : 0;
  if (!facts.LocalTime(moment, local)) return {};
  switch (code) {
    case 'D':
      return letter == 's' ? Named(kShortDays, local.tm_wday, 7) : letter == 'l' ? Named(kLongDays, local.tm_wday, 7) : "";
    case 'M':
      return letter == 's' ? Named(kShortMonths, local.tm_mon, 12)
                           : letter == 'l' ? Named(kLongMonths, local.tm_mon, 12) : "";
    case 'c':
      if (letter == 's') return std::to_string(local.tm_sec);
      if (letter == 'm') return std::to_string(local.tm_min);
      if (letter == 'h') return std::to_string(local.tm_hour);
      // A negative tm_isdst means the system does not know, and reads as STD like 0.
      if (letter == 'd') return local.tm_isdst > 0 ? "DST" : "STD";
      return {};
    case 'd':
      if (letter == 'm') return std::to_string(local.tm_mday);
      // Days of the week count from 1 for Sunday to 7 for Saturday, while the day of the year
      // below counts from 0 on January 1.
      if (letter == 'w') return std::to_string(local.tm_wday + 1);
      if (letter == 'y') return std::to_string(local.tm_yday);
      return {};
    case 'm':
      return std::to_string(local.tm_mon + 1);
    case 'y':
      return std::to_string(local.tm_year + 1900);
    default:
      return {};
  }
}

}  // namespace uvovez::templates
