// Component: what every component of the library shares: its name, the
// settings a host may read, the error normalisation around its operations
// and one typed reader of keyword options.
//   class MuPDFLoader : public BaseLoader, public Component {
//     std::string class_name() const override { return "MuPDFLoader"; }
//     Json load(...) override { return guarded([&] { ... }); }
//   };
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/json_fwd.h"

namespace vorn_tessary {

class Component {
 public:
  Component() = default;
  Component(const Component& other);
  Component& operator=(const Component& other);
  virtual ~Component();

  // The native class's name ("MuPDFLoader"); fixed, so ids built from it
  // stay the same for subclasses.
  virtual std::string class_name() const = 0;
  // The name errors and log records report: the host's own subclass name
  // when a host subclassed the class (Python: `class Mine(MuPDFLoader)`),
  // else class_name().
  std::string component_name() const;
  // Set by the Python boundary; the first name set stays. Thread-safe.
  void set_host_class_name(const std::string& name);

  // The settings a host can read, by name in declaration order; never a
  // secret. None by default.
  virtual Json stable_attributes() const;

 protected:
  // Runs an operation so that every ordinary failure leaving it follows
  // the core SDK's error convention (normalize_errors, naming this
  // component); interrupts pass unchanged.
  template <class F>
  decltype(auto) guarded(F&& operation) const {
    return normalize_errors(component_name(), std::forward<F>(operation));
  }

 private:
  std::atomic<const std::string*> host_name_{nullptr};
};

// The one reader of an operation's keyword options (a JSON object; anything
// else reads as no options). An absent or null option is "not given"; a
// given option of the wrong type raises InvalidConfigError naming the
// component, the option and the value.
//   Options opts(options, component_name());
//   int64_t size = opts.integer("chunk_size").value_or(size_);
class Options {
 public:
  Options(const Json& options, std::string component);

  bool given(std::string_view name) const;
  // The raw value when given, else null.
  const Json* raw(std::string_view name) const;

  std::optional<std::string> text(std::string_view name) const;
  // Integers only (not booleans, not floats).
  std::optional<int64_t> integer(std::string_view name) const;
  // Integers or floats (not booleans).
  std::optional<double> number(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  // A list of strings.
  std::optional<std::vector<std::string>> texts(std::string_view name) const;

 private:
  [[noreturn]] void wrong_type(std::string_view name, const Json& value,
                               std::string_view expected) const;

  const Json& options_;
  std::string component_;
};

}  // namespace vorn_tessary
