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

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/exception_utils.h"

namespace vorn_tessary {

class Component {
 public:
  // Takes the name a ConstructingAs scope of this thread holds, if any.
  Component();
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

  // While a host's subclass of a native class is constructed on this thread
  // (the Python boundary opens the scope around the construction), the
  // first component constructed takes the subclass's name from its start,
  // so the constructor's own errors name the subclass too. Components the
  // constructor makes after it keep their own names. Scopes nest.
  class ConstructingAs {
   public:
    explicit ConstructingAs(const std::string* host_class_name);
    ~ConstructingAs();
    ConstructingAs(const ConstructingAs&) = delete;
    ConstructingAs& operator=(const ConstructingAs&) = delete;

   private:
    const std::string* outer_;
  };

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
// else reads as no options). Two families of reads:
// - typed: an absent or None option is "not given"; a given option of the
//   wrong type raises InvalidConfigError naming the component, the option
//   and the value ("The option 'x' must be an integer, got '1'.");
// - lenient, as Python code reads a keyword argument: a truth value, a value
//   used only when it has the right type, None as "use the default", a
//   boolean counting as 0 or 1. These raise TypeError (KeyError for a
//   missing required option) with the caller's wording: `message` is a fmt
//   pattern of {0} the option's name, {1} the value's repr, {2} its JSON
//   text and {3} its Python type name.
// Reads nothing ahead: an option is looked at only when read. Holds
// references to `options`; not for sharing between threads.
//   Options opts(options, component_name());
//   int64_t size = opts.integer("chunk_size").value_or(size_);
//   bool markdown = opts.truthy("hyperlink_as_markdown", true);
class Options {
 public:
  // `component` is named by the typed reads' errors; the lenient reads
  // name none, so helpers outside a component may pass none.
  explicit Options(const Json& options, std::string component = {});

  // Present with a value other than None.
  bool given(std::string_view name) const;
  // Present, even as None.
  bool present(std::string_view name) const;
  // The value when given, else null.
  const Json* raw(std::string_view name) const;
  // The value when present (None included), else null.
  const Json* value(std::string_view name) const;
  // The value when present (None included), else `fallback`.
  Json value_or(std::string_view name, Json fallback) const;
  // The value when present (None included); KeyError(name) when absent.
  const Json& required(std::string_view name) const;

  std::optional<std::string> text(std::string_view name) const;
  // Integers only (not booleans, not floats).
  std::optional<int64_t> integer(std::string_view name) const;
  // Integers or floats (not booleans).
  std::optional<double> number(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  // A list of strings.
  std::optional<std::vector<std::string>> texts(std::string_view name) const;
  // A dict; null when not given.
  const Json* mapping(std::string_view name) const;
  // A list; null when not given.
  const Json* list(std::string_view name) const;

  // The component's options record (vorn_tessary/component/option_records.h),
  // every given option checked against its declared type.
  template <class Record>
  Record read() const;

  // Python's truth value of the option; `fallback` when absent (a present
  // None is false).
  bool truthy(std::string_view name, bool fallback) const;
  // The option when its truth value is true; a true value that is not a
  // string raises TypeError. Absent, None, "" and other false values read
  // as not given.
  std::optional<std::string> truthy_text(std::string_view name,
                                         std::string_view message = "{0} must be a string") const;
  // The option when it is a number (not a boolean); any other value is
  // ignored.
  std::optional<double> number_if_number(std::string_view name) const;
  // The option when it is an integer (not a boolean); any other value is
  // ignored.
  std::optional<int64_t> integer_if_integer(std::string_view name) const;
  // Absent and None read as not given; a number (not a boolean) is taken;
  // anything else raises TypeError.
  std::optional<double> number_or_none(std::string_view name,
                                       std::string_view message = "{0} must be a number or None") const;
  // `fallback` when absent; an integer as itself, a boolean as 0 or 1;
  // anything else (None too) raises TypeError.
  int64_t integer_or_bool(std::string_view name, int64_t fallback,
                          std::string_view message = "'{0}' must be an integer") const;
  // A value held for later, read as Python compares it: a number, a boolean
  // as 0 or 1; anything else raises TypeError. For options checked only
  // where a comparison needs them.
  static double number_or_bool(const Json& value, std::string_view name,
                               std::string_view message = "option '{0}' must be a number, not {3}");

 private:
  [[noreturn]] void wrong_type(std::string_view name, const Json& value, std::string_view expected) const;
  [[noreturn]] static void type_error(std::string_view message, std::string_view name, const Json& value);

  const Json& options_;
  std::string component_;
};

}  // namespace vorn_tessary
