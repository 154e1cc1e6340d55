// The desktop's watched queries and their period, kept in the settings file so the list
// outlives the program: section [WATCH], the period as EVERY and the queries as QUERY1,
// QUERY2, ... up to the first one missing or empty.
#pragma once

#include <string>
#include <vector>

namespace uvovez::gui {

std::vector<std::string> ReadWatchList();
// False when an entry could not be written; what was written stays.
bool WriteWatchList(const std::vector<std::string>& queries);

}  // namespace uvovez::gui
