// Lines a component prints to standard output (where the contract is a
// printed line, not a log record). A Python host installs a sink that writes
// them to its sys.stdout; without one they go to std::cout.
//   print_line("Error in get_table: " + message);
#pragma once
#include <functional>
#include <string_view>

namespace vorn_tessary {

// Writes `line` and a newline. Thread-safe.
void print_line(std::string_view line);

// Replaces the process-wide sink (it receives the line with its newline);
// an empty function restores std::cout.
void set_print_sink(std::function<void(std::string_view)> sink);

}  // namespace vorn_tessary
