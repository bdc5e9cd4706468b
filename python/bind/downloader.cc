// vorn_tessary.downloader: the retry settings of the retrying downloaders
// and the executor that runs a caller's attempt under them (bound by hand:
// both hold the caller's Python objects, exception classes, the retry
// predicate, the log hook, an injected sleep or random source), and the
// transports the downloaders fetch through, bound from their declarations:
// their calls run without the GIL, and their failures reach Python as
// vorn_tessary.utils.http_errors' classes (named as python-requests names
// them) and the connector SDK's errors.
#include <memory>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/downloader/retryable_downloader.h"
#include "vorn_tessary/downloader/service_request.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/magic_mime.h"
#include "zu_connectors/client.h"

namespace vorn_tessary::py_bind {

namespace {

using downloader::RetryConfig;
using downloader::RetryExecutor;

// The record plus the exception classes a failure must be an instance of to
// be retried.
struct PyRetryConfig {
  RetryConfig fields;
  py::tuple retry_on_exceptions = py::tuple(0);
};

py::tuple exception_classes(py::handle value) {
  if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value)) {
    throw TypeError("retry_config field 'retry_on_exceptions' must be a tuple of exception classes");
  }
  py::tuple classes(py::len(value));
  size_t i = 0;
  for (py::handle cls : value) {
    if (!PyExceptionClass_Check(cls.ptr())) {
      throw TypeError("retry_config field 'retry_on_exceptions' must hold exception classes, not " +
                      py::repr(cls).cast<std::string>());
    }
    classes[i++] = cls;
  }
  return classes;
}

// Fields from a mapping over `base`: retry_on_exceptions stays a Python
// value, the rest is checked by the native record.
PyRetryConfig validated(const PyRetryConfig& base, py::handle mapping) {
  if (!py::isinstance<py::dict>(mapping)) throw TypeError("retry_config must be a dict or a RetryConfig");
  PyRetryConfig out = base;
  Json fields = base.fields.to_json();
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    const std::string name = py::str(key);
    if (name == "retry_on_exceptions") {
      out.retry_on_exceptions = exception_classes(value);
    } else {
      fields[name] = to_json(value);
    }
  }
  out.fields = RetryConfig::from_json(fields);
  return out;
}

py::dict dump(const PyRetryConfig& c) {
  py::dict d = from_json(c.fields.to_json());
  d["retry_on_exceptions"] = c.retry_on_exceptions;
  return d;
}

// The executor with the caller's predicate and hooks. Its sleep releases the
// GIL and wakes for Ctrl-C unless the caller injected one.
class PyRetrying {
 public:
  PyRetrying(const PyRetryConfig& config, py::object retry, py::object before_sleep, py::object sleep,
             py::object random)
      : executor_(config.fields),
        retry_(std::move(retry)),
        before_sleep_(std::move(before_sleep)),
        sleep_(std::move(sleep)),
        random_(std::move(random)) {
    set_sleep(sleep_);
    set_random(random_);
  }

  py::object call(const py::object& fn, const py::args& args, const py::kwargs& kwargs) {
    return executor_.run([&] { return fn(*args, **kwargs); },
                         [&](const std::exception_ptr& error) {
                           py::object value = error_value(error);
                           // An interrupt or an exit is never retried, whatever the predicate says.
                           if (value.is_none() || !PyErr_GivenExceptionMatches(value.ptr(), PyExc_Exception))
                             return false;
                           return retry_(value).cast<bool>();
                         },
                         [&](int attempt, int attempts, double wait, const std::exception_ptr& error) {
                           if (!before_sleep_.is_none())
                             before_sleep_(attempt, attempts, wait, error_value(error));
                         });
  }

  int attempts() const { return executor_.attempts(); }
  py::object sleep() const { return sleep_; }
  void set_sleep(py::object sleep) {
    sleep_ = std::move(sleep);
    executor_.set_sleep([this](double seconds) {
      if (sleep_.is_none()) {
        run_native([&] { sleep_observing(seconds); });
      } else {
        sleep_(seconds);
      }
    });
  }
  py::object random() const { return random_; }
  void set_random(py::object random) {
    random_ = std::move(random);
    if (random_.is_none()) {
      executor_.set_random({});
    } else {
      executor_.set_random([this] { return random_().cast<double>(); });
    }
  }

 private:
  // The Python exception a failed attempt raised (None for a native error
  // that never became one).
  static py::object error_value(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      return e.value();
    } catch (...) {
      return py::none();
    }
  }

  RetryExecutor executor_;
  py::object retry_, before_sleep_, sleep_, random_;
};

void raise_object(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Sets the python-requests-named class of vorn_tessary.utils.http_errors.
void set_transfer_error(const downloader::TransferError& e) {
  const py::object& errors = imported("vorn_tessary.utils.http_errors");
  py::object response = py::none();
  if (e.status() != 0) {
    py::dict headers;
    for (const auto& [name, value] : e.headers()) headers[py::str(name)] = py::str(value);
    response = errors.attr("Response")(e.status(), headers);
  }
  raise_object(errors.attr(e.name().c_str())(py::str(e.what()), py::arg("response") = response));
}

// The transports' failures as Python sees them: a transfer's under its
// python-requests name, the connector SDK's own under its classes.
void translate_transport_errors(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const downloader::TransferError& e) {
    set_transfer_error(e);
  } catch (const zu_connectors::FileTooLarge& e) {
    raise_object(imported("zu_connectors_sdk.exceptions")
                     .attr("FileTooLargeError")(py::str(e.what()), py::arg("limit") = e.limit()));
  } catch (const zu_connectors::ServiceError& e) {
    raise_object(imported("zu_connectors_sdk.exceptions")
                     .attr("ZUConnectorsError")(py::str(e.what()), py::arg("status_code") = e.status()));
  }
}

// A service's parsed answer, kept native between the fetch and the write.
struct Payload {
  Json value;
  Json to_python() const { return value; }
};

struct ServiceClient {
  HttpClient http;
};

// The connector client's items, as tuples: ("file", name, bytes, None),
// ("file", name, None, path) or ("json", value).
struct ConnectorItems {
  std::vector<zu_connectors::Item> items;
};

}  // namespace
}  // namespace vorn_tessary::py_bind

namespace pybind11::detail {
template <>
struct type_caster<vorn_tessary::py_bind::ConnectorItems> {
  PYBIND11_TYPE_CASTER(vorn_tessary::py_bind::ConnectorItems, const_name("List[Tuple[Any, ...]]"));
  bool load(handle, bool) { return false; }
  static handle cast(const vorn_tessary::py_bind::ConnectorItems& from, return_value_policy, handle) {
    list out;
    for (const zu_connectors::Item& item : from.items) {
      if (item.is_file) {
        object name = item.filename ? object(str(*item.filename)) : object(none());
        if (item.path.empty()) {
          out.append(make_tuple("file", name, bytes(item.bytes), none()));
        } else {
          out.append(make_tuple("file", name, none(), str(item.path)));
        }
      } else {
        out.append(make_tuple("json", vorn_tessary::py_bind::from_json(item.json)));
      }
    }
    return out.release();
  }
};
}  // namespace pybind11::detail

namespace vorn_tessary::py_bind {
namespace {

// The declared operations whose native calls take their parameters another
// way, each run without the GIL.
std::tuple<int64_t, Json> fetch_to_file(downloader::FileFetcher& self, const std::string& url,
                                        const std::string& path, size_t buffer_size,
                                        std::optional<double> timeout, const std::string& ca_file,
                                        size_t max_bytes) {
  downloader::FetchedHead head = self.fetch_to_file({.url = url,
                                                     .path = path,
                                                     .buffer_size = buffer_size,
                                                     .timeout = timeout,
                                                     .ca_file = ca_file,
                                                     .max_bytes = max_bytes});
  Json headers = Json::object();
  for (const auto& [name, value] : head.headers) headers[name] = value;
  return {head.status, std::move(headers)};
}

Payload fetch_json(ServiceClient& self, const std::string& method, const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::optional<Json>& body, std::optional<double> timeout,
                   std::optional<double> deadline, size_t max_bytes) {
  if (deadline && !(*deadline > 0)) throw ValueError("the request's deadline must be positive seconds");
  return Payload{downloader::fetch_json(self.http, {.method = method,
                                                    .url = url,
                                                    .headers = headers,
                                                    .body = body ? &*body : nullptr,
                                                    .timeout = timeout,
                                                    .deadline = deadline,
                                                    .max_bytes = max_bytes})};
}

// A connector call's failures as the SDK stand-in reports them: transport
// failures under python-requests' names, a refused sign-in or query as
// ZUConnectorsError (translate_transport_errors).
template <class Fn>
auto connector_call(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const zu_connectors::FileTooLarge&) {
    throw;
  } catch (const zu_connectors::ServiceError&) {
    throw;
  } catch (const HttpTransportError& e) {
    throw downloader::transfer_error(e);
  } catch (const zu_connectors::AnswerNotJson& e) {
    throw downloader::TransferError("JSONDecodeError", e.what());
  } catch (const ValueError& e) {
    throw downloader::TransferError("InvalidSchema", e.what());
  }
}

std::string authenticate(zu_connectors::Client& self, const std::string& identifier,
                         const std::string& secret) {
  return connector_call([&] { return self.authenticate(identifier, secret); });
}

bool user_has_integration(zu_connectors::Client& self, const std::string& name, const std::string& token) {
  return connector_call([&] { return self.user_has_integration(name, token); });
}

ConnectorItems run_action(zu_connectors::Client& self, const std::string& connector,
                          const std::string& action, const Json& params, const std::string& token,
                          const std::string& folder, size_t max_file_bytes) {
  return connector_call([&] {
    return ConnectorItems{self.run_action(connector, action, params, token,
                                          {.folder = folder, .max_file_bytes = max_file_bytes})};
  });
}

namespace transport_family {
using downloader::FileFetcher;
struct ConnectorClient;  // the declared name of zu_connectors::Client
// A payload is made by fetch_json only.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "Payload" && operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
template <class D>
struct native_of<ConnectorClient, D> {
  using type = zu_connectors::Client;
};
template <>
struct native_member_of<FileFetcher, "fetch_to_file"> {
  static constexpr auto member = &fetch_to_file;
};
template <>
struct native_member_of<ServiceClient, "fetch_json"> {
  static constexpr auto member = &fetch_json;
};
template <>
struct native_member_of<zu_connectors::Client, "authenticate"> {
  static constexpr auto member = &authenticate;
};
template <>
struct native_member_of<zu_connectors::Client, "user_has_integration"> {
  static constexpr auto member = &user_has_integration;
};
template <>
struct native_member_of<zu_connectors::Client, "run_action"> {
  static constexpr auto member = &run_action;
};
}  // namespace transport_family

// The retry settings and executor: they hold the caller's Python objects
// (exception classes, callables), so their constructors and the operations
// that hand those back are bound by hand, the GIL held.
namespace retry_family {
struct RetryConfig;  // the declared names of PyRetryConfig and PyRetrying
struct Retrying;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "__init__" ||
         (component == "RetryConfig" && (operation == "model_copy" || operation == "model_dump"));
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, PyRetryConfig>) {
    if (operation == "__init__") {
      // The fields are checked by the native record, as every reader of a retry_config is.
      def_init(cls, name,
               py::init([](const py::kwargs& kwargs) { return validated(PyRetryConfig{}, kwargs); }));
    } else if (operation == "model_copy") {
      def_plain(
          cls, name, operation,
          [](const PyRetryConfig& self, py::object update, bool) {
            return update.is_none() ? self : validated(self, update);
          },
          py::arg("update") = py::none(), py::arg("deep") = false);
    } else {
      def_plain(cls, name, operation, &dump);
    }
  } else {
    def_init(cls, name, py::init<const PyRetryConfig&, py::object, py::object, py::object, py::object>(),
             py::arg("config"), py::arg("retry"), py::arg("before_sleep") = py::none(),
             py::arg("sleep") = py::none(), py::arg("random") = py::none());
  }
}
#include "python/bind/declaration_family.inc"
template <class D>
struct native_of<RetryConfig, D> {
  using type = PyRetryConfig;
};
template <class D>
struct native_of<Retrying, D> {
  using type = PyRetrying;
};
// The fields live in the native record, the exception classes beside it.
template <>
struct field_access<PyRetryConfig, "max_retries"> {
  static int get(const PyRetryConfig& c) { return c.fields.max_retries; }
};
template <>
struct field_access<PyRetryConfig, "base_delay"> {
  static double get(const PyRetryConfig& c) { return c.fields.base_delay; }
};
template <>
struct field_access<PyRetryConfig, "max_delay"> {
  static double get(const PyRetryConfig& c) { return c.fields.max_delay; }
};
template <>
struct field_access<PyRetryConfig, "jitter"> {
  static bool get(const PyRetryConfig& c) { return c.fields.jitter; }
};
template <>
struct field_access<PyRetryConfig, "timeout"> {
  static std::optional<double> get(const PyRetryConfig& c) { return c.fields.timeout; }
};
template <>
struct field_access<PyRetryConfig, "retry_on_exceptions"> {
  static py::tuple get(const PyRetryConfig& c) { return c.retry_on_exceptions; }
};
}  // namespace retry_family

}  // namespace

void bind_downloader(py::module_& m) {
  retry_family::bind_family<"retry">(m);
  // A static method: no row says one.
  bound_class<PyRetryConfig>().def_static(
      "model_validate",
      [](py::handle value) {
        if (py::isinstance<PyRetryConfig>(value)) return value.cast<PyRetryConfig>();
        return validated(PyRetryConfig{}, value);
      },
      py::arg("obj"), "A new RetryConfig from a dict of fields (missing ones take the defaults).");
  // It holds and calls the caller's callables: its call takes any arguments
  // for `fn`, and its hooks are properties.
  bound_class<PyRetrying>()
      .def("__call__", &PyRetrying::call, py::arg("fn"),
           "Calls fn(*args, **kwargs), retrying the failures `retry` accepts; returns its "
           "result or raises the last failure unchanged.")
      .def_property_readonly("attempts", &PyRetrying::attempts)
      .def_property("sleep", &PyRetrying::sleep, &PyRetrying::set_sleep,
                    "A callable taking the seconds to wait, or None for the interruptible default.")
      .def_property("random", &PyRetrying::random, &PyRetrying::set_random,
                    "A callable returning a draw from [0, 1) for the jitter, or None for the default.");

  transport_family::bind_family<"transport">(m);
  py::register_local_exception_translator(&translate_transport_errors);
  m.def(
      "write_payload",
      [](const std::string& path, const Payload& payload, const py::object& element_metadata,
         const std::string& key) {
        if (element_metadata.is_none()) {
          run_native([&] { downloader::write_payload(path, payload.value); });
          return;
        }
        Json wrapped = Json::object();
        wrapped["element_metadata"] = to_json(element_metadata);
        wrapped[key] = payload.value;
        run_native([&] { downloader::write_payload(path, wrapped); });
      },
      py::arg("path"), py::arg("payload"), py::arg("element_metadata") = py::none(), py::arg("key") = "",
      "Writes the answer as json.dump(indent=2) does, atomically; with element_metadata, as "
      "{\"element_metadata\": element_metadata, key: answer}.");
  m.def(
      "write_json",
      [](const std::string& path, const py::handle& value) {
        Json json = to_json(value);
        run_native([&] { downloader::write_payload(path, json); });
      },
      py::arg("path"), py::arg("value"),
      "Writes a Python value as json.dump(indent=2) does, atomically; TypeError for what JSON cannot hold.");
  m.def(
      "redact_secrets",
      [](const std::string& text, const std::vector<std::string>& known) {
        return redact_secrets(text, known);
      },
      py::arg("text"), py::arg("known") = std::vector<std::string>{},
      "The text with the given secrets and every credential it quotes (Authorization, x-api-key, api_key, "
      "tokens, URL passwords and signed values) masked.");
  m.def(
      "check_plain_file_name", [](const std::string& name) { check_plain_file_name(name); }, py::arg("name"),
      "Raises UnsafePathError for a name that would leave its folder (a \"/\", a NUL, \".\" or \"..\").");
  m.def(
      "mime_from_buffer",
      [](const py::bytes& data) { return magic_mime_from_buffer(std::string_view(data)); }, py::arg("data"),
      "The MIME type libmagic gives the bytes.");
  m.def("redact_url", &redact_url, py::arg("url"),
        "The URL without user name and password and with secret query values masked.");
}

}  // namespace vorn_tessary::py_bind
