// What the interpreter's conditions test and what its directive codes stand for.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "templates/context.h"
#include "templates/input.h"

namespace uvovez::templates {

// The product name and version, as "%v" gives it.
extern const char* const kVersionText;

// The decimal number at the start of text: blanks skipped, one sign, then digits; 0
// without digits. Large numbers are held below 10^9.
long LeadingNumber(std::string_view text);

bool TestCondition(ExpansionContext& context, SystemFacts& facts, const std::string& name);
// The value of a directive code, at most 255 bytes; reads the code's further letters.
std::string DirectiveValue(ExpansionContext& context, SystemFacts& facts, int code, Input& input);
// A field of the moment's local time; D, M, c and d read one more letter.
std::string DateField(SystemFacts& facts, int code, Input& input, std::time_t moment);

}  // namespace uvovez::templates
