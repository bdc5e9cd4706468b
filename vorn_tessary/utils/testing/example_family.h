// The example family: a class of each shape the declaration table binds,
// for a newcomer to copy. Its rows are in
// vorn_tessary/component/components/testing.inc (under "The example family"),
// its binding file is python/bind/testing_example.cc, and its Python module
// vorn_tessary._testing.example_family is made from the rows.
//   - Greeting: a data class. Fields only; its VT_FIELD rows give it a
//     constructor, one property per field, and (VT_VALUE) __repr__ and
//     __eq__ by its fields.
//   - Greeter: a component whose Python subclasses may override `greet`
//     (its VT_OVERRIDE row): `greet_all` calls greet natively, and so
//     reaches the override.
//   - The plain class: EchoComponent (echo_component.h).
//   Greeter("Hello").greet(Greeting{"Ana", 2, "!"}, {})  // "Hello, Ana! Hello, Ana!"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn_tessary/component/component.h"

namespace vorn_tessary {

// Who is greeted, how often and how loudly.
struct Greeting {
  std::string name;
  int64_t times = 1;
  std::string punctuation = "!";
};

// Greets people with its salutation. Instances may be shared between
// threads.
class Greeter : public Component {
 public:
  explicit Greeter(std::string salutation) : salutation_(std::move(salutation)) {}
  std::string class_name() const override { return "Greeter"; }
  // "salutation, name" and the punctuation, `times` times, space-separated;
  // upper case under the option "shout". InvalidConfigError for a negative
  // `times`.
  virtual std::string greet(const Greeting& greeting, const Json& options) const;
  // greet() of each greeting, in order, with the same options.
  std::vector<std::string> greet_all(const std::vector<Greeting>& greetings, const Json& options) const;

 private:
  std::string salutation_;
};

}  // namespace vorn_tessary
