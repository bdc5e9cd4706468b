/*
 * Joins a salutation, name and punctuation into a greeting, and handles a list by running the
 * single-greeting method on each element. The options are read again for each element, and one
 * refused greeting loses the whole list, since the exception leaves before the vector is returned.
 */
#include "vorn_tessary/utils/testing/example_family.h"

#include <cctype>

#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {

std::string Greeter::greet(const Greeting& greeting, const Json& options) const {
  return guarded([&] {
    const auto opts = Options(options, component_name()).read<GreeterOptions>();
    if (greeting.times < 0) {
      throw InvalidConfigError(
          "A greeting's times must not be negative, got " + std::to_string(greeting.times) + ".",
          component_name());
    }
    std::string out;
    for (int64_t i = 0; i < greeting.times; ++i) {
      // The space goes before each greeting but the first, so none trails.
      if (i) out += ' ';
      out += salutation_ + ", " + greeting.name + greeting.punctuation;
    }
    if (opts.shout) {
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  });
}

std::vector<std::string> Greeter::greet_all(const std::vector<Greeting>& greetings,
                                            const Json& options) const {
  std::vector<std::string> out;
  out.reserve(greetings.size());
  // An empty list never reaches greet, so its options are not read.
  for (const Greeting& g : greetings) out.push_back(greet(g, options));
  return out;
}

}  // namespace vorn_tessary
